/*
 * Finds paragraph directions, the explicit controls open at given places, and the stretches of a
 * text that share a bidi level. Offsets count bytes of UTF-8 text. The functions that take a list
 * of offsets go through the text once, so the list must be in ascending order. direction_runs
 * builds on direction_pieces, which takes its levels from the caller or computes them for the
 * whole text.
 */
#include "ui/bidi.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/unicode.hpp"

namespace marvek::ui {
namespace {

// The explicit embeddings, overrides and isolates open at a place of the line, innermost last.
class ExplicitStack {
 public:
  // Takes one character: true for a formatting character, which opens or closes a level.
  bool step(char32_t c) {
    if (!unicode::is_bidi_formatting(c)) return false;
    if (c == kPop) {
      // This closer removes only the innermost entry, and does nothing if that is an isolate: what
      // was opened outside an isolate can't be closed from inside it.
      if (!open_.empty() && !isolate(open_.back())) open_.pop_back();
    } else if (c == kPopIsolate) {
      // Closes the innermost isolate and what opened inside it; none open: nothing.
      if (std::ranges::any_of(open_, isolate)) {
        while (!isolate(open_.back())) open_.pop_back();
        open_.pop_back();
      }
    } else {
      open_.push_back(c);
    }
    return true;
  }
  const std::vector<char32_t>& open() const { return open_; }

 private:
  static constexpr char32_t kPop = 0x202C;
  static constexpr char32_t kPopIsolate = 0x2069;
  static bool isolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }
  std::vector<char32_t> open_;
};

}  // namespace

bool paragraph_leftwards(std::string_view paragraph) {
  return unicode::starts_leftwards(paragraph);
}

// Returns a view into text without the newline; an offset on a newline belongs to the paragraph it
// ends. In "ab\ncd", offset 2 gives "ab" and offset 3 gives "cd".
std::string_view paragraph_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  // The search starts one byte back so that a newline at offset itself isn't taken as the start;
  // offset 0 is split off because 0 - 1 would wrap.
  const std::size_t before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t end = std::min(text.find('\n', offset), text.size());
  return text.substr(start, end - start);
}

std::vector<char32_t> paragraph_marks(std::string_view text,
                                      std::span<const std::uint32_t> offsets) {
  std::vector<char32_t> out;
  out.reserve(offsets.size());
  std::optional<std::size_t> end;  // where the paragraph read last ends
  char32_t mark = 0;
  for (const std::uint32_t offset : offsets) {
    // An offset equal to end is still in the same paragraph, so the mark is reused. A smaller
    // offset is never looked up again, hence the ascending order.
    if (!end || offset > *end) {
      const std::string_view here = paragraph_at(text, offset);
      end = static_cast<std::size_t>(here.data() - text.data()) + here.size();
      mark = paragraph_leftwards(here) ? U'\u200F' : U'\u200E';
    }
    out.push_back(mark);
  }
  return out;
}

bool has_explicit_controls(std::string_view text) {
  // U+202A to U+202E are E2 80 AA to AE; U+2066 to U+2069 are E2 81 A6 to A9.
  for (std::size_t at = text.find('\xE2'); at != std::string_view::npos && at + 2 < text.size();
       at = text.find('\xE2', at + 1)) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative.
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
        (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
      return true;
    }
  }
  return false;
}

std::string open_controls_at(std::string_view text, std::uint32_t offset) {
  const std::uint32_t offsets[] = {offset};
  return std::move(open_controls_at(text, offsets).front());
}

std::vector<std::string> open_controls_at(std::string_view text,
                                          std::span<const std::uint32_t> offsets) {
  std::vector<std::string> out;
  out.reserve(offsets.size());
  ExplicitStack levels;
  std::uint32_t i = 0;
  for (const std::uint32_t offset : offsets) {
    // Goes on from where the last offset stopped. A control that starts at offset isn't counted
    // yet: with a three-byte one at 0, offset 0 gives an empty string and offset 3 gives the
    // control.
    while (i < offset && i < text.size()) {
      const unicode::Decoded d = unicode::decode(text, i);
      levels.step(d.scalar);
      i += d.size;
    }
    std::string& open = out.emplace_back();
    for (const char32_t c : levels.open()) unicode::append_utf8(open, c);
  }
  return out;
}

std::vector<DirectionPiece> direction_pieces(std::string_view text,
                                             std::span<const std::uint8_t> levels,
                                             std::uint32_t begin, std::uint32_t end) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text.size()));
  std::vector<DirectionPiece> out;
  if (begin >= end) return out;
  // Levels hold one entry per byte; if the sizes differ they can't be matched to the text, and the
  // range becomes one piece in the paragraph's direction.
  if (levels.size() != text.size()) {
    out.push_back({begin, end, paragraph_leftwards(text)});
    return out;
  }
  std::uint32_t start = begin;
  for (std::uint32_t i = begin + 1; i < end; ++i) {
    // Splits where the level changes, not just the direction; an odd level runs leftwards. Levels
    // 0 0 1 1 2 give [0,2) rightwards, [2,4) leftwards and [4,5) rightwards.
    if (levels[i] != levels[start]) {
      out.push_back({start, i, (levels[start] & 1U) != 0});
      start = i;
    }
  }
  out.push_back({start, end, (levels[start] & 1U) != 0});
  return out;
}

std::vector<DirectionPiece> direction_pieces(std::string_view text, std::uint32_t begin,
                                             std::uint32_t end) {
  if (begin >= std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text.size()))) return {};
  // Levels come from the whole text, since characters outside the range can affect those inside
  // it.
  return direction_pieces(text, unicode::bidi_levels(text), begin, end);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> direction_runs(std::string_view text,
                                                                    std::uint32_t begin,
                                                                    std::uint32_t end) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const DirectionPiece& p : direction_pieces(text, begin, end))
    out.emplace_back(p.begin, p.end);
  return out;
}

}  // namespace marvek::ui

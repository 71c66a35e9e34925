#include "ui/bidi.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/unicode.hpp"

namespace marvek::ui {
namespace {

// The direction of a letter: true right to left, false left to right; none for a character that
// is no letter.
std::optional<bool> letter_direction(char32_t c) {
  if (unicode::is_numeric(c) || !unicode::is_alphabetic(c)) return std::nullopt;
  return unicode::in_right_to_left_block(c);
}

// What a run holds: letters of either direction, or a number among right-to-left letters, which
// the line lays out right to left among them while its digits read left to right.
enum class RunKind : std::uint8_t { Left, Right, RightNumber };

bool leftwards(RunKind kind) { return kind != RunKind::Left; }

// The explicit embeddings, overrides and isolates open at a place of the line, innermost last.
class ExplicitStack {
 public:
  // Takes one character: true for a formatting character, which opens or closes a level.
  bool step(char32_t c) {
    if (!unicode::is_bidi_formatting(c)) return false;
    if (c == kPop) {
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
  // The override of the innermost level: U+202E or U+202D; none inside an embedding or isolate.
  std::optional<char32_t> override_char() const {
    if (open_.empty() || (open_.back() != kRightOverride && open_.back() != kLeftOverride))
      return std::nullopt;
    return open_.back();
  }
  const std::vector<char32_t>& open() const { return open_; }
  std::optional<bool> overridden() const {
    const auto c = override_char();
    return c ? std::optional(*c == kRightOverride) : std::nullopt;
  }

 private:
  static constexpr char32_t kPop = 0x202C;
  static constexpr char32_t kLeftOverride = 0x202D;
  static constexpr char32_t kRightOverride = 0x202E;
  static constexpr char32_t kPopIsolate = 0x2069;
  static bool isolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }
  std::vector<char32_t> open_;
};

// The levels open at byte `offset`.
ExplicitStack explicit_at(std::string_view text, std::uint32_t offset) {
  ExplicitStack levels;
  for (std::uint32_t i = 0; i < offset && i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    levels.step(d.scalar);
    i += d.size;
  }
  return levels;
}

}  // namespace

std::optional<char32_t> override_at(std::string_view text, std::uint32_t offset) {
  return explicit_at(text, offset).override_char();
}

bool paragraph_leftwards(std::string_view paragraph) {
  for (std::size_t i = 0; i < paragraph.size();) {
    const unicode::Decoded d = unicode::decode(paragraph, i);
    if (const std::optional<bool> dir = letter_direction(d.scalar)) return *dir;
    i += d.size;
  }
  return false;
}

bool has_explicit_controls(std::string_view text) {
  // U+202A to U+202E are E2 80 AA to AE; U+2066 to U+2069 are E2 81 A6 to A9.
  for (std::size_t at = text.find('\xE2'); at != std::string_view::npos && at + 2 < text.size();
       at = text.find('\xE2', at + 1)) {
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

std::vector<std::pair<std::uint32_t, std::uint32_t>> direction_runs(std::string_view text,
                                                                    std::uint32_t begin,
                                                                    std::uint32_t end) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text.size()));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (begin >= end) return out;
  // The letters of the line around the stretch: the first sets the line's direction.
  // Inside an override every character takes its direction, neutrals and digits too.
  std::optional<bool> line_direction;
  std::optional<bool> before;
  std::optional<bool> after;
  ExplicitStack scan;
  for (std::uint32_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    i += d.size;
    if (scan.step(d.scalar)) continue;
    const std::optional<bool> own = letter_direction(d.scalar);
    if (own && !line_direction) line_direction = own;
    const std::optional<bool> dir = scan.overridden() ? scan.overridden() : own;
    if (!dir) continue;
    if (i - d.size < begin) before = dir;
    if (i - d.size >= end && !after) after = dir;
    if (after && line_direction) break;
  }
  std::uint32_t start = begin;
  std::uint32_t strong_end = begin;  // just after the current run's last letter or digit
  std::uint32_t first_strong = begin;
  std::optional<RunKind> first;
  std::optional<RunKind> current;
  // A number goes with the letters before it, those before the stretch too: after
  // right-to-left letters the bidirectional algorithm places it among them; with no letter
  // before it, it is left to right. Other characters without a direction take their
  // neighbours'.
  std::optional<bool> last_letter = before;
  ExplicitStack levels = explicit_at(text, begin);
  for (std::uint32_t i = begin; i < end;) {
    const unicode::Decoded d = unicode::decode(text, i);
    std::optional<RunKind> kind;
    if (levels.step(d.scalar)) {
      // A formatting character lies between runs as a neutral does.
    } else if (const std::optional<bool> forced = levels.overridden()) {
      last_letter = forced;
      kind = *forced ? RunKind::Right : RunKind::Left;
    } else if (const std::optional<bool> dir = letter_direction(d.scalar)) {
      last_letter = dir;
      kind = *dir ? RunKind::Right : RunKind::Left;
    } else if (unicode::is_numeric(d.scalar)) {
      kind = last_letter.value_or(false) ? RunKind::RightNumber : RunKind::Left;
    } else if (current && strong_end == i && d.scalar >= 0x300 &&
               !unicode::is_grapheme_boundary(text, i)) {
      // A mark on the letter before it (an accent written apart) is drawn with that letter:
      // alone it would stand at the run's far side, or on nothing.
      kind = current;
    }
    if (kind) {
      if (!first) {
        first = kind;
        first_strong = i;
      }
      if (current && *current != *kind) {
        // Neutrals between runs of different kinds can lie apart from both: a piece of their
        // own.
        if (strong_end > start && strong_end < i) {
          out.emplace_back(start, strong_end);
          start = strong_end;
        }
        out.emplace_back(start, i);
        start = i;
      }
      current = kind;
      strong_end = i + d.size;
    }
    i += d.size;
  }
  if (!current) {
    out.emplace_back(start, end);
    return out;
  }
  // The neutrals at either end of the stretch lie beside letters outside it. Where those do not
  // hold the run's direction, and the line's does not either, the neutrals take the line's
  // direction and lie apart from the run: drawn with it they would land on its other side. A
  // number drawn alone reads left to right, so neutrals never go with one among right-to-left
  // letters.
  const bool line_leftwards = line_direction.value_or(false);
  const auto apart = [&](RunKind run, std::optional<bool> beside) {
    if (run == RunKind::RightNumber) return true;
    return leftwards(run) != line_leftwards && beside.value_or(line_leftwards) != leftwards(run);
  };
  if (first_strong > begin && apart(*first, before)) {
    if (out.empty()) {
      start = first_strong;
    } else {
      out.front().first = first_strong;
    }
    out.insert(out.begin(), {begin, first_strong});
  }
  if (strong_end < end && apart(*current, after)) {
    out.emplace_back(start, strong_end);
    out.emplace_back(strong_end, end);
  } else {
    out.emplace_back(start, end);
  }
  return out;
}

std::optional<bool> neutral_direction(std::string_view text, std::uint32_t begin,
                                      std::uint32_t end) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text.size()));
  if (begin >= end) return std::nullopt;
  std::optional<bool> line_direction;
  std::optional<bool> before;
  std::optional<bool> after;
  bool digit_after = false;
  ExplicitStack levels;
  for (std::uint32_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    const std::uint32_t at = i;
    i += d.size;
    const bool control = levels.step(d.scalar);
    if (at >= begin && at < end) {
      if (control || !levels.open().empty() || unicode::is_numeric(d.scalar) ||
          letter_direction(d.scalar)) {
        return std::nullopt;
      }
      continue;
    }
    if (control) continue;
    const std::optional<bool> own = letter_direction(d.scalar);
    if (own && !line_direction) line_direction = own;
    if (at < begin) {
      if (own) before = own;
    } else if (!after && !digit_after) {
      // A number next after the stretch takes the direction of the letters before it, which
      // are those before the stretch.
      if (unicode::is_numeric(d.scalar)) digit_after = true;
      if (own) after = own;
    }
    if (line_direction && (after || digit_after) && at >= end) break;
  }
  const bool line = line_direction.value_or(false);
  const bool left = before.value_or(line);
  const bool right = digit_after ? left : after.value_or(line);
  return left == right ? left : line;
}

}  // namespace marvek::ui

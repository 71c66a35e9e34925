#include "ui/bidi.hpp"

#include <algorithm>
#include <optional>

#include "base/unicode.hpp"

namespace marvek::ui {
namespace {

// The direction of a letter: true right to left, false left to right; none for a character that
// is no letter.
std::optional<bool> letter_direction(char32_t c) {
  if (unicode::is_numeric(c) || !unicode::is_alphabetic(c)) return std::nullopt;
  return unicode::in_right_to_left_block(c);
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> direction_runs(std::string_view text,
                                                                    std::uint32_t begin,
                                                                    std::uint32_t end) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text.size()));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (begin >= end) return out;
  std::uint32_t start = begin;
  std::uint32_t strong_end = begin;  // just after the current run's last letter
  std::optional<bool> current;
  std::optional<bool> last_letter;
  std::uint32_t first_letter = begin;  // where the first run's first letter or number starts
  std::optional<bool> first_direction;
  for (std::uint32_t i = begin; i < end;) {
    const unicode::Decoded d = unicode::decode(text, i);
    // A number goes with the letters before it: after right-to-left letters the bidirectional
    // algorithm places it among them (its digits still read left to right); with no letter
    // before it, it is left to right. Other characters without a direction take their
    // neighbours'.
    std::optional<bool> dir = letter_direction(d.scalar);
    if (dir) {
      last_letter = dir;
    } else if (unicode::is_numeric(d.scalar)) {
      dir = last_letter.value_or(false);
    }
    if (dir && !first_direction) {
      first_direction = dir;
      first_letter = i;
    }
    if (dir) {
      if (current && *current != *dir) {
        // Neutrals between letters of both directions take the line's direction and can lie
        // apart from both: they are a piece of their own.
        if (strong_end > start && strong_end < i) {
          out.emplace_back(start, strong_end);
          start = strong_end;
        }
        out.emplace_back(start, i);
        start = i;
      }
      current = dir;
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
  // direction and lie apart from the run: drawn with it they would land on its other side.
  std::optional<bool> line_direction;
  std::optional<bool> before;
  std::optional<bool> after;
  for (std::uint32_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (const std::optional<bool> dir = letter_direction(d.scalar)) {
      if (!line_direction) line_direction = dir;
      if (i < begin) before = dir;
      if (i >= end) {
        after = dir;
        break;
      }
    }
    i += d.size;
  }
  const bool line_leftwards = line_direction.value_or(false);
  const auto apart = [&](bool run, std::optional<bool> beside) {
    return run != line_leftwards && beside.value_or(line_leftwards) != run;
  };
  if (first_letter > begin && apart(*first_direction, before)) {
    if (out.empty()) {
      start = first_letter;
    } else {
      out.front().first = first_letter;
    }
    out.insert(out.begin(), {begin, first_letter});
  }
  if (strong_end < end && apart(*current, after)) {
    out.emplace_back(start, strong_end);
    out.emplace_back(strong_end, end);
  } else {
    out.emplace_back(start, end);
  }
  return out;
}

}  // namespace marvek::ui

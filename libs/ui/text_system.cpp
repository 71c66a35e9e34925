/*
 * Measures, breaks and places UTF-8 text on the rule that each code point is one advance wide, so
 * a width is a count of code points times that advance. Positions are byte offsets, and the small
 * helpers on continuation bytes keep them at the start of a character. Layout cuts the text at
 * "\n" first and then wraps or shortens each segment by itself, giving offsets into the whole
 * text. The measuring calls change no member, so they can come in any order; results go to the
 * return value or to a vector that is cleared first.
 */
#include "ui/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marvek::ui {

namespace {

// Tolerance in px for the width comparisons in layout_lines: float products can land a hair above
// the limit, and a line that fits exactly would wrap without it.
constexpr float kSlack = 0.01f;

// UTF-8 continuation bytes have the form 10xxxxxx; other bytes start a code point.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts the bytes that start a code point, so "é" (C3 A9) gives 1. The input is not validated.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

}  // namespace

// `scratch` is overwritten for preformatted text and left alone otherwise.
IntrinsicWidths wrapped_intrinsic_widths(TextSystem& text_system, const FontSpec& font,
                                         std::string_view text, LineWrap wrap,
                                         std::vector<TextLine>& scratch) {
  IntrinsicWidths widths = text_system.intrinsic_widths(font, text);
  if (wrap == LineWrap::Preformatted) {
    // With infinite width no word is broken, so each line is a whole hard line including its
    // indentation. With an advance of 8, "  ab" measures 16 in intrinsic_widths but 32 here;
    // min_content stays as it was.
    text_system.layout_lines(font, text, std::numeric_limits<float>::infinity(), wrap, scratch);
    for (const TextLine& line : scratch) widths.max_content = std::max(widths.max_content, line.width);
  }
  return widths;
}

IntrinsicWidths FixedAdvanceTextSystem::intrinsic_widths(const FontSpec& font,
                                                         std::string_view text) {
  const float adv = advance(font);
  IntrinsicWidths w;
  // Most texts are ASCII labels without hard breaks: bytes are code points, the line runs
  // from the first to the last non-space, and the longest word is found without a branch per
  // byte. The largest count times a non-negative advance is the largest width.
  if (adv >= 0.0f) {
    std::size_t word = 0, longest = 0;
    // Collects the bits of all bytes: if the top bit ends up set, some byte was not ASCII, the
    // byte counts are not character counts, and the result of this loop is dropped for the slower
    // pass.
    unsigned high = 0;
    bool newline = false;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      high |= c;
      newline |= c == '\n';
      word = c == ' ' ? 0 : word + 1;
      longest = std::max(longest, word);
    }
    if ((high & 0x80u) == 0 && !newline) {
      const std::size_t first = text.find_first_not_of(' ');
      // Nothing but spaces, or an empty text: both widths stay 0.
      if (first == std::string_view::npos) return w;
      const std::size_t last = text.find_last_not_of(' ');
      w.min_content = std::max(0.0f, static_cast<float>(longest) * adv);
      // Inner spaces count, outer ones do not: "ab  cde " spans bytes 0 to 6, so max_content is 7
      // advances while min_content is 3.
      w.max_content = std::max(0.0f, static_cast<float>(last - first + 1) * adv);
      return w;
    }
  }
  // One pass: code points of the current word, and of the current line up to its last
  // non-space (spaces at either end of a line take no room, as in CSS).
  std::size_t word = 0, line = 0, line_to_last = 0;
  bool line_started = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      w.min_content = std::max(w.min_content, static_cast<float>(word) * adv);
      word = 0;
      // Spaces before the first word are not counted. Later ones go into `line` but reach
      // `line_to_last` only when another non-space follows, which drops trailing spaces.
      if (line_started) ++line;
    } else if (c == '\n') {
      w.min_content = std::max(w.min_content, static_cast<float>(word) * adv);
      word = 0;
      w.max_content = std::max(w.max_content, static_cast<float>(line_to_last) * adv);
      line = line_to_last = 0;
      line_started = false;
    } else {
      line_started = true;
      if (!is_continuation(c)) {
        ++word;
        ++line;
      }
      line_to_last = line;
    }
  }
  // The last word and line have no space or "\n" after them to record them, so it is done here.
  w.min_content = std::max(w.min_content, static_cast<float>(word) * adv);
  w.max_content = std::max(w.max_content, static_cast<float>(line_to_last) * adv);
  return w;
}

void FixedAdvanceTextSystem::layout_lines(const FontSpec& font, std::string_view text,
                                          float wrap_width, LineWrap wrap,
                                          std::vector<TextLine>& out) {
  out.clear();
  const bool ellipsis = wrap == LineWrap::Ellipsis;
  const bool preformatted = wrap == LineWrap::Preformatted;
  const bool break_words = wrap == LineWrap::BreakWords || preformatted;
  const float adv = advance(font);
  // Visits one segment per hard break. After a final "\n" `pos` equals the size, and the empty
  // segment there adds no line: "a\n" gives one line, "a\n\nb" three, and an empty text none.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view hard = text.substr(pos, stop - pos);
    const std::size_t base = pos;
    if (hard.find_first_not_of(' ') == std::string_view::npos) {
      // A blank segment takes a line only between hard breaks, as in CSS.
      if (stop < text.size()) {
        out.push_back(
            {static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(base), 0, false});
      }
    } else if (ellipsis) {
      std::size_t e = hard.size();
      while (e > 0 && hard[e - 1] == ' ') --e;
      // Leading spaces count in this mode; only trailing ones were trimmed.
      const float full = static_cast<float>(code_points(hard.substr(0, e))) * adv;
      if (full <= wrap_width + kSlack) {
        out.push_back(
            {static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(base + e), full, false});
      } else {
        const float room = wrap_width - adv;  // "…" is one code point wide
        std::size_t keep = 0, bytes = 0;
        while (bytes < e) {
          std::size_t next = bytes + 1;
          while (next < e && is_continuation(static_cast<unsigned char>(hard[next]))) ++next;
          // With an advance of 8 and a width of 40, "abcdefgh" has room for 32 px, so 4 characters
          // are kept and the line is 40 wide with its "…". If not even one fits, the range is
          // empty and the "…" stands alone, even when it is wider than the limit.
          if (static_cast<float>(keep + 1) * adv > room + kSlack) break;
          ++keep;
          bytes = next;
        }
        out.push_back({static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(base + bytes),
                       static_cast<float>(keep + 1) * adv, true});
      }
    } else {
      // Greedy breaking at spaces.
      std::size_t i = 0;
      while (i < hard.size() && hard[i] == ' ') ++i;
      // The open line is [line_begin, line_end) with width `line_width`; it is pushed only when a
      // later word does not fit or the segment ends. `line_end` stays at the end of the last word,
      // so trailing spaces are left out.
      std::size_t line_begin = i, line_end = i;
      float line_width = 0;
      bool line_empty = true;
      if (preformatted && i > 0) {
        // The indentation is part of the first line.
        line_begin = 0;
        // `line_end` already stands after the indentation, so the first word sees a gap of 0 and
        // these spaces are not counted twice.
        line_width = static_cast<float>(i) * adv;
        line_empty = false;
      }
      // Offsets in this branch are relative to the segment; adding `base` makes them offsets into
      // `text`.
      const auto push = [&](std::size_t b, std::size_t e, float w) {
        out.push_back(
            {static_cast<std::uint32_t>(base + b), static_cast<std::uint32_t>(base + e), w, false});
      };
      while (i < hard.size()) {
        std::size_t ws = i;
        while (i < hard.size() && hard[i] != ' ') ++i;
        float word_w = static_cast<float>(code_points(hard.substr(ws, i - ws))) * adv;
        // Bytes serve as a count here because the gap holds only spaces, one byte each.
        const float space_w = static_cast<float>(ws - line_end) * adv;
        // An infinite width never gets past this test, and a zero advance is kept out, so the
        // division below has a finite result.
        if (break_words && word_w > wrap_width + kSlack && adv > 0.0f) {
          // A word wider than a whole line is broken between its characters.
          if (!line_empty) push(line_begin, line_end, line_width);
          // At least one character per line, or the loop below would never advance when the width
          // is less than one advance.
          const auto fit = std::max<std::size_t>(
              1, static_cast<std::size_t>(std::floor(std::max(0.0f, wrap_width + kSlack) / adv)));
          for (;;) {
            std::size_t end = ws, n = 0;
            while (end < i && n < fit) {
              ++end;
              while (end < i && is_continuation(static_cast<unsigned char>(hard[end]))) ++end;
              ++n;
            }
            // The last piece is not pushed but stays open, so following words can join it. With an
            // advance of 8 and a width of 40, a word of 12 characters gives lines of 5 and 5 and
            // an open line of 2, 16 px wide.
            if (end == i) {
              line_begin = ws;
              line_width = static_cast<float>(n) * adv;
              break;
            }
            push(ws, end, static_cast<float>(n) * adv);
            ws = end;
          }
          line_empty = false;
          line_end = i;
          while (i < hard.size() && hard[i] == ' ') ++i;
          continue;
        }
        // True only for the segment's first word, which is taken whatever its width; in Words mode
        // it may overflow.
        if (line_empty) {
          line_begin = ws;
          line_width = word_w;
          line_empty = false;
        } else if (line_width + space_w + word_w <= wrap_width + kSlack) {
          line_width += space_w + word_w;
        } else {
          // The spaces between the two lines belong to neither: the old line ends before them and
          // the new one begins after them.
          push(line_begin, line_end, line_width);
          line_begin = ws;
          line_width = word_w;
        }
        line_end = i;
        while (i < hard.size() && hard[i] == ' ') ++i;
      }
      // Blank segments were handled above, so at least one word was read and a line is open here.
      push(line_begin, line_end, line_width);
    }
    if (stop == text.size()) break;
    pos = stop + 1;
  }
}

namespace {

// The code point boundary at or before `index`, or the line's end.
std::uint32_t boundary_at_or_before(std::string_view line, std::uint32_t index) {
  // Also keeps the loop below from reading past the end of the line.
  if (index >= line.size()) return static_cast<std::uint32_t>(line.size());
  while (index > 0 && is_continuation(static_cast<unsigned char>(line[index]))) --index;
  return index;
}

// Needs `index` below the line's size; at the end it would return one more than the size. The
// callers' loop conditions ensure this.
std::uint32_t next_boundary(std::string_view line, std::uint32_t index) {
  ++index;
  while (index < line.size() && is_continuation(static_cast<unsigned char>(line[index]))) ++index;
  return index;
}

}  // namespace

std::optional<std::uint32_t> FixedAdvanceTextSystem::index_for_x(const FontSpec& font,
                                                                 std::string_view line, float x) {
  const float adv = advance(font);
  if (x < 0 || adv <= 0) return std::nullopt;
  float left = 0;
  for (std::uint32_t i = 0; i < line.size(); i = next_boundary(line, i)) {
    // Boxes are half open: with an advance of 8, x = 8 belongs to the second character, and x = 24
    // on "abc" is outside the line.
    if (x < left + adv) return i;
    left += adv;
  }
  return std::nullopt;
}

std::uint32_t FixedAdvanceTextSystem::closest_index_for_x(const FontSpec& font,
                                                          std::string_view line, float x) {
  const float adv = advance(font);
  if (x <= 0 || adv <= 0) return 0;
  float left = 0;
  for (std::uint32_t i = 0; i < line.size(); i = next_boundary(line, i)) {
    // The middle of a character decides: with an advance of 8, x = 3 gives the boundary before the
    // first character and x = 4 the one after it.
    if (x < left + adv / 2) return i;
    left += adv;
  }
  return static_cast<std::uint32_t>(line.size());
}

float FixedAdvanceTextSystem::x_for_index(const FontSpec& font, std::string_view line,
                                          std::uint32_t index) {
  const std::uint32_t at = boundary_at_or_before(line, index);
  return static_cast<float>(code_points(line.substr(0, at))) * advance(font);
}

void FixedAdvanceTextSystem::shape_runs(const FontSpec& font, std::string_view line,
                                        std::span<const TextRun> runs,
                                        std::vector<ShapedRun>& out) {
  out.clear();
  const auto size = static_cast<std::uint32_t>(line.size());
  std::uint32_t begin = 0;
  float x = 0;
  // Places one run from `begin` up to `end`. An end inside a character moves back to that
  // character's start, and the next run begins there; a run left with no bytes is dropped.
  auto place = [&](std::uint32_t end, const TextRun& look) {
    end = boundary_at_or_before(line, end);
    if (end <= begin) return;
    // Taken as the difference of two positions, so each run starts where the one before it stops.
    const float width = x_for_index(font, line, end) - x;
    out.push_back(
        {begin, end, x, width, look.color, look.background, look.underline, look.strikethrough});
    x += width;
    begin = end;
  };
  for (const TextRun& run : runs) {
    if (begin >= size) break;
    // Added in 64 bits: from byte 5, a length of 4294967295 would wrap to 4 in 32 bits, whereas
    // here it is cut to the line's size.
    place(std::min<std::uint64_t>(std::uint64_t{begin} + run.length, size), run);
  }
  // The runs may cover less than the line; the rest takes the last look, and without runs `out`
  // stays empty.
  if (begin < size && !runs.empty()) place(size, runs.back());
}

std::vector<std::string> FixedAdvanceTextSystem::font_families() {
  std::vector<std::string> out = families_;
  // std::unique removes only neighbouring duplicates, so the sort must come first. Both work on a
  // copy, leaving the member in the order it was given.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace marvek::ui

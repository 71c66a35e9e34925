#pragma once

// Enough of text direction to place styled stretches of a line: whether a text can run right
// to left, and where the line changes direction. The text system lays the whole line out; a
// stretch cut at these places is laid out in one direction, so its glyphs lie together.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.hpp"

namespace marvek::ui {

// Whether the text may hold right-to-left letters or marks (`unicode::may_run_leftwards`).
using unicode::may_run_leftwards;

// Whether the paragraph runs right to left: its first strong character does (`unicode::
// starts_leftwards`). The arrow keys follow it, as the caret moves on screen.
bool paragraph_leftwards(std::string_view paragraph);

// The paragraph of `text` (the stretch between line feeds) that holds byte `offset`, as a view
// into `text`; an offset past the end is in the last one.
std::string_view paragraph_at(std::string_view text, std::size_t offset);

// At each of the ascending `offsets`, the mark of the direction of the paragraph that holds it
// (U+200F or U+200E), which a wrapped line drawn alone needs in front to keep it; each
// paragraph is read once.
std::vector<char32_t> paragraph_marks(std::string_view text,
                                      std::span<const std::uint32_t> offsets);

// Whether the text holds an embedding, override or isolate, or one of their closers.
bool has_explicit_controls(std::string_view text);

// The embeddings, overrides and isolates open at byte `offset`, outermost first, as UTF-8: what
// a wrapped line laid out alone from there needs in front to be drawn as its paragraph is.
std::string open_controls_at(std::string_view text, std::uint32_t offset);
// The same at each of the ascending `offsets`, in one pass over the text.
std::vector<std::string> open_controls_at(std::string_view text,
                                          std::span<const std::uint32_t> offsets);

// A piece of a line that the line lays out in one direction: its glyphs lie together, and drawn
// alone under an override of its direction (`leftwards`: right to left) it reads as the line
// reads it, brackets mirrored where the line mirrors them.
struct DirectionPiece {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool leftwards = false;
  friend bool operator==(const DirectionPiece&, const DirectionPiece&) = default;
};

// [begin, end) of the line `text` cut where the embedding level that the bidirectional algorithm
// gives its characters changes (`unicode::bidi_levels`: bracket pairs, numbers, marks on their
// letters, explicit embeddings, overrides and isolates all as the algorithm places them), the
// line's direction from its first strong character. A stretch of one level is one piece.
std::vector<DirectionPiece> direction_pieces(std::string_view text, std::uint32_t begin,
                                             std::uint32_t end);
// The same over the line's `unicode::bidi_levels`, taken once for all the stretches of a line.
std::vector<DirectionPiece> direction_pieces(std::string_view text,
                                             std::span<const std::uint8_t> levels,
                                             std::uint32_t begin, std::uint32_t end);
// The byte ranges of the same pieces.
std::vector<std::pair<std::uint32_t, std::uint32_t>> direction_runs(std::string_view text,
                                                                    std::uint32_t begin,
                                                                    std::uint32_t end);

}  // namespace marvek::ui

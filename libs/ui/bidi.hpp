#pragma once

// Enough of text direction to place styled stretches of a line: whether a text can run right
// to left, and where its letters change direction. The text system does the real bidirectional
// layout; a stretch cut at these places is laid out in one direction, so its glyphs lie together.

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

// The override in effect at byte `offset` of the line: U+202E (right to left) or U+202D (left to
// right), opened before it and not closed, with no embedding or isolate opened inside it since.
// A stretch drawn alone from there needs it in front to be drawn as the line draws it.
std::optional<char32_t> override_at(std::string_view text, std::uint32_t offset);

// Whether the paragraph runs right to left: its first letter does (a paragraph without letters
// runs left to right). The arrow keys follow it, as the caret moves on screen.
bool paragraph_leftwards(std::string_view paragraph);

// Whether the text holds an embedding, override or isolate, or one of their closers.
bool has_explicit_controls(std::string_view text);

// The embeddings, overrides and isolates open at byte `offset`, outermost first, as UTF-8: what
// a wrapped line laid out alone from there needs in front to be drawn as its paragraph is.
std::string open_controls_at(std::string_view text, std::uint32_t offset);
// The same at each of the ascending `offsets`, in one pass over the text.
std::vector<std::string> open_controls_at(std::string_view text,
                                          std::span<const std::uint32_t> offsets);

// The byte ranges that cut [begin, end) of `text` where its letters change direction: runs of
// right-to-left letters and runs of other letters, each with the numbers that follow its letters
// and the neutral characters (spaces, punctuation, marks) inside it; a number before any letter
// runs left to right; the neutrals between two runs of different direction are a range of their
// own, those before the first letter go with it, those after the last with the last, unless the
// letters of `text` beside them outside the stretch (or the line's end) give them the line's
// direction (that of the text's first letter), which that run does not have: then they are a
// range of their own too. Inside an override (`override_at`) every character has its direction;
// the formatting characters themselves count as neutrals. A stretch without letters is one
// range.
std::vector<std::pair<std::uint32_t, std::uint32_t>> direction_runs(std::string_view text,
                                                                    std::uint32_t begin,
                                                                    std::uint32_t end);

// The direction that the line gives [begin, end) of `text` when the stretch holds neither letters
// nor digits (spaces and punctuation between runs, as `direction_runs` cuts them): that of the
// letters on both sides when they agree, the line's own otherwise (true: right to left). Drawn
// alone, such a stretch knows no direction of its own, and brackets would face the wrong way.
// None for a stretch with a letter or a digit, or inside an explicit embedding, override or
// isolate, whose direction the controls decide.
std::optional<bool> neutral_direction(std::string_view text, std::uint32_t begin,
                                      std::uint32_t end);

}  // namespace marvek::ui

/*
 * Wraps two lists of styled runs in shared arrays, using a single array when the lists agree.
 * share_glyph_runs compares them run by run with same_run before moving either, and same_run
 * relies on the two helpers for values that may be unset.
 */
#include "document/glyph_runs.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

namespace marvek::desktop::document {
namespace {

using view::PreparedRun;

// Comparing bits makes a colour with a NaN equal to its own copy, and -0 different from +0. Two
// unset colours are the same; a set and an unset one are not.
bool same_colour(const std::optional<ui::Hsla>& a, const std::optional<ui::Hsla>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::bit_cast<std::uint32_t>(a->h) == std::bit_cast<std::uint32_t>(b->h) &&
         std::bit_cast<std::uint32_t>(a->s) == std::bit_cast<std::uint32_t>(b->s) &&
         std::bit_cast<std::uint32_t>(a->l) == std::bit_cast<std::uint32_t>(b->l) &&
         std::bit_cast<std::uint32_t>(a->a) == std::bit_cast<std::uint32_t>(b->a);
}

template <class T, class Same>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b, Same same) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

}  // namespace

bool same_run(const PreparedRun& a, const PreparedRun& b) {
  // The italic flags are compared as optionals, so an unset flag differs from one set to false.
  return a.start == b.start && a.end == b.end && same_colour(a.color, b.color) &&
         same_optional(a.weight, b.weight, [](float x, float y) { return x == y; }) &&
         same_colour(a.background, b.background) &&
         same_optional(a.underline, b.underline,
                       [](const view::RunUnderline& x, const view::RunUnderline& y) {
                         return same_colour(x.color, y.color) && x.thickness == y.thickness &&
                                x.wavy == y.wavy;
                       }) &&
         same_optional(a.strikethrough, b.strikethrough,
                       [](const view::RunStrikethrough& x, const view::RunStrikethrough& y) {
                         return same_colour(x.color, y.color) && x.thickness == y.thickness;
                       }) &&
         a.italic == b.italic;
}

std::pair<view::SharedRuns, view::SharedRuns> share_glyph_runs(std::vector<PreparedRun> runs,
                                                               std::vector<PreparedRun> second) {
  // Has to run before the moves below empty the lists. This form of std::equal also compares the
  // lengths, so a list that is only the beginning of the other does not match.
  const bool same = std::equal(runs.begin(), runs.end(), second.begin(), second.end(), same_run);
  auto first = std::make_shared<const std::vector<PreparedRun>>(std::move(runs));
  if (same) return {first, first};
  return {std::move(first), std::make_shared<const std::vector<PreparedRun>>(std::move(second))};
}

}  // namespace marvek::desktop::document

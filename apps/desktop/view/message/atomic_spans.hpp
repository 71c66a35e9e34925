#pragma once

// Pieces of a text's source that are laid out as one unit (a formula, an emoji picture), so
// that their laid-out length differs from their source length, and the mapping of a laid-out
// offset back to the source.

#include <cstdint>
#include <span>

namespace marvek::desktop::view {

// Byte offsets of one unit in the source and in the laid-out text.
struct AtomicSpan {
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t layout_start = 0;
  std::uint64_t layout_end = 0;
  friend bool operator==(const AtomicSpan&, const AtomicSpan&) = default;
};

// The source offset of `layout_offset` over `spans` (ordered, not overlapping): unchanged up to
// the first span; strictly inside a span it snaps to that span's source start or end, whichever
// is nearer in the layout (the end on a tie); past a span it moves by that span's difference of
// source and layout end, so a position never lands inside a unit.
std::uint64_t source_offset(std::span<const AtomicSpan> spans, std::uint64_t layout_offset);

// The source character of the laid-out character at `layout_index`: one inside a unit is the
// unit's own (its source start), so a link or an emoji after a formula is not hit over it.
std::uint64_t source_character(std::span<const AtomicSpan> spans, std::uint64_t layout_index);

// The laid-out offset of `source` over `spans`: unchanged up to the first span; strictly inside a
// span its layout start for the start of a range (`range_end` false) and its layout end for the
// end of one, so a range that touches a unit covers all of it; past a span moved by that span's
// difference of layout and source end.
std::uint64_t layout_offset(std::span<const AtomicSpan> spans, std::uint64_t source,
                            bool range_end);

}  // namespace marvek::desktop::view

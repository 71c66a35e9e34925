#include "view/message/atomic_spans.hpp"

#include <algorithm>

namespace marvek::desktop::view {

std::uint64_t source_offset(std::span<const AtomicSpan> spans, std::uint64_t layout_offset) {
  if (spans.empty() || layout_offset <= spans.front().layout_start) return layout_offset;
  // The first span that ends after the offset; the one before it is the last that ends at or
  // before it.
  const auto after = std::partition_point(spans.begin(), spans.end(), [&](const AtomicSpan& s) {
    return s.layout_end <= layout_offset;
  });
  if (after != spans.end() && after->layout_start < layout_offset) {
    const std::uint64_t to_start = layout_offset - after->layout_start;
    const std::uint64_t to_end = after->layout_end - layout_offset;
    return to_start < to_end ? after->source_start : after->source_end;
  }
  if (after == spans.begin()) return layout_offset;
  const AtomicSpan& last = *(after - 1);
  // Unsigned wrap-around gives the right sum whether the unit grew or shrank in the layout.
  return layout_offset + (last.source_end - last.layout_end);
}

std::uint64_t source_character(std::span<const AtomicSpan> spans, std::uint64_t layout_index) {
  const auto after = std::partition_point(spans.begin(), spans.end(), [&](const AtomicSpan& s) {
    return s.layout_end <= layout_index;
  });
  if (after != spans.end() && after->layout_start <= layout_index) return after->source_start;
  return source_offset(spans, layout_index);
}

std::uint64_t layout_offset(std::span<const AtomicSpan> spans, std::uint64_t source,
                            bool range_end) {
  if (spans.empty() || source <= spans.front().source_start) return source;
  // The last span that starts before the offset.
  const auto after = std::partition_point(
      spans.begin(), spans.end(), [&](const AtomicSpan& s) { return s.source_start < source; });
  const AtomicSpan& span = *(after - 1);
  if (source < span.source_end) return range_end ? span.layout_end : span.layout_start;
  return source + (span.layout_end - span.source_end);
}

}  // namespace marvek::desktop::view

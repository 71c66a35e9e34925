#pragma once

// The selection in the open conversation's timeline: from a byte offset of one row to a byte
// offset of a later (or the same) row, rows counted in timeline order.

#include <cstddef>
#include <cstdint>

namespace marvek::desktop::timeline {

struct TimelinePoint {
  std::size_t row = 0;
  std::size_t offset = 0;
  friend bool operator==(const TimelinePoint&, const TimelinePoint&) = default;
};

struct TimelineSelection {
  TimelinePoint start;
  TimelinePoint end;
  friend bool operator==(const TimelineSelection&, const TimelineSelection&) = default;
};

}  // namespace marvek::desktop::timeline

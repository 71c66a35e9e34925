// Timeline anchoring after a layout: the anchored row found from last frame's place and the
// next anchor by binary search, against a scan of every item for both.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "scrolling/anchor.hpp"

namespace {

namespace scrolling = marvek::desktop::scrolling;

std::vector<scrolling::TimelineItem> timeline(std::int64_t n) {
  std::vector<scrolling::TimelineItem> items;
  items.reserve(static_cast<std::size_t>(n));
  float top = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    // Mostly messages of varying height, with an activity line now and then.
    const float height = 40.0f + static_cast<float>((i * 37) % 90);
    items.push_back({static_cast<std::uint8_t>(i % 17 == 0 ? 2 : 1),
                     static_cast<std::uint64_t>(1000 + i), top, height});
    top += height;
  }
  return items;
}

// Reading in the middle of the history.
float middle_offset(const std::vector<scrolling::TimelineItem>& items) {
  return -items[items.size() / 2].top - 13.0f;
}

void BM_AnchorTimeline(benchmark::State& state) {
  const auto items = timeline(state.range(0));
  const float offset = middle_offset(items);
  scrolling::TimelineAnchorState anchor;
  anchor_timeline(anchor, {items, 800, 1.5f}, offset);
  for (auto _ : state) {
    float next = scrolling::anchor_timeline(anchor, {items, 800, 1.5f}, offset);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_AnchorTimeline)->Arg(1000)->Arg(10000)->Arg(100000);

// The same two lookups as scans from the start.
void BM_AnchorLinear_Baseline(benchmark::State& state) {
  const auto items = timeline(state.range(0));
  const float offset = middle_offset(items);
  const std::uint64_t anchored = items[items.size() / 2 + 1].row_id;
  for (auto _ : state) {
    float found = 0;
    for (const auto& item : items) {
      if (item.kind == 1 && item.row_id == anchored) {
        found = item.top + offset;
        break;
      }
    }
    std::size_t first = 0;
    while (first < items.size() && items[first].top + offset < 0) ++first;
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(first);
  }
}
BENCHMARK(BM_AnchorLinear_Baseline)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();

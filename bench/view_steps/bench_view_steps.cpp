// The per-frame steps on unchanged input: the unread divider's measuring over a list of 200
// rows (every fourth unread) and 18 call tiles reporting their unchanged sizes, against a plain
// loop over the same 200 row bounds. Both steps should allocate nothing.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "view/steps/tile_size.hpp"
#include "view/steps/unread_edges.hpp"

namespace {

namespace ui = marvek::ui;
namespace unread = marvek::desktop::unread;
namespace native_call = marvek::desktop::native_call;

// Stacks rows of 240 by 40 without gaps, so row i starts at 40 * i and 200 rows are 8000 high.
std::vector<ui::Bounds> row_bounds(std::size_t n) {
  std::vector<ui::Bounds> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({{0, 40.0f * static_cast<float>(i)}, {240, 40}});
  }
  return out;
}

// Call it after the timed loop, when the iteration count is complete. The division is done in
// doubles so that a rare allocation still shows: one in 1000 iterations reads as 0.001.
void report_allocations(benchmark::State& state, std::uint64_t allocations) {
  state.counters["allocs_per_iter"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_UnreadEdges(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<ui::Bounds> children = row_bounds(n);
  std::vector<unread::UnreadRow> rows;
  // For 200 rows this gives 50 unread ones, at 0, 4 and so on up to 196; the last field is true
  // for every third of them. The keys are longer than the usual small-string buffers, so copying
  // such a string would show up in the allocation count.
  for (std::size_t i = 0; i < n; i += 4) {
    rows.push_back({"server-key-" + std::to_string(i) + "-with-a-long-name",
                    static_cast<std::uint32_t>(i), i, i + 1, i % 12 == 0});
  }
  // The middle of the list is in view.
  const unread::UnreadListLayout layout{
      {{0, 0}, {240, 600}}, -40.0f * static_cast<float>(n / 2), children};
  unread::UnreadEdges cell;
  // Fills the cell before timing, so the loop measures repeated updates with the same input and
  // the first one's allocations are left out.
  unread::update_unread_edges(cell, rows, layout);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    // The counter is read around the call because setup allocates too. Relaxed order is enough, as
    // the number itself is all that is needed.
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(unread::update_unread_edges(cell, rows, layout));
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  report_allocations(state, allocations);
}
BENCHMARK(BM_UnreadEdges)->Arg(200);

void BM_ReportTileSize(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  native_call::FeedSlotTable table;
  std::vector<native_call::Feed> shown;
  for (std::size_t i = 0; i < n; ++i) {
    shown.push_back(
        {false, i, i % 2 ? native_call::FeedKind::Screen : native_call::FeedKind::Camera});
  }
  const ui::Bounds tile{{0, 0}, {320, 180}};
  // The first report of each feed happens here, outside the count. The loop below must repeat
  // exactly these arguments, or the sizes would no longer be unchanged.
  for (const native_call::Feed& feed : shown) {
    native_call::report_tile_size(table, {feed, shown, 1280, 720}, tile, 2);
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (const native_call::Feed& feed : shown) {
      benchmark::DoNotOptimize(
          native_call::report_tile_size(table, {feed, shown, 1280, 720}, tile, 2));
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  // The version must still equal the number of feeds, 18 here: one step for each first report and
  // none for the repeats. Otherwise the run is marked as failed, since its time would not describe
  // unchanged tiles.
  if (table.version != n) state.SkipWithError("an unchanged tile published");
  report_allocations(state, allocations);
}
BENCHMARK(BM_ReportTileSize)->Arg(18);

// A plain pass over the same row bounds: how many lie wholly above the view.
void BM_RowScan_Baseline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<ui::Bounds> children = row_bounds(n);
  const float offset = -40.0f * static_cast<float>(n / 2);
  for (auto _ : state) {
    std::size_t above = 0;
    for (const ui::Bounds& b : children) {
      // Makes the compiler treat each row as used, so it can't fold the scan into a result worked
      // out beforehand.
      benchmark::DoNotOptimize(b);
      // With 200 rows the offset is -4000. Row 99 ends at 3960 - 4000 + 40 = 0 and counts as
      // above; row 100 ends at 40 and does not.
      if (b.origin.y + offset + b.size.height <= 0) ++above;
    }
    benchmark::DoNotOptimize(above);
  }
}
BENCHMARK(BM_RowScan_Baseline)->Arg(200);

}  // namespace

BENCHMARK_MAIN();

// The runs a message text draws on each frame: filling the gaps, underlining the hovered link
// and painting the selection, beside a plain copy of the same runs.

#include <benchmark/benchmark.h>

#include <vector>

#include "../support/counting_allocator.hpp"
#include "view/message/message_text.hpp"

namespace {

using marvek::desktop::view::ByteRange;
using marvek::desktop::view::PreparedRun;

// `n` runs of 6 bytes covering the text (a dense list, as highlighted code gives).
std::vector<PreparedRun> runs(std::size_t n) {
  std::vector<PreparedRun> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].start = i * 6;
    out[i].end = i * 6 + 6;
    out[i].weight = 700.0F;
  }
  return out;
}

void BM_MessageTextRuns(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<PreparedRun> in = runs(n);
  const std::uint64_t length = n * 6;
  const ByteRange link{length / 4, length / 2};
  const ByteRange selection{length / 3, length - 5};
  std::vector<PreparedRun> first;
  std::vector<PreparedRun> second;
  first.reserve(2 * n + 3);
  second.reserve(4 * n + 9);
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    auto drawn = marvek::desktop::view::drawn_runs(in, length, link, selection, first, second);
    benchmark::DoNotOptimize(drawn.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations_per_frame"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MessageTextRuns)->Arg(256);

void BM_CopyRuns_Baseline(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<PreparedRun> in = runs(n);
  std::vector<PreparedRun> out;
  out.reserve(n);
  for (auto _ : state) {
    out.assign(in.begin(), in.end());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CopyRuns_Baseline)->Arg(256);

}  // namespace

BENCHMARK_MAIN();

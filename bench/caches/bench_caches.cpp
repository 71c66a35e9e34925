// Saving the channel cache of many large servers: the text must shrink below 8 MiB by dropping
// the largest trees, and that should cost about one plain print of the same data, not one print
// per dropped tree.
#include <benchmark/benchmark.h>

#include <string>

#include "session/config/caches.hpp"

namespace {

using marvek::session::config::CachedChannel;
using marvek::session::config::ChannelCache;

// `servers` bookmarks with 4,096 channels each; trees differ in size so that the order of
// dropping matters.
ChannelCache caches(std::size_t servers) {
  ChannelCache cache;
  for (std::size_t s = 0; s < servers; ++s) {
    std::vector<CachedChannel> tree;
    tree.reserve(4096);
    for (std::uint32_t c = 0; c < 4096; ++c) {
      tree.push_back({c, c == 0 ? std::nullopt : std::optional<std::uint32_t>(c / 8),
                      "Channel " + std::to_string(c) + std::string(s % 7, 'x'),
                      static_cast<std::int32_t>(c % 50)});
    }
    cache.emplace("server-" + std::to_string(1000 + s), std::move(tree));
  }
  return cache;
}

void BM_ChannelsTextWithinLimit(benchmark::State& state) {
  const ChannelCache all = caches(static_cast<std::size_t>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChannelCache copy = all;
    state.ResumeTiming();
    auto text = marvek::session::config::channels_text(copy);
    benchmark::DoNotOptimize(text);
    kept = copy.size();
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ChannelsTextWithinLimit)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_PlainPrint_Baseline(benchmark::State& state) {
  const ChannelCache all = caches(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = marvek::json::print(marvek::json::to_value(all));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PlainPrint_Baseline)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

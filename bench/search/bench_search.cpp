// Match highlighting over long messages: the cost should grow linearly with the text and stay
// within a small factor of lower-casing the same bytes once.
#include <benchmark/benchmark.h>

#include <string>

#include "core/search.hpp"

namespace {

// Builds the same text for a given size on every call, so both benchmarks read identical bytes.
std::string message(std::size_t size) {
  static const std::string kWords[] = {"Hello", "world",  "help", "Ärger",  "naïve", "x2",
                                       "über",  "search", "—",    "日本語", "hel",   "mail"};
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    // As 7 and 12 share no factor, twelve steps use each word once: indexes 0, 7, 2, 9 and so on.
    out += kWords[(i * 7) % 12];
    out += i % 5 == 0 ? ", " : " ";
  }
  // Cuts to the exact byte count that the benchmarks report. The cut can fall inside a multi-byte
  // character.
  out.resize(size);
  return out;
}

void BM_MatchRanges(benchmark::State& state) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  // Parsed once outside the loop, so only matching is timed.
  const auto query = marvek::core::search::parse_query("\"hello world\" über hel");
  for (auto _ : state) {
    auto ranges = marvek::core::search::match_ranges(query, text);
    benchmark::DoNotOptimize(ranges);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  // Supplies the N against which the linear fit is made.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchRanges)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity(benchmark::oN);

void BM_ToLower_Baseline(benchmark::State& state) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto lower = marvek::unicode::to_lower(text);
    benchmark::DoNotOptimize(lower);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
// Uses the same sizes as BM_MatchRanges, 16, 64 and 256 KiB, so the results pair up.
BENCHMARK(BM_ToLower_Baseline)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 256 << 10)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

// One input callback of 480 device frames through the feed: at 48 kHz straight into the sample
// ring (beside a memcpy of the same samples) and at 44.1 kHz through the resampler (beside the
// bare Speex call on the same frames). Every benchmark reports its allocations per callback; the
// goals are zero, the pass-through within 4x of the memcpy and the resampling feed within 1.5x
// of the Speex call.

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "media-worker/reference/feed.hpp"

namespace {

using namespace marvek::media_worker::reference;
using Clock = InputFeed::Clock;

// Reports a benchmark's allocations by difference: it reads the shared counter when built and
// again when it goes out of scope, after the loop. Declare it right before the loop, once buffers,
// rings and resamplers exist, or their set-up allocations land in the per-callback figure.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(g_allocations) {}
  ~AllocationCount() {
    // kAvgIterations divides the difference by the iteration count, so 1,000 callbacks with 500
    // allocations report 0.5.
    state_.counters["allocs_per_callback"] = benchmark::Counter(
        static_cast<double>(g_allocations - start_), benchmark::Counter::kAvgIterations);
    state_.SetItemsProcessed(static_cast<std::int64_t>(state_.iterations() * state_.range(0)));
  }

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

// A 1 kHz sine at half of full scale. At 48 kHz one period is 48 samples, so 480 frames hold ten
// whole periods and the block repeats without a jump.
std::vector<float> tone(std::size_t frames, double rate) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(
        0.5 * std::sin(6.283185307179586 * 1000.0 * static_cast<double>(i) / rate));
  }
  return out;
}

void run_feed(benchmark::State& state, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto input = tone(frames, rate);
  auto [samples, sample_reader] = spsc_ring<float>(9'600);
  auto [stamps, stamp_reader] = spsc_ring<CaptureStamp>(kStampRingSize);
  const auto start = Clock::now();
  // The feed takes the writing ends and the reading ends stay here, so this function also plays
  // the consumer. `start` is the origin for the callback times below as well.
  InputFeed feed(FeedKind::Microphone, 1, new_reference_resampler(1, rate), std::move(samples),
                 std::move(stamps), start);
  std::vector<float> drained(9'600);
  std::uint64_t ns = 0;
  AllocationCount count(state);
  for (auto _ : state) {
    ns += 10'000'000;
    // The running time is split into whole seconds and the rest: after 150 callbacks,
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    feed.on_data(
        std::span<const float>(input),
        {StreamInstant{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)},
         StreamInstant{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)}},
        start + std::chrono::nanoseconds(ns));
    // `drained` is as large as the sample ring, so one pop can empty it and samples don't pile up
    // over the iterations. This draining is part of the measured time.
    benchmark::DoNotOptimize(sample_reader.pop_into(drained));
    benchmark::DoNotOptimize(stamp_reader.pop());
  }
}

void BM_FeedPassThrough(benchmark::State& state) { run_feed(state, 48'000); }
void BM_FeedResample44k(benchmark::State& state) { run_feed(state, 44'100); }

void BM_Memcpy_Baseline(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto input = tone(frames, 48'000);
  std::vector<float> output(frames);
  AllocationCount count(state);
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), frames * sizeof(float));
    benchmark::DoNotOptimize(output.data());
    // Makes the compiler assume the copied memory is observed, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
}

void BM_SpeexResample_Baseline(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto input = tone(frames, 44'100);
  // 480 frames at 44.1 kHz become about 522 at 48 kHz, so room for 960 never limits the output.
  std::vector<float> output(frames * 2);
  int error = 0;
  SpeexResamplerState* resampler = speex_resampler_init(1, 44'100, 48'000, 3, &error);
  AllocationCount count(state);
  for (auto _ : state) {
    // Speex overwrites both lengths with the frames it consumed and produced, so they are set
    // again on every pass.
    spx_uint32_t in_len = static_cast<spx_uint32_t>(frames);
    spx_uint32_t out_len = static_cast<spx_uint32_t>(output.size());
    speex_resampler_process_float(resampler, 0, input.data(), &in_len, output.data(), &out_len);
    benchmark::DoNotOptimize(output.data());
  }
  speex_resampler_destroy(resampler);
}

// The argument arrives as state.range(0) and sets both the block size and the items counted per
// iteration.
BENCHMARK(BM_FeedPassThrough)->Arg(480);
BENCHMARK(BM_Memcpy_Baseline)->Arg(480);
BENCHMARK(BM_FeedResample44k)->Arg(480);
BENCHMARK(BM_SpeexResample_Baseline)->Arg(480);

}  // namespace

BENCHMARK_MAIN();

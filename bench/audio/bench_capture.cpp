// One 10 ms block through the default capture chain (the canceller on, one reference channel)
// on the benchmark's speech-plus-echo minute, beside one 20 ms Opus frame at the live encoder's
// settings and a memcpy of the block for the run's noise. rt_fraction is the time per block over
// the block's 10 ms; the goals: rt_fraction at most 0.1, no allocation per block, and two chain
// blocks within twice one baseline frame.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "media-worker/bench/signals.hpp"
#include "media-worker/chain/capture_chain.hpp"
#include "media-worker/dsp/system_stages.hpp"

namespace {

namespace chain = marvek::media_worker::chain;
namespace bench = marvek::media_worker::bench;

constexpr std::size_t kBlock = chain::kBlockSamples;
// Echo alone, double talk and the near end alone: 25 to 45 s of the minute.
constexpr std::size_t kFirstBlock = 2'500;
constexpr std::size_t kLoopBlocks = 2'000;

struct Signals {
  std::vector<float> far;
  std::vector<float> mic;
};

const Signals& signals() {
  static const Signals s = [] {
    const bench::BenchSignals all = bench::bench_signals();
    Signals out;
    const std::size_t from = kFirstBlock * kBlock;
    const std::size_t to = from + kLoopBlocks * kBlock;
    out.far.assign(all.far_end.begin() + from, all.far_end.begin() + to);
    for (std::size_t i = from; i < to; ++i) out.mic.push_back(all.echo[i] + all.near_end[i]);
    return out;
  }();
  return s;
}

// Counts the allocations and times the loop between its construction and `finish`.
class Measure {
 public:
  // `audio_s`: the seconds of audio one iteration stands for.
  Measure(benchmark::State& state, double audio_s)
      : state_(state), audio_s_(audio_s), allocations_(g_allocations), start_(Clock::now()) {}
  void finish() {
    const std::chrono::duration<double> spent = Clock::now() - start_;
    const auto iterations = static_cast<double>(state_.iterations());
    state_.counters["allocs_per_block"] = benchmark::Counter(
        static_cast<double>(g_allocations - allocations_), benchmark::Counter::kAvgIterations);
    state_.counters["rt_fraction"] = spent.count() / (iterations * audio_s_);
    state_.SetItemsProcessed(static_cast<std::int64_t>(state_.iterations()));
  }

 private:
  using Clock = std::chrono::steady_clock;
  benchmark::State& state_;
  double audio_s_;
  std::uint64_t allocations_;
  Clock::time_point start_;
};

void BM_CaptureBlock(benchmark::State& state) {
  const Signals& s = signals();
  auto made = chain::CaptureChain::create(marvek::ipc::media::AudioSettings{}, true, 1,
                                          marvek::media_worker::dsp::system_stages());
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  chain::CaptureChain& capture = *made;
  std::vector<float> block(static_cast<std::size_t>(state.range(0)));
  std::size_t b = 0;
  auto step = [&] {
    const std::size_t at = (b % kLoopBlocks) * kBlock;
    capture.analyze_reference(std::span<const float>(s.far).subspan(at, kBlock));
    std::memcpy(block.data(), s.mic.data() + at, kBlock * sizeof(float));
    capture.far_end_active = true;
    benchmark::DoNotOptimize(capture.process_block(block, false, false));
    ++b;
  };
  // A second of warm-up: the canceller's filters and the estimators settle.
  for (int i = 0; i < 100; ++i) step();
  Measure measure(state, 0.010);
  for (auto _ : state) step();
  measure.finish();
}
BENCHMARK(BM_CaptureBlock)->Arg(kBlock);

void BM_OpusEncode_Baseline(benchmark::State& state) {
  const Signals& s = signals();
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK) {
    state.SkipWithError("opus_encoder_create failed");
    return;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128'000));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(5));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  const auto frame = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> packet(7'662);
  std::size_t f = 0;
  const std::size_t frames = s.mic.size() / frame;
  Measure measure(state, 0.020);
  for (auto _ : state) {
    const float* pcm = s.mic.data() + (f++ % frames) * frame;
    benchmark::DoNotOptimize(opus_encode_float(encoder, pcm, static_cast<int>(frame), packet.data(),
                                               static_cast<opus_int32>(packet.size())));
  }
  measure.finish();
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_OpusEncode_Baseline)->Arg(2 * kBlock);

void BM_Memcpy_Baseline(benchmark::State& state) {
  const Signals& s = signals();
  std::vector<float> block(static_cast<std::size_t>(state.range(0)));
  std::size_t b = 0;
  Measure measure(state, 0.010);
  for (auto _ : state) {
    std::memcpy(block.data(), s.mic.data() + (b++ % kLoopBlocks) * kBlock,
                block.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  measure.finish();
}
BENCHMARK(BM_Memcpy_Baseline)->Arg(kBlock);

}  // namespace

BENCHMARK_MAIN();

// The mixer in steady state: eight streams of 20 ms packets of the live encoder, one 10 ms
// output block per iteration (so each stream takes and decodes a packet every other block),
// beside the same share of decoding done straight with libopus into a buffer. Both report their
// allocations per block; the goals are zero allocations and the mixer within 1.5x of the bare
// decoding. Beside them, one playback callback of 10 ms for a 44.1 kHz stereo device
// (resampling, layout and the echo-reference copy) against the bare Speex resampler on the same
// frames, and against both Speex passes the callback makes (to the device rate, and back to
// 48 kHz for the echo reference).

#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_resampler.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "media-worker/codec/opus.hpp"
#include "media-worker/mixer/mixer.hpp"
#include "media-worker/playback/fill.hpp"

namespace {

using namespace marvek;
using namespace media_worker;
using namespace std::chrono_literals;

class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(g_allocations) {}
  ~AllocationCount() {
    state_.counters["allocs_per_block"] = benchmark::Counter(
        static_cast<double>(g_allocations - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

constexpr std::size_t kPackets = 100;

const std::vector<Bytes>& packets() {
  static const std::vector<Bytes> made = [] {
    auto encoder = codec::OpusEncoder::create(codec::kVoiceEncoder);
    std::vector<Bytes> out;
    std::array<std::uint8_t, 1'275> buffer{};
    std::vector<float> pcm(960);
    for (std::size_t p = 0; p < kPackets; ++p) {
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(p * 960 + i) / 48'000.0;
        pcm[i] = static_cast<float>((0.6 + 0.4 * std::sin(18.85 * t)) *
                                    (0.3 * std::sin(1382.3 * t) + 0.1 * std::sin(4146.9 * t)));
      }
      const auto size = encoder->encode(pcm, buffer);
      out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));
    }
    return out;
  }();
  return made;
}

class StepClock final : public mixer::MixerClock {
 public:
  mixer::Instant now() noexcept override { return at; }
  mixer::Instant at{};
};

void BM_Mix(benchmark::State& state) {
  const auto streams = static_cast<std::uint32_t>(state.range(0));
  const auto& data = packets();
  StepClock clock;
  mixer::Mixer mix(clock);
  std::array<playback::StereoFrame, mixer::kBlockFrames> block{};
  std::uint64_t iteration = 0;
  // Fill every stream's buffer and let the first blocks settle before measuring.
  const auto step = [&] {
    if (iteration % 2 == 0) {
      const std::uint64_t frame = iteration;
      const auto& packet = data[(iteration / 2) % kPackets];
      for (std::uint32_t s = 0; s < streams; ++s) {
        (void)mix.receive({s + 1, 1, frame, packet, false, 1.0F}, clock.at);
      }
    }
    block.fill({});
    mix.mix(block);
    benchmark::DoNotOptimize(block.data());
    clock.at += 10ms;
    ++iteration;
  };
  for (int i = 0; i < 200; ++i) step();
  AllocationCount count(state);
  for (auto _ : state) step();
}

void BM_OpusDecode_Baseline(benchmark::State& state) {
  const auto streams = static_cast<std::size_t>(state.range(0));
  const auto& data = packets();
  std::vector<::OpusDecoder*> decoders;
  for (std::size_t s = 0; s < streams; ++s) {
    int error = 0;
    decoders.push_back(opus_decoder_create(48'000, 2, &error));
  }
  std::vector<float> pcm(2 * 960);
  std::uint64_t iteration = 0;
  AllocationCount count(state);
  for (auto _ : state) {
    if (iteration % 2 == 0) {
      const auto& packet = data[(iteration / 2) % kPackets];
      for (auto* decoder : decoders) {
        benchmark::DoNotOptimize(opus_decode_float(
            decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 960, 0));
      }
    }
    benchmark::DoNotOptimize(pcm.data());
    ++iteration;
  }
  for (auto* decoder : decoders) opus_decoder_destroy(decoder);
}

constexpr std::size_t kBlock = 480;

playback::StereoFrame tone_frame(std::size_t i) {
  const double value = 0.5 * std::sin(6.283185307179586 * 440.0 * static_cast<double>(i) / 48e3);
  return {value, -value};
}

void BM_FillOutputF32(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto [playout, playout_end] = media_worker::reference::spsc_ring<playback::StereoFrame>(9'600);
  auto [echo, echo_end] = media_worker::reference::spsc_ring<float>(19'200);
  playback::FillState fill{playback::new_device_resampler(2, rate), std::move(playout_end),
                           std::move(echo)};
  const std::size_t device_frames = rate / 100;
  std::vector<float> out(2 * device_frames);
  std::vector<float> drained(19'200);
  std::size_t sample = 0;
  AllocationCount count(state);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBlock; ++i) (void)playout.push(tone_frame(sample++));
    benchmark::DoNotOptimize(playback::fill_output_f32(fill, out));
    benchmark::DoNotOptimize(echo_end.pop_into(drained));
  }
}

void BM_Resample_Baseline(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<float> input(2 * kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) {
    const auto frame = tone_frame(i);
    input[2 * i] = static_cast<float>(frame.left);
    input[2 * i + 1] = static_cast<float>(frame.right);
  }
  std::vector<float> output(2 * (rate / 100 + 16));
  int error = 0;
  SpeexResamplerState* resampler = speex_resampler_init(2, 48'000, rate, 3, &error);
  AllocationCount count(state);
  for (auto _ : state) {
    auto in_len = static_cast<spx_uint32_t>(kBlock);
    auto out_len = static_cast<spx_uint32_t>(output.size() / 2);
    speex_resampler_process_interleaved_float(resampler, input.data(), &in_len, output.data(),
                                              &out_len);
    benchmark::DoNotOptimize(output.data());
  }
  speex_resampler_destroy(resampler);
}

// The two Speex passes the callback itself makes off 48 kHz: the frames to the device rate, and
// what was played back to 48 kHz for the echo reference.
void BM_ResampleBothWays_Baseline(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<float> input(2 * kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) {
    const auto frame = tone_frame(i);
    input[2 * i] = static_cast<float>(frame.left);
    input[2 * i + 1] = static_cast<float>(frame.right);
  }
  std::vector<float> device(2 * (rate / 100 + 16));
  std::vector<float> back(2 * (kBlock + 64));
  int error = 0;
  SpeexResamplerState* out = speex_resampler_init(2, 48'000, rate, 3, &error);
  SpeexResamplerState* in = speex_resampler_init(2, rate, 48'000, 3, &error);
  AllocationCount count(state);
  for (auto _ : state) {
    auto in_len = static_cast<spx_uint32_t>(kBlock);
    auto out_len = static_cast<spx_uint32_t>(device.size() / 2);
    speex_resampler_process_interleaved_float(out, input.data(), &in_len, device.data(), &out_len);
    auto back_len = static_cast<spx_uint32_t>(back.size() / 2);
    speex_resampler_process_interleaved_float(in, device.data(), &out_len, back.data(), &back_len);
    benchmark::DoNotOptimize(back.data());
  }
  speex_resampler_destroy(out);
  speex_resampler_destroy(in);
}

BENCHMARK(BM_Mix)->Arg(8);
BENCHMARK(BM_OpusDecode_Baseline)->Arg(8);
BENCHMARK(BM_FillOutputF32)->Arg(44'100);
BENCHMARK(BM_Resample_Baseline)->Arg(44'100);
BENCHMARK(BM_ResampleBothWays_Baseline)->Arg(44'100);

}  // namespace

BENCHMARK_MAIN();

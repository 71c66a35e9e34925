// The benchmark stages: the generated minute through the default capture chain (and the live
// encoder for "encode"), reporting the echo reduction over 10 to 30 s, where only echo is heard.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "media-worker/bench/signals.hpp"
#include "media-worker/bench/stages.hpp"
#include "media-worker/chain/capture_chain.hpp"
#include "media-worker/codec/opus.hpp"
#include "media-worker/dsp/system_stages.hpp"

namespace marvek::media_worker::bench {

namespace {

constexpr std::size_t kBlock = chain::kBlockSamples;
constexpr std::size_t kBlocks = kBenchSamples / kBlock;
// Blocks last 10 ms, and both window bounds are inclusive: 1000 to 2999 is 2000 blocks, or 20 s.
constexpr std::size_t kWindowFirst = 1'000;  // 10 s: after the canceller's convergence
constexpr std::size_t kWindowLast = 2'999;   // 30 s: the near end starts
constexpr std::size_t kPacketLimit = 7'662;

}  // namespace

// Feeds the signals through the chain block by block and sums the energy before and after it
// inside the window. The observer, when set, gets the microphone and the processed block for those
// same blocks.
Result<EchoMeasure, MediaWorkerError> measure_capture(Stage stage, const WindowObserver& observer) {
  const BenchSignals signals = bench_signals();
  // Returns after the signals are generated, so this stage costs just their generation; its zero
  // sums are not a measurement.
  if (stage == Stage::Input) return EchoMeasure{};

  auto made =
      chain::CaptureChain::create(ipc::media::AudioSettings{}, true, 1, dsp::system_stages());
  if (!made) return fail(MediaWorkerError::text(std::move(made).error()));
  chain::CaptureChain& capture = *made;
  std::optional<codec::OpusEncoder> encoder;
  if (stage == Stage::Encode) {
    auto created = codec::OpusEncoder::create(codec::kVoiceEncoder);
    if (!created) return fail(MediaWorkerError::text(std::move(created).error()));
    encoder = std::move(*created);
  }
  // Holds two blocks, the amount one encode call takes.
  std::array<float, 2 * kBlock> frame{};
  std::array<std::uint8_t, kPacketLimit> packet{};
  std::array<float, kBlock> microphone{};

  EchoMeasure measure;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const std::size_t at = b * kBlock;
    // The far end goes in before the microphone block of the same moment, so the canceller knows
    // the sound whose echo it is to remove.
    if (capture.echo_active() && capture.reference_channels() == 1) {
      capture.analyze_reference(std::span<const float>(signals.far_end).subspan(at, kBlock));
    }
    // Even blocks fill the first half of the frame and odd ones the second. The chain works in
    // place, so its output is already laid out for the encoder.
    const std::span<float> block(frame.data() + (b % 2) * kBlock, kBlock);
    double in = 0.0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      block[i] = signals.echo[at + i] + signals.near_end[at + i];
      in += static_cast<double>(block[i]) * block[i];
    }
    // The input must be copied, and its energy summed above, before `process_block` overwrites the
    // block.
    if (observer && b >= kWindowFirst && b <= kWindowLast) {
      std::copy(block.begin(), block.end(), microphone.begin());
    }
    capture.process_block(block, false, false);
    if (b >= kWindowFirst && b <= kWindowLast) {
      if (observer) observer(b, microphone, block);
      double out = 0.0;
      for (const float x : block) out += static_cast<double>(x) * x;
      measure.input_sum += in;
      measure.output_sum += out;
    }
    // Only after an odd block are both halves fresh: blocks 0 and 1 make the first packet, 2 and 3
    // the next. Packets are overwritten, not kept, but an encoder error ends the run.
    if (encoder && b % 2 == 1) {
      auto encoded = encoder->encode(frame, packet);
      if (!encoded) return fail(MediaWorkerError::text(std::move(encoded).error()));
    }
  }
  return measure;
}

double EchoMeasure::reduction_db() const noexcept {
  // An energy ratio of 100 to 1 gives 20 dB. The floor prevents a division by zero when the output
  // is silent; a zero input still gives minus infinity.
  return 10.0 * std::log10(input_sum / std::max(output_sum, 1e-12));
}

Result<std::string, MediaWorkerError> bench_report(Stage stage, const EchoMeasure& measure) {
  json::Value report = json::Value::object();
  report["stage"] = stage == Stage::Capture ? "capture" : "encode";
  report["seconds"] = 60;
  const double reduction = measure.reduction_db();
  // JSON has no infinity or NaN, so a reduction that is not finite is reported as null.
  report["echo_reduction_db"] =
      std::isfinite(reduction) ? json::Value(reduction) : json::Value(nullptr);
  auto text = json::print(report, json::Style::Compact);
  if (!text) return fail(MediaWorkerError::text(text.error().message()));
  return std::move(*text) + "\n";
}

Result<void, MediaWorkerError> run_stage(Stage stage, int out_fd) {
  const EchoMeasure measure = MARVEK_TRY(measure_capture(stage));
  // The input stage has no echo figure, so it writes nothing; `bench_report` would label it
  // "encode".
  if (stage == Stage::Input) return {};
  const std::string line = MARVEK_TRY(bench_report(stage, measure));
  if (auto written = write_all(out_fd, as_bytes(line)); !written) {
    return fail(MediaWorkerError::text(written.error().message()));
  }
  return {};
}

}  // namespace marvek::media_worker::bench

/*
 * Removes the far end's echo from captured speech and keeps figures on how well that works.
 * Reference blocks enter through analyze_render, which feeds the canceller and remembers the
 * loudest block; the next process call cleans one capture block and hands that loudness, with the
 * energies before and after, to the residual echo estimator. statistics then joins the library's
 * metrics with the estimator's result. The reference for a capture block therefore has to arrive
 * before its process call.
 */
#include "media-worker/dsp/webrtc_echo.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>

namespace marvek::media_worker::dsp {

namespace {

// The metrics' value before the canceller has measured anything.
constexpr int kUnmeasured = -100;

std::string apm_error(const char* what, int code) {
  return std::string("echo canceller: ") + what + " failed (" + std::to_string(code) + ")";
}

}  // namespace

WebrtcEchoStage::WebrtcEchoStage(std::unique_ptr<webrtc::AudioProcessing> apm, bool echo_active,
                                 std::uint32_t reference_channels)
    : apm_(std::move(apm)), echo_active_(echo_active), reference_channels_(reference_channels) {}

// Here the library's type is complete, as the unique_ptr needs for deleting it.
WebrtcEchoStage::~WebrtcEchoStage() = default;

Result<std::unique_ptr<WebrtcEchoStage>, std::string> WebrtcEchoStage::create(
    bool echo_active, std::uint32_t reference_channels) {
  // Zero becomes 1 and 6 becomes 2. The clamped count is the one stored, so analyze_render expects
  // that many planes and not the number first asked for.
  reference_channels = std::clamp<std::uint32_t>(reference_channels, 1, 2);
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return fail(std::string("echo canceller: the audio processing unit cannot be made"));

  webrtc::ProcessingConfig streams;
  streams.input_stream() = webrtc::StreamConfig(chain::kSampleRate, 1);
  streams.output_stream() = webrtc::StreamConfig(chain::kSampleRate, 1);
  streams.reverse_input_stream() =
      webrtc::StreamConfig(chain::kSampleRate, static_cast<int>(reference_channels));
  streams.reverse_output_stream() =
      webrtc::StreamConfig(chain::kSampleRate, static_cast<int>(reference_channels));
  if (const int e = apm->Initialize(streams); e != webrtc::AudioProcessing::kNoError) {
    return fail(apm_error("initialisation", e));
  }
  if (const int e = apm->high_pass_filter()->Enable(true); e != 0) {
    return fail(apm_error("the high-pass filter", e));
  }
  if (echo_active) {
    webrtc::EchoCancellation* aec = apm->echo_cancellation();
    // All three calls run before the first code is looked at. Metrics and delay logging are what
    // statistics later reads.
    for (const int e :
         {aec->Enable(true), aec->enable_metrics(true), aec->enable_delay_logging(true)}) {
      if (e != webrtc::AudioProcessing::kNoError) return fail(apm_error("the echo canceller", e));
    }
  }
  return std::unique_ptr<WebrtcEchoStage>(
      new WebrtcEchoStage(std::move(apm), echo_active, reference_channels));
}

// A call with another number of planes is ignored. The pointers carry no length, so each plane
// must hold kBlockSamples samples.
void WebrtcEchoStage::analyze_render(std::span<const float* const> planes) {
  if (planes.size() != reference_channels_) return;
  double loudest = 0.0;
  for (std::size_t i = 0; i < chain::kBlockSamples; ++i) {
    // The louder channel stands for the frame: 0.5 and -0.25 give 0.5, which adds 0.25 to the sum.
    float frame = 0.0f;
    for (const float* plane : planes) frame = std::max(frame, std::fabs(plane[i]));
    loudest += static_cast<double>(frame) * frame;
  }
  // The loudest reference block since the last capture block stands for the far end.
  render_mean_square_ =
      std::max(render_mean_square_, loudest / static_cast<double>(chain::kBlockSamples));
  if (!echo_active_) return;
  apm_->AnalyzeReverseStream(
      planes.data(), chain::kBlockSamples, chain::kSampleRate,
      reference_channels_ == 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono);
}

// On false the contents of out are not to be used, and the stored reference loudness stays for the
// next block that succeeds.
bool WebrtcEchoStage::process(std::span<const float> in, std::span<float> out) {
  if (in.size() != chain::kBlockSamples || out.size() != chain::kBlockSamples) return false;
  // The delay-agnostic canceller finds the delay itself; the call is still required per block.
  if (echo_active_) apm_->set_stream_delay_ms(0);
  const float* src[] = {in.data()};
  float* dst[] = {out.data()};
  const webrtc::StreamConfig format(chain::kSampleRate, 1);
  if (apm_->ProcessStream(src, format, format, dst) != webrtc::AudioProcessing::kNoError) {
    return false;
  }
  // Both sums are taken after processing, so in and out must be separate buffers; with a shared
  // one the two energies would come out equal.
  double in_energy = 0.0;
  double out_energy = 0.0;
  for (std::size_t i = 0; i < chain::kBlockSamples; ++i) {
    in_energy += static_cast<double>(in[i]) * in[i];
    out_energy += static_cast<double>(out[i]) * out[i];
  }
  // The reference goes in as a mean per sample, the other two as sums over the block. This has to
  // come before the reset below.
  if (echo_active_) residual_.update(render_mean_square_, in_energy, out_energy);
  // A block without reference counts as a silent far end.
  render_mean_square_ = 0.0;
  return true;
}

// A figure the library cannot give yet keeps its default in the result, and without an active
// canceller all of them do.
chain::EchoStatistics WebrtcEchoStage::statistics() {
  chain::EchoStatistics stats;
  if (!echo_active_) return stats;
  webrtc::EchoCancellation* aec = apm_->echo_cancellation();
  webrtc::EchoCancellation::Metrics metrics{};
  if (aec->GetMetrics(&metrics) == webrtc::AudioProcessing::kNoError &&
      metrics.echo_return_loss.average != kUnmeasured) {
    stats.echo_return_loss = metrics.echo_return_loss.average;
  }
  int median = 0;
  int deviation = 0;
  float poor = 0.0f;
  // A negative median means that no delay has been found, so delay_ms is left alone; 0 is a valid
  // delay.
  if (aec->GetDelayMetrics(&median, &deviation, &poor) == webrtc::AudioProcessing::kNoError &&
      median >= 0) {
    stats.delay_ms = median;
  }
  stats.residual_echo_likelihood = residual_.likelihood();
  return stats;
}

}  // namespace marvek::media_worker::dsp

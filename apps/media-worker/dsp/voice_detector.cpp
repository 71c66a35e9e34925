/*
 * Decides block by block whether a mono signal holds speech, with the WebRTC voice detector. An
 * object comes out of create only when every set-up step succeeded, so speech_probability starts
 * from a configured unit. It scales the block into a member buffer, has it processed there in
 * place and then reads the verdict.
 */
#include "media-worker/dsp/voice_detector.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <limits>

namespace marvek::media_worker::dsp {

WebrtcVoiceDetector::WebrtcVoiceDetector(std::unique_ptr<webrtc::AudioProcessing> apm)
    : apm_(std::move(apm)) {}

// Defined here because the header only declares webrtc::AudioProcessing, and deleting it needs the
// full type.
WebrtcVoiceDetector::~WebrtcVoiceDetector() = default;

Result<std::unique_ptr<WebrtcVoiceDetector>, std::string> WebrtcVoiceDetector::create() {
  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return fail(std::string("voice detector: the audio processing unit cannot be made"));
  webrtc::ProcessingConfig streams;
  for (webrtc::StreamConfig* s :
       {&streams.input_stream(), &streams.output_stream(), &streams.reverse_input_stream(),
        &streams.reverse_output_stream()}) {
    *s = webrtc::StreamConfig(chain::kSampleRate, 1);
  }
  webrtc::VoiceDetection* vad = apm->voice_detection();
  // The list makes all four calls in order, even after one fails; the loop then reports the first
  // bad code.
  for (const int e : {apm->Initialize(streams), vad->Enable(true),
                      vad->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood),
                      vad->set_frame_size_ms(10)}) {
    if (e != webrtc::AudioProcessing::kNoError) {
      return fail("voice detector: set-up failed (" + std::to_string(e) + ")");
    }
  }
  return std::unique_ptr<WebrtcVoiceDetector>(new WebrtcVoiceDetector(std::move(apm)));
}

float WebrtcVoiceDetector::speech_probability(std::span<const float> scaled) {
  if (scaled.size() != chain::kBlockSamples) return std::numeric_limits<float>::quiet_NaN();
  // The library's float interface works in -1 to 1, so 16384 becomes 0.5.
  for (std::size_t i = 0; i < chain::kBlockSamples; ++i) block_[i] = scaled[i] * (1.0f / 32768.0f);
  float* planes[] = {block_.data()};
  const webrtc::StreamConfig format(chain::kSampleRate, 1);
  if (apm_->ProcessStream(planes, format, format, planes) != webrtc::AudioProcessing::kNoError) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  // The verdict belongs to the block just processed, so it is read after ProcessStream.
  return apm_->voice_detection()->stream_has_voice() ? 1.0f : 0.0f;
}

}  // namespace marvek::media_worker::dsp

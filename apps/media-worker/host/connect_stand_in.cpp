// Stand-in for the audio device layer: a connection that finds no devices and opens no
// streams. The device layer's own connect_audio_host replaces this file.

#include "media-worker/host/audio_session.hpp"

namespace marvek::media_worker::host {

Result<AudioSession, std::string> connect_audio_host(
    live::LoopSender /*notices*/, bool /*microphone*/,
    const ipc::media::AudioSettings& /*settings*/, std::optional<std::string> /*backend*/,
    StreamNames /*names*/, std::shared_ptr<const timing::AudioTiming> timing,
    std::uint64_t /*attempt*/) {
  timing->stage("host_connect_begin");
  timing->stage("host_connected");
  return AudioSession{};
}

}  // namespace marvek::media_worker::host

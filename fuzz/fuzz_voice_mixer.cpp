// Feeds arbitrary voice packets to the stream mixer and mixes after each: records of a 6-byte
// header (session, slot, frame number low and high byte, flags, Opus length) and the Opus bytes.
// Flags: bit 0 terminator, bits 1-3 a volume from a table with the edge values, bit 4 a frame
// number near the u64 maximum. Every mixed sample must stay finite.
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "media-worker/mixer/mixer.hpp"

namespace {

using namespace marvek::media_worker;

class FixedClock final : public mixer::MixerClock {
 public:
  mixer::Instant now() noexcept override { return at; }
  mixer::Instant at{};
};

constexpr std::array<float, 8> kVolumes{1.0F,
                                        0.0F,
                                        -1.0F,
                                        7.0F,
                                        0.5F,
                                        4.0F,
                                        std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity()};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FixedClock clock;
  mixer::Mixer mix(clock);
  std::array<playback::StereoFrame, mixer::kBlockFrames> block{};
  std::size_t at = 0;
  while (size - at >= 6) {
    const std::uint8_t* header = data + at;
    const std::size_t length = std::min<std::size_t>(header[5] * 5U, size - at - 6);
    std::uint64_t frame = header[2] | (std::uint64_t{header[3]} << 8);
    if ((header[4] & 0x10U) != 0) frame = std::numeric_limits<std::uint64_t>::max() - frame;
    const mixer::VoicePacket packet{
        header[0] % 3U,       header[1] % 3U,        frame,
        {header + 6, length}, (header[4] & 1U) != 0, kVolumes[(header[4] >> 1) & 7U]};
    if (!mix.receive(packet, clock.at)) std::abort();
    clock.at += std::chrono::milliseconds(header[4] >> 5) * 100;
    block.fill({});
    mix.mix(block);
    for (const auto& f : block) {
      if (!std::isfinite(f.left) || !std::isfinite(f.right)) std::abort();
    }
    at += 6 + length;
  }
  mix.remove_idle(clock.at);
  return 0;
}

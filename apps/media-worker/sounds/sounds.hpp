#pragma once

// The client's twelve interface sounds, synthesised once when the live loop starts and mixed
// into the playback blocks, at most six at a time. The desktop picks sounds by number only;
// partners (rising against falling) cut each other short.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marvek::media_worker::sounds {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kKinds = 12;
inline constexpr std::size_t kSlots = 6;
inline constexpr std::size_t kBlockSamples = 480;
inline constexpr std::uint32_t kFadeSamples = 240;  // 5 ms
inline constexpr std::chrono::seconds kStartWindow{2};

// Mono 48 kHz samples of every kind, each ending in exact silence and normalised to its
// loudness target.
using SoundBank = std::array<std::vector<float>, kKinds>;
SoundBank synthesize_sounds();

// The kind that cuts `kind` short besides itself; none for 10 and 11.
std::optional<std::uint32_t> partner(std::uint32_t kind) noexcept;

// The loudness the sounds are normalised by (no gating): the largest 400 ms K-weighted mean square
// over the sound followed by 400 ms of silence, in LUFS.
double max_window_loudness(std::span<const float> sound);

class SoundPlayer {
 public:
  struct Slot {
    std::uint32_t kind = 0;
    float volume = 0.0F;
    Instant requested{};
    std::size_t played_samples = 0;
    std::optional<std::uint32_t> fade;  // samples left of the fade-out
  };

  // The bank must outlive the player.
  explicit SoundPlayer(const SoundBank& bank) : bank_(bank) {}

  // One `PlaySound`: a volume of 0 or less, not a number or a kind past the last is ignored.
  void queue_sound(std::uint32_t kind, float volume, Instant now) noexcept;

  // Adds the playing slots to the loop's mono block; no allocation.
  void mix_sounds(std::span<double, kBlockSamples> block, Instant now) noexcept;

  const std::array<std::optional<Slot>, kSlots>& slots() const noexcept { return slots_; }

 private:
  const SoundBank& bank_;
  std::array<std::optional<Slot>, kSlots> slots_{};
};

}  // namespace marvek::media_worker::sounds

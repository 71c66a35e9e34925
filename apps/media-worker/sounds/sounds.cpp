/*
 * Builds twelve short tones by adding up decaying sine partials, scales each to a loudness target
 * and mixes them into playback blocks. synthesize_sounds takes each recipe through synthesize and
 * loudness_of in double precision and stores float samples. A SoundPlayer then only reads that
 * bank: queue_sound claims a slot, and mix_sounds advances and frees it. Both change slots_
 * without a lock, so their calls must not overlap.
 */
#include "media-worker/sounds/sounds.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marvek::media_worker::sounds {

namespace {

constexpr double kRate = 48'000.0;
constexpr std::size_t kWindow = 19'200;  // 400 ms

struct Note {
  double start;
  double frequency;
  double amplitude;
};

// A note's frequency is multiplied by ratio; decay is the time in seconds in which the level falls
// to 1/e.
struct Partial {
  double ratio;
  double amplitude;
  double decay;
};

struct Timbre {
  std::vector<Partial> partials;
  double attack;
};

// Note starts are in seconds, but length is in samples and must be at least 1 for the closing
// fade. glide is the factor the pitch has reached after 30 ms.
struct Recipe {
  std::vector<Note> notes;
  char timbre;
  std::size_t length;
  double glide;
  double target_lufs;
};

const Timbre& timbre(char name) {
  static const Timbre a{{{1, 1.0, 0.5}, {2, 0.28, 0.3}, {3, 0.08, 0.18}, {4.07, 0.05, 0.1}}, 0.008};
  static const Timbre b{{{1, 1.0, 0.3}, {3.93, 0.18, 0.05}, {9.2, 0.03, 0.012}}, 0.005};
  static const Timbre c{{{1, 1.0, 0.07}, {2, 0.3, 0.045}, {3, 0.08, 0.025}}, 0.003};
  static const Timbre d{{{1, 1.0, 0.04}, {2, 0.12, 0.02}}, 0.003};
  static const Timbre e{{{1, 1.0, 0.4}, {2, 0.1, 0.2}, {2.76, 0.12, 0.12}, {5.4, 0.03, 0.05}},
                        0.004};
  switch (name) {
    case 'A':
      return a;
    case 'B':
      return b;
    case 'C':
      return c;
    case 'D':
      return d;
    default:
      return e;
  }
}

// The position in this list is the kind number, and partner pairs 0 with 1 up to 8 with 9, so
// reordering breaks the pairs. Kinds 8 and 9 glide between the same two pitches: 880 × 1.33484 ≈
// 1174.66 Hz, and 0.74915 is the inverse.
std::vector<Recipe> recipes() {
  return {
      {{{0, 587.33, 0.8}, {0.09, 739.99, 0.85}, {0.18, 880, 0.9}, {0.27, 1174.66, 1.0}},
       'A',
       38'400,
       1,
       -25},
      {{{0, 880, 1.0}, {0.11, 698.46, 0.9}, {0.22, 587.33, 0.85}}, 'A', 36'000, 1, -25},
      {{{0, 440, 0.85}, {0.08, 659.26, 1.0}}, 'B', 19'200, 1, -25},
      {{{0, 659.26, 1.0}, {0.08, 440, 0.85}}, 'B', 19'200, 1, -25},
      {{{0, 659.26, 1.0}, {0.055, 493.88, 0.9}}, 'C', 12'000, 1, -25},
      {{{0, 493.88, 0.9}, {0.055, 659.26, 1.0}}, 'C', 12'000, 1, -25},
      {{{0, 659.26, 1.0}, {0.05, 493.88, 0.9}, {0.1, 369.99, 0.9}}, 'C', 15'360, 1, -25},
      {{{0, 369.99, 0.9}, {0.05, 493.88, 0.9}, {0.1, 659.26, 1.0}}, 'C', 15'360, 1, -25},
      {{{0, 880, 1.0}}, 'D', 4'800, 1.3348409090909092, -33},
      {{{0, 1174.66, 1.0}}, 'D', 4'800, 0.7491529463844857, -33},
      {{{0, 880, 1.0}}, 'E', 16'800, 1, -25},
      {{{0, 880, 0.8}, {0.075, 1174.66, 1.0}}, 'E', 19'200, 1, -23},
  };
}

std::vector<double> synthesize(const Recipe& recipe) {
  std::vector<double> out(recipe.length, 0.0);
  const Timbre& kind = timbre(recipe.timbre);
  const bool glides = recipe.glide != 1.0;
  // 1440 samples are 30 ms, so multiplying the step once per sample over that time gives the whole
  // glide factor.
  const double glide_step = std::pow(recipe.glide, 1.0 / 1440.0);
  for (const Note& note : recipe.notes) {
    const auto start = static_cast<std::size_t>(std::floor(note.start * kRate));
    if (start >= recipe.length) continue;
    for (const Partial& partial : kind.partials) {
      const double frequency = partial.ratio * note.frequency;
      // Compares the highest pitch the partial reaches: a falling glide is highest at its start,
      // hence the 1.0. The table's highest, 5.4 × 1174.66 ≈ 6343 Hz, is kept.
      if (std::max(recipe.glide, 1.0) * frequency > 7'000.0) continue;
      const double decay = std::exp(-1.0 / (partial.decay * kRate));
      double level = partial.amplitude * note.amplitude;
      double step = 2.0 * std::numbers::pi * frequency / kRate;
      double phase = 0.0;
      for (std::size_t i = start; i < recipe.length; ++i) {
        const double t = static_cast<double>(i - start) / kRate;
        const double envelope =
            t < kind.attack ? level * (0.5 - 0.5 * std::cos(std::numbers::pi * t / kind.attack))
                            : level;
        out[i] += envelope * std::sin(phase);
        if (glides && t < 0.03) step *= glide_step;
        level *= decay;
        if (level < 1e-9) break;
        // Accumulating the phase keeps the wave continuous while a glide changes step.
        phase += step;
      }
    }
  }
  const std::size_t fade = std::clamp<std::size_t>(recipe.length / 3, 1, 7'200);
  for (std::size_t j = 0; j < fade; ++j) {
    // j + 1 makes the last factor 0.5 + 0.5 × cos(π) = 0, so the sound ends in exact silence.
    out[recipe.length - fade + j] *=
        0.5 +
        0.5 * std::cos(std::numbers::pi * static_cast<double>(j + 1) / static_cast<double>(fade));
  }
  return out;
}

// A biquad in direct form I.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

template <class Sample>
double loudness_of(std::span<const Sample> sound) {
  // ITU-R BS.1770 K-weighting at 48 kHz: the shelving pre-filter, then the RLB high-pass.
  Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
               0.73248077421585};
  Biquad high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  // The added silence lets the filters ring out and gives even a sound shorter than 400 ms a full
  // window.
  const std::size_t total = sound.size() + kWindow;
  std::vector<double> squares(total);
  for (std::size_t i = 0; i < total; ++i) {
    const double x = i < sound.size() ? static_cast<double>(sound[i]) : 0.0;
    const double y = high_pass(shelf(x));
    squares[i] = y * y;
  }
  double sum = 0.0;
  double largest = 0.0;
  for (std::size_t i = 0; i < total; ++i) {
    sum += squares[i];
    // At i = 19200 squares[0] leaves, so the sum covers 400 ms without being added up anew.
    if (i >= kWindow) sum -= squares[i - kWindow];
    largest = std::max(largest, sum);
  }
  const double mean_square = largest / static_cast<double>(kWindow);
  // The floor turns digital silence into about -200.7 instead of minus infinity.
  return -0.691 + 10.0 * std::log10(std::max(mean_square, 1e-20));
}

}  // namespace

double max_window_loudness(std::span<const float> sound) { return loudness_of(sound); }

SoundBank synthesize_sounds() {
  SoundBank bank;
  const auto all = recipes();
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    const auto raw = synthesize(all[kind]);
    // Loudness moves with the gain in dB, so one pass is enough: a measured -19 against a target
    // of -25 gives 10^(-0.3) ≈ 0.5.
    const double gain =
        std::pow(10.0, (all[kind].target_lufs - loudness_of(std::span<const double>(raw))) / 20.0);
    bank[kind].resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) bank[kind][i] = static_cast<float>(raw[i] * gain);
  }
  return bank;
}

std::optional<std::uint32_t> partner(std::uint32_t kind) noexcept {
  if (kind >= 10) return std::nullopt;
  return kind ^ 1U;
}

void SoundPlayer::queue_sound(std::uint32_t kind, float volume, Instant now) noexcept {
  if (!(volume > 0.0F) || kind >= kKinds) return;  // also refuses not a number
  const auto other = partner(kind);
  for (auto& slot : slots_) {
    if (!slot || (slot->kind != kind && slot->kind != other)) continue;
    // Nothing of this sound has been heard, so it can go at once; a started one would click and is
    // faded instead.
    if (slot->played_samples == 0) {
      slot.reset();
    } else if (!slot->fade) {
      slot->fade = kFadeSamples;
    }
  }
  std::optional<Slot>* target = nullptr;
  for (auto& slot : slots_) {
    if (!slot) {
      target = &slot;
      break;
    }
  }
  if (target == nullptr) {
    target = &slots_[0];
    for (auto& slot : slots_) {
      // With every slot taken, the one that has played most gives way; >= hands ties to the later
      // slot, so among six unplayed sounds slot 5 is replaced.
      if (slot->played_samples >= (*target)->played_samples) target = &slot;
    }
  }
  *target = Slot{kind, std::min(volume, 1.0F), now, 0, std::nullopt};
}

void SoundPlayer::mix_sounds(std::span<double, kBlockSamples> block, Instant now) noexcept {
  for (auto& slot : slots_) {
    if (!slot) continue;
    if (slot->played_samples == 0 && now - slot->requested > kStartWindow) {
      slot.reset();
      continue;
    }
    const auto& sound = bank_[slot->kind];
    // The subtraction can't wrap, since a slot is freed below once its sound is used up.
    const std::size_t n = std::min(kBlockSamples, sound.size() - slot->played_samples);
    const float* samples = sound.data() + slot->played_samples;
    const double volume = slot->volume;
    bool faded_away = false;
    if (!slot->fade) {
      for (std::size_t i = 0; i < n; ++i) block[i] += samples[i] * volume;
    } else {
      std::uint32_t& counter = *slot->fade;
      for (std::size_t i = 0; i < n; ++i) {
        // The counter drops before it is used, so the gains run from 239/240 down to 0. A counter
        // of 1 marks the last step, and the rest of the block adds silence.
        faded_away = counter < 2;
        if (counter > 0) --counter;
        block[i] += samples[i] * volume * counter / static_cast<double>(kFadeSamples);
      }
    }
    slot->played_samples += n;
    if (slot->played_samples >= sound.size() || faded_away) slot.reset();
  }
}

}  // namespace marvek::media_worker::sounds

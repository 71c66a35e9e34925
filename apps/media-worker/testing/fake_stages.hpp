#pragma once

// Fake stages for the capture chain's tests: every stage a pass-through by default, with knobs
// for what the chain sees and a record of the reference blocks it hands on.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media-worker/chain/stages.hpp"

namespace marvek::media_worker::testing {

using chain::kBlockSamples;

struct Knobs {
  float echo_factor = 1.0f;  // the echo stage scales the block by this
  bool echo_refuses = false;
  float gain_factor = 1.0f;  // the gain stage scales the block by this
  float p1 = 1.0f;
  float p2 = 1.0f;
  int gain_stages_made = 0;
  std::vector<std::vector<float>> render;  // planes handed to the echo stage, concatenated
  chain::EchoStatistics statistics;
};

class FakeEcho : public chain::EchoStage {
 public:
  explicit FakeEcho(Knobs& k) : k_(k) {}
  void analyze_render(std::span<const float* const> planes) override {
    std::vector<float> all;
    for (const float* p : planes) all.insert(all.end(), p, p + kBlockSamples);
    k_.render.push_back(std::move(all));
  }
  bool process(std::span<const float> in, std::span<float> out) override {
    if (k_.echo_refuses) return false;
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] * k_.echo_factor;
    return true;
  }
  chain::EchoStatistics statistics() override { return k_.statistics; }

 private:
  Knobs& k_;
};

class FakeGain : public chain::GainStage {
 public:
  explicit FakeGain(Knobs& k) : k_(k) {}
  bool process(std::span<float> block) override {
    for (float& x : block) x *= k_.gain_factor;
    return true;
  }

 private:
  Knobs& k_;
};

class FakeSpeech : public chain::SpeechEstimator {
 public:
  explicit FakeSpeech(Knobs& k) : k_(k) {}
  float speech_probability(std::span<const float>) override { return k_.p1; }

 private:
  Knobs& k_;
};

class FakeDenoiser : public chain::Denoiser {
 public:
  explicit FakeDenoiser(Knobs& k) : k_(k) {}
  float denoise(std::span<const float> scaled, std::span<float> out) override {
    std::copy(scaled.begin(), scaled.end(), out.begin());
    return k_.p2;
  }

 private:
  Knobs& k_;
};

class FakeStages : public chain::StageFactory {
 public:
  Knobs knobs;
  Result<std::unique_ptr<chain::EchoStage>, std::string> echo_stage(bool, std::uint32_t) override {
    return std::make_unique<FakeEcho>(knobs);
  }
  Result<std::unique_ptr<chain::GainStage>, std::string> gain_stage() override {
    ++knobs.gain_stages_made;
    return std::make_unique<FakeGain>(knobs);
  }
  Result<std::unique_ptr<chain::SpeechEstimator>, std::string> speech_estimator() override {
    return std::make_unique<FakeSpeech>(knobs);
  }
  Result<std::unique_ptr<chain::Denoiser>, std::string> denoiser() override {
    return std::make_unique<FakeDenoiser>(knobs);
  }
};

}  // namespace marvek::media_worker::testing

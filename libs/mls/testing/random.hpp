#pragma once

// A reproducible random source for tests: byte i of stream `tag` is (tag * 37 + i * 11) mod 256,
// the pattern the vector generators use for their seeds, continuing across calls.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/sha2.hpp"
#include "mls/suite/random.hpp"

namespace marvek::mls::testing {

class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(std::uint8_t tag) : tag_(tag) {}
  Result<void, SuiteError> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>((tag_ * 37 + next_++ * 11) & 0xFF);
    return {};
  }

 private:
  std::uint8_t tag_;
  std::size_t next_ = 0;
};

// A reproducible source whose outputs never repeat: SHA-256 of the seed and a block counter.
// FixedRandom's pattern repeats every 256 bytes, too short for the many keys of a group.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint8_t seed) : seed_(seed) {}
  Result<void, SuiteError> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      if (used_ == block_.size()) {
        const std::uint8_t counter[9] = {seed_,
                                         static_cast<std::uint8_t>(counter_ >> 56),
                                         static_cast<std::uint8_t>(counter_ >> 48),
                                         static_cast<std::uint8_t>(counter_ >> 40),
                                         static_cast<std::uint8_t>(counter_ >> 32),
                                         static_cast<std::uint8_t>(counter_ >> 24),
                                         static_cast<std::uint8_t>(counter_ >> 16),
                                         static_cast<std::uint8_t>(counter_ >> 8),
                                         static_cast<std::uint8_t>(counter_)};
        block_ = crypto::sha256({ByteView(counter, sizeof counter)});
        ++counter_;
        used_ = 0;
      }
      b = block_[used_++];
    }
    return {};
  }

 private:
  std::uint8_t seed_;
  std::uint64_t counter_ = 0;
  crypto::Sha256Digest block_{};
  std::size_t used_ = block_.size();
};

// A source that has failed, as getrandom might.
class FailingRandom final : public RandomSource {
 public:
  Result<void, SuiteError> fill(std::span<std::uint8_t>) override {
    return fail(SuiteError::crypto(crypto::CryptoError::randomness_unavailable()));
  }
};

}  // namespace marvek::mls::testing

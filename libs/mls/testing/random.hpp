#pragma once

// A reproducible random source for tests: byte i of stream `tag` is (tag * 37 + i * 11) mod 256,
// the pattern the vector generators use for their seeds, continuing across calls.

#include <cstddef>
#include <cstdint>
#include <span>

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

// A source that has failed, as getrandom might.
class FailingRandom final : public RandomSource {
 public:
  Result<void, SuiteError> fill(std::span<std::uint8_t>) override {
    return fail(SuiteError::crypto(crypto::CryptoError::randomness_unavailable()));
  }
};

}  // namespace marvek::mls::testing

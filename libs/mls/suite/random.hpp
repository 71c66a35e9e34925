#pragma once

// The one source of randomness of the engine: every key, ephemeral value and nonce mask is drawn
// from a `RandomSource` handed in by the caller, so tests can make every output reproducible.

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "mls/suite/error.hpp"

namespace marvek::mls {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely, or fails with a Crypto error of kind RandomnessUnavailable.
  virtual Result<void, SuiteError> fill(std::span<std::uint8_t> out) = 0;
};

// The kernel's random source (getrandom).
class SystemRandom final : public RandomSource {
 public:
  Result<void, SuiteError> fill(std::span<std::uint8_t> out) override;
};

}  // namespace marvek::mls

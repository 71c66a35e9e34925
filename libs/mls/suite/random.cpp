/*
 * Fills the buffer through fill_random and reports its failure as a Crypto error.
 */
#include "mls/suite/random.hpp"

#include "base/random.hpp"

namespace marvek::mls {

Result<void, SuiteError> SystemRandom::fill(std::span<std::uint8_t> out) {
  if (!fill_random(out))
    return fail(SuiteError::crypto(crypto::CryptoError::randomness_unavailable()));
  return {};
}

}  // namespace marvek::mls

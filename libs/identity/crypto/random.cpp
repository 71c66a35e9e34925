/*
 * Adapts the platform's random fill to the RandomSource interface and draws 32-byte secrets from
 * whichever source is passed.
 */
#include "identity/crypto/random.hpp"

#include "base/random.hpp"

namespace marvek::identity::crypto {

const RandomSource& system_random() {
  // Built once on first use; being static, it outlives the references handed out as default
  // arguments.
  static const RandomSource source =
      [](std::span<std::uint8_t> out) -> Result<void, IdentityError> {
    if (!fill_random(out)) return fail(IdentityError::randomness());
    return {};
  };
  return source;
}

Result<SecretArray<32>, IdentityError> random_32_bytes(const RandomSource& random) {
  // The source writes straight into the secret buffer, so no plain copy is left behind.
  SecretArray<32> out;
  MARVEK_TRY_VOID(random(out.mutable_view()));
  return out;
}

}  // namespace marvek::identity::crypto

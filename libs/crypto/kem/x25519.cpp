#include "crypto/kem/x25519.hpp"

#include <sodium.h>

#include "crypto/ed25519_internal.hpp"

namespace marvek::crypto::x25519 {

Result<std::array<std::uint8_t, kKeySize>, CryptoError> public_key(
    std::span<const std::uint8_t, kKeySize> private_key) {
  ed25519::detail::ensure_sodium();  // also picks libsodium's fastest implementation
  std::array<std::uint8_t, kKeySize> out{};
  // The scalar is clamped as RFC 7748 asks; the result is never zero for a clamped scalar.
  if (crypto_scalarmult_curve25519_base(out.data(), private_key.data()) != 0) {
    return fail(CryptoError::library_failure());
  }
  return out;
}

Result<Exchange, CryptoError> exchange(std::span<const std::uint8_t, kKeySize> private_key,
                                       std::span<const std::uint8_t, kKeySize> peer_public_key) {
  ed25519::detail::ensure_sodium();
  Exchange out;
  if (crypto_scalarmult_curve25519_base(out.public_key.data(), private_key.data()) != 0) {
    return fail(CryptoError::library_failure());
  }
  // libsodium masks the peer's top bit, reduces a non-canonical coordinate and refuses an
  // all-zero result, the only way an exchange on valid keys fails.
  if (crypto_scalarmult_curve25519(out.shared_secret.mutable_view().data(), private_key.data(),
                                   peer_public_key.data()) != 0) {
    return fail(CryptoError::invalid_public_key());
  }
  return out;
}

}  // namespace marvek::crypto::x25519

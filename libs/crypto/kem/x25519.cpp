#include "crypto/kem/x25519.hpp"

#include <openssl/evp.h>

#include <memory>

namespace marvek::crypto::x25519 {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Pkey private_pkey(std::span<const std::uint8_t, kKeySize> key) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
}

}  // namespace

Result<std::array<std::uint8_t, kKeySize>, CryptoError> public_key(
    std::span<const std::uint8_t, kKeySize> private_key) {
  const Pkey key = private_pkey(private_key);
  std::array<std::uint8_t, kKeySize> out{};
  std::size_t len = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != kKeySize) {
    return fail(CryptoError::library_failure());
  }
  return out;
}

Result<Exchange, CryptoError> exchange(std::span<const std::uint8_t, kKeySize> private_key,
                                       std::span<const std::uint8_t, kKeySize> peer_public_key) {
  const Pkey key = private_pkey(private_key);
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(),
                                              peer_public_key.size()));
  if (!key || !peer) return fail(CryptoError::library_failure());
  Exchange out;
  std::size_t public_len = kKeySize;
  if (EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &public_len) != 1) {
    return fail(CryptoError::library_failure());
  }
  const PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return fail(CryptoError::library_failure());
  }
  std::size_t len = kKeySize;
  // OpenSSL refuses an all-zero result, the only way a derive on valid keys fails.
  if (EVP_PKEY_derive(ctx.get(), out.shared_secret.mutable_view().data(), &len) != 1 ||
      len != kKeySize) {
    return fail(CryptoError::invalid_public_key());
  }
  std::uint8_t any = 0;
  for (std::uint8_t b : out.shared_secret.view()) any |= b;
  if (any == 0) return fail(CryptoError::invalid_public_key());
  return out;
}

}  // namespace marvek::crypto::x25519

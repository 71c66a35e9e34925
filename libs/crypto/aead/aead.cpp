/*
 * Encrypts and decrypts authenticated messages through OpenSSL's EVP interface. Both directions
 * share the same path: one helper checks sizes, sets key and nonce and feeds in the associated
 * data, a second processes the body, and a final step produces or verifies the tag. The tag
 * follows the ciphertext directly. Each call uses its own context, so only the fetched cipher
 * objects are shared.
 */
#include "crypto/aead/aead.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/secret.hpp"

namespace marvek::crypto::aead {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The ciphers are fetched once, on first use, and kept for the life of the process. A failed fetch
// leaves a null pointer, which start() reports as a library failure.
const EVP_CIPHER* cipher(Algorithm algorithm) {
  static EVP_CIPHER* const aes = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* const chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return algorithm == Algorithm::Aes128Gcm ? aes : chacha;
}

// OpenSSL takes int lengths; long inputs go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

Result<CipherCtx, CryptoError> start(Algorithm algorithm, ByteView key, ByteView nonce,
                                     bool encrypt, ByteView aad) {
  if (key.size() != key_size(algorithm)) {
    return fail(CryptoError::length("AEAD key", key_size(algorithm), key.size()));
  }
  if (nonce.size() != kNonceSize) {
    return fail(CryptoError::length("AEAD nonce", kNonceSize, nonce.size()));
  }
  const EVP_CIPHER* c = cipher(algorithm);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (c == nullptr || !ctx ||
      EVP_CipherInit_ex2(ctx.get(), c, key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    return fail(CryptoError::library_failure());
  }
  // A null output pointer marks the input as associated data, which must go in before any of the
  // body. Empty data skips the loop.
  for (std::size_t at = 0; at < aad.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, aad.size() - at);
    int len = 0;
    if (EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data() + at, static_cast<int>(n)) != 1) {
      return fail(CryptoError::library_failure());
    }
  }
  return ctx;
}

Result<void, CryptoError> run(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out) {
  for (std::size_t at = 0; at < in.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, in.size() - at);
    int len = 0;
    // Both ciphers give one byte out for each byte in, so the output offset can follow the input
    // offset. Any other length is treated as a failure.
    if (EVP_CipherUpdate(ctx, out + at, &len, in.data() + at, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(len) != n) {
      return fail(CryptoError::library_failure());
    }
  }
  return {};
}

}  // namespace

// The caller must never use a nonce twice with the same key, as both ciphers lose their protection
// then.
Result<void, CryptoError> seal(Algorithm algorithm, ByteView key, ByteView nonce, ByteView aad,
                               ByteView plaintext, std::span<std::uint8_t> out) {
  if (out.size() != plaintext.size() + kTagSize) {
    return fail(CryptoError::length("ciphertext buffer", plaintext.size() + kTagSize, out.size()));
  }
  CipherCtx ctx = MARVEK_TRY(start(algorithm, key, nonce, true, aad));
  MARVEK_TRY_VOID(run(ctx.get(), plaintext, out.data()));
  // The final step needs a buffer, though these ciphers have no bytes left to write.
  std::uint8_t tail[16];
  int len = 0;
  if (EVP_CipherFinal_ex(ctx.get(), tail, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize,
                          out.data() + plaintext.size()) != 1) {
    return fail(CryptoError::library_failure());
  }
  return {};
}

Result<void, CryptoError> open(Algorithm algorithm, ByteView key, ByteView nonce, ByteView aad,
                               ByteView ciphertext, std::span<std::uint8_t> out) {
  // Input too short to hold a tag is reported just like a wrong tag.
  if (ciphertext.size() < kTagSize) return fail(CryptoError::authentication_failure());
  const ByteView body = ciphertext.first(ciphertext.size() - kTagSize);
  if (out.size() != body.size()) {
    return fail(CryptoError::length("plaintext buffer", body.size(), out.size()));
  }
  // Wrapped in a lambda so that early returns, including those of the macros, still reach the wipe
  // below.
  auto outcome = [&]() -> Result<void, CryptoError> {
    CipherCtx ctx = MARVEK_TRY(start(algorithm, key, nonce, false, aad));
    MARVEK_TRY_VOID(run(ctx.get(), body, out.data()));
    std::uint8_t tag[kTagSize];
    // OpenSSL takes the tag through a non-const pointer, hence the copy.
    std::copy(ciphertext.end() - kTagSize, ciphertext.end(), tag);
    std::uint8_t tail[16];
    int len = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) {
      return fail(CryptoError::library_failure());
    }
    // The tag is checked only here, after the plaintext has been written to `out`. The caller may
    // use that buffer only on success.
    if (EVP_CipherFinal_ex(ctx.get(), tail, &len) != 1) {
      return fail(CryptoError::authentication_failure());
    }
    return {};
  }();
  if (!outcome) secure_wipe(out.data(), out.size());
  return outcome;
}

}  // namespace marvek::crypto::aead

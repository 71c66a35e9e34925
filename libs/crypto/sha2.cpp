#include "crypto/sha2.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "crypto/sha2_internal.hpp"

namespace marvek::crypto {

namespace {

// Fetched once and one context per thread: on the short inputs of tree and transcript hashes
// an implicit fetch and a context allocation per call cost more than the hash.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

}  // namespace

namespace detail {

// Started once here, and again after each digest (see sha256), so every hash finds it fresh.
EVP_MD_CTX* sha256_thread_context() {
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx = [] {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> made(EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free);
    // SHA-256 with the default provider fails only when memory runs out.
    if (!made || sha256_md() == nullptr ||
        EVP_DigestInit_ex2(made.get(), sha256_md(), nullptr) != 1) {
      std::abort();
    }
    return made;
  }();
  return ctx.get();
}

}  // namespace detail

void sha256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) {
  EVP_MD_CTX* ctx = detail::sha256_thread_context();
  unsigned int n = 0;
  bool ok = true;
  for (ByteView part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &n) == 1 && n == out.size();
  // The finished state holds the digest, which in a key derivation is the derived key; a fresh
  // start writes over it.
  ok = ok && EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) == 1;
  if (!ok) std::abort();
}

Sha256Digest sha256(std::initializer_list<ByteView> parts) {
  Sha256Digest out{};
  sha256(parts, out);
  return out;
}

}  // namespace marvek::crypto

/*
 * Holds hkdf_sha256 to OpenSSL's own HKDF and checks what it leaves behind in the shared SHA-256
 * context. The first test sweeps modes and sizes with random bytes, asks both implementations for
 * the same derivation, and compares first whether they accept it and then the bytes. The second
 * derives one key and finishes a copy of the hash context to see that it is back at its starting
 * state.
 */
#include "crypto/hash/hkdf.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <optional>
#include <random>

#include "crypto/sha2.hpp"
#include "crypto/sha2_internal.hpp"

namespace marvek::crypto {
namespace {

// OpenSSL's HKDF, called as the derivation was before it was written over SHA-256.
std::optional<Bytes> openssl_hkdf(HkdfMode mode, const Bytes& key, const Bytes& salt,
                                  const Bytes& info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  int ossl_mode = mode == HkdfMode::ExtractOnly  ? EVP_KDF_HKDF_MODE_EXTRACT_ONLY
                  : mode == HkdfMode::ExpandOnly ? EVP_KDF_HKDF_MODE_EXPAND_ONLY
                                                 : EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  // Stands in for the data pointer of an empty vector, which may be null.
  static std::uint8_t empty = 0;
  auto octets = [](const char* name, const Bytes& v) {
    return OSSL_PARAM_construct_octet_string(
        name, v.empty() ? &empty : const_cast<std::uint8_t*>(v.data()), v.size());
  };
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &ossl_mode);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, key);
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  // A refusal becomes nullopt, so the test can compare it with the error of hkdf_sha256.
  if (!ok) return std::nullopt;
  return out;
}

// Every mode over keys, salts and infos shorter and longer than the hash's block, and lengths
// from none to beyond the limit, gives OpenSSL's output or its refusal.
TEST(Hkdf, SameAsOpenSsl) {
  // The fixed seed makes a failing case come back with the same bytes on the next run.
  std::mt19937 rng(91);
  const auto random_bytes = [&](std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  };
  int compared = 0;
  // The sizes sit around the limits: 64 and 65 bytes are the longest key HMAC pads and the
  // shortest it hashes first, and 8160 is 255 * 32, the longest output, with 8161 one past it.
  for (const HkdfMode mode :
       {HkdfMode::ExtractAndExpand, HkdfMode::ExtractOnly, HkdfMode::ExpandOnly})
    for (const std::size_t key_size : {0u, 1u, 32u, 64u, 65u, 130u})
      for (const std::size_t salt_size : {0u, 13u, 32u, 64u, 100u})
        for (const std::size_t length : {0u, 1u, 16u, 31u, 32u, 33u, 64u, 100u, 8160u, 8161u}) {
          const Bytes key = random_bytes(key_size), salt = random_bytes(salt_size);
          const Bytes info = random_bytes(rng() % 90);
          const auto expected = openssl_hkdf(mode, key, salt, info, length);
          Bytes out(length);
          const auto result = hkdf_sha256(mode, key, salt, info, out);
          // Agreement on acceptance comes first, because there are no expected bytes to compare
          // after a refusal.
          ASSERT_EQ(result.has_value(), expected.has_value())
              << static_cast<int>(mode) << " " << key_size << " " << salt_size << " " << length;
          if (expected) {
            EXPECT_EQ(out, *expected)
                << static_cast<int>(mode) << " " << key_size << " " << salt_size << " " << length;
            ++compared;
          }
        }
  // Guards against a sweep in which both sides refuse nearly everything. The sizes hkdf_sha256
  // computes itself give 5 * 5 * 1 = 25 cases for extracting alone and 2 * 5 * 5 * 8 = 400 for the
  // other modes.
  EXPECT_GE(compared, 300);
}

// The last hash of a derivation is the derived key: the shared hash context must not keep it.
TEST(Hkdf, LeavesNoDigestInTheSharedHashContext) {
  const Bytes prk(32, 0x0b);
  const Bytes info{'k', 'e', 'y'};
  std::array<std::uint8_t, 32> key{};
  // A 32-byte output takes one HMAC block, so the last digest computed is the whole key.
  ASSERT_TRUE(hkdf_sha256(HkdfMode::ExpandOnly, prk, {}, info, key));
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  ASSERT_NE(copy, nullptr);
  // Finishing a copy leaves the shared context itself untouched.
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, detail::sha256_thread_context()), 1);
  std::array<std::uint8_t, 32> digest{};
  unsigned int n = 0;
  const int finished = EVP_DigestFinal_ex(copy, digest.data(), &n);
  EVP_MD_CTX_free(copy);
  ASSERT_EQ(finished, 1);
  EXPECT_EQ(digest, sha256({}));  // a fresh start: the hash of nothing
}

}  // namespace
}  // namespace marvek::crypto

/*
 * Runs seal and open against known AES-128-GCM outputs and against inputs of the wrong size. In
 * the vector test the output of seal goes straight into open and is then damaged by one bit, so
 * the steps of a case build on each other and their order matters. The size test gets one size
 * wrong per refused seal call, so each refusal has a single cause.
 */
#include "crypto/aead/aead.hpp"

#include <gtest/gtest.h>

#include "crypto/test_vectors.hpp"

namespace marvek::crypto::aead {
namespace {

using testing::from_hex;

// Test cases 3 and 4 of McGrew and Viega's GCM paper (AES-128, 96-bit IV), the second with
// associated data and a shortened message.
TEST(Aes128Gcm, McGrewViegaCases) {
  const Bytes key = from_hex("feffe9928665731c6d6a8f9467308308").value();
  const Bytes nonce = from_hex("cafebabefacedbaddecaf888").value();
  const Bytes message =
      from_hex(
          "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2"
          "449a6b525b16aedf5aa0de657ba637b391aafd255")
          .value();
  struct Case {
    ByteView aad;
    std::size_t length;
    const char* expected;
  };
  const Bytes aad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2").value();
  // Counter mode makes the second ciphertext the first 60 bytes of the first one. The associated
  // data never appears in the output and shows only in the tag. The expected sizes are 64 + 16 =
  // 80 and 60 + 16 = 76 bytes.
  const Case cases[] = {
      {{},
       64,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aa"
       "c84aa051ba30b396a0aac973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4"},
      {aad, 60,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aa"
       "c84aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
  };
  for (const auto& c : cases) {
    const ByteView plaintext = ByteView(message).first(c.length);
    Bytes sealed(c.length + kTagSize);
    ASSERT_TRUE(seal(Algorithm::Aes128Gcm, key, nonce, c.aad, plaintext, sealed));
    EXPECT_EQ(sealed, from_hex(c.expected).value());
    Bytes opened(c.length);
    ASSERT_TRUE(open(Algorithm::Aes128Gcm, key, nonce, c.aad, sealed, opened));
    EXPECT_EQ(ByteView(opened).size(), plaintext.size());
    EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plaintext.begin()));
    // Byte 3 lies in the ciphertext, not in the tag, so the refusal shows that the tag covers the
    // ciphertext.
    sealed[3] ^= 1;
    const auto refused = open(Algorithm::Aes128Gcm, key, nonce, c.aad, sealed, opened);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CryptoError::Kind::AuthenticationFailure);
    // The successful open above left the plaintext in this buffer, so zeros here prove that the
    // failed call overwrote it.
    EXPECT_EQ(opened, Bytes(c.length, 0));
  }
}

TEST(Aead, KeyNonceAndBufferSizesAreChecked) {
  const Bytes key16(16, 1), key32(32, 1), nonce(12, 2), short_nonce(8, 2);
  Bytes out(5 + kTagSize);
  const Bytes plaintext(5, 3);
  EXPECT_FALSE(seal(Algorithm::Aes128Gcm, key32, nonce, {}, plaintext, out));
  EXPECT_FALSE(seal(Algorithm::ChaCha20Poly1305, key16, nonce, {}, plaintext, out));
  EXPECT_FALSE(seal(Algorithm::Aes128Gcm, key16, short_nonce, {}, plaintext, out));
  Bytes small(5);
  EXPECT_FALSE(seal(Algorithm::Aes128Gcm, key16, nonce, {}, plaintext, small));
  EXPECT_TRUE(seal(Algorithm::Aes128Gcm, key16, nonce, {}, plaintext, out));
  // One byte less than a tag. No output size could match 15 - 16, so the output is empty and the
  // expected kind is AuthenticationFailure, not Length.
  const auto short_input = open(Algorithm::Aes128Gcm, key16, nonce, {}, ByteView(out).first(15),
                                std::span<std::uint8_t>());
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().kind(), CryptoError::Kind::AuthenticationFailure);
}

}  // namespace
}  // namespace marvek::crypto::aead

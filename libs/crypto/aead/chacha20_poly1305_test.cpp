/*
 * Checks the ChaCha20-Poly1305 functions against the RFC's example in both directions, then with
 * changed, truncated and empty input. Each test builds its own copy of the example, so damage done
 * in one cannot reach another.
 */
#include "crypto/aead/chacha20_poly1305.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "crypto/test_vectors.hpp"

namespace marvek::crypto::chacha20poly1305 {
namespace {

using testing::from_hex;

// RFC 8439, section 2.8.2.
struct Rfc8439 {
  Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f").value();
  Bytes nonce = from_hex("070000004041424344454647").value();
  Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7").value();
  Bytes plaintext;
  // Three rows of 38 bytes make the 114-byte ciphertext, and the last row is the 16-byte tag.
  Bytes expected =
      from_hex(
          "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9"
          "671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee3"
          "28091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
          "1ae10b594f09e26a7e902ecbd0600691")
          .value();
  Rfc8439() {
    // A string_view's length leaves out the terminating zero, which is not part of the message.
    constexpr std::string_view text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    plaintext.assign(text.begin(), text.end());
  }
  // The views point into this object's vectors, so they must not outlive it.
  KeyView k() const { return KeyView(key.data(), kKeySize); }
  NonceView n() const { return NonceView(nonce.data(), kNonceSize); }
};

TEST(ChaCha20Poly1305, MatchesTheRfcVectorBothWays) {
  const Rfc8439 v;
  Bytes sealed(v.plaintext.size() + kTagSize);
  ASSERT_TRUE(seal(v.k(), v.n(), v.aad, v.plaintext, sealed));
  EXPECT_EQ(sealed, v.expected);
  Bytes opened(v.plaintext.size());
  ASSERT_TRUE(open(v.k(), v.n(), v.aad, sealed, opened));
  EXPECT_EQ(opened, v.plaintext);
}

TEST(ChaCha20Poly1305, RefusesChangedInputAndWipesTheOutput) {
  const Rfc8439 v;
  // Index 0 changes the ciphertext and the last index, 129, changes the tag; either must be
  // refused.
  for (std::size_t at : {std::size_t{0}, v.expected.size() - 1}) {
    Bytes changed = v.expected;
    changed[at] ^= 1;
    // Filled with a non-zero byte, so the zeros expected below can only come from open.
    Bytes opened(v.plaintext.size(), 0xAA);
    auto r = open(v.k(), v.n(), v.aad, changed, opened);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::AuthenticationFailure);
    EXPECT_EQ(opened, Bytes(v.plaintext.size(), 0));
  }
  Bytes empty;
  // Too short to hold a tag, so this must fail as an authentication failure even though no output
  // size fits.
  auto r = open(v.k(), v.n(), v.aad, ByteView(v.expected).first(15), empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::AuthenticationFailure);
  Bytes wrong_size(3);
  EXPECT_FALSE(seal(v.k(), v.n(), v.aad, v.plaintext, wrong_size));
}

TEST(ChaCha20Poly1305, EmptyPlaintextIsTheTagAlone) {
  const Rfc8439 v;
  // With no plaintext the sealed size is 0 + 16, and open must accept an output of zero bytes.
  Bytes sealed(kTagSize);
  ASSERT_TRUE(seal(v.k(), v.n(), {}, {}, sealed));
  Bytes opened;
  EXPECT_TRUE(open(v.k(), v.n(), {}, sealed, opened));
}

}  // namespace
}  // namespace marvek::crypto::chacha20poly1305

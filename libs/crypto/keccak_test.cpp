/*
 * Compares the sponge with OpenSSL's SHAKE and SHA3 on generated input. The lengths cluster around
 * the block size, where padding and the extra permutation change course. One-shot calls, piecewise
 * calls and input split in parts must all give the same bytes, and two fixed answers need no
 * reference library.
 */
#include "crypto/keccak.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

namespace marvek::crypto {
namespace {

// 29 is odd, so the byte values repeat only after 256 positions, and misplaced or swapped lanes
// change the digest. Byte 9, for example, is 264 mod 256 = 8.
Bytes input_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return b;
}

// OpenSSL's one-shot SHAKE, the reference.
Bytes openssl_shake(const EVP_MD* md, ByteView input, std::size_t out_len) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Bytes out(out_len);
  EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx.get(), input.data(), input.size()), 1);
  // The whole output is requested in this one call, as the context cannot be squeezed again.
  EXPECT_EQ(EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()), 1);
  return out;
}

Bytes openssl_digest(const EVP_MD* md, ByteView input) {
  Bytes out(EVP_MD_get_size(md));
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(input.data(), input.size(), out.data(), &len, md, nullptr), 1);
  return out;
}

struct Variant {
  const char* name;
  std::size_t rate;
  const EVP_MD* (*md)();
  void (*one_shot)(ByteView, std::span<std::uint8_t>);
};

// Feeds and reads in fixed steps, with a shorter last one: 600 bytes in steps of 7 make 85 pieces
// and a rest of 5. Both step sizes must be above zero, or the loops would not advance.
template <class Shake>
Bytes pieces(ByteView input, std::size_t absorb_piece, std::size_t out_len,
             std::size_t squeeze_piece) {
  Shake h;
  for (std::size_t i = 0; i < input.size(); i += absorb_piece) {
    h.absorb(input.subspan(i, std::min(absorb_piece, input.size() - i)));
  }
  ShakeReader r = std::move(h).finalize();
  Bytes out(out_len);
  for (std::size_t i = 0; i < out_len; i += squeeze_piece) {
    r.squeeze(std::span(out).subspan(i, std::min(squeeze_piece, out_len - i)));
  }
  return out;
}

const Variant kVariants[] = {
    {"SHAKE128", Shake128::kRate, &EVP_shake128, &shake128},
    {"SHAKE256", Shake256::kRate, &EVP_shake256, &shake256},
};

TEST(Shake, OneShotMatchesOpenSslAcrossBlockBoundaries) {
  for (const Variant& v : kVariants) {
    // With r - 1 bytes of input, both padding marks share one byte; with r, the padding fills a
    // block of its own. An output of r + 1 bytes needs one more permutation than r.
    const std::size_t r = v.rate;
    for (std::size_t in_len : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                               r - 1, r, r + 1, 2 * r, 3 * r + 5, std::size_t{1000}}) {
      for (std::size_t out_len : {std::size_t{1}, std::size_t{32}, r - 1, r, r + 1, 3 * r + 7}) {
        const Bytes in = input_bytes(in_len);
        Bytes ours(out_len);
        v.one_shot(in, ours);
        EXPECT_EQ(ours, openssl_shake(v.md(), in, out_len))
            << v.name << " input " << in_len << " output " << out_len;
      }
    }
  }
}

TEST(Shake, IncrementalAbsorbAndSqueezeMatchOneShot) {
  const Bytes in = input_bytes(600);
  const std::size_t out_len = 700;
  const Bytes want128 = openssl_shake(EVP_shake128(), in, out_len);
  const Bytes want256 = openssl_shake(EVP_shake256(), in, out_len);
  // Small odd steps leave the offset inside a lane and force the byte path, while 8 and 136 stay
  // on whole lanes. The values beside 136 and 168 straddle the two rates.
  for (std::size_t piece : {1, 3, 7, 8, 13, 135, 136, 137, 167, 168, 169, 600}) {
    for (std::size_t out_piece : {1, 3, 8, 31, 136, 168, 169, 700}) {
      EXPECT_EQ(pieces<Shake128>(in, piece, out_len, out_piece), want128)
          << "SHAKE128 absorb " << piece << " squeeze " << out_piece;
      EXPECT_EQ(pieces<Shake256>(in, piece, out_len, out_piece), want256)
          << "SHAKE256 absorb " << piece << " squeeze " << out_piece;
    }
  }
}

TEST(Shake, EmptyInputKnownAnswers) {
  std::array<std::uint8_t, 8> out128, out256;
  shake128({}, out128);
  shake256({}, out256);
  EXPECT_EQ(out128, (std::array<std::uint8_t, 8>{0x7f, 0x9c, 0x2b, 0xa4, 0xe8, 0x8f, 0x82, 0x7d}));
  EXPECT_EQ(out256, (std::array<std::uint8_t, 8>{0x46, 0xb9, 0xdd, 0x2b, 0x0b, 0xa8, 0x8d, 0x13}));
}

TEST(Sha3, MatchesOpenSslAcrossBlockBoundariesAndParts) {
  // Rates 136 (SHA3-256) and 72 (SHA3-512); the input is split in two parts anywhere.
  for (std::size_t in_len : {0, 1, 71, 72, 73, 135, 136, 137, 300}) {
    const Bytes in = input_bytes(in_len);
    const ByteView all(in);
    // The first and last cut make one part empty, which must not affect the digest.
    for (std::size_t cut : {std::size_t{0}, in_len / 2, in_len}) {
      const auto d256 = sha3_256({all.first(cut), all.subspan(cut)});
      const auto d512 = sha3_512({all.first(cut), all.subspan(cut)});
      EXPECT_EQ(Bytes(d256.begin(), d256.end()), openssl_digest(EVP_sha3_256(), in)) << in_len;
      EXPECT_EQ(Bytes(d512.begin(), d512.end()), openssl_digest(EVP_sha3_512(), in)) << in_len;
    }
  }
}

}  // namespace
}  // namespace marvek::crypto

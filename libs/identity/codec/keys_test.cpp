/*
 * Tests the key checks and the composite key reader against three kinds of evidence: a reference
 * table, libsodium's own point check, and records damaged in one place at a time. The Ed25519
 * tests compare two independent verdicts for every key, so a disagreement shows up even where the
 * table is silent. The KEM and composite tests start from a good value, prove it is accepted, and
 * then derive each bad input from it.
 */
#include "identity/codec/keys.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "identity/testing/fixtures.hpp"

namespace marvek::identity::codec {
namespace {

using crypto::testing::from_hex;

// The input must hold at most 32 bytes; a shorter one is padded with zeros at the end.
std::array<std::uint8_t, 32> key32(const Bytes& b) {
  std::array<std::uint8_t, 32> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

bool accepted(const std::array<std::uint8_t, 32>& key) {
  return check_ed25519_public_key(key).has_value();
}

// Every public key of the strict Ed25519 reference table (small order, mixed order, non-canonical,
// negative zero, not on the curve, and accepted keys), plus the encodings named for this check;
// each verdict must agree with libsodium's point check.
TEST(IdentityKeys, Ed25519KeyCheckAgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  const auto records = crypto::testing::read_vector_file(MARVEK_VECTOR_DIR "/ed25519.txt");
  ASSERT_TRUE(records.has_value());
  std::set<std::string> refused_by_table, accepted_by_table;
  for (const auto& r : *records) {
    // Column 2 names the kind of row and column 3 holds the key in hex; rows of other kinds are
    // passed over. The sets merge keys that the table repeats.
    if (r[2] == "key") refused_by_table.insert(r[3]);
    if (r[2] == "accept") accepted_by_table.insert(r[3]);
  }
  // These floors keep the loops below from passing without testing anything if the table is empty
  // or its columns move.
  ASSERT_GE(refused_by_table.size(), 20u);
  ASSERT_GE(accepted_by_table.size(), 3u);

  // The last two are range cases: with p = 2^255 - 19, y = p reduces to 0 and y = 2^255 - 1
  // reduces to 18, so each is a second spelling of a smaller y.
  std::set<std::string> extra_refused = {
      std::string(64, '0'),                                                // all zero
      "01" + std::string(62, '0'),                                         // the identity
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = 2^255 - 1
  };
  for (const auto& k : extra_refused) refused_by_table.insert(k);

  for (const auto& hex : refused_by_table) {
    const auto key = key32(from_hex(hex).value());
    EXPECT_FALSE(accepted(key)) << hex;
    EXPECT_EQ(check_ed25519_public_key(key).error(), IdentityError::invalid_public_key()) << hex;
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.data()), 0) << hex;
  }
  for (const auto& hex : accepted_by_table) {
    const auto key = key32(from_hex(hex).value());
    EXPECT_TRUE(accepted(key)) << hex;
    // Acceptance must hand back the same bytes, not a normalised form.
    EXPECT_EQ(check_ed25519_public_key(key).value(), key);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.data()), 1) << hex;
  }
}

// Random points in, and off, the prime-order subgroup: torsion-free points are accepted, a point
// with an added torsion component of each order is refused, as libsodium decides.
TEST(IdentityKeys, Ed25519TorsionComponentsAreRefused) {
  ASSERT_GE(sodium_init(), 0);
  // The points of order 2, 4 and 8 (and the identity).
  const char* torsion[] = {
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
  };
  // The points differ from run to run, so a failure here may not repeat with the same key.
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 32> p{};
    // Libsodium draws this point from the prime-order subgroup, which is why it must be accepted
    // as it stands.
    crypto_core_ed25519_random(p.data());
    EXPECT_TRUE(accepted(p));
    for (const char* t : torsion) {
      const auto tp = key32(from_hex(t).value());
      std::array<std::uint8_t, 32> mixed{};
      // The sum is on the curve, canonically encoded and not of small order, since [8](P + T) =
      // [8]P. Only the last step of the check, multiplication by l, can tell it from a good key.
      ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), p.data(), tp.data()), 0);
      EXPECT_FALSE(accepted(mixed)) << t;
      EXPECT_EQ(crypto_core_ed25519_is_valid_point(mixed.data()), 0);
    }
  }
}

TEST(IdentityKeys, KemKeyCheck) {
  const Bytes good = testing::kem_public_key(1);
  ASSERT_EQ(good.size(), kKemPublicKeySize);
  EXPECT_EQ(check_kem_public_key(good).value(), good);

  Bytes x25519_changed = good;
  // The final byte lies in the X25519 part, which follows the ML-KEM part.
  x25519_changed.back() ^= 0xFF;  // the X25519 part is not examined
  EXPECT_TRUE(check_kem_public_key(x25519_changed).has_value());

  Bytes coefficient_too_big = good;
  coefficient_too_big[0] = 0xFF;  // first 12-bit coefficient: 0x?FF with the low nibble of byte 1
  // The first coefficient becomes 0xFFF = 4095, above the ML-KEM modulus q = 3329. Only the low
  // nibble is set because the high nibble belongs to the second coefficient.
  coefficient_too_big[1] |= 0x0F;
  EXPECT_EQ(check_kem_public_key(coefficient_too_big).error(), IdentityError::invalid_public_key());
  // One byte short of 1,216, so the length test refuses it.
  EXPECT_EQ(check_kem_public_key(ByteView(good).first(1215)).error(),
            IdentityError::invalid_public_key());
}

TEST(IdentityKeys, CompositeKeyReader) {
  Bytes good;
  put_tag(good, kCompositeTag);
  // Resizing keeps the two tag bytes and fills the ML-DSA part with 0x5A. Any filler will do, as
  // the reader does not examine those bytes.
  good.resize(2 + kMlDsa65PublicKeySize, 0x5A);
  const Ed25519PublicKey ed = testing::ed25519_public_key(3);
  put_bytes(good, ed);
  ASSERT_EQ(good.size(), kCompositePublicKeySize);

  const auto key = decode_composite_public_key(ByteView(good));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->ed25519, ed);
  EXPECT_EQ(key->ml_dsa.size(), kMlDsa65PublicKeySize);
  // Encoding the decoded key again must give the input, which ties the reader and the writer to
  // one layout.
  EXPECT_EQ(composite_public_key_bytes(*key), good);

  struct Case {
    const char* name;
    Bytes input;
    IdentityError error;
  };
  Bytes fe02 = good;
  // The tag is reported with its first byte high, so FE 02 comes back as 0xFE02.
  fe02[1] = 0x02;
  Bytes swapped = good;
  swapped[0] = 0x01;
  swapped[1] = 0xFE;
  Bytes zero_ed = good;
  std::fill(zero_ed.end() - 32, zero_ed.end(), 0);
  Bytes longer = good;
  // One byte over the full size is stopped by the size check, hence the too-long error in the
  // table and not one about trailing bytes.
  longer.push_back(0);
  const std::vector<Case> cases = {
      {"tag FE 02", fe02, IdentityError::unsupported_algorithm(0xFE02)},
      {"tag 01 FE", swapped, IdentityError::unsupported_algorithm(0x01FE)},
      {"zero Ed25519 key", zero_ed, IdentityError::invalid_public_key()},
      {"one tag byte", Bytes{0xFE}, IdentityError::truncated()},
      {"short ML-DSA key", Bytes(good.begin(), good.begin() + 1954), IdentityError::truncated()},
      {"short Ed25519 key", Bytes(good.begin(), good.end() - 1), IdentityError::truncated()},
      {"one byte more", longer, IdentityError::too_long()},
  };
  for (const auto& c : cases) {
    const auto r = decode_composite_public_key(ByteView(c.input));
    // The error may be read only from a failed result, so an unexpected success has to end the
    // test here.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().debug();
  }
}

}  // namespace
}  // namespace marvek::identity::codec

/*
 * Pins the layouts of the device-link messages by size, by byte offset and by the exact error for
 * each kind of damage. Most tests encode a good record, check that it round-trips, and feed
 * altered copies to the decoder through expect_errors. Where a record has two faults, the expected
 * error also fixes which check runs first. The last test replaces self-made records with reference
 * ones, which catches a mistake that encoder and decoder share.
 */
#include "identity/codec/link_messages.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "identity/codec/wire.hpp"
#include "identity/testing/fixtures.hpp"
#include "identity/testing/vectors.hpp"

namespace marvek::identity::codec {
namespace {

// Only the name length varies. Both public keys must be genuine because the decoder checks them,
// whereas the confirmation can be arbitrary bytes, as the codec does not verify it.
LinkDeviceOffer sample_offer(std::size_t name_length) {
  LinkDeviceOffer offer;
  offer.device_id = testing::seed_bytes<16>(5);
  offer.key_epoch = 1;
  offer.signature_key = testing::ed25519_public_key(6);
  offer.kem_key = testing::kem_public_key(7);
  offer.name = std::string(name_length, 'n');
  offer.confirmation = testing::seed_bytes<32>(8);
  return offer;
}

struct Case {
  const char* what;
  Bytes input;
  IdentityError error;
};

// Runs one decoder over a table of bad inputs. A failed ASSERT leaves only this helper: the
// remaining rows are skipped, but the calling test carries on.
template <class Decode>
void expect_errors(const std::vector<Case>& cases, Decode decode) {
  for (const auto& c : cases) {
    const auto r = decode(c.input);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().debug();
  }
}

TEST(IdentityLinkMessages, PakeMessage) {
  const auto payload = testing::seed_bytes<33>(9);
  const Bytes record = encode_link_pake_message(payload);
  ASSERT_EQ(record.size(), 35u);
  EXPECT_EQ(record[0], 0x10);
  EXPECT_EQ(decode_link_pake_message(record).value(), payload);

  Bytes longer = record;
  longer.push_back(0);
  // This record is both too long and of the wrong kind; the expected error shows that size is
  // checked before the header.
  Bytes wrong_kind = longer;
  wrong_kind[0] = 0x11;
  expect_errors(
      {
          {"36 bytes, even of the wrong kind", wrong_kind, IdentityError::too_long()},
          {"34 bytes", Bytes(record.begin(), record.end() - 1), IdentityError::truncated()},
          {"version 2",
           [&] {
             Bytes b = record;
             // Byte 0 is the kind and byte 1 the version.
             b[1] = 2;
             return b;
           }(),
           IdentityError::unsupported_version(2)},
      },
      [](const Bytes& b) { return decode_link_pake_message(b); });
}

TEST(IdentityLinkMessages, DeviceOfferRoundTripsAtItsSizes) {
  // 0 and 64 are the shortest and longest names allowed; 1 and 63 are their neighbours.
  for (std::size_t n : {0u, 1u, 63u, 64u}) {
    const LinkDeviceOffer offer = sample_offer(n);
    const Bytes record = encode_link_device_offer(offer);
    // The fixed part adds up as 2 header + 16 device id + 4 epoch + 2 tag + 32 key + 2 tag + 1,216
    // KEM key + 1 name length + 32 confirmation = 1,307. The body leaves out the confirmation,
    // giving 1,275.
    EXPECT_EQ(record.size(), 1307 + n);
    EXPECT_EQ(encode_link_device_offer_body(offer).size(), 1275 + n);
    const auto back = decode_link_device_offer(record);
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error().debug();
    EXPECT_EQ(*back, offer);
  }
}

TEST(IdentityLinkMessages, DeviceOfferReaderTable) {
  // Two lengths are needed to reach two errors. A 64-byte name gives the maximum of 1,371 bytes,
  // so one more fails the size check; a 63-byte name gives 1,370, so one more still fits and is
  // caught only at the end as trailing.
  const Bytes r63 = encode_link_device_offer(sample_offer(63));
  const Bytes r64 = encode_link_device_offer(sample_offer(64));
  const auto edit = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
  Bytes r63_plus_one = r63;
  r63_plus_one.push_back(0);
  Bytes r64_plus_one = r64;
  r64_plus_one.push_back(0);
  Bytes zero_ed = r63;
  // The Ed25519 key occupies bytes 24 to 55, after its tag at 22 and 23.
  std::fill(zero_ed.begin() + 24, zero_ed.begin() + 56, 0);
  Bytes bad_kem = r63;
  // The KEM key starts at byte 58, after its tag at 56 and 57. Its first coefficient becomes 4095,
  // which is not below q = 3329.
  bad_kem[58] = 0xFF;
  bad_kem[59] |= 0x0F;
  expect_errors(
      {
          {"1,372 bytes", r64_plus_one, IdentityError::too_long()},
          {"33 trailing bytes", r63_plus_one, IdentityError::trailing_bytes()},
          {"31 trailing bytes", cut(r63, r63.size() - 1), IdentityError::truncated()},
          {"wrong kind", edit(r63, 0, 0x10), IdentityError::wrong_kind(0x10)},
          {"key epoch 0",
           [&] {
             Bytes b = r63;
             // The epoch is the four bytes from 18 to 21, straight after the 16-byte device id.
             std::fill(b.begin() + 18, b.begin() + 22, 0);
             return b;
           }(),
           IdentityError::malformed("key epoch 0")},
          {"short device id", cut(r63, 17), IdentityError::truncated()},
          {"short key epoch", cut(r63, 21), IdentityError::truncated()},
          {"Ed25519 tag", edit(r63, 22, 0x09), IdentityError::unsupported_algorithm(0x0907)},
          {"one tag byte", cut(r63, 23), IdentityError::truncated()},
          {"zero Ed25519 key", zero_ed, IdentityError::invalid_public_key()},
          {"X-Wing tag", edit(r63, 57, 0x7B), IdentityError::unsupported_algorithm(0x647B)},
          {"X-Wing tag cut", cut(r63, 57), IdentityError::truncated()},
          {"short X-Wing key", cut(r63, 1273), IdentityError::truncated()},
          {"bad X-Wing key", bad_kem, IdentityError::invalid_public_key()},
          {"name length 65", edit(r63, 1274, 65), IdentityError::malformed("length out of range")},
          {"control in name", edit(r63, 1275, 0x01),
           IdentityError::malformed("display name contains a control character")},
      },
      [](const Bytes& b) { return decode_link_device_offer(b); });
}

TEST(IdentityLinkMessages, SealedBundle) {
  SealedLinkBundle bundle;
  bundle.encapsulation = Bytes(kKemEncapsulationSize, 0xEE);
  bundle.ciphertext = Bytes(16, 0xCC);
  const Bytes record = encode_sealed_link_bundle(bundle);
  ASSERT_EQ(record.size(), 1141u);
  EXPECT_EQ(decode_sealed_link_bundle(record).value(), bundle);

  // Keeps the header and the encapsulation (2 + 1,120 bytes) and attaches a matching length and
  // body of 15. The framing is consistent, so only the lower bound of 16 can refuse it.
  Bytes fifteen(record.begin(), record.begin() + 1122);
  put_u24(fifteen, 15);
  fifteen.resize(fifteen.size() + 15, 0xCC);
  Bytes trailing = record;
  trailing.push_back(0);
  Bytes short_body(record.begin(), record.end() - 1);
  // Its content does not matter, because the size is compared before anything is read.
  Bytes oversized(kSealedLinkBundleMaxSize + 1, 0);
  expect_errors(
      {
          {"length 15", fifteen, IdentityError::malformed("length out of range")},
          {"one byte more", trailing, IdentityError::trailing_bytes()},
          {"one byte less", short_body, IdentityError::truncated()},
          {"no length", Bytes(record.begin(), record.begin() + 1124), IdentityError::truncated()},
          {"short encapsulation", Bytes(record.begin(), record.begin() + 1121),
           IdentityError::truncated()},
          {"over the largest size", oversized, IdentityError::too_long()},
      },
      [](const Bytes& b) { return decode_sealed_link_bundle(b); });

  // The largest bundle is read.
  bundle.ciphertext.assign(kMaxSealedCiphertext, 0x01);
  // The upper bound is inclusive: 2 + 1,120 + 3 + 16,777,215 = 16,778,340 bytes must still decode.
  const Bytes largest = encode_sealed_link_bundle(bundle);
  ASSERT_EQ(largest.size(), kSealedLinkBundleMaxSize);
  EXPECT_EQ(decode_sealed_link_bundle(largest)->ciphertext.size(), kMaxSealedCiphertext);
}

// Messages built by the reference generator from its own keys.
TEST(IdentityLinkMessages, ReferenceMessagesRoundTrip) {
  const auto& v = testing::identity_vectors();
  // The lookups below rely on a fully loaded vector set, so an incomplete one stops the test here.
  ASSERT_TRUE(v.complete);
  const Bytes& pake = v.records.at("link-pake-message").bytes;
  EXPECT_EQ(encode_link_pake_message(decode_link_pake_message(pake).value()), pake);
  const Bytes& offer = v.records.at("link-device-offer").bytes;
  const auto decoded = decode_link_device_offer(offer);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
  // The last letter takes two bytes in UTF-8, so this name of 8 characters is 9 bytes long.
  EXPECT_EQ(decoded->name, "Laptop \u00e9");
  EXPECT_EQ(encode_link_device_offer(*decoded), offer);
  const Bytes& bundle = v.records.at("sealed-link-bundle").bytes;
  EXPECT_EQ(encode_sealed_link_bundle(decode_sealed_link_bundle(bundle).value()), bundle);
}

}  // namespace
}  // namespace marvek::identity::codec

/*
 * Runs both sides of a device link in one process and checks the code, the exchange and the sealed
 * bundle against fixed values and against altered input. The flow is that of a link: start_offer
 * and start_join each turn the code into a message, finish_offer and finish_join take the other
 * side's message, check_device_offer confirms the joining device, and seal_link_bundle and
 * open_link_bundle carry the transfer across. Tests that compare exact bytes feed in a scripted
 * random source; link_with leaves the default one, so two links made with one code still get
 * different keys.
 */
#include "identity/link/link.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "identity/testing/records.hpp"

namespace marvek::identity::link {
namespace {

namespace t = marvek::identity::testing;
using marvek::crypto::testing::from_hex;

std::string text(const SecretBytes& s) { return std::string(s.view().begin(), s.view().end()); }
// The view borrows the characters, so the string must outlive every use of the result; the callers
// here pass literals.
ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Hands out `bytes` in order, then fails.
crypto::RandomSource fixed_random(Bytes bytes) {
  // The position sits behind a shared pointer so that copies of the source carry on from the same
  // place instead of replaying the bytes.
  auto at = std::make_shared<std::size_t>(0);
  return
      [bytes = std::move(bytes), at](std::span<std::uint8_t> out) -> Result<void, IdentityError> {
        // A request is served whole or not at all: with 16 bytes held, one draw of 16 succeeds and
        // the next one fails without touching the output.
        if (*at + out.size() > bytes.size()) return fail(IdentityError::randomness());
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*at), out.size(), out.begin());
        *at += out.size();
        return {};
      };
}

// python3-spake2's exchange under the link identities (tools/vectors/spake2.txt, "link-code").
struct PakeVector {
  // The entropy fields drive start_offer (a) and start_join (b); each message is a side byte
  // followed by a 32-byte point.
  Bytes code, entropy_a, entropy_b, message_a, message_b, key;
};
const PakeVector& pake_vector() {
  // Built once, on first use, and shared by later calls.
  static const PakeVector v = [] {
    PakeVector out;
    const auto records = marvek::crypto::testing::read_vector_file(MARVEK_VECTOR_DIR "/spake2.txt");
    for (const auto& r : records.value()) {
      // Fields 3 to 5 of the record are not used here.
      if (r[0] != "exchange" || r[1] != "link-code") continue;
      out = {from_hex(r[2]).value(), from_hex(r[6]).value(), from_hex(r[7]).value(),
             from_hex(r[8]).value(), from_hex(r[9]).value(), from_hex(r[10]).value()};
    }
    return out;
  }();
  return v;
}

TEST(LinkCode, FormatCheck) {
  // White space is dropped at the two ends only; inside the code it is refused like any other
  // stray character. The prefix may be a lone 0 but has no leading zeros otherwise, so "00" and
  // "017" fail, and it must fit 32 bits: 4294967295 passes and 4294967296 does not.
  const struct {
    std::string typed;
    std::string accepted;  // empty: refused
  } cases[] = {
      {" \t417-2290-7713\n", "417-2290-7713"},
      {"0-0000-0000", "0-0000-0000"},
      {"4294967295-1234-5678", "4294967295-1234-5678"},  // above 999, still 32 bits
      {"\u3000"
       "5-1234-5678\u2003",
       "5-1234-5678"},  // Unicode white space at the ends
      {"417-2290 -7713", ""},
      {"417-2290-771", ""},
      {"00-1234-5678", ""},
      {"017-1234-5678", ""},
      {"4294967296-1234-5678", ""},
      {"417-2290-7713-1", ""},
      {"417\u20132290-7713", ""},  // en dash
      {"41a-2290-7713", ""},
      {"-2290-7713", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_link_code(c.typed);
    if (c.accepted.empty()) {
      ASSERT_FALSE(parsed) << c.typed;
      // Every refusal gives the same message, whichever part of the format was broken.
      EXPECT_EQ(parsed.error().message(), "malformed field: link code format") << c.typed;
    } else {
      ASSERT_TRUE(parsed) << c.typed;
      EXPECT_EQ(text(*parsed), c.accepted);
    }
  }
}

TEST(LinkCode, DigitsSkipHighBytesAndTheOfferTakesItsPrefixFromAFirstDraw) {
  // 250 to 255 are skipped; the first draw ends when 8 digits are there.
  Bytes draw = {250, 1, 255, 12, 23, 34, 45, 56, 67, 78, 89, 251, 0, 0, 0, 0};
  // A byte below 250 gives its value modulo 10, so 1, 12, 23 up to 78 become the digits 1 to 8,
  // and 89 is left over. The 250 values split evenly over ten digits; letting 250 to 255 in would
  // favour 0 to 5.
  auto code = generate_link_code(42, fixed_random(draw));
  ASSERT_TRUE(code);
  EXPECT_EQ(text(*code), "42-1234-5678");

  // Too few digits in one draw: a second one is taken.
  Bytes short_draw(16, 250);
  // The only usable byte gives the digit 9, which is kept. The second draw then supplies 1 to 7,
  // and its 8 is not needed.
  short_draw[0] = 9;
  Bytes second = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes both = short_draw;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(text(*generate_link_code(0, fixed_random(both))), "0-9123-4567");

  // The offer's first draw "0-1234-5678" gives prefix 678, leading zeros dropped for "0-0000-0042".
  Bytes offer = draw;
  offer.insert(offer.end(), draw.begin(), draw.end());
  EXPECT_EQ(text(*generate_offer_code(fixed_random(offer))), "678-1234-5678");
  // The eight digits are 00000042, whose last three, 042, are read as a number. Keeping the zero
  // would give a prefix that parse_link_code refuses, as it does "017".
  Bytes zeros = {0, 0, 0, 0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  zeros.insert(zeros.end(), draw.begin(), draw.end());
  EXPECT_EQ(text(*generate_offer_code(fixed_random(zeros))), "42-1234-5678");

  EXPECT_EQ(generate_link_code(1, fixed_random({})).error(), IdentityError::randomness());
  // One draw is enough for the prefix but not for the digits after it, so the failure of the
  // second draw must come through instead of a partial code.
  EXPECT_EQ(generate_offer_code(fixed_random(draw)).error(), IdentityError::randomness());
}

TEST(LinkExchange, MessagesAndKeyMatchTheReferenceAndKeysMatchPython) {
  const PakeVector& v = pake_vector();
  // With the recorded entropy in place of system randomness, the messages and the key can be
  // compared byte for byte.
  auto offer = start_offer(v.code, fixed_random(v.entropy_a));
  auto join = start_join(v.code, fixed_random(v.entropy_b));
  ASSERT_TRUE(offer && join);
  EXPECT_EQ(Bytes(offer->message.begin(), offer->message.end()), v.message_a);
  EXPECT_EQ(Bytes(join->message.begin(), join->message.end()), v.message_b);
  auto finished = finish_offer(*offer, join->message);
  ASSERT_TRUE(finished);
  EXPECT_EQ(Bytes(finished->key.view().begin(), finished->key.view().end()), v.key);

  // Python's hashlib and hmac over this exchange and a 42-byte body.
  Bytes body = {0x11, 0x01};
  for (std::uint8_t i = 0; i < 40; ++i) body.push_back(i);
  // The offer's message goes in before the join's, and the body is bound in as well, so both sides
  // need the same three inputs to reach the same keys.
  auto keys = derive_link_keys(finished->key, v.message_a, v.message_b, body);
  ASSERT_TRUE(keys);
  auto hex = [](std::span<const std::uint8_t> b) { return Bytes(b.begin(), b.end()); };
  EXPECT_EQ(hex(keys->transcript.view()),
            from_hex("2736359b45ae8524c8870a2b02b9ac43326921cb680003b93ce6273155d47b51").value());
  EXPECT_EQ(hex(keys->confirm_key.view()),
            from_hex("45d14c273f87d2980c2529731a5d185899e6c68c9f23e882adcb59f893b8478d").value());
  EXPECT_EQ(hex(keys->psk.view()),
            from_hex("ed24415c3a155067ab296c8fd235ef680f450febef5b48ef5a3846e7a5e6883e").value());
  EXPECT_EQ(hex(confirmation(*keys)),
            from_hex("a3242d1d1d4fe21cdeacb5f0714c9be336eb1c6aff3eca21e692c1b4ba2f59a7").value());
  // The layout is one length byte, the 21 label bytes from index 1, and the 32-byte transcript
  // from index 22.
  const BundleInfo info = bundle_info(keys->transcript.view());
  EXPECT_EQ(info[0], 21);
  EXPECT_EQ(Bytes(info.begin() + 1, info.begin() + 22),
            Bytes(kLinkLabel.begin(), kLinkLabel.end()));
  EXPECT_EQ(Bytes(info.begin() + 22, info.end()), hex(keys->transcript.view()));
}

// State of both devices after the messages were exchanged: device and joined belong to the joining
// side, offered to the existing one.
struct Linked {
  DeviceKeys device = *keystore::generate_device_keys();
  OfferResult offered;
  JoinResult joined;
};

Linked link_with(std::string_view offer_code, std::string_view join_code) {
  auto offer = start_offer(bytes_of(offer_code));
  auto join = start_join(bytes_of(join_code));
  Linked l{*keystore::generate_device_keys(), {}, {}};
  auto joined = finish_join(*join, offer->message, l.device, "Phone");
  auto offered = finish_offer(*offer, join->message);
  // Both finishes succeed even when the codes differ. Each side then holds a different key, and
  // nothing reports it until check_device_offer.
  EXPECT_TRUE(joined && offered);
  l.joined = std::move(*joined);
  l.offered = std::move(*offered);
  return l;
}

TEST(LinkExchange, OnlyTheConfirmationShowsAWrongCodeOrAChangedOffer) {
  Linked good = link_with("1-2345-6789", "1-2345-6789");
  auto checked = check_device_offer(good.offered, good.joined.offer);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->device, good.device.public_keys());
  EXPECT_EQ(checked->name, "Phone");
  // sodium_memcmp returns 0 for equal bytes, so this shows that both sides arrived at the same
  // psk.
  EXPECT_EQ(0,
            sodium_memcmp(checked->keys.psk.view().data(), good.joined.keys.psk.view().data(), 32));

  Linked wrong = link_with("1-2345-6789", "1-2345-6788");
  EXPECT_EQ(check_device_offer(wrong.offered, wrong.joined.offer).error(),
            IdentityError::link_authentication());

  // Changes are made to copies, so good stays valid for the next case. The confirmation covers the
  // name and the keys: one flipped bit gives the same error as a wrong code.
  codec::LinkDeviceOffer renamed = good.joined.offer;
  renamed.name = "Phone 2";
  EXPECT_EQ(check_device_offer(good.offered, renamed).error(),
            IdentityError::link_authentication());
  codec::LinkDeviceOffer other_key = good.joined.offer;
  other_key.signature_key[0] ^= 1;
  EXPECT_EQ(check_device_offer(good.offered, other_key).error(),
            IdentityError::link_authentication());
}

TEST(LinkExchange, UnacceptableMessagesAreRefusedBeforeAnyKey) {
  auto offer = start_offer(bytes_of("1-2345-6789"));
  auto join = start_join(bytes_of("1-2345-6789"));
  ASSERT_TRUE(offer && join);
  // Builds a message of the right length, 33 bytes, so that the refusal comes from its content and
  // not its size.
  auto with_point = [](std::uint8_t side, std::string_view hex) {
    Bytes m = {side};
    const Bytes point = from_hex(hex).value();
    m.insert(m.end(), point.begin(), point.end());
    return m;
  };
  const Bytes identity =
      with_point(0x42, "0100000000000000000000000000000000000000000000000000000000000000");
  const Bytes order8 =
      with_point(0x42, "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  // y = p + 1 encodes the identity non-canonically.
  const Bytes non_canonical =
      with_point(0x42, "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // The point is the one the join really sent. Only the side byte changes, from 0x42 to the
  // offer's own 0x41, so the refusal rests on that byte alone.
  Bytes own_side(join->message.begin(), join->message.end());
  own_side[0] = 0x41;
  for (const Bytes& bad : {identity, order8, non_canonical, own_side}) {
    EXPECT_EQ(finish_offer(*offer, bad).error(), IdentityError::link_authentication());
  }
  DeviceKeys device = *keystore::generate_device_keys();
  // The same check in the other direction: the joining side must not take a message marked with
  // its own side byte.
  Bytes reflected(offer->message.begin(), offer->message.end());
  reflected[0] = 0x42;
  EXPECT_EQ(finish_join(*join, reflected, device, "x").error(),
            IdentityError::link_authentication());
}

TEST(LinkBundle, OpensOnlyForItsLinkAndChecksWhatItCarries) {
  const IdentityKey identity_key = t::identity_key();
  const DeviceSigningKey signing = t::device_signing_key(identity_key);
  Linked l = link_with("7-0000-1111", "7-0000-1111");
  auto checked = check_device_offer(l.offered, l.joined.offer);
  ASSERT_TRUE(checked);

  // Issues a fresh certificate for the given device, valid for 1000 seconds from not_before. The
  // seeds are cloned because signing is needed again by later calls.
  auto transfer_for = [&](const DevicePublicKeys& device, std::uint64_t not_before) {
    auto pair =
        keystore::issue_device_certificate(signing, device, "Phone", not_before, not_before + 1000);
    KeyStoreTransfer tr;
    tr.identity_key = identity_key.public_key();
    tr.signing_certificate = signing.certificate();
    tr.device_certificate = pair->certificate;
    tr.device_credential = pair->credential;
    tr.signing_seeds = SigningSeeds{signing.ml_dsa_seed().clone(), signing.ed25519_seed().clone(),
                                    signing.credential_seed().clone()};
    tr.link_data = SecretBytes(bytes_of(R"({"devices":[]})"));
    return tr;
  };
  auto sealed = seal_link_bundle(*checked, transfer_for(l.device.public_keys(), 1000));
  ASSERT_TRUE(sealed);
  // The size is computed from a second transfer built the same way; only its encoded length
  // matters, not its bytes.
  EXPECT_EQ(
      codec::encode_sealed_link_bundle(*sealed).size(),
      sealed_bundle_size(
          keystore::encode_key_store_transfer(transfer_for(l.device.public_keys(), 1000)).size()));
  auto opened = open_link_bundle(l.device, l.joined.keys, *sealed, 1500);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(text(opened->link_data), R"({"devices":[]})");
  EXPECT_EQ(opened->device_certificate.device_id, l.device.device_id());

  // The certificate window is half open: 999 is one second too early, and 2000, the end itself,
  // already counts as expired.
  EXPECT_EQ(open_link_bundle(l.device, l.joined.keys, *sealed, 999).error(),
            IdentityError::not_yet_valid());
  EXPECT_EQ(open_link_bundle(l.device, l.joined.keys, *sealed, 2000).error(),
            IdentityError::expired());
  // Another link's keys, or another device's X-Wing key, cannot open it.
  Linked other = link_with("7-0000-1111", "7-0000-1111");
  // The other link used the same code, yet its own randomness gave it other keys.
  EXPECT_FALSE(open_link_bundle(l.device, other.joined.keys, *sealed, 1500));
  EXPECT_FALSE(open_link_bundle(other.device, l.joined.keys, *sealed, 1500));
  codec::SealedLinkBundle changed = *sealed;
  // A single changed ciphertext bit must make opening fail, not yield altered content.
  changed.ciphertext.back() ^= 1;
  EXPECT_FALSE(open_link_bundle(l.device, l.joined.keys, changed, 1500));

  // The existing device seals only a transfer that certifies the offered keys.
  EXPECT_EQ(seal_link_bundle(*checked, transfer_for(other.device.public_keys(), 1000)).error(),
            IdentityError::key_mismatch());

  // A signing key that does not give the certificate's keys is refused on opening.
  KeyStoreTransfer wrong_seeds = transfer_for(l.device.public_keys(), 1000);
  // Sealing does not compare the seeds with the certificate, as the success below shows, so the
  // opening side has to. One wrong seed of the three is enough for a refusal.
  wrong_seeds.signing_seeds->credential_seed = t::seed(99);
  auto resealed = seal_link_bundle(*checked, wrong_seeds);
  ASSERT_TRUE(resealed);
  EXPECT_EQ(open_link_bundle(l.device, l.joined.keys, *resealed, 1500).error(),
            IdentityError::key_mismatch());
}

}  // namespace
}  // namespace marvek::identity::link

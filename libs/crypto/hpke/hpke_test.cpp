/*
 * Checks the hybrid encryption against stored reference vectors, then checks what it refuses. The
 * vector file is parsed once into named cases, and the tests share that read-only map. Because
 * each case supplies both the recipient's seed and the sender's randomness, encapsulated keys,
 * ciphertexts and exports can be compared byte for byte on either side. The refusal checks hand in
 * altered inputs and expect a particular error kind. Parameters hold views, so the case or local
 * buffer behind them has to stay alive while they are in use.
 */
#include "crypto/hpke/hpke.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::hpke {
namespace {

using testing::from_hex;
using testing::message_field;

// Unwraps without a check, so the text has to be valid hex.
Bytes field(const std::string& text) { return from_hex(text).value(); }
// Copies the secret into ordinary bytes, which EXPECT_EQ can compare with the expected Bytes of a
// vector.
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

// One `seal` record; `ciphertext` carries the 16-byte tag at its end.
struct Message {
  std::uint64_t seq;
  Bytes aad, plaintext, ciphertext;
};
// One `export` record: `length` is the number of bytes to request and has to equal the size of
// `secret` for the comparison to hold.
struct Export {
  Bytes context;
  std::size_t length;
  Bytes secret;
};
// One `hpke` record together with the `seal` and `export` records that name it.
struct Case {
  Aead aead;
  Mode mode;
  Bytes seed, info, psk, psk_id, ekm, enc;
  std::vector<Message> messages;
  std::vector<Export> exports;

  // The last three members are views into this Case, so the Case has to outlive the result. The
  // braces match by position: info, psk and psk_id share a type, and swapping them would still
  // compile.
  Parameters params() const { return {aead, mode, info, psk, psk_id}; }
  // Ekm has a fixed extent, so `ekm` has to hold exactly xwing::kEncapsulationRandomSize bytes.
  Ekm ekm_span() const { return Ekm(ekm.data(), ekm.size()); }
  // Reads the first 32 bytes of `seed`, which must be at least that long.
  xwing::DecapsulationKey key() const {
    return xwing::DecapsulationKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32))
        .value();
  }
};

// Parses the vectors on the first call and returns the same map afterwards, so references into it
// and the views from params() stay valid across tests.
const std::map<std::string, Case>& cases() {
  static const std::map<std::string, Case> all = [] {
    std::map<std::string, Case> out;
    const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/kem.txt");
    EXPECT_TRUE(records.has_value());
    // An unreadable file is recorded as a failure above and then treated as an empty list, which
    // leaves the map empty.
    for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
      // Field 0 is the record kind and field 1 the case name. A record with another kind or field
      // count is skipped silently.
      if (r[0] == "hpke" && r.size() == 10) {
        Case c;
        // Any text but `aes128gcm` selects ChaCha20-Poly1305; likewise any mode but `psk` selects
        // base.
        c.aead = r[2] == "aes128gcm" ? Aead::Aes128Gcm : Aead::ChaCha20Poly1305;
        c.mode = r[3] == "psk" ? Mode::Psk : Mode::Base;
        c.seed = field(r[4]);
        c.info = field(r[5]);
        c.psk = field(r[6]);
        c.psk_id = field(r[7]);
        c.ekm = field(r[8]);
        c.enc = field(r[9]);
        out[r[1]] = std::move(c);
      } else if (r[0] == "seal" && r.size() == 6) {
        // `at` throws for an unknown name, so a case's `hpke` record has to come before its `seal`
        // and `export` records.
        out.at(r[1]).messages.push_back(
            {std::stoull(r[2]), field(r[3]), message_field(r[4]).value(), field(r[5])});
      } else if (r[0] == "export" && r.size() == 5) {
        out.at(r[1]).exports.push_back({field(r[2]), std::stoul(r[3]), field(r[4])});
      }
    }
    return out;
  }();
  return all;
}

TEST(Hpke, SenderAndRecipientMatchTheReference) {
  // Without this count, an empty map would let the loop pass with nothing checked.
  ASSERT_EQ(cases().size(), 4u);
  for (const auto& [name, c] : cases()) {
    SCOPED_TRACE(name);
    const auto key = c.key();
    auto sender = setup_sender(c.params(), key.public_key(), c.ekm_span());
    ASSERT_TRUE(sender.has_value()) << sender.error().debug();
    // Encapsulation is deterministic once the ekm is given, so the bytes can be compared exactly.
    EXPECT_EQ(sender->encapsulated_key, c.enc);
    auto recipient = setup_recipient(c.params(), key, c.enc);
    ASSERT_TRUE(recipient.has_value()) << recipient.error().debug();
    ASSERT_FALSE(c.messages.empty());
    for (const Message& m : c.messages) {
      // Later messages are reached by setting the sequence, not by sealing the ones between.
      sender->context.set_sequence(m.seq);
      // Both sides need the same number, since the nonce is the base nonce combined with the
      // sequence.
      recipient->set_sequence(m.seq);
      auto sealed = sender->context.seal(m.aad, m.plaintext);
      ASSERT_TRUE(sealed.has_value());
      EXPECT_EQ(*sealed, m.ciphertext) << m.seq;
      EXPECT_EQ(sender->context.sequence(), m.seq + 1);
      // Opens the vector's ciphertext rather than `sealed`, so the recipient is tested
      // independently of the sender.
      auto opened = recipient->open(m.aad, m.ciphertext);
      ASSERT_TRUE(opened.has_value()) << m.seq;
      EXPECT_EQ(*opened, m.plaintext);
    }
    // Exports come from the exporter secret and not from the sequence, so they still match after
    // the messages have moved it.
    for (const Export& e : c.exports) {
      auto from_sender = sender->context.export_secret(e.context, e.length);
      auto from_recipient = recipient->export_secret(e.context, e.length);
      ASSERT_TRUE(from_sender.has_value() && from_recipient.has_value());
      EXPECT_EQ(bytes_of(*from_sender), e.secret);
      EXPECT_EQ(bytes_of(*from_recipient), e.secret);
    }
  }
}

TEST(Hpke, SingleShotFormsMatchTheReference) {
  for (const auto& [name, c] : cases()) {
    SCOPED_TRACE(name);
    const auto key = c.key();
    const Message& first = c.messages.front();
    // The single-shot forms work at sequence number 0, so only a vector with that number can match
    // them.
    ASSERT_EQ(first.seq, 0u);
    auto sealed = seal(c.params(), key.public_key(), first.aad, first.plaintext, c.ekm_span());
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->encapsulated_key, c.enc);
    EXPECT_EQ(sealed->ciphertext, first.ciphertext);
    auto opened = open(c.params(), key, c.enc, first.aad, first.ciphertext);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, first.plaintext);

    // `send_export` encapsulates anew, yet with the same ekm it must give the same encapsulated
    // key as `seal` did.
    const Export& e = c.exports.front();
    auto sent = send_export(c.params(), key.public_key(), e.context, e.length, c.ekm_span());
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->encapsulated_key, c.enc);
    EXPECT_EQ(bytes_of(sent->secret), e.secret);
    auto received = receive_export(c.params(), key, c.enc, e.context, e.length);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(bytes_of(*received), e.secret);
  }
}

// Uses a psk case because the psk and psk id rows would be refused as inconsistent in base mode,
// before any decryption took place.
TEST(Hpke, OpeningWithAnyChangedInputFailsAuthentication) {
  const Case& c = cases().at("psk-chacha");
  const auto key = c.key();
  const Message& m = c.messages.front();
  const Bytes other = {'x'};
  Bytes flipped_ct = m.ciphertext;
  flipped_ct[3] ^= 0x10;
  Bytes flipped_tag = m.ciphertext;
  // The tag is appended to the ciphertext, so the last byte belongs to it, while byte 3 above
  // belongs to the encrypted message.
  flipped_tag.back() ^= 0x01;
  Bytes flipped_enc = c.enc;
  // Byte 500 lies in the ML-KEM part, the first 1,088 of the 1,120 bytes. ML-KEM answers a changed
  // ciphertext with a different shared secret instead of an error, so the change only shows when
  // the tag is checked.
  flipped_enc[500] ^= 0x01;
  Bytes wrong_psk = c.psk;
  wrong_psk[0] ^= 0x01;
  // Has to differ from the message's own aad, or its row would open successfully.
  const Bytes wrong_aad = {'C', 'o', 'u', 'n', 't', '-', '1'};

  // Holds views only, so the altered buffers above must outlive the table.
  struct Variant {
    const char* name;
    Parameters params;
    ByteView enc, aad, ciphertext;
  };
  const Parameters good = c.params();
  // Each row departs from the good inputs in one place. The psk, psk id, info and aead all enter
  // the key schedule, so changing one gives another key and the tag no longer fits. The last two
  // rows test length: 16 bytes parse as an empty message with a tag, and 15 cannot even hold a
  // tag.
  const Variant variants[] = {
      {"psk",
       {good.aead, good.mode, good.info, wrong_psk, good.psk_id},
       c.enc,
       m.aad,
       m.ciphertext},
      {"psk id", {good.aead, good.mode, good.info, good.psk, other}, c.enc, m.aad, m.ciphertext},
      {"info", {good.aead, good.mode, other, good.psk, good.psk_id}, c.enc, m.aad, m.ciphertext},
      {"aead",
       {Aead::Aes128Gcm, good.mode, good.info, good.psk, good.psk_id},
       c.enc,
       m.aad,
       m.ciphertext},
      {"aad", good, c.enc, wrong_aad, m.ciphertext},
      {"ciphertext bit", good, c.enc, m.aad, flipped_ct},
      {"tag bit", good, c.enc, m.aad, flipped_tag},
      {"encapsulated key bit", good, flipped_enc, m.aad, m.ciphertext},
      {"truncated to the tag", good, c.enc, m.aad, ByteView(m.ciphertext).last(kTagSize)},
      {"shorter than a tag", good, c.enc, m.aad, ByteView(m.ciphertext).first(kTagSize - 1)},
  };
  for (const Variant& v : variants) {
    auto opened = open(v.params, key, v.enc, v.aad, v.ciphertext);
    ASSERT_FALSE(opened.has_value()) << v.name;
    EXPECT_EQ(opened.error().kind(), CryptoError::Kind::AuthenticationFailure) << v.name;
  }

  // A failed open leaves the context where it was: the right message still opens after it.
  auto recipient = setup_recipient(good, key, c.enc);
  ASSERT_TRUE(recipient.has_value());
  EXPECT_FALSE(recipient->open(m.aad, flipped_ct).has_value());
  // Had the failed open moved the sequence to 1, the next open would use another nonce and reject
  // the right message.
  EXPECT_EQ(recipient->sequence(), 0u);
  EXPECT_TRUE(recipient->open(m.aad, m.ciphertext).has_value());
}

TEST(Hpke, PskInputsMustMatchTheMode) {
  const Case& c = cases().at("psk-chacha");
  const auto key = c.key();
  // Parentheses give 32 bytes of value 1; braces would give the two bytes 32 and 1.
  const Bytes psk(32, 1), psk_id = {'i', 'd'};
  const struct {
    const char* name;
    Mode mode;
    ByteView psk, psk_id;
  } refused[] = {
      {"psk without id", Mode::Psk, psk, {}},
      {"id without psk", Mode::Psk, {}, psk_id},
      {"psk mode without either", Mode::Psk, {}, {}},
      {"base mode with both", Mode::Base, psk, psk_id},
      {"base mode with a psk", Mode::Base, psk, {}},
  };
  // Keys, ekm and encapsulated key are all valid here, so the psk inputs are the only cause for
  // refusal, and both sides must report it alike.
  for (const auto& r : refused) {
    const Parameters params{Aead::ChaCha20Poly1305, r.mode, c.info, r.psk, r.psk_id};
    auto sender = setup_sender(params, key.public_key(), c.ekm_span());
    ASSERT_FALSE(sender.has_value()) << r.name;
    EXPECT_EQ(sender.error().kind(), CryptoError::Kind::InconsistentPsk) << r.name;
    auto recipient = setup_recipient(params, key, c.enc);
    ASSERT_FALSE(recipient.has_value()) << r.name;
    EXPECT_EQ(recipient.error().kind(), CryptoError::Kind::InconsistentPsk) << r.name;
  }
}

TEST(Hpke, RefusesBadKeysSequenceEndAndOverlongExports) {
  const Case& c = cases().at("base-chacha");
  const auto key = c.key();
  Bytes short_key = key.public_key();
  short_key.pop_back();
  EXPECT_EQ(setup_sender(c.params(), short_key, c.ekm_span()).error().kind(),
            CryptoError::Kind::Length);
  // One byte short of the 1,120-byte encapsulated key.
  EXPECT_EQ(setup_recipient(c.params(), key, ByteView(c.enc).first(1119)).error().kind(),
            CryptoError::Kind::Length);
  // A low-order X25519 share in the encapsulated key.
  Bytes low_order = c.enc;
  // The X25519 share is the last 32 bytes; the ML-KEM part before it is left intact.
  std::fill(low_order.end() - 32, low_order.end(), 0);
  EXPECT_EQ(setup_recipient(c.params(), key, low_order).error().kind(),
            CryptoError::Kind::DecapsulationFailure);

  auto sender = setup_sender(c.params(), key.public_key(), c.ekm_span());
  ASSERT_TRUE(sender.has_value());
  // The first seal uses UINT64_MAX - 1 and advances to UINT64_MAX. The second cannot advance from
  // there and is refused, so the counter never wraps round to a nonce already used.
  sender->context.set_sequence(UINT64_MAX - 1);
  EXPECT_TRUE(sender->context.seal({}, {}).has_value());
  EXPECT_EQ(sender->context.seal({}, {}).error().kind(), CryptoError::Kind::MessageLimit);

  // One byte over the limit, 8,161, is refused; exactly 8,160 succeeds below, even with a
  // 5,000-byte exporter context.
  EXPECT_EQ(sender->context.export_secret({}, kMaxExportSize + 1).error().kind(),
            CryptoError::Kind::ExportTooLong);
  auto longest = sender->context.export_secret(Bytes(5000, 7), kMaxExportSize);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), kMaxExportSize);
}

TEST(Hpke, FreshRandomnessGivesFreshEncapsulations) {
  const Case& c = cases().at("base-chacha");
  const auto key = c.key();
  // No ekm is passed, so each call draws its own randomness. The info bytes merely serve as a
  // plaintext.
  auto a = seal(c.params(), key.public_key(), {}, c.info);
  auto b = seal(c.params(), key.public_key(), {}, c.info);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->encapsulated_key, b->encapsulated_key);
  auto opened = open(c.params(), key, a->encapsulated_key, {}, a->ciphertext);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, c.info);
}

}  // namespace
}  // namespace marvek::crypto::hpke

namespace marvek::crypto::hpke {
namespace {

// The ephemeral key pair of RFC 9180's first example; what @hpke/core seals with DHKEM(X25519)
// is opened by the MLS suite tests from their committed vectors.
TEST(HpkeX25519, SealsToTheGivenEphemeralKeyAndOpens) {
  const Bytes ephemeral = field("52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736");
  const Bytes recipient_private =
      field("4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8");
  // Derives the recipient's public key from the private one, so the two cannot disagree.
  const auto public_array =
      x25519::public_key(std::span<const std::uint8_t, 32>(recipient_private.data(), 32)).value();
  const Bytes recipient_public(public_array.begin(), public_array.end());
  const Bytes info = field("4f6465206f6e2061204772656369616e2055726e");
  const Bytes aad = field("436f756e742d30");
  const Bytes plaintext = field("4265617574792069732074727574682c20747275746820626561757479");
  const Parameters params{Aead::Aes128Gcm, Mode::Base, info, {}, {}};

  const auto sealed = seal_x25519(params, recipient_public, aad, plaintext,
                                  X25519Ephemeral(ephemeral.data(), ephemeral.size()));
  ASSERT_TRUE(sealed) << sealed.error().debug();
  // This is the public key of the given ephemeral private key, so it does not depend on the
  // recipient or the message.
  EXPECT_EQ(sealed->encapsulated_key,
            field("37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431"));
  const Bytes& ciphertext = sealed->ciphertext;
  EXPECT_EQ(ciphertext.size(), plaintext.size() + kTagSize);

  const std::span<const std::uint8_t, 32> key(recipient_private.data(), 32);
  const auto opened = open_x25519(params, key, sealed->encapsulated_key, aad, ciphertext);
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, plaintext);

  Bytes changed = ciphertext;
  // Flips a bit of the encrypted message; the key agreement still succeeds, so the error comes
  // from the tag and not from decapsulation.
  changed[0] ^= 1;
  EXPECT_EQ(open_x25519(params, key, sealed->encapsulated_key, aad, changed).error().kind(),
            CryptoError::Kind::AuthenticationFailure);
  // A low-order ephemeral key (zero) cannot be opened.
  const Bytes zero(32, 0);
  EXPECT_EQ(open_x25519(params, key, zero, aad, ciphertext).error().kind(),
            CryptoError::Kind::DecapsulationFailure);
  // A 31-byte recipient key is refused for its length; no ephemeral key is needed to see that.
  EXPECT_EQ(
      seal_x25519(params, ByteView(recipient_public).first(31), aad, plaintext).error().kind(),
      CryptoError::Kind::Length);
}

}  // namespace
}  // namespace marvek::crypto::hpke

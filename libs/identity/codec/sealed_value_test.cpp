/*
 * Tests sealed values from key derivation up to store files. Reference vectors fix the derived
 * keys and exact record bytes; the other tests seal with random salts and check sizes, errors and
 * round trips instead. Tampered input may be refused by the decoder or by the opener, and the
 * expected error shows which one caught it. The boundary tests allocate plaintexts of about 16
 * MiB.
 */
#include "identity/codec/sealed_value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/testing/sealing_vectors.hpp"

namespace marvek::identity::codec {
namespace {

using testing::sealing_vectors;

// A view, not a copy: b must hold at least 32 bytes and outlive the result.
MasterKeyView master_of(const Bytes& b) { return MasterKeyView(b.data(), 32); }
// Copies the whole of b, so b may have at most 32 bytes; a shorter one leaves zeros at the end.
SealSalt salt_of(const Bytes& b) {
  SealSalt s{};
  std::copy(b.begin(), b.end(), s.begin());
  return s;
}
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

const Bytes kMaster(32, 0x11);
const Bytes kOtherMaster(32, 0x12);

// The source is static because callers get a reference to it. It reports failure without touching
// the buffer.
const crypto::RandomSource& failing_random() {
  static const crypto::RandomSource source = [](std::span<std::uint8_t>) {
    return Result<void, IdentityError>(fail(IdentityError::randomness()));
  };
  return source;
}

TEST(SealedValue, KeysAndRecordsMatchTheReference) {
  const auto& v = sealing_vectors();
  ASSERT_TRUE(v.complete);
  for (const auto& d : v.derive) {
    // The derived key is compared on its own first, so a wrong derivation shows up apart from a
    // wrong encryption.
    const auto key =
        derive_seal_key(master_of(d.master), static_cast<std::uint8_t>(d.purpose), salt_of(d.salt));
    EXPECT_EQ(Bytes(key.view().begin(), key.view().end()), d.key) << d.purpose;
  }
  for (const auto& s : v.seal) {
    const auto purpose = static_cast<std::uint8_t>(s.purpose);
    // The reference bytes can be matched only with the vector's own salt; `seal` would draw
    // another one.
    auto sealed = seal_with_salt(master_of(s.master), purpose, s.plaintext, salt_of(s.salt));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(encode_sealed_value(*sealed), s.sealed) << s.plaintext.size();
    auto decoded = decode_sealed_value(s.sealed);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *sealed);
    auto opened = open_sealed(*decoded, master_of(s.master), purpose);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes_of(*opened), s.plaintext);
  }
}

TEST(SealedValue, EmptyPlaintextIsTheTagAloneAndEverySealIsFresh) {
  auto a = seal(master_of(kMaster), 1, {});
  auto b = seal(master_of(kMaster), 1, {});
  ASSERT_TRUE(a && b);
  const Bytes ea = encode_sealed_value(*a), eb = encode_sealed_value(*b);
  // 38 header bytes, no encrypted bytes and a 16-byte tag. The length field at 35 to 37 counts the
  // tag, so it reads 0, 0, 16 rather than zero.
  EXPECT_EQ(ea.size(), 54u);
  EXPECT_EQ((std::vector<std::uint8_t>{ea[35], ea[36], ea[37]}),
            (std::vector<std::uint8_t>{0, 0, 16}));
  EXPECT_NE(a->salt, b->salt);
  // Both plaintexts are empty, so the ciphertexts are tags alone; they differ because each salt
  // leads to another key.
  EXPECT_NE(a->ciphertext, b->ciphertext);
  for (const auto* v : {&*a, &*b}) {
    auto opened = open_sealed(*v, master_of(kMaster), 1);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
  }
}

TEST(SealedValue, EveryTamperingIsRefusedWithItsText) {
  const Bytes plaintext{'s', 'e', 'c', 'r', 'e', 't'};
  // This record has 60 bytes: 38 of header, 6 encrypted and 16 of tag, so the length byte at 37 is
  // 22. Writing 15 there falls below the tag size, and 23 asks for one byte more than is left.
  const Bytes good = encode_sealed_value(*seal(master_of(kMaster), 1, plaintext));
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint8_t open_as;
    const Bytes* master;
    std::string text;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  const std::string decryption = "decryption failed: wrong key, or the data was modified";
  // The relabelled value is opened as 5, so it passes the purpose check and fails at the tag: key
  // and associated data were made with purpose 1. Flipping bits with XOR guarantees that the byte
  // really changes.
  const std::vector<Case> cases = {
      {"purpose 1 relabelled 5", with(2, 5), 5, &kMaster, decryption},
      {"salt byte", with(3, good[3] ^ 0x80), 1, &kMaster, decryption},
      {"last salt byte", with(34, good[34] ^ 1), 1, &kMaster, decryption},
      {"ciphertext byte", with(38, good[38] ^ 1), 1, &kMaster, decryption},
      {"tag byte", with(good.size() - 1, good.back() ^ 1), 1, &kMaster, decryption},
      {"length 15", with(37, 15), 1, &kMaster, "malformed field: length out of range"},
      {"length beyond the input", with(37, 23), 1, &kMaster,
       "input ended before the structure was complete"},
      {"one trailing byte", trailing, 1, &kMaster, "trailing bytes after the structure"},
      {"wrong master key", good, 1, &kOtherMaster, decryption},
      {"opened as another purpose", good, 5, &kMaster,
       "malformed field: sealed for another purpose"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_sealed_value(c.bytes);
    std::string text;
    // Structural damage ends in the decoder; the rest decodes well and must be refused by
    // `open_sealed`.
    if (!decoded) {
      text = decoded.error().message();
    } else {
      auto opened = open_sealed(*decoded, master_of(*c.master), c.open_as);
      ASSERT_FALSE(opened) << c.name;
      text = opened.error().message();
    }
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(SealedValue, DecodingTestsItsRulesInOrder) {
  struct Case {
    Bytes bytes;
    IdentityError error;
  };
  // Two header bytes, the purpose and 32 bytes of salt make 35, so 37 bytes end after two of the
  // three length bytes.
  Bytes short_length(37, 0);
  short_length[0] = 0x20;
  short_length[1] = 1;
  short_length[2] = 1;
  // A wrong kind, version or purpose is reported even when the input ends right after it, so each
  // field is judged before the next is read. The last row has a valid kind byte but a wrong
  // version, and the size limit still comes first.
  const std::vector<Case> cases = {
      {{}, IdentityError::truncated()},
      {{0x21}, IdentityError::wrong_kind(0x21)},
      {{0x20}, IdentityError::truncated()},
      {{0x20, 0x02}, IdentityError::unsupported_version(2)},
      {{0x20, 0x01}, IdentityError::truncated()},
      {{0x20, 0x01, 0x09}, IdentityError::malformed("unknown sealed purpose")},
      {{0x20, 0x01, 0x00}, IdentityError::malformed("unknown sealed purpose")},
      {{0x20, 0x01, 0x01}, IdentityError::truncated()},
      {short_length, IdentityError::truncated()},
      {Bytes(kMaxSealedValueSize + 1, 0x20), IdentityError::too_long()},
  };
  for (const Case& c : cases) {
    auto r = decode_sealed_value(c.bytes);
    ASSERT_FALSE(r) << c.bytes.size();
    EXPECT_EQ(r.error(), c.error) << c.bytes.size() << " " << r.error().debug();
  }
}

TEST(SealedValue, UnusedPurposesDecodeButOpenAsNothingElse) {
  // Sealing and decoding both let 3 and 4 through; the refusal comes from the mismatch with the
  // expected purpose, although the master key is right.
  for (std::uint8_t purpose : {3, 4}) {
    auto value = decode_sealed_value(encode_sealed_value(*seal(master_of(kMaster), purpose, {})));
    ASSERT_TRUE(value);
    for (std::uint8_t other : {1, 2, 5}) {
      auto r = open_sealed(*value, master_of(kMaster), other);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), IdentityError::malformed("sealed for another purpose"));
    }
  }
}

TEST(SealedValue, LongestPlaintextFillsTheLengthField) {
  // With the tag this makes 16,777,215 = 0xFFFFFF ciphertext bytes, the most three length bytes
  // can express. One more byte would need a fourth, so both sealing functions must refuse it.
  Bytes plaintext(kMaxSealedPlaintext, 0x5A);
  auto sealed = seal(master_of(kMaster), 5, plaintext);
  ASSERT_TRUE(sealed);
  const Bytes bytes = encode_sealed_value(*sealed);
  EXPECT_EQ(bytes.size(), kMaxSealedValueSize);
  EXPECT_EQ((std::vector<std::uint8_t>{bytes[35], bytes[36], bytes[37]}),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
  auto opened = open_sealed(*decode_sealed_value(bytes), master_of(kMaster), 5);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), kMaxSealedPlaintext);

  plaintext.push_back(0);
  EXPECT_EQ(seal(master_of(kMaster), 5, plaintext).error(), IdentityError::too_long());
  EXPECT_EQ(seal_with_salt(master_of(kMaster), 5, plaintext, SealSalt{}).error(),
            IdentityError::too_long());
}

TEST(SealedValue, StoreFilesStayWithinWhatTheStoreReads) {
  // 16,777,162 bytes plus 54 of header and tag give exactly the 16,777,216 the store reads. One
  // byte more would still fit a sealed value, so the refusal below comes from the store file's own
  // limit.
  Bytes plaintext(kMaxStoreFilePlaintext, 0x33);
  auto bytes = seal_store_file(master_of(kMaster), plaintext);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), kStoreFileReadLimit);
  auto opened = open_store_file(master_of(kMaster), *bytes);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), plaintext.size());

  plaintext.push_back(0);
  EXPECT_EQ(seal_store_file(master_of(kMaster), plaintext).error(), IdentityError::too_long());

  // A store file opens only as purpose 5.
  const Bytes keystore = encode_sealed_value(*seal(master_of(kMaster), 1, {}));
  EXPECT_EQ(open_store_file(master_of(kMaster), keystore).error(),
            IdentityError::malformed("sealed for another purpose"));
}

TEST(SealedValue, AFailingRandomSourceSealsNothing) {
  // The error of the source comes back unchanged, before any key is derived.
  auto r = seal(master_of(kMaster), 1, {}, failing_random());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "operating system randomness unavailable");
}

}  // namespace
}  // namespace marvek::identity::codec

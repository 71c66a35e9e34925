/*
 * Checks the recovery key's text form and the recovery blob against the sealing vectors, then
 * feeds both parsers damaged input and compares the exact errors. The text tests go from key to
 * text and back. The blob tests seal with the salt taken from the vector, so the encoded bytes can
 * be compared whole, and then decode and open the result. Only the first test asserts that the
 * vectors loaded completely; the others reach their entries with `at`, which throws when an entry
 * is absent.
 */
#include "identity/recovery/recovery_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "identity/testing/records.hpp"
#include "identity/testing/sealing_vectors.hpp"

namespace marvek::identity::recovery {
namespace {

using testing::sealing_vectors;

// The span has a fixed extent of 32, so `b` must hold at least 32 bytes; nothing here checks it.
RecoveryKey key_of(const Bytes& b) {
  return RecoveryKey(std::span<const std::uint8_t, 32>(b.data(), 32));
}
std::string text_of(const SecretBytes& s) { return std::string(s.view().begin(), s.view().end()); }
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

// Hands out `bytes` for the first draw.
crypto::RandomSource fixed_random(Bytes bytes) {
  // The bytes are captured by value, so the source can outlive the argument. Each call copies from
  // their start, which needs at least `out.size()` of them.
  return [bytes](std::span<std::uint8_t> out) -> Result<void, IdentityError> {
    std::copy_n(bytes.begin(), out.size(), out.begin());
    return {};
  };
}

TEST(RecoveryKey, TextMatchesTheReferenceAndKeepsItsLayout) {
  const auto& v = sealing_vectors();
  ASSERT_TRUE(v.complete);
  for (const auto& r : v.recovery_text) {
    const std::string text = text_of(recovery_key_text(key_of(r.key)));
    EXPECT_EQ(text, r.text);
    ASSERT_EQ(text.size(), 69u);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Four characters and a dash repeat every 5 positions, so dashes sit at 4, 9, ..., 64. The
      // 14 groups give 56 + 13 = 69 characters, with no dash at the end.
      if (i % 5 == 4) {
        EXPECT_EQ(text[i], '-') << i;
      } else {
        EXPECT_NE(kRecoveryAlphabet.find(text[i]), std::string_view::npos) << i;
      }
    }
    EXPECT_EQ(text.find_first_of("ILOU"), std::string::npos);
    auto parsed = parse_recovery_key_text(text);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::equal(parsed->view().begin(), parsed->view().end(), r.key.begin()));
  }
}

// Each key character is replaced by a valid neighbour, so the text keeps its layout and the
// checksum has to catch the change.
TEST(RecoveryKey, AnyChangedKeyCharacterFailsTheChecksum) {
  const auto& r = sealing_vectors().recovery_text.at(2);
  // The first 51 alphabet characters carry key bits only.
  for (std::size_t i = 0, seen = 0; seen < 51; ++i) {
    // `i` walks the text and `seen` counts characters without dashes. The key's 256 bits fill 51
    // characters (255 bits); the 52nd mixes the last key bit with 4 checksum bits, so the loop
    // stops before it.
    if (i % 5 == 4) continue;
    ++seen;
    std::string changed = r.text;
    // The next alphabet character, or `Y` for `Z`, which has no successor: `9` becomes `A`, and
    // `H` becomes `J`.
    changed[i] =
        changed[i] == 'Z' ? 'Y' : kRecoveryAlphabet[kRecoveryAlphabet.find(changed[i]) + 1];
    auto parsed = parse_recovery_key_text(changed);
    ASSERT_FALSE(parsed) << i;
    EXPECT_EQ(parsed.error().message(), "checksum mismatch") << i;
  }
  std::string lower = r.text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(parse_recovery_key_text(lower));

  // In order: one character short, one too long, a digit in place of the first dash, a letter
  // outside the alphabet, and a dash where a character belongs. All are layout errors, reported as
  // such and not as a checksum mismatch.
  const std::string malformed[] = {
      r.text.substr(0, 68), r.text + "0", std::string(r.text).replace(4, 1, "0"),
      std::string(r.text).replace(0, 1, "I"), std::string(r.text).replace(0, 1, "-")};
  for (const std::string& text : malformed) {
    EXPECT_EQ(parse_recovery_key_text(text).error(), IdentityError::malformed("recovery key text"))
        << text;
  }
}

TEST(RecoveryKey, BlobMatchesTheReferenceAndOpensOnlyWithItsKey) {
  const auto& b = sealing_vectors().recovery_blob.at(0);
  const IdentityKey identity = testing::identity_key();
  auto blob = make_recovery_blob(identity, key_of(b.key), fixed_random(b.salt));
  ASSERT_TRUE(blob);
  const Bytes bytes = codec::encode_sealed_value(*blob);
  EXPECT_EQ(bytes.size(), kRecoveryBlobSize);
  EXPECT_EQ(bytes, b.blob);

  auto decoded = decode_recovery_blob(bytes);
  ASSERT_TRUE(decoded);
  // The purpose passed here must be the 2 the blob was sealed for.
  auto content = codec::open_sealed(*decoded, key_of(b.key).view(), 2);
  ASSERT_TRUE(content);
  EXPECT_EQ(bytes_of(*content), b.content);
  const Bytes other(32, 1);
  EXPECT_EQ(codec::open_sealed(*decoded, MasterKeyView(other.data(), 32), 2).error(),
            IdentityError::decryption_failed());

  // Two blobs of one identity and key differ by their salts.
  auto again = make_recovery_blob(identity, key_of(b.key));
  ASSERT_TRUE(again);
  EXPECT_NE(again->salt, blob->salt);
}

TEST(RecoveryKey, BlobReaderRefusesOtherValues) {
  const auto& b = sealing_vectors().recovery_blob.at(0);
  Bytes longer = b.blob;
  longer.push_back(0);
  EXPECT_EQ(decode_recovery_blob(longer).error(), IdentityError::too_long());
  // 98 zero bytes sealed for purpose 5 encode to 38 + 98 + 16 = 152 bytes, exactly the limit, so
  // the length check passes and the purpose alone causes the refusal.
  Bytes store_file = codec::encode_sealed_value(
      *codec::seal_with_salt(key_of(b.key).view(), 5, Bytes(98, 0), SealSalt{}));
  EXPECT_EQ(decode_recovery_blob(store_file).error().message(),
            "malformed field: not a recovery blob");
  EXPECT_EQ(decode_recovery_blob(ByteView(b.blob).first(100)).error(), IdentityError::truncated());

  const crypto::RandomSource failing = [](std::span<std::uint8_t>) {
    return Result<void, IdentityError>(fail(IdentityError::randomness()));
  };
  EXPECT_EQ(make_recovery_blob(testing::identity_key(), key_of(b.key), failing).error(),
            IdentityError::randomness());
}

}  // namespace
}  // namespace marvek::identity::recovery

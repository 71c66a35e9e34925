/*
 * Converts a 32-byte recovery key to text and back, and seals the identity key's seeds under that
 * key. The text holds the key and a 3-byte checksum as 56 characters in dashed groups of four, 69
 * characters with the 13 dashes; parsing undoes the same layout and then compares the checksum.
 * decode_recovery_blob checks only size, form and purpose, and opening the blob is left to the
 * caller.
 */
#include "identity/recovery/recovery_key.hpp"

#include <algorithm>
#include <array>

#include "crypto/sha2.hpp"
#include "identity/codec/wire.hpp"

namespace marvek::identity::recovery {

namespace {

constexpr std::size_t kChecksumSize = 3;
constexpr std::size_t kWorkSize = 32 + kChecksumSize;  // 280 bits: 56 characters of 5 bits
constexpr std::size_t kCharacters = 56;

std::array<std::uint8_t, kChecksumSize> checksum(std::span<const std::uint8_t, 32> key) {
  const std::uint8_t label_length = static_cast<std::uint8_t>(kRecoveryKeyLabel.size());
  const ByteView label(reinterpret_cast<const std::uint8_t*>(kRecoveryKeyLabel.data()),
                       kRecoveryKeyLabel.size());
  auto digest = marvek::crypto::sha256({ByteView(&label_length, 1), label, key});
  std::array<std::uint8_t, kChecksumSize> out{digest[0], digest[1], digest[2]};
  // The full digest is derived from the secret key, so it is wiped once the three bytes are taken.
  secure_wipe(digest.data(), digest.size());
  return out;
}

// Character i of the text is at i + i / 4: a dash before every fourth character but the first.
constexpr std::size_t text_position(std::size_t i) { return i + i / 4; }

// Lower-case letters count as their capitals; a character outside the alphabet gives -1.
int alphabet_index(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto at = kRecoveryAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

SecretBytes recovery_key_text(const RecoveryKey& key) {
  SecretArray<kWorkSize> work;
  std::copy(key.view().begin(), key.view().end(), work.mutable_view().begin());
  const auto sum = checksum(key.view());
  std::copy(sum.begin(), sum.end(), work.mutable_view().begin() + 32);
  SecretBytes text(kRecoveryKeyTextSize);
  auto out = text.mutable_view();
  // Dashes go everywhere first; the loop then overwrites all but positions 4, 9 and so on up to
  // 64.
  std::fill(out.begin(), out.end(), static_cast<std::uint8_t>('-'));
  for (std::size_t i = 0; i < kCharacters; ++i) {
    // Bits 5i to 5i+4, which span at most two bytes.
    const std::size_t bit = 5 * i;
    const std::size_t byte = bit / 8;
    unsigned pair = static_cast<unsigned>(work.view()[byte]) << 8;
    // The last character starts at bit 275, in byte 34, and lies wholly in that byte; there is no
    // byte 35 to read.
    if (byte + 1 < kWorkSize) pair |= work.view()[byte + 1];
    // For i = 1 the bit offset is 5 and the shift 6, which takes the low three bits of byte 0 and
    // the top two of byte 1.
    const unsigned value = (pair >> (11 - bit % 8)) & 0x1F;
    out[text_position(i)] = static_cast<std::uint8_t>(kRecoveryAlphabet[value]);
  }
  return text;
}

Result<RecoveryKey, IdentityError> parse_recovery_key_text(std::string_view text) {
  const IdentityError malformed = IdentityError::malformed("recovery key text");
  // The exact length also bounds the loop: 56 characters fill 280 bits, just the size of work.
  if (text.size() != kRecoveryKeyTextSize) return fail(malformed);
  SecretArray<kWorkSize> work;
  auto bytes = work.mutable_view();
  std::size_t next = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at % 5 == 4) {
      if (text[at] != '-') return fail(malformed);
      continue;
    }
    const int value = alphabet_index(text[at]);
    if (value < 0) return fail(malformed);
    for (int b = 4; b >= 0; --b, ++next) {
      // Bits are only ever set, highest first, so the buffer has to start out as zeros.
      if ((value >> b) & 1) bytes[next / 8] |= static_cast<std::uint8_t>(0x80 >> (next % 8));
    }
  }
  RecoveryKey key(work.view().first<32>());
  const auto sum = checksum(key.view());
  if (!std::equal(sum.begin(), sum.end(), work.view().begin() + 32)) {
    // A separate error tells well-formed but mistyped text from text of the wrong shape.
    return fail(IdentityError::checksum());
  }
  return key;
}

Result<SealedValue, IdentityError> make_recovery_blob(const IdentityKey& identity_key,
                                                      const RecoveryKey& key,
                                                      const crypto::RandomSource& random) {
  SealSalt salt{};
  MARVEK_TRY_VOID(random(salt));
  SecretArray<kRecoveryContentSize> content;
  auto out = content.mutable_view();
  out[0] = static_cast<std::uint8_t>(codec::RecordKind::RecoveryContent);
  out[1] = codec::kRecordVersion;
  // The fingerprint fills bytes 2 to 33, and the two 32-byte seeds follow at 34 and 66.
  std::copy(identity_key.fingerprint().begin(), identity_key.fingerprint().end(), out.begin() + 2);
  std::copy(identity_key.ml_dsa_seed().view().begin(), identity_key.ml_dsa_seed().view().end(),
            out.begin() + 34);
  std::copy(identity_key.ed25519_seed().view().begin(), identity_key.ed25519_seed().view().end(),
            out.begin() + 66);
  return codec::seal_with_salt(key.view(), static_cast<std::uint8_t>(SealPurpose::RecoveryBlob),
                               content.view(), salt);
}

Result<SealedValue, IdentityError> decode_recovery_blob(ByteView bytes) {
  if (bytes.size() > kRecoveryBlobSize) return fail(IdentityError::too_long());
  SealedValue value = MARVEK_TRY(codec::decode_sealed_value(bytes));
  // A sealed value of another purpose can decode without error, so the purpose is checked on its
  // own.
  if (value.purpose != static_cast<std::uint8_t>(SealPurpose::RecoveryBlob)) {
    return fail(IdentityError::malformed("not a recovery blob"));
  }
  return value;
}

}  // namespace marvek::identity::recovery

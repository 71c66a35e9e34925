/*
 * Encrypts secrets, each under a derived key, and converts the result to and from one byte record.
 * Sealing checks the length, derives the key from master key, purpose and salt, and authenticates
 * purpose and salt along with the ciphertext. Opening rebuilds key and associated data from the
 * value's own fields, so a change to either makes the tag fail. The store-file functions join both
 * layers: seal then encode, decode then open.
 */
#include "identity/codec/sealed_value.hpp"

#include <sodium.h>

#include <algorithm>

#include "crypto/aead/chacha20_poly1305.hpp"
#include "identity/codec/wire.hpp"

namespace marvek::identity::codec {

namespace {

namespace aead = marvek::crypto::chacha20poly1305;

// The fixed nonce rests on the salt: the same master key, purpose and salt give the same key, and
// two plaintexts sealed with them would share a keystream.
constexpr std::array<std::uint8_t, aead::kNonceSize> kZeroNonce{};

// Equals the first 35 bytes of the encoded record: kind, version, purpose, 32 bytes of salt.
// Sealing and opening must build it identically, or no stored value opens again.
std::array<std::uint8_t, kSealedAssociatedDataSize> associated_data(std::uint8_t purpose,
                                                                    const SealSalt& salt) {
  std::array<std::uint8_t, kSealedAssociatedDataSize> ad{};
  ad[0] = static_cast<std::uint8_t>(RecordKind::SealedValue);
  ad[1] = kRecordVersion;
  ad[2] = purpose;
  std::copy(salt.begin(), salt.end(), ad.begin() + 3);
  return ad;
}

// HMAC-SHA256 with libsodium, whose state never fails to initialise; the state is wiped.
void hmac_sha256(ByteView key, std::initializer_list<ByteView> parts,
                 std::span<std::uint8_t, 32> out) {
  // The parts are hashed as one run with no separators, so a caller must mark lengths itself, as
  // the info block does for its label.
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  for (ByteView part : parts) crypto_auth_hmacsha256_update(&state, part.data(), part.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  secure_wipe(&state, sizeof state);
}

}  // namespace

SecretArray<32> derive_seal_key(MasterKeyView master, std::uint8_t purpose, const SealSalt& salt) {
  SecretArray<32> prk;
  hmac_sha256(salt, {master}, prk.mutable_view());
  // For the 18-byte label this is 21 bytes: 18 at index 0, the label at 1 to 18, the purpose at
  // 19, the counter at 20. One HMAC output is exactly the 32-byte key, so a single block is
  // enough.
  std::array<std::uint8_t, 1 + kSealLabel.size() + 1 + 1> info{};
  info[0] = static_cast<std::uint8_t>(kSealLabel.size());
  std::copy(kSealLabel.begin(), kSealLabel.end(), info.begin() + 1);
  info[1 + kSealLabel.size()] = purpose;
  info[2 + kSealLabel.size()] = 0x01;  // HKDF-Expand's counter of the first (only) block
  SecretArray<32> key;
  hmac_sha256(prk.view(), {info}, key.mutable_view());
  return key;
}

Result<SealedValue, IdentityError> seal_with_salt(MasterKeyView master, std::uint8_t purpose,
                                                  ByteView plaintext, const SealSalt& salt) {
  if (plaintext.size() > kMaxSealedPlaintext) return fail(IdentityError::too_long());
  const SecretArray<32> key = derive_seal_key(master, purpose, salt);
  const auto ad = associated_data(purpose, salt);
  SealedValue value;
  value.purpose = purpose;
  value.salt = salt;
  value.ciphertext.resize(plaintext.size() + kSealTagSize);
  if (!aead::seal(key.view(), kZeroNonce, ad, plaintext, value.ciphertext)) {
    return fail(IdentityError::crypto());
  }
  return value;
}

Result<SealedValue, IdentityError> seal(MasterKeyView master, std::uint8_t purpose,
                                        ByteView plaintext, const crypto::RandomSource& random) {
  // Tested here too, so that an oversized plaintext is refused before a salt is drawn.
  if (plaintext.size() > kMaxSealedPlaintext) return fail(IdentityError::too_long());
  SealSalt salt{};
  MARVEK_TRY_VOID(random(salt));
  return seal_with_salt(master, purpose, plaintext, salt);
}

Result<SecretBytes, IdentityError> open_sealed(const SealedValue& value, MasterKeyView master,
                                               std::uint8_t expected_purpose) {
  if (value.purpose != expected_purpose) {
    return fail(IdentityError::malformed("sealed for another purpose"));
  }
  // A decoded value has at least 16 bytes here, but one built by hand may not, and the subtraction
  // below would then wrap to a huge size.
  if (value.ciphertext.size() < kSealTagSize) return fail(IdentityError::decryption_failed());
  const SecretArray<32> key = derive_seal_key(master, value.purpose, value.salt);
  const auto ad = associated_data(value.purpose, value.salt);
  SecretBytes plaintext(value.ciphertext.size() - kSealTagSize);
  // A failed open wipes what it wrote; the buffer is wiped again as it is dropped.
  if (!aead::open(key.view(), kZeroNonce, ad, value.ciphertext, plaintext.mutable_view())) {
    return fail(IdentityError::decryption_failed());
  }
  return plaintext;
}

Bytes encode_sealed_value(const SealedValue& value) {
  Bytes out;
  out.reserve(kSealedHeaderSize + value.ciphertext.size());
  put_header(out, RecordKind::SealedValue);
  put_u8(out, value.purpose);
  put_bytes(out, value.salt);
  put_u24_bytes(out, value.ciphertext);
  return out;
}

Result<SealedValue, IdentityError> decode_sealed_value(ByteView bytes) {
  MARVEK_TRY_VOID(check_size(bytes, kMaxSealedValueSize));
  Cursor cursor(bytes);
  MARVEK_TRY_VOID(read_header(cursor, RecordKind::SealedValue));
  SealedValue value;
  value.purpose = MARVEK_TRY(cursor.u8());
  if (value.purpose < 1 || value.purpose > 5) {
    return fail(IdentityError::malformed("unknown sealed purpose"));
  }
  value.salt = MARVEK_TRY(cursor.array<kSealSaltSize>());
  // The view points into the caller's bytes. It is copied only after `finish` has ruled out
  // trailing bytes, so a refused record costs no copy.
  const ByteView ciphertext = MARVEK_TRY(
      read_u24_bytes(cursor, static_cast<std::uint32_t>(kSealTagSize), kMaxSealedCiphertext));
  MARVEK_TRY_VOID(cursor.finish());
  value.ciphertext.assign(ciphertext.begin(), ciphertext.end());
  return value;
}

Result<Bytes, IdentityError> seal_store_file(MasterKeyView store_key, ByteView plaintext,
                                             const crypto::RandomSource& random) {
  // This limit is 37 bytes below the one in `seal`, which would accept a plaintext whose record
  // exceeds the store's read limit.
  if (plaintext.size() > kMaxStoreFilePlaintext) return fail(IdentityError::too_long());
  const SealedValue value = MARVEK_TRY(
      seal(store_key, static_cast<std::uint8_t>(SealPurpose::StoreFile), plaintext, random));
  return encode_sealed_value(value);
}

Result<SecretBytes, IdentityError> open_store_file(MasterKeyView store_key, ByteView bytes) {
  const SealedValue value = MARVEK_TRY(decode_sealed_value(bytes));
  return open_sealed(value, store_key, static_cast<std::uint8_t>(SealPurpose::StoreFile));
}

}  // namespace marvek::identity::codec

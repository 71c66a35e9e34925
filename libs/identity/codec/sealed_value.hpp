#pragma once

// Sealed values: every secret document the crypto worker stores (the key store, the state
// files, the pending recovery key) and the recovery blob. Each value carries its purpose and a
// fresh salt; its ChaCha20-Poly1305 key comes from the master key, the salt and the purpose, so
// no two values share a key and a value sealed for one purpose never opens as another. The
// nonce is all zeros because no key is ever used twice.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

// Purposes 3 and 4 are valid in the byte form but nothing seals or opens them.
enum class SealPurpose : std::uint8_t {
  KeyStore = 1,      // under the store key: the file "keystore"
  RecoveryBlob = 2,  // under the recovery key: the identity key's seeds
  StoreFile = 5,     // under the store key: "state", "mls", "recovery"
};

inline constexpr std::size_t kSealSaltSize = 32;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealedHeaderSize = 38;  // kind, version, purpose, salt, u24 length
inline constexpr std::size_t kSealedAssociatedDataSize = 35;
inline constexpr std::size_t kMaxSealedCiphertext = 0xFF'FFFF;  // 24 bits
inline constexpr std::size_t kMaxSealedPlaintext =
    kMaxSealedCiphertext - kSealTagSize;  // 16,777,199
inline constexpr std::size_t kMaxSealedValueSize =
    kSealedHeaderSize + kMaxSealedCiphertext;  // 16,777,253

// The crypto store reads at most this much of a file; a store file's plaintext must leave room
// for the sealed form's 54 extra bytes, or it could be written and never read back.
inline constexpr std::size_t kStoreFileReadLimit = 16'777'216;
inline constexpr std::size_t kMaxStoreFilePlaintext =
    kStoreFileReadLimit - kSealedHeaderSize - kSealTagSize;  // 16,777,162

using MasterKeyView = std::span<const std::uint8_t, 32>;
using SealSalt = std::array<std::uint8_t, kSealSaltSize>;

struct SealedValue {
  std::uint8_t purpose = 0;  // 1 to 5
  SealSalt salt{};
  Bytes ciphertext;  // the encrypted plaintext, then the 16-byte tag
  friend bool operator==(const SealedValue&, const SealedValue&) = default;
};

}  // namespace marvek::identity

namespace marvek::identity::codec {

inline constexpr std::string_view kSealLabel = "marvek/keystore/v1";

// HKDF-SHA256: extract with the value's salt over the master key, expand with the
// length-prefixed label and the purpose byte to 32 bytes.
SecretArray<32> derive_seal_key(MasterKeyView master, std::uint8_t purpose, const SealSalt& salt);

// With a salt the caller drew: only the recovery blob seals this way, because it draws its salt
// before it builds the content. `TooLong` from 16,777,200 bytes of plaintext.
Result<SealedValue, IdentityError> seal_with_salt(MasterKeyView master, std::uint8_t purpose,
                                                  ByteView plaintext, const SealSalt& salt);

// A fresh salt from `random` (`Randomness` when it fails), then as `seal_with_salt`.
Result<SealedValue, IdentityError> seal(
    MasterKeyView master, std::uint8_t purpose, ByteView plaintext,
    const crypto::RandomSource& random = crypto::system_random());

// Purpose first ("sealed for another purpose", before any key is derived), then the tag
// (`DecryptionFailed`). The plaintext comes back in a wiped buffer.
Result<SecretBytes, IdentityError> open_sealed(const SealedValue& value, MasterKeyView master,
                                               std::uint8_t expected_purpose);

Bytes encode_sealed_value(const SealedValue& value);
// Strict: the size limit, then each field in order; the ciphertext is copied out.
Result<SealedValue, IdentityError> decode_sealed_value(ByteView bytes);

// A store file's bytes (purpose 5 under the store key): refuses, with `TooLong`, a plaintext
// whose sealed form the store could not read back.
Result<Bytes, IdentityError> seal_store_file(
    MasterKeyView store_key, ByteView plaintext,
    const crypto::RandomSource& random = crypto::system_random());
// Decodes and opens a store file's bytes as purpose 5.
Result<SecretBytes, IdentityError> open_store_file(MasterKeyView store_key, ByteView bytes);

}  // namespace marvek::identity::codec

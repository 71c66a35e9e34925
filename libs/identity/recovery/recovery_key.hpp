#pragma once

// The recovery key: 32 random bytes shown to the user once as 69 characters, under which the
// identity key's seeds are sealed into the recovery blob that every key store of the identity
// carries.

#include <cstddef>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/crypto/keys.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

using RecoveryKey = SecretArray<32>;

inline constexpr std::size_t kRecoveryContentSize = 98;
inline constexpr std::size_t kRecoveryBlobSize = 152;  // 38 + 98 + 16
inline constexpr std::size_t kRecoveryKeyTextSize = 69;
// Crockford's base32 alphabet: no I, L, O or U.
inline constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view kRecoveryKeyLabel = "marvek/recovery-key/v1";

}  // namespace marvek::identity

namespace marvek::identity::recovery {

// The key and a 3-byte checksum (SHA-256 of the length-prefixed label and the key) as 56
// alphabet characters, most significant bit first, in 14 groups of 4 joined by "-".
SecretBytes recovery_key_text(const RecoveryKey& key);

// The reverse, for a key the user typed back: 69 characters in the text form's layout (lower
// case accepted), else `Malformed` "recovery key text"; `Checksum` when the checksum does not
// match the key.
Result<RecoveryKey, IdentityError> parse_recovery_key_text(std::string_view text);

// The identity fingerprint and the identity key's two seeds (`RecoveryContent`, kind 0x22),
// sealed for purpose 2 under the recovery key with a fresh salt; `Randomness` when the salt
// cannot be drawn.
Result<SealedValue, IdentityError> make_recovery_blob(
    const IdentityKey& identity_key, const RecoveryKey& key,
    const crypto::RandomSource& random = crypto::system_random());

// At most 152 bytes (`TooLong`), a sealed value, of purpose 2 ("not a recovery blob").
Result<SealedValue, IdentityError> decode_recovery_blob(ByteView bytes);

}  // namespace marvek::identity::recovery

#pragma once

// Identity creation as one step that either completes or leaves nothing behind: new keys, the
// recovery key and its blob, the key store saved, and the recovery key's text kept in the store
// for the user to read. When a later step fails, the files this creation wrote are removed and
// every new key is wiped as it is dropped.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"
#include "identity/keystore/key_store.hpp"

namespace marvek::identity::recovery {

inline constexpr std::string_view kKeyStoreFile = "keystore";
inline constexpr std::string_view kRecoveryFile = "recovery";

// What identity creation needs of the crypto store: the key store's save, the sealed-file
// write (purpose 5 under the store key) and the removal of a file it wrote. Writes replace
// their target atomically and leave it untouched on failure.
class CreationStore {
 public:
  virtual ~CreationStore() = default;
  virtual Result<void, IoError> save_keystore(const KeyStore& store) = 0;
  virtual Result<void, IoError> write_sealed_file(std::string_view name, ByteView plaintext) = 0;
  // A missing file is no error.
  virtual Result<void, IoError> remove_file(std::string_view name) = 0;
};

class CreationError {
 public:
  enum class Kind : std::uint8_t {
    Identity,         // making the keys failed
    SaveKeystore,     // "keystore" could not be written
    KeepRecoveryKey,  // "recovery" could not be written
  };

  static CreationError identity(IdentityError error) {
    CreationError e(Kind::Identity);
    e.identity_ = error;
    return e;
  }
  static CreationError save_keystore(IoError error) {
    CreationError e(Kind::SaveKeystore);
    e.io_ = std::move(error);
    return e;
  }
  static CreationError keep_recovery_key(IoError error) {
    CreationError e(Kind::KeepRecoveryKey);
    e.io_ = std::move(error);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const IdentityError& identity_error() const noexcept { return identity_; }
  const IoError& io_error() const noexcept { return io_; }

  // The identity error's text, "cannot save the keystore: " or "cannot keep the recovery key: "
  // with the I/O error's text.
  std::string message() const;
  std::string debug() const;

 private:
  explicit CreationError(Kind kind) : kind_(kind) {}
  Kind kind_;
  IdentityError identity_ = IdentityError::crypto();
  IoError io_{IoErrorKind::Other, {}};
};

struct NewIdentity {
  KeyStore key_store;
  SecretBytes recovery_text;  // the pending recovery key, 69 characters
};

// Keys, certificates valid from an hour before `now` for a year, the recovery blob in the key
// store; then "recovery" and "keystore" are written, in this order, so that "keystore" never
// exists without "recovery". A failure removes what was written.
Result<NewIdentity, CreationError> create_identity(
    CreationStore& store, std::string_view device_name, std::uint64_t now,
    const crypto::RandomSource& random = crypto::system_random());

// For the caller whose own next step (saving the identity state) fails after creation: removes
// "keystore", then "recovery" (kept when "keystore" could not be removed). Removal failures are
// left for the next creation to overwrite.
void discard_new_identity(CreationStore& store);

}  // namespace marvek::identity::recovery

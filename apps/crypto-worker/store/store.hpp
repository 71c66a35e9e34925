#pragma once

// The crypto worker's data directory: one worker at a time (an exclusive lock on "store.lock"),
// the 32-byte store key in "store.key", and the sealed files that hold everything else. Files are
// replaced whole, never updated in place, so a crash leaves each one old or new.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/crypto/random.hpp"
#include "identity/keystore/key_store.hpp"
#include "identity/recovery/creation.hpp"

namespace marvek::crypto_worker::store {

inline constexpr std::string_view kLockFile = "store.lock";
inline constexpr std::string_view kKeyFile = "store.key";
inline constexpr std::string_view kKeyStoreFile = identity::recovery::kKeyStoreFile;
inline constexpr std::string_view kStateFile = "state";
inline constexpr std::string_view kRecoveryFile = identity::recovery::kRecoveryFile;
inline constexpr std::string_view kMlsFile = "mls";
inline constexpr std::size_t kStoreKeySize = 32;
inline constexpr std::size_t kReadLimit = identity::kStoreFileReadLimit;  // 16 MiB

inline constexpr std::string_view kInUse = "this crypto store is already in use by another worker";
inline constexpr std::string_view kBadKeyFile = "the store key file is not 32 bytes";

// The opened data directory. Holding it holds the lock; dropping it wipes the key.
class CryptoStore final : public identity::recovery::CreationStore {
 public:
  CryptoStore(std::filesystem::path dir, std::unique_ptr<SecretArray<kStoreKeySize>> key,
              UniqueFd lock)
      : dir_(std::move(dir)), key_(std::move(key)), lock_(std::move(lock)) {}
  CryptoStore(CryptoStore&&) noexcept = default;
  CryptoStore& operator=(CryptoStore&&) noexcept = default;

  const std::filesystem::path& dir() const noexcept { return dir_; }
  identity::MasterKeyView key() const noexcept { return key_->view(); }
  int lock_fd() const noexcept { return lock_.get(); }

  // CreationStore, so that identity creation writes through this store.
  Result<void, IoError> save_keystore(const identity::KeyStore& store) override;
  Result<void, IoError> write_sealed_file(std::string_view name, ByteView plain) override;
  Result<void, IoError> remove_file(std::string_view name) override;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<SecretArray<kStoreKeySize>> key_;  // a heap block of its own
  UniqueFd lock_;
};

// Takes the lock on `dir`/store.lock (created 0600 when missing), then reads `key_path`, or
// creates it with a fresh key when it is absent. A new key file appears whole or not at all.
Result<CryptoStore, IoError> open_store(const std::filesystem::path& dir,
                                        const std::filesystem::path& key_path);

// The whole file (at most 16 MiB) in a wiped buffer, or nothing when it does not exist.
Result<std::optional<SecretBytes>, IoError> read_store_file(const std::filesystem::path& path);

// Replaces the file through "<path>.new": created 0600, flushed, renamed over the target, the
// folder flushed (best effort). A leftover temporary of an earlier write is removed first.
Result<void, IoError> write_atomically(const std::filesystem::path& path, ByteView bytes);

// Writes every piece it is given to the end of the file, in order.
using PieceWriter = std::function<Result<void, IoError>(ByteView)>;
// As write_atomically, with the bytes written by `produce` through the writer it is handed; a
// failure of `produce` leaves the target as it was.
Result<void, IoError> write_atomically_with(
    const std::filesystem::path& path,
    const std::function<Result<void, IoError>(const PieceWriter&)>& produce);

// A store file's sealed bytes (exactly those of identity::codec::seal_store_file), produced in
// pieces so that no sealed copy of the whole file is ever held.
class StoreFileSealer {
 public:
  // `TooLong` for a plaintext whose sealed form the store could not read back, `Randomness`
  // when the salt cannot be drawn.
  static Result<StoreFileSealer, identity::IdentityError> start(
      identity::MasterKeyView store_key, std::size_t plain_size,
      const identity::crypto::RandomSource& random = identity::crypto::system_random());

  StoreFileSealer(StoreFileSealer&&) noexcept;
  StoreFileSealer& operator=(StoreFileSealer&&) noexcept;
  ~StoreFileSealer();

  // Once, with the plaintext of the size given to start: the header, the ciphertext in pieces,
  // then the tag.
  Result<void, IoError> run(ByteView plain, const PieceWriter& write);

 private:
  struct Context;
  StoreFileSealer();
  Bytes header_;
  std::unique_ptr<Context> context_;
  std::size_t remaining_ = 0;
};

// Sealed files of purpose 5 under the store key.
Result<std::optional<SecretBytes>, IoError> read_sealed_file(const CryptoStore& store,
                                                             std::string_view name);
Result<void, IoError> write_sealed_file(
    const CryptoStore& store, std::string_view name, ByteView plain,
    const identity::crypto::RandomSource& random = identity::crypto::system_random());

// "keystore", sealed under purpose 1.
Result<std::optional<identity::KeyStore>, IoError> load_keystore(const CryptoStore& store);
Result<void, IoError> save_keystore(const CryptoStore& store, const identity::KeyStore& keys);

// The name the key store's loader has elsewhere.
inline Result<std::optional<identity::KeyStore>, IoError> open_keystore(const CryptoStore& store) {
  return load_keystore(store);
}

}  // namespace marvek::crypto_worker::store

/*
 * Gives tests a working `CreationStore` on real files. Both save methods seal their content in
 * memory and pass the result to `write_atomically`, so a sealing failure never touches the disk.
 * The two readers reverse this and tell an absent file, an empty optional, from one that cannot be
 * read or opened, an error. Each object has its own directory and store key, and the directory
 * goes away with the object.
 */
#pragma once

// A crypto store over a temporary directory for the tests, with the contract of the worker's
// store: a 32-byte store key, sealed files of purpose 5 written atomically through "<name>.new"
// (0600, flushed, renamed, the directory flushed), reads capped at 16 MiB, and the key store
// sealed for purpose 1. `before_write` lets a test break a write half-way.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/secret.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/keystore/key_store.hpp"
#include "identity/recovery/creation.hpp"

namespace marvek::identity::testing {

class TempCryptoStore final : public recovery::CreationStore {
 public:
  TempCryptoStore() {
    // `mkdtemp` replaces the X characters inside `pattern` itself, so the string must be writable
    // and is the directory's path only after success.
    std::string pattern = (std::filesystem::temp_directory_path() / "marvek-store-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    (void)fill_random(store_key_.mutable_view());
  }
  ~TempCryptoStore() override {
    // An empty `dir_` means no directory was created, so there is no tree to remove.
    if (!dir_.empty()) (void)files::remove_tree(dir_);
  }
  // A copy would remove the same directory a second time, under a store still using it.
  TempCryptoStore(const TempCryptoStore&) = delete;
  TempCryptoStore& operator=(const TempCryptoStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  MasterKeyView store_key() const { return store_key_.view(); }
  bool exists(std::string_view name) const { return std::filesystem::exists(dir_ / name); }

  // Runs before each write with the file's name.
  std::function<void(std::string_view)> before_write;

  Result<std::optional<SecretBytes>, IoError> read_sealed_file(std::string_view name) const {
    const auto path = dir_ / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::optional<SecretBytes>();
    // `size` means something only without an error: on failure `file_size` returns the largest
    // value, which would wrongly read as too large. Other errors fall through to the read below.
    if (!ec && size > kStoreFileReadLimit) {
      return fail(IoError(IoErrorKind::InvalidData, path.string() + " is too large"));
    }
    auto raw = files::read_limited(path, kStoreFileReadLimit);
    if (!raw) return fail(std::move(raw.error()));
    auto opened = codec::open_store_file(store_key(), *raw);
    // Wiped before the result is examined, so the success and failure paths both clear the buffer.
    secure_wipe(raw->data(), raw->size());
    if (!opened) {
      return fail(
          IoError(IoErrorKind::InvalidData, std::string(name) + ": " + opened.error().message()));
    }
    return std::optional<SecretBytes>(std::move(*opened));
  }

  Result<std::optional<KeyStore>, IoError> open_keystore() const {
    auto raw = files::read_limited(dir_ / recovery::kKeyStoreFile, kStoreFileReadLimit);
    // Must come before the general error return: a missing key store is a normal state, not a
    // failure.
    if (!raw && raw.error().kind() == IoErrorKind::NotFound) return std::optional<KeyStore>();
    if (!raw) return fail(std::move(raw.error()));
    auto store = keystore::decode_key_store(*raw, store_key());
    secure_wipe(raw->data(), raw->size());
    if (!store) {
      return fail(IoError(IoErrorKind::InvalidData, "the keystore: " + store.error().message()));
    }
    return std::optional<KeyStore>(std::move(*store));
  }

  Result<void, IoError> write_sealed_file(std::string_view name, ByteView plaintext) override {
    auto sealed = codec::seal_store_file(store_key(), plaintext);
    if (!sealed) return fail(IoError(IoErrorKind::InvalidInput, sealed.error().message()));
    return write_atomically(name, *sealed);
  }

  Result<void, IoError> save_keystore(const KeyStore& store) override {
    auto sealed = keystore::encode_key_store(store, store_key());
    if (!sealed) return fail(IoError(IoErrorKind::Other, sealed.error().message()));
    return write_atomically(recovery::kKeyStoreFile, *sealed);
  }

  Result<void, IoError> remove_file(std::string_view name) override {
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlink((dir_ / name).c_str()) != 0 && errno != ENOENT) {
      return fail(IoError::last_os_error());
    }
    return {};
  }

 private:
  Result<void, IoError> write_atomically(std::string_view name, ByteView bytes) {
    // Runs before the directory is changed. The hook returns nothing, so it can stop a write only
    // by throwing or by altering the directory.
    if (before_write) before_write(name);
    const auto target = dir_ / name;
    const auto temporary = dir_ / (std::string(name) + ".new");
    (void)::unlink(temporary.c_str());
    // `O_EXCL` insists on a new file, so its mode comes from this call. The unlink above clears a
    // leftover from an interrupted write, which would otherwise make this fail.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return fail(IoError::last_os_error());
    MARVEK_TRY_VOID(write_all(fd.get(), bytes));
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on incomplete content.
    if (::fsync(fd.get()) != 0) return fail(IoError::last_os_error());
    fd.reset();
    // Replaces the target in one step. An error return before this point leaves the old target as
    // it was.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(IoError::last_os_error());
    UniqueFd folder(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) (void)::fsync(folder.get());
    return {};
  }

  std::filesystem::path dir_;
  SecretArray<32> store_key_;
};

}  // namespace marvek::identity::testing

/*
 * Keeps a worker's secrets on disk: a lock file, a raw key, and files sealed under that key.
 * open_store comes first, since the CryptoStore it returns carries the lock together with the key
 * that the sealed reads and writes need. Reads pass through read_store_file, which bounds the size
 * and tells an absent file from a failed read, and are then opened with the key. Writes pass
 * through write_atomically_with, fed either by a finished buffer or by a StoreFileSealer that
 * streams header, ciphertext and tag. Errors of the identity layer come out as IoErrorKind::Other
 * with their message kept.
 */
#include "crypto-worker/store/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/files.hpp"
#include "identity/codec/wire.hpp"
#include "identity/crypto/random.hpp"

namespace marvek::crypto_worker::store {
namespace {

IoError other(std::string text) { return IoError(IoErrorKind::Other, std::move(text)); }

// Temporaries of the key file are "<stem>.<uuid>.tmp" (files::write_new); any left by a crash
// between creating one and linking it into place is removed here.
void remove_key_temporaries(const std::filesystem::path& key_path) {
  const std::string prefix = key_path.stem().string() + ".";
  // A bare file name has an empty parent path, which opendir would reject, so "." stands in for
  // it.
  const std::filesystem::path parent =
      key_path.parent_path().empty() ? "." : key_path.parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(parent.c_str()), ::closedir);
  if (!listing) return;
  // Names are copied out because an entry is valid only until the next readdir, and the unlinking
  // waits until the scan is over so that it cannot disturb the listing.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    constexpr std::size_t kUuid = 36;
    // The exact length keeps other files out: for "store.key" the prefix is "store.", so a match
    // has 6 + 36 + 4 = 46 characters, which neither "store.key" nor "store.lock" has.
    if (name.size() == prefix.size() + kUuid + 4 && name.starts_with(prefix) &&
        name.ends_with(".tmp")) {
      stale.emplace_back(name);
    }
  }
  for (const auto& name : stale) (void)::unlink((parent / name).c_str());
}

// The key bytes of a present key file, which is wiped whatever happens.
Result<std::unique_ptr<SecretArray<kStoreKeySize>>, IoError> take_key(SecretBytes file) {
  // This has to precede first<kStoreKeySize>(), whose precondition is that at least that many
  // bytes exist.
  if (file.size() != kStoreKeySize) return fail(other(std::string(kBadKeyFile)));
  auto key = std::make_unique<SecretArray<kStoreKeySize>>(
      std::span<const std::uint8_t, kStoreKeySize>(file.view().first<kStoreKeySize>()));
  return key;
}

}  // namespace

// Owns one OpenSSL cipher context. Copying is deleted because two owners would free the same
// pointer. The allocation may yield null, which start checks before use; EVP_CIPHER_CTX_free
// accepts null.
struct StoreFileSealer::Context {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { EVP_CIPHER_CTX_free(ctx); }  // also wipes the key schedule
};

// The special members are defaulted here, where Context is complete; unique_ptr could not destroy
// the type that the header merely declares.
StoreFileSealer::StoreFileSealer() = default;
StoreFileSealer::StoreFileSealer(StoreFileSealer&&) noexcept = default;
StoreFileSealer& StoreFileSealer::operator=(StoreFileSealer&&) noexcept = default;
StoreFileSealer::~StoreFileSealer() = default;

Result<StoreFileSealer, identity::IdentityError> StoreFileSealer::start(
    identity::MasterKeyView store_key, std::size_t plain_size,
    const identity::crypto::RandomSource& random) {
  namespace codec = identity::codec;
  // Checked before anything is drawn or built, so the narrowing of the length to 32 bits below
  // sees only sizes within the limit.
  if (plain_size > identity::kMaxStoreFilePlaintext) {
    return fail(identity::IdentityError::too_long());
  }
  constexpr auto kPurpose = static_cast<std::uint8_t>(identity::SealPurpose::StoreFile);
  identity::SealSalt salt{};
  MARVEK_TRY_VOID(random(salt));
  StoreFileSealer sealer;
  sealer.header_.reserve(identity::kSealedHeaderSize);
  codec::put_header(sealer.header_, codec::RecordKind::SealedValue);
  codec::put_u8(sealer.header_, kPurpose);
  codec::put_bytes(sealer.header_, salt);
  // The ciphertext is exactly as long as the plaintext, so the length field (ciphertext plus tag)
  // is known before a byte is encrypted. This is the last append to header_; the view taken next
  // would dangle if a later one reallocated it.
  codec::put_u24(sealer.header_, static_cast<std::uint32_t>(plain_size + identity::kSealTagSize));
  // The associated data is the header without its length.
  const ByteView ad = ByteView(sealer.header_).first(identity::kSealedAssociatedDataSize);
  const SecretArray<32> key = codec::derive_seal_key(store_key, kPurpose, salt);
  // Fetched on the first call and then shared by all sealers for the life of the process, which
  // saves a provider lookup per file.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  // A constant nonce is acceptable here because the key is not constant: it is derived from the
  // salt drawn above. Two files sealed with the same salt, store key and purpose would share a
  // keystream, so the salt must be fresh for each file.
  constexpr std::array<std::uint8_t, 12> kZeroNonce{};
  sealer.context_ = std::make_unique<Context>();
  int len = 0;
  // The order matters: null checks, then key and nonce, then the associated data. A null output
  // pointer tells EVP_EncryptUpdate that the input is associated data, which has to go in before
  // any plaintext.
  if (cipher == nullptr || sealer.context_->ctx == nullptr ||
      EVP_EncryptInit_ex2(sealer.context_->ctx, cipher, key.view().data(), kZeroNonce.data(),
                          nullptr) != 1 ||
      EVP_EncryptUpdate(sealer.context_->ctx, nullptr, &len, ad.data(),
                        static_cast<int>(ad.size())) != 1) {
    return fail(identity::IdentityError::crypto());
  }
  // The header already states this size, so run holds the caller to it.
  sealer.remaining_ = plain_size;
  return sealer;
}

Result<void, IoError> StoreFileSealer::run(ByteView plain, const PieceWriter& write) {
  // A finished run leaves context_ null, so a second one is refused here. A plaintext of another
  // size would contradict the length in the header, so it is refused before anything is written.
  if (!context_ || plain.size() != remaining_) {
    return fail(other(identity::IdentityError::crypto().message()));
  }
  MARVEK_TRY_VOID(write(header_));
  // Small enough to stay in the cache between sealing and writing; the ciphertext is no secret.
  constexpr std::size_t kPiece = 64 * 1024;
  // Left uninitialised on purpose of speed: the n bytes handed to write have just been filled by
  // the cipher.
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPiece]);
  // 65,537 bytes go out as pieces of 65,536 and 1. An empty plaintext skips the loop and yields
  // just header and tag.
  for (std::size_t at = 0; at < plain.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, plain.size() - at);
    int len = 0;
    if (EVP_EncryptUpdate(context_->ctx, piece.get(), &len, plain.data() + at,
                          static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(len) != n) {
      return fail(other(identity::IdentityError::crypto().message()));
    }
    // The view is valid only during this call, because the next round overwrites the buffer.
    MARVEK_TRY_VOID(write(ByteView(piece.get(), n)));
  }
  std::array<std::uint8_t, 16> tail{};
  std::array<std::uint8_t, identity::kSealTagSize> tag{};
  int len = 0;
  // Finalising adds no ciphertext for this cipher, but it completes the authenticator and so must
  // come before the tag is fetched.
  if (EVP_EncryptFinal_ex(context_->ctx, tail.data(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_->ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    return fail(other(identity::IdentityError::crypto().message()));
  }
  // Dropped before the tag is written, so the sealer is spent even if that last write fails.
  context_.reset();
  remaining_ = 0;
  return write(tag);
}

Result<CryptoStore, IoError> open_store(const std::filesystem::path& dir,
                                        const std::filesystem::path& key_path) {
  const std::filesystem::path lock_path = dir / kLockFile;
  // The file is just something to lock and stays empty. O_CLOEXEC keeps a program started by the
  // worker from inheriting the descriptor and holding the lock after the worker has gone.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return fail(IoError::last_os_error());
  // flock ties the lock to this open of the file, so a second open conflicts even within one
  // process. LOCK_NB makes that an immediate error instead of a wait.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(IoError(IoErrorKind::WouldBlock, std::string(kInUse)));
    return fail(IoError::last_os_error());
  }
  // Done only under the lock, when no other worker on this directory can be halfway through
  // creating its key.
  remove_key_temporaries(key_path);

  auto file = read_store_file(key_path);
  if (!file) return fail(std::move(file).error());
  // Only a missing file leads to a new key. A failed read or a wrong length must not, because a
  // different key could no longer open the files already sealed.
  if (!*file) {
    auto fresh = identity::crypto::random_32_bytes();
    if (!fresh) return fail(other(fresh.error().message()));
    // Written beside the target and linked into place, which never replaces an existing file:
    // a crash leaves either no key file or a whole one, never a short one.
    MARVEK_TRY_VOID(files::write_new(key_path, fresh->view()));
    // The file, not the bytes drawn, is the key from now on.
    file = read_store_file(key_path);
    if (!file) return fail(std::move(file).error());
    if (!*file) return fail(IoError::from_errno(ENOENT));
  }
  auto key = take_key(std::move(**file));
  if (!key) return fail(std::move(key).error());
  // The lock moves into the store. On the error returns above, the local UniqueFd releases it
  // instead.
  return CryptoStore(dir, std::move(*key), std::move(lock));
}

Result<std::optional<SecretBytes>, IoError> read_store_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<SecretBytes>();
    return fail(IoError::last_os_error());
  }
  struct stat st {};
  std::size_t guess = 4096;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    // One byte more than the reported size lets the end be seen without growing: a 32-byte file
    // gets a 33-byte buffer, one read fills 32 and the next returns 0. The size is just a hint, as
    // the file may change meanwhile.
    guess = std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, kReadLimit + 1);
  }
  // Grown by copying into a larger wiped buffer, so no unwiped copy is ever left behind.
  SecretBytes buffer(guess);
  std::size_t got = 0;
  for (;;) {
    // Growing before the read keeps the span passed to read_some from being empty; a zero-length
    // read would look like the end of the file.
    if (got == buffer.size()) {
      // The cap is one past the limit, so a file of exactly kReadLimit bytes still passes and a
      // single extra byte is enough to refuse it.
      if (got == kReadLimit + 1) return fail(other(path.string() + " is too large"));
      SecretBytes larger(std::min(buffer.size() * 2, kReadLimit + 1));
      std::copy_n(buffer.view().begin(), got, larger.mutable_view().begin());
      buffer = std::move(larger);
    }
    auto n = read_some(fd.get(), buffer.mutable_view().subspan(got));
    if (!n) return fail(std::move(n).error());
    if (*n == 0) break;
    got += *n;
  }
  if (got == buffer.size()) return std::optional<SecretBytes>(std::move(buffer));
  // Cut to the bytes read, so that the view has no padding. An empty file gives a present value of
  // size 0, unlike an absent one.
  return std::optional<SecretBytes>(SecretBytes(buffer.view().first(got)));
}

Result<void, IoError> write_atomically(const std::filesystem::path& path, ByteView bytes) {
  return write_atomically_with(path, [&](const PieceWriter& write) { return write(bytes); });
}

Result<void, IoError> write_atomically_with(
    const std::filesystem::path& path,
    const std::function<Result<void, IoError>(const PieceWriter&)>& produce) {
  // The extension is replaced, not appended: "state" gives "state.new", but "a.b" would give
  // "a.new". Targets in one folder must therefore differ in more than their extension. Staying in
  // the same folder keeps the rename within one file system.
  std::filesystem::path temporary = path;
  temporary.replace_extension("new");
  (void)::unlink(temporary.c_str());
  // O_EXCL insists on a brand-new file, so the 0600 mode takes effect and no existing file or
  // symbolic link is written through.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::last_os_error());
  const PieceWriter write = [&](ByteView bytes) -> Result<void, IoError> {
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the rest is offered again; a result of 0 is an
    // error because retrying it could loop for ever.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(IoError::last_os_error());
      if (n == 0) return fail(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
      done += static_cast<std::size_t>(n);
    }
    return {};
  };
  MARVEK_TRY_VOID(produce(write));
  int synced;
  // The contents must reach the disk before the rename, or a power loss could leave the target's
  // name on an incomplete file.
  while ((synced = ::fsync(fd.get())) != 0 && errno == EINTR) {
  }
  if (synced != 0) return fail(IoError::last_os_error());
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(IoError::last_os_error());
  if (path.has_filename() && path.filename() != "." && path.filename() != "..") {
    (void)files::sync_parent(path);
  }
  return {};
}

Result<std::optional<SecretBytes>, IoError> read_sealed_file(const CryptoStore& store,
                                                             std::string_view name) {
  auto raw = read_store_file(store.dir() / name);
  if (!raw) return fail(std::move(raw).error());
  if (!*raw) return std::optional<SecretBytes>();
  auto opened = identity::codec::open_store_file(store.key(), (*raw)->view());
  // The name tells the caller which file failed, as in "state: ...".
  if (!opened) return fail(other(std::string(name) + ": " + opened.error().message()));
  return std::optional<SecretBytes>(std::move(*opened));
}

Result<void, IoError> write_sealed_file(const CryptoStore& store, std::string_view name,
                                        ByteView plain,
                                        const identity::crypto::RandomSource& random) {
  // Sealed piece by piece straight into the file: a whole sealed copy would cost a fresh
  // allocation, its page faults and a second copy for every save.
  auto sealer = StoreFileSealer::start(store.key(), plain.size(), random);
  // Returning here, before write_atomically_with is entered, leaves the target and its temporary
  // untouched.
  if (!sealer) return fail(other(sealer.error().message()));
  return write_atomically_with(store.dir() / name,
                               [&](const PieceWriter& write) { return sealer->run(plain, write); });
}

Result<std::optional<identity::KeyStore>, IoError> load_keystore(const CryptoStore& store) {
  auto raw = read_store_file(store.dir() / kKeyStoreFile);
  if (!raw) return fail(std::move(raw).error());
  if (!*raw) return std::optional<identity::KeyStore>();
  // The key store has its own codec and purpose, so read_sealed_file cannot open this file.
  auto keys = identity::keystore::decode_key_store((*raw)->view(), store.key());
  if (!keys) return fail(other("the keystore: " + keys.error().message()));
  return std::optional<identity::KeyStore>(std::move(*keys));
}

Result<void, IoError> save_keystore(const CryptoStore& store, const identity::KeyStore& keys) {
  auto sealed = identity::keystore::encode_key_store(keys, store.key());
  if (!sealed) return fail(other(sealed.error().message()));
  return write_atomically(store.dir() / kKeyStoreFile, *sealed);
}

Result<void, IoError> CryptoStore::save_keystore(const identity::KeyStore& store) {
  // The qualification is required: unqualified, the name would find this member and hide the free
  // function. The parameter called store does not interfere, because lookup before :: ignores
  // variables.
  return store::save_keystore(*this, store);
}

Result<void, IoError> CryptoStore::write_sealed_file(std::string_view name, ByteView plain) {
  return store::write_sealed_file(*this, name, plain);
}

Result<void, IoError> CryptoStore::remove_file(std::string_view name) {
  const std::filesystem::path path = dir_ / name;
  if (::unlink(path.c_str()) != 0) {
    // A file already absent counts as removed, so the call can be repeated.
    if (errno == ENOENT) return {};
    return fail(IoError::last_os_error());
  }
  // Without the folder flushed, a power loss could bring the removed file back.
  (void)files::sync_parent(path);
  return {};
}

}  // namespace marvek::crypto_worker::store

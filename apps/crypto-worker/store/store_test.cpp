/*
 * Runs the store against real files in a temporary folder made for each test. The tests open the
 * store through the fixture, plant or read raw bytes beside it, and check both the returned
 * results and what is left on disk. They cover the lock, the creation and refusal of key files,
 * the read limit, replacement through a temporary, and the separation of sealing purposes. Since a
 * live CryptoStore holds the lock, a test that reopens the folder must first let the earlier store
 * go.
 */
#include "crypto-worker/store/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/files.hpp"

namespace marvek::crypto_worker::store {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, along with raw access to the files in it that
// bypasses sealing.
class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "marvek-crypto-store-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's mutable buffer, and
    // the real path exists only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { (void)files::remove_tree(dir_); }

  Result<CryptoStore, IoError> open() { return open_store(dir_, dir_ / kKeyFile); }
  // Returns the whole folder as a set, so that a comparison also catches files that should not be
  // there.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  void put(std::string_view name, const Bytes& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the next line reads it.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Bytes get(std::string_view name) {
    auto r = read_store_file(dir_ / name);
    // EXPECT is used because ASSERT returns without a value and cannot be used in a function
    // returning Bytes; the check below then avoids reading an empty result.
    EXPECT_TRUE(r && *r);
    if (!r || !*r) return {};
    return Bytes((*r)->view().begin(), (*r)->view().end());
  }
  static unsigned mode(const fs::path& p) {
    // Zeroed first, so a failed stat yields mode 0 and cannot pass for 0600.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  fs::path dir_;
};

TEST_F(StoreDir, EmptyDirGetsLockAndKeyOnlyBothPrivate) {
  auto store = open();
  ASSERT_TRUE(store) << store.error().debug();
  EXPECT_EQ(names(), (std::set<std::string>{"store.key", "store.lock"}));
  EXPECT_EQ(mode(dir_ / "store.key"), 0600u);
  EXPECT_EQ(mode(dir_ / "store.lock"), 0600u);
  const Bytes key = get("store.key");
  // The size must be settled first, since the comparison below takes its length from this side
  // alone.
  ASSERT_EQ(key.size(), 32u);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), store->key().begin()));
  EXPECT_EQ(fs::file_size(dir_ / "store.lock"), 0u);
}

TEST_F(StoreDir, KeyIsKeptAcrossOpens) {
  Bytes first;
  {
    // The inner scope destroys the first store and so releases its lock; without it the second
    // open would be refused as in use.
    auto store = open();
    ASSERT_TRUE(store);
    first.assign(store->key().begin(), store->key().end());
  }
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), again->key().begin()));
}

TEST_F(StoreDir, SecondOpenerIsRefusedAtOnce) {
  auto first = open();
  ASSERT_TRUE(first);
  // Both opens happen in one process and still conflict, because flock belongs to the open file
  // and not to the process.
  auto second = open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), IoErrorKind::WouldBlock);
  EXPECT_EQ(second.error().message(), kInUse);
  // The first holder keeps working.
  EXPECT_TRUE(write_sealed_file(*first, kStateFile, as_bytes(std::string_view("x"))));
}

TEST_F(StoreDir, KeyFileOfWrongLengthIsRefusedAndKept) {
  // Size 0 shows that an empty file counts as present and does not trigger a new key; 31 and 33
  // lie on either side of the right length.
  for (std::size_t n : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
    const Bytes bad(n, 7);
    put("store.key", bad);
    // Each refused open must also release the lock, or the next round would fail with kInUse
    // instead of kBadKeyFile.
    auto store = open();
    ASSERT_FALSE(store) << n;
    EXPECT_EQ(store.error().message(), kBadKeyFile) << n;
    EXPECT_EQ(get("store.key"), bad) << n;
  }
}

TEST_F(StoreDir, MissingDirFailsWithTheSystemErrorAndCreatesNothing) {
  const fs::path missing = dir_ / "absent";
  auto store = open_store(missing, missing / kKeyFile);
  ASSERT_FALSE(store);
  // The error comes from opening the lock file, the first step: O_CREAT makes a file but not its
  // missing folder.
  EXPECT_EQ(store.error().kind(), IoErrorKind::NotFound);
  EXPECT_NE(store.error().os_error(), 0);
  EXPECT_FALSE(fs::exists(missing));
}

// A crash while the key was being created leaves at most a temporary beside it: the next start
// removes it and makes a whole key instead of refusing a short one for ever.
TEST_F(StoreDir, LeftoverKeyTemporaryIsRemovedAndAWholeKeyMade) {
  // Matches the cleanup pattern exactly: "store.", 36 characters and ".tmp".
  const std::string temp = "store.0b5c9a3e-2f6d-4e4b-9a57-3f1d2c3b4a59.tmp";
  put(temp, Bytes(5, 1));
  auto store = open();
  ASSERT_TRUE(store) << store.error().debug();
  EXPECT_EQ(names(), (std::set<std::string>{"store.key", "store.lock"}));
  EXPECT_EQ(get("store.key").size(), 32u);
}

TEST_F(StoreDir, ReadCapIsSixteenMebibytes) {
  // 16,777,216 bytes fit with one byte of the buffer to spare, so the reader sees the end. One
  // byte more fills the buffer and is refused.
  const Bytes exact(kReadLimit, 0xAB);
  put("big", exact);
  auto ok = read_store_file(dir_ / "big");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->size(), kReadLimit);
  Bytes over(kReadLimit + 1, 0xAB);
  put("big", over);
  auto refused = read_store_file(dir_ / "big");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), (dir_ / "big").string() + " is too large");
  auto absent = read_store_file(dir_ / "none");
  // Absence is a success holding nothing, not an error.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(StoreDir, SealedFilesRoundTripWithFreshSaltAndClearLeftovers) {
  auto store = open();
  ASSERT_TRUE(store);
  // Left in place, this file would make the exclusive create of the temporary fail, so the write
  // succeeds only if it is removed first.
  put("state.new", Bytes(3, 9));
  const std::string_view content = "{\"servers\":{}}";
  ASSERT_TRUE(write_sealed_file(*store, kStateFile, as_bytes(content)));
  EXPECT_FALSE(fs::exists(dir_ / "state.new"));
  EXPECT_EQ(mode(dir_ / "state"), 0600u);
  const Bytes first = get("state");
  ASSERT_TRUE(write_sealed_file(*store, kStateFile, as_bytes(content)));
  const Bytes second = get("state");
  // The same content gives different bytes because each write draws a new salt.
  EXPECT_NE(first, second);
  auto opened = read_sealed_file(*store, kStateFile);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(as_text((*opened)->view()), content);
  auto absent = read_sealed_file(*store, kMlsFile);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

// The file is sealed in pieces; its bytes must be those of the whole-buffer seal, whatever the
// size against the piece boundaries, so that files written before still open and vice versa.
TEST_F(StoreDir, PieceSealedFilesEqualWholeSealedBytes) {
  auto store = open();
  ASSERT_TRUE(store);
  // A repeatable source (1, 8, 15, ...) gives both ways of sealing the same salt, without which
  // their bytes could not be compared.
  const identity::crypto::RandomSource fixed =
      [](std::span<std::uint8_t> out) -> Result<void, identity::IdentityError> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return {};
  };
  // These sizes give no piece, a tiny one, one short by a byte, one exactly full, a full one plus
  // a byte, and four full ones plus 37,856 bytes.
  for (const std::size_t size : {0u, 1u, 65'535u, 65'536u, 65'537u, 300'000u}) {
    Bytes plain(size);
    // The period 251 does not divide 65,536, so the second piece starts at value 25, not 0, and a
    // repeated or swapped piece would show.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i % 251);
    ASSERT_TRUE(write_sealed_file(*store, kStateFile, plain, fixed)) << size;
    const auto whole = identity::codec::seal_store_file(store->key(), plain, fixed);
    ASSERT_TRUE(whole);
    EXPECT_EQ(get("state"), *whole) << size;
    auto opened = read_sealed_file(*store, kStateFile);
    ASSERT_TRUE(opened && *opened);
    EXPECT_TRUE(
        std::equal(plain.begin(), plain.end(), (*opened)->view().begin(), (*opened)->view().end()))
        << size;
  }
  // Over the limit, or without randomness: refused before the file is touched.
  const Bytes before = get("state");
  const Bytes over(identity::kMaxStoreFilePlaintext + 1, 0);
  auto too_long = write_sealed_file(*store, kStateFile, over);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), identity::IdentityError::too_long().message());
  const identity::crypto::RandomSource broken =
      [](std::span<std::uint8_t>) -> Result<void, identity::IdentityError> {
    return fail(identity::IdentityError::randomness());
  };
  EXPECT_FALSE(write_sealed_file(*store, kStateFile, as_bytes(std::string_view("x")), broken));
  EXPECT_EQ(get("state"), before);
  // No temporary exists either, which shows that both refusals came before write_atomically_with
  // created one.
  EXPECT_FALSE(fs::exists(dir_ / "state.new"));
}

TEST_F(StoreDir, KeystoreRoundTripsAndFilesOfAnotherPurposeAreRefusedByName) {
  auto store = open();
  ASSERT_TRUE(store);
  auto absent = load_keystore(*store);
  ASSERT_TRUE(absent);
  // A first start has no key store, and the loader reports that as an empty success that callers
  // can tell from a damaged file.
  EXPECT_FALSE(*absent);

  using namespace identity::keystore;
  auto material =
      create_identity_material("Laptop", 1'750'000'000, certificate_window(1'750'000'000));
  ASSERT_TRUE(material);
  auto keys = key_store_for_new_identity(*material);
  ASSERT_TRUE(keys);
  ASSERT_TRUE(save_keystore(*store, *keys));
  auto loaded = open_keystore(*store);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().debug());
  EXPECT_EQ((*loaded)->fingerprint(), keys->fingerprint());

  // The key store's file copied into "state": purpose 1 where 5 is expected.
  put("state", get("keystore"));
  auto wrong = read_sealed_file(*store, kStateFile);
  ASSERT_FALSE(wrong);
  // Both files are sealed under the same store key, so it is the purpose that sets them apart. The
  // prefix is the file name added by read_sealed_file.
  EXPECT_TRUE(wrong.error().message().starts_with("state: ")) << wrong.error().message();
  EXPECT_NE(wrong.error().message().find("sealed for another purpose"), std::string::npos);
  // A state file in the keystore's place.
  ASSERT_TRUE(write_sealed_file(*store, kStateFile, as_bytes(std::string_view("{}"))));
  put("keystore", get("state"));
  // The reverse swap goes through the other codec, which has to refuse purpose 5 just as firmly.
  auto refused = load_keystore(*store);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("the keystore: "));
  EXPECT_EQ(get("keystore"), get("state"));  // nothing rewritten
}

}  // namespace
}  // namespace marvek::crypto_worker::store

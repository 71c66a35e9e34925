/*
 * Creates identities in temporary stores and checks the files left by success, by failure and by a
 * kill between two store calls, then checks that the secrets used on the way were wiped. Failures
 * come from three places: block_write spoils one named write, RecordingRandom fails from a chosen
 * draw on, and KilledStore stops reaching the disk after a set number of calls. The wipe tests
 * look up RecordingRandom's copies in a WipeLog, so they depend on the number and order of the
 * draws creation makes.
 */
#include "identity/recovery/creation.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "identity/recovery/recovery_key.hpp"
#include "identity/testing/temp_store.hpp"
#include "identity/testing/wipe_log.hpp"

namespace marvek::identity::recovery {
namespace {

using testing::TempCryptoStore;

// A fixed time in seconds, so the start of the certificate can be compared exactly.
constexpr std::uint64_t kNow = 1'750'000'000;

std::string text_of(const SecretBytes& s) { return std::string(s.view().begin(), s.view().end()); }

// The system's randomness, with a copy of every draw; can fail from a given draw on.
struct RecordingRandom {
  std::vector<Bytes> draws;
  // Counts from zero: 0 fails the first draw, 11 the twelfth, and a negative value none.
  int fail_at = -1;
  // The returned source points back to this object, which must stay in place for as long as the
  // source is used.
  crypto::RandomSource source() {
    return [this](std::span<std::uint8_t> out) -> Result<void, IdentityError> {
      // A failed draw is not recorded, so the count stays where it is and every later draw fails
      // too.
      if (fail_at >= 0 && static_cast<int>(draws.size()) >= fail_at) {
        return fail(IdentityError::randomness());
      }
      if (!fill_random(out)) return fail(IdentityError::randomness());
      // The copy has to be taken here, since the caller's buffer is wiped after use.
      draws.emplace_back(out.begin(), out.end());
      return {};
    };
  }
};

// Makes the named write fail as a full or broken store would: a directory stands where the
// write's temporary file must be created.
void block_write(TempCryptoStore& store, std::string_view blocked) {
  // The name is copied into the hook, which runs later, when the caller's view may no longer be
  // valid.
  store.before_write = [&store, name = std::string(blocked)](std::string_view writing) {
    if (writing != name) return;
    const auto in_the_way = store.dir() / (name + ".new");
    std::filesystem::create_directory(in_the_way);
    // With a file inside, the directory can be neither removed as an empty one nor replaced by a
    // rename.
    std::ofstream(in_the_way / "occupied") << "x";
  };
}

TEST(IdentityCreation, WritesTheKeyStoreAndTheRecoveryKeyThatOpensItsBlob) {
  TempCryptoStore store;
  auto created = create_identity(store, "Laptop", kNow);
  ASSERT_TRUE(created) << created.error().debug();
  const KeyStore& keys = created->key_store;
  ASSERT_TRUE(keys.signing_key());
  ASSERT_TRUE(keys.recovery_blob());
  EXPECT_FALSE(keys.held_secret());
  EXPECT_EQ(keys.device_certificate().not_before, kNow - 3'600);

  auto on_disk = store.open_keystore();
  // The outer result reports an error, the inner one whether a key store was there at all.
  ASSERT_TRUE(on_disk && *on_disk) << (on_disk ? "" : on_disk.error().debug());
  EXPECT_EQ((*on_disk)->fingerprint(), keys.fingerprint());
  EXPECT_EQ((*on_disk)->recovery_blob(), keys.recovery_blob());

  auto pending = store.read_sealed_file(kRecoveryFile);
  ASSERT_TRUE(pending && *pending);
  const std::string text = text_of(**pending);
  EXPECT_EQ(text, text_of(created->recovery_text));
  ASSERT_EQ(text.size(), kRecoveryKeyTextSize);

  // The text gives back the key that seals the identity key's seeds.
  auto key = parse_recovery_key_text(text);
  ASSERT_TRUE(key);
  // Purpose 2 is that of the recovery blob; the fingerprint follows the two bytes for record kind
  // and version.
  auto content = codec::open_sealed(*keys.recovery_blob(), key->view(), 2);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->size(), kRecoveryContentSize);
  EXPECT_TRUE(std::equal(keys.fingerprint().begin(), keys.fingerprint().end(),
                         content->view().begin() + 2));

  // Same name and same time, but a new random key, so the text must differ.
  TempCryptoStore other_store;
  auto other = create_identity(other_store, "Laptop", kNow);
  ASSERT_TRUE(other);
  EXPECT_NE(text_of(other->recovery_text), text);
}

TEST(IdentityCreation, AFailedStepLeavesNoIdentityOnDisk) {
  {
    TempCryptoStore store;
    // The recovery key is the first write, so nothing has reached the disk when it fails.
    block_write(store, kRecoveryFile);
    auto created = create_identity(store, "Laptop", kNow);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), CreationError::Kind::KeepRecoveryKey);
    EXPECT_TRUE(created.error().message().starts_with("cannot keep the recovery key: "))
        << created.error().message();
    EXPECT_FALSE(store.exists(kKeyStoreFile));
    EXPECT_FALSE(store.exists(kRecoveryFile));
    auto loaded = store.open_keystore();
    // A store without a key store loads without error and comes back empty.
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
  }
  {
    TempCryptoStore store;
    // Here "recovery" is already written when the second write fails, so its absence below shows
    // that creation removed it again.
    block_write(store, kKeyStoreFile);
    auto created = create_identity(store, "Laptop", kNow);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().message().starts_with("cannot save the keystore: "));
    EXPECT_FALSE(store.exists(kKeyStoreFile));
    EXPECT_FALSE(store.exists(kRecoveryFile));
  }
  {
    TempCryptoStore store;
    // 65 bytes is one more than a display name may have; the refusal comes while the keys are
    // made, before any write.
    auto created = create_identity(store, std::string(65, 'n'), kNow);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "malformed field: display name longer than 64 bytes");
    EXPECT_FALSE(store.exists(kKeyStoreFile));
  }
  // These are the first identity seed, the signing randomness of the first certificate, the
  // recovery key and the blob's salt. All draws come before the first write.
  for (int fail_at : {0, 5, 10, 11}) {
    TempCryptoStore store;
    RecordingRandom random;
    random.fail_at = fail_at;
    auto created = create_identity(store, "Laptop", kNow, random.source());
    ASSERT_FALSE(created) << fail_at;
    EXPECT_EQ(created.error().message(), "operating system randomness unavailable");
    EXPECT_FALSE(store.exists(kKeyStoreFile));
  }
}

TEST(IdentityCreation, AWriterErrorKeepsItsSystemErrorNumber) {
  EXPECT_EQ(CreationError::save_keystore(IoError::from_errno(EEXIST)).message(),
            "cannot save the keystore: File exists (os error 17)");
  // An error without a system number gets no "(os error ...)" ending.
  EXPECT_EQ(CreationError::keep_recovery_key(IoError(IoErrorKind::Other, "disk full")).message(),
            "cannot keep the recovery key: disk full");
}

TEST(IdentityCreation, DiscardingRemovesBothFiles) {
  TempCryptoStore store;
  ASSERT_TRUE(create_identity(store, "Laptop", kNow));
  ASSERT_TRUE(store.exists(kKeyStoreFile) && store.exists(kRecoveryFile));
  discard_new_identity(store);
  EXPECT_FALSE(store.exists(kKeyStoreFile));
  EXPECT_FALSE(store.exists(kRecoveryFile));
}

// A worker killed part-way: the first `steps` calls reach the disk, every later one fails.
class KilledStore final : public CreationStore {
 public:
  KilledStore(TempCryptoStore& disk, int steps) : disk_(disk), steps_(steps) {}

  Result<void, IoError> save_keystore(const KeyStore& store) override {
    // The step is taken before the disk is touched, so a refused call changes nothing there.
    MARVEK_TRY_VOID(step());
    return disk_.save_keystore(store);
  }
  Result<void, IoError> write_sealed_file(std::string_view name, ByteView plaintext) override {
    MARVEK_TRY_VOID(step());
    return disk_.write_sealed_file(name, plaintext);
  }
  Result<void, IoError> remove_file(std::string_view name) override {
    MARVEK_TRY_VOID(step());
    return disk_.remove_file(name);
  }

 private:
  Result<void, IoError> step() {
    // The count stays at zero once it is used up, so a killed store does not come back to life.
    if (steps_ == 0) return fail(IoError(IoErrorKind::Other, "killed"));
    --steps_;
    return {};
  }
  TempCryptoStore& disk_;
  int steps_;
};

TEST(IdentityCreation, AKillAtAnyStepNeverLeavesTheKeyStoreWithoutItsRecoveryKey) {
  // Creation, then the discard of a caller whose state save failed: four calls in all.
  for (int steps = 0; steps <= 4; ++steps) {
    TempCryptoStore disk;
    KilledStore store(disk, steps);
    if (create_identity(store, "Laptop", kNow)) discard_new_identity(store);
    EXPECT_TRUE(!disk.exists(kKeyStoreFile) || disk.exists(kRecoveryFile)) << steps;
  }
}

TEST(CryptoStore, NothingIsWrittenThatTheStoreCouldNotReadBack) {
  TempCryptoStore store;
  const Bytes largest(kMaxStoreFilePlaintext, 0x61);
  ASSERT_TRUE(store.write_sealed_file("state", largest));
  // The largest plaintext fills the read limit exactly, so one more byte would make a file that
  // reading refuses.
  EXPECT_EQ(std::filesystem::file_size(store.dir() / "state"), kStoreFileReadLimit);
  auto read = store.read_sealed_file("state");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->size(), largest.size());

  const Bytes longer(kMaxStoreFilePlaintext + 1, 0x62);
  auto refused = store.write_sealed_file("mls", longer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "input longer than the format allows");
  EXPECT_FALSE(store.exists("mls"));
  // Not even the temporary file may be left behind.
  EXPECT_FALSE(store.exists("mls.new"));
}

// Draws in creation order: identity seeds (2), device-signing seeds (3), the certificate's
// signing randomness, the device id, the device's Ed25519 and X-Wing seeds, the device
// certificate's signing randomness, the recovery key, the blob's salt.
constexpr std::size_t kDraws = 12;
// Indexes into the order above, counted from zero. A draw added or moved in creation changes these
// and kDraws together.
constexpr std::size_t kDeviceIdDraw = 6, kRecoveryKeyDraw = 10, kBlobSaltDraw = 11;

void expect_secrets_wiped(const testing::WipeLog& log, const RecordingRandom& random) {
  // Also guards the indexing below, as the assertion returns from this function when the count is
  // off.
  ASSERT_EQ(random.draws.size(), kDraws);
  for (std::size_t i = 0; i < kDraws; ++i) {
    if (i == kDeviceIdDraw || i == kBlobSaltDraw) continue;  // not secrets
    EXPECT_TRUE(log.saw_whole(random.draws[i])) << "draw " << i;
  }
  const RecoveryKey key(
      std::span<const std::uint8_t, 32>(random.draws[kRecoveryKeyDraw].data(), 32));
  SealSalt salt{};
  std::copy_n(random.draws[kBlobSaltDraw].begin(), 32, salt.begin());
  // Creation keeps no copy of the blob's key, so it is derived again from the recorded recovery
  // key and salt.
  const SecretArray<32> blob_key = codec::derive_seal_key(key.view(), 2, salt);
  const Bytes blob_key_bytes(blob_key.view().begin(), blob_key.view().end());
  EXPECT_TRUE(log.saw_whole(blob_key_bytes));
  const SecretBytes text = recovery_key_text(key);
  EXPECT_TRUE(log.saw_whole(text.view()));
}

TEST(IdentityCreation, EverySeedAndDerivedKeyIsWipedOnSuccessAndFailure) {
  {
    TempCryptoStore store;
    RecordingRandom random;
    const testing::WipeLog log;
    {
      // The inner block ends the life of the created identity before the check, since the secrets
      // it holds are wiped only when it is dropped.
      auto created = create_identity(store, "Laptop", kNow, random.source());
      ASSERT_TRUE(created);
      // The key store file's own key, derived from the store key and the file's salt.
      auto raw = files::read_limited(store.dir() / kKeyStoreFile, kStoreFileReadLimit);
      ASSERT_TRUE(raw);
      const SealedValue sealed = *codec::decode_sealed_value(*raw);
      // The salt of this file is not among the recorded draws, so it is read back from the file
      // itself.
      const SecretArray<32> file_key = codec::derive_seal_key(store.store_key(), 1, sealed.salt);
      EXPECT_TRUE(log.saw_whole(Bytes(file_key.view().begin(), file_key.view().end())));
    }
    expect_secrets_wiped(log, random);
  }
  {
    TempCryptoStore store;
    block_write(store, kRecoveryFile);
    RecordingRandom random;
    const testing::WipeLog log;
    // All twelve draws happen before the blocked write, so the full list of secrets applies to
    // this failure as well.
    ASSERT_FALSE(create_identity(store, "Laptop", kNow, random.source()));
    expect_secrets_wiped(log, random);
  }
}

}  // namespace
}  // namespace marvek::identity::recovery

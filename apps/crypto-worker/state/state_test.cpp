/*
 * Exercises loading and saving of the worker's documents against a real sealed store in a
 * temporary directory. Tests seal files through one store object, then open the directory again
 * and load a worker from it, as a restart would. They cover absent files, states left by an
 * interrupted creation, damaged plaintexts and the size limits on saving. The key file lies in the
 * same directory, so a later open can read what an earlier one sealed.
 */
#include "crypto-worker/state/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/files.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/recovery/creation.hpp"

namespace marvek::crypto_worker::state {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Gives each test its own directory, so files sealed by one test cannot reach another.
class StateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the six X characters in place, so the path must be a writable string;
    // afterwards `pattern` holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "marvek-crypto-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The result is dropped, so a failed removal does not fail the test.
  void TearDown() override { (void)files::remove_tree(dir_); }

  store::CryptoStore open() {
    auto s = store::open_store(dir_, dir_ / store::kKeyFile);
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  // Loads a store that holds `name` sealed from `plain`; the error text, or "ok".
  std::string load_with(std::string_view name, const Bytes& plain) {
    {
      // The inner scope destroys this store before the directory is opened again for the load.
      auto s = open();
      EXPECT_TRUE(store::write_sealed_file(s, name, plain));
    }
    auto loaded = load_worker_state(open());
    return loaded ? "ok" : loaded.error().message();
  }

  fs::path dir_;
};

TEST_F(StateStore, AnEmptyStoreLoadsFreshStatesAndWritesNothing) {
  auto worker = load_worker_state(open());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ(worker->identity, State{});
  EXPECT_EQ(worker->identity.witnessing, KeyTransparencySettings{});
  EXPECT_EQ(worker->mls, MlsState{});
  EXPECT_TRUE(worker->mls_provider.storage.empty());
  EXPECT_FALSE(worker->pending_recovery);
  // The bound lies in September 2020 when counted in milliseconds. A clock that returned seconds
  // would give a value near 1.7 billion and fail here.
  EXPECT_GT(worker->now_ms(), 1'600'000'000'000u);
  // Only the store's own key and lock files exist: the loader builds its empty values in memory
  // and creates no "state", "recovery" or "mls".
  EXPECT_EQ(names(), (std::set<std::string>{"store.key", "store.lock"}));
}

TEST_F(StateStore, SavedDocumentsLoadBackWithTheirSnapshotAndRecovery) {
  State identity;
  identity.version = 7;
  identity.device_name = "desk";
  identity.verified["ab"] = Verified{"s", "S", 5};
  MlsState mls;
  mls.servers["s"]["c"].notices = {"n"};
  MlsProvider provider;
  provider.storage = SecretBytes(Bytes{1, 2, 3});
  {
    auto s = open();
    // A pending recovery key belongs to an identity.
    ASSERT_TRUE(identity::recovery::create_identity(s, "desk", 1'750'000'000));
    ASSERT_TRUE(save_identity_state(s, identity));
    ASSERT_TRUE(save_mls_state(s, mls, provider));
    // Replaces the recovery text that creating the identity had already stored, so the check at
    // the end compares against a known value.
    ASSERT_TRUE(store::write_sealed_file(s, store::kRecoveryFile, bytes_of("ABCD-EFGH")));
    auto plain = store::read_sealed_file(s, store::kStateFile);
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ(std::string((*plain)->view().begin(), (*plain)->view().end()),
              R"({"version":7,"device_name":"desk","servers":{},)"
              R"("verified":{"ab":{"server":"s","label":"S","at_ms":5}},"own_devices":[],)"
              R"("witnessing":{"default_witnesses":true,"witnesses":[],"required":null,)"
              R"("max_age_hours":24,"block_new_devices":true}})");
  }
  auto worker = load_worker_state(open());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ(worker->identity, identity);
  EXPECT_EQ(worker->mls, mls);
  // Only the storage is compared, because the seed is not part of the document: each import draws
  // a new one from system randomness.
  EXPECT_EQ(worker->mls_provider.storage, provider.storage);
  ASSERT_TRUE(worker->pending_recovery);
  EXPECT_EQ(*worker->pending_recovery, SecretBytes(bytes_of("ABCD-EFGH")));
}

TEST_F(StateStore, ARecoveryFileWithoutAKeyStoreIsNoPendingKey) {
  // What a creation killed between its first two writes leaves.
  EXPECT_EQ(load_with(store::kRecoveryFile, bytes_of("ABCD-EFGH")), "ok");
  // The load only reads, so "recovery" is still on disk for this second load, and the key is
  // dropped again because there is no key store.
  auto worker = load_worker_state(open());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_FALSE(worker->keystore);
  EXPECT_FALSE(worker->pending_recovery);
}

// Nothing here calls `save_identity_state`, so the load finds a key store but no "state" and takes
// the name from the device certificate. The recovery text stays, since a key store exists for it.
TEST_F(StateStore, AKeyStoreWithoutAStateKeepsTheDeviceNameOfItsCertificate) {
  // What a creation killed between the key store and the state leaves.
  {
    auto s = open();
    ASSERT_TRUE(identity::recovery::create_identity(s, "desk", 1'750'000'000));
  }
  auto worker = load_worker_state(open());
  ASSERT_TRUE(worker) << worker.error().message();
  ASSERT_TRUE(worker->keystore);
  EXPECT_EQ(worker->identity.device_name, "desk");
  EXPECT_TRUE(worker->pending_recovery);
}

// Fills optional, variant and nested members with values other than their defaults, so a field
// lost on writing or reading would break the final equality.
TEST_F(StateStore, ServerAndContactRecordsSurviveARestart) {
  State identity;
  ServerState& server = identity.servers["k"];
  server.label = "Home";
  server.descriptor = ByteString{{1, 2}};
  server.checkpoint = Checkpoint{3, 4, ByteString{{0, 1, 0, 0}}};
  server.aliases = {{12, "b"}, {7, "a"}};
  server.registration = Registration{0, ""};
  server.labels["reg"] = LabelCheckpoint{1, 2};
  // 32 characters, the hexadecimal form of a 16-byte account id.
  Contact& contact = server.contacts[std::string(32, 'a')];
  contact.pinned = std::string(64, 'f');
  contact.state.value = Schema::Unavailable{"too old", true};
  contact.roster = KtRecordBytes{ByteString{{9}}, {ByteString{{8}}}, {}, ByteString{}};
  // The temporary store is destroyed at the end of this statement, before the next line opens the
  // directory again.
  ASSERT_TRUE(save_identity_state(open(), identity));
  auto worker = load_worker_state(open());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ(worker->identity, identity);
}

TEST_F(StateStore, DamagedFilesEndTheLoadWithTheirTexts) {
  struct Case {
    std::string_view file;
    Bytes plain;
    std::string message;
  };
  // An "mls" plaintext is a four-byte big-endian length, that many bytes of JSON, then the
  // snapshot. Three bytes cannot hold the length, and a length of 9 with two bytes behind it runs
  // past the end; both count as corrupt. A length of 0 splits cleanly but leaves empty JSON, so
  // the parser refuses it. 13 is the exact size of `{"version":1}`, which parses but lacks
  // `servers`. The byte 0xFF cannot occur in UTF-8, and that check runs even without a key store.
  const std::vector<Case> cases = {
      {"state", bytes_of(R"({"version":1,"device_name":"d","verified":{}})"),
       "the worker state: missing field `servers` at line 1 column 45"},
      {"state", bytes_of(R"({"version":1,"device_name":"d","servers":{},"verified":{}} x)"),
       "the worker state: "},
      {"recovery", Bytes{'a', 0xFF}, "the pending recovery key"},
      {"mls", Bytes{0, 0, 0}, "the MLS state is corrupt"},
      {"mls", Bytes{0, 0, 0, 9, '{', '}'}, "the MLS state is corrupt"},
      {"mls", Bytes{0, 0, 0, 0, 1, 2}, "the MLS state: "},
      {"mls", Bytes{0, 0, 0, 13, '{', '"', 'v', 'e', 'r', 's', 'i', 'o', 'n', '"', ':', '1', '}'},
       "the MLS state: missing field `servers` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    const std::string got = load_with(c.file, c.plain);
    // A syntax description is the parser's; only the prefix is fixed.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
    // "state" is read before "recovery" and "mls", so a damaged file left behind would end the
    // next case's load with the wrong text.
    fs::remove(dir_ / c.file);
  }
}

TEST_F(StateStore, AStateSealedForAnotherPurposeIsRefused) {
  {
    auto s = open();
    // Sealed directly with the store's own key and written around `write_sealed_file`, so the key
    // is right and the purpose is what differs.
    auto sealed = identity::codec::seal(s.key(), 1, bytes_of("{}"));
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(
        store::write_atomically(dir_ / "state", identity::codec::encode_sealed_value(*sealed)));
  }
  auto loaded = load_worker_state(open());
  ASSERT_FALSE(loaded);
  // The file's name, then the identity error's own text.
  EXPECT_TRUE(loaded.error().message().starts_with("state: ")) << loaded.error().message();
  EXPECT_TRUE(loaded.error().message().ends_with("sealed for another purpose"));
}

// The JSON is 26 bytes long and fills the rest of the plaintext, so the snapshot behind it has
// length zero, which is valid.
TEST_F(StateStore, AnEmptyMlsSnapshotIsHandedOver) {
  const std::string_view text = R"({"version":1,"servers":{}})";
  Bytes plain{0, 0, 0, static_cast<std::uint8_t>(text.size())};
  plain.insert(plain.end(), text.begin(), text.end());
  EXPECT_EQ(load_with("mls", plain), "ok");
  auto mls = load_mls_state(open());
  ASSERT_TRUE(mls);
  EXPECT_TRUE(mls->provider.storage.empty());
}

TEST_F(StateStore, SavesOverTheStoreLimitAreRefusedAndThePreviousFileStays) {
  auto s = open();
  State small;
  small.device_name = "small";
  ASSERT_TRUE(save_identity_state(s, small));
  ASSERT_TRUE(save_mls_state(s, MlsState{}, MlsProvider{}));

  // Just over what a store file may hold once sealed, and just under it.
  State big;
  // The JSON size with an empty name. Each 'x' needs no escaping and adds one byte, so `big` comes
  // to exactly one byte over the limit.
  const std::size_t fixed = write_state(State{})->size();
  big.device_name.assign(identity::kMaxStoreFilePlaintext - fixed + 1, 'x');
  ASSERT_EQ(write_state(big)->size(), identity::kMaxStoreFilePlaintext + 1);
  auto refused = save_identity_state(s, big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "cannot save the worker state: the document exceeds the store's 16 MiB limit");
  MlsProvider heavy;
  // The snapshot alone reaches the limit; the length prefix and the JSON push the sum over it.
  heavy.storage = SecretBytes(identity::kMaxStoreFilePlaintext);
  auto refused_mls = save_mls_state(s, MlsState{}, heavy);
  ASSERT_FALSE(refused_mls);
  EXPECT_EQ(refused_mls.error().message(),
            "cannot save the MLS state: the document exceeds the store's 16 MiB limit");
  // From 16,777,200 bytes on, the sealed format itself cannot hold the plaintext.
  const std::size_t mls_fixed = 4 + write_mls_state(MlsState{})->size();
  // Prefix, JSON and snapshot add up to one byte more than sealing accepts. That limit is tested
  // first, so its text wins over the store's.
  heavy.storage = SecretBytes(identity::kMaxSealedPlaintext + 1 - mls_fixed);
  auto unsealable = save_mls_state(s, MlsState{}, heavy);
  ASSERT_FALSE(unsealable);
  EXPECT_EQ(unsealable.error().message(),
            "cannot save the MLS state: input longer than the format allows");
  // One byte less can be sealed but is still too large for a store file, so the other text
  // appears.
  heavy.storage = SecretBytes(identity::kMaxSealedPlaintext - mls_fixed);
  EXPECT_EQ(save_mls_state(s, MlsState{}, heavy).error().message(),
            "cannot save the MLS state: the document exceeds the store's 16 MiB limit");
  // One byte less, counting the length prefix, fits.
  const std::size_t mls_json = write_mls_state(MlsState{})->size();
  heavy.storage = SecretBytes(identity::kMaxStoreFilePlaintext - 4 - mls_json + 1);
  EXPECT_FALSE(save_mls_state(s, MlsState{}, heavy));
  heavy.storage = SecretBytes(identity::kMaxStoreFilePlaintext - 4 - mls_json);
  EXPECT_TRUE(save_mls_state(s, MlsState{}, heavy));
  {
    // The refusals came before any write, so "state" must still open and parse.
    auto read = store::read_sealed_file(s, store::kStateFile);
    ASSERT_TRUE(read && *read);
    EXPECT_TRUE(read_state(std::string((*read)->view().begin(), (*read)->view().end())));
  }
  // Without that one character the document is exactly at the limit, which is inclusive; reading
  // it back shows that the store accepts the same size.
  big.device_name.pop_back();
  ASSERT_TRUE(save_identity_state(s, big));
  auto again = store::read_sealed_file(s, store::kStateFile);
  ASSERT_TRUE(again && *again) << (again ? "" : again.error().message());
  EXPECT_EQ((*again)->size(), identity::kMaxStoreFilePlaintext);
}

}  // namespace
}  // namespace marvek::crypto_worker::state

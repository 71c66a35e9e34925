/*
 * Exercises the in-memory store by itself and then groups kept in it. The first tests pin the
 * snapshot bytes, built by hand from big-endian lengths, and the refusal of malformed input. The
 * group tests run a real join through the store, save both members, carry them through a snapshot
 * and compare them with the originals that went on without a break. Seeded randomness makes this
 * comparison possible: equal state and equal seeds must give equal bytes.
 */
#include "mls/storage/store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mls/storage/group_store.hpp"
#include "mls/testing/groups.hpp"
#include "mls/testing/print.hpp"

namespace marvek::mls {

namespace {

using testing::SeededRandom;
using testing::TestMember;
using testing::xwing_suite;

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Written out here instead of borrowed from the store, so the expected snapshots do not depend on
// the code under test.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MemoryStoreTest, SnapshotsAreSortedAndReadBackExactly) {
  MemoryStore empty;
  EXPECT_EQ(empty.export_snapshot(), be32(0));
  ASSERT_TRUE(empty.import_snapshot(be32(0)));
  EXPECT_EQ(empty.size(), 0u);

  MemoryStore a, b;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"b", "2"}, {"ab", "3"}, {"a", "1"}, {"\xff", "4"}, {"", "0"}};
  // One store is filled in list order and the other in reverse; equal snapshots show that
  // insertion order leaves no trace.
  for (const auto& [k, v] : entries) a.put(to_bytes(k), to_bytes(v));
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    b.put(to_bytes(it->first), to_bytes(it->second));
  const Bytes snapshot = a.export_snapshot();
  EXPECT_EQ(snapshot, b.export_snapshot());
  // Keys ascending by unsigned bytes, a prefix before its extensions.
  const Bytes first_two = concat(
      {be32(5), be32(0), be32(1), to_bytes("0"), be32(1), to_bytes("a"), be32(1), to_bytes("1")});
  // Compares the first 23 bytes: the count 5, the empty key with "0", then "a" with "1". The key
  // 0xff must come after "b", which a signed comparison would put first.
  EXPECT_TRUE(std::equal(first_two.begin(), first_two.end(), snapshot.begin()));
  MemoryStore c;
  ASSERT_TRUE(c.import_snapshot(snapshot));
  EXPECT_EQ(c.export_snapshot(), snapshot);
  EXPECT_EQ(c.get(to_bytes("ab")), to_bytes("3"));
}

TEST(MemoryStoreTest, ImportRefusesMalformedSnapshotsAndKeepsTheContent) {
  const Bytes one = concat({be32(1), be32(1), to_bytes("k"), be32(1), to_bytes("v")});
  // Two entries with the same key, which an export never writes but an import accepts.
  const Bytes duplicate = concat({be32(2), be32(1), to_bytes("k"), be32(1), to_bytes("v"), be32(1),
                                  to_bytes("k"), be32(1), to_bytes("w")});
  struct Case {
    const char* name;
    Bytes snapshot;
    bool accepted;
  };
  const Case cases[] = {
      {"three bytes", Bytes{0, 0, 0}, false},
      {"count above the limit", be32(kMaxSnapshotEntries + 1), false},
      {"count without entries", be32(2), false},
      {"key length above 16 MiB", concat({be32(1), be32(kMaxSnapshotField + 1)}), false},
      {"truncated value", concat({be32(1), be32(1), to_bytes("k"), be32(2), to_bytes("v")}), false},
      {"trailing byte", concat({one, Bytes{0}}), false},
      {"one entry", one, true},
      {"the later duplicate wins", duplicate, true},
  };
  // A new store for each case, so that an accepted import cannot affect the next one. The "old"
  // entry shows whether a refused import touched the content.
  for (const auto& c : cases) {
    MemoryStore store;
    store.put(to_bytes("old"), to_bytes("kept"));
    const auto r = store.import_snapshot(c.snapshot);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(r.error().kind(), GroupError::Kind::CorruptState) << c.name;
      EXPECT_EQ(store.get(to_bytes("old")), to_bytes("kept")) << c.name;
    }
  }
  // The table checks only that the duplicate is accepted; here the two entries must collapse into
  // one that holds the later value.
  MemoryStore store;
  ASSERT_TRUE(store.import_snapshot(duplicate));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get(to_bytes("k")), to_bytes("w"));
}

TEST(MemoryStoreTest, FieldsOfExactly16MiBImport) {
  // The limit is inclusive: a field is refused only when its length is greater than 16 MiB.
  const Bytes big(kMaxSnapshotField, 0x41);
  MemoryStore store;
  store.put(to_bytes("k"), big);
  MemoryStore copy;
  ASSERT_TRUE(copy.import_snapshot(store.export_snapshot()));
  EXPECT_EQ(copy.get(to_bytes("k"))->size(), kMaxSnapshotField);
}

// googletest builds a new fixture for each test, so the random source starts again from its seed.
// Within one test its draws depend on the order of the calls.
class GroupStoreTest : public ::testing::Test {
 protected:
  const Bytes group_id = to_bytes("stored group");
  TestMember alice{"alice", 1}, bob{"bob", 2}, carol{"carol", 3};
  SeededRandom random{11};

  Group create() {
    // The extension gives the group context some content that the stored state has to carry.
    std::vector<Extension> extensions;
    extensions.push_back(Extension{testing::kAppExtension, to_bytes("binding")});
    return Group::create(xwing_suite(), testing::test_config(), group_id, alice.leaf,
                         alice.signer(), std::move(extensions), random)
        .value();
  }
};

TEST_F(GroupStoreTest, ExportedGroupsContinueAsIfUninterrupted) {
  MemoryStore bob_store;
  const auto bob_kp = bob.key_package(21);
  // Stored before the Welcome arrives, since staging finds the private keys only through this
  // record.
  const Bytes bob_ref = store_key_package(bob_store, xwing_suite(), bob_kp).value();
  Group a = create();
  CommitOptions add;
  add.proposals.push_back(AddProposal{bob_kp.key_package});
  const auto out = a.commit(add, alice.signer(), random).value();
  // The merge has to come before the tree is encoded below: the Welcome belongs to the epoch after
  // the add, and it needs that epoch's tree.
  ASSERT_TRUE(a.merge_pending_commit());
  auto staged = stage_stored_welcome(bob_store, xwing_suite(), testing::test_config(),
                                     welcome_of(*out.welcome).value(), a.tree().encode().value());
  ASSERT_TRUE(staged) << staged.error().debug();
  // This key package has no last-resort extension, so staging has removed it.
  EXPECT_FALSE(load_key_package(bob_store, bob_ref));  // retired
  Group b = Group::complete_join(xwing_suite(), testing::test_config(), std::move(*staged)).value();
  // Messages move the ratchets that the stored state must carry.
  for (int i = 0; i < 3; ++i) {
    // Three messages move the sending ratchet of one group and the receiving ratchet of the other
    // away from their start.
    const auto m = a.seal_application(as_bytes("warm up"), alice.signer(), random).value();
    ASSERT_TRUE(b.process(m));
  }

  MemoryStore alice_store;
  ASSERT_TRUE(store_group(alice_store, a));
  ASSERT_TRUE(store_group(bob_store, b));
  MemoryStore alice_restored, bob_restored;
  // Import replaces the whole content, so the restored stores hold just what was exported.
  ASSERT_TRUE(alice_restored.import_snapshot(alice_store.export_snapshot()));
  ASSERT_TRUE(bob_restored.import_snapshot(bob_store.export_snapshot()));
  Group a2 = load_group(alice_restored, xwing_suite(), testing::test_config(), group_id).value();
  Group b2 = load_group(bob_restored, xwing_suite(), testing::test_config(), group_id).value();
  // Restoring and encoding again must lose nothing, byte for byte.
  EXPECT_EQ(a2.encode_state().value(), a.encode_state().value());

  // The same randomness gives the same next message and commit, and the restored peer opens
  // what the uninterrupted one sent.
  SeededRandom r1(50), r2(50);
  const auto m1 = a.seal_application(as_bytes("next"), alice.signer(), r1).value();
  const auto m2 = a2.seal_application(as_bytes("next"), alice.signer(), r2).value();
  EXPECT_EQ(encode_mls_message(m1).value(), encode_mls_message(m2).value());
  // The original sender's message goes to the restored receiver, which must continue at the
  // generation its peer stopped at.
  const auto opened = b2.process(m1);
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(std::get<ApplicationMessage>(*opened).data, to_bytes("next"));
  // Each copy draws from its source after the message above, so the two sources are still at the
  // same position.
  const auto c1 = a.commit({}, alice.signer(), r1).value();
  const auto c2 = a2.commit({}, alice.signer(), r2).value();
  EXPECT_EQ(encode_mls_message(c1.commit).value(), encode_mls_message(c2.commit).value());
  // A pending commit survives storage too.
  ASSERT_TRUE(store_group(alice_restored, a2));
  // The copy was saved with its commit made but not merged; the new object must be able to merge
  // it with nothing but the stored state.
  Group a3 = load_group(alice_restored, xwing_suite(), testing::test_config(), group_id).value();
  ASSERT_TRUE(a3.has_pending_commit());
  ASSERT_TRUE(a3.merge_pending_commit());
  // The receiver gets the original's commit while the restored sender merges its own copy. They
  // can meet in one epoch because the two commits are byte-equal.
  auto staged_commit = b2.process(c1.commit);
  ASSERT_TRUE(staged_commit) << staged_commit.error().debug();
  ASSERT_TRUE(b2.merge(std::move(std::get<StagedCommit>(*staged_commit))));
  // Equal epoch authenticators mean both sides derived the same secrets for the new epoch.
  EXPECT_EQ(Bytes(a3.epoch_authenticator().begin(), a3.epoch_authenticator().end()),
            Bytes(b2.epoch_authenticator().begin(), b2.epoch_authenticator().end()));
}

TEST_F(GroupStoreTest, StoredWelcomesNeedTheirKeyPackageAndANewGroup) {
  MemoryStore store;
  // Built by hand rather than with the member's helper because it needs the last-resort extension,
  // which keeps it in the store after a join.
  const auto last_resort = [&] {
    KeyPackageParams params;
    params.credential = bob.leaf.credential;
    params.capabilities = bob.leaf.capabilities;
    params.lifetime = bob.leaf.lifetime;
    params.extensions.push_back(make_last_resort());
    SeededRandom r(77);
    return create_key_package(xwing_suite(), params, bob.signer(), r).value();
  }();
  const Bytes ref = store_key_package(store, xwing_suite(), last_resort).value();
  EXPECT_TRUE(load_key_package(store, ref));
  Group a = create();
  CommitOptions add;
  add.proposals.push_back(AddProposal{last_resort.key_package});
  const auto out = a.commit(add, alice.signer(), random).value();
  ASSERT_TRUE(a.merge_pending_commit());
  const Welcome welcome = welcome_of(*out.welcome).value();
  const Bytes tree = a.tree().encode().value();

  // With no key package stored, none of the Welcome's entries can match.
  MemoryStore empty;
  EXPECT_EQ(stage_stored_welcome(empty, xwing_suite(), testing::test_config(), welcome, tree)
                .error()
                .kind(),
            GroupError::Kind::NoMatchingKeyPackage);
  auto staged = stage_stored_welcome(store, xwing_suite(), testing::test_config(), welcome, tree);
  ASSERT_TRUE(staged) << staged.error().debug();
  EXPECT_TRUE(load_key_package(store, ref));  // last resort: kept
  Group b = Group::complete_join(xwing_suite(), testing::test_config(), std::move(*staged)).value();
  // Staging alone stores no group; saving the joined one here is what makes the next attempt fail.
  ASSERT_TRUE(store_group(store, b));
  // The kept key package lets this second attempt get as far as the group check. An ordinary one
  // would be gone by now, and the error would be NoMatchingKeyPackage.
  EXPECT_EQ(stage_stored_welcome(store, xwing_suite(), testing::test_config(), welcome, tree)
                .error()
                .kind(),
            GroupError::Kind::GroupExists);
  EXPECT_EQ(
      load_group(store, xwing_suite(), testing::test_config(), to_bytes("other")).error().kind(),
      GroupError::Kind::NoSuchGroup);
  // The key is spelled out as the store sees it for group id "x". Three bytes are no group state,
  // so loading must report corruption and not a missing group.
  store.put(Bytes{'g', 'r', 'o', 'u', 'p', '/', 'x'}, Bytes{1, 2, 3});
  EXPECT_EQ(load_group(store, xwing_suite(), testing::test_config(), Bytes{'x'}).error().kind(),
            GroupError::Kind::CorruptState);
}

}  // namespace

}  // namespace marvek::mls

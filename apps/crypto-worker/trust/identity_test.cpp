/*
 * Tests creation, restart and status of the device's identity against a real store folder. Some
 * tests call create_identity and identity_status directly, others go through dispatch_request as a
 * client's request would. load() restarts the worker on the same folder, so what holds after it
 * was read from disk, while TearDown() followed by SetUp() begins again with no identity.
 */
#include "crypto-worker/trust/identity.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/worker/dispatch.hpp"

namespace marvek::crypto_worker::trust {
namespace {

namespace c = ipc::records::crypto;

// A worker on a store of its own (the server tests' fixture), with a fixed clock.
class NewIdentity : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    fix_clock();
  }
  // The clock is set again after the restart, because the test's clock belongs to the worker
  // object and not to the store.
  void load() {
    restart();
    fix_clock();
  }
  // The guard leaves the clock alone when the fixture holds no worker. In seconds, as
  // create_identity passes it on, this time is 1'800'000'000.
  void fix_clock() {
    if (worker_) worker_->now_ms = [] { return std::uint64_t{1'800'000'000'000}; };
  }
  // A file that cannot be opened reads as empty bytes, so a missing file and an empty one look
  // alike here; exists() tells them apart.
  Bytes file(std::string_view name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(std::string_view name) const { return std::filesystem::exists(dir_ / name); }
  // A folder in the way of a file's rename makes its write fail.
  void block(std::string_view name) const {
    std::filesystem::create_directories(dir_ / name / "x");
  }
};

TEST_F(NewIdentity, AFreshWorkerHasNoIdentityAndNoRecoveryKey) {
  // `created` is passed as true to show that it has no effect while there is no key store.
  EXPECT_EQ(identity_status(*worker_, true), c::reply::Status{});
  auto key = worker::dispatch_request(*worker_, c::request::PendingRecoveryKey{});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "this device keeps no recovery key");
}

TEST_F(NewIdentity, ARecoveryKeyLeftByACreationCutShortIsNeverShown) {
  // Only the recovery file is written, with no key store beside it, which is what an interrupted
  // creation can leave.
  ASSERT_TRUE(store::write_sealed_file(worker_->store, store::kRecoveryFile, Bytes{'o', 'l', 'd'}));
  load();
  EXPECT_EQ(identity_status(*worker_, false), c::reply::Status{});
  auto key = worker::dispatch_request(*worker_, c::request::PendingRecoveryKey{});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "this device keeps no recovery key");

  // The next creation replaces it with the new identity's key.
  ASSERT_TRUE(create_identity(*worker_, "Desk"));
  // Copied out before load(), since the restart replaces the worker that holds the pending key.
  const std::string created = std::string(worker_->pending_recovery->view().begin(),
                                          worker_->pending_recovery->view().end());
  load();
  auto shown = worker::dispatch_request(*worker_, c::request::PendingRecoveryKey{});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(std::get<c::reply::RecoveryKey>(*shown).key, created);
  EXPECT_NE(created, "old");
}

TEST_F(NewIdentity, CreatedOnceWithItsTrimmedNameAndKeptAcrossARestart) {
  auto created = worker::dispatch_request(*worker_, c::request::CreateIdentity{" \t Desk \n"});
  ASSERT_TRUE(created) << created.error();
  const auto status = std::get<c::reply::Status>(*created);
  ASSERT_TRUE(status.identity);
  // 64 hex digits stand for a fingerprint of 32 bytes.
  EXPECT_EQ(status.identity->size(), 64u);
  EXPECT_EQ(status.identity->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(status.device_name, "Desk");
  EXPECT_TRUE(status.created);
  EXPECT_TRUE(status.recovery_key_pending);
  EXPECT_TRUE(status.keystore_flag);
  EXPECT_TRUE(status.device_signing_key);
  EXPECT_TRUE(status.alarms.empty());

  auto key = worker::dispatch_request(*worker_, c::request::PendingRecoveryKey{});
  ASSERT_TRUE(key);
  const std::string text = std::get<c::reply::RecoveryKey>(*key).key;
  EXPECT_FALSE(text.empty());
  // Asking twice gives the same reply: showing the key does not use it up.
  EXPECT_EQ(*worker::dispatch_request(*worker_, c::request::PendingRecoveryKey{}), *key);

  const Bytes keystore = file("keystore");
  auto again = worker::dispatch_request(*worker_, c::request::CreateIdentity{"Other"});
  ASSERT_TRUE(again);
  auto second = std::get<c::reply::Status>(*again);
  EXPECT_FALSE(second.created);
  // `created` is the one field that may differ between the two replies. Setting it lets a single
  // comparison cover all the others.
  second.created = true;
  EXPECT_EQ(second, status);
  EXPECT_EQ(file("keystore"), keystore);

  load();
  auto after = worker::dispatch_request(*worker_, c::request::IdentityStatus{});
  ASSERT_TRUE(after);
  auto restarted = std::get<c::reply::Status>(*after);
  EXPECT_FALSE(restarted.created);
  restarted.created = true;
  EXPECT_EQ(restarted, status);
  EXPECT_EQ(std::get<c::reply::RecoveryKey>(
                *worker::dispatch_request(*worker_, c::request::PendingRecoveryKey{}))
                .key,
            text);
}

TEST_F(NewIdentity, NamesBlankOrRefused) {
  ASSERT_TRUE(create_identity(*worker_, "   "));
  EXPECT_EQ(worker_->identity.device_name, "Marvek");
  // A second creation on the same worker would return false before it looked at the name, so the
  // refused name needs a fresh store.
  TearDown();
  SetUp();
  // The hex escape ends at "z", which is no hex digit; a letter from a to f there would be read as
  // part of the escape.
  auto refused = create_identity(*worker_, "a\x01z");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("device name: ")) << refused.error();
  EXPECT_FALSE(worker_->keystore);
  EXPECT_FALSE(exists("keystore"));
}

TEST_F(NewIdentity, AFailedWriteLeavesNoIdentityBehind) {
  struct Case {
    std::string_view blocked;
    std::string_view prefix;
  };
  // The two cases fail at different depths: "recovery" fails inside the library's creation, before
  // the worker is changed, while "state" fails afterwards and takes create_identity's own undo
  // path.
  for (const Case& c : {Case{"recovery", "cannot keep the recovery key: "},
                        Case{"state", "cannot save the worker state: "}}) {
    TearDown();
    SetUp();
    block(c.blocked);
    auto failed = create_identity(*worker_, "Desk");
    ASSERT_FALSE(failed) << c.blocked;
    EXPECT_TRUE(failed.error().starts_with(c.prefix)) << failed.error();
    EXPECT_FALSE(worker_->keystore) << c.blocked;
    EXPECT_FALSE(worker_->pending_recovery) << c.blocked;
    // The name is the empty default again, not "Desk", so the value held before the attempt was
    // put back.
    EXPECT_EQ(worker_->identity.device_name, "") << c.blocked;
    EXPECT_FALSE(exists("keystore")) << c.blocked;
    EXPECT_EQ(identity_status(*worker_, false), c::reply::Status{});
    // Once the way is clear, a new attempt creates the identity.
    std::filesystem::remove_all(dir_ / c.blocked);
    ASSERT_TRUE(create_identity(*worker_, "Desk")) << c.blocked;
    // The restart shows that the second attempt reached the disk and not just the worker's memory.
    load();
    EXPECT_TRUE(worker_->keystore) << c.blocked;
  }
}

TEST_F(NewIdentity, TheStatusListsServersWithAnAlarmOrAMisbehaviour) {
  // "b" is added before "a", yet the expected list starts with "a": the order follows the key. "a"
  // has both texts and shows its alarm, "b" falls back to its misbehaviour, and "c" has neither
  // and is left out.
  worker_->identity.servers["b"].label = "B";
  worker_->identity.servers["b"].misbehaviour = "m";
  worker_->identity.servers["a"].label = "A";
  worker_->identity.servers["a"].alarm = "alarm";
  worker_->identity.servers["a"].misbehaviour = "m";
  worker_->identity.servers["c"].label = "C";
  EXPECT_EQ(identity_status(*worker_, false).alarms,
            (std::vector<c::ServerAlarm>{{"a", "A", "alarm"}, {"b", "B", "m"}}));
}

}  // namespace
}  // namespace marvek::crypto_worker::trust

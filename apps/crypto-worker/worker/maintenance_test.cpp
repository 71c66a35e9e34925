/*
 * Exercises the maintenance requests on a worker whose server "s" already holds head 3, with a
 * clock that the tests set themselves. The tests edit the server's state in memory, send a request
 * and check the reply; restart() then reloads the worker, which shows what had reached the disk.
 * Heads can be opened only while the clock is close to their signing time, so tests that open the
 * server again first turn the clock back.
 */
#include "crypto-worker/worker/maintenance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/worker/dispatch.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = marvek::ipc::records::crypto;
using kt::KtError;

// Ten days leaves room to subtract a day without wrapping, and makes a last-check time of 0 long
// overdue.
constexpr std::uint64_t kNow = 10 * kDayMs;

// The helpers send a request for server "s" and unwrap the reply; std::get throws if the worker
// answers with another kind of reply.
class ServerMaintenance : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The fixture's heads are signed in the first seconds of 1970; open while they are fresh.
    worker_->now_ms = [] { return std::uint64_t{10'000}; };
    ASSERT_TRUE(open_server(*worker_, kt_, open_request()));
    ASSERT_EQ(server().heads, heads_of({3}));
    worker_->now_ms = [] { return kNow; };
  }
  // Converts the fixture's signed head into the envelope form that newest_head returns, so the two
  // can be compared byte for byte.
  Bytes envelope(std::uint64_t epoch) const {
    return kt::codec::encode_head_envelope(*kt::codec::decode_signed_head(head(epoch)));
  }
  c::DueChecks due(bool force = false, std::string key = "s") {
    auto reply = due_checks(*worker_, {std::move(key), force});
    EXPECT_TRUE(reply);
    return std::get<c::reply::Due>(*reply).checks;
  }
  // The time comes before the epoch: newest(std::nullopt, 3) gives no time and names epoch 3 as
  // the one already held.
  Bytes newest(std::optional<std::uint64_t> time, std::optional<std::uint64_t> epoch) {
    auto reply = newest_head(*worker_, kt_, {"s", time, epoch});
    EXPECT_TRUE(reply) << reply.error();
    return std::get<c::reply::Head>(*reply).head;
  }
  std::string gossip(Bytes bytes) {
    auto reply = gossiped_head(*worker_, kt_, {"s", std::move(bytes)});
    EXPECT_TRUE(reply) << reply.error();
    return std::get<c::reply::GossipResult>(*reply).result;
  }
  // Pads to 32 digits, the hex length of a 16-byte id, plus the terminator. The zero padding also
  // makes text order match number order, which the test of the 64-contact cap relies on.
  static std::string hex_id(std::size_t n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032zx", n);
    return text;
  }
};

TEST_F(ServerMaintenance, DueContactsAreTheFollowedOnesAtLeastADayOldInKeyOrderUpToSixtyFour) {
  for (std::size_t i = 0; i < 100; ++i) {
    state::Contact contact;
    contact.direct = true;
    // Exactly one day old, so the boundary itself has to count as due.
    contact.last_history_ms = kNow - kDayMs;
    server().contacts.emplace(hex_id(i), contact);
  }
  const auto checks = due();
  ASSERT_EQ(checks.contacts.size(), kMaxDueContacts);
  // Contacts 0 to 63 sort first of the hundred, and their ids differ only in the last byte.
  for (std::size_t i = 0; i < kMaxDueContacts; ++i) {
    Bytes id(16, 0);
    id[15] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(checks.contacts[i], id);
  }

  server().contacts.clear();
  auto add = [&](std::string key, bool direct, std::optional<std::string> pinned,
                 std::uint64_t last) {
    state::Contact contact;
    contact.direct = direct;
    contact.pinned = std::move(pinned);
    contact.last_history_ms = last;
    server().contacts.emplace(std::move(key), contact);
  };
  // Stored under the same text that contact 1 has pinned, which is what makes that contact
  // followed.
  worker_->identity.verified.emplace("fp-verified", state::Verified{"s", "Server", 1});
  add(hex_id(1), false, "fp-verified", 0);                         // verified identity
  add(hex_id(2), false, "fp-other", 0);                            // pinned, not verified
  add(hex_id(3), true, std::nullopt, kNow - kDayMs + 1);           // checked less than a day ago
  add(hex_id(4), true, std::nullopt, kNow + 5);                    // in the future: age 0
  add("ABCDEF0123456789ABCDEF0123456789", true, std::nullopt, 0);  // upper case decodes
  add("not-hex", true, std::nullopt, 0);
  // Contact 2 is not followed, 3 and 4 are too recent, and "not-hex" does not decode. The
  // upper-case key comes second because 'A' sorts after '0'.
  EXPECT_EQ(due().contacts,
            (std::vector<Bytes>{testing::from_hex(hex_id(1)),
                                Bytes{0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
                                      0xef, 0x01, 0x23, 0x45, 0x67, 0x89}}));
  // Forcing adds the two recent contacts, 3 and 4, to the two above; contact 2 and the undecodable
  // key stay out.
  EXPECT_EQ(due(true).contacts.size(), 4u);
}

TEST_F(ServerMaintenance, TheOwnFlagsFollowThePublishedValueAndTheLastMonitoring) {
  // Never monitored, nothing published.
  auto checks = due();
  EXPECT_TRUE(checks.publication_unconfirmed);
  EXPECT_TRUE(checks.own_monitoring_due);

  // The checkpoint holds the last of the two published values, so the publication is confirmed,
  // and the monitoring time is one millisecond short of a day.
  server().published = {{Bytes{1}}, {Bytes{2}}};
  server().checkpoint = state::Checkpoint{4, 5, {Bytes{2}}};
  server().last_monitor_ms = kNow - kDayMs + 1;
  checks = due();
  EXPECT_FALSE(checks.publication_unconfirmed);
  EXPECT_FALSE(checks.own_monitoring_due);
  // Force raises both flags although neither check is outstanding.
  checks = due(true);
  EXPECT_TRUE(checks.publication_unconfirmed);
  EXPECT_TRUE(checks.own_monitoring_due);

  server().checkpoint->value = {Bytes{1}};  // the log still shows the older value
  // Now exactly a day has passed, which is enough for monitoring to be due.
  server().last_monitor_ms = kNow - kDayMs;
  checks = due();
  EXPECT_TRUE(checks.publication_unconfirmed);
  EXPECT_TRUE(checks.own_monitoring_due);

  // A guest has no own checks, even forced; an unknown server has nothing due.
  server().account = {};
  state::Contact direct;
  direct.direct = true;
  server().contacts.emplace(hex_id(7), direct);
  checks = due(true);
  EXPECT_FALSE(checks.publication_unconfirmed);
  EXPECT_FALSE(checks.own_monitoring_due);
  // The guest's followed contact is still listed; only the checks on its own account fall away.
  EXPECT_EQ(checks.contacts.size(), 1u);
  EXPECT_EQ(due(true, "unknown"), c::DueChecks{});
}

TEST_F(ServerMaintenance, TheNewestHeadIsHandedOutOnlyWhenNewerAndADayApart) {
  // Handed out as a head envelope, the form the other party's gossip request takes.
  EXPECT_EQ(newest(std::nullopt, std::nullopt), envelope(3));
  // The same epoch is not newer, since 3 > 3 is false, so the head comes back empty.
  EXPECT_EQ(newest(std::nullopt, 3), Bytes{});
  EXPECT_EQ(newest(std::nullopt, 2), envelope(3));
  EXPECT_EQ(newest(kNow - kDayMs, 2), envelope(3));
  EXPECT_EQ(newest(kNow - kDayMs + 1, 2), Bytes{});
  EXPECT_EQ(newest(kNow + 1000, 2), Bytes{});  // a time in the future: no time passed
  // Unlike due_checks, this request treats an unknown server as an error, because loading the log
  // view fails.
  auto unknown = newest_head(*worker_, kt_, {"unknown", std::nullopt, std::nullopt});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNotConnected);
}

TEST_F(ServerMaintenance, GossipIsDroppedConsistentNewerOrMisbehaviour) {
  EXPECT_TRUE(gossip({1, 2, 3}).starts_with("dropped: malformed key-transparency message: "));
  // Makes the fixture refuse head 4. A bad signature is not misbehaviour by the server, so the
  // answer is only "dropped".
  kt_.refused_heads.emplace(4, KtError::bad_head_signature());
  EXPECT_EQ(gossip(head(4)), "dropped: the head's signature is invalid");
  EXPECT_EQ(gossip(head(9)), "newer: audit from epoch 3 to 9");
  restart();
  EXPECT_EQ(server().heads, heads_of({3}));  // none of these was saved

  // A head that is already held is consistent too.
  EXPECT_EQ(gossip(head(3)), "consistent");
  // Head 2 is older than the newest stored head, so it is added without an audit. Saving it also
  // writes out the 3 and 5 that were set in memory only.
  server().heads = heads_of({3, 5});
  EXPECT_EQ(gossip(head(2)), "consistent");
  restart();
  EXPECT_EQ(server().heads, heads_of({2, 3, 5}));

  const std::string text = "the server signed two different roots for epoch 5";
  // A second head for epoch 5 with a different root. It is kept as evidence, while the stored
  // heads stay unchanged.
  EXPECT_EQ(gossip(head(5, 8)), "misbehaviour: " + text);
  restart();
  EXPECT_EQ(server().misbehaviour, text);
  EXPECT_EQ(server().evidence.size(), 1u);
  EXPECT_EQ(server().heads, heads_of({2, 3, 5}));
}

TEST_F(ServerMaintenance, ClearingTheAlarmTakesTheServerOffTheStatus) {
  server().alarm = "alarm";
  server().misbehaviour = "misbehaviour";
  server().evidence = {{Bytes{1}}};
  auto before = dispatch_request(*worker_, c::request::IdentityStatus{});
  ASSERT_TRUE(before);
  // An alarm and a misbehaviour text on one server make a single entry in the status.
  EXPECT_EQ(std::get<c::reply::Status>(*before).alarms.size(), 1u);

  auto reply = clear_server_alarm(*worker_, {"s"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(std::get<c::reply::Status>(*reply).alarms.empty());
  restart();
  EXPECT_FALSE(server().alarm);
  EXPECT_FALSE(server().misbehaviour);
  // Clearing removes the alarm and the misbehaviour text but keeps the evidence, also after a
  // restart.
  EXPECT_EQ(server().evidence.size(), 1u);
  auto unknown = clear_server_alarm(*worker_, {"unknown"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNotConnected);
}

TEST_F(ServerMaintenance, AFailedSaveIsTheRequestsErrorAndTheChangeStaysInMemory) {
  server().alarm = "alarm";
  ASSERT_TRUE(trust::save_state(*worker_));
  // The state document's temporary name taken by a folder: every save fails.
  std::filesystem::create_directory(dir_ / "state.new");
  auto reply = clear_server_alarm(*worker_, {"s"});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("cannot save the worker state: ")) << reply.error();
  // The request failed, yet the running worker already shows the alarm as cleared.
  auto status = dispatch_request(*worker_, c::request::IdentityStatus{});
  ASSERT_TRUE(status);
  EXPECT_TRUE(std::get<c::reply::Status>(*status).alarms.empty());

  // A newer head waits for its audit; that wait, too, stays in memory only.
  worker_->now_ms = [] { return std::uint64_t{10'000}; };
  // Epoch 4 lies beyond the stored 3, so the head becomes the target to audit. The save that
  // follows fails with the same text as the one above.
  auto opened = open_server(*worker_, kt_, open_request(4));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), reply.error());
  EXPECT_EQ(server().heads, heads_of({3}));
  EXPECT_EQ(server().target.bytes, head(4));

  // With the folder gone the fixture can restart from the last state that was saved, the one with
  // the alarm set.
  std::filesystem::remove(dir_ / "state.new");
  restart();  // neither change reached the disk
  EXPECT_EQ(server().alarm, "alarm");
  EXPECT_EQ(server().heads, heads_of({3}));
  EXPECT_TRUE(server().target.bytes.empty());
}

TEST_F(ServerMaintenance, ForgettingTwiceSucceedsAndTheNextOpenStartsAfresh) {
  server().alarm = "alarm";
  ASSERT_TRUE(forget_server(*worker_, {"s"}));
  // The second call finds no server to erase but still saves and succeeds.
  ASSERT_TRUE(forget_server(*worker_, {"s"}));
  restart();
  EXPECT_FALSE(worker_->identity.servers.contains("s"));
  worker_->now_ms = [] { return std::uint64_t{10'000}; };  // while head 7 is fresh
  // With the old heads forgotten, head 7 is accepted without an audit; a surviving head 3 would
  // have made the reply ask for one.
  ASSERT_TRUE(open_server(*worker_, kt_, open_request(7)));
  EXPECT_FALSE(server().alarm);
  EXPECT_EQ(server().heads, heads_of({7}));
}

}  // namespace
}  // namespace marvek::crypto_worker::worker

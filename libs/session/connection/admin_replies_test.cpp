/*
 * Feeds control messages to the model through ModelHarness and checks the events, outgoing
 * messages and state that result. The tests plant a request or lookup straight into the state,
 * then send the server's reply and see how the two are matched. Reading events or outgoing
 * messages also empties them, so a bare call discards what came before and later counts cover one
 * step only. Replies are tied to channel and user stamps as well as ids, which is why several
 * tests save a stamp early.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/time.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/model_test_support.hpp"

namespace marvek::session::connection {
namespace {

using proto::ControlMessageType;
using testing::ModelHarness;

// Builds an ACL with groups g0, g1 and so on, plus one default rule. The flags stay unset, which
// the unrequested case relies on to see absent flags turned true.
proto::Acl acl_with_groups(std::uint32_t channel, std::size_t groups) {
  proto::Acl acl;
  acl.channel_id = channel;
  for (std::size_t i = 0; i < groups; ++i) {
    proto::ChanGroup group;
    group.name = "g" + std::to_string(i);
    acl.groups.push_back(std::move(group));
  }
  acl.acls.push_back({});
  return acl;
}

// Sends much the same ACL under different entries in acl_requests: none, Tracked and Plain. The
// entry decides which event, if any, comes out.
TEST(ModelAcl, AnswersByTheirRequest) {
  ModelHarness h;
  h.sync();
  proto::ChannelState c;
  c.channel_id = 8;
  h.ok(ControlMessageType::ChannelState, c);
  // Kept from the first channel 8, so that a later request can still refer to it after the id has
  // been reused.
  const std::uint64_t first_stamp = h.state.channels.at(8).stamp;
  h.events();

  // Unrequested: reported cut to the editor's counts, absent flags made true.
  h.ok(ControlMessageType::ACL, acl_with_groups(8, 1'025));
  auto received = h.events_of<event::AclReceived>();
  ASSERT_EQ(received.size(), 1u);
  // 1,025 groups are one over the limit, so exactly one is cut here, while the tracked request
  // below gets an error and no shortened list.
  EXPECT_EQ(received[0].acl.groups.size(), 1'024u);
  EXPECT_EQ(received[0].acl.groups[0].inherit, true);
  EXPECT_EQ(received[0].acl.entries[0].apply_subs, true);

  // Tracked over the limits.
  h.state.acl_requests[8] = AclRequestEntry{first_stamp, AclRequestEntry::Kind::Tracked, 77};
  h.ok(ControlMessageType::ACL, acl_with_groups(8, 1'025));
  auto too_large = h.events_of<event::AclResult>();
  ASSERT_EQ(too_large.size(), 1u);
  EXPECT_EQ(too_large[0].query, 77u);
  EXPECT_EQ(std::get<std::string>(too_large[0].result),
            "This ACL exceeds the safe editor limits. It was not loaded or made editable.");
  // The reply uses up the entry, refused or not, so each later step has to plant a new one.
  EXPECT_TRUE(h.state.acl_requests.empty());

  // Group members summed: 5,000 + 4,000 > 8,192.
  auto members = acl_with_groups(8, 1);
  // With a single group the group count is fine, and neither list passes 8,192 alone. Only the sum
  // of 9,000 can cause the refusal.
  members.groups[0].add.assign(5'000, 1);
  members.groups[0].remove.assign(4'000, 2);
  h.state.acl_requests[8] = AclRequestEntry{first_stamp, AclRequestEntry::Kind::Tracked, 78};
  h.ok(ControlMessageType::ACL, members);
  EXPECT_TRUE(std::holds_alternative<std::string>(h.events_of<event::AclResult>().at(0).result));

  // Within limits.
  h.state.acl_requests[8] = AclRequestEntry{first_stamp, AclRequestEntry::Kind::Tracked, 79};
  h.ok(ControlMessageType::ACL, acl_with_groups(8, 2));
  auto fine = h.events_of<event::AclResult>();
  ASSERT_EQ(fine.size(), 1u);
  EXPECT_EQ(std::get<AclReport>(fine[0].result).groups.size(), 2u);

  // The channel was removed and made again: a new stamp.
  proto::ChannelRemove gone;
  gone.channel_id = 8;
  h.ok(ControlMessageType::ChannelRemove, gone);
  h.ok(ControlMessageType::ChannelState, c);
  h.events();
  // Channel 8 exists again, so the id alone would match. The old stamp is what makes the reply
  // stale.
  h.state.acl_requests[8] = AclRequestEntry{first_stamp, AclRequestEntry::Kind::Tracked, 80};
  h.ok(ControlMessageType::ACL, acl_with_groups(8, 2));
  EXPECT_EQ(std::get<std::string>(h.events_of<event::AclResult>().at(0).result),
            "The original channel no longer exists. Reopen its editor.");
  // An untracked query for a replaced channel reports nothing.
  h.state.acl_requests[8] = AclRequestEntry{first_stamp, AclRequestEntry::Kind::Plain, 0};
  h.ok(ControlMessageType::ACL, acl_with_groups(8, 2));
  EXPECT_TRUE(h.events().empty());
}

// Starts each test with a lookup for "Alice" that still waits for its barrier, bound to the root
// channel and the own user by their present stamps, and with one deferred request behind it.
struct ModelLookup : ::testing::Test {
  ModelHarness h;
  void SetUp() override {
    // Must come first: the stamps below are read with at(), which throws if channel 0 or user 1 is
    // absent.
    h.sync(1, "me");
    PendingLookup lookup;
    lookup.name = "Alice";
    lookup.query = 55;
    lookup.channel = 0;
    lookup.channel_stamp = h.state.channels.at(0).stamp;
    lookup.own_session = 1;
    lookup.own_stamp = h.state.users.at(1).stamp;
    // The top bit keeps this value apart from ordinary pings, whose Unix milliseconds stay far
    // below 2^63.
    lookup.barrier = (std::uint64_t{1} << 63) | 9;
    h.state.pending_lookup = lookup;
    h.state.lookup_queue.assign(1, QueryUsersRequest{{7}, {}});
  }
  // Echoes the ping that the lookup waits for. The timestamp must equal the barrier set in SetUp,
  // or the lookup stays unsent.
  void barrier() {
    proto::Ping echo;
    echo.timestamp = (std::uint64_t{1} << 63) | 9;
    h.ok(ControlMessageType::Ping, echo);
  }
};

TEST_F(ModelLookup, BarrierThenAnswer) {
  proto::Ping other;
  // A ping with the present time is counted as a normal echo and must not release the lookup.
  other.timestamp = static_cast<std::uint64_t>(core::time::now_unix_ms());
  h.ok(ControlMessageType::Ping, other);
  EXPECT_EQ(h.state.tcp_ping.count, 1u);
  EXPECT_TRUE(h.outgoing().empty());
  barrier();
  auto out = h.outgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 14u);
  EXPECT_EQ(proto::wire::decode<proto::QueryUsers>(out[0].body)->names,
            (std::vector<std::string>{"Alice"}));
  EXPECT_TRUE(h.state.pending_lookup->sent);

  proto::QueryUsers answer;
  answer.ids = {12};
  // Differs from the "Alice" asked for only in case. It still matches, and the events carry the
  // server's spelling.
  answer.names = {"ALICE"};
  h.ok(ControlMessageType::QueryUsers, answer);
  auto events = h.events();
  // One answer gives two events in a fixed order: the lookup's result, then the general id and
  // name pairs.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::AccountLookupResult>(events[0]),
            (event::AccountLookupResult{event::AccountMatch{"ALICE", 12}, 55}));
  EXPECT_EQ(std::get<event::UserNames>(events[1]).pairs,
            (std::vector<std::pair<std::uint32_t, std::string>>{{12, "ALICE"}}));
  // The deferred request goes out now.
  auto deferred = h.outgoing();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(proto::wire::decode<proto::QueryUsers>(deferred[0].body)->ids,
            (std::vector<std::uint32_t>{7}));
  EXPECT_FALSE(h.state.pending_lookup);
}

TEST_F(ModelLookup, Answers) {
  struct Case {
    std::vector<std::uint32_t> ids;
    std::vector<std::string> names;
    std::string failure;
  };
  // The id with all bits set counts as not found, as does an empty answer. Two results, or an id
  // without a name, are invalid. "Alicia" is well formed but is not the name asked for.
  const std::vector<Case> cases = {
      {{0xFFFF'FFFF}, {"Alice"}, "No registered account with that name was found."},
      {{1, 2},
       {"Alice", "b"},
       "The server returned an invalid registered-account lookup response."},
      {{1}, {}, "The server returned an invalid registered-account lookup response."},
      {{}, {}, "No registered account with that name was found."},
      {{3}, {"Alicia"}, "No registered account with that name was found."},
  };
  for (const Case& c : cases) {
    // The framework has already run SetUp once. It is repeated because each answer ends the
    // pending lookup, and the next case needs a new one.
    SetUp();
    barrier();
    proto::QueryUsers answer{c.ids, c.names};
    h.ok(ControlMessageType::QueryUsers, answer);
    auto results = h.events_of<event::AccountLookupResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<std::string>(results[0].result), c.failure);
  }
}

TEST_F(ModelLookup, ChangedContextFailsAtTheBarrier) {
  h.state.permissions[0] = 0;  // Write neither on the channel nor on the root
  barrier();
  auto events = h.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      std::get<event::AccountLookupResult>(events[0]),
      (event::AccountLookupResult{
          std::string("The original connection or channel changed during account lookup."), 55}));
  // A refused lookup never sends its own query, yet it must still release the queue.
  EXPECT_EQ(h.outgoing().size(), 1u);  // the deferred request
}

TEST_F(ModelLookup, DeferredRequestsStartInOrderOnceTheLookupEnds) {
  const std::vector<QueryUsersRequest> deferred = {{{7}, {}}, {{}, {"bob", "carol"}}, {{8, 9}, {}}};
  // The lookup ends with its answer, or at the barrier when its context changed.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "refused at the barrier");
    SetUp();
    // Replaces the single request that SetUp queued.
    h.state.lookup_queue.assign(deferred.begin(), deferred.end());
    if (answered) {
      barrier();
      h.outgoing();  // the lookup's own QueryUsers
      proto::QueryUsers answer{{12}, {"Alice"}};
      h.ok(ControlMessageType::QueryUsers, answer);
    } else {
      // Runs in the last round only, so the changed permission cannot reach the answered round.
      h.state.permissions[0] = 0;
      barrier();
    }
    EXPECT_FALSE(h.state.pending_lookup);
    EXPECT_TRUE(h.state.lookup_queue.empty());
    auto out = h.outgoing();
    // Stops the test on a mismatch, since the loop below uses the index of out for deferred as
    // well.
    ASSERT_EQ(out.size(), deferred.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].type, 14u);
      auto query = proto::wire::decode<proto::QueryUsers>(out[i].body);
      ASSERT_TRUE(query);
      EXPECT_EQ(query->ids, deferred[i].ids);
      EXPECT_EQ(query->names, deferred[i].names);
    }
  }
}

TEST(ModelAdmin, UserNamesPairsSkipUnknownIds) {
  ModelHarness h;
  // No lookup is pending here, so only the name pairs are reported, and the pair with the all-bits
  // id is dropped.
  proto::QueryUsers answer{{5, 0xFFFF'FFFF}, {"a", "b"}};
  h.ok(ControlMessageType::QueryUsers, answer);
  auto names = h.events_of<event::UserNames>();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].pairs, (std::vector<std::pair<std::uint32_t, std::string>>{{5, "a"}}));
}

TEST(ModelAdmin, ContextActionsAndLists) {
  ModelHarness h;
  proto::ContextActionModify remove;
  remove.action = "nothing";
  // Removing an action that was never added still reports the list, which is empty.
  remove.operation = 1;
  h.ok(ControlMessageType::ContextActionModify, remove);
  EXPECT_TRUE(h.events_of<event::ContextActions>().at(0).actions.empty());
  for (int i = 0; i < 65; ++i) {
    proto::ContextActionModify add;
    add.action = fmt::format("a{:02}", i);
    // 0x5 has bits 0 and 2 set, which gives the true, false, true in the record checked below.
    add.context = 0x5;
    h.ok(ControlMessageType::ContextActionModify, add);
  }
  auto lists = h.events_of<event::ContextActions>();
  ASSERT_EQ(lists.size(), 65u);
  // Each add reports the whole list, so 65 adds give 65 events while the last list is held at the
  // cap.
  EXPECT_EQ(lists.back().actions.size(), kMaxContextActions);
  // The add carried no text, so the action's name fills both strings.
  EXPECT_EQ(lists.back().actions[0], (ContextActionRecord{"a00", "a00", true, false, true}));
  proto::ContextActionModify long_name;
  // An action name this long is dropped without an event, unlike the ban and user texts below,
  // which are shortened and kept.
  long_name.action = std::string(257, 'x');
  h.ok(ControlMessageType::ContextActionModify, long_name);
  EXPECT_TRUE(h.events().empty());

  proto::BanList bans;
  proto::BanEntry ban;
  ban.address = Bytes(16, 0);
  ban.name = std::string(600, 'n');
  bans.bans.push_back(std::move(ban));
  h.ok(ControlMessageType::BanList, bans);
  EXPECT_EQ(h.events_of<event::BanList>().at(0).bans[0].name->size(), kMaxNameBytes);
  proto::UserList users;
  proto::User user;
  user.user_id = 4;
  user.last_seen = std::string(80, 's');
  users.users.push_back(std::move(user));
  h.ok(ControlMessageType::UserList, users);
  EXPECT_EQ(h.events_of<event::RegisteredUsers>().at(0).users[0].last_seen->size(), 64u);
}

}  // namespace
}  // namespace marvek::session::connection

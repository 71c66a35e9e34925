/*
 * Checks the send bucket's arithmetic and the ACL queue's admission, release and refusal reports.
 * Instants are handed in by the tests, so nothing sleeps and the expected milliseconds do not
 * depend on the real clock. The queue tests admit commands into a small connection state, then
 * step from one wake-up to the next and charge the bucket after each release. Only the last test
 * runs a coroutine, to see which event each refusal becomes.
 */
#include "session/connection/pacing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>

#include "session/connection/test_support.hpp"

namespace marvek::session::connection {
namespace {

using std::chrono::milliseconds;

const Instant kStart{std::chrono::hours(1)};

// There is room while the level plus one stays within 4. After the fourth charge the level must
// fall from 4 to 3, which takes 1 / 0.8 = 1.25 s, and the spare millisecond makes that 1251. The
// decay at 1000 leaves 3.2; the remaining 0.2 takes 250 ms more, so the answer is still 1251.
TEST(SendBucket, ChargeDecayAndNextAdmissionFollowTheLeakyBucket) {
  enum class Op { Charge, Decay };
  struct Row {
    long at_ms;
    Op op;
    double level;
    bool room;
    long next_admit_ms;  // from the start
  };
  // Drain 0.8 per second, threshold 4: four messages pass at once, then one per 1.25 s.
  const Row rows[] = {
      {0, Op::Charge, 1.0, true, 1},         {0, Op::Charge, 2.0, true, 1},
      {0, Op::Charge, 3.0, true, 1},         {0, Op::Charge, 4.0, false, 1251},
      {1000, Op::Decay, 3.2, false, 1251},   {1250, Op::Decay, 3.0, true, 1251},
      {1250, Op::Charge, 4.0, false, 2501},  {1250 + 2500, Op::Decay, 2.0, true, 3751},
      {20000, Op::Decay, 0.0, true, 20001},   // never below zero
      {19000, Op::Charge, 1.0, true, 19001},  // a clock that went back drains nothing
  };
  // One bucket runs through all rows, so each row starts from the level and time the row before it
  // left, and their order matters. In the last row the next admission counts from 19000, not
  // 20000: the bucket's time went back with the clock.
  SendBucket bucket = SendBucket::created_at(kStart);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at_ms);
    const Instant now = kStart + milliseconds(row.at_ms);
    if (row.op == Op::Charge) {
      charge_send_bucket(bucket, now);
    } else {
      decay_send_bucket(bucket, now);
    }
    EXPECT_NEAR(bucket.level, row.level, 1e-9);
    EXPECT_EQ(send_bucket_has_room(bucket), row.room);
    EXPECT_EQ(
        std::chrono::duration_cast<milliseconds>(send_bucket_next_admit(bucket) - kStart).count(),
        row.next_admit_ms);
  }
}

// Two charges per admission bring the level to almost 5 from the second round on, so the next wait
// has to drain two messages instead of one. Room must exist at the very instant returned, with no
// further delay.
TEST(SendBucket, TheNextAdmissionAlwaysFindsRoom) {
  SendBucket bucket = SendBucket::created_at(kStart);
  bucket.level = kLoginBucketLevel;
  for (int i = 0; i < 40; ++i) {
    const Instant admit = send_bucket_next_admit(bucket);
    decay_send_bucket(bucket, admit);
    ASSERT_TRUE(send_bucket_has_room(bucket)) << i;
    charge_send_bucket(bucket, admit);
    charge_send_bucket(bucket, admit);  // something else went out too
  }
}

// Own session 7 has stamp 70 and channel 3 has stamp 30, the pairs a scope made at admission must
// carry. Channel 4 is left out, which the unknown-channel refusal relies on.
ConnectionState state_with_own_user_and_channel() {
  ConnectionState state(kStart);
  state.own_session = 7;
  state.users.emplace(7, testing::user("me", std::nullopt, 70));
  state.channels.emplace(3, testing::channel(30));
  return state;
}

TEST(AclQueue, SixteenAreQueuedAndScopedTheSeventeenthIsRefused) {
  ConnectionState state = state_with_own_user_and_channel();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(queue_acl_command(state, command::QueryAcl{3}), std::nullopt) << i;
  }
  // The bytes come to 65,536, far below the queue's limit of 16,777,216, so it is the entry count
  // that refuses the next command.
  EXPECT_EQ(state.acl_queued_bytes, 16u * 4096u);
  // A tracked query is refused through an AclResult with its own number, here 99; a plain QueryAcl
  // would get a Notice.
  const auto refused = queue_acl_command(state, command::QueryAclTracked{99, 3});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (AclRefusal{AclRefusal::Kind::AclResult, 99, std::string(acl_text::kFull)}));
  ASSERT_EQ(state.acl_queue.size(), 16u);

  const auto* scoped = std::get_if<command::Scoped>(&state.acl_queue.front().command.value);
  ASSERT_NE(scoped, nullptr);
  ScopeSnapshot expected;
  expected.users = {{7, 70}};
  expected.channels = {{3, 30}};
  expected.own_session = 7;
  expected.own_stamp = 70;
  EXPECT_EQ(scoped->snapshot, expected);
  EXPECT_TRUE(std::holds_alternative<command::QueryAcl>(scoped->inner->value));
}

TEST(AclQueue, ReleasesOnePerWakeUpWhileTheBucketHasRoom) {
  ConnectionState state = state_with_own_user_and_channel();
  state.send_rate.level = kLoginBucketLevel;
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(queue_acl_command(state, command::QueryAcl{3}));
  Instant now = kStart;
  std::vector<long> released_at;
  while (const auto wake = acl_queue_wakeup(state)) {
    // A wake-up may lie before the current instant; the maximum keeps the test's clock from
    // running backwards.
    now = std::max(now, *wake);
    auto released = take_released_acl(state, now);
    ASSERT_TRUE(released);
    released_at.push_back(std::chrono::duration_cast<milliseconds>(now - kStart).count());
    // Taking a command does not charge the bucket. Without this line the level would only drain,
    // and all four commands would leave without the 1.25 s gaps.
    charge_send_bucket(send_bucket(state), now);  // what sending it does
  }
  // From level 2 two fit at their first wake-up (a millisecond after the last update); then the
  // bucket is full and one goes per 1.25 s.
  EXPECT_EQ(released_at, (std::vector<long>{1, 2, 1251, 2501}));
  EXPECT_EQ(state.acl_queued_bytes, 0u);
}

TEST(AclQueue, RefusalsInAdmissionOrder) {
  command::SaveAcl huge;
  huge.channel = 3;
  huge.groups.resize(1000);
  // The names differ because equal ones would be refused as unsafe before the estimate counts. The
  // total, a little over 8,528,000 bytes, is past the limit for one entry but would fit the empty
  // queue's byte limit.
  for (std::size_t i = 0; i < huge.groups.size(); ++i) {
    huge.groups[i].name = std::to_string(i);
    huge.groups[i].added.resize(1400);  // 1,000 × (128 + 6 × 1,400) is past 8,388,607
  }
  command::SaveAcl duplicate;
  duplicate.channel = 3;
  duplicate.groups.resize(2);
  duplicate.groups[0].name = duplicate.groups[1].name = "admin";
  command::SaveAcl too_many_rules;
  too_many_rules.channel = 3;
  // These rules estimate to 4096 + 4097 × 64 = 266,304 bytes, well within one entry's limit, so
  // the refusal comes from their number and not from their size.
  too_many_rules.rules.resize(4097);
  ScopeSnapshot wide;
  wide.users.resize(129);

  struct Case {
    const char* name;
    SessionCommand command;
    AclRefusal refusal;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"unsafe", duplicate, {AclRefusal::Kind::Notice, 0, std::string(acl_text::kUnsafe)}});
  cases.push_back(
      {"rules", too_many_rules, {AclRefusal::Kind::Notice, 0, std::string(acl_text::kUnsafe)}});
  cases.push_back({"estimate", huge, {AclRefusal::Kind::Notice, 0, std::string(acl_text::kFull)}});
  cases.push_back({"unknown channel",
                   command::QueryAclTracked{5, 4},
                   {AclRefusal::Kind::AclResult, 5, std::string(acl_text::kUnavailable)}});
  cases.push_back({"wide scope",
                   scoped(wide, command::QueryAcl{3}),
                   {AclRefusal::Kind::Notice, 0, std::string(acl_text::kTooManyTargets)}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh state, so a command queued by mistake in one case cannot change the
    // outcome of the next.
    ConnectionState state = state_with_own_user_and_channel();
    EXPECT_EQ(queue_acl_command(state, std::move(c.command)), c.refusal);
    EXPECT_TRUE(state.acl_queue.empty());
  }
  // Without an own user nothing can be scoped.
  ConnectionState state = state_with_own_user_and_channel();
  state.own_session.reset();
  EXPECT_EQ(queue_acl_command(state, command::QueryAcl{3}),
            (AclRefusal{AclRefusal::Kind::Notice, 0, std::string(acl_text::kUnavailable)}));
}

TEST(AclQueue, EstimateCountsRulesGroupsAndMembers) {
  // A rule costs 64 bytes plus its group name, a group 128 plus its name and 6 per member, on top
  // of a base of 4096. Added and inherited members count alike, so the group comes to 128 + 4 + 18
  // = 150.
  command::SaveAcl save;
  save.rules.resize(2);
  save.rules[0].group = "admin";  // 64 + 5
  save.groups.resize(1);
  save.groups[0].name = "mods";  // 128 + 4 + 6 × 3
  save.groups[0].added = {1, 2};
  save.groups[0].inherited_members = {3};
  EXPECT_EQ(acl_estimate(save), 4096u + 69u + 64u + 150u);
  EXPECT_EQ(acl_estimate(command::QueryAcl{1}), 4096u);
}

TEST(AclQueue, RefusalReportsAreTheirAnswerEvents) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_channel<SessionEvent>(io.get_executor(), 4);
  std::vector<AclRefusal> refusals{{AclRefusal::Kind::AclResult, 1, "a"},
                                   {AclRefusal::Kind::AccountLookup, 2, "b"},
                                   {AclRefusal::Kind::Notice, 0, "c"}};
  // The coroutine uses the refusals and the sender by reference, which holds because both outlive
  // the run below. The channel has room for four events, so three sends can finish before anything
  // is received.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (auto& r : refusals) EXPECT_TRUE(co_await report_acl_refusal(std::move(r), sender));
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(receiver.try_receive(), SessionEvent(event::AclResult{std::string("a"), 1}));
  EXPECT_EQ(receiver.try_receive(), SessionEvent(event::AccountLookupResult{std::string("b"), 2}));
  EXPECT_EQ(receiver.try_receive(), SessionEvent(event::Notice{"c"}));
}

}  // namespace
}  // namespace marvek::session::connection

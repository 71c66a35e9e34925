/*
 * Drives the user handlers with encoded messages through a ModelHarness and compares the events
 * that come out and the user table that is left. Most tests start from the fixture's synced
 * connection, whose setup events are thrown away first. Reading events empties the harness, so
 * each check sees just what happened since the last read. Several tests send a chain of messages
 * to the same user, where each expectation builds on the state left by the earlier ones.
 */
#include <gtest/gtest.h>

#include "session/connection/model_handlers.hpp"
#include "session/connection/model_test_support.hpp"

namespace marvek::session::connection {
namespace {

using proto::ControlMessageType;
using testing::ModelHarness;

// A message with nothing but the session, so a test changes only the fields it sets itself.
proto::UserState user_state(std::uint32_t session) {
  proto::UserState u;
  u.session = session;
  return u;
}

// The texts of the activity lines among the events.
std::vector<std::string> lines(ModelHarness& h) {
  std::vector<std::string> out;
  for (auto& line : h.events_of<event::ActivityLine>()) out.push_back(line.text);
  return out;
}

// Session 1 is the client itself, 2 is alice with the mixed-case hash "AbC", and 3 is admin
// without a hash. All of them are in channel 0, since no message gave a channel; Lobby is channel
// 5.
struct ModelUsersSynced : ::testing::Test {
  ModelHarness h;
  void SetUp() override {
    h.sync(1, "me");
    proto::ChannelState lobby;
    lobby.channel_id = 5;
    lobby.name = "Lobby";
    h.ok(ControlMessageType::ChannelState, lobby);
    auto alice = user_state(2);
    alice.name = "alice";
    alice.hash = "AbC";
    h.ok(ControlMessageType::UserState, alice);
    auto admin = user_state(3);
    admin.name = "admin";
    h.ok(ControlMessageType::UserState, admin);
    h.events();
  }
};

// The same kind of message is sent before and after the sync. Before it only the table event comes
// out; after it the "connected" line follows that event.
TEST(ModelUsers, ConnectedLineOnlyAfterSync) {
  ModelHarness h;
  auto early = user_state(2);
  early.name = "early";
  h.ok(ControlMessageType::UserState, early);
  auto before = h.events();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(std::get<event::UserUpdated>(before[0]).user.name, "early");
  proto::ServerSync sync;
  sync.session = 1;
  h.ok(ControlMessageType::ServerSync, sync);
  h.events();
  auto later = user_state(7);
  later.name = "bob";
  later.hash = "h7";
  h.ok(ControlMessageType::UserState, later);
  auto after = h.events();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::UserUpdated>(after[0]));
  const auto& line = std::get<event::ActivityLine>(after[1]);
  EXPECT_EQ(line.text, "bob connected");
  EXPECT_EQ(line.kind, ActivityKind::Connected);
  // No channel was sent, so the line belongs to channel 0.
  EXPECT_EQ(line.channels, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(line.mentions, (std::vector<Mention>{{"h7", 0, 3}}));
  EXPECT_GT(line.time_ms, 0);
}

// A name that turns text right to left (a spoofed "gnp.exe") is closed where it ends and set
// apart in an isolate, so that neither it nor its direction carries the line's own words.
TEST_F(ModelUsersSynced, ANameLeavingTextRightToLeftIsClosedInItsLine) {
  auto eve = user_state(9);
  eve.name = "\u202Eeve gnp.exe";
  eve.hash = "h9";
  h.ok(ControlMessageType::UserState, eve);
  const auto lines = h.events_of<event::ActivityLine>();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "\u2068\u202Eeve gnp.exe\u202C\u2069 connected");
  // The range counts UTF-8 bytes: four direction marks of 3 bytes each and the 11 bytes of "eve
  // gnp.exe" make 23.
  EXPECT_EQ(lines[0].mentions, (std::vector<Mention>{{"h9", 0, 23}}));

  // A channel's name and a reason are the server's words too.
  proto::ChannelState spoof;
  spoof.channel_id = 6;
  spoof.name = "\u202Elennahc";
  h.ok(ControlMessageType::ChannelState, spoof);
  h.events();
  auto move = user_state(2);
  move.channel_id = 6;
  move.actor = 3;
  // The events of the move are left in place, so the loop below reads the line of the move and the
  // line of the kick together, in that order.
  h.ok(ControlMessageType::UserState, move);
  proto::UserRemove kick;
  kick.session = 2;
  kick.actor = 3;
  kick.reason = "\u202Enosaer";
  h.ok(ControlMessageType::UserRemove, kick);
  std::vector<std::string> texts;
  for (const auto& line : h.events_of<event::ActivityLine>()) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "alice was moved to \u2068\u202Elennahc\u202C\u2069 by admin",
                       "alice was kicked by admin: \u2068\u202Enosaer\u202C\u2069"}));
}

// The cases are steps of one story and cannot be reordered: the rename makes alice "alicia" in the
// later lines, and a change shows up only against what the earlier steps left.
TEST_F(ModelUsersSynced, ActivityLinesInOrder) {
  struct Case {
    const char* what;
    proto::UserState change;
    std::vector<std::string> expected;
  };
  auto move_by = [](std::uint32_t session, std::uint32_t channel,
                    std::optional<std::uint32_t> actor) {
    auto u = user_state(session);
    u.channel_id = channel;
    u.actor = actor;
    return u;
  };
  // Only deaf is set; the mute line expected for this case comes from the rule that deafened users
  // are muted.
  auto deaf = user_state(2);
  deaf.deaf = true;
  deaf.actor = 3;
  auto undeaf = user_state(2);
  undeaf.deaf = false;
  auto suppress_alone = user_state(2);
  // Gives no line but does set the flag. Without this step, the next message would find nothing to
  // lift and would give no line either.
  suppress_alone.suppress = true;
  auto suppress_by = user_state(2);
  suppress_by.suppress = false;
  suppress_by.actor = 3;
  auto rename = user_state(2);
  rename.name = "alicia";
  auto own_rename = user_state(1);
  own_rename.name = "myself";
  auto priority = user_state(2);
  priority.priority_speaker = true;
  priority.recording = true;
  auto registered = user_state(2);
  registered.user_id = 44;
  const std::vector<Case> cases = {
      {"own join", move_by(1, 5, std::nullopt), {"You joined Lobby"}},
      {"own move", move_by(1, 0, 3), {"You were moved to Root by admin"}},
      {"move", move_by(2, 5, std::nullopt), {"alice moved to Lobby"}},
      {"moved by unknown", move_by(2, 77, 99), {"alice was moved to channel 77 by the server"}},
      {"deafened", deaf, {"alice was muted by admin", "alice was deafened by admin"}},
      {"undeafened keeps mute", undeaf, {"alice was undeafened"}},
      {"suppress without actor", suppress_alone, {}},
      {"suppress with actor", suppress_by, {"alice was unsuppressed by admin"}},
      {"rename", rename, {"alice renamed to alicia"}},
      {"own rename", own_rename, {}},
      {"priority and recording",
       priority,
       {"alicia is now a priority speaker", "alicia started recording"}},
      {"registered", registered, {"alicia is now registered on this server"}},
  };
  for (const Case& c : cases) {
    h.ok(ControlMessageType::UserState, c.change);
    // Reading the lines after every message also discards that message's other events, so nothing
    // carries over into the next case.
    EXPECT_EQ(lines(h), c.expected) << c.what;
  }
  const UserRecord& alice = h.state.users.at(2);
  // The mute came along with the deafening, and lifting the deafening did not take it back.
  EXPECT_TRUE(alice.muted);
  EXPECT_FALSE(alice.deafened);
}

TEST_F(ModelUsersSynced, MentionRangesAndLineChannels) {
  auto move = user_state(2);
  move.channel_id = 5;
  move.actor = 3;
  h.ok(ControlMessageType::UserState, move);
  auto all = h.events_of<event::ActivityLine>();
  ASSERT_EQ(all.size(), 1u);
  const auto& line = all[0];
  EXPECT_EQ(line.text, "alice was moved to Lobby by admin");
  // A move names the channel left first and the channel entered second.
  EXPECT_EQ(line.channels, (std::vector<std::uint32_t>{0, 5}));
  ASSERT_EQ(line.mentions.size(), 2u);
  EXPECT_EQ(line.mentions[0], (Mention{"AbC", 0, 5}));
  // Cutting the text at the stored range must give the bare name. The words before it take 5 + 14
  // + 5 + 4 = 28 bytes, so the range is 28 to 33.
  EXPECT_EQ(line.text.substr(line.mentions[1].start, line.mentions[1].end - line.mentions[1].start),
            "admin");
  // The fixture gave admin no hash; the mention is still there, but without one.
  EXPECT_FALSE(line.mentions[1].hash);
}

// User 3 is used because the fixture gave it no hash, so the step from no hash to a first one can
// be tested too.
TEST_F(ModelUsersSynced, StampsFollowTheCertificateHash) {
  const std::uint64_t first = h.state.users.at(3).stamp;
  auto hash = user_state(3);
  hash.hash = "abc";  // the first hash keeps the stamp
  h.ok(ControlMessageType::UserState, hash);
  EXPECT_EQ(h.state.users.at(3).stamp, first);
  hash.hash = "ABC";  // letter case only
  h.ok(ControlMessageType::UserState, hash);
  EXPECT_EQ(h.state.users.at(3).stamp, first);
  // The stamp stays, yet the stored hash takes the new spelling.
  EXPECT_EQ(h.state.users.at(3).hash, "ABC");
  hash.hash = "abd";
  h.ok(ControlMessageType::UserState, hash);
  // A really different hash must give a larger stamp, not just another one.
  EXPECT_GT(h.state.users.at(3).stamp, first);
}

TEST_F(ModelUsersSynced, AnUnregisteredUserHasNoAccountAnyMore) {
  auto registered = user_state(2);
  registered.user_id = 44;
  h.ok(ControlMessageType::UserState, registered);
  h.events();
  // What the server sends once an admin removed the registration.
  auto unregistered = user_state(2);
  unregistered.user_id = 0xFFFF'FFFF;
  h.ok(ControlMessageType::UserState, unregistered);
  auto updated = h.events_of<event::UserUpdated>();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].user.registered_id, std::nullopt);
  EXPECT_EQ(h.state.users.at(2).registered_id, std::nullopt);
  // Registered again, the user gets the line again.
  registered.user_id = 45;
  h.ok(ControlMessageType::UserState, registered);
  EXPECT_EQ(lines(h), std::vector<std::string>{"alice is now registered on this server"});
  EXPECT_EQ(h.state.users.at(2).registered_id, 45u);
}

TEST_F(ModelUsersSynced, AvatarsCommentsAndTheByteBudget) {
  auto avatar = user_state(2);
  // One byte over the limit. The avatar is ignored, and the message as a whole is still accepted.
  avatar.texture = Bytes(kMaxAvatarBytes + 1, 1);
  h.ok(ControlMessageType::UserState, avatar);
  EXPECT_FALSE(h.state.users.at(2).avatar);
  avatar.texture = Bytes(10, 1);
  avatar.texture_hash = Bytes{0xFF};
  h.ok(ControlMessageType::UserState, avatar);
  EXPECT_EQ(h.state.users.at(2).avatar->size(), 10u);
  EXPECT_EQ(h.state.users.at(2).avatar_hash, "ff");
  // Only the 10 avatar bytes are counted; the hash takes nothing from the budget.
  EXPECT_EQ(h.state.blob_bytes, 10u);
  // An empty avatar means removal: value and hash both go, and the bytes are given back.
  avatar.texture = Bytes{};
  avatar.texture_hash.reset();
  h.ok(ControlMessageType::UserState, avatar);
  EXPECT_FALSE(h.state.users.at(2).avatar);
  EXPECT_FALSE(h.state.users.at(2).avatar_hash);
  EXPECT_EQ(h.state.blob_bytes, 0u);
  h.events();

  // Fill the budget with comments, then one more comment is left out, once noticed.
  const std::string comment(kMaxBlobTextBytes, 'c');
  // Sessions 100 to 355 are 256 users, whose full-length comments fill the budget exactly. The
  // last one must still fit, because the limit itself is allowed.
  for (std::uint32_t s = 100; s < 356; ++s) {
    auto u = user_state(s);
    u.comment = comment;
    h.ok(ControlMessageType::UserState, u);
  }
  EXPECT_EQ(h.state.blob_bytes, kBlobBudget);
  h.events();
  for (int round = 0; round < 2; ++round) {
    auto move = user_state(2);
    // Each round changes the channel, from 0 to 5 and back, so each has an activity line. That
    // shows the rest of a message still applies when its comment is refused.
    move.channel_id = round == 0 ? 5 : 0;
    move.comment = "one more";
    h.ok(ControlMessageType::UserState, move);
    auto events = h.events();
    // The first round has the update, the line and the notice. The second lacks the notice, which
    // is given just once.
    ASSERT_EQ(events.size(), round == 0 ? 3u : 2u);
    EXPECT_TRUE(std::holds_alternative<event::UserUpdated>(events[0]));
    EXPECT_TRUE(std::holds_alternative<event::ActivityLine>(events[1]));
    if (round == 0) {
      EXPECT_EQ(std::get<event::Notice>(events[2]).text, kBlobBudgetSpent);
    }
    EXPECT_FALSE(h.state.users.at(2).comment);
  }
  // An empty comment clears comment and hash.
  auto clear = user_state(100);
  clear.comment = "";
  h.ok(ControlMessageType::UserState, clear);
  EXPECT_FALSE(h.state.users.at(100).comment);
  // Exactly one full comment is given back to the budget.
  EXPECT_EQ(h.state.blob_bytes, kBlobBudget - kMaxBlobTextBytes);
}

// SHA-1 of "abc", the hash a server sends for that comment or description.
const Bytes kAbcHash{0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                     0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

// Long, short, then the long comment again: its hash, sent anew, must ask for it once more.
TEST_F(ModelUsersSynced, AWholeCommentKeepsOnlyItsOwnHash) {
  auto hashed = user_state(2);
  hashed.comment_hash = kAbcHash;
  h.ok(ControlMessageType::UserState, hashed);
  // A hash alone brings no text: the user has the hash and no comment.
  EXPECT_FALSE(h.state.users.at(2).comment);
  auto fetched = user_state(2);
  fetched.comment = "abc";
  h.ok(ControlMessageType::UserState, fetched);
  ASSERT_TRUE(h.state.users.at(2).comment);
  EXPECT_EQ(*h.state.users.at(2).comment, "abc");
  // The text matches the held hash, so the hash stays although this message did not repeat it.
  EXPECT_EQ(h.state.users.at(2).comment_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
  auto short_one = user_state(2);
  short_one.comment = "AFK";
  h.ok(ControlMessageType::UserState, short_one);
  ASSERT_TRUE(h.state.users.at(2).comment);
  EXPECT_EQ(*h.state.users.at(2).comment, "AFK");
  // "AFK" does not match the held hash, so the hash goes and the text stays.
  EXPECT_FALSE(h.state.users.at(2).comment_hash);
  h.ok(ControlMessageType::UserState, hashed);
  // The hash of another text drops "AFK", which leaves the state from the start of the test.
  EXPECT_FALSE(h.state.users.at(2).comment);
  EXPECT_EQ(h.state.users.at(2).comment_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A hash longer than any digest reads as no hash: its hex would sit in every copy of the user.
TEST_F(ModelUsersSynced, HashesLongerThanAnyDigestAreLeftOut) {
  auto fetched = user_state(2);
  fetched.comment = "abc";
  fetched.texture = Bytes{1, 2, 3};
  h.ok(ControlMessageType::UserState, fetched);
  // Two sizes are tried: one byte over the limit, and 4 MiB.
  for (const std::size_t size : {kMaxBlobHashBytes + 1, std::size_t{4} << 20}) {
    auto huge = user_state(2);
    huge.comment_hash = Bytes(size, 0xAB);
    huge.texture_hash = Bytes(size, 0xCD);
    h.ok(ControlMessageType::UserState, huge);
    const UserRecord& user = h.state.users.at(2);
    EXPECT_FALSE(user.comment_hash) << size;
    EXPECT_FALSE(user.avatar_hash) << size;
    // An oversized hash must not act as a changed one either, or it would drop the held comment
    // and avatar.
    ASSERT_TRUE(user.comment && user.avatar) << size;
    EXPECT_EQ(*user.comment, "abc");
    EXPECT_FALSE(h.events_of<event::UserUpdated>().at(0).user.comment_hash);
  }
  // A hash exactly at the limit is accepted and stored as lower-case hex, two characters for each
  // byte.
  auto longest = user_state(2);
  longest.comment_hash = Bytes(kMaxBlobHashBytes, 0xAB);
  longest.texture_hash = kAbcHash;
  h.ok(ControlMessageType::UserState, longest);
  std::string hex;
  for (std::size_t i = 0; i < kMaxBlobHashBytes; ++i) hex += "ab";
  EXPECT_EQ(h.state.users.at(2).comment_hash, hex);
  EXPECT_EQ(h.state.users.at(2).avatar_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(ModelUsersSynced, AResentUserSharesItsAvatarAndCommentWithItsEvents) {
  auto full = user_state(2);
  // Both values are at their size limits, which are still allowed.
  full.texture = Bytes(kMaxAvatarBytes, 7);
  full.comment = std::string(kMaxBlobTextBytes, 'c');
  h.ok(ControlMessageType::UserState, full);
  h.events();
  // A later state that changes one flag carries the held values, not copies of them.
  auto mute = user_state(2);
  mute.self_mute = true;
  h.ok(ControlMessageType::UserState, mute);
  auto updated = h.events_of<event::UserUpdated>();
  ASSERT_EQ(updated.size(), 1u);
  const UserRecord& held = h.state.users.at(2);
  ASSERT_TRUE(updated[0].user.avatar && updated[0].user.comment);
  // Comparing addresses, not contents, shows that event and table refer to the same stored value.
  EXPECT_EQ(&*updated[0].user.avatar, &*held.avatar);
  EXPECT_EQ(&*updated[0].user.comment, &*held.comment);
  EXPECT_EQ(updated[0].user, held);
  // A copy that changes its own value leaves the held one as it was.
  UserRecord copy = held;
  // Assigning to the copy must give it a value of its own and not write through to the shared one.
  copy.comment = "other";
  EXPECT_EQ(held.comment->size(), kMaxBlobTextBytes);
  EXPECT_NE(copy, held);
}

TEST_F(ModelUsersSynced, ListeningKeepsTheSmallest) {
  auto listen = user_state(2);
  // The ids come in falling order, so the result cannot depend on which arrived first. Of 1 to
  // 300, id 1 is removed again and the smallest 256 that remain are 2 to 257.
  for (std::uint32_t id = 300; id > 0; --id) listen.listening_channel_add.push_back(id);
  listen.listening_channel_remove = {1};
  h.ok(ControlMessageType::UserState, listen);
  const auto& set = h.state.users.at(2).listening;
  EXPECT_EQ(set.size(), kMaxListening);
  EXPECT_EQ(*set.begin(), 2u);
  EXPECT_EQ(*set.rbegin(), 257u);
}

TEST_F(ModelUsersSynced, RemovalsAndTheOwnSession) {
  proto::UserRemove kick;
  kick.session = 2;
  kick.actor = 3;
  kick.reason = "behave";
  h.ok(ControlMessageType::UserRemove, kick);
  auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  // The line comes first and UserRemoved second. It has two mentions, alice and admin; the reason
  // is plain text.
  const auto& line = std::get<event::ActivityLine>(events[0]);
  EXPECT_EQ(line.text, "alice was kicked by admin: behave");
  EXPECT_EQ(line.mentions.size(), 2u);
  EXPECT_EQ(std::get<event::UserRemoved>(events[1]).session, 2u);
  proto::UserRemove leave;
  leave.session = 3;
  // Without an actor this is a user leaving, so the line says "disconnected" and has its own kind.
  h.ok(ControlMessageType::UserRemove, leave);
  auto left = h.events_of<event::ActivityLine>();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].text, "admin disconnected");
  EXPECT_EQ(left[0].kind, ActivityKind::Disconnected);
  leave.session = 3;  // unknown now
  // Removing a session that is not in the table succeeds and sends nothing, not even UserRemoved.
  h.ok(ControlMessageType::UserRemove, leave);
  EXPECT_TRUE(h.events().empty());

  proto::UserRemove ban;
  ban.session = 1;
  ban.ban = true;
  // Session 42 is not in the table, so the error names "the server" instead.
  ban.actor = 42;
  auto result = h.send(ControlMessageType::UserRemove, ban);
  // The handler is expected to answer with an error, which is why this goes through send and not
  // ok.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), ConnectionError::disconnected(true, "the server", std::nullopt));
  EXPECT_TRUE(h.events().empty());
  // The own user is still in the table: the handler returns before it erases anything.
  EXPECT_TRUE(h.state.users.contains(1));
}

TEST(ModelUsers, UserTableLimitAndMalformedBodies) {
  ModelHarness h;
  for (std::uint32_t s = 1; s <= kMaxUsers; ++s) h.ok(ControlMessageType::UserState, user_state(s));
  h.events();
  // Two users too many, but one notice: the second is turned away silently. Neither gets a record
  // or an event.
  h.ok(ControlMessageType::UserState, user_state(kMaxUsers + 1));
  h.ok(ControlMessageType::UserState, user_state(kMaxUsers + 2));
  auto notices = h.events();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(std::get<event::Notice>(notices[0]).text, kTooManyUsers);
  EXPECT_EQ(h.state.users.size(), kMaxUsers);
  // A body that does not decode changes nothing and ends the connection.
  const Bytes broken{0x08, 0x05, 0x1A, 0x10, 'x'};
  auto result = h.frame(9, broken);
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind(), ConnectionError::Kind::Protocol);
  // Session 5 still has its placeholder name, so nothing of the broken body was applied.
  EXPECT_EQ(h.state.users.at(5).name, "User 5");
}

}  // namespace
}  // namespace marvek::session::connection

/*
 * Checks what each user command leaves behind: the exact control frames queued and the exact
 * events emitted. A table covers the commands that need one step on a fresh fixture, and separate
 * tests cover those that depend on earlier commands, on the clock or on the connection's gates.
 * Reading the fixture's frames or events also empties them, so each check sees only what was added
 * since the previous read.
 */
#include "session/connection/requests.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "session/connection/acl_queries.hpp"
#include "session/connection/channel_requests.hpp"
#include "session/connection/request_test_support.hpp"
#include "session/connection/tick.hpp"
#include "session/proto/control.hpp"

namespace marvek::session::connection {
namespace {

using testing::RequestFixture;
using Type = proto::ControlMessageType;

// Builds an expected frame from the encoded message, so rows compare bytes. A field that is set to
// 0 or false may therefore differ from one that is left unset.
template <class T>
OutgoingFrame frame(Type type, const T& message) {
  return {proto::type_number(type), proto::wire::encode(message)};
}

// Starting point for the rows whose frame must name the client's own session; each row then sets
// the one field it is about.
proto::UserState own_state() {
  proto::UserState s;
  s.session = RequestFixture::kOwn;
  return s;
}

VoiceTargetEntry user_entry(std::vector<std::uint32_t> sessions) {
  VoiceTargetEntry entry;
  entry.sessions = std::move(sessions);
  return entry;
}

using Events = std::vector<SessionEvent>;
Events one(SessionEvent e) { return {std::move(e)}; }

// One table row. `command` is a factory rather than a value, so the command is built only when its
// row runs. Empty `frames` and `events` together mean that the command must be dropped without a
// word.
struct Case {
  std::string name;
  std::function<SessionCommand()> command;
  std::vector<OutgoingFrame> frames;
  std::vector<SessionEvent> events;
  // Changes the fresh fixture before the command runs; left empty, it is skipped.
  std::function<void(RequestFixture&)> setup = {};
};

std::vector<Case> cases() {
  std::vector<Case> c;
  const auto notice = [](std::string text) { return SessionEvent{event::Notice{std::move(text)}}; };
  {
    auto s = own_state();
    s.channel_id = RequestFixture::kLobby;
    c.push_back({"join",
                 [] { return command::JoinChannel{RequestFixture::kLobby}; },
                 {frame(Type::UserState, s)},
                 {}});
  }
  // Channel 77 does not exist in the fixture, and the join is dropped without a notice.
  c.push_back({"join unknown", [] { return command::JoinChannel{77}; }, {}, {}});
  {
    proto::ChannelState s;
    // The root parent is written out as an explicit 0 instead of being left unset.
    s.parent = 0;
    s.name = "New";
    s.temporary = true;
    c.push_back({"create",
                 [] {
                   return command::CreateChannel{"New", {}, 0, true};
                 },
                 {frame(Type::ChannelState, s)},
                 {}});
  }
  c.push_back({"create blank name",
               [] {
                 return command::CreateChannel{"  ", {}, 0, false};
               },
               {},
               {}});
  // The bytes C2 85 are the UTF-8 form of U+0085, a control character above the ASCII range, so a
  // check of single bytes below 0x20 would not find it.
  c.push_back({"create with NEL",
               [] {
                 return command::CreateChannel{"a\xC2\x85", {}, 0, false};
               },
               {},
               {}});
  c.push_back({"create 513-byte name",
               [] {
                 return command::CreateChannel{std::string(513, 'a'), {}, 0, false};
               },
               {},
               {}});
  // One rule makes the channel typed. Unlike the bad names above, this refusal is reported,
  // because the name itself was acceptable and the server is what stands in the way.
  c.push_back({"create typed without capability",
               [] {
                 return command::CreateChannel{"T", {AclEntry{}}, 0, false};
               },
               {},
               {notice("The channel was not created: this server cannot give it its type at "
                       "once.")}});
  {
    proto::ChannelState s;
    s.channel_id = RequestFixture::kLobby;
    s.name = "Renamed";
    // A channel cannot be its own parent, so the parent is left out of the frame while the new
    // name still goes through.
    c.push_back({"edit, parent is itself",
                 [] {
                   command::EditChannel e;
                   e.channel = RequestFixture::kLobby;
                   e.name = "Renamed";
                   e.new_parent = RequestFixture::kLobby;
                   return e;
                 },
                 {frame(Type::ChannelState, s)},
                 {}});
  }
  // Channel 0 is the root; removing it is dropped, while the next row shows the same command
  // working on the lobby.
  c.push_back({"remove root", [] { return command::RemoveChannel{0}; }, {}, {}});
  c.push_back({"remove",
               [] { return command::RemoveChannel{RequestFixture::kLobby}; },
               {frame(Type::ChannelRemove, proto::ChannelRemove{RequestFixture::kLobby})},
               {}});
  {
    proto::ChannelState s;
    s.channel_id = 0;
    s.links_add = {RequestFixture::kLobby};
    // Of the ids 99 and 98 neither exists, so only the lobby is left to add and the removal list
    // stays empty. The frame is still sent because one change remains.
    c.push_back({"link filters unknown",
                 [] {
                   return command::LinkChannels{{RequestFixture::kLobby, 99}, {98}, 0};
                 },
                 {frame(Type::ChannelState, s)},
                 {}});
  }
  {
    auto s = own_state();
    s.listening_channel_remove = {RequestFixture::kLobby};
    c.push_back({"stop listening",
                 [] {
                   return command::ListenToChannel{RequestFixture::kLobby, false};
                 },
                 {frame(Type::UserState, s)},
                 {}});
  }
  {
    proto::UserState s;
    s.self_mute = true;
    s.self_deaf = true;
    // The command asks for mute off and deaf on, and the frame carries both as true. It also names
    // no session, unlike the rows built from own_state().
    c.push_back({"deafen implies mute",
                 [] {
                   return command::SetSelfMuteDeaf{false, true};
                 },
                 {frame(Type::UserState, s)},
                 {}});
  }
  // 262,145 is 256 * 1024 + 1. The text is also far over the server's 5000 characters, so the
  // notice shows that the client limit is checked first.
  c.push_back({"comment over 256 KiB",
               [] { return command::SetComment{std::string(262'145, 'a')}; },
               {},
               {notice("Comment exceeds the 256 KiB client limit.")}});
  c.push_back({"comment over the server's text limit",
               [] { return command::SetComment{std::string(5'001, 'a')}; },
               {},
               {notice("Comment refused: Message exceeds this server's 5000-character text "
                       "limit.")}});
  // 131,073 bytes is one more than the fixture's server allows.
  c.push_back({"avatar over the server's limit",
               [] { return command::SetAvatar{Bytes(131'073, 1)}; },
               {},
               {notice("Avatar exceeds this server's 131072-byte limit.")}});
  {
    auto s = own_state();
    s.texture = Bytes(1'048'576, 1);
    // 1,048,576 is 1024 * 1024, exactly the client limit, so it still passes. A server limit of 0
    // means that there is none; read as a real limit it would refuse every avatar.
    c.push_back({"avatar at the client limit without a server limit",
                 [] { return command::SetAvatar{Bytes(1'048'576, 1)}; },
                 {frame(Type::UserState, s)},
                 {},
                 [](RequestFixture& f) { f.state().server_config.image_message_length = 0; }});
  }
  c.push_back({"avatar over the client limit",
               [] { return command::SetAvatar{Bytes(1'048'577, 1)}; },
               {},
               {notice("Avatar exceeds the 1024 KiB client limit.")},
               [](RequestFixture& f) { f.state().server_config.image_message_length = 0; }});
  {
    auto s = own_state();
    s.user_id = 0;
    c.push_back(
        {"register self", [] { return command::RegisterSelf{}; }, {frame(Type::UserState, s)}, {}});
  }
  {
    proto::Authenticate a;
    a.tokens = {"a", std::string(256, 'b')};
    // The empty token and the 257-byte one are dropped, the 256-byte one is just short enough, and
    // the order of those kept does not change.
    c.push_back(
        {"tokens filtered",
         [] {
           return command::SetAccessTokens{{"", "a", std::string(257, 'x'), std::string(256, 'b')}};
         },
         {frame(Type::Authenticate, a)},
         {}});
  }
  {
    proto::UserRemove r;
    r.session = RequestFixture::kOther;
    r.reason = std::string(1'023, 'a');
    r.ban = false;
    // The reason is 1023 + 2 + 975 = 2000 bytes, and its two-byte character fills the 1024th and
    // 1025th. A cut at 1024 would split it, so the text ends before it, at 1023 bytes.
    c.push_back({"kick cuts the reason at a character",
                 [] {
                   return command::UserAction{
                       std::string(1'023, 'a') + "\xC3\xA9" + std::string(975, 'b'),
                       user_action::Kick{}, RequestFixture::kOther};
                 },
                 {frame(Type::UserRemove, r)},
                 {}});
  }
  {
    proto::UserState s;
    s.session = RequestFixture::kOther;
    s.channel_id = 0;
    // The reason text has no place in a move: the frame holds just the session and the
    // destination, which here is the root.
    c.push_back(
        {"move",
         [] {
           return command::UserAction{"ignored", user_action::Move{0}, RequestFixture::kOther};
         },
         {frame(Type::UserState, s)},
         {}});
  }
  {
    proto::PermissionQuery q;
    q.channel_id = RequestFixture::kLobby;
    c.push_back({"permission query",
                 [] { return command::QueryPermissions{RequestFixture::kLobby}; },
                 {frame(Type::PermissionQuery, q)},
                 {}});
  }
  // When no id survives the filter, no frame is sent at all, rather than an empty request.
  c.push_back({"blobs of unknowns only",
               [] {
                 return command::RequestBlobs{{50}, {51}, {52}};
               },
               {},
               {}});
  {
    proto::RequestBlob b;
    b.session_comment = {RequestFixture::kOther};
    // Session 50 is unknown and is left out; the known session keeps the request alive.
    c.push_back({"blobs filtered",
                 [] {
                   return command::RequestBlobs{{}, {50, RequestFixture::kOther}, {}};
                 },
                 {frame(Type::RequestBlob, b)},
                 {}});
  }
  {
    proto::UserStats u;
    u.session = RequestFixture::kOther;
    u.stats_only = false;
    c.push_back({"user stats",
                 [] { return command::RequestUserStats{RequestFixture::kOther}; },
                 {frame(Type::UserStats, u)},
                 {}});
  }
  {
    proto::VoiceTarget v;
    v.id = 2;
    proto::Target t;
    t.session = {RequestFixture::kOther};
    v.targets = {t};
    c.push_back({"register voice target",
                 [] {
                   return command::RegisterVoiceTarget{{user_entry({RequestFixture::kOther})}, 2};
                 },
                 {frame(Type::VoiceTarget, v)},
                 {}});
  }
  // The entry is the same as in the row above, so the id alone causes the refusal.
  c.push_back({"voice target id 31",
               [] {
                 return command::RegisterVoiceTarget{{user_entry({RequestFixture::kOther})}, 31};
               },
               {},
               {}});
  // The fixture has no context action named "x", and an action that the server did not register is
  // not sent.
  c.push_back({"unregistered context action",
               [] {
                 return command::RunContextAction{"x", std::nullopt, std::nullopt};
               },
               {},
               {}});
  c.push_back({"registered users",
               [] { return command::QueryRegisteredUsers{}; },
               {frame(Type::UserList, proto::UserList{})},
               {}});
  {
    proto::BanList b;
    b.query = true;
    c.push_back(
        {"ban list query", [] { return command::QueryBanList{}; }, {frame(Type::BanList, b)}, {}});
  }
  {
    proto::Acl a;
    a.channel_id = RequestFixture::kLobby;
    a.query = true;
    c.push_back({"ACL query",
                 [] { return command::QueryAcl{RequestFixture::kLobby}; },
                 {frame(Type::ACL, a)},
                 {}});
  }
  // A tracked query answers with a result under its own id, here 7, where a plain query would have
  // no id to answer under.
  c.push_back(
      {"ACL query of a missing channel",
       [] {
         return command::QueryAclTracked{7, 99};
       },
       {},
       {SessionEvent{event::AclResult{std::string("The original channel no longer exists."), 7}}}});
  {
    proto::Acl a;
    a.channel_id = RequestFixture::kLobby;
    a.inherit_acls = true;
    a.query = false;
    // Neither the group nor the rule is the channel's own, so neither may be sent back as if it
    // were. The frame is reduced to the channel, the inherit flag and `query` set to false, which
    // marks it as a save.
    c.push_back({"save with untouched inherited groups only",
                 [] {
                   command::SaveAcl s;
                   s.channel = RequestFixture::kLobby;
                   s.groups = {AclGroup{"admin", true, true, true, {}, {}, {5}}};
                   s.rules = {AclEntry{std::nullopt, 3, 1, 0, true, true, true}};
                   return s;
                 },
                 {frame(Type::ACL, a)},
                 {}});
  }
  {
    proto::QueryUsers q;
    q.names = {"alice"};
    // The empty name and the 513-byte name are dropped, and the rest of the list is still looked
    // up.
    c.push_back({"names filtered",
                 [] {
                   return command::LookupUserNames{{"", std::string(513, 'n'), "alice"}};
                 },
                 {frame(Type::QueryUsers, q)},
                 {}});
  }
  c.push_back({"account lookup of a blank name",
               [] {
                 return command::LookupAccount{"   ", 9, RequestFixture::kLobby};
               },
               {},
               {SessionEvent{event::AccountLookupResult{std::string(kLookupRefused), 9}}}});
  // A space and a line break count as empty, and the same notice serves for empty and oversized
  // text.
  c.push_back({"empty text",
               [] {
                 return command::SendTextMessage{std::nullopt, " \n", ChannelTarget{0}};
               },
               {},
               {notice("Message is empty or exceeds 256 KiB.")}});
  c.push_back({"rich text without HTML",
               [] {
                 return command::SendRichMessage{std::nullopt, {"<b>x</b>"}, ChannelTarget{0}};
               },
               {},
               {notice("This server does not accept rich text.")},
               [](RequestFixture& f) { f.state().server_config.allow_html = false; }});
  // The limit applies to the parts together: 2 + 131,073 = 131,075 characters. The short first
  // part is not sent on its own, so the message goes out whole or not at all.
  c.push_back({"rich part over the HTML limit",
               [] {
                 return command::SendRichMessage{
                     std::nullopt, {"ok", std::string(131'073, 'x')}, ChannelTarget{0}};
               },
               {},
               {notice("Message exceeds this server's 131072-character total HTML limit.")}});
  return c;
}

// Each row gets a new fixture, so no row can see the state that another one left.
TEST(UserRequests, EachCommandGivesItsFramesOrItsOneReport) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    RequestFixture f;
    if (c.setup) c.setup(f);
    // A failed run leaves the whole loop, whereas a mismatch below is recorded and the next rows
    // still run.
    ASSERT_TRUE(f.run(c.command(), false));
    EXPECT_EQ(f.frames(), c.frames);
    EXPECT_EQ(f.events(), c.events);
  }
}

// With the capability present, the typed channel that the table sees refused goes out in a single
// frame, its rule appended to the ordinary message as an extra field.
TEST(UserRequests, TypedChannelCarriesItsRulesAsAnExtension) {
  RequestFixture f;
  f.state().capabilities = CapabilityList{"hidden-channels/1"};
  AclEntry rule;
  rule.user_id = 3;
  rule.grant = 0x2;
  rule.apply_subs = false;
  ASSERT_TRUE(f.run(command::CreateChannel{"T", {rule}, 0, false}, false));
  const auto frames = f.frames();
  ASSERT_EQ(frames.size(), 1u);
  proto::ChannelState s;
  s.parent = 0;
  s.name = "T";
  s.temporary = false;
  // The extension's key is 7200 * 8 + 2 = 57602, which as a varint is 82 C2 03. The length 8
  // counts the bytes from 0x32 onwards. apply_here is not set above yet goes out as 1, and
  // apply_subs, being false, takes no bytes.
  Bytes expected = proto::wire::encode(s);
  // field 7200, length 8: rule (field 6, length 6): apply_here 1, user 3, grant 2.
  const Bytes extension{0x82, 0xC2, 0x03, 0x08, 0x32, 0x06, 0x08, 0x01, 0x18, 0x03, 0x28, 0x02};
  expected.insert(expected.end(), extension.begin(), extension.end());
  EXPECT_EQ(frames[0].body, expected);
}

// Checks the gates that stand before the handlers, and which form of report each refused command
// gets.
TEST(UserRequests, GateBeforeSyncAndOnEncryptedServers) {
  {
    RequestFixture f;
    f.state().synced = false;
    ASSERT_TRUE(f.run(command::JoinChannel{RequestFixture::kLobby}, false));
    EXPECT_TRUE(f.frames().empty());
    EXPECT_EQ(f.events(), one(event::Notice{"Still connecting; try again in a moment."}));
    // This command has a client id, so its refusal is a finished action under id 4 instead of the
    // connecting notice.
    command::SendPreviewMessage preview;
    preview.local_id = 4;
    preview.body = "x";
    ASSERT_TRUE(f.run(std::move(preview), false));
    EXPECT_EQ(f.events(),
              one(event::ActionFinished{
                  std::string("The destination or its permissions changed. Your message was "
                              "not sent."),
                  4}));
    ASSERT_TRUE(f.run(command::SetPluginDataEnabled{true}, false));
    EXPECT_TRUE(f.state().plugin_data_enabled);
    // Plugin data sent before sync still gets its own result, here a failure under id 12, so its
    // sender is not left waiting.
    ASSERT_TRUE(f.run(command::SendPluginData{{}, "id", {}, 12}, false));
    EXPECT_EQ(f.events(), one(event::PluginDataResult{event::PluginDataFailure{}, 12}));
  }
  {
    RequestFixture f;
    f.state().capabilities = CapabilityList{"e2ee/1"};
    // The text is empty, which the text handler would refuse with a different notice. Getting this
    // one proves that the encryption gate comes first.
    ASSERT_TRUE(f.run(command::SendTextMessage{std::nullopt, "", ChannelTarget{0}}, false));
    EXPECT_TRUE(f.frames().empty());
    EXPECT_EQ(f.events(),
              one(event::Notice{
                  "Plaintext chat and attachments are disabled on an encrypted server; send text "
                  "through MLS."}));
  }
}

TEST(UserRequests, PluginDataIsPacedByTheConnectionsClock) {
  RequestFixture f;
  f.state().server_version = (1ULL << 48) | (4ULL << 32);
  const command::SendPluginData send{{{RequestFixture::kOther, 102}}, "game", Bytes{1}, 3};
  // Reading the events empties them, so each call counts only the failures since the last one.
  // std::get throws on any other event type, which would also fail the test.
  const auto failures = [&] {
    std::size_t n = 0;
    for (const auto& e : f.events()) n += std::get<event::PluginDataResult>(e).failure ? 1 : 0;
    return n;
  };
  // Eleven sends in one instant: ten are let through and the eleventh is turned down. The run
  // itself succeeds each time, since a refusal is an event and not an error.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(f.run(send, false));
  EXPECT_EQ(failures(), 1u);  // a burst of ten, then the bucket is full
  // Two more fit once the connection's clock moved on by a second, whatever the real one did.
  f.advance(std::chrono::seconds(1));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(f.run(send, false));
  EXPECT_EQ(failures(), 0u);
  // The frames were not read in between, so this is the total: 10 from the burst and 2 after the
  // clock moved.
  EXPECT_EQ(f.frames().size(), 12u);
}

// Nothing in this test replies to the queries, so each one stays outstanding until the test clears
// it. That makes it possible to see which later commands it blocks.
TEST(AclQueries, OneQueryPerChannelAndNeverBesideALookup) {
  RequestFixture f;
  ASSERT_TRUE(f.run(command::QueryAcl{RequestFixture::kLobby}, false));
  ASSERT_EQ(f.frames().size(), 1u);
  ASSERT_TRUE(f.run(command::QueryAclTracked{3, RequestFixture::kLobby}, false));
  EXPECT_TRUE(f.frames().empty());
  EXPECT_EQ(f.events(),
            one(event::AclResult{
                std::string("An earlier ACL query for this channel is still unresolved. Wait for "
                            "its reply or reconnect before reloading."),
                3}));
  // A lookup while any ACL query is outstanding is refused.
  ASSERT_TRUE(f.run(command::LookupAccount{"bob", 4, 0}, false));
  EXPECT_TRUE(f.frames().empty());
  EXPECT_EQ(f.events(), one(event::AccountLookupResult{std::string(kLookupRefused), 4}));

  // Dropping the outstanding query by hand removes what blocked the lookup, so the same kind of
  // command now starts.
  f.state().acl_requests.clear();
  ASSERT_TRUE(f.run(command::LookupAccount{"  bob ", 5, 0}, false));
  ASSERT_TRUE(f.state().pending_lookup);
  EXPECT_EQ(f.state().pending_lookup->name, "bob");
  const std::uint64_t barrier = f.state().pending_lookup->barrier;
  // The barrier has its top bit set.
  EXPECT_NE(barrier & (1ULL << 63), 0u);
  auto frames = f.frames();
  ASSERT_EQ(frames.size(), 1u);
  // The barrier carries the statistics too: the server takes a Ping's as the client's own.
  const auto sent = testing::decode_body<proto::Ping>(frames[0]);
  EXPECT_EQ(sent.timestamp, barrier);
  EXPECT_TRUE(sent.tcp_packets);
  EXPECT_EQ(sent, tick_ping(f.state(), barrier));

  // Channel 0 has no query of its own outstanding, so the pending lookup alone is what refuses
  // this one.
  ASSERT_TRUE(f.run(command::QueryAcl{0}, false));
  EXPECT_EQ(f.events(),
            one(event::Notice{"A registered-account lookup is unresolved. Wait for its reply or "
                              "reconnect before querying ACLs."}));
  // Plain queries wait while the lookup runs; the seventeenth is lost.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(f.run(command::LookupUserIds{{1}}, false));
  EXPECT_TRUE(f.frames().empty());
  EXPECT_EQ(f.state().lookup_queue.size(), 16u);
}

// Covers the upper bounds: the number of open ACL queries, the length of a looked-up name and the
// number of ids in one query.
TEST(AclQueries, LimitsOfQueriesAndLookups) {
  RequestFixture f;
  // Each round uses a new channel, because a second query for the same channel would be refused
  // for that reason before the limit is reached.
  for (std::uint32_t id = 10; id < 10 + kMaxAclRequests; ++id) {
    f.add_channel(id, 1000 + id);
    ASSERT_TRUE(f.run(command::QueryAcl{id}, false));
  }
  // Empties the queue, so that the frame count at the end covers the last command alone.
  f.frames();
  ASSERT_TRUE(f.run(command::QueryAcl{RequestFixture::kLobby}, false));
  EXPECT_EQ(f.events(),
            one(event::Notice{"Too many unresolved ACL queries. Reconnect before opening another "
                              "editor."}));
  // With queries still outstanding the lookup below would be refused anyway, and its length would
  // not be put to the test.
  f.state().acl_requests.clear();
  // One space, 511 letters and one space make 513 bytes. Trimmed, the name would have only 511, so
  // the length is measured before trimming.
  ASSERT_TRUE(f.run(command::LookupAccount{" " + std::string(511, 'a') + " ", 6, 0}, false));
  EXPECT_EQ(f.events().size(), 1u) << "513 bytes as given is refused";
  // The refused lookup left nothing pending, so this query is sent at once. It is cut from 2000
  // ids to 1024, and equal ids are not merged.
  ASSERT_TRUE(f.run(command::LookupUserIds{std::vector<std::uint32_t>(2'000, 7)}, false));
  const auto frames = f.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(testing::decode_body<proto::QueryUsers>(frames[0]).ids.size(), 1'024u);
}

}  // namespace
}  // namespace marvek::session::connection

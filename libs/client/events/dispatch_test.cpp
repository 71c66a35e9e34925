/*
 * Feeds hand-built server events to the entry at row 0 of a connected client and checks what the
 * model holds afterwards. The fixture supplies conversations for channels 0, 5 and 6 and places
 * the own user, session 1, in channel 5, and the tests count from that state. Entry fields,
 * conversations and notices can be read as soon as the dispatch returns. Commands and cues reach
 * the server's side separately, so they are collected in a shared record behind a mutex and the
 * tests wait for them. Losing a connection goes through the update application instead, since that
 * step is not itself a server event.
 */
#include "client/events/dispatch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>

#include "client/chat/delivery.hpp"
#include "client/chat/test_connected.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/conversation/conversation.hpp"
#include "client/events/rules.hpp"
#include "client/native/handle.hpp"
#include "client/native/test_support.hpp"
#include "client/timeline/timeline.hpp"
#include "session/connection/outgoing_text.hpp"

namespace marvek::client::client {
namespace {

namespace ev = session::connection::event;
namespace proto = session::proto;
using K = ServerEventKind;
using native::testing::eventually;

// What the server's task got from the model: commands and sound cues.
struct Seen {
  // Guards the vectors below, which are filled while the test body runs. Readers copy a vector out
  // under the lock rather than keep a reference into it.
  std::mutex mutex;
  std::vector<std::vector<std::uint32_t>> lookups;  // the ids of each name lookup
  std::vector<std::uint8_t> cues;
  std::vector<std::vector<std::uint32_t>> comment_requests;  // the sessions of each
};

// Installed by the fixture as the receiver of the model's session commands. It records the two
// kinds the tests compare and lets the rest pass without a trace.
void take_lookup(Seen& seen, const native::SessionCommand& command) {
  if (auto* lookup = std::get_if<session::connection::command::LookupUserIds>(&command.value)) {
    seen.lookups.push_back(lookup->user_ids);
  }
  if (auto* blobs = std::get_if<session::connection::command::RequestBlobs>(&command.value)) {
    // A blob request that names no comment session is left out, so requests for other blobs do not
    // disturb the exact comparison in the comment test.
    if (!blobs->comment_sessions.empty()) seen.comment_requests.push_back(blobs->comment_sessions);
  }
}

// The stamp tells one holder of a session number from the next. It is derived from the session, so
// session 2 gets 102, the value the plugin data test must send to be accepted; tests about
// returning users overwrite it.
UserRecord user(std::uint32_t session, std::uint32_t channel, std::string name = "u") {
  UserRecord u;
  u.session = session;
  u.channel = channel;
  u.name = std::move(name);
  u.stamp = 100 + session;
  return u;
}

// Wraps a payload with the last member zero. A test that depends on the event's time sets time_ms
// on the result before sending it.
ServerEvent event(K kind, session::connection::SessionEvent e) { return {kind, std::move(e), 0}; }

ServerEvent extension(K kind, proto::ExtensionMessage m) {
  return event(kind, ev::ExtensionMessage{std::move(m)});
}

// The default of 16 bytes gives the wire form of id_of with the same byte. Tests pass another
// length, such as 15 or 3, to get an id that must be ignored.
Bytes id_bytes(std::uint8_t b, std::size_t n = 16) { return Bytes(n, b); }
ConversationId id_of(std::uint8_t b) {
  ConversationId id{};
  id.fill(b);
  return id;
}

class Dispatch : public testing::ConnectedClient<Seen> {
 protected:
  // The channels come before the own user's state, which puts that user into channel 5. The
  // notices this raises are dropped last, so a test's count of notices starts at zero.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connect(take_lookup));
    entry().self_mute = false;
    add_channels();
    dispatch_event(c_, 0, event(K::UserState, ev::UserUpdated{user(1, 5, "me")}));
    c_.notices.clear();
  }

  // Compares the target's kind as well as its number, because a user conversation can carry the
  // same number. The reference points into the entry's list, so fetch it again after an event that
  // may add or remove conversations.
  ConversationRecord& channel(std::uint32_t id) {
    for (auto& conv : entry().conversations) {
      if (conv.target.kind == ConversationTarget::Kind::Channel && conv.target.id == id) {
        return conv;
      }
    }
    throw std::logic_error("no channel conversation");
  }
  void send(ServerEvent e) { dispatch_event(c_, 0, std::move(e)); }
  void lose_connection() {
    // The update carries the entry's current generation, since an update is applied only to the
    // connection it was made for.
    apply_message_update(
        c_, ClientUpdate{update::ConnectionLost{"srv", "gone", entry().generation, 1, 1}});
  }
  // Returns a copy taken under the lock, so callers can poll it and index into it while further
  // commands arrive.
  std::vector<std::vector<std::uint32_t>> lookups() {
    std::lock_guard lock(seen_->mutex);
    return seen_->lookups;
  }
};

// The push-to-talk advice appears only when the server asks for it and the client has it off. The
// last case follows one that left a text, so it also proves that a suggestion with nothing to say
// clears the earlier text.
TEST_F(Dispatch, Suggestions) {
  struct Case {
    std::optional<std::string> version;
    std::optional<bool> ptt;
    bool ptt_on;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, true, true, std::nullopt},
      {"1.5.0", true, false,
       "This server recommends push-to-talk. This server recommends Mumble 1.5.0 or newer; some "
       "features may be missing."},
      {std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    c_.push_to_talk = c.ptt_on;
    send(event(K::Suggestions, ev::SuggestedConfig{c.version, std::nullopt, c.ptt}));
    EXPECT_EQ(entry().suggestions, c.want);
  }
}

// Gaining the history capability replaces what the conversation had collected: the local row and
// the paging position go, since the server's history is now the source.
TEST_F(Dispatch, CapabilitiesDropHistoryRowsOnlyOnceAndFollowE2ee) {
  timeline::insert_row(channel(5), timeline::MessageRecord{});
  channel(5).before_seq = 3;
  ev::ServerHello hello;
  hello.outcome.capabilities = {"history/1", "e2ee/1"};
  send(event(K::Capabilities, hello));
  EXPECT_TRUE(entry().history);
  EXPECT_TRUE(entry().e2ee);
  EXPECT_TRUE(channel(5).rows.empty());
  EXPECT_FALSE(channel(5).before_seq);
  EXPECT_EQ(entry().voice_status, "End-to-end voice is not available yet on this server.");
  ASSERT_EQ(c_.notices.size(), 1u);
  EXPECT_EQ(c_.notices[0].kind, ConnectionNotice::Kind::CapabilitiesChanged);

  // History is already on when the second hello arrives, so this row must survive; only the change
  // from off to on clears rows. The end-to-end flag, in contrast, follows the hello both ways.
  timeline::insert_row(channel(5), timeline::MessageRecord{});
  hello.outcome.capabilities = {"history/1"};
  send(event(K::Capabilities, hello));
  EXPECT_EQ(channel(5).rows.size(), 1u);
  EXPECT_FALSE(entry().e2ee);
}

TEST_F(Dispatch, ServerWideEvents) {
  // Equal numbers, 5 and 5, mean that nothing is waiting and leave the field empty, while 2 and 5
  // are kept as a pair.
  send(event(K::PendingSends, ev::SendQueueWaiting{5, 5}));
  EXPECT_FALSE(entry().pending_sends);
  send(event(K::PendingSends, ev::SendQueueWaiting{2, 5}));
  EXPECT_EQ(entry().pending_sends, (std::pair<std::uint64_t, std::uint64_t>{2, 5}));

  // Only 5,000 ms remain before the counter's maximum, so a longer display time added to it would
  // wrap round to a deadline far in the past. The sum has to stop at the maximum instead.
  c_.now_ms = std::numeric_limits<std::uint64_t>::max() - 5'000;
  c_.pending_send = PendingSend{PendingSend::AwaitingAck{1}, "srv", std::nullopt};
  // Taken right before the notice so that the check below sees exactly one step, although the
  // notice changes both the status and the pending send.
  const auto revision = entry().revision;
  send(event(K::StatusText, ev::Notice{"slow down"}));
  EXPECT_EQ(entry().status, "slow down");
  EXPECT_EQ(entry().timed_status, "slow down");
  EXPECT_EQ(entry().timed_status_deadline, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(entry().revision, revision + 1);
  EXPECT_FALSE(c_.pending_send);

  send(event(K::OpusSupport, ev::CodecChanged{true}));
  EXPECT_EQ(entry().opus_support, 1);
  send(event(K::OwnTargetItems, ev::WelcomeText{"welcome"}));
  EXPECT_EQ(entry().own_target_name, "welcome");
  // The welcome text is taken over only while the entry is connected, so the earlier name has to
  // stand after the next event.
  entry().connection = ServerEntry::Connection::Connecting;
  send(event(K::OwnTargetItems, ev::WelcomeText{"later"}));
  EXPECT_EQ(entry().own_target_name, "welcome");
}

// A send the model handed over while the recipient was already gone (a machine waking from a
// suspend learns of it only then) is refused by the connection: its text goes back to the
// composer. Any other notice only ends the wait.
TEST_F(Dispatch, TheConnectionsRefusalOfTheSendGivesItsTextBack) {
  const std::int32_t conversation = entry().conversations.front().id;
  // Sets up the wait again before each case, because a matching refusal or a plain notice ends it.
  // It holds both the text and the conversation it was typed in, which is what lets the text
  // return to the right composer.
  const auto awaiting = [&] {
    c_.pending_send = PendingSend{
        PendingSend::AwaitingEcho{ConversationTarget::user(9), "hello bob", std::nullopt}, "srv",
        std::nullopt, conversation, 0};
  };
  awaiting();
  // This notice has no refused message attached. The connection's fixed wording is what identifies
  // it, and the text given back is the one the pending send holds.
  send(event(K::StatusText, ev::Notice{std::string(session::connection::kUnsentRecipientGone)}));
  EXPECT_FALSE(c_.pending_send);
  EXPECT_EQ(c_.unsent_texts, (std::vector<Client::UnsentText>{{"srv", conversation, "hello bob"}}));
  EXPECT_EQ(entry().status, std::string(session::connection::kUnsentRecipientGone));

  // Refused by the server after it was written: the notice carries the server's reason.
  c_.unsent_texts.clear();
  awaiting();
  const std::string refused =
      std::string(session::connection::kUnsentRefusedPrefix) + "Permission denied: Text message";
  send(event(K::StatusText, (ev::Notice{refused, ev::RefusedMessage{"hello bob", false}})));
  EXPECT_EQ(c_.unsent_texts, (std::vector<Client::UnsentText>{{"srv", conversation, "hello bob"}}));
  EXPECT_EQ(entry().status, refused);

  // A refused rich message is not the plain one awaited, which is still on its way: it goes to
  // the desktop that composed it, as written, and the plain one's own refusal still gives it back.
  c_.unsent_texts.clear();
  awaiting();
  send(event(K::StatusText, (ev::Notice{refused, ev::RefusedMessage{"<img src=\"x\"/>", true}})));
  EXPECT_TRUE(c_.pending_send);
  send(event(K::StatusText, (ev::Notice{refused, ev::RefusedMessage{"hello bob", false}})));
  EXPECT_FALSE(c_.pending_send);
  // The rich message comes first and has conversation 0, an empty plain text and its markup in the
  // last field. The plain message comes back to its own conversation without markup.
  EXPECT_EQ(c_.unsent_texts, (std::vector<Client::UnsentText>{{"srv", 0, "", "<img src=\"x\"/>"},
                                                              {"srv", conversation, "hello bob"}}));
  c_.unsent_texts.clear();
  // So is a plain one while the model awaits none (the desktop's text that went with files).
  send(event(K::StatusText, (ev::Notice{refused, ev::RefusedMessage{"hello all", false}})));
  EXPECT_EQ(c_.unsent_texts, (std::vector<Client::UnsentText>{{"srv", 0, "", "hello all"}}));
  c_.unsent_texts.clear();

  // A link-preview message was written long before its refusal: its text comes back by its id.
  c_.written_previews = {{"srv", conversation, 12, "see https://example.org", 0}};
  // The 12 in the refusal matches the 12 in the record of written previews, so the text as typed
  // comes back rather than the card's markup. The record is used up by this.
  send(event(K::StatusText, (ev::Notice{refused, ev::RefusedMessage{"<a>card</a>", true, 12}})));
  EXPECT_EQ(c_.unsent_texts,
            (std::vector<Client::UnsentText>{{"srv", conversation, "see https://example.org"}}));
  EXPECT_TRUE(c_.written_previews.empty());
  c_.unsent_texts.clear();

  c_.unsent_texts.clear();
  awaiting();
  send(event(K::StatusText, ev::Notice{"Microphone stopped."}));
  EXPECT_FALSE(c_.pending_send);
  EXPECT_TRUE(c_.unsent_texts.empty());

  // A denial's text is the server's to choose: it cannot pass for the connection's refusal.
  awaiting();
  send(event(K::SecondStatusText, ev::PermissionDenied{refused}));
  EXPECT_FALSE(c_.pending_send);
  EXPECT_TRUE(c_.unsent_texts.empty());
}

// What the timeline shows above a conversation is rendered once per text: the welcome text
// while connected, a channel's description when it is new or changed.
TEST_F(Dispatch, TheWelcomeTextAndNewDescriptionsAreRendered) {
  std::vector<std::string> rendered;
  // The entry's id and generation go along with each render request, which ties the request to the
  // connection the text came from.
  c_.calls.render_welcome = [&](Client&, std::string_view id, std::uint64_t generation,
                                std::string_view text) {
    EXPECT_EQ(id, "srv");
    EXPECT_EQ(generation, entry().generation);
    rendered.push_back(fmt::format("welcome {}", text));
  };
  c_.calls.render_description = [&](Client&, std::string_view, std::uint64_t, std::uint32_t channel,
                                    std::string_view text) {
    rendered.push_back(fmt::format("{} {}", channel, text));
  };
  send(event(K::OwnTargetItems, ev::WelcomeText{"<b>hi</b>"}));
  // Everything but the description stays the same between calls, so a render can only come from
  // the description itself. Of the four calls two are expected to render, "about" once and "news".
  const auto described = [&](std::string description) {
    ev::ChannelUpdated state;
    state.channel.id = 6;
    state.channel.parent = 0;
    state.channel.name = "ch6";
    state.channel.description = std::move(description);
    send(event(K::ChannelState, state));
  };
  described("about");
  described("about");  // unchanged: the render it has stands
  described("");       // nothing to render
  described("news");
  entry().connection = ServerEntry::Connection::Connecting;
  send(event(K::OwnTargetItems, ev::WelcomeText{"later"}));
  EXPECT_EQ(rendered, (std::vector<std::string>{"welcome <b>hi</b>", "6 about", "6 news"}));
}

// A link change is reported for one channel only, yet the channels at the other end have to show
// it too. The event therefore edits the sets of the channels it lists and leaves the named
// channel's own set alone.
TEST_F(Dispatch, AChangeOfLinksReachesEveryFarChannelsConversation) {
  for (const std::uint32_t id : {1u, 2u, 3u}) {
    ev::ChannelUpdated state;
    state.channel.id = id;
    state.channel.parent = 0;
    state.channel.name = fmt::format("ch{}", id);
    // Gives channel 3 a link that has nothing to do with channel 1, to show that adding and
    // removing links edits the set instead of replacing it.
    if (id == 3) state.channel.links = {2};
    send(event(K::ChannelState, state));
  }
  const auto links = [&](std::uint32_t id) {
    return rules::channel_conversation(entry(), id)->linked_channels;
  };
  // Announcing the channels may have marked the tree already, so the flag is cleared to make the
  // check below speak for the link change alone.
  entry().channel_tree_dirty = false;
  send(event(K::ChannelState, ev::ChannelLinksChanged{1, {2, 3}, {}}));
  EXPECT_EQ(links(2), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(links(3), (std::set<std::uint32_t>{1, 2}));
  EXPECT_TRUE(links(1).empty());  // its own record brings its own set
  EXPECT_TRUE(entry().channel_tree_dirty);
  // Channel 3 loses its link to 1 and keeps the one to 2. Channel 9 has no record in the entry and
  // has to be passed over without effect.
  send(event(K::ChannelState, ev::ChannelLinksChanged{1, {}, {3, 9}}));
  EXPECT_EQ(links(2), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(links(3), (std::set<std::uint32_t>{2}));
}

TEST_F(Dispatch, PingReportsGiveTheTransportAndItsPing) {
  EXPECT_EQ(connection_status_text(entry()), "Connected");  // nothing reported yet
  ev::PingStats stats;
  stats.tcp_packets = 3;
  // The average is rounded for display, not cut off: 23.6 becomes 24 ms here and 11.2 becomes 11
  // ms below.
  stats.tcp_ping_avg = 23.6f;
  stats.udp_unusable = true;
  send(event(K::Statistics, stats));
  EXPECT_EQ(entry().statistics.tcp_forced, true);
  EXPECT_EQ(connection_status_text(entry()), "Connected \u00b7 TCP (forced) \u00b7 24 ms");
  // The same report is reused, so the TCP figures are still in it. With UDP alive the status text
  // names UDP and its ping all the same.
  stats.udp_unusable = false;
  stats.udp_alive = true;
  stats.udp_packets = 2;
  stats.udp_ping_avg = 11.2f;
  stats.udp_ping_var = 4.0f;
  stats.tcp_ping_var = 9.0f;
  stats.good = 40;
  stats.late = 2;
  stats.lost = 3;
  stats.resync = 1;
  send(event(K::Statistics, stats));
  EXPECT_EQ(connection_status_text(entry()), "Connected \u00b7 UDP \u00b7 11 ms");
  // The whole report is kept for the connection dialog.
  const Statistics& s = entry().statistics;
  // The values are positional: UDP ping and packets, TCP ping and packets, UDP alive, TCP forced,
  // the two variances, then good, late, lost and resync.
  EXPECT_EQ(s, (Statistics{11.2f, 2, 23.6f, 3, true, false, 4.0f, 9.0f, 40, 2, 3, 1}));
}

TEST_F(Dispatch, NarrowBandwidthSelfMutesAfterEveryLaterEvent) {
  // The two values sit on either side of kMinVoiceBandwidth: 29,999 mutes the microphone and
  // 30,000, the minimum itself, does not.
  for (const std::uint32_t bandwidth : {29'999u, 30'000u}) {
    SCOPED_TRACE(bandwidth);
    entry().self_mute = false;
    session::connection::ServerConfigRecord config;
    config.max_bandwidth = bandwidth;
    send(event(K::ServerConfig, ev::ServerConfigChanged{config}));
    EXPECT_EQ(entry().self_mute, bandwidth < 30'000);
    // Lifts the mute by hand before an event that has nothing to do with bandwidth. With 29,999
    // the mute has to come back, because the rule is applied again after that event as well.
    entry().self_mute = false;
    send(event(K::OpusSupport, ev::CodecChanged{true}));
    EXPECT_EQ(entry().self_mute, bandwidth < 30'000);
  }
  entry().self_mute = false;
  auto own = user(1, 5, "me");
  own.suppressed = true;
  // Removes the bandwidth limit left by the loop, so the mute that follows can only come from the
  // own user being suppressed.
  entry().server_config.reset();
  send(event(K::UserState, ev::UserUpdated{own}));
  EXPECT_TRUE(entry().self_mute);
}

TEST_F(Dispatch, DescriptionHashes) {
  // Indexing creates an empty cache for the server when there is none, which reads the same as a
  // cache without the channel.
  const auto cached = [&] { return c_.channel_cache["srv"].channels.contains(6); };
  const std::string good(40, 'a');
  struct Case {
    std::optional<std::string> hash;
    bool kept;
  };
  // A hash counts only as exactly 40 hexadecimal digits, in upper or lower case; 39 or 41 digits
  // or a "g" do not. A good hash comes before each bad one, since a channel missing from the cache
  // proves nothing unless it was there before.
  const Case cases[] = {{good, true},
                        {std::string(39, 'a'), false},
                        {good, true},
                        {std::string(41, 'a'), false},
                        {good, true},
                        {std::string(39, 'a') + "g", false},
                        {std::string(40, 'F'), true},
                        {std::nullopt, false}};
  for (const auto& c : cases) {
    ev::ChannelUpdated state;
    state.channel.id = 6;
    state.channel.parent = 0;
    state.channel.name = "ch6";
    state.channel.description_hash = c.hash;
    send(event(K::ChannelState, state));
    EXPECT_EQ(cached(), c.kept) << c.hash.value_or("none");
  }
  // A stale generation's cache is emptied first.
  c_.channel_cache["srv"].generation = 999;
  c_.channel_cache["srv"].channels[77] = {};
  ev::ChannelUpdated state;
  state.channel.id = 6;
  // This state has no description hash, yet it still empties the old cache and marks it with the
  // entry's generation, so that channel 77 cannot pass for a channel of this connection.
  send(event(K::ChannelState, state));
  EXPECT_FALSE(c_.channel_cache["srv"].channels.contains(77));
  EXPECT_EQ(c_.channel_cache["srv"].generation, entry().generation);
}

TEST_F(Dispatch, NameQueriesAskOneBatchWithinTheBudget) {
  ev::AclReceived acl;
  proto::ChanGroup group;
  // Far more names than one batch may ask for: of the 300 ids, 128 go out in ascending order and
  // the rest wait for a later query.
  for (std::uint32_t id = 1; id <= 300; ++id) group.add.push_back(id);
  group.remove = {1, 2, 3};  // duplicates count once
  acl.acl.groups.push_back(group);
  send(event(K::Acl, acl));
  // The budget goes down by one for each name asked: 1,024 less 128 leaves 896, and the second
  // query below takes it to 768.
  EXPECT_EQ(entry().user_name_budget, 896u);
  EXPECT_EQ(entry().user_name_queries.size(), 128u);
  // The budget and the query set change at once, but the command itself is seen only after it has
  // reached the session side.
  ASSERT_TRUE(eventually([&] { return lookups().size() == 1; }));
  const auto ids = lookups()[0];
  ASSERT_EQ(ids.size(), 128u);
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), 128u);
  ASSERT_TRUE(entry().acl);

  // The next query skips what was asked.
  send(event(K::Acl, acl));
  EXPECT_EQ(entry().user_name_budget, 768u);
  // The first batch covered ids 1 to 128, so the second covers 129 to 256, with 256 as its last.
  EXPECT_TRUE(entry().user_name_queries.contains(256));
}

TEST_F(Dispatch, PermissionsAndUserNames) {
  entry().channel_permissions = {{5, 1}};
  entry().permission_requests = {{5, {}}, {6, {}}};
  // A change for all channels forgets every known mask and open request instead of storing its own
  // mask 7 anywhere.
  send(
      event(K::Permissions, ev::PermissionsChanged{ev::PermissionsChanged::kAllChannels, 7, true}));
  EXPECT_TRUE(entry().channel_permissions.empty());
  EXPECT_TRUE(entry().permission_requests.empty());
  entry().permission_requests = {{6, {}}};
  // The answer for a single channel stores its mask and settles the request that was open for it.
  send(event(K::Permissions, ev::PermissionsChanged{6, 9, false}));
  EXPECT_EQ(entry().channel_permissions, (std::map<std::uint32_t, std::uint32_t>{{6, 9}}));
  EXPECT_TRUE(entry().permission_requests.empty());

  // Fills the name table to its limit with ids from 10 upwards, so that the next steps show what
  // happens when it is full.
  for (std::uint32_t id = 10; id < 10 + kMaxUserNames; ++id) entry().user_names[id] = "n";
  // Id 12 is already held, so the name is replaced in place and nothing has to make room for it.
  send(event(K::UserNames, ev::UserNames{{{12, "renamed"}}}));
  EXPECT_EQ(entry().user_names.size(), kMaxUserNames);
  EXPECT_EQ(entry().user_names[12], "renamed");
  EXPECT_TRUE(entry().user_names.contains(10));
  // Id 5 is new to the full table. The lowest id held, 10, has to go, and the newcomer stays
  // although its own id is lower still.
  send(event(K::UserNames, ev::UserNames{{{5, "new"}}}));
  EXPECT_EQ(entry().user_names.size(), kMaxUserNames);
  EXPECT_FALSE(entry().user_names.contains(10));
  EXPECT_TRUE(entry().user_names.contains(5));
}

TEST_F(Dispatch, CuesForTheOwnChannelAndTheLastChannel) {
  send(event(K::UserState, ev::UserUpdated{user(2, 5)}));        // new, in the own channel: 2
  send(event(K::UserState, ev::UserUpdated{user(2, 6)}));        // leaves: 3
  send(event(K::UserState, ev::UserUpdated{user(2, 5)}));        // comes back: 2
  send(event(K::UserState, ev::UserUpdated{user(3, 6)}));        // elsewhere: nothing
  send(event(K::UserRemoved, ev::UserRemoved{2}));               // leaves: 3
  send(event(K::UserRemoved, ev::UserRemoved{3}));               // elsewhere: nothing
  send(event(K::UserState, ev::UserUpdated{user(1, 6, "me")}));  // own moves: nothing
  // Of the seven events three make no sound, so exactly four cues are awaited before their order
  // is compared.
  ASSERT_TRUE(eventually([&] { return cues().size() == 4; }));
  EXPECT_EQ(cues(), (std::vector<std::uint8_t>{2, 3, 2, 3}));
  EXPECT_EQ(entry().bookmark.last_channel, 6u);

  c_.notices.clear();
  // Entering the root clears the remembered channel instead of storing 0. The second, identical
  // state changes nothing in the bookmark and so must not announce the saved servers as changed
  // again.
  send(event(K::UserState, ev::UserUpdated{user(1, 0, "me")}));
  send(event(K::UserState, ev::UserUpdated{user(1, 0, "me")}));
  EXPECT_FALSE(entry().bookmark.last_channel);
  ASSERT_EQ(c_.notices.size(), 1u);
  EXPECT_EQ(c_.notices[0].kind, ConnectionNotice::Kind::SavedServersChanged);
  // The last location does record the root as channel 0, unlike the bookmark, which holds no
  // channel at all for it.
  EXPECT_EQ(c_.last_location, (std::pair<std::string, std::uint32_t>{"srv", 0}));
}

TEST_F(Dispatch, MovingIntoAChannelAsksForTheAvatarsOfThoseAlreadyThere) {
  auto there = user(2, 6, "bob");
  there.avatar_hash = "a2";
  send(event(K::UserState, ev::UserUpdated{there}));
  auto elsewhere = user(3, 0, "carol");
  elsewhere.avatar_hash = "a3";
  send(event(K::UserState, ev::UserUpdated{elsewhere}));
  EXPECT_TRUE(entry().texture_requests.empty());
  // Neither avatar was asked for while the own user was in channel 5. The move into 6 brings the
  // request for bob, who is there already, but not for carol in the root.
  send(event(K::UserState, ev::UserUpdated{user(1, 6, "me")}));
  EXPECT_EQ(entry().texture_requests, std::set<std::string>{"a2"});
}

TEST_F(Dispatch, TheOwnCommentSentAsAHashIsAskedForOnce) {
  const std::string hash(40, 'c');
  const auto requests = [&] {
    std::lock_guard lock(seen_->mutex);
    return seen_->comment_requests;
  };
  auto own = user(1, 5, "me");
  own.comment_hash = hash;
  send(event(K::UserState, ev::UserUpdated{own}));
  // The hash is still in this state and the comment text still absent, so only the mark left by
  // the first request keeps the comment from being asked for again.
  own.self_muted = true;  // a later change of the own state asks nothing more
  send(event(K::UserState, ev::UserUpdated{own}));
  auto other = user(2, 5, "bob");  // another user's comment waits for the profile dialog
  other.comment_hash = std::string(40, 'd');
  send(event(K::UserState, ev::UserUpdated{other}));
  ASSERT_TRUE(eventually([&] { return !requests().empty(); }));
  own.comment = "a long comment";
  send(event(K::UserState, ev::UserUpdated{own}));
  EXPECT_EQ(requests(), (std::vector<std::vector<std::uint32_t>>{{1}}));
  // The mark sits in the same set as the avatar requests. The prefix keeps the two apart, and the
  // generation ties the mark to this connection.
  EXPECT_TRUE(
      entry().texture_requests.contains(fmt::format("comment:{}:{}", entry().generation, hash)));
}

TEST_F(Dispatch, LegacyCodecLineUsesTheNickname) {
  auto other = user(2, 6, "bob");
  other.hash = "h2";
  send(event(K::UserState, ev::UserUpdated{other}));
  // Nicknames are filed by certificate hash, so the user needs one for the line to say "Bobby"
  // instead of "bob".
  c_.nicknames["h2"] = "Bobby";
  ServerEvent e = event(K::LegacyCodec, ev::LegacyCodecUser{2});
  e.time_ms = 1234;
  send(std::move(e));
  EXPECT_TRUE(entry().legacy_codec_users.contains(2));
  // The line goes to channel 6, where the user is, and not to the own channel 5, and it keeps the
  // time of the event.
  ASSERT_EQ(channel(6).notices.size(), 1u);
  EXPECT_EQ(channel(6).notices[0].text,
            "Bobby uses a legacy voice codec (CELT/Speex) that Marvek cannot play.");
  EXPECT_EQ(channel(6).notices[0].time_ms, 1234);
}

TEST_F(Dispatch, UnreadCountsAndReadMarkers) {
  // The unread count is the newest sequence less the one read: 5,010 less 10 gives 5,000, which is
  // capped at kMaxUnread, 999.
  send(event(K::ChannelUnread, ev::ChannelReadState{5'010, 10, 6}));
  EXPECT_EQ(channel(6).unread, 999u);
  // The read position is ahead of the newest sequence. The difference has to end at 0, as an
  // unsigned subtraction would wrap to a huge count and then show as 999.
  send(event(K::ChannelUnread, ev::ChannelReadState{10, 20, 6}));
  EXPECT_EQ(channel(6).unread, 0u);
  channel(5).unread = 4;
  // Opens channel 5's conversation. The server's count must leave an open conversation as it is,
  // so the 4 stays although the numbers would give 999.
  c_.selected_server = "srv";
  c_.selected_conversation = channel(5).id;
  send(event(K::ChannelUnread, ev::ChannelReadState{5'010, 10, 5}));
  EXPECT_EQ(channel(5).unread, 4u);

  channel(6).server_conversation_id = id_of(7);
  channel(6).read_marker = 50;
  channel(6).unread = 3;
  channel(6).has_unread = true;
  // A marker older than the one held does not move it back from 50 to 20, but the unread count and
  // flag are still cleared.
  send(extension(K::ReadMarker, proto::ReadMarker{id_bytes(7), 20}));
  EXPECT_EQ(channel(6).read_marker, 50);
  EXPECT_EQ(channel(6).unread, 0u);
  EXPECT_FALSE(channel(6).has_unread);
  // The id is one byte short and therefore names no conversation, so the higher marker 90 has no
  // effect.
  send(extension(K::ReadMarker, proto::ReadMarker{id_bytes(7, 15), 90}));
  EXPECT_EQ(channel(6).read_marker, 50);
}

TEST_F(Dispatch, TypingKeepsAtMostSixtyFourUsers) {
  channel(6).server_conversation_id = id_of(7);
  // Sessions 10 to 74 make 65 users, one more than a conversation lists as typing. The last to
  // type, 74, is the one left out.
  for (std::uint32_t s = 10; s < 10 + 65; ++s) {
    send(event(K::UserState, ev::UserUpdated{user(s, 6)}));
  }
  c_.now_ms = 1;
  for (std::uint32_t s = 10; s < 10 + 65; ++s) {
    send(extension(K::Typing, proto::Typing{id_bytes(7), s}));
  }
  EXPECT_EQ(channel(6).typing.size(), 64u);
  EXPECT_FALSE(channel(6).typing.contains(74));
  c_.now_ms = 2;
  // A full list still refreshes a user it holds: session 10 moves from time 1 to time 2 without
  // needing a place.
  send(extension(K::Typing, proto::Typing{id_bytes(7), 10}));
  EXPECT_EQ(channel(6).typing[10], 2u);
  send(extension(K::Typing, proto::Typing{id_bytes(7), 1}));    // own
  send(extension(K::Typing, proto::Typing{id_bytes(7), 999}));  // unknown
  EXPECT_EQ(channel(6).typing.size(), 64u);
}

TEST_F(Dispatch, ActivityLines) {
  ev::ActivityLine line;
  line.text = "someone did something";
  line.kind = session::connection::ActivityKind::Other;
  send(event(K::ActivityLine, line));
  // A line that names no channel goes to the root and to the own channel 5, and channel 6 stays
  // empty.
  EXPECT_EQ(channel(0).notices.size(), 1u);
  EXPECT_EQ(channel(5).notices.size(), 1u);
  EXPECT_EQ(channel(6).notices.size(), 0u);

  // In the root channel the own channel is the root: one line.
  send(event(K::UserState, ev::UserUpdated{user(1, 0, "me")}));
  send(event(K::ActivityLine, line));
  EXPECT_EQ(channel(0).notices.size(), 2u);

  // A friend coming online, named under the nickname, with a notification.
  c_.friends = {"fh"};
  c_.nicknames["fh"] = "Al";
  // The desktop notification is expected with the window inactive. The earlier notices are cleared
  // next, so that the single one counted below is this line's.
  c_.window_active = false;
  c_.notices.clear();
  ev::ActivityLine online;
  online.channels = {6};
  online.text = "alice connected";
  // The mention covers the first five characters, "alice", and ties them to the friend's hash.
  // Replacing them with the nickname turns "alice connected" into "Al connected".
  online.mentions = {session::connection::Mention{"fh", 0, 5}};
  online.kind = session::connection::ActivityKind::Connected;
  send(event(K::ActivityLine, online));
  EXPECT_EQ(channel(6).notices.back().text, "Al connected");
  // The line names only channel 6, yet the root receives it as well.
  EXPECT_EQ(channel(0).notices.back().text, "Al connected");
  ASSERT_EQ(c_.notices.size(), 1u);
  EXPECT_EQ(c_.notices[0].kind, ConnectionNotice::Kind::DesktopNotification);
  EXPECT_EQ(c_.notices[0].items, (std::vector<std::string>{"srv:friends"}));
  EXPECT_EQ(c_.notices[0].text, "Al connected");
  EXPECT_EQ(c_.notices[0].title, "Server");
}

TEST_F(Dispatch, PluginDataRouting) {
  c_.plugin_data_enabled = true;
  int cards = 0;
  // Counts how often the call card step is reached, which has to be once for the five messages
  // sent.
  c_.calls.apply_call_card = [&](Client&, std::size_t, const ev::PluginData&) { ++cards; };
  send(event(K::UserState, ev::UserUpdated{user(2, 5)}));
  const auto data = [](std::string id, std::uint64_t stamp) {
    ev::PluginData d;
    d.data_id = std::move(id);
    d.sender = 2;
    d.sender_stamp = stamp;
    return d;
  };
  // The id has the client's own prefix but is no call, so it becomes neither a card nor an entry
  // in the plugin data list.
  send(event(K::PluginData, data("marvek/other", 102)));
  send(event(K::PluginData, data("marvek/call", 7)));  // not the sender's authority
  // The stamp 102 matches the one held by the user in session 2, whereas the 7 before it did not;
  // only a call with a matching stamp is applied.
  send(event(K::PluginData, data("marvek/call", 102)));
  send(event(K::PluginData, data("game/pos", 102)));
  EXPECT_EQ(cards, 1);
  ASSERT_EQ(c_.plugin_data.size(), 1u);
  EXPECT_EQ(std::get<ev::PluginData>(c_.plugin_data[0].value).data_id, "game/pos");
  // With plugin data switched off the next message is dropped, and the list stays at the one entry
  // it had.
  c_.plugin_data_enabled = false;
  send(event(K::PluginData, data("game/pos", 102)));
  EXPECT_EQ(c_.plugin_data.size(), 1u);
}

TEST_F(Dispatch, DirectConversationSummaries) {
  auto peer = user(2, 5, "carol");
  peer.registered_id = 42;
  send(event(K::UserState, ev::UserUpdated{peer}));
  auto admin = user(3, 5, "SuperUser");
  // Zero is a real account here, the administrator's. The last summary below also says 0 and still
  // must not be matched to this user.
  admin.registered_id = 0;
  send(event(K::UserState, ev::UserUpdated{admin}));
  const auto before = entry().conversations.size();
  proto::DirectList list;
  // The last two numbers are the newest sequence and the one read. Carol's second summary has 9
  // and 4, which gives 5 unread and a read marker of 4; the first has 9 and 9, so it opens no
  // conversation.
  list.directs = {proto::Direct{id_bytes(1), 42, "", {}, 9, 9},      // read: stored only
                  proto::Direct{id_bytes(2), 42, "", {}, 9, 4},      // unread: carol
                  proto::Direct{id_bytes(3), 77, "", {}, 2'000, 0},  // nobody: deleted user
                  proto::Direct{id_bytes(4, 3), 77, "x", {}, 5, 0},  // bad id: skipped
                  proto::Direct{id_bytes(5), 0, "", {}, 3, 0}};      // account 0: nobody
  send(extension(K::DirectConversations, list));
  // Of the five summaries the one already read and the one with the short id open no conversation,
  // which leaves three. Only the short id is also missing from the stored summaries, which makes
  // four.
  EXPECT_EQ(entry().conversations.size(), before + 3);
  EXPECT_EQ(entry().direct_conversations.size(), 4u);
  EXPECT_EQ(entry().conversations[before + 2].title, "@ Deleted user");
  const auto* carol = &entry().conversations[before];
  EXPECT_EQ(carol->title, "@ carol");
  EXPECT_EQ(carol->unread, 5u);
  EXPECT_TRUE(carol->has_unread);
  EXPECT_EQ(carol->read_marker, 4);
  EXPECT_EQ(entry().conversations[before + 1].title, "@ Deleted user");
  // 2,000 messages are unread, and the count is capped at 999 here as it is for channels.
  EXPECT_EQ(entry().conversations[before + 1].unread, 999u);
}

TEST_F(Dispatch, DeliveryResults) {
  timeline::MessageRecord own;
  own.own = true;
  // The request id links the row to its acknowledgement, which gives the row its sequence number
  // 31 and the delivery state Sent.
  own.pending_request = id_of(9);
  timeline::insert_row(channel(5), own);
  send(event(K::MessageAccepted, ev::OwnRequestAcknowledged{id_of(9), 31}));
  EXPECT_EQ(channel(5).rows[0].seq, 31);
  EXPECT_EQ(channel(5).rows[0].delivery, timeline::Delivery::Sent);
  // The acknowledgement found its row, so nothing has to be kept for later. A result is filed by
  // request id when no row takes it, as with the refusal of id 8 below.
  EXPECT_TRUE(entry().delivery_results.empty());

  send(event(K::MessageRefused, ev::ConversationNotice{"too long", id_of(8)}));
  EXPECT_EQ(entry().status, "A message was not sent: too long");
  EXPECT_EQ(entry().delivery_results.at(id_of(8)), (DeliveryResult{false, 0}));
}

TEST_F(Dispatch, SynchronisedKeepsOnlyTheServersChannels) {
  // Channel 99 is known from before but was not announced on this connection. It has to go from
  // the bookmark and the conversations alike, which leaves channels 0, 5 and 6.
  entry().bookmark.cached_channels.push_back({99, 0, "gone", 0});
  entry().conversations.push_back(conversation::new_channel(99, 0, "gone", 0));
  c_.passwords.emplace("srv", SecretBytes(as_bytes("pw")));
  send(event(K::Synchronised, ev::ServerSynced{1, 72'000}));
  EXPECT_EQ(entry().connection, ServerEntry::Connection::Connected);
  EXPECT_EQ(entry().bookmark.cached_channels.size(), 3u);
  EXPECT_EQ(entry().conversations.size(), 3u);
  // The password is let go once the server has synchronised.
  EXPECT_TRUE(c_.passwords.empty());
  ASSERT_EQ(c_.notices.size(), 1u);
  EXPECT_EQ(c_.notices[0].kind, ConnectionNotice::Kind::SavedServersChanged);
}

TEST_F(Dispatch, ServerConversationsAndChannelBinding) {
  ConversationInfo info;
  info.title = "general";
  // Uses the overload for payloads that are the model's own records; these do not pass through a
  // session event.
  dispatch_event(c_, 0, K::ServerConversationInfo, ConversationInfoEvent{info, id_of(4)});
  EXPECT_EQ(entry().server_conversations.at(id_of(4)), info);
  // The map refuses new ids once full, but still updates the ones it holds.
  while (entry().server_conversations.size() < kMaxServerConversations) {
    ConversationId id{};
    // The first byte sets the filler ids apart from those made by id_of, whose bytes all equal 4
    // or 5 here. The next two bytes hold the current size, so each pass adds a new id and the loop
    // ends.
    id[0] = 0xEE;
    id[1] = static_cast<std::uint8_t>(entry().server_conversations.size() >> 8);
    id[2] = static_cast<std::uint8_t>(entry().server_conversations.size());
    entry().server_conversations[id] = {};
  }
  dispatch_event(c_, 0, K::ServerConversationInfo, ConversationInfoEvent{info, id_of(5)});
  EXPECT_FALSE(entry().server_conversations.contains(id_of(5)));
  info.title = "renamed";
  dispatch_event(c_, 0, K::ServerConversationInfo, ConversationInfoEvent{info, id_of(4)});
  EXPECT_EQ(entry().server_conversations.at(id_of(4)).title, "renamed");

  // A recovery that has not started yet. Binding the channel to the conversation stamps it with
  // the entry's recovery counter, 9.
  entry().history_recovery[6] = HistoryRecovery{id_of(4), 0};
  entry().recovery_counter = 9;
  ev::ChannelInfoChanged bound;
  bound.channel = 6;
  bound.info.conversation = id_bytes(4);
  // The event brings only the id. The title shown by the channel comes from the server
  // conversation stored before, hence "renamed".
  send(event(K::ChannelConversationBound, bound));
  EXPECT_EQ(channel(6).server_conversation_id, id_of(4));
  EXPECT_EQ(channel(6).info->title, "renamed");
  EXPECT_EQ(entry().history_recovery.at(6).started_at, 9u);

  // The notice names a conversation, not a channel, and reaches channel 6 through the binding just
  // made.
  dispatch_event(c_, 0, K::ConversationNotice, ConversationNoticeEvent{"pinned", id_of(4), 77});
  ASSERT_EQ(channel(6).notices.size(), 1u);
  EXPECT_EQ(channel(6).notices[0].text, "pinned");

  // An empty id ends the binding and takes the conversation's info and its recovery along, so that
  // nothing of the old conversation stays with the channel.
  bound.info.conversation.clear();
  send(event(K::ChannelConversationBound, bound));
  EXPECT_FALSE(channel(6).server_conversation_id);
  EXPECT_FALSE(channel(6).info);
  EXPECT_FALSE(entry().history_recovery.contains(6));
}

TEST_F(Dispatch, OnlySoManyMasksOfRemovedChannelsStay) {
  entry().channel_permissions = {{6, 9}};
  // Adds 8,191 masks to the one for channel 6, which makes exactly 8,192. At that number a removed
  // channel's mask still stays.
  for (std::uint32_t id = 100; id < 100 + 8'191; ++id) entry().channel_permissions[id] = 1;
  send(event(K::ChannelRemoved, ev::ChannelRemoved{6}));
  EXPECT_TRUE(entry().channel_permissions.contains(6));  // 8,192 masks: all stay
  // One mask more makes 8,193, so the removal of channel 99 now drops that channel's own mask and
  // brings the number back to 8,192.
  entry().channel_permissions[99] = 1;
  send(event(K::ChannelRemoved, ev::ChannelRemoved{99}));
  EXPECT_FALSE(entry().channel_permissions.contains(99));
  EXPECT_EQ(entry().channel_permissions.size(), 8'192u);
}

TEST_F(Dispatch, ChannelRemovedLeavesTheRootWhenNothingElseIsLeft) {
  c_.notices.clear();
  // The server does not send the mask again to a new channel that takes the id: it stays.
  entry().channel_permissions = {{6, 9}};
  send(event(K::ChannelRemoved, ev::ChannelRemoved{6}));
  EXPECT_EQ(entry().channel_permissions, (std::map<std::uint32_t, std::uint32_t>{{6, 9}}));
  EXPECT_EQ(entry().bookmark.cached_channels.size(), 2u);
  EXPECT_EQ(c_.notices.size(), 1u);
  // The id is still remembered as one this connection has seen, although the channel has left the
  // bookmark.
  EXPECT_TRUE(entry().channel_ids.contains(6));
  send(event(K::ChannelRemoved, ev::ChannelRemoved{5}));
  // Even after the last channel is removed the list of conversations is not empty: one with id 0
  // remains, while the bookmark keeps no channel.
  send(event(K::ChannelRemoved, ev::ChannelRemoved{0}));
  ASSERT_EQ(entry().conversations.size(), 1u);
  EXPECT_EQ(entry().conversations[0].id, 0);
  EXPECT_TRUE(entry().bookmark.cached_channels.empty());
}

// The tree shown while the connection is down keeps what the last session had; the next
// session's synchronisation drops a channel deleted meanwhile.
TEST_F(Dispatch, ChannelsOfAnEarlierSessionGoAtTheNextSynchronisation) {
  send(event(K::Synchronised, ev::ServerSynced{1, 72'000}));
  lose_connection();
  EXPECT_EQ(entry().conversations.size(), 3u);
  EXPECT_EQ(entry().bookmark.cached_channels.size(), 3u);
  // Only the root, with the default id 0, is announced on the new connection. Channels 5 and 6 are
  // still held from the last one and go when the synchronisation compares them with what was
  // announced.
  ev::ChannelUpdated root;
  root.channel.name = "ch0";
  send(event(K::ChannelState, root));
  send(event(K::Synchronised, ev::ServerSynced{1, 72'000}));
  ASSERT_EQ(entry().conversations.size(), 1u);
  EXPECT_EQ(entry().conversations[0].target.id, 0u);
  ASSERT_EQ(entry().bookmark.cached_channels.size(), 1u);
  EXPECT_EQ(entry().bookmark.cached_channels[0].id, 0u);
}

// Statistics belong to the user present under the session, never to a later holder of it.
TEST_F(Dispatch, UserStatisticsLastOnlyAsLongAsTheUser) {
  const auto stats = [](std::uint32_t session) {
    session::connection::UserStatsReport report;
    report.session = session;
    return event(K::UserStatistics, ev::UserStats{report});
  };
  // No user holds session 2 yet, so the report is dropped instead of waiting for whoever takes the
  // session next.
  send(stats(2));
  EXPECT_FALSE(entry().user_statistics.contains(2));
  send(event(K::UserState, ev::UserUpdated{user(2, 6)}));
  send(stats(2));
  EXPECT_TRUE(entry().user_statistics.contains(2));
  send(event(K::UserRemoved, ev::UserRemoved{2}));
  EXPECT_FALSE(entry().user_statistics.contains(2));
  send(stats(1));
  EXPECT_TRUE(entry().user_statistics.contains(1));
  // The own user's statistics were just stored; the end of the connection clears them too, since
  // session numbers mean nothing beyond it.
  lose_connection();
  EXPECT_TRUE(entry().user_statistics.empty());
}

// A user's state settles the conversations with that user as a send would: a pending key
// takes the certificate hash, a stale recipient-gone status goes, and a new session is followed
// by the hash.
TEST_F(Dispatch, UserStateRebindsConversationsWithThatUser) {
  auto bob = user(2, 6, "bob");
  // Bob has no certificate hash at this point, so the conversation gets a provisional key, which
  // the state with the hash then replaces.
  const auto id = find_or_create_direct_conversation(entry(), bob, "bob");
  ASSERT_TRUE(entry().find_conversation(id)->key.starts_with("direct:pending:"));
  set_server_status(entry(), chat::kRecipientGone);
  bob.hash = "AB12";
  send(event(K::UserState, ev::UserUpdated{bob}));
  EXPECT_EQ(entry().find_conversation(id)->key, "direct:AB12");
  EXPECT_EQ(entry().find_conversation(id)->peer->hash, "AB12");
  EXPECT_FALSE(entry().status);

  send(event(K::UserRemoved, ev::UserRemoved{2}));
  auto back = user(7, 6, "bob");
  // The same hash in lower case. It still has to match the key filed as "AB12", so hashes are
  // compared without regard to case, and the conversation moves on to session 7.
  back.hash = "ab12";
  send(event(K::UserState, ev::UserUpdated{back}));
  EXPECT_EQ(entry().find_conversation(id)->target, ConversationTarget::user(7));
  EXPECT_EQ(entry().find_conversation(id)->peer->session, 7u);

  // Renamed by the server, the peer gives the conversation its new name, unless a nickname
  // stands for them.
  back.name = "robert";
  send(event(K::UserState, ev::UserUpdated{back}));
  EXPECT_EQ(entry().find_conversation(id)->title, "@ robert");
  c_.nicknames["ab12"] = "Bobby";
  back.name = "rob";
  send(event(K::UserState, ev::UserUpdated{back}));
  EXPECT_EQ(entry().find_conversation(id)->title, "@ Bobby");
  c_.nicknames.clear();

  // A user without a certificate comes back after the own reconnect (a new authority) under the
  // name and session their conversation is filed by: it is theirs again; someone else's name is
  // not, and neither is their name and session once they were seen leaving on this connection.
  auto ann = user(3, 6, "ann");
  send(event(K::UserState, ev::UserUpdated{ann}));
  const auto with_ann = find_or_create_direct_conversation(entry(), ann, "ann");
  // Filed by name and session, as there is no certificate hash to go by. This key decides which
  // later user may take the conversation over.
  entry().find_conversation(with_ann)->key = "direct:ann:3:0";
  const auto reconnect = [&] {
    lose_connection();
    // Starts the next connection, which is what lets a user with a new stamp be taken for the
    // earlier one.
    send(event(K::ServerKeyId, ev::Connected{""}));
  };
  reconnect();
  // The session matches the key but the name does not, so the conversation has to stay with ann.
  auto other = user(3, 6, "bo");
  other.stamp = 500;
  send(event(K::UserState, ev::UserUpdated{other}));
  EXPECT_EQ(entry().find_conversation(with_ann)->peer->name, "ann");
  reconnect();
  ann.stamp = 501;
  send(event(K::UserState, ev::UserUpdated{ann}));
  EXPECT_EQ(entry().find_conversation(with_ann)->peer->stamp, 501u);

  // Ann is now seen leaving while connected. A later user with her name and session may be someone
  // else, so the stamp stays at 501 and does not become 502.
  send(event(K::UserRemoved, ev::UserRemoved{3}));
  auto newcomer = user(3, 6, "ann");
  newcomer.stamp = 502;
  send(event(K::UserState, ev::UserUpdated{newcomer}));
  EXPECT_EQ(entry().find_conversation(with_ann)->peer->stamp, 501u);
  // What was seen leaving on a connection is forgotten with it.
  reconnect();
  newcomer.stamp = 503;
  send(event(K::UserState, ev::UserUpdated{newcomer}));
  EXPECT_EQ(entry().find_conversation(with_ann)->peer->stamp, 503u);
}

}  // namespace
}  // namespace marvek::client::client

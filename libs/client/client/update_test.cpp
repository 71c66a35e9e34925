/*
 * Applies updates to a small two-server model and checks the entry fields, the queued notices and
 * the hand-offs they lead to. The Fixture fills client.calls with recorders that each append a
 * line to one list, so comparing the whole list checks which hooks ran, with what arguments and in
 * what order. Updates with another generation stand for late news of an older connection and must
 * leave no trace. The last tests cover the end of a batch, a model without hooks and the row
 * lookup.
 */
#include "client/client/update.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/connection/test_support.hpp"

namespace marvek::client::client {
namespace {

using Kind = ConnectionNotice::Kind;
using C = ServerEntry::Connection;

// A model of two saved servers, "a" on generation 7 and "b" on generation 3, whose hand-offs to
// other parts of the model are written down.
struct Fixture {
  Client client;
  // One line per hook call, in call order.
  std::vector<std::string> calls;

  // The recorders capture this, so a Fixture must not be copied or moved once built.
  Fixture() {
    for (auto [id, gen] : {std::pair{"a", 7u}, std::pair{"b", 3u}}) {
      core::servers::ServerBookmark b;
      b.id = id;
      auto e = conversations_from_saved(b);
      e.generation = gen;
      // Set by hand, because some updates, such as items for a channel description, count only on
      // a connected entry.
      e.connection = C::Connected;
      client.servers.push_back(std::move(e));
    }
    auto& k = client.calls;
    // Writes the row and the kind's number, so a UserState event for "b" becomes "dispatch 1 18".
    k.dispatch_event = [this](Client&, std::size_t row, ServerEvent&& ev) {
      calls.push_back("dispatch " + std::to_string(row) + " " +
                      std::to_string(static_cast<int>(ev.kind)));
    };
    // Only records: passwords and entry fields stay as they were, so a test that needs the effects
    // of a disconnect puts its own hook in.
    k.disconnect_server = [this](Client&, std::size_t row) {
      calls.push_back("disconnect " + std::to_string(row));
    };
    k.reset_connection_caches = [this](ServerEntry& e) { calls.push_back("caches " + e.id); };
    // Sets the flag as well as recording, because the code under test leaves the muting to this
    // hook when there is one.
    k.self_mute_server = [this](Client& c, std::size_t row) {
      c.servers[row].self_mute = true;
      calls.push_back("mute " + std::to_string(row));
    };
    k.drop_server_plugin_data = [this](Client&, std::string_view id) {
      calls.push_back("plugin " + std::string(id));
    };
    k.mark_history_current = [this](Client&, std::string_view id, std::uint64_t counter) {
      calls.push_back("history " + std::string(id) + " " + std::to_string(counter));
    };
    k.reset_pending_fetch = [this](Client&, PendingSend&& p, std::uint64_t gen) {
      calls.push_back("pending " + p.server_id + " " + std::to_string(gen));
    };
    // Records the variant index alone; the payload is not looked at.
    k.handed_on = [this](Client&, ClientUpdate&& u) {
      calls.push_back("handed " + std::to_string(u.kind()));
    };
    k.refresh_preview_context = [this](Client&) { calls.push_back("preview"); };
    k.sort_conversations = [this](ServerEntry& e) { calls.push_back("sort " + e.id); };
    k.retry_pending_changes = [this](Client&) { calls.push_back("changes"); };
    k.sync_outgoing_call = [this](Client&) { calls.push_back("call"); };
  }
  // The reference lasts only while no entry is added to the vector.
  ServerEntry& a() { return client.servers[0]; }
  // Takes its argument by value, so a const table row can be applied more than once: the copy is
  // moved from, not the row.
  void apply(auto u) { apply_message_update(client, ClientUpdate{std::move(u)}); }
};

// Fills the fields a loss has to clear with values that differ from the cleared state, so that
// each check below can fail.
TEST(UpdateApplication, ConnectionLostStartsTheCountdown) {
  Fixture f;
  auto& a = f.a();
  a.self_mute = false;
  a.own_session = 4;
  // Needed for the TargetedItems notice expected further down, which reports that the own target's
  // items have ended.
  a.own_target_name = "group";
  a.users[4] = session::connection::testing::user("me", "h", 1);
  a.marked_sessions = {4};
  a.user_statistics[4] = {};
  a.channel_ids = {0, 5};
  a.channel_permissions[0] = 1;
  a.statistics.tcp_forced = false;
  a.server_config.emplace();
  a.opus_support = 1;
  a.conversations[0].history_requesting = true;
  // Half open, so 5 to 7 stands for the two messages named in the status below.
  a.pending_sends = std::pair{5u, 7u};
  f.client.channel_cache["a"] = {};
  f.client.user_details_target = UserDetailsTarget{"a", 4};

  f.apply(update::ConnectionLost{"a", "Connection refused", 7, 1, 1});
  EXPECT_EQ(a.reconnect_text,
            "Connection lost: Connection refused. Reconnecting in 1 s (attempt 1)\u2026");
  EXPECT_EQ(a.connection, C::Connecting);
  EXPECT_TRUE(a.self_mute);
  EXPECT_TRUE(a.users.empty());
  EXPECT_TRUE(a.marked_sessions.empty());
  EXPECT_TRUE(a.user_statistics.empty());
  EXPECT_TRUE(a.channel_ids.empty());
  EXPECT_TRUE(a.channel_permissions.empty());
  EXPECT_FALSE(a.statistics.tcp_forced);
  EXPECT_FALSE(a.server_config);
  EXPECT_FALSE(a.own_session);
  EXPECT_FALSE(a.own_target_name);
  EXPECT_EQ(a.opus_support, 2);
  EXPECT_FALSE(a.conversations[0].history_requesting);
  EXPECT_EQ(a.recovery_counter, 1u);
  EXPECT_EQ(a.status, "2 messages waiting to be sent were not sent.");
  EXPECT_FALSE(a.pending_sends);
  EXPECT_FALSE(f.client.channel_cache.contains("a"));
  EXPECT_FALSE(f.client.user_details_target);
  // The order matters here: the history hook gets the counter after it was raised, and the caches
  // go last. No disconnect is recorded, because the entry is kept for the reconnect.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"plugin a", "history a 1", "caches a"}));
  ASSERT_EQ(f.client.notices.size(), 1u);
  EXPECT_EQ(f.client.notices[0].kind, Kind::TargetedItems);

  // A rebuild after a relay change, and a late event of an older connection.
  f.apply(update::ConnectionLost{"a", "x", 7, 0, 0});
  // The same generation is accepted a second time, although the entry is already Connecting.
  EXPECT_EQ(a.reconnect_text, "Connection lost: x. Reconnecting in 0 s (attempt 0)\u2026");
  const auto before = a.reconnect_text;
  // Generation 6 is not the entry's 7, so neither this loss nor the voice status after it may
  // apply.
  f.apply(update::ConnectionLost{"a", "old", 6, 2, 2});
  f.apply(update::VoiceStatus{"a", "old", 6});
  EXPECT_EQ(a.reconnect_text, before);
  // Two losses were applied and the stale one was not counted.
  EXPECT_EQ(a.recovery_counter, 2u);
  EXPECT_EQ(a.voice_status, "Audio disconnected");

  f.apply(update::Reconnected{"a", 7, 100, 200});
  EXPECT_FALSE(a.reconnect_text);
  EXPECT_EQ(f.client.notices.back().kind, Kind::ReconnectGap);
  // The notice carries the two times unchanged, the start of the gap first.
  EXPECT_EQ(f.client.notices.back().first, 100);
  EXPECT_EQ(f.client.notices.back().second, 200);
}

// Checks how the unsent note joins the status text and which reasons raise the login notice.
TEST(UpdateApplication, ConnectionEndedStatusAndLoginRejection) {
  struct Case {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pending;
    std::uint8_t reason;
    std::string status;
    bool rejected;
  };
  // The ranges cover three messages, the singular wording for one, and an empty range that adds no
  // note. The reasons 1 and 6 lie just outside the 2 to 5 that ask for a login, and 255 is the
  // value for no reason.
  const Case cases[] = {
      {std::pair{0u, 3u}, 255, "Disconnected 3 messages waiting to be sent were not sent.", false},
      {std::pair{9u, 10u}, 6, "Disconnected 1 message waiting to be sent was not sent.", false},
      {std::nullopt, 2, "Disconnected", true},
      {std::nullopt, 3, "Disconnected", true},
      {std::nullopt, 4, "Disconnected", true},
      {std::nullopt, 5, "Disconnected", true},
      {std::pair{4u, 4u}, 1, "Disconnected", false},
  };
  for (const auto& k : cases) {
    // A new model for each case, so no notice or status carries over.
    Fixture f;
    f.a().pending_sends = k.pending;
    f.apply(update::ConnectionEnded{"a", "Disconnected", 7, k.reason});
    EXPECT_EQ(f.a().status, k.status);
    EXPECT_FALSE(f.a().pending_sends);
    EXPECT_EQ(f.calls, std::vector<std::string>{"disconnect 0"});
    // An ASSERT, because the checks below index the first notice. The reason is printed as an int,
    // since a std::uint8_t would come out as a character.
    ASSERT_EQ(f.client.notices.size(), k.rejected ? 1u : 0u) << int{k.reason};
    if (k.rejected) {
      EXPECT_EQ(f.client.notices[0].kind, Kind::LoginRejected);
      EXPECT_EQ(f.client.notices[0].server_id, "a");
      EXPECT_EQ(f.client.notices[0].text, "Disconnected");
      EXPECT_EQ(f.client.notices[0].reason, k.reason);
    }
  }
}

// After "Username already in use" the dialog's password field is empty, and the server
// password given a moment before was gone: the retry with another username was refused.
TEST(UpdateApplication, ARefusedUsernameKeepsThePasswordForTheRetry) {
  // Both user name reasons keep the password. The password reasons 3 and 4 raise the same login
  // notice but let it go, and so does an end without a reason.
  for (const auto& [reason, kept] : {std::pair{2, true}, std::pair{5, true}, std::pair{3, false},
                                     std::pair{4, false}, std::pair{255, false}}) {
    Fixture f;
    // The Fixture's recorder would leave the password in place, and the cases that expect it to be
    // gone would fail.
    f.client.calls.disconnect_server = [](Client& c, std::size_t row) {
      c.passwords.erase(c.servers[row].id);  // as the model's own disconnect does
    };
    const std::uint8_t typed[] = {'p', 'w'};
    f.client.passwords.insert_or_assign("a", SecretBytes(std::span<const std::uint8_t>(typed)));
    f.apply(update::ConnectionEnded{"a", "refused", 7, static_cast<std::uint8_t>(reason)});
    EXPECT_EQ(f.client.passwords.contains("a"), kept) << reason;
  }
}

// Follows a pending send through its ways out: an error, an acknowledgement, an echo and a
// refusal.
TEST(UpdateApplication, PendingSends) {
  Fixture f;
  // A fixed clock, so that the deadline and the time of the remembered preview can be compared
  // exactly.
  f.client.now_ms = 1'000;
  f.client.pending_send = PendingSend{PendingSend::AwaitingAck{5}, "a", std::nullopt};
  // The right server with the wrong request, then the right request number from the wrong server:
  // neither may settle the send.
  f.apply(update::PendingSendResult{"a", "nope", 7, 6});
  f.apply(update::PendingSendResult{"b", "nope", 3, 5});
  EXPECT_TRUE(f.client.pending_send);
  EXPECT_FALSE(f.a().status);
  f.apply(update::PendingSendResult{"a", "Too long", 7, 5});
  EXPECT_FALSE(f.client.pending_send);
  EXPECT_EQ(f.a().timed_status, "Too long");
  // The clock's 1'000 plus the 10'000 ms for which a timed status stays.
  EXPECT_EQ(f.a().timed_status_deadline, 11'000u);
  // A failed send goes only to the status; the hook for a finished one must not run.
  EXPECT_TRUE(f.calls.empty());

  // Unlike the send above, this one names a conversation, 3, and that is what makes its text worth
  // remembering.
  f.client.pending_send =
      PendingSend{PendingSend::AwaitingAck{5, "see https://example.org"}, "a", std::nullopt, 3};
  f.apply(update::PendingSendResult{"a", std::nullopt, 7, 5});
  EXPECT_FALSE(f.client.pending_send);
  EXPECT_EQ(f.calls, std::vector<std::string>{"pending a 7"});
  // Written, and kept for a refusal of its server, which would give the text back.
  EXPECT_EQ(f.client.written_previews,
            (std::deque<Client::WrittenPreview>{{"a", 3, 5, "see https://example.org", 1'000}}));

  // Shared by the echo and the refusal checks below, as the first send is used up by its echo.
  const auto echo = PendingSend::AwaitingEcho{ConversationTarget::channel(2), "hi"};
  f.client.pending_send = PendingSend{echo, "a", std::nullopt};
  // The id is the same but the kind differs; the next echo has the right target and the wrong
  // text.
  f.apply(update::PendingSendEchoed{"a", "hi", 7, ConversationTarget::user(2)});
  f.apply(update::PendingSendEchoed{"a", "ho", 7, ConversationTarget::channel(2)});
  EXPECT_TRUE(f.client.pending_send);
  f.apply(update::PendingSendEchoed{"a", "hi", 7, ConversationTarget::channel(2)});
  EXPECT_FALSE(f.client.pending_send);
  // A matching echo ends in the same hook as an acknowledgement.
  EXPECT_EQ(f.calls.back(), "pending a 7");

  f.client.pending_send = PendingSend{echo, "a", std::nullopt};
  // The refusal carries no target or text, yet clears the send because it is this server's and
  // awaits an echo.
  f.apply(update::SendRefused{"a", "Refused", 7});
  EXPECT_FALSE(f.client.pending_send);
  EXPECT_EQ(f.a().timed_status, "Refused");
}

TEST(UpdateApplication, EditFailedMatchesByIdAlone) {
  Fixture f;
  f.apply(update::EditFailed{"a", "gone", 1});
  EXPECT_EQ(f.a().status, "The message was not deleted: gone");
  // The entry has moved on to another connection, and the report must reach it all the same.
  f.a().generation = 99;
  f.apply(update::EditFailed{"a", "late", 0});
  EXPECT_EQ(f.a().status, "The message was not edited: late");
  // The failure goes into the lasting status, not into the one with a deadline.
  EXPECT_FALSE(f.a().timed_status);
}

// A stopped microphone mutes the entry and says so once; on a muted entry it does nothing.
TEST(UpdateApplication, MicrophoneStopped) {
  Fixture f;
  const auto revision = f.a().revision;
  // The entry still has its initial mute here, so revision, status and hooks must all stay
  // untouched.
  f.apply(update::MicrophoneStopped{"a", 7});
  EXPECT_EQ(f.a().revision, revision);
  EXPECT_FALSE(f.a().status);
  EXPECT_TRUE(f.calls.empty());

  f.a().self_mute = false;
  // Deafened beforehand to show that the muting leaves this flag alone.
  f.a().self_deaf = true;
  f.apply(update::MicrophoneStopped{"a", 7});
  EXPECT_TRUE(f.a().self_mute);
  EXPECT_TRUE(f.a().self_deaf);
  EXPECT_EQ(f.a().status, "Microphone stopped.");
  EXPECT_EQ(f.calls, std::vector<std::string>{"mute 0"});
}

TEST(UpdateApplication, TargetedItemsOnlyWhileTheRenderedTextIsCurrent) {
  Fixture f;
  auto& a = f.a();
  a.own_target_name = "group";
  // The entry's first conversation is channel 0, the target id used in the channel rows below.
  a.conversations[0].description = "Welcome";
  auto u = session::connection::testing::user("u", std::nullopt, 2);
  u.comment = "hello";
  a.users[9] = u;
  // For each target kind one row matches and one does not: another name, an old description, a
  // session 8 that is not listed. The last row has the right text but an older generation. Three
  // of the seven get through.
  const update::TargetedItems items[] = {
      {"a", "group", 7, 0, 0, {"x"}},   {"a", "other", 7, 0, 0, {}},
      {"a", "Welcome", 7, 1, 0, {"y"}}, {"a", "Old", 7, 1, 0, {}},
      {"a", "hello", 7, 2, 9, {"z"}},   {"a", "hello", 7, 2, 8, {}},
      {"a", "group", 6, 0, 0, {}},
  };
  for (const auto& i : items) f.apply(i);
  ASSERT_EQ(f.client.notices.size(), 3u);
  EXPECT_EQ(f.client.notices[0].items, std::vector<std::string>{"x"});
  EXPECT_EQ(f.client.notices[1].items, std::vector<std::string>{"y"});
  EXPECT_EQ(f.client.notices[2].items, std::vector<std::string>{"z"});
  // The notice reuses its reason for the target kind and its first number for the target id, here
  // session 9.
  EXPECT_EQ(f.client.notices[2].reason, 2);
  EXPECT_EQ(f.client.notices[2].first, 9);

  // Channel descriptions and comments count only while connected.
  a.connection = C::Connecting;
  // These two rows were accepted above; only the connection state has changed since.
  f.apply(items[2]);
  f.apply(items[4]);
  EXPECT_EQ(f.client.notices.size(), 3u);
}

// Walks both sides of the limit. With 1'023 keys held, the new one is simply added. With 1'024
// held, the set is pruned first.
TEST(UpdateApplication, UserTexturePrunesPastTheLimit) {
  for (const std::size_t held : {1'023u, 1'024u}) {
    Fixture f;
    auto& a = f.a();
    for (std::size_t i = 0; i < held; ++i) a.delivered_textures.insert("t" + std::to_string(i));
    a.texture_requests = {"r"};
    auto u = session::connection::testing::user("u", std::nullopt, 2);
    // A delivered hash that a user still has, so it must survive the pruning. The "gone" of the
    // next user was never delivered and must not be added by it.
    u.avatar_hash = "t5";
    a.users[1] = u;
    u.avatar_hash = "gone";
    a.users[2] = u;
    f.apply(update::UserTexture{"a", "new", 7, Bytes{1, 2}});
    if (held == 1'023u) {
      EXPECT_EQ(a.delivered_textures.size(), 1'024u);
      EXPECT_EQ(a.texture_requests.size(), 1u);
    } else {
      // Of the 1'024 old keys only "t5" is left, and the new key is inserted after the pruning, so
      // it stays too.
      EXPECT_EQ(a.delivered_textures, (std::set<std::string>{"new", "t5"}));
      EXPECT_TRUE(a.texture_requests.empty());
    }
    ASSERT_EQ(f.client.notices.size(), 1u);
    EXPECT_EQ(f.client.notices[0].kind, Kind::UserTexture);
    EXPECT_EQ(f.client.notices[0].title, "new");
    EXPECT_EQ(f.client.notices[0].payload, (Bytes{1, 2}));
  }
}

TEST(UpdateApplication, EntryFieldsAndNotices) {
  Fixture f;
  auto& a = f.a();
  // Sessions 5 and 6 go in and 5 is taken out again, which leaves 6.
  f.apply(update::SessionSetChanged{"a", 7, 5, 1});
  f.apply(update::SessionSetChanged{"a", 7, 6, 1});
  f.apply(update::SessionSetChanged{"a", 7, 5, 0});
  EXPECT_EQ(a.marked_sessions, std::set<std::uint32_t>{6});
  f.apply(update::VoiceStatus{"a", "Voice ready", 7});
  EXPECT_EQ(a.voice_status, "Voice ready");
  // Three of the seven places are given and the others stay empty; the third value lands at index
  // 2.
  f.apply(update::AudioDevices{"a", {"in", std::nullopt, "out"}, 7});
  EXPECT_EQ(a.audio_devices[2], "out");
  f.apply(update::AudioMeasurement{"a", {12.5F, std::nullopt}, 7});
  EXPECT_EQ(a.audio_measurement[0], 12.5F);
  f.apply(update::AudioHealth{"a", 3, 7});
  EXPECT_EQ(a.audio_health, 3u);

  a.conversations[0].history_requesting = true;
  // Marked on the second server as well, because a local history failure concerns all servers.
  f.client.servers[1].conversations[0].history_requesting = true;
  f.apply(update::LocalHistoryFailed{"disk full"});
  EXPECT_FALSE(a.conversations[0].history_requesting);
  EXPECT_FALSE(f.client.servers[1].conversations[0].history_requesting);
  f.apply(update::LocalHistoryRestored{});
  f.apply(update::SearchResults{Bytes{9}});
  ASSERT_EQ(f.client.notices.size(), 3u);
  EXPECT_EQ(f.client.notices[0].kind, Kind::StatusLine);
  EXPECT_EQ(f.client.notices[0].text, "Local history: disk full");
  EXPECT_FALSE(f.client.notices[0].lasting);
  EXPECT_EQ(f.client.notices[1].kind, Kind::LocalHistoryRecovered);
  EXPECT_EQ(f.client.notices[2].kind, Kind::SearchResults);
  EXPECT_EQ(f.client.notices[2].payload, Bytes{9});
  // Lost messages make the notice lasting; the failure above, without them, did not.
  f.apply(update::LocalHistoryFailed{"overloaded", true});
  EXPECT_TRUE(f.client.notices.back().lasting);

  // Without an own target there would be no TargetedItems notice to find at the end of the queue
  // below.
  a.own_target_name = "g";
  a.encryption_status = 1;
  f.apply(update::CertificateConfirmationNeeded{"a", {"changed", "ab", "h", 1, 1}, 7});
  EXPECT_EQ(a.connection, C::Disconnected);
  EXPECT_EQ(a.encryption_status, 0);
  EXPECT_FALSE(a.own_target_name);
  EXPECT_EQ(a.certificate_confirmation->fingerprint, "ab");
  EXPECT_EQ(f.client.notices.back().kind, Kind::TargetedItems);

  f.apply(update::EndedWithMessage{"b", "Kicked", 3});
  EXPECT_EQ(f.client.servers[1].closing_message, "Kicked");
  // Asking about a certificate drops the plugin data but does not go through the disconnect hook.
  // Only the ended connection of "b" does.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"plugin a", "disconnect 1"}));
}

TEST(UpdateApplication, HandOffsAndBatchEnd) {
  Fixture f;
  f.apply(
      update::ServerEventUpdate{"b", ServerEvent{ServerEventKind::UserState, std::nullopt, 0}, 3});
  // Generation 2 is older than the entry's 3, so only the first event reaches the dispatcher.
  f.apply(
      update::ServerEventUpdate{"b", ServerEvent{ServerEventKind::UserState, std::nullopt, 0}, 2});
  f.apply(update::LinkPreviewResult{1});
  f.apply(update::ChatMessage{"a", 7});
  // Dropped before the hand-off for its generation. The history updates below carry none and go
  // through unchecked.
  f.apply(update::ChatMessage{"a", 1});
  f.apply(update::LocalHistoryPage{});
  f.apply(update::ServerHistoryPage{});
  f.apply(update::RecoveryBatch{});
  f.apply(update::ServerHistoryFailed{"x"});
  f.apply(update::MessageChanged{});
  f.apply(update::MessageMarked{});
  // The numbers are positions in the ClientUpdate variant, so moving an alternative there changes
  // them.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"dispatch 1 18", "handed 1", "handed 8", "handed 11",
                                               "handed 12", "handed 13", "handed 14", "handed 17",
                                               "handed 18"}));
  f.calls.clear();
  // Only "b" is marked, so "a" must not show up among the sorted entries.
  f.client.servers[1].channel_tree_dirty = true;
  finish_event_batch(f.client);
  EXPECT_FALSE(f.client.servers[1].channel_tree_dirty);
  // The steps of a batch end in their fixed order.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"preview", "sort b", "changes", "call"}));

  // Without the other parts, every hand-off is a no-op.
  Client bare;
  bare.servers.push_back(conversations_from_saved({}));
  // The status has to be set even though no disconnect hook is there to run.
  apply_message_update(bare, ClientUpdate{update::ConnectionEnded{"", "x", 0, 2}});
  apply_message_update(bare, ClientUpdate{update::LinkPreviewResult{}});
  finish_event_batch(bare);
  EXPECT_EQ(bare.servers[0].status, "x");
}

TEST(UpdateApplication, ServerRowMatchesIdAndGeneration) {
  Fixture f;
  // Copies an element of the vector into the same vector, which push_back supports even when it
  // has to reallocate.
  f.client.servers.push_back(f.client.servers[1]);
  f.client.servers[2].generation = 4;
  // Two entries now share the id "b", so the generation alone decides between rows 1 and 2. An
  // unknown generation or id finds nothing.
  EXPECT_EQ(find_server_row(f.client.servers, "b", 3), 1u);
  EXPECT_EQ(find_server_row(f.client.servers, "b", 4), 2u);
  EXPECT_FALSE(find_server_row(f.client.servers, "b", 5));
  EXPECT_FALSE(find_server_row(f.client.servers, "c", 3));
}

}  // namespace
}  // namespace marvek::client::client

#include <gtest/gtest.h>

#include <algorithm>

#include "client/actions/connect.hpp"
#include "client/actions/server.hpp"
#include "client/actions/test_fixture.hpp"
#include "client/chat/history.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/events/dispatch.hpp"
#include "client/timeline/row.hpp"
#include "client/voice/voice.hpp"

namespace marvek::client::client {
namespace {

using testing::Connection;
using testing::cmd::JoinChannel;
using testing::cmd::QueryPermissions;

SecretBytes secret(std::string_view text) {
  return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

using Actions = testing::ModelFixture;

TEST_F(Actions, ConnectRemembersThePasswordUntilDisconnect) {
  add("a", Connection::Disconnected);
  connect_server_entry(c_, 0, secret("pw1"), false);
  const auto first = at(0).generation;
  EXPECT_EQ(at(0).connection, Connection::Connecting);
  EXPECT_TRUE(at(0).self_mute);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"a"}));
  // The session never synchronised: the next connect reuses the password.
  connect_server_entry(c_, 0, std::nullopt, true);
  EXPECT_GT(at(0).generation, first);
  EXPECT_TRUE(at(0).self_deaf);
  // Each connection's task records its start on a runtime thread: wait for both, so that the
  // third start cannot come first.
  ASSERT_TRUE(native::testing::eventually([&] { return starts().size() == 2; }));
  disconnect_server(c_, 0);
  EXPECT_TRUE(c_.passwords.empty());
  connect_server_entry(c_, 0, std::nullopt, false);
  ASSERT_TRUE(native::testing::eventually([&] { return starts().size() == 3; }));
  using Start = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(starts(), (std::vector<Start>{{"a", "pw1"}, {"a", "pw1"}, {"a", std::nullopt}}));
}

// Permission masks and the server's context actions belong to one session: a new connection,
// after a manual disconnect too, starts without them.
TEST_F(Actions, ConnectStartsWithoutTheLastSessionsMasksAndContextActions) {
  add("a", Connection::Disconnected);
  at(0).channel_permissions = {{0, 1}, {5, 0x40}};
  at(0).context_actions.push_back({});
  connect_server_entry(c_, 0, std::nullopt, false);
  EXPECT_TRUE(at(0).channel_permissions.empty());
  EXPECT_TRUE(at(0).context_actions.empty());
}

TEST_F(Actions, ConnectLeavesAnotherActiveServersVoice) {
  add("a");
  add("b", Connection::Disconnected);
  c_.voice_list = {"a"};
  at(0).self_mute = false;
  at(0).self_deaf = false;
  at(1).status = "old";
  at(1).acl_reply.emplace();
  at(1).user_name_budget = 3;
  at(1).channel_ids = {0, 5};
  connect_server_entry(c_, 1, std::nullopt, false);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(at(1).self_mute);
  EXPECT_FALSE(at(1).status);
  EXPECT_FALSE(at(1).acl_reply);
  EXPECT_EQ(at(1).user_name_budget, kUserNameBudget);
  EXPECT_TRUE(at(1).channel_ids.empty());
}

TEST_F(Actions, ConnectAndDisconnectEndAScheduledReconnect) {
  for (const bool connect : {true, false}) {
    c_.servers.clear();
    add("a", connect ? Connection::Disconnected : Connection::Connecting);
    at(0).reconnect_text = "Connection lost: gone. Reconnecting in 4 s (attempt 2)\u2026";
    if (connect) {
      connect_server_entry(c_, 0, std::nullopt, false);
      EXPECT_EQ(at(0).connection, Connection::Connecting);
    } else {
      disconnect_server(c_, 0);
    }
    EXPECT_FALSE(at(0).reconnect_text) << connect;
  }
}

TEST_F(Actions, DisconnectReportsUnsentMessages) {
  struct Case {
    std::uint64_t count;
    const char* text;
  };
  for (const auto& k : {Case{1, "1 message waiting to be sent was not sent."},
                        Case{3, "3 messages waiting to be sent were not sent."}}) {
    c_.servers.clear();
    add("a");
    at(0).pending_sends = {{10, 10 + k.count}};
    at(0).history = true;
    at(0).conversations[0].history_end_reached = true;
    at(0).user_statistics[1] = {};
    disconnect_server(c_, 0);
    EXPECT_EQ(at(0).status, k.text);
    EXPECT_EQ(at(0).connection, Connection::Disconnected);
    EXPECT_EQ(at(0).voice_status, "Audio disconnected");
    EXPECT_TRUE(at(0).users.empty());
    EXPECT_TRUE(at(0).user_statistics.empty());
    EXPECT_FALSE(at(0).conversations[0].history_end_reached);
  }
  // A connected, hearing server plays the disconnect sound.
  const auto sounds = [&] {
    return std::ranges::count_if(observed_->media_items(), [](const native::MediaControl& m) {
      return m.kind == native::MediaControl::Kind::MuteSound && m.sound == 1;
    });
  };
  EXPECT_TRUE(native::testing::eventually([&] { return sounds() == 2; }));
}

TEST_F(Actions, DisconnectHandsVoiceOn) {
  struct Case {
    std::vector<std::string> voice;
    std::vector<std::string> after;
  };
  // a is disconnected, b holds the open conversation, c is connected too.
  const Case cases[] = {
      {{"a"}, {"b"}},
      {{"c"}, {"c"}},  // not listed: unchanged
      {{}, {"b"}},     // empty list: the fallback
      {{"a", "c"}, {"c"}},
  };
  for (const auto& k : cases) {
    c_.servers.clear();
    add("a");
    add("c");
    add("b");
    c_.selected_server = "b";
    c_.selected_conversation = 0;
    c_.voice_list = k.voice;
    disconnect_server(c_, 0);
    EXPECT_EQ(c_.voice_list, k.after);
  }
}

TEST_F(Actions, RemoveAndReplaceKeepTheSavedOrder) {
  c_ =
      new_client_model(c_.handle, {bookmark("a"), bookmark("x"), bookmark("b"), bookmark("x")}, {});
  c_.voice_list = {"x"};
  c_.passwords.emplace("x", secret("pw"));
  remove_server(c_, "x");
  ASSERT_EQ(c_.servers.size(), 2u);
  EXPECT_EQ(c_.saved_order, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(c_.voice_list.empty());
  EXPECT_TRUE(c_.passwords.empty());

  auto edited = bookmark("a");
  edited.name = "Edited";
  replace_server(c_, 0, edited);
  EXPECT_EQ(c_.saved_order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(at(0).bookmark.name, "Edited");
  replace_server(c_, 0, bookmark("n"));
  EXPECT_EQ(c_.saved_order, (std::vector<std::string>{"n", "b"}));
  EXPECT_EQ(c_.order_index, (std::vector<std::size_t>{0, 1}));
}

// The steps an update needs of other modules come with the built model: a failed first
// connection ends (it stayed "Connecting" without them) and a stopped microphone mutes the
// server's connection too.
TEST_F(Actions, TheBuiltModelEndsAFailedConnectionAndMutesAStoppedMicrophone) {
  native::ModelSettings settings;
  settings.send_typing = false;
  c_ = new_client_model(c_.handle, {bookmark("a")}, settings);
  EXPECT_FALSE(c_.send_typing);
  EXPECT_EQ(c_.saved_order, (std::vector<std::string>{"a"}));

  connect_server_entry(c_, 0, std::nullopt, false);
  ASSERT_EQ(at(0).connection, Connection::Connecting);
  const std::string refused = "127.0.0.1 refused the connection";
  apply_message_update(
      c_, {update::ConnectionEnded{"a", refused, at(0).generation, update::kNoReason}});
  EXPECT_EQ(at(0).connection, Connection::Disconnected);
  EXPECT_EQ(at(0).status, refused);

  connect_server_entry(c_, 0, std::nullopt, false);
  at(0).connection = Connection::Connected;
  at(0).self_mute = false;
  ASSERT_TRUE(
      c_.handle->send_client_command("a", native::client_command::SetSelfMuteDeaf{false, false}));
  ASSERT_FALSE(voice_slot("a")->self_mute);
  apply_message_update(c_, {update::MicrophoneStopped{"a", at(0).generation}});
  EXPECT_TRUE(at(0).self_mute);
  EXPECT_EQ(at(0).status, "Microphone stopped.");
  EXPECT_TRUE(voice_slot("a")->self_mute);
}

// The built model's render and decode steps are the runtime's content jobs, which report back
// as client events 24 (with their target) and 25.
TEST_F(Actions, TheBuiltModelRendersServerTextsAndDecodesAvatarsThroughTheRuntime) {
  c_ = new_client_model(c_.handle, {bookmark("a")}, native::ModelSettings{});
  c_.calls.render_welcome(c_, "a", 3, "<b>hi</b>");
  c_.calls.render_description(c_, "a", 3, 6, "about");
  std::vector<std::uint32_t> targets;
  ASSERT_TRUE(native::testing::eventually([&] {
    while (auto e = events_->try_receive()) {
      if (e->kind != 24) continue;
      const auto& items = std::get<update::TargetedItems>(e->update->value);
      EXPECT_EQ(items.server_id, "a");
      EXPECT_EQ(items.generation, 3u);
      targets.push_back(items.target_kind * 100 + items.target_id);
    }
    return targets.size() == 2;
  }));
  std::ranges::sort(targets);
  EXPECT_EQ(targets, (std::vector<std::uint32_t>{0, 106}));
  // Without a content worker the decoding sends nothing, but it runs without a handle too.
  c_.calls.decode_texture(c_, "a", 3, "decode:ab", Bytes{1, 2, 3});
  c_.handle.reset();
  c_.calls.render_welcome(c_, "a", 3, "<b>hi</b>");
}

TEST_F(Actions, ReopeningRenewsTheHistoryToken) {
  add("a");
  (void)open_conversation(c_, 0, 0);
  native::PageContext earlier;
  earlier.server_id = "a";
  earlier.conversation = 0;
  earlier.request_token = c_.history_token;
  ASSERT_TRUE(chat::locate_page_target(c_, "a", earlier));
  (void)open_conversation(c_, 0, 0);
  EXPECT_FALSE(chat::locate_page_target(c_, "a", earlier));
  earlier.request_token = c_.history_token;
  EXPECT_TRUE(chat::locate_page_target(c_, "a", earlier));
  // Unknown conversation: nothing.
  const auto token = c_.history_token;
  EXPECT_FALSE(open_conversation(c_, 0, 4242));
  EXPECT_EQ(c_.history_token, token);
  // The permissions of the channel were asked for once per open without an answer.
  ASSERT_TRUE(taken_reach<QueryPermissions>(2));
}

// A message that arrived while the conversation was closed does not stand for its history: the
// first opening still asks for the newest page; once a page has come, opening asks for nothing.
TEST_F(Actions, OpeningAConversationWithOnlyLiveRowsAsksForItsHistory) {
  add("a");
  auto& conversation = at(0).conversations[0];
  timeline::MessageRecord live;
  live.message_id = 7;
  live.author = "ann";
  live.text = "hello";
  conversation.rows.push_back(timeline::message_row(std::move(live)));
  (void)open_conversation(c_, 0, conversation.id);
  EXPECT_TRUE(at(0).conversations[0].history_requesting);
  EXPECT_EQ(at(0).conversations[0].rows.size(), 1u);

  at(0).conversations[0].history_requesting = false;
  at(0).conversations[0].history_end_reached = true;
  (void)open_conversation(c_, 0, conversation.id);
  EXPECT_FALSE(at(0).conversations[0].history_requesting);
}

TEST_F(Actions, JoiningAChannelTakesVoiceOrShowsTheRefusal) {
  add("a");
  add("b");
  c_.voice_list = {"a"};
  at(0).self_mute = false;
  join_channel(c_, 1, 7);
  ASSERT_TRUE(taken_reach<JoinChannel>(1));
  EXPECT_EQ(taken<JoinChannel>()[0].first, "b");
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(at(0).self_mute);
  add("gone", Connection::Disconnected);
  join_channel(c_, 2, 7);
  ASSERT_TRUE(at(2).status);
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"b"}));
  // An end-to-end server carries no voice: joining one of its channels leaves voice where it is.
  at(1).self_mute = false;
  add("sealed").capabilities = {"e2ee/1"};
  join_channel(c_, 3, 7);
  ASSERT_TRUE(taken_reach<JoinChannel>(2));
  EXPECT_EQ(taken<JoinChannel>()[1].first, "sealed");
  EXPECT_EQ(c_.voice_list, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(at(1).self_mute);
}

// Connecting again over a live connection: the users and own session of the one it replaces
// would be taken for the new session's people while it synchronises.
TEST_F(Actions, ConnectingAgainForgetsTheReplacedSessionsUsers) {
  add("a");
  at(0).users[9] = testing::user(9, "bob");
  at(0).marked_sessions.insert(9);
  connect_server_entry(c_, 0, std::nullopt, false);
  EXPECT_EQ(at(0).connection, Connection::Connecting);
  EXPECT_FALSE(at(0).own_session);
  EXPECT_TRUE(at(0).users.empty());
  EXPECT_TRUE(at(0).marked_sessions.empty());
}

// A server left asking about its certificate has no connection: it holds none of the eight
// places, and its connection details no longer show the old certificate's fingerprint.
TEST_F(Actions, AServerAskingAboutItsCertificateHoldsNoConnectionPlace) {
  for (int i = 0; i < 8; ++i) add("s" + std::to_string(i));
  at(0).server_key_id = std::string(64, 'a');
  apply_message_update(c_,
                       {update::CertificateConfirmationNeeded{
                           "s0", {"changed", std::string(64, 'b'), "h", 1, 1}, at(0).generation}});
  EXPECT_FALSE(at(0).server_key_id);
  ASSERT_TRUE(at(0).certificate_confirmation);
  add("s8", Connection::Disconnected);
  connect_server_entry(c_, 8, std::nullopt, false);
  EXPECT_EQ(at(8).connection, Connection::Connecting);
  EXPECT_FALSE(at(8).status);
}

TEST_F(Actions, TrustingACertificate) {
  const std::string upper(64, 'A');
  struct Case {
    std::string fingerprint;
    std::optional<std::string> pin;  // after
    bool reconnects;
  };
  const Case cases[] = {
      {upper, std::string(64, 'a'), true},
      {std::string(63, 'a'), std::nullopt, false},
      {std::string(63, 'a') + "g", std::nullopt, false},
  };
  for (const auto& k : cases) {
    c_.servers.clear();
    c_.notices.clear();
    add("a", Connection::Disconnected);
    c_.selected_server = "a";
    at(0).conversations[0].unread = 4;
    EXPECT_FALSE(trust_server_certificate(c_, 0, false));
    at(0).certificate_confirmation = CertificateConfirmation{"", k.fingerprint, "h", 1, 0};
    const auto token = c_.history_token;
    EXPECT_TRUE(trust_server_certificate(c_, 0, false));
    EXPECT_EQ(at(0).bookmark.certificate_sha256, k.pin);
    EXPECT_EQ(at(0).connection == Connection::Connecting, k.reconnects);
    if (k.reconnects) {
      // The storage key changed with the pin: the conversations start over.
      EXPECT_EQ(at(0).conversations[0].unread, 0u);
      EXPECT_GT(c_.history_token, token);
      ASSERT_FALSE(c_.notices.empty());
      EXPECT_EQ(c_.notices[0].kind, ConnectionNotice::Kind::SaveServersNow);
    } else {
      EXPECT_EQ(at(0).status, std::string(kBadFingerprint));
      EXPECT_EQ(at(0).conversations[0].unread, 4u);
    }
  }
}

TEST_F(Actions, EndToEndServersRefuseEdits) {
  add("a").e2ee = true;
  native::HistoryRequest request;
  request.server_id = "a";
  EXPECT_EQ(send_history_edit(c_, request), std::string(kEncryptedEditsRefused));
}

TEST_F(Actions, UserInfoTargetFollowsTheRecord) {
  add("a");
  auto& bob = at(0).users[2] = testing::user(2, "bob");
  bob.comment_hash = std::string(39, 'a') + "g";
  c_.user_details_target = UserDetailsTarget{"a", 2, std::nullopt, at(0).generation, bob.stamp};
  revalidate_user_info_target(c_, std::pair{std::size_t{0}, 2u});
  EXPECT_TRUE(c_.user_details_target);
  revalidate_user_info_target(c_, std::pair{std::size_t{0}, 3u});
  EXPECT_FALSE(c_.user_details_target);
  c_.user_details_target = UserDetailsTarget{"a", 2, std::nullopt, at(0).generation, bob.stamp};
  at(0).users[2].stamp = 999;
  revalidate_user_info_target(c_, std::pair{std::size_t{0}, 2u});
  EXPECT_FALSE(c_.user_details_target);
}

}  // namespace
}  // namespace marvek::client::client

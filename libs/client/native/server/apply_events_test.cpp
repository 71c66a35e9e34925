// The driver's handling of single session events, on a driver that has not started a
// connection: what reaches the desktop, the chat render queue and the carried state; and its
// loop against a connection played by the test, from the first round to the session's end.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "client/client.hpp"
#include "client/client/model.hpp"
#include "client/client/update.hpp"
#include "client/native/render/chat_render.hpp"
#include "client/native/server/driver.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "client/native/test_support.hpp"
#include "core/ids.hpp"
#include "session/connection/voice_intents.hpp"

// GCC 12 warns about the map inside a default-built Settings as if it were uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace marvek::client::native::driver {
namespace {

namespace ev = connection::event;
namespace proto = session::proto;

HistoryKey key(std::uint8_t first) {
  HistoryKey k{};
  k[0] = first;
  return k;
}

Bytes bytes_of(const HistoryKey& k) { return Bytes(k.begin(), k.end()); }

template <class T>
std::vector<T> take_all(connection::Receiver<T>& receiver) {
  std::vector<T> items;
  while (std::optional<T> item = receiver.try_receive()) items.push_back(std::move(*item));
  return items;
}

}  // namespace

// Reaches the command source and the voice state of a driver with no connection of its own.
struct DriverTestAccess {
  static void connect(ServerDriver& driver, connection::Sender<SessionCommand> commands) {
    driver.commands_.emplace(std::move(commands));
  }
  static void set_voice(ServerDriver& driver, bool mute, bool deaf) {
    driver.self_mute_ = mute;
    driver.self_deaf_ = deaf;
    driver.effective_ = 40'000;
  }
  static bool mute_unread(const ServerDriver& driver) { return driver.mute_unread_; }
  // What start() would give the loop: the connection's events and its task's outcome.
  static void attach(ServerDriver& driver, connection::Receiver<connection::SessionEvent> events,
                     connection::Receiver<DriverOutcome> done) {
    driver.events_ = std::move(events);
    driver.connect_done_ = std::move(done);
  }
  static connection::Sender<SessionCommand> command_sender(ServerDriver& driver) {
    return *driver.commands_;
  }
  static constexpr unsigned kSettings = ServerDriver::SettingsWatch;
  static constexpr unsigned kChoices = ServerDriver::ChoicesWatch;
  static constexpr unsigned kConnectDone = ServerDriver::ConnectDone;
  static constexpr unsigned kCommands = ServerDriver::Commands;
  // The loop's next round looks at `source` first.
  static void start_rounds_at(ServerDriver& driver, unsigned source) {
    for (std::uint32_t seed = 1;; ++seed) {
      std::minstd_rand probe(seed);
      if (probe() % ServerDriver::kSources == source) {
        driver.rng_.seed(seed);
        return;
      }
    }
  }
  // The loop, until the session ends.
  static boost::asio::awaitable<std::optional<DriverOutcome>> relay(ServerDriver& driver) {
    DriverOutcome outcome = co_await driver.relay();
    co_return outcome;
  }
  static void set_force_tcp(ServerDriver& driver, bool force) { driver.force_tcp_ = force; }
  static bool ending(const ServerDriver& driver) { return driver.ending_; }
  static void set_transmitting(ServerDriver& driver) { driver.transmitting_ = true; }
  static void set_own_session(ServerDriver& driver, std::uint32_t session) {
    driver.own_session_ = session;
  }
  static bool transmitting(const ServerDriver& driver) { return driver.transmitting_; }
  static boost::asio::awaitable<void> packet(ServerDriver& driver, VoicePacket packet) {
    co_await driver.handle_packet(std::move(packet));
  }
  // One round of the command source, as the driver's loop runs it.
  static bool relay_one(runtime::Runtime& rt, ServerDriver& driver) {
    bool closed = false;
    std::optional<SessionCommand> command = driver.take_command(closed);
    if (!command) return false;
    rt.block_on(driver.handle_command(std::move(*command)));
    return true;
  }
};

namespace {

class DriverEvents : public ::testing::Test {
 protected:
  DriverEvents() {
    auto [events, event_receiver] =
        connection::make_channel<ClientEvent>(rt_.executor(), kClientEventCapacity);
    auto [chat, chat_receiver] =
        connection::make_channel<ChatRenderEntry>(rt_.executor(), kChatRenderCapacity);
    auto [storage, storage_receiver] =
        connection::make_channel<StorageRequest>(rt_.executor(), kStorageRequestCapacity);
    auto [media, media_receiver] = connection::make_channel<MediaControl>(rt_.executor(), 64);
    auto [voice, voice_receiver] = connection::make_channel<PlaybackFrame>(rt_.executor(), 64);
    auto [desktop, desktop_receiver] = connection::make_channel<SessionCommand>(
        rt_.executor(), connection::kCommandChannelCapacity);
    auto [sent, sent_receiver] = connection::make_channel<SessionCommand>(
        rt_.executor(), connection::kCommandChannelCapacity);
    media_ = std::move(media_receiver);
    voice_ = std::move(voice_receiver);
    desktop_ = std::move(desktop);
    sent_ = std::move(sent_receiver);
    events_ = std::move(event_receiver);
    chat_ = std::move(chat_receiver);
    storage_ = std::move(storage_receiver);
    inputs_ = std::unique_ptr<ServerTaskInputs>(new ServerTaskInputs{{},
                                                                     nullptr,
                                                                     std::move(events),
                                                                     std::move(storage),
                                                                     std::move(chat),
                                                                     std::move(media),
                                                                     std::move(voice),
                                                                     history_,
                                                                     settings_.subscribe(),
                                                                     audio_.subscribe(),
                                                                     session_choices_.subscribe(),
                                                                     shortcuts_.subscribe(),
                                                                     flags_.subscribe(),
                                                                     voice_state_.subscribe(),
                                                                     std::move(desktop_receiver),
                                                                     {},
                                                                     nullptr,
                                                                     "srv",
                                                                     testing::server("srv"),
                                                                     std::nullopt,
                                                                     false,
                                                                     7,
                                                                     &rt_,
                                                                     &clock_,
                                                                     {},
                                                                     {}});
    driver_ = std::make_unique<ServerDriver>(*inputs_, carry_);
    DriverTestAccess::connect(*driver_, std::move(sent));
  }
  ~DriverEvents() override { driver_.reset(); }

  void handle(connection::SessionEvent event) {
    rt_.block_on(driver_->handle_event(std::move(event)));
  }
  void extension(proto::ExtensionMessage message) {
    handle(ev::ExtensionMessage{std::move(message)});
  }

  // The connection's ends of the event channel and of its task's outcome; the driver gets the
  // others.
  struct Connection {
    connection::Sender<connection::SessionEvent> events;
    connection::Sender<DriverOutcome> done;
  };
  Connection attach_connection() {
    auto [events, event_receiver] = connection::make_channel<connection::SessionEvent>(
        rt_.executor(), connection::kEventChannelCapacity);
    auto [done, done_receiver] = connection::make_channel<DriverOutcome>(rt_.executor(), 1);
    DriverTestAccess::attach(*driver_, std::move(event_receiver), std::move(done_receiver));
    return {std::move(events), std::move(done)};
  }
  // The driver as far behind as the event channel allows, `first` the oldest events.
  static void fill(connection::Sender<connection::SessionEvent>& events,
                   std::vector<connection::SessionEvent> first = {}) {
    for (connection::SessionEvent& event : first) ASSERT_TRUE(events.try_send(std::move(event)));
    for (std::size_t i = first.size(); i < connection::kEventChannelCapacity; ++i) {
      ASSERT_TRUE(events.try_send(ev::Notice{"behind"}));
    }
  }
  // The connection's awaited emit of one more event: whether room came within the patience of
  // `eventually`.
  static bool emit_one_more(connection::Sender<connection::SessionEvent>& events) {
    bool sent = false;
    return testing::eventually([&] {
      sent = sent || events.try_send(ev::Notice{"one more"});
      return sent;
    });
  }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  std::shared_ptr<HistoryCoordinator> history_ = std::make_shared<HistoryCoordinator>();
  SharedSlot<Settings> settings_{Settings{}};
  SharedSlot<VoiceState> voice_state_{VoiceState{}};
  SharedSlot<AudioAdjustments> audio_{AudioAdjustments{}};
  SharedSlot<SessionAudioChoices> session_choices_{SessionAudioChoices{}};
  SharedSlot<VoiceShortcutState> shortcuts_{VoiceShortcutState{}};
  SharedSlot<RuntimeFlags> flags_{RuntimeFlags{}};
  EventReceiver events_;
  connection::Receiver<MediaControl> media_;
  connection::Receiver<PlaybackFrame> voice_;
  connection::Sender<SessionCommand> desktop_;
  connection::Receiver<SessionCommand> sent_;  // what the driver hands the connection
  connection::Receiver<ChatRenderEntry> chat_;
  connection::Receiver<StorageRequest> storage_;
  SessionCarryOver carry_;
  std::unique_ptr<ServerTaskInputs> inputs_;
  std::unique_ptr<ServerDriver> driver_;
};

TEST_F(DriverEvents, TheTwoHundredFiftySeventhUnacknowledgedSendIsDropped) {
  for (std::uint64_t i = 1; i <= kMaxPendingItems + 1; ++i) {
    ev::UnacknowledgedSend send;
    send.origin = i;
    handle(std::move(send));
  }
  ASSERT_EQ(carry_.pending.size(), kMaxPendingItems);
  EXPECT_EQ(carry_.pending.front().origin, 1U);
  EXPECT_EQ(carry_.pending.back().origin, kMaxPendingItems) << "the first 256 stay";
  EXPECT_TRUE(take_all(events_).empty()) << "carried, not forwarded";
}

TEST_F(DriverEvents, RepliesReachTheDesktopWithTheirRequestsContext) {
  PendingPage page;
  page.owner = {"srv", 7};
  page.conversation = key(1);
  page.context.request_token = 44;
  PendingPage stale = page;
  stale.owner.generation = 6;
  ASSERT_TRUE(history_->register_page(12, stale));
  ASSERT_TRUE(history_->register_page(10, page));
  PendingRequest edit;
  edit.owner = {"srv", 7};
  edit.request.conversation = key(1);
  edit.request.sequence = 3;
  ASSERT_TRUE(history_->register_request(11, edit));  // a deletion: no content

  proto::Error page_failed;
  page_failed.request_id = 10;
  page_failed.detail = "no such page";
  extension(page_failed);
  proto::Error unknown;
  unknown.request_id = 99;
  extension(unknown);
  proto::ChatAck wrong_conversation;
  wrong_conversation.request_id = 11;
  wrong_conversation.conversation = Bytes(16, 9);
  extension(wrong_conversation);
  proto::HistoryPage old_page;
  old_page.request_id = 12;
  old_page.conversation = bytes_of(key(1));
  extension(old_page);

  const std::vector<ClientEvent> events = take_all(events_);
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].kind, 17);
  EXPECT_EQ(std::get<client::update::ServerHistoryFailed>(events[0].update->value).error,
            "no such page");
  EXPECT_EQ(events[0].page_context->request_token, 44U);
  EXPECT_EQ(events[1].kind, 2) << "an unknown failure reply goes to the desktop as it came";
  EXPECT_EQ(events[2].kind, 16);
  const auto& failed = std::get<client::update::EditFailed>(events[2].update->value);
  EXPECT_EQ(failed.error, kOtherConversation);
  EXPECT_EQ(failed.deleted, 1);
  EXPECT_TRUE(history_->pending_pages().contains(12)) << "another connection's page stays";
}

TEST_F(DriverEvents, AConfirmedEditGoesToTheChatRenderQueue) {
  PendingRequest edit;
  edit.owner = {"srv", 7};
  edit.request.conversation = key(1);
  edit.request.sequence = 3;
  edit.request.content = "new words";
  ASSERT_TRUE(history_->register_request(11, edit));
  proto::ChatAck ack;
  ack.request_id = 11;
  ack.conversation = bytes_of(key(1));
  ack.server_ms = 1234;
  extension(ack);
  EXPECT_TRUE(take_all(events_).empty());
  const std::vector<ChatRenderEntry> queued = take_all(chat_);
  ASSERT_EQ(queued.size(), 1U);
  ASSERT_TRUE(queued[0].change);
  EXPECT_EQ(queued[0].change->target, 3U);
  EXPECT_EQ(queued[0].change->content, "new words");
  EXPECT_EQ(queued[0].change->time_ms, 1234U);
}

TEST_F(DriverEvents, AReceivedMessageGoesToTheChatRenderQueueWithWhereItBelongs) {
  handle(ev::Connected{"ff00"});
  ev::ChatMessage message;
  message.sender_name = "ann";
  message.body = ev::PlainChatBody{"<i>hi</i>", std::nullopt};
  connection::UserRecord ann;
  ann.name = "ann";
  ann.session = 5;
  message.sender = ann;
  message.time_ms = 99;
  message.target = {ev::ChatTargetKind::Channel, 4, {}};
  ev::ChatMessage own = message;
  own.target = {ev::ChatTargetKind::User, 8, {}};
  own.from_me = true;
  handle(message);
  handle(own);

  const std::vector<ChatRenderEntry> queued = take_all(chat_);
  ASSERT_EQ(queued.size(), 2U);
  EXPECT_EQ(queued[0].body, "<i>hi</i>");
  EXPECT_EQ(queued[0].format, 1) << "a voice-server text is markup";
  EXPECT_EQ(queued[0].author, "ann");
  EXPECT_EQ(queued[0].time_ms, 99);
  ASSERT_NE(queued[0].origin, nullptr);
  // Without a pinned certificate the server is filed under its address alone.
  EXPECT_EQ(queued[0].origin->server_key, core::ids::server_id("127.0.0.1", 64738));
  EXPECT_EQ(queued[0].origin->target, message.target);
  EXPECT_EQ(queued[0].origin->sender, ann);
  EXPECT_FALSE(queued[0].origin->own);
  ASSERT_NE(queued[1].origin, nullptr);
  EXPECT_EQ(queued[1].origin->target, own.target);
  EXPECT_TRUE(queued[1].origin->own);
}

TEST_F(DriverEvents, AMessageTheServerWritesToTheUserAloneGoesToTheUsersChannel) {
  handle(ev::Connected{"ff00"});
  ev::ChatMessage message;
  message.sender_name = "Server";
  message.body = ev::PlainChatBody{"maintenance at noon", std::nullopt};
  message.target = {ev::ChatTargetKind::None, 0, {}};
  // Before the own user is known there is no channel to show it in.
  handle(message);
  handle(ev::ServerSynced{3, 72'000});
  connection::UserRecord own;
  own.session = 3;
  own.channel = 7;
  handle(ev::UserUpdated{own});
  handle(message);

  const std::vector<ChatRenderEntry> queued = take_all(chat_);
  ASSERT_EQ(queued.size(), 2U);
  EXPECT_EQ(queued[0].origin, nullptr);
  ASSERT_NE(queued[1].origin, nullptr);
  EXPECT_EQ(queued[1].origin->target, (ev::ChatTarget{ev::ChatTargetKind::Channel, 7, {}}));
  EXPECT_EQ(queued[1].origin->sender, std::nullopt);
  EXPECT_EQ(queued[1].author, "Server");
  EXPECT_EQ(queued[1].body, "maintenance at noon");
}

// A burst the render queue cannot take at once waits for room: every message reaches the
// history, in order, and the desktop hears of no loss. With no reader left, the loss is told
// once.
TEST_F(DriverEvents, ABurstPastTheChatRenderQueueWaitsForRoomAndLosesNothing) {
  handle(ev::Connected{"ff00"});
  ev::ChatMessage message;
  message.sender_name = "ann";
  message.target = {ev::ChatTargetKind::Channel, 4, {}};
  const auto reports = [&] {
    std::vector<client::update::LocalHistoryFailed> found;
    for (ClientEvent& event : take_all(events_)) {
      if (!event.update) continue;
      if (auto* failed = std::get_if<client::update::LocalHistoryFailed>(&event.update->value)) {
        EXPECT_EQ(event.kind, 13);
        found.push_back(*failed);
      }
    }
    return found;
  };

  const std::size_t count = kChatRenderCapacity + 3;
  std::thread burst([&] {
    for (std::size_t i = 0; i < count; ++i) {
      ev::ChatMessage numbered = message;
      numbered.body = ev::PlainChatBody{std::to_string(i), std::nullopt};
      handle(std::move(numbered));
    }
  });
  std::vector<ChatRenderEntry> taken;
  EXPECT_TRUE(testing::eventually([&] {
    for (ChatRenderEntry& entry : take_all(chat_)) taken.push_back(std::move(entry));
    return taken.size() == count;
  }));
  burst.join();
  ASSERT_EQ(taken.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(taken[i].body, std::to_string(i));
  EXPECT_TRUE(reports().empty());

  chat_ = {};  // the render task is gone
  message.body = ev::PlainChatBody{"late", std::nullopt};
  handle(message);
  handle(message);
  const auto lost = reports();
  ASSERT_EQ(lost.size(), 1U);
  EXPECT_EQ(lost[0].error,
            "Chat processing is overloaded; some received messages could not be saved.");
  EXPECT_TRUE(lost[0].messages_lost);
}

// A server page's rows and recovered changes are filed where the live messages and edits of
// their conversation are: under the server's history key, and the bound channel's key or else
// the conversation's own.
TEST_F(DriverEvents, AServerPageIsFiledWhereTheLiveMessagesAndEditsAre) {
  handle(ev::Connected{"ff00"});
  ev::ChannelInfoChanged bound;
  bound.info.conversation = bytes_of(key(1));
  bound.channel = 12;
  handle(bound);
  ev::ChatMessage live;
  live.sender_name = "ann";
  live.body = ev::PlainChatBody{"hi", std::nullopt};
  live.target = {ev::ChatTargetKind::Channel, 12, {}};
  handle(live);
  proto::Message deletion;
  deletion.seq = 8;
  deletion.kind = 2;
  deletion.target = 7;
  deletion.deleted_ms = 500;
  handle(ev::ExtensionMessage{proto::ChatEvent{bytes_of(key(1)), deletion}});
  std::vector<ChatRenderEntry> queued = take_all(chat_);
  ASSERT_EQ(queued.size(), 2U);
  ASSERT_NE(queued[0].origin, nullptr);
  const std::string server = queued[0].origin->server_key;
  StorageRequest live_change;
  live_change.kind = kApplyConfirmedChange;
  live_change.entry = std::move(queued[1]);
  std::optional<storage::StorageCommand> changed = store_command(std::move(live_change));
  ASSERT_TRUE(changed);
  const storage::MessageKey live_key = std::get<storage::ChangeMessage>(*changed).change.key;
  EXPECT_EQ(live_key, (storage::MessageKey{server, "12", 7}));
  take_all(events_);

  // A recovery page of each conversation: message 7, deleted, then its deletion.
  const std::pair<HistoryKey, std::string> cases[] = {{key(1), "12"},
                                                      {key(2), client::conversation_key(key(2))}};
  std::uint64_t request_id = 20;
  for (const auto& [conversation, channel] : cases) {
    PendingPage pending;
    pending.owner = {"srv", 7};
    pending.conversation = conversation;
    pending.position = {HistoryPosition::Kind::After, 0};
    pending.context.server_history = true;
    pending.context.storage_key = server;
    pending.context.recovery = true;
    ASSERT_TRUE(history_->register_page(++request_id, pending));
    proto::Message shown;
    shown.seq = 7;
    shown.deleted_ms = 500;
    proto::HistoryPage page;
    page.request_id = request_id;
    page.conversation = bytes_of(conversation);
    page.messages = {shown, deletion};
    page.head = 8;
    extension(page);

    std::vector<StorageRequest> stored;
    ASSERT_TRUE(testing::eventually([&] {
      for (StorageRequest& request : take_all(storage_)) stored.push_back(std::move(request));
      return stored.size() == 2;
    })) << channel;
    ASSERT_EQ(stored[0].kind, kApplyServerChanges);
    ASSERT_EQ(stored[1].kind, kStoreServerHistory);
    ASSERT_EQ(stored[1].history.size(), 1U);
    EXPECT_EQ(stored[1].history[0].message.server, server) << channel;
    EXPECT_EQ(stored[1].history[0].message.channel, channel);
    std::optional<storage::StorageCommand> recovered = store_command(std::move(stored[0]));
    ASSERT_TRUE(recovered) << channel;
    const auto& changes = std::get<storage::ApplyChanges>(*recovered).changes;
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].key, (storage::MessageKey{server, channel, 7}));
    if (conversation == key(1)) {
      EXPECT_EQ(changes[0].key, live_key);
    }
  }
}

// The own copy of a conversation send carries the send's message id, which the server's
// acknowledgement names in its storage request; a text send's copy and the server's numbered
// copy carry none.
TEST_F(DriverEvents, AnOwnConversationMessageCarriesTheIdItsAcknowledgementNames) {
  handle(ev::Connected{"ff00"});
  connection::ConversationId conversation{};
  conversation[0] = 3;
  connection::MessageId id{};
  id[5] = 9;
  ev::UnacknowledgedSend announced;
  announced.payload = Bytes{'h', 'i'};
  announced.conversation = conversation;
  announced.message = id;
  announced.target = connection::ChannelTarget{4};
  handle(announced);
  ev::ChatMessage own;
  own.body = ev::PlainChatBody{"hi", std::nullopt};
  own.target = {ev::ChatTargetKind::Channel, 4, {}};
  own.conversation.assign(conversation.begin(), conversation.end());
  own.from_me = true;
  ev::ChatMessage text_send = own;
  text_send.conversation.clear();
  ev::ChatMessage server_copy = own;
  proto::Message numbered;
  numbered.seq = 12;
  numbered.content = "hi";
  server_copy.body = numbered;
  handle(own);
  handle(text_send);
  handle(server_copy);
  handle(ev::OwnRequestAcknowledged{id, 77});

  const std::vector<ChatRenderEntry> queued = take_all(chat_);
  ASSERT_EQ(queued.size(), 3U);
  for (const ChatRenderEntry& entry : queued) ASSERT_NE(entry.origin, nullptr);
  EXPECT_EQ(queued[0].origin->nonce, id);
  EXPECT_FALSE(queued[1].origin->nonce);
  EXPECT_FALSE(queued[2].origin->nonce);
  EXPECT_EQ(queued[2].origin->seq, 12);
  const std::vector<StorageRequest> requests = take_all(storage_);
  ASSERT_EQ(requests.size(), 1U);
  const std::optional<storage::AcknowledgeSent> ack = acknowledgement_from(requests[0]);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->nonce, id);
  EXPECT_EQ(ack->seq, 77);

  // A full list may have dropped the announcement and end with an older send: no id then.
  carry_.pending.assign(kMaxPendingItems, announced);
  handle(own);
  const std::vector<ChatRenderEntry> after_full = take_all(chat_);
  ASSERT_EQ(after_full.size(), 1U);
  EXPECT_FALSE(after_full[0].origin->nonce);
}

// A watch change that clears a mute or deafen waits behind the commands queued before it (and
// holds voice back meanwhile); one that sets a mute goes first.
TEST_F(DriverEvents, AMuteClearingWatchChangeWaitsBehindQueuedCommands) {
  struct Case {
    const char* name;
    bool mute, deaf;    // the driver's state
    VoiceState wanted;  // the watch's new value
    bool change_first;  // the change leaves before the two queued commands
  };
  const Case cases[] = {
      {"unmute", true, false, {false, false, false}, false},
      {"undeafen", true, true, {false, true, false}, false},
      {"mute", false, false, {false, true, false}, true},
      {"deafen", false, false, {false, true, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverTestAccess::set_voice(*driver_, c.mute, c.deaf);
    for (const char* text : {"one", "two"}) {
      connection::command::SendTextMessage message;
      message.text = text;
      ASSERT_TRUE(desktop_.try_send(SessionCommand(std::move(message))));
    }
    voice_state_.publish(c.wanted);
    ASSERT_TRUE(DriverTestAccess::relay_one(rt_, *driver_));
    EXPECT_EQ(DriverTestAccess::mute_unread(*driver_), !c.change_first)
        << "a waiting change keeps captured voice back";
    while (DriverTestAccess::relay_one(rt_, *driver_)) {
    }
    std::vector<std::string> order;
    for (const SessionCommand& sent : take_all(sent_)) {
      if (const auto* text = std::get_if<connection::command::SendTextMessage>(&sent.value)) {
        order.push_back(text->text);
      } else if (const auto* mute =
                     std::get_if<connection::command::SetSelfMuteDeaf>(&sent.value)) {
        EXPECT_EQ(mute->mute, c.wanted.self_mute);
        EXPECT_EQ(mute->deaf, c.wanted.self_deaf);
        order.push_back("mute");
      }
    }
    const std::vector<std::string> expected = c.change_first
                                                  ? std::vector<std::string>{"mute", "one", "two"}
                                                  : std::vector<std::string>{"one", "two", "mute"};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(DriverTestAccess::mute_unread(*driver_));
    take_all(media_);
  }
}

TEST_F(DriverEvents, OnlyTheForceTcpSettingReachesTheModelAsForcedTcp) {
  struct Case {
    bool setting;
    bool unusable;
    bool forwarded;
  };
  // A UDP socket that failed to open is unusable too, but nobody forced it.
  for (const Case c :
       {Case{true, true, true}, Case{false, true, false}, Case{false, false, false}}) {
    DriverTestAccess::set_force_tcp(*driver_, c.setting);
    ev::PingStats stats;
    stats.udp_unusable = c.unusable;
    stats.tcp_packets = 3;
    handle(stats);
    const std::vector<ClientEvent> out = take_all(events_);
    ASSERT_EQ(out.size(), 1U);
    ASSERT_TRUE(out[0].event);
    const auto* forwarded = std::get_if<ev::PingStats>(&*out[0].event);
    ASSERT_NE(forwarded, nullptr);
    EXPECT_EQ(forwarded->udp_unusable, c.forwarded) << c.setting << c.unusable;
    EXPECT_EQ(forwarded->tcp_packets, 3U);
  }
}

TEST_F(DriverEvents, ReceivedVoiceFollowsTheUsersMuteForMeAndVolume) {
  handle(ev::ServerHello{connection::HelloOutcome{}});
  connection::UserRecord hashed;
  hashed.session = 4;
  hashed.name = "ann";
  hashed.hash = std::string("ab12");
  handle(ev::UserUpdated{hashed});
  connection::UserRecord plain;
  plain.session = 5;
  plain.name = "bob";
  handle(ev::UserUpdated{plain});
  // Users with a certificate hash are chosen in the saved settings; others for this run, under
  // the connection's generation (7) and their session.
  const std::uint64_t bob_key = (std::uint64_t{7} << 32) | 5U;
  struct Case {
    std::set<std::string> saved_mutes;
    std::map<std::string, float> saved_volumes;
    SessionAudioChoices run;
    std::vector<std::pair<std::uint32_t, float>> played;  // session, gain
  };
  const std::vector<Case> cases{
      {{}, {}, {}, {{4, 1.0F}, {5, 1.0F}}},
      {{"ab12"}, {}, {}, {{5, 1.0F}}},
      {{}, {{"ab12", 0.5F}}, {{{bob_key, 0.25F}}, {}}, {{4, 0.5F}, {5, 0.25F}}},
      {{}, {}, {{}, {bob_key}}, {{4, 1.0F}}},
      // A name is no key: bob's per-run choice does not follow another user called "bob".
      {{"bob"}, {}, {{}, {(std::uint64_t{8} << 32) | 5U}}, {{4, 1.0F}, {5, 1.0F}}},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.local_mutes = c.saved_mutes;
    settings.user_volumes = c.saved_volumes;
    settings_.publish(std::move(settings));
    session_choices_.publish(c.run);
    for (const std::uint32_t sender : {4U, 5U}) {
      ev::VoiceReceived voice;
      voice.sender = sender;
      voice.opus = Bytes{1, 2};
      handle(std::move(voice));
    }
    std::vector<std::pair<std::uint32_t, float>> played;
    for (const PlaybackFrame& frame : take_all(voice_))
      played.emplace_back(frame.session, frame.gain);
    EXPECT_EQ(played, c.played);
  }
}

// The sessions of the Silence items among the media task's; the others go to `kept` (the
// registration holds the voice link's sending end).
std::vector<std::uint32_t> silenced(connection::Receiver<MediaControl>& media,
                                    std::vector<MediaControl>& kept) {
  std::vector<std::uint32_t> sessions;
  for (MediaControl& item : take_all(media)) {
    if (item.kind != MediaControl::Kind::Silence) {
      kept.push_back(std::move(item));
      continue;
    }
    EXPECT_EQ(item.server_id, "srv");
    EXPECT_EQ(item.generation, 7U);
    sessions.push_back(item.session);
  }
  return sessions;
}

// "Mute for me" ends a speaker's voice at once: the loop sees the choice change and tells the
// media task once per speaker it has played, with no further packet needed; a run's choice (a
// user without a certificate) and a saved one (by certificate hash) alike.
TEST_F(DriverEvents, MutingAPlayedSpeakerForMeSilencesItOnceWithoutAnotherPacket) {
  Connection peer = attach_connection();
  connection::UserRecord ann;
  ann.session = 4;
  ann.name = "ann";
  ann.hash = std::string("ab12");
  connection::UserRecord bob;
  bob.session = 5;
  bob.name = "bob";
  connection::UserRecord cid;  // heard too, never muted
  cid.session = 6;
  cid.name = "cid";
  const auto voice_of = [](std::uint32_t sender) {
    ev::VoiceReceived voice;
    voice.sender = sender;
    voice.opus = Bytes{1, 2};
    return connection::SessionEvent(std::move(voice));
  };
  for (connection::SessionEvent& event : std::vector<connection::SessionEvent>{
           ev::ServerHello{connection::HelloOutcome{}}, ev::ServerSynced{3, 72'000},
           ev::UserUpdated{ann}, ev::UserUpdated{bob}, ev::UserUpdated{cid}, voice_of(4),
           voice_of(5), voice_of(6)}) {
    ASSERT_TRUE(peer.events.try_send(std::move(event)));
  }
  runtime::Task<std::optional<DriverOutcome>> run = rt_.spawn(DriverTestAccess::relay(*driver_));
  std::size_t played = 0;
  ASSERT_TRUE(testing::eventually([&] {
    played += take_all(voice_).size();
    return played == 3;
  }));
  std::vector<MediaControl> kept;
  std::vector<std::uint32_t> sessions;
  const auto wait_for = [&](std::size_t count) {
    return testing::eventually([&] {
      for (const std::uint32_t s : silenced(media_, kept)) sessions.push_back(s);
      return sessions.size() >= count;
    });
  };

  const std::uint64_t bob_key = (std::uint64_t{7} << 32) | 5U;
  session_choices_.publish(SessionAudioChoices{{}, {bob_key}});
  EXPECT_TRUE(wait_for(1));
  Settings saved;
  saved.local_mutes = {"ab12"};
  settings_.publish(saved);
  EXPECT_TRUE(wait_for(2));
  // Neither the same choices again nor the muted speakers' next packets say it again.
  session_choices_.publish(SessionAudioChoices{{}, {bob_key}});
  settings_.publish(saved);
  for (const std::uint32_t sender : {4U, 5U}) ASSERT_TRUE(peer.events.try_send(voice_of(sender)));
  ASSERT_TRUE(peer.events.try_send(ev::Notice{"after"}));
  bool after = false;
  EXPECT_TRUE(testing::eventually([&] {
    for (const ClientEvent& event : take_all(events_)) {
      const auto* notice = event.event ? std::get_if<ev::Notice>(&*event.event) : nullptr;
      after = after || (notice != nullptr && notice->text == "after");
    }
    return after;
  }));
  ASSERT_TRUE(peer.done.try_send(driver_outcome::Disconnected{}));
  (void)rt_.block_on(std::move(run).join());
  for (const std::uint32_t s : silenced(media_, kept)) sessions.push_back(s);
  EXPECT_EQ(sessions, (std::vector<std::uint32_t>{5, 4}));
  EXPECT_TRUE(take_all(voice_).empty());
}

// A mute whose change the loop has not looked at yet still silences the speaker at its next
// packet, and only once.
TEST_F(DriverEvents, AMutedSpeakersNextPacketSilencesItWhenTheLoopHasNotSeenTheMute) {
  handle(ev::ServerHello{connection::HelloOutcome{}});
  handle(ev::ServerSynced{3, 72'000});
  connection::UserRecord bob;
  bob.session = 5;
  bob.name = "bob";
  handle(ev::UserUpdated{bob});
  for (int i = 0; i < 3; ++i) {
    if (i == 1) session_choices_.publish(SessionAudioChoices{{}, {(std::uint64_t{7} << 32) | 5U}});
    ev::VoiceReceived voice;
    voice.sender = 5;
    voice.opus = Bytes{1, 2};
    handle(std::move(voice));
  }
  EXPECT_EQ(take_all(voice_).size(), 1U);
  std::vector<MediaControl> kept;
  EXPECT_EQ(silenced(media_, kept), std::vector<std::uint32_t>{5});
}

// Another speaker's packet, handled before the loop looks at a new mute for me, looks the
// choices up without taking the change from the loop: the muted speaker is still silenced.
TEST_F(DriverEvents, AnotherSpeakersPacketLeavesAMuteForMeToTheLoop) {
  Connection peer = attach_connection();
  handle(ev::ServerHello{connection::HelloOutcome{}});
  handle(ev::ServerSynced{3, 72'000});
  for (const auto& [session, name] : {std::pair{4U, "ann"}, std::pair{5U, "bob"}}) {
    connection::UserRecord user;
    user.session = session;
    user.name = name;
    handle(ev::UserUpdated{user});
  }
  const auto voice_of = [](std::uint32_t sender) {
    ev::VoiceReceived voice;
    voice.sender = sender;
    voice.opus = Bytes{1, 2};
    return connection::SessionEvent(std::move(voice));
  };
  handle(voice_of(4));
  handle(voice_of(5));
  EXPECT_EQ(take_all(voice_).size(), 2U);

  session_choices_.publish(SessionAudioChoices{{}, {(std::uint64_t{7} << 32) | 5U}});
  handle(voice_of(4));
  EXPECT_EQ(take_all(voice_).size(), 1U);

  // The loop's first round looks at the choices; the marker follows in a later one.
  DriverTestAccess::start_rounds_at(*driver_, DriverTestAccess::kChoices);
  ASSERT_TRUE(peer.events.try_send(ev::Notice{"marker"}));
  runtime::Task<std::optional<DriverOutcome>> run = rt_.spawn(DriverTestAccess::relay(*driver_));
  bool marker = false;
  EXPECT_TRUE(testing::eventually([&] {
    for (const ClientEvent& event : take_all(events_)) {
      const auto* notice = event.event ? std::get_if<ev::Notice>(&*event.event) : nullptr;
      marker = marker || (notice != nullptr && notice->text == "marker");
    }
    return marker;
  }));
  ASSERT_TRUE(peer.done.try_send(driver_outcome::Disconnected{}));
  (void)rt_.block_on(std::move(run).join());
  std::vector<MediaControl> kept;
  EXPECT_EQ(silenced(media_, kept), std::vector<std::uint32_t>{5});
}

// Voice arriving in the same round as a settings change reads the settings; the change still
// takes effect (here the relay-only switch, which ends the session).
TEST_F(DriverEvents, ReceivedVoiceDoesNotSwallowASettingsChange) {
  handle(ev::ServerHello{connection::HelloOutcome{}});
  Settings settings;
  settings.relay_only = true;
  settings_.publish(std::move(settings));
  ev::VoiceReceived voice;
  voice.sender = 4;
  voice.opus = Bytes{1, 2};
  handle(std::move(voice));
  EXPECT_TRUE(DriverTestAccess::ending(*driver_));
}

// A whisper or shout target that went away suspends the voice: the connection sends none of it,
// so the own user is not shown talking meanwhile, and is again once a target is chosen.
TEST_F(DriverEvents, TheOwnUserIsNotShownTalkingWhileTheTargetIsSuspended) {
  DriverTestAccess::set_voice(*driver_, false, false);
  DriverTestAccess::set_own_session(*driver_, 3);
  carry_.voice_intent = std::make_shared<connection::VoiceIntentCell>();
  const auto talking = [&] {
    std::vector<std::uint8_t> marks;
    for (const ClientEvent& e : take_all(events_)) {
      if (!e.update) continue;
      if (const auto* set = std::get_if<client::update::SessionSetChanged>(&e.update->value)) {
        EXPECT_EQ(set->session, 3u);
        marks.push_back(set->member);
      }
    }
    return marks;
  };
  const auto packet = [&] {
    rt_.block_on(DriverTestAccess::packet(*driver_, VoicePacket{Bytes{1, 2}, 0, false}));
  };
  packet();
  EXPECT_EQ(talking(), std::vector<std::uint8_t>{1});
  carry_.voice_intent->word = connection::intent_word(1, connection::kTransmitSuspended);
  packet();
  EXPECT_EQ(talking(), std::vector<std::uint8_t>{0});
  packet();
  EXPECT_TRUE(talking().empty());
  carry_.voice_intent->word = connection::intent_word(2, 0);
  packet();
  EXPECT_EQ(talking(), std::vector<std::uint8_t>{1});
}

// A voice packet in the same round as a push-to-mute press reads the shortcuts; the press still
// ends the transmission with its end frame, and the packet is not sent.
TEST_F(DriverEvents, AVoicePacketDoesNotSwallowAPushToMutePress) {
  DriverTestAccess::set_transmitting(*driver_);
  VoiceShortcutState held;
  held.push_to_mute_held = true;
  shortcuts_.publish(held);
  rt_.block_on(DriverTestAccess::packet(*driver_, VoicePacket{Bytes{1, 2}, 0, false}));
  EXPECT_FALSE(DriverTestAccess::transmitting(*driver_));
  EXPECT_EQ(take_all(sent_).size(), 1u);
}

// Push-to-mute and a local audio test hold transmission alike: the running transmission ends
// with its end frame, nothing more goes out and the user's mute stays as it was until the
// release, after which voice goes out again.
TEST_F(DriverEvents, AHoldEndsTheTransmissionWithItsEndFrameUntilReleased) {
  namespace command = connection::command;
  VoiceShortcutState push_to_mute;
  push_to_mute.push_to_mute_held = true;
  VoiceShortcutState audio_test;
  audio_test.audio_test_held = true;
  for (const VoiceShortcutState& held : {push_to_mute, audio_test}) {
    DriverTestAccess::set_voice(*driver_, false, false);
    auto packet = [&](std::uint8_t byte) {
      rt_.block_on(DriverTestAccess::packet(*driver_, VoicePacket{Bytes{byte, byte}, 0, false}));
    };
    packet(1);
    EXPECT_TRUE(DriverTestAccess::transmitting(*driver_));
    shortcuts_.publish(held);
    packet(2);
    EXPECT_FALSE(DriverTestAccess::transmitting(*driver_));
    packet(3);
    shortcuts_.publish(VoiceShortcutState{});
    packet(4);

    std::vector<std::pair<Bytes, bool>> frames;
    for (const SessionCommand& sent : take_all(sent_)) {
      EXPECT_FALSE(std::holds_alternative<command::SetSelfMuteDeaf>(sent.value));
      if (const auto* frame = std::get_if<command::SendVoiceFrame>(&sent.value)) {
        frames.emplace_back(frame->opus, frame->terminator);
      }
    }
    const std::vector<std::pair<Bytes, bool>> want{
        {{1, 1}, false}, {{0xF8, 0xFF, 0xFE}, true}, {{4, 4}, false}};
    EXPECT_EQ(frames, want) << held.push_to_mute_held;
    for (const MediaControl& item : take_all(media_)) {
      EXPECT_NE(item.kind, MediaControl::Kind::Update) << "the mute state did not change";
    }
  }
}

TEST_F(DriverEvents, TheOwnRegisteredAccountIsLookedUpOnce) {
  handle(ev::ServerSynced{3, 72'000});
  connection::UserRecord own;
  own.session = 3;
  own.registered_id = 9;
  handle(ev::UserUpdated{own});
  handle(ev::UserUpdated{own});
  own.registered_id = 10;
  handle(ev::UserUpdated{own});
  std::vector<std::optional<std::uint32_t>> accounts;
  for (const SessionCommand& sent : take_all(sent_)) {
    if (const auto* lookup = std::get_if<connection::command::IdentityRequest>(&sent.value)) {
      EXPECT_EQ(lookup->request.kind, 0);
      accounts.push_back(lookup->request.account);
    }
  }
  EXPECT_EQ(accounts, (std::vector<std::optional<std::uint32_t>>{9U, 10U}));
}

TEST_F(DriverEvents, EndToEndStatusRefusalAndAcknowledgementReachTheDesktop) {
  ev::ChannelInfoChanged bound;
  bound.info.conversation = bytes_of(key(1));
  bound.channel = 12;
  handle(bound);
  take_all(events_);

  ev::e2ee::ConversationStatus status;
  status.conversation = key(1);
  status.state = {4, 0, "a device changed"};
  handle(ev::E2ee{status});
  handle(ev::E2ee{ev::e2ee::PlaintextRefused{key(2)}});
  ev::e2ee::SendAcknowledged on_channel;
  on_channel.conversation = key(1);
  on_channel.payload = Bytes{'h', 'i'};
  on_channel.sequence = 5;
  ev::e2ee::SendAcknowledged unbound = on_channel;
  unbound.conversation = key(3);
  handle(ev::E2ee{on_channel});
  handle(ev::E2ee{unbound});

  std::vector<ClientEvent> events = take_all(events_);
  // Each update, then the event itself as it came.
  ASSERT_EQ(events.size(), 8U);
  auto server_event = [&](std::size_t i) -> client::ServerEvent& {
    EXPECT_EQ(events[i].kind, 0);
    return std::get<client::update::ServerEventUpdate>(events[i].update->value).event;
  };
  client::ServerEvent& shown = server_event(0);
  EXPECT_EQ(shown.kind, client::ServerEventKind::ServerConversationInfo);
  const auto& info = std::get<client::ConversationInfoEvent>(shown.model);
  EXPECT_EQ(info.conversation, key(1));
  EXPECT_EQ(info.info.title, "End-to-end encrypted; needs attention: a device changed");
  EXPECT_FALSE(info.info.flag);
  EXPECT_EQ(events[1].kind, 2);
  client::ServerEvent& refusal = server_event(2);
  EXPECT_EQ(refusal.kind, client::ServerEventKind::ConversationNotice);
  const auto& notice = std::get<client::ConversationNoticeEvent>(refusal.model);
  EXPECT_EQ(notice.conversation, key(2));
  EXPECT_EQ(notice.text,
            "The server supplied unencrypted content in an encrypted conversation; it was "
            "refused.");
  EXPECT_EQ(events[4].kind, 11);
  const auto& echoed = std::get<client::update::PendingSendEchoed>(events[4].update->value);
  EXPECT_EQ(echoed.text, "hi");
  EXPECT_EQ(echoed.target, client::ConversationTarget::channel(12));
  EXPECT_EQ(events[6].kind, 11);
  EXPECT_EQ(std::get<client::update::PendingSendEchoed>(events[6].update->value).target,
            client::ConversationTarget::server(key(3)))
      << "a conversation bound to no channel is named by its id";
  const std::vector<StorageRequest> stored = take_all(storage_);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0].kind, 7);

  // The model files the status under the conversation.
  client::Client model;
  core::servers::ServerBookmark bookmark;
  bookmark.id = "srv";
  model.servers.push_back(client::conversations_from_saved(bookmark));
  model.servers[0].generation = 7;
  client::apply_message_update(model, std::move(*events[0].update));
  ASSERT_TRUE(model.servers[0].server_conversations.contains(key(1)));
  EXPECT_EQ(model.servers[0].server_conversations.at(key(1)).title,
            "End-to-end encrypted; needs attention: a device changed");
}

// The connection takes commands only in its own loop, where it may be waiting for room on the
// event channel: a command that finds the command channel full (of voice frames) must not keep
// the driver from taking events, and the commands still reach the connection in order once
// there is room (here the desktop's, then the own account's lookup an event asked for).
TEST_F(DriverEvents, ACommandWaitingForRoomLeavesTheEventsFlowing) {
  connection::Sender<SessionCommand> voice = DriverTestAccess::command_sender(*driver_);
  for (std::uint64_t i = 0; i < connection::kCommandChannelCapacity; ++i) {
    connection::command::SendVoiceFrame frame;
    frame.frame_number = i;
    ASSERT_TRUE(voice.try_send(SessionCommand(std::move(frame))));
  }
  Connection peer = attach_connection();
  connection::UserRecord own;
  own.session = 3;
  own.registered_id = 9;
  fill(peer.events, {ev::ServerSynced{3, 72'000}, ev::UserUpdated{own}});
  connection::command::SendTextMessage text;
  text.text = "hello";
  ASSERT_TRUE(desktop_.try_send(SessionCommand(std::move(text))));
  DriverTestAccess::start_rounds_at(*driver_, DriverTestAccess::kCommands);
  runtime::Task<std::optional<DriverOutcome>> run = rt_.spawn(DriverTestAccess::relay(*driver_));

  const bool emitted = emit_one_more(peer.events);
  EXPECT_TRUE(emitted) << "the driver stopped taking events while its command waited for room";
  std::vector<SessionCommand> taken;
  if (emitted) {
    EXPECT_TRUE(testing::eventually([&] {
      while (std::optional<SessionCommand> command = sent_.try_receive()) {
        taken.push_back(std::move(*command));
      }
      return taken.size() >= connection::kCommandChannelCapacity + 2;
    }));
  } else {
    sent_.close();  // ends the circular wait: the driver's send fails
  }
  ASSERT_TRUE(peer.done.try_send(driver_outcome::Disconnected{}));
  const auto outcome = rt_.block_on(std::move(run).join());

  ASSERT_EQ(taken.size(), connection::kCommandChannelCapacity + 2);
  for (std::size_t i = 0; i < connection::kCommandChannelCapacity; ++i) {
    EXPECT_TRUE(std::holds_alternative<connection::command::SendVoiceFrame>(taken[i].value));
  }
  const auto* desktop = std::get_if<connection::command::SendTextMessage>(
      &taken[connection::kCommandChannelCapacity].value);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->text, "hello");
  const auto* lookup = std::get_if<connection::command::IdentityRequest>(&taken.back().value);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->request.account, 9U);
  EXPECT_EQ(take_all(events_).size(), connection::kEventChannelCapacity + 1);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_TRUE(std::holds_alternative<driver_outcome::Disconnected>(**outcome));
}

// A connection that has returned has closed its command channel; its task's outcome follows an
// instant later and is the session's, not a silent stop.
TEST_F(DriverEvents, AClosedCommandChannelEndsWithTheConnectionsOutcome) {
  Connection peer = attach_connection();
  sent_.close();
  ASSERT_TRUE(peer.done.try_send(
      session::ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "connection reset"))));
  connection::command::SendTextMessage text;
  text.text = "too late";
  ASSERT_TRUE(desktop_.try_send(SessionCommand(std::move(text))));
  DriverTestAccess::start_rounds_at(*driver_, DriverTestAccess::kCommands);
  const std::optional<DriverOutcome> outcome = rt_.block_on(DriverTestAccess::relay(*driver_));
  ASSERT_TRUE(outcome);
  const auto* error = std::get_if<session::ConnectionError>(&*outcome);
  ASSERT_NE(error, nullptr) << "ended as index " << outcome->index();
  EXPECT_EQ(error->kind(), session::ConnectionError::Kind::Io);
}

// Ending a session (here on a relay-only change) closes the command stream and waits for the
// connection to end; a connection waiting for room on the full event channel must get it, or it
// never sees its commands end.
TEST_F(DriverEvents, AnEndingSessionTakesEventsUntilTheConnectionEnds) {
  Connection peer = attach_connection();
  fill(peer.events);
  Settings settings;
  settings.relay_only = true;
  settings_.publish(std::move(settings));
  DriverTestAccess::start_rounds_at(*driver_, DriverTestAccess::kSettings);
  runtime::Task<std::optional<DriverOutcome>> run = rt_.spawn(DriverTestAccess::relay(*driver_));

  const bool emitted = emit_one_more(peer.events);
  EXPECT_TRUE(emitted) << "the ending driver no longer took the connection's events";
  if (emitted) {
    const std::optional<SessionCommand> end = rt_.block_on(sent_.receive());
    EXPECT_FALSE(end) << "the command stream ends";
  }
  ASSERT_TRUE(peer.done.try_send(driver_outcome::Disconnected{}));
  const auto outcome = rt_.block_on(std::move(run).join());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_TRUE(std::holds_alternative<driver_outcome::RelayOnlyChanged>(**outcome));
}

// What a connection emitted before it ended is handled even when the round sees its end first:
// its last message, and a send to carry over to the next connection.
TEST_F(DriverEvents, EventsQueuedWhenTheConnectionEndsAreHandled) {
  Connection peer = attach_connection();
  ASSERT_TRUE(peer.events.try_send(ev::Connected{"ff00"}));
  ev::ChatMessage message;
  message.sender_name = "ann";
  message.body = ev::PlainChatBody{"last words", std::nullopt};
  message.target = {ev::ChatTargetKind::Channel, 4, {}};
  ASSERT_TRUE(peer.events.try_send(std::move(message)));
  ev::UnacknowledgedSend unacknowledged;
  unacknowledged.origin = 1;
  ASSERT_TRUE(peer.events.try_send(std::move(unacknowledged)));
  ASSERT_TRUE(peer.done.try_send(
      session::ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "connection reset"))));
  DriverTestAccess::start_rounds_at(*driver_, DriverTestAccess::kConnectDone);
  const std::optional<DriverOutcome> outcome = rt_.block_on(DriverTestAccess::relay(*driver_));

  const std::vector<ChatRenderEntry> queued = take_all(chat_);
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_EQ(queued[0].body, "last words");
  EXPECT_EQ(carry_.pending.size(), 1U);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<session::ConnectionError>(*outcome));
}

TEST(ConversationStatusInfo, ShowsTheStatusTextByForm) {
  struct Case {
    std::uint8_t state;
    std::uint32_t flags;
    const char* title;
    bool encrypted;
  };
  const Case cases[] = {
      {0, 0, "own words", false},
      {1, 0, "Not end-to-end encrypted", false},
      {2, 1, "End-to-end encrypted; waiting for history keys", true},
      {3, 3, "End-to-end encrypted; every device confirmed by key transparency", true},
      {4, 3, "End-to-end encrypted; needs attention: own words", false},
      {9, 3, "End-to-end encrypted; needs attention: own words", false},
  };
  for (const Case& c : cases) {
    const client::ConversationInfo info = conversation_status_info({c.state, c.flags, "own words"});
    EXPECT_EQ(info.title, c.title) << int{c.state};
    EXPECT_EQ(info.flag, c.encrypted) << int{c.state};
    EXPECT_FALSE(info.blocker) << "a status never blocks sending";
  }
}

}  // namespace
}  // namespace marvek::client::native::driver

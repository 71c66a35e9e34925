// The driver's handling of single session events, on a driver that has not started a
// connection: what reaches the desktop, the chat render queue and the carried state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/native/server/driver.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "client/native/test_support.hpp"
#include "core/ids.hpp"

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

class DriverEvents : public ::testing::Test {
 protected:
  DriverEvents() {
    auto [events, event_receiver] =
        connection::make_channel<ClientEvent>(rt_.executor(), kClientEventCapacity);
    auto [chat, chat_receiver] =
        connection::make_channel<ChatRenderEntry>(rt_.executor(), kChatRenderCapacity);
    auto [storage, storage_receiver] =
        connection::make_channel<StorageRequest>(rt_.executor(), kStorageRequestCapacity);
    events_ = std::move(event_receiver);
    chat_ = std::move(chat_receiver);
    storage_ = std::move(storage_receiver);
    inputs_ = std::unique_ptr<ServerTaskInputs>(new ServerTaskInputs{{},
                                                                     nullptr,
                                                                     std::move(events),
                                                                     std::move(storage),
                                                                     std::move(chat),
                                                                     {},
                                                                     {},
                                                                     history_,
                                                                     settings_.subscribe(),
                                                                     audio_.subscribe(),
                                                                     shortcuts_.subscribe(),
                                                                     flags_.subscribe(),
                                                                     voice_state_.subscribe(),
                                                                     {},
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
  }
  ~DriverEvents() override { driver_.reset(); }

  void handle(connection::SessionEvent event) {
    rt_.block_on(driver_->handle_event(std::move(event)));
  }
  void extension(proto::ExtensionMessage message) {
    handle(ev::ExtensionMessage{std::move(message)});
  }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  std::shared_ptr<HistoryCoordinator> history_ = std::make_shared<HistoryCoordinator>();
  SharedSlot<Settings> settings_{Settings{}};
  SharedSlot<VoiceState> voice_state_{VoiceState{}};
  SharedSlot<AudioAdjustments> audio_{AudioAdjustments{}};
  SharedSlot<VoiceShortcutState> shortcuts_{VoiceShortcutState{}};
  SharedSlot<RuntimeFlags> flags_{RuntimeFlags{}};
  EventReceiver events_;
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

}  // namespace
}  // namespace marvek::client::native::driver

// The hand-over of a received message from the chat render task to the local history supervisor,
// and of what the supervisor forwards to the desktop's chat events.

#include "client/native/storage/chat_handover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/chat/records.hpp"
#include "client/client.hpp"
#include "client/client/update_records.hpp"
#include "core/ids.hpp"

namespace marvek::client::native {
namespace {

namespace ev = session::connection::event;
namespace upd = client::update;
using client::ConversationTarget;

ev::ChatMessage received(ev::ChatTarget target, bool own) {
  ev::ChatMessage message;
  message.sender_name = "ann";
  message.body = ev::PlainChatBody{"<b>hi</b> there", std::nullopt};
  session::connection::UserRecord sender;
  sender.name = "ann";
  sender.hash = "a1b2";
  sender.session = 7;
  sender.registered_id = 12;
  message.sender = sender;
  message.time_ms = 1'000;
  message.target = target;
  message.from_me = own;
  return message;
}

// The request the chat render task forwards for the message, as the driver queued it.
StorageRequest render_request(const ev::ChatMessage& message) {
  ChatRenderEntry entry;
  entry.server_id = "server-a";
  entry.generation = 4;
  entry.body = std::get<ev::PlainChatBody>(message.body).text;
  entry.author = message.sender_name;
  entry.time_ms = message.time_ms;
  entry.format = 1;
  entry.origin = chat_origin(message, "key-of-a");
  StorageRequest request;
  request.kind = 0;
  request.server_id = entry.server_id;
  request.generation = entry.generation;
  request.entry = std::move(entry);
  return request;
}

// What the supervisor forwards for a StoreMessage it could not store.
ClientEvent forwarded(storage::StoreMessage store) {
  ClientEvent event;
  event.kind = storage::kHistoryEventKind;
  std::string key = storage::storage_key(store.record.target);
  event.history = storage::ConversationMessage{std::move(store), std::move(key), std::nullopt};
  return event;
}

TEST(ChatHandover, ReceivedMessagesAreFiledByTheirTargetAndReachTheDesktopAsChatEvents) {
  ConversationTarget::Kind channel = ConversationTarget::Kind::Channel;
  ConversationTarget::Kind user = ConversationTarget::Kind::User;
  ConversationTarget::Kind server = ConversationTarget::Kind::Server;
  session::connection::ConversationId id{};
  id[0] = 9;
  struct Case {
    const char* name;
    ev::ChatTarget target;
    bool own;
    std::string key;
    ConversationTarget::Kind kind;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"channel", {ev::ChatTargetKind::Channel, 3, {}}, false, "3", channel, 1},
      {"own echo in a channel", {ev::ChatTargetKind::Channel, 3, {}}, true, "3", channel, 2},
      {"from a user", {ev::ChatTargetKind::User, 7, {}}, false, "direct:a1b2", user, 1},
      {"own to a user", {ev::ChatTargetKind::User, 8, {}}, true, "direct::8:0", user, 2},
      {"server conversation",
       {ev::ChatTargetKind::Direct, 0, id},
       false,
       client::conversation_key(id),
       server,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = store_command(render_request(received(c.target, c.own)));
    ASSERT_TRUE(command.has_value());
    auto* store = std::get_if<storage::StoreMessage>(&*command);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->text, "<b>hi</b> there");
    EXPECT_EQ(store->record.server, "key-of-a");
    EXPECT_EQ(store->record.author, "ann");
    EXPECT_EQ(store->record.time_ms, 1'000);
    EXPECT_EQ(storage::storage_key(store->record.target), c.key);
    EXPECT_FALSE(store->record.seq.has_value());

    std::vector<ClientEvent> events = desktop_events(forwarded(std::move(*store)));
    ASSERT_EQ(events.size(), c.events);
    ASSERT_EQ(events[0].kind, 9);
    EXPECT_EQ(events[0].server_id, "server-a");
    EXPECT_EQ(events[0].generation, 4u);
    ASSERT_TRUE(events[0].update.has_value());
    auto& message = std::get<upd::ChatMessage>(events[0].update->value);
    EXPECT_EQ(message.server_id, "server-a");
    EXPECT_EQ(message.generation, 4u);
    ASSERT_NE(message.payload, nullptr);
    const auto& delivered = std::get<chat::DeliveredMessage>(message.payload->value);
    EXPECT_EQ(delivered.key, c.key);
    EXPECT_EQ(delivered.target.kind, c.kind);
    EXPECT_EQ(delivered.message.text, "hi there");
    EXPECT_EQ(delivered.message.author, "ann");
    EXPECT_EQ(delivered.message.own, c.own);
    EXPECT_EQ(delivered.message.timestamp, 1'000);
    EXPECT_EQ(delivered.message.author_id, 12u);
    ASSERT_TRUE(delivered.sender.has_value());
    EXPECT_EQ(delivered.sender->hash, "a1b2");
    if (c.events == 2) {
      ASSERT_EQ(events[1].kind, 11);
      const auto& echo = std::get<upd::PendingSendEchoed>(events[1].update->value);
      // The echo carries the body as the connection sent it.
      EXPECT_EQ(echo.text, "<b>hi</b> there");
      EXPECT_EQ(echo.target, delivered.target);
      EXPECT_EQ(echo.generation, 4u);
    }
  }
}

TEST(ChatHandover, WhatCarriesNoMessageOriginPassesUnchanged) {
  // A change, a message without its origin, and another request kind make no store command.
  StorageRequest change = render_request(received({ev::ChatTargetKind::Channel, 0, {}}, false));
  change.kind = 4;
  EXPECT_FALSE(store_command(std::move(change)).has_value());
  StorageRequest bare = render_request(received({ev::ChatTargetKind::Channel, 0, {}}, false));
  bare.entry->origin.reset();
  EXPECT_FALSE(store_command(std::move(bare)).has_value());
  EXPECT_EQ(chat_origin(received({ev::ChatTargetKind::None, 0, {}}, false), "k"), nullptr);

  // The supervisor's other events, and a message stored without an origin, go on as they are.
  ClientEvent notice;
  notice.kind = storage::kHistoryEventKind;
  notice.history = storage::HistoryNotice{"worker failed: x"};
  auto events = desktop_events(std::move(notice));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, storage::kHistoryEventKind);
  storage::ChatRecord record;
  record.target = storage::ChannelTarget{2};
  events = desktop_events(forwarded(storage::StoreMessage{"hi", record}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, storage::kHistoryEventKind);
}

TEST(ChatHandover, TheServerKeyIsTheOneTheDesktopFilesTheServerUnder) {
  core::servers::ServerBookmark bookmark;
  bookmark.host = "127.0.0.1";
  bookmark.port = 64738;
  EXPECT_EQ(history_server_key("127.0.0.1", 64738, std::nullopt, "ff00"),
            core::ids::server_id("127.0.0.1", 64738));
  bookmark.certificate_sha256 = "abcd";
  EXPECT_EQ(history_server_key("127.0.0.1", 64738, std::string("abcd"), "ff00"),
            core::ids::server_key(bookmark, "ff00"));
}

}  // namespace
}  // namespace marvek::client::native

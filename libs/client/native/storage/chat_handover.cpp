#include "client/native/storage/chat_handover.hpp"

#include <utility>

#include "client/chat/records.hpp"
#include "client/client/update_records.hpp"
#include "client/native/render/chat_render.hpp"
#include "core/ids.hpp"
#include "legacy-html/lib.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace {

namespace ev = session::connection::event;
namespace upd = client::update;
using client::ConversationTarget;

constexpr std::uint8_t kChatMessageEvent = 9;
constexpr std::uint8_t kPendingSendEchoedEvent = 11;
constexpr std::uint8_t kMarkupFormat = 1;

ConversationTarget model_target(const ev::ChatTarget& target) {
  switch (target.kind) {
    case ev::ChatTargetKind::User:
      return ConversationTarget::user(target.id);
    case ev::ChatTargetKind::Direct:
      return ConversationTarget::server(target.conversation);
    default:
      return ConversationTarget::channel(target.id);
  }
}

// The conversation a message is filed under in the local history. A user's message is filed by
// the other party: its sender, or for an own message the recipient, whose record the echo
// does not carry.
storage::HistoryTarget history_target(const ChatOrigin& origin) {
  switch (origin.target.kind) {
    case ev::ChatTargetKind::User: {
      storage::DirectTarget direct;
      direct.session = origin.target.id;
      if (!origin.own && origin.sender) {
        direct.stable_key = origin.sender->hash;
        direct.name = origin.sender->name;
        direct.user_id = origin.sender->registered_id;
      }
      return direct;
    }
    case ev::ChatTargetKind::Direct:
      return storage::GroupTarget{origin.target.conversation};
    default:
      return storage::ChannelTarget{origin.target.id};
  }
}

chat::DeliveredMessage delivered_message(storage::ConversationMessage& forwarded,
                                         ChatOrigin& origin) {
  storage::StoreMessage& stored = forwarded.message;
  chat::DeliveredMessage delivered;
  timeline::MessageRecord& message = delivered.message;
  message.seq = stored.record.seq;
  message.message_id = forwarded.reference;
  message.author = stored.record.author;
  message.text = origin.markup ? legacy_html::to_plain_text(stored.text, U'\n') : stored.text;
  message.parts = {{timeline::ContentPart::Kind::Text, message.text, 0}};
  message.own = origin.own;
  message.timestamp = stored.record.time_ms;
  if (origin.sender) message.author_id = origin.sender->registered_id;
  delivered.sender = std::move(origin.sender);
  delivered.key = std::move(forwarded.storage_key);
  delivered.target = model_target(origin.target);
  return delivered;
}

}  // namespace

std::shared_ptr<ChatOrigin> chat_origin(const ev::ChatMessage& message, std::string server_key) {
  if (message.target.kind == ev::ChatTargetKind::None) return nullptr;
  auto origin = std::make_shared<ChatOrigin>();
  origin->server_key = std::move(server_key);
  origin->target = message.target;
  origin->sender = message.sender;
  origin->own = message.from_me;
  if (const auto* extension = std::get_if<session::proto::Message>(&message.body);
      extension != nullptr && extension->seq != 0) {
    origin->seq = static_cast<std::int64_t>(extension->seq);
  }
  return origin;
}

std::string history_server_key(const std::string& host, std::uint16_t port,
                               const std::optional<std::string>& pin,
                               std::string_view fingerprint) {
  core::servers::ServerBookmark bookmark;
  bookmark.host = host;
  bookmark.port = port;
  bookmark.certificate_sha256 = pin;
  // A session that saw no fingerprint files under the pin, as the desktop does until one arrives.
  const std::string_view certificate =
      fingerprint.empty() && pin ? std::string_view(*pin) : fingerprint;
  return core::ids::server_key(bookmark, certificate);
}

std::optional<storage::StorageCommand> store_command(StorageRequest&& request) {
  if (request.kind != kStoreReceivedMessage || !request.entry || !request.entry->origin) {
    return std::nullopt;
  }
  ChatRenderEntry& entry = *request.entry;
  std::shared_ptr<ChatOrigin> origin = std::move(entry.origin);
  storage::ChatRecord record;
  record.server = origin->server_key;
  record.author = std::move(entry.author);
  record.time_ms = entry.time_ms;
  record.target = history_target(*origin);
  record.seq = origin->seq;
  record.server_id = std::move(entry.server_id);
  record.generation = entry.generation;
  record.origin = std::move(origin);
  record.origin->markup = entry.format == kMarkupFormat;
  return storage::StorageCommand{storage::StoreMessage{std::move(entry.body), std::move(record)}};
}

std::vector<ClientEvent> desktop_events(ClientEvent event) {
  std::vector<ClientEvent> out;
  auto* forwarded =
      event.history ? std::get_if<storage::ConversationMessage>(&*event.history) : nullptr;
  if (forwarded == nullptr || !forwarded->message.record.origin) {
    out.push_back(std::move(event));
    return out;
  }
  std::shared_ptr<ChatOrigin> origin = std::move(forwarded->message.record.origin);
  const std::string server_id = forwarded->message.record.server_id;
  const std::uint64_t generation = forwarded->message.record.generation;
  const bool own = origin->own;
  const ConversationTarget target = model_target(origin->target);
  std::string body = forwarded->message.text;

  ClientEvent message;
  message.kind = kChatMessageEvent;
  message.server_id = server_id;
  message.generation = generation;
  message.update = client::ClientUpdate{upd::ChatMessage{
      server_id, generation, chat::payload(delivered_message(*forwarded, *origin))}};
  out.push_back(std::move(message));
  if (own) {
    // The connection's own copy of what it sent answers the pending send.
    ClientEvent echo;
    echo.kind = kPendingSendEchoedEvent;
    echo.server_id = server_id;
    echo.generation = generation;
    echo.update = client::ClientUpdate{
        upd::PendingSendEchoed{server_id, std::move(body), generation, target}};
    out.push_back(std::move(echo));
  }
  return out;
}

boost::asio::awaitable<void> relay_history_events(EventReceiver from, EventSender to) {
  for (;;) {
    std::optional<ClientEvent> event = co_await from.receive();
    if (!event) co_return;
    std::vector<ClientEvent> events = desktop_events(std::move(*event));
    for (ClientEvent& item : events) {
      if (!co_await to.send(std::move(item))) co_return;
    }
  }
}

}  // namespace marvek::client::native

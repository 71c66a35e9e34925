#include "client/client/classify.hpp"

#include <array>
#include <optional>
#include <utility>

#include "client/native/storage/supervisor.hpp"
#include "core/time.hpp"

namespace marvek::client::client {

namespace {

using K = ServerEventKind;
using session::connection::SessionEvent;

// The server event of each session event kind; none for the kinds the model does not apply
// (5, 7 and 8 are decided apart).
constexpr std::array<std::optional<K>, session::connection::kSessionEventKinds> kBySessionKind = {
    std::nullopt,                 // 0 action finished
    K::OpusSupport,               // 1
    K::ServerKeyId,               // 2
    K::Capabilities,              // 3
    K::ChannelConversationBound,  // 4
    std::nullopt,                 // 5 extension message
    std::nullopt,                 // 6 unacknowledged send
    std::nullopt,                 // 7 identity
    std::nullopt,                 // 8 end-to-end
    K::MessageAccepted,           // 9
    K::MessageRefused,            // 10
    K::ChannelUnread,             // 11
    K::ChannelState,              // 12
    K::ChannelRemoved,            // 13
    K::UserState,                 // 14
    K::UserRemoved,               // 15
    K::Synchronised,              // 16
    std::nullopt,                 // 17 chat message: reaches the model through chat rendering
    std::nullopt,                 // 18 welcome text
    K::SecondStatusText,          // 19
    K::StatusText,                // 20
    std::nullopt,                 // 21 received voice
    K::Statistics,                // 22
    K::Permissions,               // 23
    K::ActivityLine,              // 24
    K::ServerConfig,              // 25
    K::UserStatistics,            // 26
    K::Suggestions,               // 27
    K::ContextActions,            // 28
    K::RegisteredUsers,           // 29
    K::BanList,                   // 30
    K::Acl,                       // 31
    K::AclReply,                  // 32
    K::AclCheck,                  // 33
    K::UserNames,                 // 34
    K::LegacyCodec,               // 35
    K::PendingSends,              // 36
    K::PluginData,                // 37
    K::PluginDataOutcome,         // 38
    K::ChannelState,              // 39 the far side of a link change
};

// The extension events the model applies: error, read marker, typing, direct conversation
// opened and listed, share link.
std::optional<K> extension_kind(std::size_t index) {
  switch (index) {
    case 0:
      return K::ShareRefusal;
    case 7:
      return K::ReadMarker;
    case 8:
      return K::Typing;
    case 9:
      return K::DirectConversationReply;
    case 10:
      return K::DirectConversations;
    case 12:
      return K::ShareReply;
    default:
      return std::nullopt;
  }
}

constexpr std::size_t kExtension = 5;
constexpr std::size_t kIdentity = 7;
constexpr std::size_t kEndToEnd = 8;
constexpr std::size_t kLegacyCodec = 35;

// The update kind each client event kind from 3 on carries, by the update variant's index.
constexpr std::array<std::size_t, 24> kUpdateByClientKind = {
    3,   // 3 certificate confirmation needed
    4,   // 4 connection ended
    5,   // 5 connection lost, reconnecting
    6,   // 6 reconnected
    24,  // 7 voice status
    25,  // 8 microphone stopped
    8,   // 9 chat message
    11,  // 10 local history page
    9,   // 11 pending send echoed
    12,  // 12 server history page
    15,  // 13 local history failed
    17,  // 14 message changed
    18,  // 15 message marked
    19,  // 16 edit failed
    14,  // 17 server history failed
    7,   // 18 ended with message
    20,  // 19 search results
    16,  // 20 local history restored
    26,  // 21 audio devices
    27,  // 22 audio measurement
    28,  // 23 audio health
    21,  // 24 targeted items
    22,  // 25 user texture
    23,  // 26 session set changed
};
constexpr std::size_t kFirstUpdateKind = 3;

}  // namespace

SessionOutcome classify_session_event(std::string server_id, std::uint64_t generation,
                                      SessionEvent event, const WallClock& clock) {
  const std::size_t index = event.index();
  if (index == kIdentity) {
    auto& identity = std::get<session::connection::event::IdentityEvent>(event);
    return IdentityRecord{
        std::move(server_id), generation,
        std::make_unique<session::identity::IdentityReport>(std::move(identity.report))};
  }
  if (index == kEndToEnd) {
    return EndToEndRecord{std::move(server_id), generation,
                          std::make_unique<SessionEvent>(std::move(event))};
  }
  std::optional<K> kind = kBySessionKind[index];
  if (index == kExtension) {
    kind = extension_kind(
        std::get<session::connection::event::ExtensionMessage>(event).message.index());
  }
  if (!kind) return NoOutcome{};
  ServerEvent server_event{*kind, std::move(event), 0};
  if (index == kLegacyCodec) server_event.time_ms = clock ? clock() : core::time::now_unix_ms();
  return ClientUpdate{
      update::ServerEventUpdate{std::move(server_id), std::move(server_event), generation}};
}

ClientOutcome classify_client_event(native::ClientEvent event, const WallClock& clock) {
  switch (event.kind) {
    case 0:
      if (event.update) return std::move(*event.update);
      return NoOutcome{};
    case 1:
      if (event.record) {
        return PumpEventRecord{std::make_unique<native::PumpRecord>(std::move(*event.record))};
      }
      return NoOutcome{};
    case 2: {
      if (!event.event) return NoOutcome{};
      auto outcome = classify_session_event(std::move(event.server_id), event.generation,
                                            std::move(*event.event), clock);
      return std::visit([](auto&& o) -> ClientOutcome { return std::move(o); }, std::move(outcome));
    }
    case native::storage::kHistoryEventKind:
      // The local history's own events: a failed store, page or start ends the pending page
      // requests and shows in the status line; a stored message says the history works again,
      // except to a report of a message that was never stored.
      if (event.history) {
        if (auto* notice = std::get_if<native::storage::HistoryNotice>(&*event.history)) {
          return ClientUpdate{
              update::LocalHistoryFailed{std::move(notice->text), notice->messages_lost}};
        }
        if (std::holds_alternative<native::storage::LocalHistoryStored>(*event.history)) {
          return ClientUpdate{update::LocalHistoryRestored{}};
        }
      }
      return NoOutcome{};
    default:
      break;
  }
  const std::size_t slot = static_cast<std::size_t>(event.kind) - kFirstUpdateKind;
  if (slot >= kUpdateByClientKind.size() || !event.update ||
      event.update->kind() != kUpdateByClientKind[slot]) {
    return NoOutcome{};
  }
  return std::move(*event.update);
}

}  // namespace marvek::client::client

/*
 * Turns extension-protocol and plug-in data commands into frames appended to state.outgoing, or
 * into an event on state.events when a command cannot be carried out. The choice rests on state
 * the connection already holds: the server's capabilities and version, the sync flag, the user
 * table and the channel conversations. Plug-in data takes the longest path: the sync check, then
 * admission, then a leaky bucket, and only then the frame. Nothing here touches the socket.
 */
#include "session/connection/extension_requests.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "session/connection/capabilities.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/pacing.hpp"
#include "session/connection/versions.hpp"
#include "session/proto/extension_requests.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {

namespace asio = boost::asio;

namespace {

using Handled = Result<void, ConnectionError>;

// The plain-text requests an end-to-end server must never receive.
bool plaintext_request(const proto::ExtensionRequest& request) {
  return std::holds_alternative<proto::SendChat>(request) ||
         std::holds_alternative<proto::EditMessage>(request) ||
         std::holds_alternative<proto::DeleteMessage>(request) ||
         std::holds_alternative<proto::SetTyping>(request);
}

// Typing is absent on purpose from this list: it counts as plain text above but takes nothing from
// the send bucket.
bool charged(const proto::ExtensionRequest& request) {
  return std::holds_alternative<proto::SendChat>(request) ||
         std::holds_alternative<proto::EditMessage>(request) ||
         std::holds_alternative<proto::DeleteMessage>(request);
}

constexpr std::size_t kMaxPluginReceivers = 128;
constexpr std::string_view kReservedPrefix = "marvek/";
constexpr std::string_view kCallDataId = "marvek/call";
// The bucket holds ten sends at once and then frees one place every half second.
constexpr double kPluginBurst = 10.0;
constexpr double kPluginRatePerSecond = 2.0;

event::PluginDataFailure failure(event::PluginDataErrorCode code,
                                 std::optional<std::uint64_t> number = std::nullopt) {
  return event::PluginDataFailure{code, number};
}

}  // namespace

// Before a Hello has set the capabilities, a server counts as offering nothing.
bool server_offers_e2ee(const ConnectionState& state) {
  return has_capability(state.capabilities, Capability::E2ee);
}
bool server_offers_privacy(const ConnectionState& state) {
  return has_capability(state.capabilities, Capability::Privacy);
}
bool server_offers_history(const ConnectionState& state) {
  return has_capability(state.capabilities, Capability::History);
}

bool extension_type_offered(const std::optional<CapabilityList>& capabilities,
                            const proto::ExtensionRequest& request) {
  return request_supported(capabilities, proto::extension_request_type(request));
}

asio::awaitable<Handled> handle_extension_request(ConnectionState& state,
                                                  proto::ExtensionRequest&& request) {
  // The end-to-end test stands apart from the capability test, so a server that lists both
  // typing/1 and e2ee/1 still never gets a SetTyping.
  const bool refused = (server_offers_e2ee(state) && plaintext_request(request)) ||
                       !extension_type_offered(state.capabilities, request);
  if (refused) {
    // The refusal is built locally but carries the request's own id, so the caller can match it
    // like a server's answer. Requests without an id, such as SetTyping, are answered with id 0.
    event::ExtensionMessage answer{proto::request_error(proto::extension_request_id(request),
                                                        proto::ExtensionErrorCode::Unsupported, 0)};
    co_return co_await emit_event(state.events, std::move(answer));
  }
  // Runs after the refusal check, so a refused request costs nothing.
  if (charged(request)) charge_send_bucket(send_bucket(state), state.request_now());
  proto::EncodedRequest encoded = proto::encode_extension_request(request);
  state.outgoing.push_back(OutgoingFrame{encoded.type, std::move(encoded.body)});
  co_return Handled{};
}

void handle_mark_channel_read(ConnectionState& state, const command::MarkChannelRead& command) {
  if (!server_offers_history(state)) return;
  // A channel with no bound conversation has nothing to mark, so the command ends without a frame
  // or an event.
  const auto bound = state.channel_conversations.find(command.channel);
  if (bound == state.channel_conversations.end()) return;
  state.outgoing.push_back(
      OutgoingFrame{proto::extension_type::kReadMarker,
                    proto::encode_read_marker(bound->second, command.position)});
}

asio::awaitable<Handled> handle_set_relay_only(ConnectionState& state, bool enabled) {
  if (server_offers_privacy(state)) {
    proto::send_relay_only(state, enabled);
    co_return Handled{};
  }
  // Only switching on needs a warning; switching off asks nothing of the server.
  if (!enabled) co_return Handled{};
  event::Notice notice{std::string(kRelayOnlyNotPromised)};
  co_return co_await emit_event(state.events, std::move(notice));
}

void handle_set_plugin_data_enabled(ConnectionState& state, bool enabled) {
  state.plugin_data_enabled = enabled;
}

// A leaky bucket: the level falls with time and rises by one for each admitted send. A refused
// call leaves the level drained but uncharged.
std::optional<std::uint64_t> charge_plugin_send_bucket(PluginSendBucket& bucket,
                                                       std::chrono::steady_clock::time_point now) {
  // A time earlier than the last call counts as no time passed; a negative span would raise the
  // level instead of lowering it.
  const double elapsed =
      now > bucket.last ? std::chrono::duration<double>(now - bucket.last).count() : 0.0;
  bucket.level = std::max(bucket.level - kPluginRatePerSecond * elapsed, 0.0);
  // Set on refusal too, because the drain up to now is already in the level and would otherwise be
  // applied twice.
  bucket.last = now;
  if (bucket.level + 1.0 > kPluginBurst) {
    // At two sends per second, one unit of excess takes 500 ms to drain. A level of 10 gives 11 -
    // 10 = 1, so 500 ms; a level of 9.5 gives 250 ms.
    const double wait = std::ceil((bucket.level + 1.0 - kPluginBurst) * 500.0);
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(wait), 1);
  }
  bucket.level += 1.0;
  return std::nullopt;
}

std::optional<event::PluginDataFailure> admit_plugin_data(
    ConnectionState& state, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& receivers,
    const std::string& data_id, const Bytes& data, std::chrono::steady_clock::time_point now) {
  using Code = event::PluginDataErrorCode;
  if (server_offers_e2ee(state)) return failure(Code::EndToEnd);
  // The prefix includes the slash, so "marvek" alone passes. The exception is an exact match:
  // "marvek/call" passes and "marvek/callx" does not.
  if (data_id.starts_with(kReservedPrefix) && data_id != kCallDataId) {
    return failure(Code::ReservedId);
  }
  if (state.server_version < kVersion140) return failure(Code::ServerTooOld);
  // Counts the list as given, before duplicates collapse.
  if (receivers.empty() || receivers.size() > kMaxPluginReceivers) {
    return failure(Code::ReceiverCount, kMaxPluginReceivers);
  }
  std::set<std::uint32_t> sessions;
  for (const auto& [session, stamp] : receivers) {
    const auto user = state.users.find(session);
    // A session that is present under another stamp is not the user the caller meant. One such
    // receiver refuses the whole send, and nothing goes to the rest.
    if (user == state.users.end() || user->second.stamp != stamp) {
      return failure(Code::ReceiverGone);
    }
    sessions.insert(session);
  }
  // Charged last, so a send refused by an earlier check uses up none of the allowance.
  if (auto wait = charge_plugin_send_bucket(state.plugin_send_bucket, now)) {
    return failure(Code::RateLimited, *wait);
  }
  proto::PluginDataTransmission message;
  // handle_send_plugin_data has already checked this, but a direct caller may come here before the
  // sync, when the sender is left unset.
  if (state.synced) message.sender_session = state.own_session;
  message.receiver_sessions.assign(sessions.begin(), sessions.end());
  message.data = data;
  message.data_id = data_id;
  state.outgoing.push_back(OutgoingFrame{26, proto::wire::encode(message)});
  return std::nullopt;
}

void handle_send_plugin_data(ConnectionState& state, const command::SendPluginData& command,
                             std::atomic<std::uint64_t>& dropped,
                             std::chrono::steady_clock::time_point now) {
  event::PluginDataResult result;
  result.request = command.request;
  // Checked before admission, so an early command leaves the bucket alone. An empty failure in the
  // result means the frame was queued.
  if (!state.synced) {
    result.failure = failure(event::PluginDataErrorCode::NotSynced);
  } else {
    result.failure =
        admit_plugin_data(state, command.receivers, command.data_id, command.data, now);
  }
  (void)try_emit_counted(state.events, std::move(result), dropped);
}

void handle_identity_request(ConnectionState& state, identity::IdentityRequest&& request) {
  // A full or closed channel loses the request; the service's own timers recover.
  (void)offer_identity_request(state.kt_session ? &*state.kt_session : nullptr, std::move(request));
}

asio::awaitable<Handled> handle_end_to_end_request(ConnectionState& state,
                                                   identity::EndToEndRequest&& request) {
  const EndToEndOffer offered =
      offer_end_to_end_request(state.kt_session ? &*state.kt_session : nullptr, std::move(request));
  // Any other outcome ends quietly; only the lack of an end-to-end service is reported to the
  // user.
  if (offered != EndToEndOffer::NoEndToEndService) co_return Handled{};
  event::E2ee notice{event::e2ee::E2eeNotice{std::string(kNotEndToEndServer)}};
  co_return co_await emit_event(state.events, std::move(notice));
}

}  // namespace marvek::session::connection

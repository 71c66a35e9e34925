#pragma once

// The request handler's work for the commands that speak the extension protocol or plug-in data:
// every extension frame is checked against the capabilities of the server's Hello before it is
// written, so a server never receives a request it did not offer.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"
#include "session/proto/extension_request.hpp"

namespace marvek::session::connection {

bool server_offers_e2ee(const ConnectionState& state);
bool server_offers_privacy(const ConnectionState& state);
bool server_offers_history(const ConnectionState& state);

// Whether the server's accepted capabilities open the request's frame type.
bool extension_type_offered(const std::optional<CapabilityList>& capabilities,
                            const proto::ExtensionRequest& request);

inline constexpr std::string_view kRelayOnlyNotPromised =
    "Relay-only is enabled locally, but this server cannot promise to hide your IP address from "
    "other clients.";

// `ExtensionRequest`: written when the server offers it, else answered with an Error of code 1.
boost::asio::awaitable<Result<void, ConnectionError>> handle_extension_request(
    ConnectionState& state, proto::ExtensionRequest&& request);

// `MarkChannelRead`: the read marker of the channel's conversation, when there is one.
void handle_mark_channel_read(ConnectionState& state, const command::MarkChannelRead& command);

// `SetRelayOnly`.
boost::asio::awaitable<Result<void, ConnectionError>> handle_set_relay_only(ConnectionState& state,
                                                                            bool enabled);

// `SetPluginDataEnabled`; applied before the connection's readiness is checked.
void handle_set_plugin_data_enabled(ConnectionState& state, bool enabled);

// Outgoing plug-in data: the wait in milliseconds when refused.
std::optional<std::uint64_t> charge_plugin_send_bucket(PluginSendBucket& bucket,
                                                       std::chrono::steady_clock::time_point now);

// Checks, then writes the PluginDataTransmission; the failure when refused.
std::optional<event::PluginDataFailure> admit_plugin_data(
    ConnectionState& state, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& receivers,
    const std::string& data_id, const Bytes& data, std::chrono::steady_clock::time_point now);

// `SendPluginData`: always answered with `PluginDataResult`, offered without waiting (a full
// channel drops it and counts it in `dropped`).
void handle_send_plugin_data(ConnectionState& state, const command::SendPluginData& command,
                             std::atomic<std::uint64_t>& dropped,
                             std::chrono::steady_clock::time_point now);

// `IdentityRequest`: to the running identity service without waiting, else dropped.
void handle_identity_request(ConnectionState& state, identity::IdentityRequest&& request);

// `EndToEndRequest`: to the service's end-to-end channel without waiting; without one, the
// end-to-end notice.
boost::asio::awaitable<Result<void, ConnectionError>> handle_end_to_end_request(
    ConnectionState& state, identity::EndToEndRequest&& request);

}  // namespace marvek::session::connection

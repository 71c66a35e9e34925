// Placeholders for the handlers that are still being written, so the connection loop links and
// runs. Each block goes away when its real handler lands.

#include "session/connection/admission.hpp"
#include "session/connection/requests.hpp"
#include "session/connection/server_messages.hpp"
// For the server-message placeholder only.
#include "session/connection/rejection.hpp"
#include "session/connection/tick.hpp"
#include "session/connection_helpers.hpp"
#include "session/proto/control.hpp"

namespace marvek::session::connection {

// --- server messages (placeholder) ---
// Only what the login and the loop need to reach synced and keep UDP and pings going.
boost::asio::awaitable<Result<void, ConnectionError>> handle_server_message(
    ConnectionState& state, const ControlFrame& frame) {
  using proto::ControlMessageType;
  const ByteView body = frame.body.view();
  switch (static_cast<ControlMessageType>(frame.kind)) {
    case ControlMessageType::Version: {
      auto version = proto::decode_control<proto::Version>(body);
      if (!version) co_return fail(std::move(version).error());
      if (version->version_v2) {
        state.server_version = *version->version_v2;
      } else if (version->version_v1) {
        const std::uint64_t v1 = *version->version_v1;
        state.server_version =
            ((v1 >> 16) << 48) | (((v1 >> 8) & 0xFF) << 32) | ((v1 & 0xFF) << 16);
      } else {
        state.server_version = 0;
      }
      break;
    }
    case ControlMessageType::Reject:
      co_return fail(rejection_error(body).error);
    case ControlMessageType::ServerSync: {
      auto sync = proto::decode_control<proto::ServerSync>(body);
      if (!sync) co_return fail(std::move(sync).error());
      auto session = require_sync_session(*sync);
      if (!session) co_return fail(std::move(session).error());
      state.own_session = *session;
      state.synced = true;
      break;
    }
    case ControlMessageType::CryptSetup: {
      auto setup = proto::decode_control<proto::CryptSetup>(body);
      if (!setup) co_return fail(std::move(setup).error());
      if (!state.voice_crypt) break;
      if (setup->key && setup->client_nonce && setup->server_nonce) {
        auto crypt = require_crypt_state(
            udp::new_crypt_state(*setup->key, *setup->client_nonce, *setup->server_nonce));
        if (!crypt) co_return fail(std::move(crypt).error());
        udp::install_keys(*state.voice_crypt, std::move(*crypt), std::chrono::steady_clock::now());
      } else if (setup->server_nonce && state.voice_crypt->crypt) {
        state.voice_crypt->crypt->resync_from_server(*setup->server_nonce);
      }
      break;
    }
    case ControlMessageType::Ping: {
      auto ping = proto::decode_control<proto::Ping>(body);
      if (!ping) co_return fail(std::move(ping).error());
      const std::uint64_t now_ms = wall_clock_ms();
      if (ping->timestamp && now_ms >= *ping->timestamp) {
        add_tcp_ping_sample(state.tcp_ping, static_cast<float>(now_ms - *ping->timestamp));
      }
      break;
    }
    default:
      break;
  }
  co_return Result<void, ConnectionError>{};
}
// --- end server messages ---

// --- user requests (placeholder) ---
boost::asio::awaitable<Result<void, ConnectionError>> handle_user_request(
    ConnectionState& /*state*/, SessionCommand&& /*command*/) {
  co_return Result<void, ConnectionError>{};
}
// --- end user requests ---

// --- admission (placeholder) ---
std::optional<SessionCommand> admit_command(ConnectionState& /*state*/, SessionCommand&& command) {
  if (auto* scoped = std::get_if<command::Scoped>(&command.value)) {
    if (!scoped->inner) return std::nullopt;
    return std::move(*scoped->inner);
  }
  return std::move(command);
}
// --- end admission ---

}  // namespace marvek::session::connection

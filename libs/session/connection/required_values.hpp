/*
 * Each function returns the value it was given, or an error that names what was missing.
 */
#pragma once

// Values without which the connection cannot go on; each missing one ends it with its text.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/proto/messages.hpp"
#include "session/udp/voice_crypt.hpp"

namespace marvek::session::connection {

// The type is a parameter, so this header needs no TLS types. Taking the optional by value lets a
// certificate that cannot be copied be moved through.
template <class Certificate>
Result<Certificate, ConnectionError> require_peer_certificate(std::optional<Certificate> cert) {
  if (!cert) return fail(ConnectionError::tls("server did not present a certificate"));
  return std::move(*cert);
}
// Reports a TLS error, whereas the two functions below report protocol errors.
template <class ServerName>
Result<ServerName, ConnectionError> require_server_name(std::optional<ServerName> name) {
  if (!name) return fail(ConnectionError::tls("invalid TLS server name"));
  return std::move(*name);
}
Result<std::uint32_t, ConnectionError> require_sync_session(const proto::ServerSync& sync);
Result<udp::VoiceCryptState, ConnectionError> require_crypt_state(
    Result<udp::VoiceCryptState, udp::VoiceCryptError> created);

}  // namespace marvek::session::connection

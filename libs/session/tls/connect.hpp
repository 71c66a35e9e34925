#pragma once

// The TLS part of a connection attempt: resolve, connect TCP under one 10-second deadline, then
// the TLS handshake under another, with the attempt's Verifier deciding on the certificate.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "core/servers.hpp"
#include "session/config/server_records.hpp"
#include "session/connection/error.hpp"
#include "session/tls/config.hpp"
#include "session/tls/verifier.hpp"

namespace marvek::session::tls {

inline constexpr std::chrono::seconds kConnectDeadline{10};
inline constexpr std::chrono::seconds kHandshakeDeadline{10};

using TcpStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// An established connection. The stream's executor is a strand: every task that reads or writes
// it (the frame reader and the connection loop) must run there, which lets a read and a write
// be outstanding at once without a half-read frame holding up a write.
struct TlsConnection {
  std::unique_ptr<ClientConfig> config;  // outlives the stream, whose verifier it holds
  std::unique_ptr<TcpStream> stream;
  boost::asio::ip::tcp::endpoint peer;
  std::string fingerprint;
  bool extension_protocol = false;
};

struct ConnectOptions {
  // The fixed public roots unless a test gives its own.
  std::shared_ptr<const TrustAnchors> anchors;
};

// The outcome of one handshake from what the verifier observed (see the failure table of the
// connect task): on failure a rejected certificate needs confirmation, anything else is Tls.
Result<std::string, ConnectionError> handshake_outcome(
    const boost::system::error_code& handshake_error, std::optional<Observation> observed,
    bool pinned);

// Resolves, connects TCP and runs the TLS handshake, each under its deadline. `target` gives the
// host (a DNS name or an IP literal), the port and the optional pin. Both deadlines run on
// `clock`.
boost::asio::awaitable<Result<TlsConnection, ConnectionError>> connect(
    const core::servers::ServerBookmark& target, const config::ClientIdentity& identity,
    ConnectOptions options = {}, runtime::Clock& clock = runtime::steady_clock());

}  // namespace marvek::session::tls

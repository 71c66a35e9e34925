/*
 * Builds an established TLS connection from a server bookmark in strict order: client
 * configuration, name lookup and TCP, server name, handshake. The steps fill one TlsConnection,
 * which is handed out when the last of them has succeeded; an earlier failure returns its
 * ConnectionError and drops what was built. The verifier leaves what it saw in a shared slot
 * during the handshake, and handshake_outcome turns that and the handshake's error code into a
 * fingerprint or an error.
 */
#include "session/tls/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/io_error.hpp"
#include "session/connection/required_values.hpp"

namespace marvek::session::tls {

namespace {

using boost::asio::ip::tcp;

ConnectionError connect_error(const boost::system::error_code& ec, const std::string& host,
                              std::uint16_t port) {
  if (ec == boost::asio::error::connection_refused) return ConnectionError::refused(host, port);
  return ConnectionError::io(IoError::from_error_code(ec));
}

// Literals take no lookup; names go to the system resolver. Addresses are tried in the order
// the resolver gave them; the last failure is the result.
boost::asio::awaitable<Result<tcp::socket, ConnectionError>> open_tcp(
    boost::asio::any_io_executor executor, std::string host, std::uint16_t port) {
  namespace asio = boost::asio;
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // The error code doubles as the test for a literal: a name such as "localhost" sets it and takes
  // the resolver branch.
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_ec, results] = co_await resolver.async_resolve(
        host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    if (resolve_ec) co_return fail(ConnectionError::io(IoError::from_error_code(resolve_ec)));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  // Checked here because connecting to an empty list would end in a generic not-found error that
  // says nothing about the lookup.
  if (endpoints.empty()) {
    co_return fail(ConnectionError::io(
        IoError(IoErrorKind::InvalidInput, "could not resolve to any address")));
  }
  tcp::socket socket(executor);
  // Tries one endpoint after another on the same socket, so connect_ec belongs to the last one
  // tried.
  auto [connect_ec, chosen] =
      co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  if (connect_ec) co_return fail(connect_error(connect_ec, host, port));
  co_return std::move(socket);
}

}  // namespace

Result<std::string, ConnectionError> handshake_outcome(
    const boost::system::error_code& handshake_error, std::optional<Observation> observed,
    bool pinned) {
  if (handshake_error) {
    // A recorded rejection comes first, because the handshake's own error gives no fingerprint to
    // confirm. If the certificate was accepted and the handshake broke later, the plain TLS error
    // below is used.
    if (observed && observed->rejected) {
      return fail(ConnectionError::certificate_confirmation(
          pinned, std::move(observed->fingerprint),
          "invalid peer certificate: " + observed->failure));
    }
    return fail(ConnectionError::tls(handshake_error.message()));
  }
  // Even a successful handshake fails without an observation, since there would be no fingerprint
  // to report.
  if (!observed) return fail(ConnectionError::tls("server did not present a certificate"));
  return std::move(observed->fingerprint);
}

boost::asio::awaitable<Result<TlsConnection, ConnectionError>> connect(
    const core::servers::ServerBookmark& target, const config::ClientIdentity& identity,
    ConnectOptions options, runtime::Clock& clock) {
  namespace asio = boost::asio;

  TlsConnection out;
  {
    auto anchors = options.anchors ? options.anchors : TrustAnchors::public_roots();
    auto config = client_config(target.certificate_sha256, identity, anchors);
    if (!config) co_return fail(std::move(config).error());
    out.config = std::move(*config);
  }

  // The socket is created on this strand and the stream inherits it, which is how the connection's
  // later reader and loop come to share one strand.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The deadline spans the lookup and every address together: a lookup of 4 s leaves 6 s for all
  // connection attempts.
  auto tcp = co_await runtime::with_deadline(open_tcp(strand, target.host, target.port),
                                             kConnectDeadline, clock);
  // Two layers are unpacked: an empty outer value is the expired deadline, while the inner result
  // carries open_tcp's own error.
  if (!tcp) co_return fail(ConnectionError::timeout("connecting"));
  if (!*tcp) co_return fail(std::move(*tcp).error());
  auto socket = std::move(**tcp);

  boost::system::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  // Runs only if the option was set, so the single check below covers both calls. The peer is kept
  // because the UDP voice path is later opened towards this same address.
  if (!ec) out.peer = socket.remote_endpoint(ec);
  if (ec) co_return fail(ConnectionError::io(IoError::from_error_code(ec)));

  auto name = connection::require_server_name(parse_server_name(target.host));
  if (!name) co_return fail(std::move(name).error());
  out.stream = std::make_unique<TcpStream>(std::move(socket), out.config->context);
  // Must precede the handshake, during which the verifier needs the expected name.
  if (auto named = set_server_name(out.stream->native_handle(), *name); !named) {
    co_return fail(std::move(named).error());
  }

  // The coroutine reaches `out` through the lambda's reference capture, so both the lambda and
  // `out` must stay alive while it runs.
  auto handshake = [&]() -> asio::awaitable<boost::system::error_code> {
    auto [handshake_ec] = co_await out.stream->async_handshake(asio::ssl::stream_base::client,
                                                               asio::as_tuple(asio::use_awaitable));
    co_return handshake_ec;
  };
  auto handshake_ec = co_await runtime::with_deadline(handshake(), kHandshakeDeadline, clock);
  if (!handshake_ec) co_return fail(ConnectionError::timeout("TLS handshake"));
  // take() empties the slot, so this is the one place where the handshake's observation can be
  // read.
  auto seen = handshake_outcome(*handshake_ec, out.config->verifier->observed->take(),
                                target.certificate_sha256.has_value());
  if (!seen) co_return fail(std::move(seen).error());
  out.fingerprint = std::move(*seen);
  out.extension_protocol = selected_extension_protocol(out.stream->native_handle());
  co_return std::move(out);
}

}  // namespace marvek::session::tls

#pragma once

// The TLS client configuration of one connection attempt, built anew every time: TLS 1.3 and
// 1.2 with a fixed list of suites and groups, the client certificate, ALPN "marvek/1" then
// "mumble", no session cache, tickets or renegotiation, and the attempt's own Verifier.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "session/config/server_records.hpp"
#include "session/connection/error.hpp"
#include "session/tls/verifier.hpp"

struct ssl_st;

namespace marvek::session::tls {

inline constexpr std::string_view kExtensionAlpn = "marvek/1";
inline constexpr std::string_view kMumbleAlpn = "mumble";

// The name the server's certificate must carry: a DNS name or an IP address.
struct ServerName {
  std::string text;
  std::optional<boost::asio::ip::address> address;  // set for an IP literal
};

// None when the text is neither an IP address nor a syntactically valid DNS name. A DNS name
// loses one trailing dot; the host keeps it for the resolver.
std::optional<ServerName> parse_server_name(std::string_view host);

struct ClientConfig {
  boost::asio::ssl::context context;
  std::shared_ptr<Verifier> verifier;
};

// Fails with Tls and the TLS layer's description when it refuses an input (an unusable key).
Result<std::unique_ptr<ClientConfig>, ConnectionError> client_config(
    const std::optional<std::string>& pin, const config::ClientIdentity& identity,
    const std::shared_ptr<const TrustAnchors>& anchors);

// Sets the server name on a new TLS session: SNI for DNS names, and the name the verifier checks.
Result<void, ConnectionError> set_server_name(ssl_st* ssl, const ServerName& name);

// Whether ALPN selected exactly "marvek/1".
bool selected_extension_protocol(ssl_st* ssl);

// The text of the last TLS layer error, and clears the error queue.
std::string tls_error_text();

}  // namespace marvek::session::tls

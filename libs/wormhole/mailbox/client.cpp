#include "wormhole/mailbox/client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

namespace marvek::wormhole::mailbox {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

Result<WebSocketUrl, WormholeError> parse_ws_url(std::string_view url) {
  constexpr std::string_view kPlain = "ws://";
  constexpr std::string_view kSecure = "wss://";
  WebSocketUrl out;
  out.tls = url.starts_with(kSecure);
  if (!out.tls && !url.starts_with(kPlain)) {
    return fail(WormholeError::rendezvous("the rendezvous address is no ws:// or wss:// URL"));
  }
  std::string_view rest = url.substr(out.tls ? kSecure.size() : kPlain.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  std::string_view port = out.tls ? "443" : "80";
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return fail(WormholeError::rendezvous("the rendezvous address has a broken host"));
    }
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        return fail(WormholeError::rendezvous("the rendezvous address has a broken host"));
      }
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.empty() ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail(WormholeError::rendezvous("the rendezvous address has no host or port"));
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return out;
}

// The WebSocket, plain or over TLS, on a context of its own that only the calling thread runs,
// for as long as one operation takes: the stream's timer pings a silent server and ends an
// operation that hears nothing back.
struct Client::Impl {
  // Trusts the system's certificate authorities (or the file named by SSL_CERT_FILE).
  ssl::context tls{ssl::context::tls_client};
  net::io_context ioc;
  std::optional<websocket::stream<tcp::socket>> plain;
  std::optional<websocket::stream<ssl::stream<tcp::socket>>> secure;
  // Closes the socket once the set-up has taken too long.
  net::steady_timer setup_limit{ioc};
  bool setup_expired = false;
  int fd = -1;

  tcp::socket& socket() { return plain ? plain->next_layer() : secure->next_layer().next_layer(); }
  template <class F>
  auto with_stream(F&& f) {
    return plain ? f(*plain) : f(*secure);
  }

  // One operation: begun with `handler()`, awaited with `finish()`.
  bool done = false;
  boost::system::error_code error;
  auto handler() {
    done = false;
    return [this](boost::system::error_code ec, auto&&...) {
      error = ec;
      done = true;
    };
  }
  Result<void, WormholeError> finish() {
    ioc.restart();
    while (!done && ioc.run_one() != 0) {
    }
    if (setup_expired) {
      return fail(WormholeError::rendezvous("the server did not answer in time"));
    }
    if (!done) return fail(WormholeError::rendezvous("the connection was abandoned"));
    if (error == boost::beast::error::timeout) {
      return fail(WormholeError::rendezvous("the server stopped answering"));
    }
    if (error) return fail(WormholeError::rendezvous(error.message()));
    return {};
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() {
  if (impl_ && impl_->socket().is_open()) {
    boost::system::error_code ec;
    impl_->socket().shutdown(tcp::socket::shutdown_both, ec);
    impl_->socket().close(ec);
  }
}

namespace {

// Over TLS: the server must prove the host name of the URL with a certificate the system
// trusts. Names also go in the server name indication; addresses may not.
Result<void, WormholeError> check_server(ssl::context& context, ssl::stream<tcp::socket>& stream,
                                         const std::string& host) {
  boost::system::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) return fail(WormholeError::rendezvous("no trusted certificates: " + ec.message()));
  // The stream took the context's mode when it was made: it is asked itself.
  stream.set_verify_mode(ssl::verify_peer);
  stream.set_verify_callback(ssl::host_name_verification(host));
  (void)net::ip::make_address(host, ec);
  if (ec && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1) {
    return fail(WormholeError::rendezvous("the host name cannot be sent"));
  }
  return {};
}

}  // namespace

Result<Client, WormholeError> Client::connect(std::string_view url, std::string_view appid,
                                              std::string_view side,
                                              std::chrono::milliseconds silence) {
  const WebSocketUrl parts = MARVEK_TRY(parse_ws_url(url));
  auto impl = std::make_unique<Impl>();
  if (parts.tls) {
    impl->secure.emplace(impl->ioc, impl->tls);
    MARVEK_TRY_VOID(check_server(impl->tls, impl->secure->next_layer(), parts.host));
  } else {
    impl->plain.emplace(impl->ioc);
  }
  boost::system::error_code ec;
  tcp::resolver resolver(impl->ioc);
  const auto endpoints = resolver.resolve(parts.host, parts.port, ec);
  if (ec) return fail(WormholeError::rendezvous(ec.message()));

  impl->setup_limit.expires_after(silence);
  impl->setup_limit.async_wait([raw = impl.get()](boost::system::error_code wait) {
    if (wait) return;  // cancelled: the set-up completed
    raw->setup_expired = true;
    boost::system::error_code ignored;
    raw->socket().close(ignored);
  });
  net::async_connect(impl->socket(), endpoints, impl->handler());
  MARVEK_TRY_VOID(impl->finish());
  // Commands are small and often follow each other: none should wait for the last one's
  // acknowledgement.
  impl->socket().set_option(tcp::no_delay(true), ec);
  impl->fd = impl->socket().native_handle();
  if (impl->secure) {
    impl->secure->next_layer().async_handshake(ssl::stream_base::client, impl->handler());
    MARVEK_TRY_VOID(impl->finish());
  }
  impl->with_stream([&](auto& ws) {
    ws.read_message_max(kMaxServerMessage);
    // A server that has said nothing for half the limit is pinged; one that answers nothing,
    // not even the pong, by its end is taken for gone. This reaches the server itself, where a
    // TCP keepalive would be answered by the nearest proxy or TLS front.
    ws.set_option(websocket::stream_base::timeout{silence, silence, true});
    ws.async_handshake(parts.host + ":" + parts.port, parts.path, impl->handler());
  });
  MARVEK_TRY_VOID(impl->finish());
  impl->setup_limit.cancel();
  impl->with_stream([](auto& ws) { ws.binary(true); });
  Client client(std::move(impl));

  // The welcome comes first; a server may refuse every client in it.
  for (;;) {
    ServerMessage m = MARVEK_TRY(client.next());
    if (const auto* welcome = std::get_if<server::Welcome>(&m)) {
      if (!welcome->error.empty()) return fail(WormholeError::server(welcome->error));
      break;
    }
  }
  json::Value bind = json::Value::object();
  bind["appid"] = std::string(appid);
  bind["side"] = std::string(side);
  bind["client_version"] = json::Value::array({"marvek", "1"});
  MARVEK_TRY_VOID(client.send("bind", std::move(bind)));
  return client;
}

Result<void, WormholeError> Client::send(std::string_view type, json::Value fields) {
  const std::string text = command(type, std::move(fields));
  impl_->with_stream([&](auto& ws) { ws.async_write(net::buffer(text), impl_->handler()); });
  return impl_->finish();
}

Result<ServerMessage, WormholeError> Client::next() {
  boost::beast::flat_buffer buffer;
  // The server writes an acknowledgement and then its message; if our acknowledgement of the
  // first waits for data to ride on, its Nagle holds the second back for the delayed-ACK time.
  // The kernel leaves quick-ACK mode on its own, so it is asked for before every read.
  const int one = 1;
  (void)::setsockopt(impl_->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  impl_->with_stream([&](auto& ws) { ws.async_read(buffer, impl_->handler()); });
  MARVEK_TRY_VOID(impl_->finish());
  const std::string text = boost::beast::buffers_to_string(buffer.data());
  return parse_server_message(text);
}

void Client::abort() {
  if (impl_ && impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

}  // namespace marvek::wormhole::mailbox

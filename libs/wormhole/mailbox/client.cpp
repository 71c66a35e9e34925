#include "wormhole/mailbox/client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace marvek::wormhole::mailbox {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

Result<WebSocketUrl, WormholeError> parse_ws_url(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) {
    return fail(WormholeError::rendezvous("the rendezvous address is no ws:// URL"));
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  WebSocketUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  std::string_view port = "80";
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

struct Client::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  int fd = -1;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() {
  if (impl_ && impl_->ws.is_open()) {
    boost::system::error_code ec;
    impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->ws.next_layer().close(ec);
  }
}

Result<Client, WormholeError> Client::connect(std::string_view url, std::string_view appid,
                                              std::string_view side) {
  const WebSocketUrl parts = MARVEK_TRY(parse_ws_url(url));
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  tcp::resolver resolver(impl->ioc);
  const auto endpoints = resolver.resolve(parts.host, parts.port, ec);
  if (ec) return fail(WormholeError::rendezvous(ec.message()));
  net::connect(impl->ws.next_layer(), endpoints, ec);
  if (ec) return fail(WormholeError::rendezvous(ec.message()));
  // Commands are small and often follow each other: none should wait for the last one's
  // acknowledgement.
  impl->ws.next_layer().set_option(tcp::no_delay(true), ec);
  impl->fd = impl->ws.next_layer().native_handle();
  impl->ws.read_message_max(kMaxServerMessage);
  impl->ws.handshake(parts.host + ":" + parts.port, parts.path, ec);
  if (ec) return fail(WormholeError::rendezvous(ec.message()));
  impl->ws.binary(true);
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
  boost::system::error_code ec;
  impl_->ws.write(net::buffer(text), ec);
  if (ec) return fail(WormholeError::rendezvous(ec.message()));
  return {};
}

Result<ServerMessage, WormholeError> Client::next() {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  // The server writes an acknowledgement and then its message; if our acknowledgement of the
  // first waits for data to ride on, its Nagle holds the second back for the delayed-ACK time.
  // The kernel leaves quick-ACK mode on its own, so it is asked for before every read.
  const int one = 1;
  (void)::setsockopt(impl_->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  impl_->ws.read(buffer, ec);
  if (ec) return fail(WormholeError::rendezvous(ec.message()));
  const std::string text = boost::beast::buffers_to_string(buffer.data());
  return parse_server_message(text);
}

void Client::abort() {
  if (impl_ && impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

}  // namespace marvek::wormhole::mailbox

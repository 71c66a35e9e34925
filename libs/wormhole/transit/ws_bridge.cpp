#include "wormhole/transit/ws_bridge.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <thread>

#include "wormhole/transit/records.hpp"

namespace marvek::wormhole::transit {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// Large enough that a bulk record crosses in a few messages.
constexpr std::size_t kPiece = 256 * 1024;

struct Io {
  net::io_context ioc;
  // Trusts the system's certificate authorities (or the file named by SSL_CERT_FILE).
  ssl::context tls{ssl::context::tls_client};
};

template <class Stream>
struct Bridge : std::enable_shared_from_this<Bridge<Stream>> {
  template <class... Args>
  explicit Bridge(std::shared_ptr<Io> io_, Args&&... args)
      : io(std::move(io_)), ws(std::forward<Args>(args)...), local(io->ioc) {}

  std::shared_ptr<Io> io;
  websocket::stream<Stream> ws;
  net::local::stream_protocol::socket local;
  boost::beast::flat_buffer from_ws;
  std::vector<std::uint8_t> from_local = std::vector<std::uint8_t>(kPiece);

  void stop() {
    boost::system::error_code ec;
    local.close(ec);
    boost::beast::get_lowest_layer(ws).close(ec);
  }
  void read_ws() {
    ws.async_read(from_ws,
                  [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                    if (ec) return self->stop();
                    net::async_write(self->local, self->from_ws.data(),
                                     [self](boost::system::error_code wec, std::size_t) {
                                       if (wec) return self->stop();
                                       self->from_ws.consume(self->from_ws.size());
                                       self->read_ws();
                                     });
                  });
  }
  void read_local() {
    local.async_read_some(
        net::buffer(from_local),
        [self = this->shared_from_this()](boost::system::error_code ec, std::size_t n) {
          // Our side ended: close the WebSocket properly, so that what went before it is
          // delivered rather than cut by a reset; the pending read then ends and stops the rest.
          if (ec == net::error::eof) {
            return self->ws.async_close(websocket::close_code::normal,
                                        [self](boost::system::error_code) { self->stop(); });
          }
          if (ec) return self->stop();
          self->ws.async_write(net::buffer(self->from_local.data(), n),
                               [self](boost::system::error_code wec, std::size_t) {
                                 if (wec) return self->stop();
                                 self->read_local();
                               });
        });
  }

  // After the WebSocket handshake: the socket pair, and the thread that pumps it.
  UniqueFd start() {
    ws.binary(true);
    ws.read_message_max(kMaxRecord + 4);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    UniqueFd ours(pair[0]);
    boost::system::error_code ec;
    local.assign(net::local::stream_protocol(), pair[1], ec);
    if (ec) {
      ::close(pair[1]);
      return {};
    }
    read_ws();
    read_local();
    std::thread([self = this->shared_from_this()] { self->io->ioc.run(); }).detach();
    return ours;
  }
};

bool connect_tcp(const std::shared_ptr<Io>& io, tcp::socket& socket, const RelayHint& relay) {
  boost::system::error_code ec;
  tcp::resolver resolver(io->ioc);
  const auto endpoints =
      resolver.resolve(relay.address.host, std::to_string(relay.address.port), ec);
  if (ec) return false;
  net::connect(socket, endpoints, ec);
  if (ec) return false;
  socket.set_option(tcp::no_delay(true), ec);
  return true;
}

std::string host_field(const RelayHint& relay) {
  return relay.address.host + ":" + std::to_string(relay.address.port);
}

UniqueFd open_plain(const RelayHint& relay) {
  auto io = std::make_shared<Io>();
  auto bridge = std::make_shared<Bridge<tcp::socket>>(io, io->ioc);
  if (!connect_tcp(io, bridge->ws.next_layer(), relay)) return {};
  boost::system::error_code ec;
  bridge->ws.handshake(host_field(relay), relay.path, ec);
  if (ec) return {};
  return bridge->start();
}

UniqueFd open_tls(const RelayHint& relay) {
  auto io = std::make_shared<Io>();
  boost::system::error_code ec;
  io->tls.set_default_verify_paths(ec);
  if (ec) return {};
  // The relay must prove the name it was asked for.
  io->tls.set_verify_mode(ssl::verify_peer);
  auto bridge = std::make_shared<Bridge<ssl::stream<tcp::socket>>>(io, io->ioc, io->tls);
  auto& tls = bridge->ws.next_layer();
  tls.set_verify_callback(ssl::host_name_verification(relay.address.host));
  // Names go in the server name indication; addresses may not.
  (void)net::ip::make_address(relay.address.host, ec);
  if (ec && SSL_set_tlsext_host_name(tls.native_handle(), relay.address.host.c_str()) != 1) {
    return {};
  }
  if (!connect_tcp(io, tls.next_layer(), relay)) return {};
  tls.handshake(ssl::stream_base::client, ec);
  if (ec) return {};
  bridge->ws.handshake(host_field(relay), relay.path, ec);
  if (ec) return {};
  return bridge->start();
}

}  // namespace

UniqueFd open_ws_bridge(const RelayHint& relay) {
  return relay.scheme == RelayHint::Scheme::Wss ? open_tls(relay) : open_plain(relay);
}

}  // namespace marvek::wormhole::transit

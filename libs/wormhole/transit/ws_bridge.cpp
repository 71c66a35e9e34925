#include "wormhole/transit/ws_bridge.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <thread>

#include "wormhole/transit/records.hpp"

namespace marvek::wormhole::transit {

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct Bridge : std::enable_shared_from_this<Bridge> {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  net::local::stream_protocol::socket local{ioc};
  boost::beast::flat_buffer from_ws;
  std::array<std::uint8_t, 1 << 16> from_local{};

  void stop() {
    boost::system::error_code ec;
    local.close(ec);
    ws.next_layer().close(ec);
  }
  void read_ws() {
    ws.async_read(from_ws, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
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
    local.async_read_some(net::buffer(from_local),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            if (ec) return self->stop();
                            self->ws.async_write(
                                net::buffer(self->from_local.data(), n),
                                [self](boost::system::error_code wec, std::size_t) {
                                  if (wec) return self->stop();
                                  self->read_local();
                                });
                          });
  }
};

}  // namespace

UniqueFd open_ws_bridge(const RelayHint& relay) {
  auto bridge = std::make_shared<Bridge>();
  boost::system::error_code ec;
  tcp::resolver resolver(bridge->ioc);
  const auto endpoints =
      resolver.resolve(relay.address.host, std::to_string(relay.address.port), ec);
  if (ec) return {};
  net::connect(bridge->ws.next_layer(), endpoints, ec);
  if (ec) return {};
  bridge->ws.handshake(relay.address.host + ":" + std::to_string(relay.address.port), relay.path,
                       ec);
  if (ec) return {};
  bridge->ws.binary(true);
  bridge->ws.read_message_max(kMaxRecord + 4);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  UniqueFd ours(pair[0]);
  bridge->local.assign(net::local::stream_protocol(), pair[1], ec);
  if (ec) {
    ::close(pair[1]);
    return {};
  }
  bridge->read_ws();
  bridge->read_local();
  std::thread([bridge] { bridge->ioc.run(); }).detach();
  return ours;
}

}  // namespace marvek::wormhole::transit

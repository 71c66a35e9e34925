#include "wormhole/transit/ws_bridge.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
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

#include "base/clock.hpp"
#include "wormhole/transit/records.hpp"

namespace marvek::wormhole::transit {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Large enough that a bulk record crosses in a few messages.
constexpr std::size_t kPiece = 256 * 1024;
// How often a set-up step looks at the stop flag.
constexpr std::chrono::milliseconds kTick{50};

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
    // The set-up ran the context until it was out of work, which stopped it.
    io->ioc.restart();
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

// The set-up of one connection: its steps run on the context, each until it completes, the
// deadline passes or `stop` is set. Past either, the socket is closed, which ends the step.
class Setup {
 public:
  Setup(Io& io, tcp::socket& socket, Clock::time_point deadline, const std::atomic<bool>& stop)
      : io_(io), socket_(socket), deadline_(deadline), stop_(stop) {}

  // A handler for the step begun next; `finish` waits for it.
  auto handler() {
    done_ = false;
    return [this](const boost::system::error_code& error, auto&&...) {
      error_ = error;
      done_ = true;
    };
  }

  // Whether the step began with the last `handler` completed in time and without error.
  bool finish() {
    while (!done_ && !stop_.load() && clock::steady_now() < deadline_) {
      io_.ioc.restart();
      io_.ioc.run_for(std::min<Clock::duration>(kTick, deadline_ - clock::steady_now()));
    }
    if (!done_) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      io_.ioc.restart();
      io_.ioc.run();  // the step ends, aborted
    }
    return done_ && !error_;
  }

 private:
  Io& io_;
  tcp::socket& socket_;
  Clock::time_point deadline_;
  const std::atomic<bool>& stop_;
  bool done_ = false;
  boost::system::error_code error_;
};

bool connect_tcp(Io& io, Setup& setup, tcp::socket& socket, const RelayHint& relay) {
  boost::system::error_code ec;
  tcp::resolver resolver(io.ioc);
  const auto endpoints =
      resolver.resolve(relay.address.host, std::to_string(relay.address.port), ec);
  if (ec) return false;
  net::async_connect(socket, endpoints, setup.handler());
  if (!setup.finish()) return false;
  socket.set_option(tcp::no_delay(true), ec);
  return true;
}

std::string host_field(const RelayHint& relay) {
  return relay.address.host + ":" + std::to_string(relay.address.port);
}

UniqueFd open_plain(const RelayHint& relay, Clock::time_point deadline,
                    const std::atomic<bool>& stop) {
  auto io = std::make_shared<Io>();
  auto bridge = std::make_shared<Bridge<tcp::socket>>(io, io->ioc);
  Setup setup(*io, bridge->ws.next_layer(), deadline, stop);
  if (!connect_tcp(*io, setup, bridge->ws.next_layer(), relay)) return {};
  bridge->ws.async_handshake(host_field(relay), relay.path, setup.handler());
  if (!setup.finish()) return {};
  return bridge->start();
}

UniqueFd open_tls(const RelayHint& relay, Clock::time_point deadline,
                  const std::atomic<bool>& stop) {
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
  Setup setup(*io, tls.next_layer(), deadline, stop);
  if (!connect_tcp(*io, setup, tls.next_layer(), relay)) return {};
  tls.async_handshake(ssl::stream_base::client, setup.handler());
  if (!setup.finish()) return {};
  bridge->ws.async_handshake(host_field(relay), relay.path, setup.handler());
  if (!setup.finish()) return {};
  return bridge->start();
}

}  // namespace

UniqueFd open_ws_bridge(const RelayHint& relay, Clock::time_point deadline,
                        const std::atomic<bool>& stop) {
  return relay.scheme == RelayHint::Scheme::Wss ? open_tls(relay, deadline, stop)
                                                : open_plain(relay, deadline, stop);
}

}  // namespace marvek::wormhole::transit

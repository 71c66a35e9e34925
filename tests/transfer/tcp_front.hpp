#pragma once

// A loopback front for a TCP server: every connection accepted on its port gets one to the
// server's port, and the bytes go through unchanged both ways. With a certificate and its key it
// takes TLS on its own side (not checked here: the test makes them), so a "ws://" server is
// reached as "wss://". `hold` makes it stop
// passing anything on while every socket stays open: a server gone silent, as after a suspend or
// a dropped network.

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <thread>

struct x509_st;
struct evp_pkey_st;

namespace marvek::session::workers {

class TcpFront {
 public:
  explicit TcpFront(int server_port, x509_st* certificate = nullptr, evp_pkey_st* key = nullptr)
      : server_port_(static_cast<unsigned short>(server_port)) {
    if (certificate != nullptr) {
      tls_.emplace(boost::asio::ssl::context::tls_server);
      SSL_CTX_use_certificate(tls_->native_handle(), certificate);
      SSL_CTX_use_PrivateKey(tls_->native_handle(), key);
    }
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  TcpFront(const TcpFront&) = delete;
  TcpFront& operator=(const TcpFront&) = delete;
  ~TcpFront() {
    ioc_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  void hold() { held_ = true; }

 private:
  using tcp = boost::asio::ip::tcp;
  using TlsStream = boost::asio::ssl::stream<tcp::socket>;

  // One accepted connection and its own to the server; each direction pumps on its own.
  template <class Near>
  struct Pair : std::enable_shared_from_this<Pair<Near>> {
    template <class... Args>
    Pair(TcpFront& front_, Args&&... args)
        : front(front_), near(std::forward<Args>(args)...), far(front_.ioc_) {}
    TcpFront& front;
    Near near;
    tcp::socket far;
    std::array<char, 65536> up{};
    std::array<char, 65536> down{};

    void start() {
      auto self = this->shared_from_this();
      far.async_connect({boost::asio::ip::address_v4::loopback(), front.server_port_},
                        [self](boost::system::error_code ec) {
                          if (ec) return self->stop();
                          pump(self, self->near, self->far, self->up);
                          pump(self, self->far, self->near, self->down);
                        });
    }
    void stop() {
      boost::system::error_code ec;
      far.close(ec);
      near.lowest_layer().close(ec);
    }
    template <class From, class To>
    static void pump(std::shared_ptr<Pair> self, From& from, To& to, std::array<char, 65536>& b) {
      from.async_read_some(
          boost::asio::buffer(b),
          [self, &from, &to, &b](boost::system::error_code ec, std::size_t n) {
            if (ec) return self->stop();
            if (self->front.held_) return;  // silent from now on, its sockets left open
            boost::asio::async_write(
                to, boost::asio::buffer(b.data(), n),
                [self, &from, &to, &b](boost::system::error_code wec, std::size_t) {
                  if (wec) return self->stop();
                  pump(self, from, to, b);
                });
          });
    }
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      if (tls_) {
        auto pair = std::make_shared<Pair<TlsStream>>(*this, std::move(socket), *tls_);
        pair->near.async_handshake(boost::asio::ssl::stream_base::server,
                                   [pair](boost::system::error_code hec) {
                                     if (hec) return pair->stop();
                                     pair->start();
                                   });
      } else {
        std::make_shared<Pair<tcp::socket>>(*this, std::move(socket))->start();
      }
      accept();
    });
  }

  unsigned short server_port_;
  std::atomic<bool> held_{false};
  std::optional<boost::asio::ssl::context>
      tls_;  // outlives the connections, which the context ends
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
};

}  // namespace marvek::session::workers

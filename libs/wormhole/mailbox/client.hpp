#pragma once

// One WebSocket connection to a rendezvous server, bound to one application and side. Commands
// go out whole; `next` reads the server's messages one at a time and blocks until one arrives,
// or until the connection is found dead (see kSilenceLimit). `abort` may be called from another
// thread: it shuts the socket so a blocked `next` returns.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "wormhole/error/wormhole_error.hpp"
#include "wormhole/mailbox/messages.hpp"

namespace marvek::wormhole::mailbox {

// How long the server may stay silent while we wait on it: after half of it a WebSocket ping goes
// out, and a connection that has brought nothing by its end, not even the pong, is dead (a
// suspend, a dropped network). The set-up (TCP, TLS and WebSocket handshakes) has the same limit.
inline constexpr std::chrono::milliseconds kSilenceLimit{60'000};

// The parts of a "ws://host:port/path" or "wss://host:port/path" URL (the port defaults to 80,
// or to 443 over TLS; the path to "/").
struct WebSocketUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;
};
Result<WebSocketUrl, WormholeError> parse_ws_url(std::string_view url);

class Client {
 public:
  // Connects, reads the welcome and binds. Over TLS ("wss://") the server must prove the URL's
  // host name with a certificate the system trusts (or the file named by SSL_CERT_FILE).
  // Rendezvous when the server cannot be reached, fails that proof or speaks no WebSocket,
  // Server when its welcome refuses clients.
  static Result<Client, WormholeError> connect(std::string_view url, std::string_view appid,
                                               std::string_view side,
                                               std::chrono::milliseconds silence = kSilenceLimit);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  Result<void, WormholeError> send(std::string_view type,
                                   json::Value fields = json::Value::object());
  // The next message; Rendezvous once the connection breaks or is found dead.
  Result<ServerMessage, WormholeError> next();
  // Shuts the socket down (any thread).
  void abort();

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvek::wormhole::mailbox

#pragma once

// A scriptable TLS server on loopback for connection tests. Each accepted connection runs one
// step script: expect frames, send frames or raw bytes, sleep, stall in the middle of a frame,
// announce oversized bodies, reply to requests with frames computed from them, close. It answers
// ALPN with a chosen protocol, asks for a client certificate and reports what it saw (the client
// certificate, resumption, the offered protocols, the frames read). Every wait is bounded and the
// server stops its threads when dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "support/test_certificate.hpp"

namespace marvek::test {

struct ScriptFrame {
  std::uint16_t type = 0;
  Bytes body;
  friend bool operator==(const ScriptFrame&, const ScriptFrame&) = default;
};

class ScriptConnection;

namespace step {
// Reads the next frame, which must be of `type` (frames of other types are skipped first when
// `skip_others`). `check`, when given, must accept its body.
struct ExpectFrame {
  std::uint16_t type = 0;
  bool skip_others = false;
  std::function<bool(ByteView)> check;
};
struct SendFrame {
  std::uint16_t type = 0;
  Bytes body;
};
// Bytes as they are: a bare header, a broken frame, anything.
struct SendRaw {
  Bytes bytes;
};
struct Sleep {
  std::chrono::milliseconds duration{0};
};
// A header announcing `length` body bytes, `sent` of them, then silence for `stall`.
struct StallMidFrame {
  std::uint16_t type = 0;
  std::uint32_t length = 0;
  std::uint32_t sent = 0;
  std::chrono::milliseconds stall{0};
};
// A header with a body length over the limit, and no body.
struct SendOversized {
  std::uint16_t type = 0;
  std::uint32_t length = 8'388'608;
};
// Expects a frame of `type` and sends what `reply` makes of its body (request ids echoed, say).
struct Reply {
  std::uint16_t type = 0;
  std::function<std::vector<ScriptFrame>(ByteView)> reply;
  bool skip_others = false;
};
// Any code, with the connection to read and write.
struct Run {
  std::function<bool(ScriptConnection&)> run;  // false fails the script
};
// Waits until the client closes its side (close_notify or end of stream).
struct ExpectClose {
  std::chrono::milliseconds within{5'000};
};
// Orderly close: close_notify, then the socket.
struct Close {};
// The socket closes at once, without close_notify.
struct Drop {};
}  // namespace step

using Step = std::variant<step::ExpectFrame, step::SendFrame, step::SendRaw, step::Sleep,
                          step::StallMidFrame, step::SendOversized, step::Reply, step::Run,
                          step::ExpectClose, step::Close, step::Drop>;
using Script = std::vector<Step>;

// Expects a Ping next and sends it back, as a voice server does with every Ping (the client
// writes one behind each text message it sends).
inline step::Reply echo_ping() {
  constexpr std::uint16_t kPing = 3;
  return step::Reply{kPing, [](ByteView body) {
                       return std::vector<ScriptFrame>{{kPing, Bytes(body.begin(), body.end())}};
                     }};
}

struct ServerOptions {
  // The leaf; a fresh self-signed "localhost" certificate when none is given.
  std::shared_ptr<const TestCertificate> certificate;
  // Sent after the leaf.
  std::vector<std::shared_ptr<const TestCertificate>> chain;
  // The protocol chosen when the client offers it; none answers no ALPN at all.
  std::optional<std::string> alpn = "marvek/1";
  // Plain TCP: no handshake is ever answered, the script runs on the raw socket.
  bool tls = true;
  // Listen on [::1] instead of 127.0.0.1.
  bool ipv6 = false;
  // The longest any single read, write or handshake step waits.
  std::chrono::milliseconds io_timeout{15'000};
};

// What one connection saw, complete once its script has ended.
struct ConnectionReport {
  Bytes client_certificate;  // DER; empty when the client sent none
  bool session_reused = false;
  std::vector<std::string> offered_alpn;
  std::string selected_alpn;
  std::string server_name;  // SNI; empty when the client sent none
  std::string tls_version;
  std::vector<ScriptFrame> received;  // every frame the script read
  std::vector<std::string> failures;  // empty when the script ran as written
  bool client_closed = false;         // the client ended the stream
};

class ScriptServer {
 public:
  // Connection i runs scripts[i], the last script for every later one.
  static std::unique_ptr<ScriptServer> start(ServerOptions options, std::vector<Script> scripts,
                                             std::string& error);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  const TestCertificate& certificate() const noexcept { return *options_.certificate; }
  // Waits until `count` connections have ended their scripts (or `timeout` passed) and returns
  // the reports of those that did, in order of acceptance.
  std::vector<ConnectionReport> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t accepted() const;

 private:
  ScriptServer() = default;
  void accept_loop();
  void serve(int fd, std::size_t index);

  ServerOptions options_;
  std::vector<Script> scripts_;
  std::shared_ptr<void> ctx_;  // the server's SSL_CTX
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::vector<std::optional<ConnectionReport>> reports_;
};

// The connection a `step::Run` works on.
class ScriptConnection {
 public:
  virtual ~ScriptConnection() = default;
  virtual bool write(ByteView bytes) = 0;
  bool send_frame(std::uint16_t type, ByteView body);
  // The next frame; none on timeout, end of stream or an oversized header.
  virtual std::optional<ScriptFrame> read_frame(std::chrono::milliseconds timeout) = 0;
};

// Header and body of one control frame.
Bytes control_frame(std::uint16_t type, ByteView body);

}  // namespace marvek::test

/*
 * Runs a local murmurd for the voice tests and talks to it as a client, with TLS for control
 * messages and UDP for datagrams. MumbleServer::start writes a configuration into a temporary
 * folder, spawns the server and returns once its port accepts a connection; ControlClient::login
 * then connects to that port and reads frames until the server confirms the session. Frame bodies
 * are built and read by the small protobuf helpers in between. UdpClient passes datagrams through
 * unchanged, so any encryption with the key and nonces kept by login is up to the caller.
 */
#include "mumble_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace marvek::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kServerBinary = "/usr/sbin/murmurd";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A port that is free for both TCP and UDP right now.
std::uint16_t free_port() {
  // Binding to port 0 makes the kernel choose a TCP port, getsockname reads it back into addr, and
  // the same number is then tried for UDP. If UDP has it in use, the next round starts with a new
  // port. Both sockets close on return, so the port is free but not reserved. A result of 0 means
  // that no attempt succeeded.
  for (int attempt = 0; attempt < 20; ++attempt) {
    UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = loopback(0);
    if (::bind(tcp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
    socklen_t len = sizeof addr;
    ::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (::bind(udp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return ntohs(addr.sin_port);
  }
  return 0;
}

// The connection is dropped at once; it only shows that something is listening.
bool tcp_accepts(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback(port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  // Splits milliseconds into the two fields: 1500 becomes 1 s and 500000 µs. A timeout of zero
  // would mean waiting without limit.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow. 300 gives AC
// 02: the low seven bits are 2C, marked with 80, and 300 >> 7 is 2.
void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// The reverse of put_varint: AC 02 gives 2C + (2 << 7) = 300. It reads at most ten bytes and
// returns false if the data ends, or the limit is reached, before a byte without the top bit. By
// then pos has already moved.
bool get_varint(ByteView data, std::size_t& pos, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && pos < data.size(); shift += 7) {
    const std::uint8_t b = data[pos++];
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

// On failure returns null with the reason in why. After a success why can still hold the text of
// an earlier attempt, so callers must test the pointer.
std::unique_ptr<MumbleServer> MumbleServer::start(std::string& why) {
  if (::access(kServerBinary, X_OK) != 0) {
    why = std::string(kServerBinary) + " is missing (tools/bootstrap installs mumble-server)";
    return nullptr;
  }
  // Every attempt has its own folder and port. Leaving an attempt without returning the server
  // destroys it, which stops the process and deletes the folder.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<MumbleServer> server(new MumbleServer);
    char pattern[] = "/tmp/marvek-voice-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why = "mkdtemp failed";
      return nullptr;
    }
    // Stored right after creation so that the destructor removes the folder on each later exit
    // path.
    server->dir_ = pattern;
    server->port_ = free_port();
    const std::string ini = (server->dir_ / "server.ini").string();
    {
      std::ofstream out(ini);
      out << "database=" << (server->dir_ / "server.sqlite").string() << "\n"
          << "host=127.0.0.1\nport=" << server->port_ << "\n"
          << "welcometext=\nusers=20\nbandwidth=130000\nbonjour=false\n";
      // As root the server would switch to its own account, which cannot open our folder.
      if (::geteuid() == 0) out << "uname=root\n";
    }
    const std::string log = (server->dir_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after descriptor 1 was opened on the log, so that standard error lands in the same
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // With -fg the server stays in the foreground, so the spawned pid remains the server's own and
    // can be waited for and signalled.
    const char* argv[] = {kServerBinary, "-ini", ini.c_str(), "-fg", nullptr};
    const int rc = ::posix_spawn(&server->pid_, kServerBinary, &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // Marks that there is no child, so the destructor neither signals nor waits.
      server->pid_ = -1;
      why = "posix_spawn failed";
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
        // waitpid has collected the child and the system may reuse its pid; the destructor must
        // not send a signal to it.
        server->pid_ = -1;
        // The log is copied into why now, because the folder goes away with the server object at
        // the end of this attempt.
        why = "mumble-server exited early:\n" + server->log();
        break;
      }
      if (tcp_accepts(server->port_)) return server;
      std::this_thread::sleep_for(50ms);
    }
    // A positive pid means the server was still running when the 20 s ran out; otherwise the
    // message about the early exit stands.
    if (server->pid_ > 0) why = "mumble-server did not start listening:\n" + server->log();
  }
  return nullptr;
}

// Stops the process before deleting the folder it writes to. SIGTERM gets 5 s to work, then
// SIGKILL follows, and in both cases the child is reaped.
MumbleServer::~MumbleServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // The overload with an error code reports trouble without throwing, as a destructor must not let
  // an exception out.
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string MumbleServer::log() const {
  std::ifstream in(dir_ / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each key holds the field number above three bits of wire type: 08 05 is field 1, type 0, value
// 5. A repeated field keeps its last value. Malformed input ends the parse and returns the fields
// read so far, with no sign of the error.
ProtoFields parse_proto(ByteView body) {
  ProtoFields fields;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::uint64_t key = 0, value = 0;
    if (!get_varint(body, pos, key)) break;
    const auto field = static_cast<std::uint32_t>(key >> 3);
    switch (key & 7) {
      case 0:
        if (!get_varint(body, pos, value)) return fields;
        fields.varints[field] = value;
        break;
      case 1:
        // Fixed-size values are skipped, not stored. If this moves pos beyond the end, the loop
        // condition stops the parse.
        pos += 8;
        break;
      case 5:
        pos += 4;
        break;
      case 2:
        // Compares against the bytes left instead of adding to pos, since a huge length could make
        // the sum wrap around.
        if (!get_varint(body, pos, value) || value > body.size() - pos) return fields;
        fields.bytes[field] = Bytes(body.begin() + static_cast<std::ptrdiff_t>(pos),
                                    body.begin() + static_cast<std::ptrdiff_t>(pos + value));
        pos += value;
        break;
      default:
        // Without a known wire type the length of the value is unknown, so the next key can't be
        // found.
        return fields;
    }
  }
  return fields;
}

void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t value) {
  put_varint(out, std::uint64_t{field} << 3);
  put_varint(out, value);
}

void put_bytes_field(Bytes& out, std::uint32_t field, ByteView value) {
  // Wire type 2 announces a length. Field 3 with "Linux" becomes 1A 05 and the five letters.
  put_varint(out, std::uint64_t{field} << 3 | 2);
  put_varint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

std::unique_ptr<ControlClient> ControlClient::login(std::uint16_t port, const std::string& name,
                                                    std::string& why) {
  std::unique_ptr<ControlClient> c(new ControlClient);
  c->fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback(port);
  if (::connect(c->fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    why = "connect failed";
    return nullptr;
  }
  // Set before the handshake, so a silent server can't block SSL_connect or a later SSL_read
  // forever.
  set_receive_timeout(c->fd_.get(), 10s);
  c->ctx_ = SSL_CTX_new(TLS_client_method());
  // The test server's certificate is self-signed and made at its first start.
  SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_NONE, nullptr);
  c->ssl_ = SSL_new(c->ctx_);
  SSL_set_fd(c->ssl_, c->fd_.get());
  if (SSL_connect(c->ssl_) != 1) {
    why = "TLS handshake failed";
    return nullptr;
  }

  Bytes version;
  // One byte each for the minor and patch number below the major number: 1.3.4.
  put_varint_field(version, 1, 0x010304);
  put_bytes_field(version, 2, as_bytes("marvek voice test"));
  put_bytes_field(version, 3, as_bytes("Linux"));
  put_bytes_field(version, 4, as_bytes("test"));
  Bytes authenticate;
  put_bytes_field(authenticate, 1, as_bytes(name));
  put_varint_field(authenticate, 5, 1);  // opus
  if (!c->send(control::kVersion, version) || !c->send(control::kAuthenticate, authenticate)) {
    why = "sending the login failed";
    return nullptr;
  }
  // Other frames may arrive before ServerSync and are passed over. The 10 s apply to each frame,
  // not to the login as a whole.
  for (;;) {
    auto frame = c->read(10s);
    if (!frame) {
      why = "no ServerSync";
      return nullptr;
    }
    ProtoFields f = parse_proto(frame->body);
    if (frame->type == control::kReject) {
      why = "login rejected";
      return nullptr;
    }
    if (frame->type == control::kVersion && f.varints.contains(1)) {
      const std::uint64_t v1 = f.varints.at(1);
      // Widens the compact version to 16 bits per part with the lowest 16 left zero: 0x010304
      // becomes 0x0001000300040000.
      c->server_version_ = (v1 >> 16) << 48 | ((v1 >> 8) & 0xFF) << 32 | (v1 & 0xFF) << 16;
    }
    if (frame->type == control::kCryptSetup) {
      // Only fields that are present overwrite the stored ones, so a partial message leaves the
      // others as they were.
      if (f.bytes.contains(1)) c->key_ = f.bytes.at(1);
      if (f.bytes.contains(2)) c->client_nonce_ = f.bytes.at(2);
      if (f.bytes.contains(3)) c->server_nonce_ = f.bytes.at(3);
    }
    if (frame->type == control::kServerSync) {
      c->session_ = static_cast<std::uint32_t>(f.varints[1]);
      return c;
    }
  }
}

ControlClient::~ControlClient() {
  // Either pointer can be null when login gave up early. The shutdown still needs the socket,
  // which stays open because fd_ is released after this body has run.
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

// A frame is a 2-byte type and a 4-byte body length, both big-endian, then the body: type 2 with
// 300 bytes starts 00 02 00 00 01 2C.
bool ControlClient::send(std::uint16_t type, ByteView body) {
  Bytes frame{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  return SSL_write(ssl_, frame.data(), static_cast<int>(frame.size())) ==
         static_cast<int>(frame.size());
}

// SSL_read may return less than asked for, so this repeats until n bytes are there. After a false
// result part of the data may be consumed, and the stream no longer starts at a frame.
bool ControlClient::read_exact(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const int got = SSL_read(ssl_, out, static_cast<int>(n));
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<ControlFrame> ControlClient::read(std::chrono::milliseconds timeout) {
  // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling first
  // could time out with a frame at hand. The timeout covers this wait only; the reads below fall
  // under the socket's receive timeout.
  if (SSL_pending(ssl_) == 0) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  }
  std::uint8_t header[6];
  if (!read_exact(header, 6)) return std::nullopt;
  ControlFrame frame;
  frame.type = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
  const std::uint32_t length = std::uint32_t{header[2]} << 24 | std::uint32_t{header[3]} << 16 |
                               std::uint32_t{header[4]} << 8 | header[5];
  // Refuses bodies above 8 MiB (8388608 bytes) before allocating. The body stays unread, so the
  // connection can't be used for further frames.
  if (length > (1u << 23)) return std::nullopt;
  frame.body.resize(length);
  if (!read_exact(frame.body.data(), length)) return std::nullopt;
  return frame;
}

std::optional<UdpClient> UdpClient::open(std::uint16_t port) {
  UdpClient c;
  c.fd_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback(port);
  // Connecting a UDP socket sends nothing; it fixes the peer for send and recv, so success does
  // not show that a server is there.
  if (!c.fd_ || ::connect(c.fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::nullopt;
  return c;
}

bool UdpClient::send(ByteView datagram) {
  return ::send(fd_.get(), datagram.data(), datagram.size(), 0) ==
         static_cast<ssize_t>(datagram.size());
}

std::optional<Bytes> UdpClient::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  Bytes buffer(2048);
  // One call takes one datagram, cut to 2048 bytes if longer. An empty datagram gives an empty
  // buffer, which differs from the nullopt of a timeout or error.
  const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

}  // namespace marvek::test

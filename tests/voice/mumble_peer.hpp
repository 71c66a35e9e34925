#pragma once

// A real mumble-server on a free loopback port with its own ini and database, and the least of
// a client that the voice tests need: a TLS control connection that logs in and reads the
// CryptSetup, and a UDP socket. The control messages are written and read here with a few
// lines of protobuf; the real control codecs live elsewhere.

#include <openssl/ssl.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/fd.hpp"

namespace marvek::test {

class MumbleServer {
 public:
  // Starts the server and waits until it accepts connections; empty when it cannot.
  static std::unique_ptr<MumbleServer> start(std::string& why);
  ~MumbleServer();

  std::uint16_t port() const noexcept { return port_; }
  std::string log() const;

 private:
  MumbleServer() = default;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The fields of one protobuf message, last occurrence of each number.
struct ProtoFields {
  std::map<std::uint32_t, std::uint64_t> varints;
  std::map<std::uint32_t, Bytes> bytes;
};
ProtoFields parse_proto(ByteView body);
void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t value);
void put_bytes_field(Bytes& out, std::uint32_t field, ByteView value);

struct ControlFrame {
  std::uint16_t type = 0;
  Bytes body;
};

namespace control {
inline constexpr std::uint16_t kVersion = 0;
inline constexpr std::uint16_t kUdpTunnel = 1;
inline constexpr std::uint16_t kAuthenticate = 2;
inline constexpr std::uint16_t kPing = 3;
inline constexpr std::uint16_t kReject = 4;
inline constexpr std::uint16_t kServerSync = 5;
inline constexpr std::uint16_t kCryptSetup = 15;
}  // namespace control

class ControlClient {
 public:
  // Connects, sends Version and Authenticate, and reads up to the ServerSync.
  static std::unique_ptr<ControlClient> login(std::uint16_t port, const std::string& name,
                                              std::string& why);
  ~ControlClient();

  bool send(std::uint16_t type, ByteView body);
  // The next frame, or nothing on timeout or a closed connection.
  std::optional<ControlFrame> read(std::chrono::milliseconds timeout);

  std::uint32_t session() const noexcept { return session_; }
  // The server's version in the version_v2 form.
  std::uint64_t server_version() const noexcept { return server_version_; }
  const Bytes& key() const noexcept { return key_; }
  const Bytes& client_nonce() const noexcept { return client_nonce_; }
  const Bytes& server_nonce() const noexcept { return server_nonce_; }

 private:
  ControlClient() = default;
  bool read_exact(std::uint8_t* out, std::size_t n);
  UniqueFd fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::uint32_t session_ = 0;
  std::uint64_t server_version_ = 0;
  Bytes key_, client_nonce_, server_nonce_;
};

// A UDP socket connected to the server.
class UdpClient {
 public:
  static std::optional<UdpClient> open(std::uint16_t port);
  bool send(ByteView datagram);
  // The next datagram, or nothing on timeout.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout);

 private:
  UniqueFd fd_;
};

}  // namespace marvek::test

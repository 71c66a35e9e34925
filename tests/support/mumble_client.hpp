#pragma once

// A blocking TLS client of the Mumble control channel for peer tests: frames go out as given and
// come back through the codec's frame reader, each read bounded by a timeout.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "session/config/server_records.hpp"
#include "session/connection/error.hpp"
#include "session/connection/state.hpp"
#include "session/proto/control.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace marvek::test {

class MumbleClient {
 public:
  // With an identity, the handshake presents its certificate as the client's.
  static std::unique_ptr<MumbleClient> connect(
      std::uint16_t port, std::string& error,
      const session::config::ClientIdentity* identity = nullptr);
  ~MumbleClient();
  MumbleClient(const MumbleClient&) = delete;
  MumbleClient& operator=(const MumbleClient&) = delete;

  bool send(std::uint16_t type, ByteView body);
  // Writes the connection's outgoing frames in order and empties the list.
  bool flush(std::deque<session::connection::OutgoingFrame>& outgoing);

  Result<session::proto::ControlFrame, session::ConnectionError> read(
      std::chrono::milliseconds timeout);
  // Reads until a frame of `type` arrives and returns it; earlier frames go to `before`.
  Result<session::proto::ControlFrame, session::ConnectionError> read_until(
      std::uint16_t type, std::chrono::milliseconds timeout,
      std::vector<session::proto::ControlFrame>* before = nullptr);

  // Sends Version and Authenticate and returns every frame up to and including ServerSync.
  Result<std::vector<session::proto::ControlFrame>, session::ConnectionError> login(
      const std::string& username, const std::string& password = {});
  // The own session from ServerSync, after login.
  std::uint32_t session() const noexcept { return session_; }

 private:
  MumbleClient() = default;
  int fd_ = -1;
  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
  std::uint32_t session_ = 0;
};

}  // namespace marvek::test

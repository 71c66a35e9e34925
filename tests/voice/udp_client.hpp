#pragma once

// A UDP socket connected to a server on 127.0.0.1, for voice peer tests.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "base/fd.hpp"

namespace marvek::test {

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

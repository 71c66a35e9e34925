/*
 * Connects a loopback UDP socket whose send and receive each move one datagram, with poll bounding
 * the wait.
 */
#include "udp_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace marvek::test {

std::optional<UdpClient> UdpClient::open(std::uint16_t port) {
  UdpClient c;
  c.fd_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // For UDP this only fixes the peer address, so success does not show that a server is listening.
  if (!c.fd_ || ::connect(c.fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::nullopt;
  }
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
  const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
  // A refused port can surface here as an error, while an empty datagram gives 0 and returns empty
  // Bytes.
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

}  // namespace marvek::test

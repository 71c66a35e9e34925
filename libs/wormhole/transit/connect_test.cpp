#include "wormhole/transit/connect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

namespace marvek::wormhole::transit {
namespace {

using namespace std::chrono_literals;

// A WebSocket relay that takes the connection and never answers its handshake, plain or over
// TLS, costs the set-up its own deadline and no more.
TEST(TransitConnect, ARelayThatNeverAnswersItsHandshakeCostsOnlyTheDeadline) {
  // Connections wait in the backlog, never accepted: the kernel completes them, nobody answers.
  const UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(silent);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent.get(), 16), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  SecretBytes key(32);
  const PeerTransit peer{{false, true}, {}, {}};
  for (const std::string scheme : {"ws", "wss"}) {
    ConnectOptions options;
    options.role = Role::Sender;
    options.transit_key = key.view();
    options.side = "0123456789abcdef";
    options.ours = {false, true};
    options.relays = {parse_relay_url(scheme + "://127.0.0.1:" + port + "/").value()};
    options.peer = &peer;
    options.timeout = 500ms;
    const auto start = std::chrono::steady_clock::now();
    const auto pipe = connect(options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(pipe.has_value()) << scheme;
    EXPECT_EQ(pipe.error().kind(), WormholeError::Kind::Transit) << scheme;
    EXPECT_LT(took, 10s) << scheme;
  }
}

}  // namespace
}  // namespace marvek::wormhole::transit

/*
 * Checks relay URLs against tables of accepted and refused forms, then sends a transit message
 * through `transit_message` and `parse_transit` and compares what comes back. A last message,
 * written by hand, holds only entries that the reader must skip without failing as a whole.
 */
#include "wormhole/transit/hints.hpp"

#include <gtest/gtest.h>

namespace marvek::wormhole::transit {
namespace {

TEST(TransitHints, RelayUrls) {
  using S = RelayHint::Scheme;
  struct Case {
    const char* url;
    S scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case good[] = {
      {"tcp:relay.example:4001", S::Tcp, "relay.example", 4001, ""},
      {"tcp://127.0.0.1:4001/", S::Tcp, "127.0.0.1", 4001, ""},
      {"tcp:[::1]:9", S::Tcp, "::1", 9, ""},
      {"ws://h:80/relay", S::Ws, "h", 80, "/relay"},
      {"ws://h:443", S::Ws, "h", 443, "/"},
      {"wss://relay.example:443/v1", S::Wss, "relay.example", 443, "/v1"},
  };
  for (const Case& c : good) {
    const auto h = parse_relay_url(c.url);
    // Asserted, not expected: the lines below dereference the result.
    ASSERT_TRUE(h.has_value()) << c.url << ": " << h.error().message();
    EXPECT_EQ(h->scheme, c.scheme) << c.url;
    EXPECT_EQ(h->address, (TcpHint{c.host, c.port})) << c.url;
    EXPECT_EQ(h->path, c.path) << c.url;
  }
  // Each entry breaks one rule: "tcp:h:65536" is one past the highest port, "tcp::5" has an empty
  // host, "ws:h:1" lacks the slashes that only tcp may omit, and "tcp:h:1x" has text after the
  // digits.
  for (const char* bad :
       {"http://h:1/", "tcp:h", "tcp:h:0", "tcp:h:65536", "tcp::5", "ws:h:1", "wss:h:1", "wss://h/", "tcp:h:1x"}) {
    const auto h = parse_relay_url(bad);
    ASSERT_FALSE(h.has_value()) << bad;
    EXPECT_EQ(h.error().kind(), WormholeError::Kind::InvalidRelay) << bad;
  }
  EXPECT_EQ(parse_relay_url("udp://h:1").error().message(),
            "unknown relay scheme \"udp\" (known: tcp, ws, wss)");
}

// The direct ability is off while a direct hint is given, which shows that the hint travels
// regardless of the ability.
TEST(TransitHints, MessageReadsBack) {
  const json::Value m = transit_message({false, true}, {{"10.0.0.1", 5000}},
                                        {RelayHint{RelayHint::Scheme::Tcp, {"r", 4001}, {}}});
  const auto peer = parse_transit(m);
  ASSERT_TRUE(peer.has_value());
  EXPECT_FALSE(peer->abilities.direct);
  EXPECT_TRUE(peer->abilities.relay);
  EXPECT_EQ(peer->direct, (std::vector<TcpHint>{{"10.0.0.1", 5000}}));
  ASSERT_EQ(peer->relays.size(), 1U);
  EXPECT_EQ(peer->relays[0].address, (TcpHint{"r", 4001}));

  // Unknown hint types and broken hints are skipped.
  const auto odd = parse_transit(json::parse(R"({"abilities-v1":[{"type":"tor-tcp-v1"}],
      "hints-v1":[{"type":"tor-tcp-v1","hostname":"x.onion","port":1},
                  {"type":"direct-tcp-v1","hostname":"h","port":70000},
                  {"type":"direct-tcp-v1","hostname":"h"},{"type":"relay-v1","hints":[7]}]})")
                                     .value());
  // Port 70000 is out of range, the next hint has no port, and the relay's 7 is no object, yet the
  // message as a whole parses.
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(odd->direct.empty());
  EXPECT_TRUE(odd->relays.empty());
  EXPECT_FALSE(odd->abilities.direct || odd->abilities.relay);
}

}  // namespace
}  // namespace marvek::wormhole::transit

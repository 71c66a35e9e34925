#include "session/udp/path.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <vector>

#include "base/runtime.hpp"

namespace marvek::session::udp {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Bytes kKey(16, 0x11);
const Bytes kClientNonce(16, 0x22);
const Bytes kServerNonce(16, 0x33);

class PathTest : public ::testing::Test {
 protected:
  // A path whose socket is never opened: every UDP send fails, which the schedule ignores.
  UdpVoicePath path(bool with_keys = true, bool force_tcp = false) {
    UdpVoicePath p(asio::ip::udp::socket(io_), clock_.now(), force_tcp);
    if (with_keys)
      install_keys(p, *new_crypt_state(kKey, kClientNonce, kServerNonce), clock_.now());
    return p;
  }
  // What the server sends: sealed with its own direction of the keys.
  Bytes from_server(ByteView plain) {
    Bytes sealed(plain.size() + kCryptOverhead);
    EXPECT_TRUE(encrypt_voice(server_, plain, sealed).ok);
    return sealed;
  }
  // One tick: whether a UDP ping went out and whether the tunnel ping is due.
  std::pair<bool, bool> tick(UdpVoicePath& p) {
    const auto before = p.last_ping;
    std::optional<Bytes> tunnel;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          tunnel = co_await maybe_ping(p, 1'000'000, 0, clock_.now());
        },
        asio::detached);
    io_.restart();
    io_.run();
    return {p.last_ping != before, tunnel.has_value()};
  }

  asio::io_context io_;
  runtime::ManualClock clock_{runtime::Clock::time_point(std::chrono::hours(5))};
  VoiceCryptState server_ = *new_crypt_state(kKey, kServerNonce, kClientNonce);
};

TEST_F(PathTest, UnansweredPingsBackOffAndTunnelReportsFollowTheSchedule) {
  UdpVoicePath p = path();
  std::vector<int> pings, tunnels;
  for (int t = 0; t <= 46; ++t) {
    const auto [pinged, tunnelled] = tick(p);
    if (pinged) pings.push_back(t);
    if (tunnelled) tunnels.push_back(t);
    clock_.advance(seconds(1));
  }
  // Every second for the first 15 s after opening, then every 10 s; a tunnelled ping once a
  // ping has gone unanswered for more than 1.5 s: every third ping, then every second one.
  EXPECT_EQ(pings,
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 25, 35, 45}));
  EXPECT_EQ(tunnels, (std::vector<int>{2, 5, 8, 11, 14, 25, 45}));
}

TEST_F(PathTest, ForceTcpAndMissingKeysNeverPing) {
  for (const bool forced : {true, false}) {
    UdpVoicePath p = path(/*with_keys=*/forced, forced);
    for (int t = 0; t < 5; ++t) {
      EXPECT_EQ(tick(p), std::make_pair(false, false));
      clock_.advance(seconds(1));
    }
  }
}

TEST_F(PathTest, FirstReplyMakesThePathUsableAndLostRepliesAreReportedAtOnce) {
  UdpVoicePath p = path();
  EXPECT_EQ(tick(p), std::make_pair(true, false));
  EXPECT_FALSE(usable(p, clock_.now()));
  const Bytes reply = from_server(encode_ping(0, 999'990));
  EXPECT_EQ(receive_voice(p, reply, 1'000'000, clock_.now()), VoiceReceive(receive::Ping{999'990}));
  EXPECT_TRUE(usable(p, clock_.now()));
  EXPECT_EQ(p.ping_count, 1u);
  EXPECT_EQ(p.ping_mean, 10.0F);
  EXPECT_EQ(p.ping_variance, 0.0F);

  // Usable: a ping every 2 s and no report while replies stop, until the reply is 5 s old.
  std::vector<int> pings, tunnels;
  for (int t = 1; t <= 6; ++t) {
    clock_.advance(seconds(1));
    const auto [pinged, tunnelled] = tick(p);
    if (pinged) pings.push_back(t);
    if (tunnelled) tunnels.push_back(t);
  }
  EXPECT_EQ(pings, (std::vector<int>{2, 4, 5, 6}));
  EXPECT_EQ(tunnels, (std::vector<int>{5})) << "was alive, now not: reported at once";
  EXPECT_FALSE(usable(p, clock_.now()));
}

// Ticks are handled a little after their second: a ping due every 2 s still goes every second
// tick when the second of them runs a millisecond early against the first, so one lost reply
// leaves the path usable.
TEST_F(PathTest, PingsKeepTheirCadenceWhenTicksRunLate) {
  UdpVoicePath p = path();
  EXPECT_EQ(tick(p), std::make_pair(true, false));
  const Bytes reply = from_server(encode_ping(0, 999'990));
  (void)receive_voice(p, reply, 1'000'000, clock_.now());
  ASSERT_TRUE(usable(p, clock_.now()));
  std::vector<int> pings;
  for (int t = 1; t <= 4; ++t) {
    clock_.advance(t % 2 == 1 ? milliseconds(1'000) : milliseconds(999));
    const auto [pinged, tunnelled] = tick(p);
    EXPECT_FALSE(tunnelled) << t;
    if (pinged) pings.push_back(t);
  }
  EXPECT_EQ(pings, (std::vector<int>{2, 4}));
}

// CELT (type 3) and Speex (type 2) voice over UDP names its talker, who gets the same notice as
// through the tunnel; other undecodable voice names nobody.
TEST_F(PathTest, LegacyCodecVoiceNamesItsTalker) {
  UdpVoicePath p = path();
  struct Case {
    Bytes plain;
    VoiceReceive expected;
  };
  const std::vector<Case> cases = {
      {Bytes{0x60, 0x05, 0x01, 0x02}, receive::LegacyCodec{5}},
      {Bytes{0x40, 0x81, 0x02, 0x01}, receive::LegacyCodec{0x102}},
      {Bytes{0x60}, receive::Nothing{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receive_voice(p, from_server(c.plain), 1'000'000, clock_.now()), c.expected);
  }
}

TEST_F(PathTest, PingStatisticsKeepARunningMeanAndSmoothedVariance) {
  UdpVoicePath p = path();
  struct Row {
    std::uint64_t sent;
    std::uint64_t now;
    std::uint32_t count;
    float mean;
    float variance;
  };
  const Row rows[] = {
      {1000, 1010, 1, 10.0F, 0.0F},
      {2000, 2030, 2, 20.0F, 40.0F},  // d = 20: 0.1 × 400
      {3000, 3020, 3, 20.0F, 36.0F},  // d = 0
      {5000, 4000, 3, 20.0F, 36.0F},  // sent later than now: a Ping, statistics unchanged
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    const Bytes reply = from_server(encode_ping(0, row.sent));
    EXPECT_EQ(receive_voice(p, reply, row.now, clock_.now()),
              VoiceReceive(receive::Ping{row.sent}));
    EXPECT_EQ(p.ping_count, row.count);
    EXPECT_FLOAT_EQ(p.ping_mean, row.mean);
    EXPECT_FLOAT_EQ(p.ping_variance, row.variance);
  }
}

TEST_F(PathTest, LastingDecryptionFailuresAskForOneResyncPerFiveSeconds) {
  UdpVoicePath p = path();
  const Bytes short_datagram{1, 2, 3};
  const Bytes garbage(40, 0xAB);
  EXPECT_EQ(receive_voice(p, short_datagram, 0, clock_.now()), VoiceReceive(receive::Nothing{}));
  clock_.advance(seconds(6));
  EXPECT_EQ(receive_voice(p, short_datagram, 0, clock_.now()), VoiceReceive(receive::Resync{}));
  for (int i = 0; i < 5; ++i) {
    clock_.advance(seconds(1));
    EXPECT_EQ(receive_voice(p, garbage, 0, clock_.now()), VoiceReceive(receive::Nothing{})) << i;
  }
  clock_.advance(milliseconds(1));
  EXPECT_EQ(receive_voice(p, garbage, 0, clock_.now()), VoiceReceive(receive::Resync{}));
  // Without keys nothing is even tried.
  UdpVoicePath bare = path(false);
  clock_.advance(seconds(10));
  EXPECT_EQ(receive_voice(bare, garbage, 0, clock_.now()), VoiceReceive(receive::Nothing{}));
}

TEST_F(PathTest, VoiceGoesByUdpOnlyWhileUsable) {
  UdpVoicePath p = path();
  const Bytes packet{0x20, 0x01};
  auto route = [&](UdpVoicePath* target) {
    VoiceRoute out = VoiceRoute::Udp;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> { out = co_await send_voice(target, packet, clock_.now()); },
        asio::detached);
    io_.restart();
    io_.run();
    return out;
  };
  EXPECT_EQ(route(nullptr), VoiceRoute::Tunnel);
  EXPECT_EQ(route(&p), VoiceRoute::Tunnel) << "no reply yet";
  const Bytes reply = from_server(encode_ping(0, 1));
  (void)receive_voice(p, reply, 2, clock_.now());
  // Usable, but this socket was never opened: the failed send falls back to the tunnel.
  EXPECT_EQ(route(&p), VoiceRoute::Tunnel);
}

}  // namespace
}  // namespace marvek::session::udp

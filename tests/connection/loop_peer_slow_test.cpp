// A connection to a real mumble-server kept for 40 s: still connected, TCP pings on ticks 1, 6,
// 11 and so on with their statistics after sync, and UDP usable from the first ping reply.

#include "loop_fixture.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::ConnectionError;
using session::connection::event::Connected;
using session::connection::event::PingStats;

using LoopPeerSlow = LoopFixture;

TEST_F(LoopPeerSlow, StaysConnectedWithPingsAndUdp) {
  std::string error;
  auto server = MumbleServer::start({}, error);
  ASSERT_TRUE(server) << error;
  start("127.0.0.1", server->port(), std::nullopt, login());
  auto& first = finish();
  ASSERT_FALSE(first.has_value());
  ASSERT_EQ(first.error().kind(), ConnectionError::Kind::CertificateConfirmation);
  const std::string pin = first.error().fingerprint();

  start("127.0.0.1", server->port(), pin, login());
  ASSERT_TRUE(run_until([&] { return !events_of<Connected>().empty(); }, 10s));
  // Statistics are only reported once synced: the first one shows the login reached ServerSync.
  ASSERT_TRUE(run_until([&] { return !events_of<PingStats>().empty(); }, 10s)) << server->log();
  // UDP becomes usable with the first UDP ping reply, which the liveness change reports at once.
  ASSERT_TRUE(run_until(
      [&] {
        for (const auto& s : events_of<PingStats>()) {
          if (s.udp_alive) return true;
        }
        return false;
      },
      10s))
      << server->log();

  run_for(40s);
  ASSERT_FALSE(outcome_) << outcome_->error().debug() << server->log();
  const auto stats = events_of<PingStats>();
  // One TCP Ping every five ticks: eight or nine in 40 s, plus the liveness change.
  EXPECT_GE(stats.size(), 8u);
  EXPECT_LE(stats.size(), 12u);
  EXPECT_GT(stats.back().tcp_packets, 5u) << "the server answers every TCP Ping";
  EXPECT_GT(stats.back().udp_packets, 10u) << "UDP pings every 2 s while usable";
  EXPECT_TRUE(stats.back().udp_alive);
  EXPECT_FALSE(stats.back().udp_unusable);
  EXPECT_GE(stats.back().good, 10u);

  commands_.reset();
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return outcome_.has_value(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 2s);
  EXPECT_TRUE(outcome_->has_value()) << outcome_->error().debug();
}

}  // namespace
}  // namespace marvek::test

/*
 * Checks the control connection's round-trip statistic, the schedule of its Pings, and the numbers
 * a ConnectionState gives to the ping event and to the outgoing Ping. The samples go one after
 * another into a single object, so each row's expectation rests on the rows before it. The event
 * test builds its numbers first without a voice path and then with one in the same state.
 */
#include "session/connection/tick.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <limits>

namespace marvek::session::connection {
namespace {

// The first accepted sample sets the mean and leaves the variance at 0. For 50 after 30, d is 20
// and the mean moves by 20 / 2 to 40. The expected variances fit nine tenths of the old value plus
// a tenth of d squared: 0.1 * 400 = 40, then 0.9 * 40 = 36.
TEST(TcpPing, SamplesKeepARunningMeanAndIgnoreWhatIsNotARoundTrip) {
  struct Row {
    float sample;
    std::uint32_t count;
    float mean;
    float variance;
  };
  const Row rows[] = {
      {30.0F, 1, 30.0F, 0.0F},         {std::numeric_limits<float>::infinity(), 1, 30.0F, 0.0F},
      {std::nanf(""), 1, 30.0F, 0.0F}, {-1.0F, 1, 30.0F, 0.0F},
      {50.0F, 2, 40.0F, 40.0F},  // d = 20
      {40.0F, 3, 40.0F, 36.0F},  // d = 0
  };
  TcpPingStats stats;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sample);
    add_tcp_ping_sample(stats, row.sample);
    EXPECT_EQ(stats.count, row.count);
    EXPECT_FLOAT_EQ(stats.mean, row.mean);
    EXPECT_FLOAT_EQ(stats.variance, row.variance);
  }
  // A full counter stays full; wrapping to 0 would make the next sample look like the first.
  stats.count = std::numeric_limits<std::uint32_t>::max();
  add_tcp_ping_sample(stats, 40.0F);
  EXPECT_EQ(stats.count, std::numeric_limits<std::uint32_t>::max());
}

TEST(TcpPing, GoesOutEveryFifthTickFromTheFirstAndOnLivenessChanges) {
  std::vector<std::uint64_t> due;
  for (std::uint64_t tick = 1; tick <= 12; ++tick) {
    if (tcp_ping_due(tick, false, false)) due.push_back(tick);
  }
  EXPECT_EQ(due, (std::vector<std::uint64_t>{1, 6, 11}));
  // Tick 3 is off the schedule, so the one flag set here is what makes the Ping due.
  EXPECT_TRUE(tcp_ping_due(3, true, false));
  EXPECT_TRUE(tcp_ping_due(3, false, true));
}

TEST(PingStatsEvent, CarriesThePingsNumbersAndTheUdpFlags) {
  boost::asio::io_context io;
  ConnectionState state;
  state.tcp_ping = {4, 12.5F, 3.0F};
  auto without_path = ping_stats(state, false);
  EXPECT_EQ(without_path.tcp_packets, 4u);
  EXPECT_EQ(without_path.tcp_ping_avg, 12.5F);
  EXPECT_EQ(without_path.udp_packets, 0u);
  EXPECT_TRUE(without_path.udp_unusable);

  const auto now = std::chrono::steady_clock::now();
  state.voice_crypt.emplace(boost::asio::ip::udp::socket(io), now, false);
  state.voice_crypt->ping_count = 7;
  state.voice_crypt->ping_mean = 2.0F;
  auto with_path = ping_stats(state, true);
  EXPECT_EQ(with_path.udp_packets, 7u);
  EXPECT_EQ(with_path.udp_ping_avg, 2.0F);
  EXPECT_EQ(with_path.good, 0u) << "no crypt state yet";
  EXPECT_TRUE(with_path.udp_alive);
  EXPECT_FALSE(with_path.udp_unusable);
  EXPECT_FALSE(udp_alive(state, now)) << "no keys, no reply";

  const proto::Ping ping = tick_ping(state, 1234);
  EXPECT_EQ(ping.timestamp, 1234u);
  EXPECT_EQ(ping.udp_packets, 7u);
  EXPECT_EQ(ping.tcp_packets, 4u);
  EXPECT_EQ(ping.resync, 0u) << "every field present";

  state.voice_crypt->force_tcp = true;
  EXPECT_TRUE(ping_stats(state, false).udp_unusable);
}

}  // namespace
}  // namespace marvek::session::connection

/*
 * Checks the bitrate rules for a single server, then for several servers sharing one encoder, and
 * finally the filter over server ids. Entries come from one helper that makes them connected and
 * unmuted by default, and the tests then change one property at a time to see which servers still
 * count.
 */
#include "client/client/voice_limits.hpp"

#include <gtest/gtest.h>

namespace marvek::client::client {
namespace {

using R = VoiceQualityLimits::Reason;

// Without a limit the entry gets no config at all, which exercises the fallback to the default
// bandwidth.
ServerEntry server(std::string id, std::optional<std::uint32_t> limit, bool muted = false) {
  ServerEntry e;
  e.id = std::move(id);
  e.connection = ServerEntry::Connection::Connected;
  e.self_mute = muted;
  if (limit) {
    e.server_config.emplace();
    e.server_config->max_bandwidth = *limit;
  }
  return e;
}

TEST(VoiceQualityLimits, OneServer) {
  struct Case {
    std::optional<std::uint32_t> limit;
    std::uint32_t requested;
    VoiceQualityLimits want;
  };
  // Expected values read as clamped request, server bandwidth, effective bitrate and reason. With
  // no limit, 32,000 is raised to 64,000 and 72,000 less 24,000 leaves 48,000. The 29,999 and
  // 30,000 rows sit on either side of the voice minimum, and 10,000 is below the packet overhead
  // itself.
  const Case cases[] = {
      {std::nullopt, 32'000, {64'000, 72'000, 48'000, R::ServerBandwidth}},
      {128'000, 40'000, {64'000, 128'000, 64'000, R::AsRequested}},
      {1'000'000, 300'000, {256'000, 1'000'000, 256'000, R::AsRequested}},
      {29'999, 64'000, {64'000, 29'999, 0, R::NoVoice}},
      {30'000, 64'000, {64'000, 30'000, 6'000, R::ServerBandwidth}},
      {10'000, 64'000, {64'000, 10'000, 0, R::NoVoice}},
  };
  for (const auto& c : cases) {
    // The case without a limit shows up as 0 in a failure trace.
    SCOPED_TRACE(c.limit.value_or(0));
    const std::vector servers{server("a", c.limit)};
    EXPECT_EQ(voice_quality_limits(servers, 0, c.requested), c.want);
  }
  // Row 1 is one past the end of a list of one.
  EXPECT_FALSE(voice_quality_limits({server("a", 1)}, 1, 64'000));
}

TEST(VoiceQualityLimits, TransmittingServersShareTheSmallestBitrate) {
  std::vector servers{server("a", 1'000'000), server("b", 72'000)};
  EXPECT_EQ(voice_quality_limits(servers, 0, 128'000),
            (VoiceQualityLimits{128'000, 1'000'000, 48'000, R::OtherServer}));
  // Both servers end at 48,000, but the one that sets the value reports its own bandwidth as the
  // reason.
  EXPECT_EQ(voice_quality_limits(servers, 1, 128'000),
            (VoiceQualityLimits{128'000, 72'000, 48'000, R::ServerBandwidth}));
  servers[1].self_mute = true;
  EXPECT_EQ(voice_quality_limits(servers, 0, 128'000),
            (VoiceQualityLimits{128'000, 1'000'000, 128'000, R::AsRequested}));
  // An end-to-end server and a merely connecting one do not transmit.
  servers[1].self_mute = false;
  servers[1].capabilities = {"e2ee/1"};
  EXPECT_EQ(voice_quality_limits(servers, 0, 128'000)->reason, R::AsRequested);
  // The capability has to match as a whole: "e2ee/10" is not "e2ee/1", so the server counts as
  // plain voice again.
  servers[1].capabilities = {"e2ee/10"};
  EXPECT_EQ(voice_quality_limits(servers, 0, 128'000)->reason, R::OtherServer);
  // The capability stays as it was, so only the connection state changes the outcome here.
  servers[1].connection = ServerEntry::Connection::Connecting;
  EXPECT_EQ(voice_quality_limits(servers, 0, 128'000)->reason, R::AsRequested);
}

TEST(OtherTransmittingVoiceServers, KeepsTheGivenOrder) {
  std::vector servers{server("a", 1), server("b", 1, true), server("c", 1), server("d", 1),
                      server("e", 1)};
  servers[2].connection = ServerEntry::Connection::Connecting;
  servers[3].capabilities = {"e2ee/1"};
  servers[4].self_deaf = true;
  servers.push_back(server("f", 1));
  servers.back().connection = ServerEntry::Connection::Disconnected;
  servers.push_back(server("g", 1));
  // "a" is excluded, "missing" has no entry, "b" is muted, "d" is end-to-end, "e" is deafened and
  // "f" is disconnected. The rest follow the order of the ids, so "g" precedes "c" although the
  // server list has them the other way round.
  EXPECT_EQ(other_transmitting_voice_servers({"g", "missing", "a", "b", "c", "d", "e", "f"}, "a",
                                             servers),
            (std::vector<std::string>{"g", "c"}));
}

}  // namespace
}  // namespace marvek::client::client

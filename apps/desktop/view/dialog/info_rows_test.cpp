#include "view/dialog/info_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "view/settings/settings_window.hpp"

namespace marvek::desktop::dialogs {
namespace {

using client::client::ServerEntry;
using Reason = client::client::VoiceQualityLimits::Reason;

// The rows by number, for the cases that look at a few of them.
std::map<std::size_t, std::string> by_number(const std::vector<InfoRow>& rows) {
  std::map<std::size_t, std::string> out;
  for (const InfoRow& r : rows) out[r.number] = r.value;
  return out;
}

ServerEntry server_with_user() {
  ServerEntry e;
  e.own_session = 1;
  client::client::ConversationRecord lobby;
  lobby.target = client::client::ConversationTarget::channel(3);
  lobby.title = "Lobby";
  e.conversations.push_back(lobby);
  auto& bob = e.users[7];
  bob.session = 7;
  bob.name = "bob";
  bob.channel = 3;
  e.users[1].session = 1;
  e.users[1].name = "me";
  return e;
}

TEST(InfoRows, OpusByVersion) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"1.2.4", true},
      {"1.2.4.1", true},
      {"1.3", true},
      {"1.2", false},
      {"1.2.3", false},
      {"1.x.2.4", true},
      {"1..2.4", true},
      {"v1.3", true},
      {"", false},
      {"abc", false},
      {"+1.+2.+4", true},
      {"1.2.-4", false},
      {"1.2.4294967296.5", true},  // the oversized piece is skipped: 1, 2, 5
  };
  for (const auto& [version, opus] : cases)
    EXPECT_EQ(supports_opus_version(version), opus) << version;
}

TEST(InfoRows, AUserWithoutStatisticsShowsWhoTheyAreAndLoading) {
  ServerEntry e = server_with_user();
  session::settings::ClientSettings settings;
  e.users[7].hash = "h7";
  settings.nicknames["h7"] = "Bobby";
  settings.friends["h7"] = "robert";
  const std::vector<InfoRow> rows = user_info_rows(e, 7, settings);
  std::vector<std::size_t> order;
  for (const InfoRow& r : rows) order.push_back(r.number);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 14, 15, 3, 13}));
  const auto v = by_number(rows);
  EXPECT_EQ(v.at(0), "Lobby");
  EXPECT_EQ(v.at(1), "No");
  EXPECT_EQ(v.at(2), "h7");
  EXPECT_EQ(v.at(14), "bob");
  EXPECT_EQ(v.at(15), "Yes, added as robert");
  EXPECT_EQ(v.at(3), "Talking normally");
  EXPECT_EQ(v.at(13), "Loading\u2026");

  // Added under the current name, no nickname, flags in their order.
  settings.friends["h7"] = "bob";
  settings.nicknames.clear();
  e.users[7].muted = true;
  e.users[7].self_deafened = true;
  e.users[7].recording = true;
  e.users[7].registered_id = 5;
  const auto again = by_number(user_info_rows(e, 7, settings));
  EXPECT_FALSE(again.contains(14));
  EXPECT_EQ(again.at(15), "Yes");
  EXPECT_EQ(again.at(1), "Yes");
  EXPECT_EQ(again.at(3), "server-muted, deafened, recording");
  EXPECT_TRUE(user_info_rows(e, 99, settings).empty());
}

TEST(InfoRows, StatisticsRowsAndTheCodec) {
  ServerEntry e = server_with_user();
  const session::settings::ClientSettings settings;
  session::connection::UserStatsReport stats;
  stats.session = 7;
  stats.release = "1.5.0";
  stats.version = "1.5.0";
  stats.os = "Linux";
  stats.onlinesecs = 3725;
  stats.idlesecs = 59;
  stats.udp_ping_avg = 12.4f;
  stats.tcp_ping_avg = 30.6f;
  stats.bandwidth = 16000;
  stats.address = "10.0.0.1";
  stats.from_client = session::proto::Stats{10, 1, 2, std::nullopt};
  e.user_statistics[7] = stats;
  const auto v = by_number(user_info_rows(e, 7, settings));
  EXPECT_FALSE(v.contains(13));
  EXPECT_EQ(v.at(4), "1.5.0 \u00b7 protocol 1.5.0");
  EXPECT_EQ(v.at(6), "1 h 2 min");
  EXPECT_EQ(v.at(7), "59 s");
  EXPECT_EQ(v.at(8), "UDP 12 ms \u00b7 TCP 31 ms");
  EXPECT_EQ(v.at(9), "10 good \u00b7 1 late \u00b7 2 lost");
  EXPECT_EQ(v.at(16), "Not reported");
  EXPECT_EQ(v.at(10), "128.0 kbit/s");
  EXPECT_EQ(v.at(12), "Opus");

  // The codec: own session, legacy set, then the version and the reported flag.
  struct Case {
    std::uint32_t session;
    bool legacy;
    std::optional<std::string> version;
    std::optional<bool> opus;
    std::optional<std::string> codec;
  };
  const std::vector<Case> cases{
      {1, true, "1.2.3", false, "Opus"},
      {7, true, "1.5.0", true, "Legacy (CELT/Speex)"},
      {7, false, "1.2.4", std::nullopt, "Opus"},
      {7, false, "1.2.3", std::nullopt, std::nullopt},
      {7, false, std::nullopt, std::nullopt, std::nullopt},
      {7, false, "1.2.3", false, "Legacy (CELT/Speex)"},
      {7, false, "1.2.3", true, "Opus"},
  };
  for (const Case& c : cases) {
    ServerEntry s = server_with_user();
    if (c.legacy) s.legacy_codec_users.insert(c.session);
    session::connection::UserStatsReport r;
    r.version = c.version;
    r.opus = c.opus;
    s.user_statistics[c.session] = r;
    const auto rows = by_number(user_info_rows(s, c.session, settings));
    EXPECT_EQ(rows.contains(12) ? std::optional(rows.at(12)) : std::nullopt, c.codec)
        << c.session << c.version.value_or("-");
    EXPECT_EQ(rows.at(9), "Not reported");
    EXPECT_FALSE(rows.contains(4) && !c.version);
  }
}

TEST(InfoRows, TheBitrateSummary) {
  const std::vector<std::pair<client::client::VoiceQualityLimits, std::string>> cases{
      {{128'000, 0, 128'000, Reason::AsRequested}, "128 kb/s"},
      {{128'000, 0, 48'000, Reason::ServerBandwidth}, "48 of 128 kb/s \u00b7 server limit"},
      {{96'000, 0, 64'000, Reason::OtherServer}, "64 of 96 kb/s \u00b7 shared encoder"},
      {{64'000, 0, 0, Reason::AsRequested}, "not sending (requested 64 kb/s)"},
      {{64'000, 0, 0, Reason::NoVoice}, "Not sending \u00b7 server limit"},
      {{72'500, 0, 72'500, Reason::AsRequested}, "72.5 kb/s"},
  };
  for (const auto& [limits, text] : cases) EXPECT_EQ(settings::voice_bitrate_summary(limits), text);
}

TEST(InfoRows, ConnectionRowsFollowTheMeasurementsTheConfigurationAndTheCapabilities) {
  std::vector<ServerEntry> servers(1);
  ServerEntry& e = servers[0];
  e.bookmark.host = "voice.example";
  e.bookmark.port = 64738;
  e.bookmark.certificate_sha256 = "ab12";
  const auto numbers = [&] {
    std::vector<std::size_t> out;
    for (const InfoRow& r : connection_rows(servers, 0, 128'000)) out.push_back(r.number);
    return out;
  };
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3}));
  auto v = by_number(connection_rows(servers, 0, 128'000));
  EXPECT_EQ(v.at(0), "voice.example:64738");
  EXPECT_EQ(v.at(1), "Disconnected");
  EXPECT_EQ(v.at(2), "ab12");

  e.connection = ServerEntry::Connection::Connected;
  e.statistics.tcp_forced = true;
  e.statistics.udp_ping_avg = 20.34f;
  e.statistics.udp_ping_count = 4;
  e.server_config = session::connection::ServerConfigRecord{};
  e.server_config->message_length = 0;
  e.server_config->allow_html = true;
  e.server_config->max_bandwidth = 72'500;
  e.server_config->max_users = 50;
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
  v = by_number(connection_rows(servers, 0, 128'000));
  EXPECT_EQ(v.at(4), "TCP (forced)");
  EXPECT_EQ(v.at(5), "20.3 ms (4 pings)");
  EXPECT_EQ(v.at(8), "Unlimited \u00b7 HTML allowed");
  EXPECT_EQ(v.at(9), "131072 characters");
  EXPECT_EQ(v.at(10), "50");
  EXPECT_EQ(v.at(11), "72 kbit/s");
  e.statistics.udp_active = true;
  EXPECT_EQ(by_number(connection_rows(servers, 0, 128'000)).at(4), "UDP");
  e.statistics.udp_active = false;
  e.statistics.tcp_forced = false;
  EXPECT_EQ(by_number(connection_rows(servers, 0, 128'000)).at(4), "TCP tunnel (UDP unavailable)");

  // End-to-end voice: no bitrate row; no maximum: no max rows.
  e.capabilities = {"e2ee/1"};
  e.server_config->max_bandwidth.reset();
  e.server_config->max_users.reset();
  e.server_config->allow_html = false;
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(by_number(connection_rows(servers, 0, 128'000)).at(8), "Unlimited");
  EXPECT_TRUE(connection_rows(servers, 1, 128'000).empty());
}

}  // namespace
}  // namespace marvek::desktop::dialogs

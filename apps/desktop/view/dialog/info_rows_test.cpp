/*
 * Checks the row builders on hand-made server entries, without a window or a connection. Most
 * cases turn the rows into a map by number to look at values, and read the returned list itself
 * where order matters. The tables cover the version comparison, the codec choice, the bitrate
 * summary of the settings view and the connection's states. The last test changes one entry step
 * by step, so its expectations depend on the changes made before them.
 */
#include "view/dialog/info_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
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
  // The map sorts by number and a repeated number would overwrite the earlier value, so neither
  // display order nor duplicates can be checked through it.
  for (const InfoRow& r : rows) out[r.number] = r.value;
  return out;
}

// Session 1 is the own user and session 7 is bob in channel 3, whose title comes from the
// conversation record. Neither has a certificate hash, a registration or statistics; each test
// adds what it needs.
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

// The pieces that are no numbers are the subtle cases. "v1.3" keeps just the 3, which is above 1
// in first place, so it passes; "1.2.-4" keeps 1 and 2, a prefix of 1, 2, 4, and fails.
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
  // The hash is what ties the user to both the nickname and the friend entry, which are stored
  // under it.
  e.users[7].hash = "h7";
  settings.nicknames["h7"] = "Bobby";
  settings.friends["h7"] = "robert";
  const std::vector<InfoRow> rows = user_info_rows(e, 7, settings);
  std::vector<std::size_t> order;
  for (const InfoRow& r : rows) order.push_back(r.number);
  // Read from the list and not the map, because 14 and 15 have to come before 3.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 14, 15, 3, 13}));
  const auto v = by_number(rows);
  EXPECT_EQ(v.at(0), "Lobby");
  EXPECT_EQ(v.at(1), "No");
  EXPECT_EQ(v.at(2), "h7");
  // The row holds the name the server knows, not the nickname "Bobby".
  EXPECT_EQ(v.at(14), "bob");
  EXPECT_EQ(v.at(15), "Yes, added as robert");
  EXPECT_EQ(v.at(3), "Talking normally");
  EXPECT_EQ(v.at(13), "Loading\u2026");

  // Added under the current name, no nickname, flags in their order.
  settings.friends["h7"] = "bob";
  // Without a nickname the name in use equals the server's, so row 14 has to go.
  settings.nicknames.clear();
  // Three flags that are not neighbours in the order of status_text, so a wrong order or a missing
  // separator would show.
  e.users[7].muted = true;
  e.users[7].self_deafened = true;
  e.users[7].recording = true;
  e.users[7].registered_id = 5;
  const auto again = by_number(user_info_rows(e, 7, settings));
  EXPECT_FALSE(again.contains(14));
  EXPECT_EQ(again.at(15), "Yes");
  EXPECT_EQ(again.at(1), "Yes");
  EXPECT_EQ(again.at(3), "server-muted, deafened, recording");
  // Session 99 is not in the entry: the result is empty, without even a loading row.
  EXPECT_TRUE(user_info_rows(e, 99, settings).empty());
}

// First one full report is formatted, then the codec row is checked over a table of its own.
TEST(InfoRows, StatisticsRowsAndTheCodec) {
  ServerEntry e = server_with_user();
  const session::settings::ClientSettings settings;
  session::connection::UserStatsReport stats;
  stats.session = 7;
  stats.release = "1.5.0";
  stats.version = "1.5.0";
  stats.os = "Linux";
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the expected text leaves the seconds out.
  stats.onlinesecs = 3725;
  stats.idlesecs = 59;
  // The two averages round in different directions, 12.4 to 12 and 30.6 to 31, so cutting off the
  // fraction would fail.
  stats.udp_ping_avg = 12.4f;
  stats.tcp_ping_avg = 30.6f;
  stats.bandwidth = 16000;
  stats.address = "10.0.0.1";
  // The packets sent by the user are given and those from the server are left unset, so that both
  // texts of packets_text appear.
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
    // None stands for no codec row at all, not for an empty value.
    std::optional<std::string> codec;
  };
  // The first case sets everything against Opus and still expects it, because the own session is
  // decided first. The second has a new version and a true flag but is in the legacy set. The rest
  // leave that set empty and vary version and flag, down to the two where neither settles it.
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
    // Session 1 also exists in the entry, so the own-session case reaches the codec row like the
    // others.
    if (c.legacy) s.legacy_codec_users.insert(c.session);
    session::connection::UserStatsReport r;
    r.version = c.version;
    r.opus = c.opus;
    s.user_statistics[c.session] = r;
    const auto rows = by_number(user_info_rows(s, c.session, settings));
    // Turns a missing row into an empty optional, so that absence and text are compared in one
    // step.
    EXPECT_EQ(rows.contains(12) ? std::optional(rows.at(12)) : std::nullopt, c.codec)
        << c.session << c.version.value_or("-");
    EXPECT_EQ(rows.at(9), "Not reported");
    // The release is never set here, so a client row can come from the version alone.
    EXPECT_FALSE(rows.contains(4) && !c.version);
  }
}

TEST(InfoRows, TheBitrateSummary) {
  // The first number is the requested bitrate and the third the one in effect, as "48 of 128"
  // shows; the second is 0 throughout. With nothing sent, the reason chooses between the two
  // wordings, and 72500 shows that a fraction of a kilobit is kept.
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

TEST(InfoRows, ConnectionRowsOverTheConnectionsStates) {
  using Statistics = client::client::Statistics;
  struct Case {
    const char* name;
    // This certificate, when present, is expected in row 2 ahead of the saved one.
    std::optional<std::string> seen_certificate;
    std::optional<std::string> saved_certificate;
    std::optional<Statistics> statistics;  // none: nothing reported yet
    // The complete set of rows: the comparison is for equality, so an extra row fails as a missing
    // one does.
    std::map<std::size_t, std::string> rows;
  };
  const std::string encryption =
      "TLS for control, OCB2-AES128 for UDP voice \u00b7 no end-to-end encryption";
  // The statistics are filled by position: UDP mean and count, TCP mean and count, UDP active, TCP
  // forced, the UDP and TCP variances, then good, late, lost and resyncs. Changing the order of
  // those members would shift the values. The variances are exact squares, 100 giving 10.0 and
  // 0.25 giving 0.5. The status row quotes the UDP mean while UDP is active and the TCP mean
  // otherwise.
  const std::vector<Case> cases{
      {"nothing reported, the saved certificate",
       std::nullopt,
       "ab12",
       std::nullopt,
       {{0, "voice.example:64738"}, {1, "Connected"}, {2, "ab12"}, {3, encryption}}},
      {"no certificate at all",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{0, "voice.example:64738"}, {1, "Connected"}, {2, ""}, {3, encryption}}},
      {"UDP, with the certificate this run saw",
       "cd34",
       "ab12",
       Statistics{20.34f, 4, 31.0f, 2, true, false, 2.25f, 0.0f, 10, 0, 0, 0},
       {{0, "voice.example:64738"},
        {1, "Connected \u00b7 UDP \u00b7 20 ms"},
        {2, "cd34"},
        {3, encryption},
        {4, "UDP"},
        {5, "20.3 ms \u00b1 1.5 (4 pings)"},
        {6, "31.0 ms \u00b1 0.0 (2 pings)"},
        {7, "10 good \u00b7 0 late \u00b7 0 lost (0.0%) \u00b7 0 resyncs"}}},
      {"forced TCP: nothing over UDP, and no division by zero",
       "cd34",
       std::nullopt,
       Statistics{0, 0, 40.0f, 5, false, true, 0, 6.25f, 0, 0, 0, 0},
       {{0, "voice.example:64738"},
        {1, "Connected \u00b7 TCP (forced) \u00b7 40 ms"},
        {2, "cd34"},
        {3, encryption},
        {4, "TCP (forced)"},
        {5, "0.0 ms \u00b1 0.0 (0 pings)"},
        {6, "40.0 ms \u00b1 2.5 (5 pings)"},
        {7, "0 good \u00b7 0 late \u00b7 0 lost (0.0%) \u00b7 0 resyncs"}}},
      {"the tunnel while UDP is unavailable; late packets are no loss",
       std::nullopt,
       "ab12",
       Statistics{55.0f, 3, 48.0f, 7, false, false, 100.0f, 0.25f, 90, 5, 10, 2},
       {{0, "voice.example:64738"},
        {1, "Connected \u00b7 TCP \u00b7 48 ms"},
        {2, "ab12"},
        {3, encryption},
        {4, "TCP tunnel (UDP unavailable)"},
        {5, "55.0 ms \u00b1 10.0 (3 pings)"},
        {6, "48.0 ms \u00b1 0.5 (7 pings)"},
        {7, "90 good \u00b7 5 late \u00b7 10 lost (10.0%) \u00b7 2 resyncs"}}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, since all cases share the same expectations.
    SCOPED_TRACE(c.name);
    std::vector<ServerEntry> servers(1);
    ServerEntry& e = servers[0];
    e.bookmark.host = "voice.example";
    e.bookmark.port = 64738;
    e.bookmark.certificate_sha256 = c.saved_certificate;
    e.server_key_id = c.seen_certificate;
    e.connection = ServerEntry::Connection::Connected;
    e.capabilities = {"e2ee/1"};  // keeps the bitrate row out of this table
    // Left alone, the entry's tcp_forced has no value, and rows 4 to 7 stay away.
    if (c.statistics) e.statistics = *c.statistics;
    std::map<std::size_t, std::string> shown;
    // Collected beside the map to check the display order. The views outlive the rows they were
    // read from because the labels are string literals.
    std::vector<std::string_view> labels;
    for (const InfoRow& r : connection_rows(servers, 0, 128'000)) {
      shown[r.number] = r.value;
      labels.push_back(r.label);
    }
    EXPECT_EQ(shown, c.rows);
    std::vector<std::string_view> expected_labels{"Server", "Status", "Certificate (SHA-256)",
                                                  "Encryption"};
    // The four transport rows come and go as one group.
    if (c.statistics) {
      expected_labels.insert(expected_labels.end(),
                             {"Voice transport", "UDP ping", "TCP ping", "UDP from server"});
    }
    EXPECT_EQ(labels, expected_labels);
  }
}

TEST(InfoRows, ConnectionRowsFollowTheConfigurationAndTheCapabilities) {
  std::vector<ServerEntry> servers(1);
  ServerEntry& e = servers[0];
  e.bookmark.host = "voice.example";
  e.bookmark.port = 64738;
  // Builds the rows anew from the entry on each call, so every check below sees the changes made
  // up to that point.
  const auto numbers = [&] {
    std::vector<std::size_t> out;
    for (const InfoRow& r : connection_rows(servers, 0, 128'000)) out.push_back(r.number);
    return out;
  };
  // A fresh entry is disconnected and has no configuration, yet the first four rows are there.
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(by_number(connection_rows(servers, 0, 128'000)).at(1), "Disconnected");

  // The limits need no measurements; the bitrate needs a connected server.
  e.server_config = session::connection::ServerConfigRecord{};
  e.server_config->message_length = 0;
  e.server_config->allow_html = true;
  e.server_config->max_bandwidth = 72'500;
  e.server_config->max_users = 50;
  // The entry is still disconnected here: the limits depend on the configuration alone.
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3, 8, 9, 10, 11}));
  e.connection = ServerEntry::Connection::Connected;
  // Any value will do, even false, as the rows ask whether the transport was reported. Together
  // with the connected state this completes the list from 0 to 12.
  e.statistics.tcp_forced = false;
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  auto v = by_number(connection_rows(servers, 0, 128'000));
  EXPECT_EQ(v.at(8), "Unlimited \u00b7 HTML allowed");
  // The test never sets the image limit, so this is the default of the configuration record.
  EXPECT_EQ(v.at(9), "131072 characters");
  EXPECT_EQ(v.at(10), "50");
  // 72500 divided by 1000 in whole numbers.
  EXPECT_EQ(v.at(11), "72 kbit/s");

  // End-to-end voice: no bitrate row; no maximum: no max rows.
  e.capabilities = {"e2ee/1"};
  e.server_config->max_bandwidth.reset();
  e.server_config->max_users.reset();
  // An explicit false removes the suffix, whereas an unset value would keep it.
  e.server_config->allow_html = false;
  EXPECT_EQ(numbers(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(by_number(connection_rows(servers, 0, 128'000)).at(8), "Unlimited");
  // With one server, index 1 is the first one past the end.
  EXPECT_TRUE(connection_rows(servers, 1, 128'000).empty());
}

}  // namespace
}  // namespace marvek::desktop::dialogs

/*
 * Turns the client's records into label and value rows for one user or one server connection, and
 * draws a single row. The two row builders only read the records they are given and return a fresh
 * list, so a later state shows up when they are called again. Both go from what is known at once
 * to what needs a report from the server, and skip rows whose condition fails. A row's number
 * therefore names the row and not its position: it need not rise down the list, and info_row
 * builds the element ids from it.
 */
#include "view/dialog/info_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "client/client/status.hpp"
#include "client/names.hpp"
#include "core/message_text.hpp"
#include "view/dialog/lists.hpp"
#include "view/settings/settings_window.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;
using client::client::ServerEntry;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kRowBorder{rgb(225, 228, 234), rgb(38, 45, 58)};

// Accepts one leading plus and then digits alone, so "+2" gives 2 while "-4", "x", "+" and an
// empty piece give none. An empty result means the piece is to be skipped, which differs from a
// piece that is 0.
std::optional<std::uint32_t> version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits alone can still exceed 32 bits: 4294967296 sets the error here and counts as no number,
  // instead of wrapping to 0.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// A missing Stats gives "Not reported", but a Stats with some counts missing is still shown, with
// 0 for each missing count.
std::string packets_text(const std::optional<session::proto::Stats>& stats) {
  if (!stats) return "Not reported";
  return fmt::format("{} good \u00b7 {} late \u00b7 {} lost", stats->good.value_or(0),
                     stats->late.value_or(0), stats->lost.value_or(0));
}

// The spread is the standard deviation, so that it reads in milliseconds as the mean does.
std::string ping_text(float mean, float variance, std::uint32_t count) {
  // The variance is in squared milliseconds, so its root is printed: a variance of 2.25 reads as
  // 1.5.
  return fmt::format("{:.1f} ms \u00b1 {:.1f} ({} pings)", mean, std::sqrt(variance), count);
}

// The order of the tests is the order of the text, the server's flags before the user's own. A
// user muted by the server, self-deafened and recording reads "server-muted, deafened, recording";
// with no flag set the fallback text is used, so the row is never blank.
std::string status_text(const client::client::UserRecord& user) {
  std::vector<std::string_view> flags;
  if (user.muted) flags.push_back("server-muted");
  if (user.deafened) flags.push_back("server-deafened");
  if (user.suppressed) flags.push_back("can't speak here");
  if (user.self_muted) flags.push_back("muted");
  if (user.self_deafened) flags.push_back("deafened");
  if (user.priority_speaker) flags.push_back("priority speaker");
  if (user.recording) flags.push_back("recording");
  if (flags.empty()) return "Talking normally";
  return fmt::format("{}", fmt::join(flags, ", "));
}

// None when no codec row is shown.
std::optional<std::string_view> codec_text(const ServerEntry& entry, std::uint32_t session,
                                           const session::connection::UserStatsReport& stats) {
  // The order of these tests decides the answer. The own session is Opus even if it is in the
  // legacy set, and that set outweighs what the report says about anyone else.
  if (entry.own_session == session) return "Opus";
  if (entry.legacy_codec_users.contains(session)) return "Legacy (CELT/Speex)";
  // A version of 1.2.4 or later is enough for Opus, even when the reported flag is false. An older
  // or absent version leaves it to the flag, and without a flag nothing can be said, so there is
  // no codec row.
  const bool by_version = stats.version && supports_opus_version(*stats.version);
  if (!stats.opus) return by_version ? std::optional<std::string_view>("Opus") : std::nullopt;
  return *stats.opus || by_version ? "Opus" : "Legacy (CELT/Speex)";
}

// Searches the conversations because their records hold the titles. The kind is compared along
// with the id, as the id alone does not say that the target is a channel. A channel without a
// conversation gives an empty string, and its row is still shown.
std::string channel_name(const ServerEntry& entry, std::uint32_t channel) {
  using Kind = client::client::ConversationTarget::Kind;
  for (const auto& c : entry.conversations) {
    if (c.target.kind == Kind::Channel && c.target.id == channel) return c.title;
  }
  return {};
}

}  // namespace

bool supports_opus_version(std::string_view version) {
  std::vector<std::uint32_t> numbers;
  // The last piece has no dot after it: substr with npos takes the rest, and the loop ends after
  // reading it. An empty version is thus one empty piece and leaves the list empty.
  while (true) {
    const auto dot = version.find('.');
    if (const auto n = version_piece(version.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  constexpr std::uint32_t kFirst[] = {1, 2, 4};
  return !std::ranges::lexicographical_compare(numbers, kFirst);
}

std::string protocol_label(std::string_view version) { return fmt::format("protocol {}", version); }

std::string none_text() { return "None"; }

// An unknown session gives no rows at all. The numbers 14, 15 and 16 stand among lower ones
// because the list order is the display order; renumbering a row changes its element ids.
std::vector<InfoRow> user_info_rows(const ServerEntry& entry, std::uint32_t session,
                                    const session::settings::ClientSettings& settings) {
  std::vector<InfoRow> rows;
  const auto found = entry.users.find(session);
  if (found == entry.users.end()) return rows;
  const client::client::UserRecord& user = found->second;
  rows.push_back({0, "Channel", channel_name(entry, user.channel)});
  rows.push_back({1, "Registered", user.registered_id ? "Yes" : "No"});
  rows.push_back({2, "Certificate", user.hash.value_or(none_text())});
  // Shown when the name in use differs from the server's, so that a nickname does not hide who the
  // user is there.
  if (client::names::nickname_or_name(user, settings.nicknames) != user.name) {
    rows.push_back({14, "Name on the server", user.name});
  }
  if (user.hash) {
    // Friends are keyed by certificate hash, so a user without one cannot be matched. The stored
    // name is added when it differs from the present one.
    if (const auto friend_ = settings.friends.find(*user.hash); friend_ != settings.friends.end()) {
      rows.push_back({15, "Friend",
                      friend_->second == user.name
                          ? std::string("Yes")
                          : fmt::format("Yes, added as {}", friend_->second)});
    }
  }
  rows.push_back({3, "Status", status_text(user)});
  const auto report = entry.user_statistics.find(session);
  // The early return keeps the loading row and the statistics rows from appearing together.
  if (report == entry.user_statistics.end()) {
    rows.push_back({13, "Statistics", "Loading\u2026"});
    return rows;
  }
  const session::connection::UserStatsReport& stats = report->second;
  // Release and protocol version share one row, and either may be missing; the row goes when both
  // are.
  std::vector<std::string> client;
  if (stats.release) client.push_back(*stats.release);
  if (stats.version) client.push_back(protocol_label(*stats.version));
  if (!client.empty())
    rows.push_back({4, "Client", fmt::format("{}", fmt::join(client, " \u00b7 "))});
  if (stats.os) rows.push_back({5, "Operating system", *stats.os});
  if (stats.onlinesecs) rows.push_back({6, "Online", format_duration(*stats.onlinesecs)});
  if (stats.idlesecs) rows.push_back({7, "Idle", format_duration(*stats.idlesecs)});
  if (stats.udp_ping_avg && stats.tcp_ping_avg) {
    rows.push_back({8, "Ping",
                    fmt::format("UDP {:.0f} ms \u00b7 TCP {:.0f} ms", *stats.udp_ping_avg,
                                *stats.tcp_ping_avg)});
  }
  rows.push_back({9, "Packets to server", packets_text(stats.from_client)});
  rows.push_back({16, "Packets to client", packets_text(stats.from_server)});
  if (stats.bandwidth) {
    // The figure is in bytes per second and 125 bytes are one kilobit, so 16000 gives 128.0
    // kbit/s.
    rows.push_back({10, "Bandwidth", fmt::format("{:.1f} kbit/s", *stats.bandwidth / 125.0)});
  }
  if (stats.address) rows.push_back({11, "Address", *stats.address});
  if (const auto codec = codec_text(entry, session, stats)) {
    rows.push_back({12, "Codec", std::string(*codec)});
  }
  return rows;
}

// An index past the end gives no rows, so a caller may hold on to one after the list has shrunk.
std::vector<InfoRow> connection_rows(const std::vector<ServerEntry>& servers, std::size_t row,
                                     std::uint32_t voice_bitrate) {
  std::vector<InfoRow> rows;
  if (row >= servers.size()) return rows;
  const ServerEntry& entry = servers[row];
  rows.push_back({0, "Server", fmt::format("{}:{}", entry.bookmark.host, entry.bookmark.port)});
  rows.push_back({1, "Status", client::client::connection_status_text(entry)});
  // The certificate this run's connection presented, before the one pinned when it was saved.
  rows.push_back({2, "Certificate (SHA-256)",
                  entry.server_key_id.value_or(entry.bookmark.certificate_sha256.value_or(""))});
  rows.push_back({3, "Encryption",
                  "TLS for control, OCB2-AES128 for UDP voice \u00b7 no end-to-end encryption"});
  // The connection's figures are known once it reported its transport.
  if (const client::client::Statistics& s = entry.statistics; s.tcp_forced) {
    // This branch tested that tcp_forced has a value, not that it is true, which is what allows
    // the dereference below. Active UDP is tested first and wins over the forced setting.
    rows.push_back({4, "Voice transport",
                    s.udp_active    ? "UDP"
                    : *s.tcp_forced ? "TCP (forced)"
                                    : "TCP tunnel (UDP unavailable)"});
    rows.push_back({5, "UDP ping", ping_text(s.udp_ping_avg, s.udp_ping_var, s.udp_ping_count)});
    rows.push_back({6, "TCP ping", ping_text(s.tcp_ping_avg, s.tcp_ping_var, s.tcp_ping_count)});
    // Late packets still played, so only the lost ones count against the total.
    const double total = std::max<double>(static_cast<double>(s.good) + s.lost, 1.0);
    // The total is at least 1, so a connection with no packets shows 0.0% and does not divide by
    // zero. With 90 good, 5 late and 10 lost the total is 100 and the loss 10.0%.
    rows.push_back({7, "UDP from server",
                    fmt::format("{} good \u00b7 {} late \u00b7 {} lost ({:.1f}%) \u00b7 {} resyncs",
                                s.good, s.late, s.lost, 100.0 * s.lost / total, s.resync)});
  }
  if (const auto& config = entry.server_config) {
    // A limit of 0 means there is none.
    const auto limit = [](std::uint32_t n) {
      return n == 0 ? std::string("Unlimited") : fmt::format("{} characters", n);
    };
    // A server that did not say whether HTML is allowed counts as allowing it.
    rows.push_back({8, "Message limit",
                    limit(config->message_length) +
                        (config->allow_html.value_or(true) ? " \u00b7 HTML allowed" : "")});
    rows.push_back({9, "Image limit", limit(config->image_message_length)});
    if (config->max_users) rows.push_back({10, "Max users", fmt::format("{}", *config->max_users)});
    if (config->max_bandwidth) {
      // This limit is in bits per second, unlike the bytes of a user's bandwidth above, hence 1000
      // here. The division drops the remainder: 72500 shows as 72.
      rows.push_back(
          {11, "Max bandwidth", fmt::format("{} kbit/s", *config->max_bandwidth / 1000)});
    }
  }
  if (entry.connection == ServerEntry::Connection::Connected &&
      !client::client::has_capability(entry, "e2ee/1")) {
    if (const auto limits = client::client::voice_quality_limits(servers, row, voice_bitrate)) {
      rows.push_back({12, "Voice bitrate", settings::voice_bitrate_summary(*limits)});
    }
  }
  return rows;
}

// The number must be unique among rows drawn together, since both ids derive from it. The zero
// minimum width lets the value shrink below its longest word, without which a fingerprint could
// push past the panel instead of breaking.
AnyElement info_row(const InfoRow& row) {
  return div()
      .flex()
      .flex_row()
      .gap(rem(0.75f))
      .padding_y(px(5))
      .border_bottom(px(1))
      .border_color(kRowBorder)
      .text_size(rem(0.875f))
      .child(div(ElementId("row-label", row.number))
                 .w(px(150))
                 .flex_shrink_0()
                 .text_color(kMuted)
                 .child(std::string(row.label)))
      .child(div(ElementId("row-value", row.number))
                 .flex_1()
                 .min_w(px(0))
                 .whitespace_normal()
                 .break_words()  // a fingerprint is one long word, shown whole
                 .child(row.value));
}

}  // namespace marvek::desktop::dialogs

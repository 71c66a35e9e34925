/*
 * Turns the Desktop's server list into plain values for display. server_summaries walks the list
 * twice and, for each server that is not disconnected, fills one entry from its record, the voice
 * status hook and the client library's warning and limit functions. summary_label looks up the own
 * user, then the conversation of that user's channel, and settles for the server's name when a
 * step finds nothing.
 */
#include "view/root/summaries.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marvek::desktop::view {
namespace {

using client::client::ConversationTarget;
using client::client::ServerEntry;

// The model keeps the media worker's two health flags: 1 clipping, 2 echo.
constexpr std::uint32_t kClipping = 1;
constexpr std::uint32_t kEcho = 2;

std::string summary_label(const ServerEntry& s) {
  if (s.connection != ServerEntry::Connection::Connected || !s.own_session) return s.name;
  const auto own = s.users.find(*s.own_session);
  if (own == s.users.end()) return s.name;
  const auto conversation = std::ranges::find_if(s.conversations, [&](const auto& c) {
    return c.target.kind == ConversationTarget::Kind::Channel && c.target.id == own->second.channel;
  });
  if (conversation == s.conversations.end()) return s.name;
  return fmt::format("{} #{}", s.name, conversation->title);
}

}  // namespace

std::vector<ServerSummary> server_summaries(const state::Desktop& d) {
  const auto& servers = d.client.servers;
  const auto& voice = d.client.voice_list;
  std::vector<ServerSummary> out;
  const auto add = [&](std::size_t row) {
    const ServerEntry& s = servers[row];
    ServerSummary summary;
    // The index into the server list, not the place in the result, so it still finds the server
    // after the reordering.
    summary.row = row;
    summary.server_id = s.id;
    summary.label = summary_label(s);
    summary.voice_status = d.calls.voice_status_of ? d.calls.voice_status_of(d, row) : 0;
    client::audio::AudioHealth health;
    health.clipping = (s.audio_health & kClipping) != 0;
    health.echo = (s.audio_health & kEcho) != 0;
    summary.warnings = client::audio::microphone_warnings(health);
    if (s.connection == ServerEntry::Connection::Connected) {
      summary.limits = client::client::voice_quality_limits(servers, row, d.settings.voice_bitrate);
    }
    out.push_back(std::move(summary));
  };
  // A server passes the test below in exactly one round, so none is listed twice. With servers a,
  // b, c and only b in the voice list, the result is b, a, c.
  for (const bool targeted : {true, false}) {
    for (std::size_t row = 0; row < servers.size(); ++row) {
      const ServerEntry& s = servers[row];
      if (s.connection == ServerEntry::Connection::Disconnected) continue;
      if ((std::ranges::find(voice, s.id) != voice.end()) == targeted) add(row);
    }
  }
  return out;
}

}  // namespace marvek::desktop::view

/*
 * Keeps a server's status text and its optional expiry in step, and answers lookups on the client
 * model. A timed text is stored twice, as the visible status and as a remembered copy, so the
 * periodic tick can tell whether the visible one is still its own. Changes to the visible status
 * made here raise the entry's revision. The lookups return positions in the client's vectors,
 * which hold only until those vectors change.
 */
#include "client/client/status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "client/chat/sending.hpp"
#include "client/conversation/conversation.hpp"

namespace marvek::client::client {

std::size_t set_server_status(ServerEntry& entry, std::string_view text) {
  ++entry.revision;
  entry.status = std::string(text);
  entry.timed_status.reset();
  entry.status_mark.reset();
  return text.size();
}

void clear_server_status(ServerEntry& entry) {
  ++entry.revision;
  entry.status.reset();
  entry.timed_status.reset();
  entry.status_mark.reset();
}

std::string set_timed_server_status(ServerEntry& entry, std::string_view text, std::uint64_t now) {
  ++entry.revision;
  entry.status = std::string(text);
  entry.timed_status = std::string(text);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Tests against the maximum before adding, because the unsigned sum would wrap to a small number
  // and expire at once. A now of 100 gives 10,100.
  entry.timed_status_deadline = now > kMax - kTimedStatusMs ? kMax : now + kTimedStatusMs;
  // The mark takes the revision already raised above, so it names the change that brought this
  // text.
  entry.status_mark = entry.revision;
  return std::string(text);
}

bool expire_timed_state(Client& client, std::uint64_t now) {
  client.now_ms = now;
  bool changed = false;
  for (auto& entry : client.servers) {
    if (!entry.timed_status || now < entry.timed_status_deadline) continue;
    const std::string expired = std::move(*entry.timed_status);
    entry.timed_status.reset();
    // Only the timed text itself is cleared. If another status has replaced it, that one stays and
    // neither the revision nor the result changes.
    if (entry.status && *entry.status == expired) {
      ++entry.revision;
      entry.status.reset();
      entry.status_mark.reset();
      changed = true;
    }
  }
  if (chat::expire_pending_send(client, now)) changed = true;
  // The call stands left of the || so that it runs even when something has already changed.
  return expire_recovery_requests(client, now) || changed;
}

std::string connection_status_text(const ServerEntry& entry) {
  using C = ServerEntry::Connection;
  if (entry.connection == C::Disconnected) return "Disconnected";
  if (entry.connection == C::Connecting) return "Connecting\u2026";
  const auto& s = entry.statistics;
  // Until tcp_forced has a value no transport is named, even if pings exist. This check also makes
  // the dereference below valid.
  if (!s.tcp_forced) return "Connected";
  // fmt's fixed format rounds an exact half to the even neighbour, as printf does.
  if (s.udp_active) return fmt::format("Connected \u00b7 UDP \u00b7 {:.0f} ms", s.udp_ping_avg);
  if (s.tcp_ping_count != 0) {
    return fmt::format("Connected \u00b7 TCP{} \u00b7 {:.0f} ms", *s.tcp_forced ? " (forced)" : "",
                       s.tcp_ping_avg);
  }
  return "Connected";
}

std::optional<std::size_t> server_index(const Client& client, std::string_view server_id) {
  // With duplicate ids the first entry wins.
  auto it = std::ranges::find(client.servers, server_id, &ServerEntry::id);
  if (it == client.servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - client.servers.begin());
}

std::optional<std::pair<std::size_t, std::size_t>> open_conversation_position(
    const Client& client) {
  if (!client.selected_server) return std::nullopt;
  const auto server = server_index(client, *client.selected_server);
  if (!server) return std::nullopt;
  const auto& conversations = client.servers[*server].conversations;
  auto it = std::ranges::find(conversations, client.selected_conversation, &ConversationRecord::id);
  if (it == conversations.end()) return std::nullopt;
  return std::pair{*server, static_cast<std::size_t>(it - conversations.begin())};
}

bool has_capability(const ServerEntry& entry, std::string_view token) {
  // Tokens must match whole; "history" does not find "history/1".
  return std::ranges::find(entry.capabilities, token) != entry.capabilities.end();
}

bool voice_supported(const ServerEntry& entry) { return !has_capability(entry, "e2ee/1"); }

void notice_all_conversations(Client& client, std::string_view server_id, std::string_view text,
                              std::int64_t time_ms) {
  const auto index = server_index(client, server_id);
  if (!index) return;
  for (auto& c : client.servers[*index].conversations) {
    conversation::push_notice(c, text, time_ms, true);
  }
}

}  // namespace marvek::client::client

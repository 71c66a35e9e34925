#include "view/sidebar/sidebar_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "client/client/status.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::client::ServerEntry;
using client::tree::ChannelRow;
using client::tree::TreeRow;
using unread::UnreadMark;

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kInsertionSortLimit = 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxCount - b ? kMaxCount : a + b;
}

constexpr std::array<std::string_view, 20> kStatusLabels = {
    "Disconnected",
    "Connecting",
    "Reconnecting",
    "Negotiating voice",
    "Voice unavailable: Opus unsupported",
    "Voice unavailable: encrypted session",
    "Deafened",
    "Deafened \u00b7 awaiting server",
    "Deafened by server",
    "Listening",
    "Listening \u00b7 awaiting server",
    "Muted",
    "Muted \u00b7 awaiting server",
    "Muted by server",
    "Can't speak here",
    "Microphone unavailable: server bandwidth",
    "Unmuted \u00b7 awaiting server",
    "Muted \u00b7 push to mute",
    "Unmuted",
    "Speaking",
};

}  // namespace

std::string_view audio_status_label(std::uint8_t code) {
  return code < kStatusLabels.size() ? kStatusLabels[code] : std::string_view{};
}

bool is_direct(const ConversationRecord& record) {
  return record.target.kind != client::client::ConversationTarget::Kind::Channel;
}

std::optional<std::uint32_t> own_channel_marker(const ServerEntry& entry) {
  if (std::ranges::find(entry.capabilities, "e2ee/1") != entry.capabilities.end()) {
    return std::nullopt;
  }
  if (!entry.own_session) return std::nullopt;
  const auto it = entry.users.find(*entry.own_session);
  if (it == entry.users.end()) return std::nullopt;
  return it->second.channel;
}

std::string short_connection_status(const ServerEntry& entry) {
  const auto& s = entry.statistics;
  if (entry.connection == ServerEntry::Connection::Connected && s.tcp_forced) {
    if (s.udp_active) return fmt::format("Connected \u00b7 {:.0f} ms", s.udp_ping_avg);
    if (s.tcp_ping_count != 0) return fmt::format("Connected \u00b7 {:.0f} ms", s.tcp_ping_avg);
  }
  return client::client::connection_status_text(entry);
}

float listener_indent(std::uint32_t depth) {
  const std::uint32_t levels = std::min<std::uint32_t>(depth == 0 ? 0 : depth - 1, 10);
  return 50.0f + 14.0f * static_cast<float>(levels);
}

std::vector<UnreadMark> sidebar_unread_marks(const ServerEntry& entry,
                                             const std::vector<TreeRow>& rows) {
  std::vector<UnreadMark> marks;
  const auto& list = entry.conversations;
  // Most frames have nothing unread: no maps are built then.
  if (std::none_of(list.begin(), list.end(), [](const auto& c) { return c.unread > 0; })) {
    return marks;
  }
  std::unordered_map<std::int32_t, std::uint64_t> position;
  position.reserve(rows.size() + 8);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto* channel = std::get_if<ChannelRow>(&rows[i]);
    if (channel == nullptr || channel->conversation_index >= list.size()) continue;
    position.emplace(list[channel->conversation_index].id, i + 1);
  }
  std::uint64_t next_direct = rows.size() + 3;
  std::unordered_map<std::int32_t, std::optional<std::uint32_t>> parent;
  parent.reserve(list.size());
  for (const ConversationRecord& c : list) {
    if (is_direct(c)) {
      position.emplace(c.id, next_direct++);
    } else {
      parent.emplace(c.id, c.parent);
    }
  }

  // Each id is walked once per frame: its answer is kept, and an id met again on the walk that
  // is still open closes a loop. A hostile server's tree (thousands of channels, one long
  // collapsed chain) stays linear.
  struct Walk {
    bool open = true;
    std::optional<std::uint64_t> target;
  };
  std::unordered_map<std::int32_t, Walk> memo;
  std::vector<std::int32_t> visited;
  std::unordered_map<std::uint64_t, std::size_t> mark_index;  // position -> index in marks
  for (const ConversationRecord& c : list) {
    if (c.unread == 0) continue;
    std::optional<std::uint64_t> target;
    std::int32_t id = c.id;
    for (;;) {
      if (const auto p = position.find(id); p != position.end()) {
        target = p->second;
        break;
      }
      const auto [m, fresh] = memo.try_emplace(id);
      if (!fresh) {
        if (!m->second.open) target = m->second.target;
        break;  // open: a loop
      }
      visited.push_back(id);
      const auto up = parent.find(id);
      if (up == parent.end() || !up->second ||
          *up->second > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        break;
      }
      id = static_cast<std::int32_t>(*up->second);
    }
    for (const std::int32_t seen : visited) memo[seen] = Walk{false, target};
    visited.clear();
    if (!target) continue;
    const auto [at, added] = mark_index.try_emplace(*target, marks.size());
    if (!added) {
      UnreadMark& same = marks[at->second];
      same.count = saturating_add(same.count, c.unread);
      same.mentions = same.mentions || c.has_unread;
    } else {
      marks.push_back({entry.id, c.id, *target, c.unread, c.has_unread});
    }
  }
  const auto by_position = [](const UnreadMark& a, const UnreadMark& b) {
    return a.position < b.position;
  };
  if (marks.size() <= kInsertionSortLimit) {
    for (std::size_t i = 1; i < marks.size(); ++i) {
      for (std::size_t j = i; j > 0 && by_position(marks[j], marks[j - 1]); --j) {
        std::swap(marks[j], marks[j - 1]);
      }
    }
  } else {
    std::stable_sort(marks.begin(), marks.end(), by_position);
  }
  return marks;
}

const UnreadMark* mark_at(const std::vector<UnreadMark>& marks, std::uint64_t position) {
  const auto it = std::ranges::lower_bound(marks, position, {}, &UnreadMark::position);
  return it != marks.end() && it->position == position ? &*it : nullptr;
}

std::optional<VoiceCardSummary> voice_card_summary(const std::vector<VoiceRoute>& routes) {
  VoiceCardSummary card;
  bool above_five = false;
  bool connecting = false;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::uint8_t code = routes[i].status;
    if (code == 6 || code == 7) continue;
    card.routes.push_back(i);
    above_five = above_five || code > 5;
    connecting = connecting || code == 1 || code == 2 || code == 3;
    if (!card.label.empty()) card.label += " \u00b7 ";
    card.label += fmt::format("{}: {}", routes[i].label, audio_status_label(code));
  }
  if (card.routes.empty()) return std::nullopt;
  card.connected = above_five;
  card.title = above_five ? "Voice connected" : connecting ? "Connecting voice" : "Voice status";
  return card;
}

}  // namespace marvek::desktop::view

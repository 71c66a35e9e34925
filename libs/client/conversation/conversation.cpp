/*
 * Builds the root, direct and channel records and maintains what hangs on them: titles, ids for
 * new direct conversations, the bounded notice list and its grouping into timeline entries. A
 * direct title is stored with "@ " in front, and the sentence form later splits that same prefix
 * off again. Notice ids come from a source shared by the conversations; everything else depends
 * only on the arguments.
 */
#include "client/conversation/conversation.hpp"

#include <fmt/format.h>

#include <cassert>
#include <string>
#include <unordered_set>

#include "base/unicode.hpp"

namespace marvek::client::conversation {

namespace {
constexpr std::string_view kDefaultSubtitle = "Connect to load channels and users";
}  // namespace

ConversationRecord new_default() {
  ConversationRecord c;
  // Id, target and key are the ones new_channel would give to channel 0.
  c.id = 0;
  c.target = ConversationTarget::channel(0);
  c.title = "Root";
  c.subtitle = kDefaultSubtitle;
  c.key = "0";
  return c;
}

ConversationRecord new_direct(std::string_view peer_name, const ConversationTarget& target,
                              std::string_view key, std::int32_t id) {
  ConversationRecord c;
  c.id = id;
  c.target = target;
  c.title = "@ " + std::string(peer_name);
  c.subtitle = "Private conversation";
  c.key = key;
  // This is the largest 32-bit position, so no channel's position can be above it.
  c.position = client::kDirectPosition;
  return c;
}

std::string filed_direct_key(const client::UserRecord& user) {
  // A user without an account is written with 0, so "ann" in session 7 becomes "direct:ann:7:0".
  return fmt::format("direct:{}:{}:{}", user.name, user.session, user.registered_id.value_or(0));
}

void retitle_direct(ConversationRecord& conversation, const names::NicknameMap& nicknames) {
  // The key decides, not the target: a record created for a server conversation has a
  // "conversation:" key and keeps its title even when it has a peer.
  if (!conversation.key.starts_with("direct:") || !conversation.peer) return;
  conversation.title = "@ " + names::nickname_or_name(*conversation.peer, nicknames);
}

std::string title_in_sentence(std::string_view title) {
  std::string_view prefix;
  if (title.starts_with("@ ")) {
    // The prefix is taken before the title is shortened. Both are views of the caller's text, so
    // the prefix stays valid after remove_prefix.
    prefix = title.substr(0, 2);
    title.remove_prefix(2);
  }
  return std::string(prefix) + unicode::isolated_bidi(title);
}

std::int32_t free_direct_id(std::span<const ConversationRecord> conversations) {
  // One pass: a server can hand over a thousand direct conversations at once.
  std::unordered_set<std::int32_t> taken;
  for (const ConversationRecord& c : conversations) {
    // Only negative ids can clash with a candidate, and the set folds duplicates together.
    if (c.id < 0) taken.insert(c.id);
  }
  // With -1, -2 and -4 taken the answer is -3: the first gap wins, not the number below the lowest
  // id.
  std::int32_t id = -1;
  while (taken.contains(id)) --id;
  return id;
}

ConversationRecord new_channel(std::uint32_t channel_id, std::optional<std::uint32_t> parent,
                               std::string_view name, std::int32_t position) {
  ConversationRecord c;
  // A channel conversation's id is the channel id itself.
  c.id = static_cast<std::int32_t>(channel_id);
  c.target = ConversationTarget::channel(channel_id);
  c.title = name;
  c.subtitle = kDefaultSubtitle;
  c.key = std::to_string(channel_id);
  c.parent = parent;
  c.position = position;
  return c;
}

void push_notice(ConversationRecord& conversation, std::string_view text, std::int64_t time_ms,
                 bool system) {
  // Trimming after the append means the new line is not the one dropped. Dropping from the front
  // shifts the remaining lines, so positions worked out before this call may name other lines
  // afterwards, while the notice ids stay the same.
  conversation.notices.push_back(
      client::NoticeLine{std::string(text), client::next_notice_id(), time_ms, system});
  while (conversation.notices.size() > client::kMaxNoticeLines) conversation.notices.pop_front();
}

void group_activity_runs(const ConversationRecord& conversation,
                         const std::vector<std::size_t>& positions,
                         const std::optional<std::set<std::int64_t>>& expanded_runs,
                         std::vector<TimelineEntry>& out) {
  const auto& lines = conversation.notices;
  // Counts within `positions`, whereas the entries written out hold indexes into the notices.
  std::size_t i = 0;
  while (i < positions.size()) {
    const std::size_t first = positions[i];
    assert(first < lines.size());
    if (lines[first].system) {
      out.push_back({TimelineEntry::Kind::Single, first, first, false});
      ++i;
      continue;
    }
    // One past the run's last element, again counted within `positions`; a system line or the end
    // of the list stops it.
    std::size_t end = i + 1;
    while (end < positions.size() && !lines[positions[end]].system) ++end;
    const std::size_t last = positions[end - 1];
    // A lone activity line has nothing to collapse, so it becomes a single entry and its time is
    // not looked up.
    if (end - i == 1) {
      out.push_back({TimelineEntry::Kind::Single, first, first, false});
    } else {
      // A run is recognised by the time of its first line, so it stays expanded while further
      // lines join at its end.
      const bool expanded = expanded_runs && expanded_runs->contains(lines[first].time_ms);
      out.push_back({TimelineEntry::Kind::Run, first, last, expanded});
      if (expanded) {
        for (std::size_t p = first; p <= last; ++p) {
          out.push_back({TimelineEntry::Kind::Single, p, p, false});
        }
      }
    }
    i = end;
  }
}

}  // namespace marvek::client::conversation

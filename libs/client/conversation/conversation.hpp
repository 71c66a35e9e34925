#pragma once

// Conversation records of the three kinds, their notice lines, and the grouping of consecutive
// activity lines into the collapsible runs the conversation view shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "client/names.hpp"

namespace marvek::client::conversation {

using client::ConversationRecord;
using client::ConversationTarget;

// The root conversation shown before channels are known.
ConversationRecord new_default();
ConversationRecord new_direct(std::string_view peer_name, const ConversationTarget& target,
                              std::string_view key, std::int32_t id);
// The key the local history files a user without a certificate under (name, session and
// account), which their conversation takes at its first message.
std::string filed_direct_key(const client::UserRecord& user);

// A direct conversation with a stored peer is titled by the name its peer is shown by: the
// nickname set for them, else the name they have now. Other conversations are left alone.
void retitle_direct(ConversationRecord& conversation, const names::NicknameMap& nicknames);

// A conversation's title as it stands inside a sentence ("Welcome to …", "Message …", the window
// title): its name set apart in an isolate when it may run right to left, so that a name in
// another direction keeps its own order and leaves the sentence's; the "@ " of a person stays
// before it.
std::string title_in_sentence(std::string_view title);
// The first of -1, -2, … that no conversation has: the id of a new direct conversation.
std::int32_t free_direct_id(std::span<const ConversationRecord> conversations);
ConversationRecord new_channel(std::uint32_t channel_id, std::optional<std::uint32_t> parent,
                               std::string_view name, std::int32_t position);

// Appends a line with a fresh id; the oldest lines go beyond kMaxNoticeLines.
void push_notice(ConversationRecord& conversation, std::string_view text, std::int64_t time_ms,
                 bool system);

// One entry of the notice timeline: a single line, or a run of activity lines (positions
// first..last inclusive).
struct TimelineEntry {
  enum class Kind : std::uint8_t { Single, Run };
  Kind kind = Kind::Single;
  std::size_t first = 0;
  std::size_t last = 0;
  bool expanded = false;
  friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};

// Walks `positions` (ascending, inside the conversation's notices) and appends entries to
// `out`. A run is expanded when `expanded_runs` holds its first line's time; an expanded run is
// followed by a single entry for each of its lines.
void group_activity_runs(const ConversationRecord& conversation,
                         const std::vector<std::size_t>& positions,
                         const std::optional<std::set<std::int64_t>>& expanded_runs,
                         std::vector<TimelineEntry>& out);

}  // namespace marvek::client::conversation

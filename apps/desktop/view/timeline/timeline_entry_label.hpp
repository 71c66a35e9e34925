#pragma once

// The spoken form of the timeline's entries: the label assistive technology reads for each
// item, the summary and time range of a run of notices, and the time labels they use.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client/model.hpp"
#include "view/message/message_state.hpp"
#include "view/pane/timeline_state.hpp"

namespace marvek::desktop::view {

// "Today at 10:00", "Yesterday at 23:59", "2026-12-01 08:30" in local time, as seen at `now_ms`;
// empty for a time the calendar cannot hold.
std::string format_timestamp_label(std::int64_t ms, std::int64_t now_ms);

// The local calendar day of `now_ms` as a count of days, which changes at local midnight: kept
// beside labels formatted once, to tell when "Today" and "Yesterday" are out of date.
int local_day_number(std::int64_t now_ms);

// The two labels as one range: once when equal, "a–hh:mm" within one day, else "a – b".
std::string time_range(std::string_view a, std::string_view b);

// (summary, time range) of the notices first..last of the conversation.
std::pair<std::string, std::string> activity_run_summary(
    const client::client::ConversationRecord& conversation, std::size_t first, std::size_t last,
    bool expanded, std::int64_t now_ms);

// What a message label says of the message's content.
struct MessageFacts {
  std::string text;
  std::size_t images = 0;
  std::size_t links = 0;
};
MessageFacts message_facts(const client::timeline::MessageRow& row);
// The same of a laid-out body: its plain text, image blocks and links as drawn.
MessageFacts document_facts(const PreparedDocument& document);
// The http and https addresses of a message text, in order.
std::vector<std::string> message_links(std::string_view text);

// Users of the server by name, with the direct peer; the records stay where they are held (the
// table is made each frame an assistive technology listens, over every user of the server).
using NamesLookup = std::map<std::string_view, const client::client::UserRecord*, std::less<>>;

struct LabelContext {
  std::span<const TimelineEntry> entries;
  const client::client::ServerEntry* server = nullptr;
  const client::client::ConversationRecord* conversation = nullptr;
  const NamesLookup* names = nullptr;
  const std::map<std::string, std::string>* nicknames = nullptr;
  std::int64_t now_ms = 0;
  // The rows' laid-out bodies: a message is read as it is drawn. Without them, from its parts.
  const MessageViewState* messages = nullptr;
};

// Whether the welcome block names the server's history as its source.
bool server_history_source(const client::client::ServerEntry& server,
                           const client::client::ConversationRecord& conversation);
// The history flags the header row follows.
bool history_pending(const client::client::ConversationRecord& conversation);
bool at_latest_end(const client::client::ConversationRecord& conversation);
bool older_history(const client::client::ConversationRecord& conversation);

std::optional<std::string> timeline_entry_label(const LabelContext& context, std::size_t item);

// The pill's text for the count of new messages below.
std::string jump_label(std::uint64_t new_messages);

}  // namespace marvek::desktop::view

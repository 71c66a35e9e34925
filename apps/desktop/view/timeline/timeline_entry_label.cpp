/*
 * Turns timeline items into text: the accessibility label of each item, timestamps relative to the
 * local calendar day, and summaries of notice runs. timeline_entry_label branches on the entry
 * kind and joins the author, content facts, time and delivery state from the helpers here. The
 * history predicates and the summary and time functions also serve the drawn elements, which keeps
 * what is shown and what is spoken in step.
 */
#include "view/timeline/timeline_entry_label.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <limits>

#include "client/names.hpp"
#include "view/message/row.hpp"
#include "view/message/selected_text.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;

// Splits a time into local date and clock fields. It returns false for a time outside the range,
// and then out is left as it was.
bool local_day(std::int64_t ms, std::tm& out) {
  // The calendar's range, a day short at each end so that no zone's date leaves it.
  if (ms < -377'705'023'201'000LL || ms > 253'402'207'200'000LL) return false;
  // Rounds down on both sides of zero: 1500 ms gives 1, and -1 ms gives -1, where plain division
  // would give 0 and move the time into 1970. The range check above also keeps -ms from
  // overflowing.
  const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  return localtime_r(&t, &out) != nullptr;
}

// The local calendar day as a count of days: from the date itself, since the UTC instant of a
// local hour is a day apart around a daylight-saving change in zones far from UTC.
int day_number(const std::tm& tm) {
  // The tm fields count years from 1900 and months from 0: 124, 2 and 10 become 2024-03-10.
  // Neighbouring dates differ by exactly 1, even when the day between them has 23 or 25 hours.
  const std::chrono::year_month_day date{std::chrono::year{tm.tm_year + 1900},
                                         std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                         std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// Falls back step by step: the nickname lookup, then the record's name if there are no nicknames,
// then the name written in the row if no record is found.
std::string author_label(const LabelContext& c, const std::string& author) {
  if (c.names != nullptr) {
    if (const auto it = c.names->find(author); it != c.names->end()) {
      if (c.nicknames != nullptr) return client::names::nickname_or_name(*it->second, *c.nicknames);
      return it->second->name;
    }
  }
  return author;
}

// Each text brings its own leading comma, so the caller can append it directly and None adds
// nothing.
std::string_view delivery_suffix(client::timeline::Delivery d) {
  switch (d) {
    case client::timeline::Delivery::Sending:
      return ", sending…";
    case client::timeline::Delivery::Sent:
      return ", sent";
    case client::timeline::Delivery::NotSent:
      return ", not sent";
    case client::timeline::Delivery::NotSaved:
      return ", not saved";
    case client::timeline::Delivery::None:
      break;
  }
  return "";
}

std::optional<std::string> header_label(const LabelContext& c) {
  const ConversationRecord& conv = *c.conversation;
  if (history_pending(conv)) {
    if (at_latest_end(conv)) return std::string("Loading older messages…");
    // Matches the empty box that history_header draws in this state; without a label the item gets
    // no accessibility node.
    return std::nullopt;
  }
  if (older_history(conv)) return std::string("Older messages");
  const bool server = c.server != nullptr && server_history_source(*c.server, conv);
  std::string_view suffix;
  if (conv.history_start_reached) {
    // Starts with the full stop that the sentence before it lacks, giving "Server history.
    // Beginning of server history".
    suffix = server ? ". Beginning of server history" : ". Beginning of local history";
  }
  return fmt::format("Welcome to {}. {}{}", conv.title,
                     server ? "Server history" : "Local history, messages seen on this device",
                     suffix);
}

}  // namespace

std::string format_timestamp_label(std::int64_t ms, std::int64_t now_ms) {
  std::tm at{};
  std::tm now{};
  // If either time is out of range the label is empty, as no day difference can be formed.
  if (!local_day(ms, at) || !local_day(now_ms, now)) return {};
  // Counts calendar days, not spans of 24 hours: at 00:10 a message from 23:50 is "Yesterday",
  // though 20 minutes old. A time on a later day gives a negative count and so gets the full date.
  const int days = day_number(now) - day_number(at);
  const std::string clock = fmt::format("{:02}:{:02}", at.tm_hour, at.tm_min);
  if (days == 0) return "Today at " + clock;
  if (days == 1) return "Yesterday at " + clock;
  const int year = at.tm_year + 1900;
  // The sign is written apart so that the padding applies to the digits alone: year -5 becomes
  // -0005.
  return fmt::format("{}{:04}-{:02}-{:02} {}", year < 0 ? "-" : "", year < 0 ? -year : year,
                     at.tm_mon + 1, at.tm_mday, clock);
}

int local_day_number(std::int64_t now_ms) {
  std::tm now{};
  // The smallest int marks failure; it cannot be a real day number, since the accepted range spans
  // only a few million days.
  return local_day(now_ms, now) ? day_number(now) : std::numeric_limits<int>::min();
}

// Drops the repeated day when the parts before the last space agree: "Today at 10:00" and "Today
// at 10:05" give "Today at 10:00–10:05". Otherwise both labels are written in full with a spaced
// dash.
std::string time_range(std::string_view a, std::string_view b) {
  if (a == b) return std::string(a);
  const std::size_t sa = a.rfind(' ');
  const std::size_t sb = b.rfind(' ');
  if (sa != std::string_view::npos && sb != std::string_view::npos &&
      a.substr(0, sa) == b.substr(0, sb)) {
    return fmt::format("{}–{}", a, b.substr(sb + 1));
  }
  return fmt::format("{} – {}", a, b);
}

// Both first and last belong to the run, which must hold at least two notices: the collapsed form
// reads first + 1 and subtracts 2 from the count. Five notices give the first two texts "and 3
// more".
std::pair<std::string, std::string> activity_run_summary(const ConversationRecord& conversation,
                                                         std::size_t first, std::size_t last,
                                                         bool expanded, std::int64_t now_ms) {
  const auto& notices = conversation.notices;
  const std::size_t count = last - first + 1;
  std::string summary;
  if (expanded) {
    summary = fmt::format("{} updates", count);
  } else if (count == 2) {
    summary = fmt::format("{}, {}", notices[first].text, notices[last].text);
  } else {
    summary =
        fmt::format("{}, {} and {} more", notices[first].text, notices[first + 1].text, count - 2);
  }
  return {std::move(summary), time_range(format_timestamp_label(notices[first].time_ms, now_ms),
                                         format_timestamp_label(notices[last].time_ms, now_ms))};
}

std::vector<std::string> message_links(std::string_view text) {
  std::vector<std::string> links;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t http = text.find("http", at);
    if (http == std::string_view::npos) break;
    const std::string_view rest = text.substr(http);
    const bool start = http == 0 || text[http - 1] == ' ' || text[http - 1] == '\n' ||
                       text[http - 1] == '(' || text[http - 1] == '<';
    if (start && (rest.starts_with("https://") || rest.starts_with("http://"))) {
      // Without a closing character this is npos, and substr then takes the rest of the text.
      const std::size_t end = rest.find_first_of(" \n)>");
      links.emplace_back(rest.substr(0, end));
      at = http + links.back().size();
    } else {
      at = http + 4;
    }
  }
  return links;
}

MessageFacts message_facts(const client::timeline::MessageRow& row) {
  MessageFacts facts;
  bool any_text_part = false;
  for (const auto& part : row.parts) {
    if (part.kind == client::timeline::ContentPart::Kind::Image) {
      ++facts.images;
    } else {
      // Tests the flag and not whether the text is empty, so an empty first part still yields its
      // line break.
      if (any_text_part) facts.text += '\n';
      facts.text += part.text;
      any_text_part = true;
    }
  }
  // The row's plain text is used only when no part other than images exists.
  if (!any_text_part) facts.text = row.text;
  facts.links = message_links(facts.text).size();
  return facts;
}

MessageFacts document_facts(const PreparedDocument& document) {
  MessageFacts facts;
  facts.text = timeline_entry_text(document);
  for (const PreparedBlock& block : document.blocks) {
    if (std::holds_alternative<prepared::Image>(block)) ++facts.images;
    if (const auto* text = std::get_if<prepared::Text>(&block); text != nullptr && text->links) {
      // A link may be stored in several pieces; the ones that continue it add 0, so a link in
      // three pieces counts once.
      for (std::size_t l = 0; l < text->links->size(); ++l)
        facts.links += continues_link(*text->links, l) ? 0 : 1;
    }
  }
  return facts;
}

// A conversation with one person counts as local even on a server that keeps history.
bool server_history_source(const client::client::ServerEntry& server,
                           const ConversationRecord& conversation) {
  return server.history && conversation.server_conversation_id.has_value() &&
         conversation.target.kind != client::client::ConversationTarget::Kind::User;
}

bool history_pending(const ConversationRecord& c) { return c.history_requesting; }
// An unset after_seq also counts as the latest end.
bool at_latest_end(const ConversationRecord& c) {
  return !c.after_seq.has_value() || c.history_end_reached;
}
// True only when a position to load from is known and the start has not been reached.
bool older_history(const ConversationRecord& c) {
  return c.before_seq.has_value() && !c.history_start_reached;
}

std::optional<std::string> timeline_entry_label(const LabelContext& c, std::size_t item) {
  if (item == 0) return header_label(c);
  const ConversationRecord& conv = *c.conversation;
  const TimelineEntry& e = c.entries[item - 1];
  if (e.kind == kActivityEntry) {
    const auto& n = conv.notices[e.first];
    return fmt::format("{}, {}", n.text, format_timestamp_label(n.time_ms, c.now_ms));
  }
  if (e.kind == kRunEntry) {
    auto [summary, range] = activity_run_summary(conv, e.first, e.last, e.flag != 0, c.now_ms);
    return fmt::format("{}, {}", summary, range);
  }
  const auto& row = conv.rows[e.first];
  const std::string author = author_label(c, row.author);
  const std::string time = format_timestamp_label(row.timestamp, c.now_ms);
  // As the row draws it: the model's deleted rows carry their own kind.
  if (const std::uint8_t kind = message_kind(row); kind == 0 || kind == 1) {
    // Returns before the content is examined, so a deleted message's text, images and links stay
    // out of the label.
    return fmt::format("{}: message deleted{}, {}", author, kind == 1 ? " by a moderator" : "",
                       time);
  }
  // With the message store at hand, the facts come from the prepared document instead of the row's
  // raw parts.
  MessageFacts facts = c.messages != nullptr
                           ? document_facts(*render_entry(*c.messages, row.local_id).document)
                           : message_facts(row);
  // One image alone reads "Image", and with the text "cat" it reads "cat (image)".
  if (facts.images == 1) {
    facts.text = facts.text.empty() ? std::string("Image") : facts.text + " (image)";
  } else if (facts.images >= 2) {
    facts.text += fmt::format(" ({} images)", facts.images);
  }
  if (facts.links == 1) {
    facts.text += ", 1 link";
  } else if (facts.links >= 2) {
    facts.text += fmt::format(", {} links", facts.links);
  }
  // For example "a: hi, 1 link, Today at 10:00, edited, sent". The delivery state passes through
  // shown_delivery, which is told whether the server keeps history.
  return fmt::format("{}: {}, {}{}{}", author, facts.text, time, row.edited_ms ? ", edited" : "",
                     delivery_suffix(client::timeline::shown_delivery(
                         row.delivery, c.server != nullptr && c.server->history)));
}

std::string jump_label(std::uint64_t n) {
  if (n == 0) return "Jump to latest";
  if (n == 1) return "1 new message · Jump to latest";
  return fmt::format("{} new messages · Jump to latest", n);
}

}  // namespace marvek::desktop::view

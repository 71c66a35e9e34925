/*
 * Turns a search request into a scope of history keys, and the stored messages found into rows the
 * user can open. Servers are matched to hits through their storage key and conversations through
 * their own key, since a stored hit names both by key. For each row the body is first made plain
 * as the live message showed it, then cut to a window around the first match. When a row is
 * opened, locate_hit picks the place and reveal_hit takes a conversation place to scroll to or
 * load.
 */
#include "client/search/messages.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/unicode.hpp"
#include "client/chat/requests.hpp"
#include "client/events/dispatch.hpp"
#include "client/names.hpp"
#include "client/search/users.hpp"
#include "legacy-html/lib.hpp"

namespace marvek::client::search {
namespace {

using client::ConversationRecord;
using client::ServerEntry;
using client::UserRecord;
using Kind = client::ConversationTarget::Kind;

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kDirectPrefix = "direct:";

// Steps back over UTF-8 continuation bytes so that a cut does not split a character: offset 2
// inside a three-byte "…" at 0 becomes 0. The end of the text is returned unchanged.
std::size_t boundary_before(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
  }
  return at;
}

// What the live message showed: a markup body's plain text (as the live path converts it), a
// Markdown body as stored.
std::string shown_text(const ipc::records::StoredMessage& hit) {
  if (ipc::records::stored_as_markup(hit)) {
    return legacy_html::to_plain_text(hit.message.body, U'\n');
  }
  return hit.message.body;
}

std::string collapse_white_space(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  bool gap = false;
  while (pos < body.size()) {
    const unicode::Decoded d = unicode::decode(body, pos);
    if (unicode::is_white_space(d.scalar)) {
      // A run is remembered and written as one space ahead of the next visible character. White
      // space at the start or the end therefore leaves nothing behind.
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(body.substr(pos, d.size));
    }
    pos += d.size;
  }
  return out;
}

// The pointer leads into the entry's vector and holds until that vector changes.
const ConversationRecord* conversation_by_key(const ServerEntry& entry, std::string_view key) {
  const auto it = std::ranges::find(entry.conversations, key, &ConversationRecord::key);
  return it == entry.conversations.end() ? nullptr : &*it;
}

std::string conversation_label(const Client& client, const ConversationRecord* conv,
                               std::string_view key) {
  // With no conversation left, the key is all there is to go by. It needs the full prefix with its
  // colon: "direct" alone is labelled as a channel.
  if (!conv) {
    return std::string(key.starts_with(kDirectPrefix) ? "Earlier direct conversation"
                                                      : "Earlier channel");
  }
  if (conv->target.kind == Kind::Channel) return "#" + conv->title;
  if (conv->peer) return "@ " + names::nickname_or_name(*conv->peer, client.nicknames);
  return conv->title;
}

}  // namespace

Result<SearchScope, std::string> start_server_search(const Client& client,
                                                     const Selection& selected,
                                                     std::uint8_t scope) {
  const auto fail = [](std::string_view text) {
    return Result<SearchScope, std::string>(tl::unexpect, std::string(text));
  };
  const auto entry = std::ranges::find(client.servers, selected.server_id, &ServerEntry::id);
  // Checked before the scope is looked at, so a selection whose server is gone fails even for a
  // search of all servers.
  if (entry == client.servers.end()) return fail(kNoHistoryKey);
  if (scope == kScopeConversation || scope == kScopeServer) {
    const ConversationRecord* conv = nullptr;
    if (scope == kScopeConversation) {
      conv = entry->find_conversation(selected.conversation);
      if (!conv) return fail(kNoHistoryKey);
    }
    // A conversation key is not enough by itself: without a storage key for the server both narrow
    // scopes are refused.
    auto key = client::storage_server_key(*entry);
    if (!key) return fail(kNoHistoryKey);
    SearchScope out;
    out.servers.push_back(std::move(*key));
    if (conv) out.conversation = conv->key;
    return out;
  }
  SearchScope out;
  for (const ServerEntry& e : client.servers) {
    auto key = client::storage_server_key(e);
    // Servers without a key are passed over and do not count towards the limit.
    if (!key) continue;
    // Tested before adding, so 64 keys pass and the 65th refuses the whole search instead of
    // shortening it.
    if (out.servers.size() == kMaxSearchServers) return fail(kTooManyServers);
    out.servers.push_back(std::move(*key));
  }
  return out;
}

std::vector<SearchResultRow> local_matches(const Client& client,
                                           std::span<const ipc::records::StoredMessage> hits,
                                           std::string_view query) {
  const core::search::SearchQuery parsed = core::search::parse_query(query);
  // A later entry with the same key stands for it.
  std::unordered_map<std::string, const ServerEntry*> by_key;
  for (const ServerEntry& e : client.servers) {
    if (auto key = client::storage_server_key(e)) by_key[std::move(*key)] = &e;
  }
  std::vector<SearchResultRow> rows;
  for (const ipc::records::StoredMessage& h : hits) {
    const auto found = by_key.find(h.message.server);
    // A hit whose server key matches no entry gives no row, so there can be fewer rows than hits.
    if (found == by_key.end()) continue;
    const ServerEntry& entry = *found->second;
    const ConversationRecord* conv = conversation_by_key(entry, h.message.channel);
    // The peer stored with a direct conversation can name the author when the user list does not,
    // for example after that person has left.
    const UserRecord* fallback = conv && conv->peer ? &*conv->peer : nullptr;
    const UserRecord* author = user_by_name(h.message.author, entry.users, fallback);
    SearchResultRow row;
    row.seq = h.seq;
    row.server_id = entry.id;
    row.conversation_key = h.message.channel;
    row.conversation_label = conversation_label(client, conv, h.message.channel);
    row.server_name = entry.name;
    row.author = author ? names::nickname_or_name(*author, client.nicknames) : h.message.author;
    // The shown text is searched again here, because highlights must be offsets into what is
    // displayed and not into the stored markup.
    row.snippet = snippet(shown_text(h), parsed);
    row.local_id = h.id;
    row.observed_ms = h.message.observed_at_ms;
    rows.push_back(std::move(row));
  }
  return rows;
}

Snippet snippet(std::string_view body, const core::search::SearchQuery& query) {
  const std::string text = collapse_white_space(body);
  const std::vector<core::search::MatchRange> matches = core::search::match_ranges(query, text);
  const std::size_t first = matches.empty() ? 0 : matches.front().start;

  std::size_t start = 0;
  // A match up to byte 60 keeps the start of the text. One at 61 gives byte 1, then moves to just
  // after the next space, provided that space lies before the match; otherwise the cut stays
  // inside the word.
  if (!matches.empty() && first > kSnippetLead) {
    start = boundary_before(text, first - kSnippetLead);
    const std::size_t space = text.find(' ', start);
    if (space != std::string::npos && space < first) start = space + 1;
  }
  std::size_t end = boundary_before(text, std::min(start + kSnippetWindow, text.size()));
  if (end < text.size() && end > start) {
    const std::size_t space = text.rfind(' ', end - 1);
    // Falls back to the last space in the window, but not to one at or before the start of the
    // first match, which would cut that match off.
    if (space != std::string::npos && space >= start && first < space) end = space;
  }

  Snippet out;
  const std::size_t lead = start > 0 ? kEllipsis.size() : 0;
  if (start > 0) out.text = kEllipsis;
  out.text.append(text, start, end - start);
  if (end < text.size()) out.text.append(kEllipsis);
  for (const auto& m : matches) {
    // Matches that do not lie wholly inside the window are dropped. The others shift by the cut
    // and by the three bytes of the leading "…": with start 31, a match at 61 to 67 becomes 33 to
    // 39.
    if (m.start >= start && m.end <= end) {
      out.highlights.push_back({m.start - start + lead, m.end - start + lead});
    }
  }
  return out;
}

HitLocation locate_hit(const Client& client, std::size_t server, std::string_view conversation_key,
                       std::int64_t local_id, std::optional<std::int64_t> seq) {
  if (server >= client.servers.size()) return hit::Unavailable{kPersonOffline};
  const ServerEntry& entry = client.servers[server];
  const auto& convs = entry.conversations;
  const auto it = std::ranges::find(convs, conversation_key, &ConversationRecord::key);
  if (it != convs.end()) {
    const auto index = static_cast<std::size_t>(it - convs.begin());
    // Direct conversations are left out even when they have a server conversation id; their hits
    // are addressed through the local history.
    const bool server_history =
        entry.history && it->server_conversation_id && it->target.kind != Kind::User;
    // Anchor and row can differ here: local id 7 with sequence 40 asks around 7 but looks for row
    // 40.
    if (!server_history) return hit::Conversation{index, local_id, seq.value_or(local_id)};
    if (!seq) return hit::Unavailable{kNotInServerHistory};
    return hit::Conversation{index, *seq, *seq};
  }
  if (conversation_key.starts_with(kDirectPrefix)) {
    const std::string_view hash = conversation_key.substr(kDirectPrefix.size());
    for (const auto& [session, user] : entry.users) {
      // There is no conversation yet, but a user on the server with this hash can be named by
      // session. Users without a hash are skipped.
      if (user.hash && *user.hash == hash) return hit::Person{session};
    }
    return hit::Unavailable{kPersonOffline};
  }
  // A channel's hit has no person to wait for: its channel is gone, or shows once connected.
  return hit::Unavailable{entry.connection == ServerEntry::Connection::Connected ? kChannelGone
                                                                                 : kConnectToOpen};
}

HitReveal reveal_hit(Client& client, std::size_t server, const hit::Conversation& place) {
  client.follow_newest = false;
  // Neither index is checked, so the place must come from locate_hit for this server, with its
  // conversations unchanged since.
  const auto& rows = client.servers[server].conversations[place.index].rows;
  if (std::ranges::any_of(rows, [&](const auto& row) { return row.message_id == place.row; })) {
    return {true, std::nullopt};
  }
  // The request carries the anchor, whereas the search above compares the row id.
  return {false, chat::request_conversation_history(client, server, place.index,
                                                    {3, static_cast<std::uint64_t>(place.anchor)})};
}

}  // namespace marvek::client::search

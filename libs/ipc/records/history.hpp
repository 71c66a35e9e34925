#pragma once

// The records of the storage worker's history role: what the desktop stores in its local
// message history and what it gets back from it. The request and reply enumerations that carry
// them belong to the storage session; the records are here so that the worker and the desktop
// share one definition. Field order is the wire format.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/framing.hpp"

namespace marvek::ipc::records {

// The format of a stored body, as the live message had it.
inline constexpr std::uint8_t kMarkdownBody = 0;
inline constexpr std::uint8_t kMarkupBody = 1;  // voice-server markup

// One message of the local history.
struct HistoryMessage {
  std::string server;
  std::string channel;
  std::string author;
  std::int64_t observed_at_ms = 0;
  std::string body;
  // Absent for rows kept before the history recorded formats, and for bodies of no known format.
  std::optional<std::uint8_t> format;
  // Whether the user sent it, as the live message said (the author is only a display name).
  // Absent for rows kept before the history recorded it, and for server copies, which do not say.
  std::optional<bool> own;
  friend bool operator==(const HistoryMessage&, const HistoryMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(HistoryMessage, (),
                      (server, channel, author, observed_at_ms, body, format, own))

// A message as the server's history holds it, with its place and its edit and delete times.
struct ServerHistoryMessage {
  HistoryMessage message;
  std::int64_t seq = 0;
  std::optional<std::int64_t> edited_ms;
  std::optional<std::int64_t> deleted_ms;
  friend bool operator==(const ServerHistoryMessage&, const ServerHistoryMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerHistoryMessage, (), (message, seq, edited_ms, deleted_ms))

// Where a search page continues: the time at which the search ranks its hits, and the score and
// id of the last hit returned.
struct SearchCursor {
  std::int64_t now_ms = 0;
  std::int64_t score = 0;
  std::int64_t id = 0;
  friend bool operator==(const SearchCursor&, const SearchCursor&) = default;
};
BOOST_DESCRIBE_STRUCT(SearchCursor, (), (now_ms, score, id))

struct HistorySearch {
  std::vector<std::string> servers;
  std::optional<std::string> channel;
  std::string query;
  std::optional<SearchCursor> cursor;
  std::uint16_t limit = 0;
  friend bool operator==(const HistorySearch&, const HistorySearch&) = default;
};
BOOST_DESCRIBE_STRUCT(HistorySearch, (), (servers, channel, query, cursor, limit))

// One stored row.
struct StoredMessage {
  std::int64_t id = 0;
  HistoryMessage message;
  std::optional<std::int64_t> seq;
  std::optional<std::int64_t> edited_ms;
  std::optional<std::int64_t> deleted_ms;
  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(StoredMessage, (), (id, message, seq, edited_ms, deleted_ms))

// Whether a stored body is voice-server markup rather than Markdown. A row without a recorded
// format keeps the older rule: only an extension server numbers its messages, so a row without a
// sequence number came as a plain text message, which is markup on every server.
inline bool stored_as_markup(const StoredMessage& row) {
  if (row.message.format) return *row.message.format == kMarkupBody;
  return !row.seq;
}

}  // namespace marvek::ipc::records

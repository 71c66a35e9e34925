#pragma once

// The history protocol of the storage worker: the requests the desktop sends and the replies the
// worker sends back, one per worker frame. There are no tags or field names on the wire: the
// variant order and the field order below are the format, on both ends.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/history.hpp"

namespace marvek::ipc::storage {

using records::HistoryMessage;
using records::HistorySearch;
using records::SearchCursor;
using records::ServerHistoryMessage;
using records::StoredMessage;

namespace request {

struct Append {
  HistoryMessage message;
  friend bool operator==(const Append&, const Append&) = default;
};
BOOST_DESCRIBE_STRUCT(Append, (), (message))

struct Recent {
  std::string server;
  std::string channel;
  std::uint16_t limit = 0;
  friend bool operator==(const Recent&, const Recent&) = default;
};
BOOST_DESCRIBE_STRUCT(Recent, (), (server, channel, limit))

struct Page {
  std::string server;
  std::string channel;
  std::optional<std::int64_t> anchor;
  std::uint16_t limit = 0;
  friend bool operator==(const Page&, const Page&) = default;
};
BOOST_DESCRIBE_STRUCT(Page, (), (server, channel, anchor, limit))

struct Around {
  std::string server;
  std::string channel;
  std::int64_t id = 0;
  std::uint16_t limit = 0;
  friend bool operator==(const Around&, const Around&) = default;
};
BOOST_DESCRIBE_STRUCT(Around, (), (server, channel, id, limit))

struct After {
  std::string server;
  std::string channel;
  std::int64_t id = 0;
  std::uint16_t limit = 0;
  friend bool operator==(const After&, const After&) = default;
};
BOOST_DESCRIBE_STRUCT(After, (), (server, channel, id, limit))

// The search's five fields travel inline, as the record's own.
struct Search {
  HistorySearch search;
  friend bool operator==(const Search&, const Search&) = default;
};
BOOST_DESCRIBE_STRUCT(Search, (), (search))

struct StoreServer {
  std::vector<ServerHistoryMessage> messages;
  friend bool operator==(const StoreServer&, const StoreServer&) = default;
};
BOOST_DESCRIBE_STRUCT(StoreServer, (), (messages))

struct AssignSeq {
  std::int64_t id = 0;
  std::int64_t seq = 0;
  friend bool operator==(const AssignSeq&, const AssignSeq&) = default;
};
BOOST_DESCRIBE_STRUCT(AssignSeq, (), (id, seq))

struct Edit {
  std::string server;
  std::string channel;
  std::int64_t seq = 0;
  std::string body;
  std::int64_t edited_ms = 0;
  friend bool operator==(const Edit&, const Edit&) = default;
};
BOOST_DESCRIBE_STRUCT(Edit, (), (server, channel, seq, body, edited_ms))

struct Delete {
  std::string server;
  std::string channel;
  std::int64_t seq = 0;
  std::int64_t deleted_ms = 0;
  friend bool operator==(const Delete&, const Delete&) = default;
};
BOOST_DESCRIBE_STRUCT(Delete, (), (server, channel, seq, deleted_ms))

}  // namespace request

using HistoryRequest =
    std::variant<request::Append, request::Recent, request::Page, request::Around, request::After,
                 request::Search, request::StoreServer, request::AssignSeq, request::Edit,
                 request::Delete>;

namespace reply {

struct Stored {
  std::int64_t id = 0;
  friend bool operator==(const Stored&, const Stored&) = default;
};
BOOST_DESCRIBE_STRUCT(Stored, (), (id))

// Oldest first.
struct Messages {
  std::vector<HistoryMessage> messages;
  friend bool operator==(const Messages&, const Messages&) = default;
};
BOOST_DESCRIBE_STRUCT(Messages, (), (messages))

struct Page {
  std::vector<StoredMessage> messages;
  std::optional<std::int64_t> older;
  std::optional<std::int64_t> newer;
  friend bool operator==(const Page&, const Page&) = default;
};
BOOST_DESCRIBE_STRUCT(Page, (), (messages, older, newer))

struct SearchPage {
  std::vector<StoredMessage> hits;
  std::optional<SearchCursor> next;
  bool indexing = false;
  friend bool operator==(const SearchPage&, const SearchPage&) = default;
};
BOOST_DESCRIBE_STRUCT(SearchPage, (), (hits, next, indexing))

// One id per item of the request, 0 for an item refused by the limits.
struct StoredIds {
  std::vector<std::int64_t> ids;
  friend bool operator==(const StoredIds&, const StoredIds&) = default;
};
BOOST_DESCRIBE_STRUCT(StoredIds, (), (ids))

struct Applied {
  bool applied = false;
  friend bool operator==(const Applied&, const Applied&) = default;
};
BOOST_DESCRIBE_STRUCT(Applied, (), (applied))

struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (text))

}  // namespace reply

using HistoryReply = std::variant<reply::Stored, reply::Messages, reply::Page, reply::SearchPage,
                                  reply::StoredIds, reply::Applied, reply::Failed>;

// Frame limit of the history channel, both directions.
inline constexpr std::size_t kHistoryFrameLimit = framing::limits::kHistory;

// A request payload: frame version 2, the request id, one request and nothing after it.
Result<framing::DecodedFrame<HistoryRequest>, WorkerFrameError> decode_request_frame(
    ByteView payload);

// The whole reply frame (length prefix included), or TooLarge past the frame limit. A text that
// is not UTF-8 cannot be sent and is refused as PayloadDecode(BadUtf8).
Result<Bytes, WorkerFrameError> encode_reply_frame(std::uint64_t request_id,
                                                   const HistoryReply& reply);

// The other direction, for the desktop and for tests.
Result<Bytes, WorkerFrameError> encode_request_frame(std::uint64_t request_id,
                                                     const HistoryRequest& request);
Result<framing::DecodedFrame<HistoryReply>, WorkerFrameError> decode_reply_frame(ByteView payload);

}  // namespace marvek::ipc::storage

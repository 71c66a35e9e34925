#pragma once

// The requests the desktop and the runtime send to a marvek server, one variant per request in
// their fixed order (the variant index is the request's index wherever it is carried).

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.hpp"

namespace marvek::session::proto {

struct SendChat {
  std::uint64_t request_id = 0;
  Bytes conversation;
  Bytes key;
  std::int32_t format = 0;
  Bytes content;
  std::uint64_t reply_to = 0;
  friend bool operator==(const SendChat&, const SendChat&) = default;
};

struct EditMessage {
  std::uint64_t request_id = 0;
  Bytes conversation;
  std::uint64_t seq = 0;
  std::int32_t format = 0;
  Bytes content;
  friend bool operator==(const EditMessage&, const EditMessage&) = default;
};

struct DeleteMessage {
  std::uint64_t request_id = 0;
  Bytes conversation;
  std::uint64_t seq = 0;
  friend bool operator==(const DeleteMessage&, const DeleteMessage&) = default;
};

struct HistoryAnchor {
  enum class Kind : std::uint8_t { Latest, Before, After, Around };
  Kind kind = Kind::Latest;
  std::uint64_t value = 0;  // the sequence number; Latest carries a flag, kept here as 0 or 1
  friend bool operator==(const HistoryAnchor&, const HistoryAnchor&) = default;
};

struct FetchHistory {
  std::uint64_t request_id = 0;
  Bytes conversation;
  std::optional<HistoryAnchor> anchor;
  std::uint32_t limit = 0;
  friend bool operator==(const FetchHistory&, const FetchHistory&) = default;
};

struct Subscribe {
  std::uint64_t request_id = 0;
  std::vector<Bytes> conversations;
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

struct Unsubscribe {
  std::vector<Bytes> conversations;
  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
};

struct MarkRead {
  Bytes conversation;
  std::uint64_t seq = 0;
  friend bool operator==(const MarkRead&, const MarkRead&) = default;
};

struct SetTyping {
  Bytes conversation;
  std::uint32_t session = 0;
  friend bool operator==(const SetTyping&, const SetTyping&) = default;
};

struct OpenDirect {
  std::uint64_t request_id = 0;
  std::uint32_t peer = 0;
  friend bool operator==(const OpenDirect&, const OpenDirect&) = default;
};

struct ListDirects {
  std::uint64_t request_id = 0;
  friend bool operator==(const ListDirects&, const ListDirects&) = default;
};

struct RetentionChoice {
  // Which of the nested message's fields 1 to 4 is set; none for an empty nested message.
  std::uint8_t field = 0;
  std::uint32_t value = 0;  // the bool (0 or 1) or the u32 of field 3
  friend bool operator==(const RetentionChoice&, const RetentionChoice&) = default;
};

struct SetRetention {
  std::uint64_t request_id = 0;
  std::uint32_t channel = 0;
  std::optional<std::int32_t> field3;
  std::optional<RetentionChoice> retention;
  bool confirm = false;
  friend bool operator==(const SetRetention&, const SetRetention&) = default;
};

struct CreateShareLink {
  std::uint64_t request_id = 0;
  std::uint32_t channel = 0;
  std::uint64_t expires_at = 0;
  Bytes access_token;
  friend bool operator==(const CreateShareLink&, const CreateShareLink&) = default;
};

struct ShareLinkRequest {
  std::uint64_t request_id = 0;
  Bytes data;
  friend bool operator==(const ShareLinkRequest&, const ShareLinkRequest&) = default;
};

struct OpenShareLink {
  std::uint64_t request_id = 0;
  Bytes token;  // 16 bytes
  friend bool operator==(const OpenShareLink&, const OpenShareLink&) = default;
};

using ExtensionRequest =
    std::variant<SendChat, EditMessage, DeleteMessage, FetchHistory, Subscribe, Unsubscribe,
                 MarkRead, SetTyping, OpenDirect, ListDirects, SetRetention, CreateShareLink,
                 ShareLinkRequest, OpenShareLink>;

}  // namespace marvek::session::proto

#pragma once

// What the Desktop keeps of the selection beside the client model: the composer drafts of the
// conversations left, the draft an edit replaced, and the nearest unread items outside the
// visible rows of the rail and the sidebar.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace marvek::desktop::selection {

// (server id, conversation id); ordered by the id's bytes, then the conversation.
using DraftKey = std::pair<std::string, std::int32_t>;

// An edit in progress in the composer, with the draft it replaced when there was one.
struct EditingDraft {
  std::optional<std::string> replaced_draft;
  // The message being edited (compose/submit): its server, server-side id, timeline row,
  // conversation and the conversation's history identifier.
  std::string server_key{};
  std::int64_t message_id = 0;
  std::uint64_t row = 0;
  std::int32_t conversation = 0;
  std::optional<std::array<std::uint8_t, 16>> history_id{};
};

}  // namespace marvek::desktop::selection

namespace marvek::desktop::unread {

// An unread item of the rail or the sidebar, at its row position in that list.
struct UnreadMark {
  std::string server_key;
  std::int32_t conversation = 0;
  std::uint64_t position = 0;
  std::uint64_t count = 0;
  bool mentions = false;
  friend bool operator==(const UnreadMark&, const UnreadMark&) = default;
};

}  // namespace marvek::desktop::unread

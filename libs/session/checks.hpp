#pragma once

// Small checks and lookups that the server connection, the client runtime, the client model and
// the link-preview pipeline call. None of them knows the client model's types: lookups over its
// records take the fields they read as projections.

#include <algorithm>
#include <array>
#include <cstdint>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "core/connect.hpp"
#include "core/share.hpp"
#include "session/connection/stale_actions.hpp"
#include "session/connection/tables.hpp"
#include "session/link_preview/job_state.hpp"
#include "session/proto/hello.hpp"

namespace marvek::session::checks {

inline constexpr std::size_t kClientMessageLimit = 262'144;
inline constexpr std::string_view kHistoryCapability = proto::token(proto::Capability::History);
inline constexpr std::uint8_t kDirectConversation = 1;
inline constexpr std::uint64_t kMaxPreviewAttempts = 16;

class MessageTextError {
 public:
  enum class Kind : std::uint8_t { Empty, ClientLimit, ServerLimit };

  static MessageTextError empty() { return MessageTextError(Kind::Empty, 0); }
  static MessageTextError client_limit() { return MessageTextError(Kind::ClientLimit, 0); }
  static MessageTextError server_limit(std::uint64_t limit) {
    return MessageTextError(Kind::ServerLimit, limit);
  }

  Kind kind() const noexcept { return kind_; }
  // The server's character limit (ServerLimit only).
  std::uint64_t limit() const noexcept { return limit_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const MessageTextError&, const MessageTextError&) = default;

 private:
  MessageTextError(Kind kind, std::uint64_t limit) : kind_(kind), limit_(limit) {}
  Kind kind_;
  std::uint64_t limit_;
};

// The length the server counts: UTF-16 code units, taken from the UTF-8 lead bytes.
std::uint64_t utf16_units(std::string_view text) noexcept;

// Each text in order must be non-empty, at most 256 KiB, and, when the server's limit applies and
// is not 0, at most that many UTF-16 code units. The first failure.
Result<void, MessageTextError> check_message_texts(std::span<const std::string> texts,
                                                   std::uint64_t server_limit, bool limit_applies);

// 32 lower-case hexadecimal digits: the id part of the storage key "conversation:...".
std::string conversation_id_text(const std::array<std::uint8_t, 16>& id);

// Whether the server announced exactly "history/1".
bool has_history_capability(std::span<const std::string> capabilities);

// The first record that `kind_of` calls direct and whose `id_of` bytes equal `id`; none for an id
// that is not 16 bytes long.
template <std::ranges::forward_range Records, class KindOf, class IdOf>
const std::ranges::range_value_t<Records>* find_direct_conversation(const Records& records,
                                                                    ByteView id, KindOf kind_of,
                                                                    IdOf id_of) {
  if (id.size() != 16) return nullptr;
  for (const auto& record : records) {
    if (kind_of(record) != kDirectConversation) continue;
    const auto record_id = id_of(record);
    if (std::ranges::equal(record_id, id)) return &record;
  }
  return nullptr;
}

// Reads the id that an entry begins with.
struct FirstElement {
  template <class Entry>
  std::uint32_t operator()(const Entry& entry) const {
    return std::get<0>(entry);
  }
};

// Whether some id of the set is the id of no entry; false for an empty set.
template <std::ranges::input_range Entries, class IdOf = FirstElement>
bool has_unlisted_id(const std::set<std::uint32_t>& ids, const Entries& entries, IdOf id_of = {}) {
  if (ids.empty()) return false;
  std::vector<std::uint32_t> listed;
  for (const auto& entry : entries) listed.push_back(id_of(entry));
  std::sort(listed.begin(), listed.end());
  return std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) {
    return !std::binary_search(listed.begin(), listed.end(), id);
  });
}

// Whether every (channel, stamp) pair names a channel of the map whose stamp equals the pair's;
// a stamp of 0 never matches. Stops at the first pair that does not match. An empty list is
// current, also against an empty map.
bool channel_stamps_current(std::span<const connection::CoveredChannel> stamps,
                            const connection::ChannelMap& channels);

// The deadline test of a link-preview request, which also counts the attempt: 255 for the first
// 16 attempts under one wait record, 2 from the seventeenth on; 4 and 7 as the deadline test
// gives them, without counting.
std::uint8_t preview_wait_state(link_preview::PreviewWait& wait,
                                const link_preview::PreviewTaskHandle& handle,
                                link_preview::MonotonicInstant now = link_preview::monotonic_now());

// The connect target of a parsed share link: its host and port by the server-entry rules, its
// channel free of control characters, no user name or password.
inline Result<core::connect::ConnectTarget, core::connect::ConnectTargetError>
share_link_connect_target(core::share::ShareInvite invite) {
  return core::connect::target_from_invite(std::move(invite));
}

}  // namespace marvek::session::checks

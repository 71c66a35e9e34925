#pragma once

// The quick finder: every channel, online person and direct conversation of every saved server
// as a candidate with a prior score (recent, unread, nearby), matched fuzzily against the typed
// text and ordered. Computed from the server list on each keystroke; only the list of recently
// opened conversations, which the desktop owns, outlives a call.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::client::finder {

using client::Client;

inline constexpr std::int32_t kExcluded = std::numeric_limits<std::int32_t>::min();
inline constexpr std::size_t kMaxRecent = 20;

inline constexpr std::uint32_t kChannelItem = 0;
inline constexpr std::uint32_t kPersonItem = 1;
inline constexpr std::uint32_t kDirectItem = 2;

struct RecentEntry {
  std::string server_id;
  std::int32_t conversation = 0;
  friend bool operator==(const RecentEntry&, const RecentEntry&) = default;
};
// Most recent first, at most kMaxRecent, no two equal.
using RecentList = std::vector<RecentEntry>;

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct FinderItem {
  std::string server_id;
  std::string title;
  std::string detail;  // shown under the title, never matched
  std::optional<std::string> alias;
  std::vector<ByteRange> highlights;  // into `title`
  std::uint32_t item_kind = kChannelItem;
  std::int32_t item_id = 0;  // the conversation id, or the session of a person
  std::uint64_t unread = 0;
  std::int32_t score = 0;
  friend bool operator==(const FinderItem&, const FinderItem&) = default;
};

struct Match {
  std::int32_t score = 0;
  std::vector<ByteRange> highlights;
  friend bool operator==(const Match&, const Match&) = default;
};

// The typed text as the matcher compares it: trimmed, each character lower-cased.
std::u32string query_characters(std::string_view text);

// The match of the query characters in the text: contiguous (scored by where it starts) or as a
// subsequence (scored by word starts and spread); none when the text does not hold them.
std::optional<Match> match_score(std::u32string_view query, std::string_view text);

// The candidates that match the text, best first; with an empty text, the recent and unread
// ones.
std::vector<FinderItem> find(const Client& client, const RecentList& recent,
                             std::string_view query);

// Puts the conversation at the front of the list, once.
void remember_recent(RecentList& recent, RecentEntry opened);

}  // namespace marvek::client::finder

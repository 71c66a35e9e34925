#pragma once

// The client's side of the local message search: the servers and conversation a search covers,
// the result rows with their labels, authors and snippets, and finding the message a result
// names when the user opens it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "client/client/model.hpp"
#include "core/search.hpp"
#include "ipc/records/history.hpp"

namespace marvek::client::search {

using client::Client;

inline constexpr std::size_t kMaxSearchServers = 64;
inline constexpr std::size_t kSnippetLead = 60;
inline constexpr std::size_t kSnippetWindow = 240;

inline constexpr std::string_view kNoHistoryKey =
    "Connect to this server once to search its history.";
inline constexpr std::string_view kTooManyServers = "Search covers at most 64 servers at once.";
inline constexpr std::string_view kNotInServerHistory =
    "That message is not in the server's history.";
inline constexpr std::string_view kPersonOffline =
    "That conversation opens once the person is online again.";
// A channel hit whose channel the server no longer has, or does not show while disconnected.
inline constexpr std::string_view kChannelGone = "That channel is no longer on this server.";
inline constexpr std::string_view kConnectToOpen =
    "Connect to this server to open that conversation.";

// The search panel's scope buttons; any other value searches all servers.
inline constexpr std::uint8_t kScopeConversation = 0;
inline constexpr std::uint8_t kScopeServer = 1;
inline constexpr std::uint8_t kScopeAllServers = 2;

struct Selection {
  std::string server_id;
  std::int32_t conversation = 0;
};

struct SearchScope {
  std::vector<std::string> servers;         // history keys, at most kMaxSearchServers
  std::optional<std::string> conversation;  // a conversation key
  friend bool operator==(const SearchScope&, const SearchScope&) = default;
};

struct Snippet {
  std::string text;
  std::vector<core::search::MatchRange> highlights;  // byte ranges into `text`
  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct SearchResultRow {
  std::optional<std::int64_t> seq;
  std::string server_id;
  std::string conversation_key;
  std::string conversation_label;
  std::string server_name;
  std::string author;
  Snippet snippet;
  std::int64_t local_id = 0;
  std::int64_t observed_ms = 0;
  friend bool operator==(const SearchResultRow&, const SearchResultRow&) = default;
};

namespace hit {
struct Conversation {
  std::size_t index = 0;
  // Where the page around the hit is asked for: the server sequence in a server-history
  // conversation, else the local id.
  std::int64_t anchor = 0;
  // The id the timeline's row carries: the server sequence whenever the hit has one, else the
  // local id (rows are handed over so, from the server's pages and the local history alike).
  std::int64_t row = 0;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
struct Person {
  std::uint32_t session = 0;
  friend bool operator==(const Person&, const Person&) = default;
};
struct Unavailable {
  std::string_view message;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace hit
using HitLocation = std::variant<hit::Conversation, hit::Person, hit::Unavailable>;

struct HitReveal {
  bool loaded = false;
  // The history request's refusal; none when it went out or nothing was asked.
  std::optional<std::string> request_refusal;
  friend bool operator==(const HitReveal&, const HitReveal&) = default;
};

Result<SearchScope, std::string> start_server_search(const Client& client,
                                                     const Selection& selected, std::uint8_t scope);

// One row per hit whose server is still known, in the order of the hits.
std::vector<SearchResultRow> local_matches(const Client& client,
                                           std::span<const ipc::records::StoredMessage> hits,
                                           std::string_view query);

// At most kSnippetWindow bytes of the body with its white space runs made single spaces,
// starting shortly before the first match, with "…" where it is cut.
Snippet snippet(std::string_view body, const core::search::SearchQuery& query);

HitLocation locate_hit(const Client& client, std::size_t server, std::string_view conversation_key,
                       std::int64_t local_id, std::optional<std::int64_t> seq);

// Brings the hit (as locate_hit answered it) into the open timeline: its row found, or the page
// around its anchor asked for. The timeline stops following the newest message either way.
HitReveal reveal_hit(Client& client, std::size_t server, const hit::Conversation& place);

}  // namespace marvek::client::search

#pragma once

// The history coordinator: the runtime's record of the history pages, edits and deletions that
// await a server's answer, and of the (connection generation, history epoch) each server
// currently answers on. Handle operations register requests, the server's driver takes them out
// when the answer arrives, and connects and disconnects drop what an ended connection asked.
// One mutex guards it; when the registry's mutex is needed too, that one is taken first.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/extension_request.hpp"

namespace marvek::client::native {

using HistoryKey = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kMaxPendingHistory = 64;
inline constexpr std::size_t kHistoryPageLimit = 50;
inline constexpr std::size_t kPagePermits = 2;

// Where a page starts: the newest page (no number), or the page before, after or around
// sequence n.
struct HistoryPosition {
  using Kind = session::proto::HistoryAnchor::Kind;
  Kind kind = Kind::Latest;
  std::int64_t n = 0;
  friend bool operator==(const HistoryPosition&, const HistoryPosition&) = default;
};

// What the client model hands with a page request and gets back with its answer.
struct PageContext {
  std::string server_id;
  std::int32_t conversation = 0;
  std::optional<std::int64_t> server_anchor;
  std::string storage_key;
  std::uint64_t generation = 0;
  // The entry's recovery counter, which is the history epoch the request is bound to.
  std::uint64_t recovery_counter = 0;
  std::optional<HistoryKey> conversation_id;
  std::uint64_t request_token = 0;
  bool server_history = false;
  bool recovery = false;
  friend bool operator==(const PageContext&, const PageContext&) = default;
};

// An edit (with new content) or a deletion (without) of one message of a conversation.
struct HistoryRequest {
  std::string server_id;
  HistoryKey conversation{};
  std::optional<std::string> content;
  std::uint64_t sequence = 0;
  // The local history session the request belongs to, when it belongs to one.
  std::optional<std::uint64_t> epoch;
  friend bool operator==(const HistoryRequest&, const HistoryRequest&) = default;
};

// The connection a pending entry was sent on.
struct HistoryOwner {
  std::string server_id;
  std::uint64_t generation = 0;
  friend bool operator==(const HistoryOwner&, const HistoryOwner&) = default;
};

struct PendingPage {
  HistoryOwner owner;
  HistoryKey conversation{};
  HistoryPosition position;
  PageContext context;
  friend bool operator==(const PendingPage&, const PendingPage&) = default;
};

struct PendingRequest {
  HistoryOwner owner;
  std::optional<std::uint64_t> epoch;
  HistoryRequest request;
  friend bool operator==(const PendingRequest&, const PendingRequest&) = default;
};

// One of the page-rendering permits; given back when dropped, also after the coordinator.
class PagePermit {
 public:
  PagePermit(PagePermit&& other) noexcept : free_(std::exchange(other.free_, nullptr)) {}
  PagePermit& operator=(PagePermit&&) = delete;
  PagePermit(const PagePermit&) = delete;
  ~PagePermit() {
    if (free_) free_->fetch_add(1);
  }

 private:
  friend class HistoryCoordinator;
  explicit PagePermit(std::shared_ptr<std::atomic<std::size_t>> free) : free_(std::move(free)) {}
  std::shared_ptr<std::atomic<std::size_t>> free_;
};

// Outcomes of the driver's lookups.
namespace reply {
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
// The entry belongs to another server or connection; it stays.
struct OtherOwner {
  friend bool operator==(const OtherOwner&, const OtherOwner&) = default;
};
// The entry concerns another conversation; it was taken.
template <class Entry>
struct OtherConversation {
  Entry entry;
  friend bool operator==(const OtherConversation&, const OtherConversation&) = default;
};
template <class Entry>
struct Match {
  Entry entry;
  friend bool operator==(const Match&, const Match&) = default;
};
// The page must go to the end-to-end side first; the entry stays.
struct DecryptFirst {
  friend bool operator==(const DecryptFirst&, const DecryptFirst&) = default;
};
}  // namespace reply

using FirstReply = std::variant<reply::NotFound, reply::OtherOwner, PendingPage, PendingRequest>;
using SecondReply =
    std::variant<reply::NotFound, reply::OtherOwner, reply::OtherConversation<PendingRequest>,
                 reply::Match<PendingRequest>>;
using PageReply = std::variant<reply::NotFound, reply::OtherOwner, reply::DecryptFirst,
                               reply::OtherConversation<PendingPage>, reply::Match<PendingPage>>;

class HistoryCoordinator {
 public:
  HistoryCoordinator();

  // Register under the coordinator's mutex. Refused (false) when the request's connection is
  // older than the one the server answers on; a full map loses its smallest ids first.
  bool register_page(std::uint64_t request_id, PendingPage page);
  bool register_request(std::uint64_t request_id, PendingRequest request);
  // After a failed send.
  void remove_page(std::uint64_t request_id);
  void remove_request(std::uint64_t request_id);

  // A disconnect or reconnect: the edits and deletions of the ended connection go; its pages
  // stay until answered or evicted.
  void forget_connection(std::string_view server_id, std::uint64_t generation);
  // Records (generation, epoch) when it is not older than the recorded pair; then drops the
  // server's requests of that generation bound to another epoch or to none.
  void mark_current(std::string_view server_id, std::uint64_t generation, std::uint64_t epoch);
  bool is_current_session(std::string_view server_id, std::uint64_t generation,
                          std::uint64_t epoch) const;

  // The driver's lookups: pages are the first map, edits and deletions the second.
  FirstReply take_reply_first(const HistoryOwner& owner, std::uint64_t request_id);
  SecondReply take_reply_second(const HistoryOwner& owner, const HistoryKey& conversation,
                                std::uint64_t request_id);
  PageReply take_page_reply(const HistoryOwner& owner, const session::proto::HistoryPage& page,
                            bool decrypt_first);

  // One permit of the page-rendering pool without waiting, or none when all are out.
  std::optional<PagePermit> try_page_permit();

  std::map<std::uint64_t, PendingPage> pending_pages() const;
  std::map<std::uint64_t, PendingRequest> pending_requests() const;

 private:
  // What the server drivers share beyond the maps: the page-rendering permits left.
  struct DriverShared {
    std::shared_ptr<std::atomic<std::size_t>> free_page_permits;
  };

  mutable std::mutex mutex_;
  DriverShared shared_;
  std::map<std::uint64_t, PendingRequest> requests_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> current_;
  std::map<std::uint64_t, PendingPage> pages_;

  bool admit_locked(std::string_view server_id, std::uint64_t generation,
                    std::optional<std::uint64_t> epoch);
};

// The next id of the process-wide history request counter; the first is 1.
std::uint64_t next_history_request_id();

// Whether a received page fits the page request it answers.
bool history_page_acceptable(const session::proto::HistoryPage& page, const PendingPage& pending);

}  // namespace marvek::client::native

/*
 * Matches history answers to the requests that asked for them. A request is registered under its
 * id in one of two maps, and a take call moves it out when the owner fits, so an entry is handed
 * over at most once. A third map holds the generation and epoch recorded per server, which decides
 * whether a registration is admitted. The mutex covers all three maps, while page permits and
 * request ids use atomics and need no lock.
 */
#include "client/native/history/coordinator.hpp"

#include <algorithm>
#include <limits>

#include "session/proto/extension.hpp"
#include "session/proto/message_limits.hpp"

namespace marvek::client::native {

namespace {

// The limit for all message bodies of a page together; a page of exactly one message is exempt.
constexpr std::size_t kMaxPageBodyBytes = 262'144;

// Full maps lose their oldest requests (the smallest ids) until one place is free.
template <class Entry>
void make_room(std::map<std::uint64_t, Entry>& map) {
  while (map.size() >= kMaxPendingHistory) map.erase(map.begin());
}

// Lengths are compared too, so an id that is not 16 bytes long simply counts as another
// conversation.
bool same_conversation(const Bytes& bytes, const HistoryKey& key) {
  return std::ranges::equal(bytes, key);
}

}  // namespace

HistoryCoordinator::HistoryCoordinator()
    : shared_{std::make_shared<std::atomic<std::size_t>>(kPagePermits)} {}

// The caller must hold the mutex. A request without an epoch passes unchecked and records nothing.
// With (3, 7) recorded, generation 2 is refused, generation 4 with epoch 1 replaces the record by
// (4, 1), and generation 3 with epoch 9 is admitted but leaves (3, 7) in place.
bool HistoryCoordinator::admit_locked(std::string_view server_id, std::uint64_t generation,
                                      std::optional<std::uint64_t> epoch) {
  if (!epoch) return true;
  auto current = current_.find(server_id);
  if (current == current_.end()) {
    current_.emplace(std::string(server_id), std::pair{generation, *epoch});
    return true;
  }
  if (generation < current->second.first) return false;
  if (generation > current->second.first) current->second = {generation, *epoch};
  return true;
}

bool HistoryCoordinator::register_page(std::uint64_t request_id, PendingPage page) {
  std::lock_guard lock(mutex_);
  if (!admit_locked(page.owner.server_id, page.owner.generation, page.context.recovery_counter)) {
    return false;
  }
  // Runs after admission, so a refused page evicts nothing. A map of 64 entries drops to 63 before
  // the insert, even if the id is already in it.
  make_room(pages_);
  pages_.insert_or_assign(request_id, std::move(page));
  return true;
}

bool HistoryCoordinator::register_request(std::uint64_t request_id, PendingRequest request) {
  std::lock_guard lock(mutex_);
  if (!admit_locked(request.owner.server_id, request.owner.generation, request.epoch)) {
    return false;
  }
  make_room(requests_);
  requests_.insert_or_assign(request_id, std::move(request));
  return true;
}

void HistoryCoordinator::remove_page(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  pages_.erase(request_id);
}

void HistoryCoordinator::remove_request(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  requests_.erase(request_id);
}

// Both server and generation must match, so requests already made on a newer connection survive.
// The recorded pair stays as well.
void HistoryCoordinator::forget_connection(std::string_view server_id, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  std::erase_if(requests_, [&](const auto& item) {
    return item.second.owner.server_id == server_id && item.second.owner.generation == generation;
  });
}

void HistoryCoordinator::mark_current(std::string_view server_id, std::uint64_t generation,
                                      std::uint64_t epoch) {
  std::lock_guard lock(mutex_);
  // Pairs compare by generation first, then epoch. Against a recorded (3, 7), both (3, 8) and (4,
  // 1) are taken, while (3, 6) and (2, 9) return early and drop no requests.
  const std::pair pair{generation, epoch};
  auto current = current_.find(server_id);
  if (current == current_.end()) {
    current_.emplace(std::string(server_id), pair);
  } else if (pair >= current->second) {
    current->second = pair;
  } else {
    return;
  }
  // An empty optional differs from every epoch, so requests without one are dropped here too.
  std::erase_if(requests_, [&](const auto& item) {
    const PendingRequest& r = item.second;
    return r.owner.server_id == server_id && r.owner.generation == generation && r.epoch != epoch;
  });
}

bool HistoryCoordinator::is_current_session(std::string_view server_id, std::uint64_t generation,
                                            std::uint64_t epoch) const {
  std::lock_guard lock(mutex_);
  const auto current = current_.find(server_id);
  return current != current_.end() && current->second == std::pair{generation, epoch};
}

FirstReply HistoryCoordinator::take_reply_first(const HistoryOwner& owner,
                                                std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  if (auto page = pages_.find(request_id); page != pages_.end()) {
    // The owner is checked before anything is moved, so an answer from another connection cannot
    // use up the entry.
    if (page->second.owner != owner) return reply::OtherOwner{};
    PendingPage taken = std::move(page->second);
    pages_.erase(page);
    return taken;
  }
  if (auto request = requests_.find(request_id); request != requests_.end()) {
    if (request->second.owner != owner) return reply::OtherOwner{};
    PendingRequest taken = std::move(request->second);
    requests_.erase(request);
    return taken;
  }
  return reply::NotFound{};
}

// Once the owner fits, the entry is removed whether or not the conversation does. A second answer
// with the same id then gets NotFound.
SecondReply HistoryCoordinator::take_reply_second(const HistoryOwner& owner,
                                                  const HistoryKey& conversation,
                                                  std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(request_id);
  if (found == requests_.end()) return reply::NotFound{};
  if (found->second.owner != owner) return reply::OtherOwner{};
  PendingRequest taken = std::move(found->second);
  requests_.erase(found);
  if (taken.request.conversation != conversation) {
    return reply::OtherConversation<PendingRequest>{std::move(taken)};
  }
  return reply::Match<PendingRequest>{std::move(taken)};
}

PageReply HistoryCoordinator::take_page_reply(const HistoryOwner& owner,
                                              const session::proto::HistoryPage& page,
                                              bool decrypt_first) {
  std::lock_guard lock(mutex_);
  auto found = pages_.find(page.request_id);
  if (found == pages_.end()) return reply::NotFound{};
  if (found->second.owner != owner) return reply::OtherOwner{};
  // Leaves the entry in place so that a later call with decrypt_first false can still take it.
  if (decrypt_first) return reply::DecryptFirst{};
  PendingPage taken = std::move(found->second);
  pages_.erase(found);
  if (!same_conversation(page.conversation, taken.conversation)) {
    return reply::OtherConversation<PendingPage>{std::move(taken)};
  }
  return reply::Match<PendingPage>{std::move(taken)};
}

// A failed exchange reloads the count into left, so the loop retries with the fresh value and
// stops at zero without going below it. With two permits out, a third call returns none until one
// is dropped.
std::optional<PagePermit> HistoryCoordinator::try_page_permit() {
  auto& free = *shared_.free_page_permits;
  std::size_t left = free.load();
  while (left > 0) {
    if (free.compare_exchange_weak(left, left - 1)) return PagePermit(shared_.free_page_permits);
  }
  return std::nullopt;
}

// Returns a copy, which the caller can read after the lock is released.
std::map<std::uint64_t, PendingPage> HistoryCoordinator::pending_pages() const {
  std::lock_guard lock(mutex_);
  return pages_;
}

std::map<std::uint64_t, PendingRequest> HistoryCoordinator::pending_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Ids rise with each call, which is what lets make_room treat the smallest id as the oldest
// request.
std::uint64_t next_history_request_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

// The first failed check refuses the page. Only pages requested with After can pass, and an empty
// page passes only if it does not claim that more follow. The conversation is not compared here;
// take_page_reply does that.
bool history_page_acceptable(const session::proto::HistoryPage& page, const PendingPage& pending) {
  const auto& messages = page.messages;
  // 1 and 2.
  if (pending.position.kind != HistoryPosition::Kind::After || messages.size() > kHistoryPageLimit)
    return false;
  // Any negative n becomes -1, meaning no lower bound: sequence 0 is then allowed, whereas n = 0
  // excludes it.
  const std::int64_t n = std::max<std::int64_t>(pending.position.n, -1);
  // 3. The upper sequence travels unsigned; past the signed range it reads as negative.
  if (page.head > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  // The check above makes this cast lossless. A head equal to n is accepted.
  if (static_cast<std::int64_t>(page.head) < n) return false;
  // Looking at the last message is enough, because the increasing order required below makes it
  // the largest.
  if (!messages.empty() && page.head < messages.back().seq) return false;
  // 4 and 5.
  std::size_t total = 0;
  for (const auto& message : messages) {
    if (!session::proto::message_within_limits(message)) return false;
    for (const std::size_t size :
         {message.content.size(), message.mls.size(), message.archive.size()}) {
      // Compares against the room left, since adding first could wrap around and hide an excessive
      // total.
      if (size > std::numeric_limits<std::size_t>::max() - total) return false;
      total += size;
    }
  }
  // Two messages of 131,072 bytes each reach the limit exactly and pass. A single larger one is
  // still bound by the per-message and encoded-length checks.
  if (messages.size() != 1 && total > kMaxPageBodyBytes) return false;
  // 6.
  if (session::proto::history_page_encoded_len(page) >
      session::proto::kMaxHistoryPageEncodedLength) {
    return false;
  }
  // 7. Past n, strictly increasing.
  std::optional<std::uint64_t> previous;
  for (const auto& message : messages) {
    // The sign test must come first: -1 cast to unsigned is the largest value and would refuse
    // every message. For n = 10, sequences 11, 12 pass and 11, 11 fail.
    if (n >= 0 && message.seq <= static_cast<std::uint64_t>(n)) return false;
    if (previous && message.seq <= *previous) return false;
    previous = message.seq;
  }
  // 8.
  return !messages.empty() || !page.more_after;
}

}  // namespace marvek::client::native

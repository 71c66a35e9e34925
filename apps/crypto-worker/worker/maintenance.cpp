/*
 * Answers the upkeep requests for one server from the worker's stored state. due_checks and
 * newest_head make no call to save_state; the others change the identity in memory first and save
 * afterwards, so a failed save is returned as the error while the change stays in memory. Heads
 * are handled in a LogView loaded from the identity, and a head inserted there reaches the
 * identity only through store_heads.
 */
#include "crypto-worker/worker/maintenance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/trust/servers.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = ipc::records::crypto;

constexpr std::size_t kAccountIdBytes = 16;

// A time in the future counts as no time passed.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Turns a contact's map key back into the account id bytes. Upper and lower case both decode, so
// "AB" gives 10 * 16 + 11 = 171. Anything other than 32 hex digits gives nullopt, and due_checks
// then passes over the contact.
std::optional<Bytes> account_id_of(std::string_view hex) {
  // The fixed length also guarantees that hex[i + 1] exists in the loop below.
  if (hex.size() != 2 * kAccountIdBytes) return std::nullopt;
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  Bytes id;
  id.reserve(kAccountIdBytes);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return id;
}

// Only the last published value counts: after publishing 1 and then 2, a checkpoint that still
// holds 1 is unconfirmed. The empty() test has to come before back().
bool publication_confirmed(const state::ServerState& server) {
  return server.checkpoint && !server.published.empty() &&
         server.published.back().bytes == server.checkpoint->value.bytes;
}

}  // namespace

// An unknown server is a normal reply with nothing due, not an error. `force` lifts the one-day
// wait and sets both own flags, but it neither adds contacts that are not followed nor raises the
// cap.
DispatchResult due_checks(state::CryptoWorker& worker, const c::request::DueChecks& request) {
  c::DueChecks due;
  auto it = worker.identity.servers.find(request.server_key);
  if (it == worker.identity.servers.end()) return c::CryptoReply(c::reply::Due{std::move(due)});
  const state::ServerState& server = it->second;
  const std::uint64_t now = worker.now_ms();

  for (const auto& [key, contact] : server.contacts) {
    // The cap counts ids already added, so contacts that are skipped use up no place.
    if (due.contacts.size() == kMaxDueContacts) break;
    // A pin alone is not enough: the pinned value must also be a key in identity.verified.
    const bool followed =
        contact.direct || (contact.pinned && worker.identity.verified.contains(*contact.pinned));
    if (!followed) continue;
    // Exactly one day is due: an age of 86,400,000 ms passes and 86,399,999 does not.
    if (!request.force && age(now, contact.last_history_ms) < kDayMs) continue;
    if (auto id = account_id_of(key)) due.contacts.push_back(std::move(*id));
  }
  // Without a 16-byte account, as for a guest, both flags keep their default of false, even when
  // forced.
  if (server.account.bytes.size() == kAccountIdBytes) {
    due.publication_unconfirmed = request.force || !publication_confirmed(server);
    due.own_monitoring_due = request.force || age(now, server.last_monitor_ms) >= kDayMs;
  }
  return c::CryptoReply(c::reply::Due{std::move(due)});
}

// An empty head in the reply means there is nothing to hand out. A missing epoch or time counts as
// satisfied; otherwise both tests must hold, so with newest epoch 3, a request with epoch 2 and a
// time 23 hours ago gets nothing.
DispatchResult newest_head(state::CryptoWorker& worker, const trust::KtCalls& kt,
                           const c::request::NewestHead& request) {
  const auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, request.server_key));
  Bytes head;
  if (!view.heads.empty()) {
    // The map is ordered by epoch, so its last entry is the newest head.
    const kt::SignedHead& newest = view.heads.rbegin()->second;
    const bool newer = !request.epoch || newest.epoch > *request.epoch;
    const bool due = !request.time || age(worker.now_ms(), *request.time) >= kDayMs;
    if (newer && due) head = kt::codec::encode_head_envelope(newest);
  }
  return c::CryptoReply(c::reply::Head{std::move(head)});
}

// What the head turns out to be is told as text in a successful reply. The error result is left
// for a view that cannot be loaded, an insertion that fails or state that cannot be stored.
DispatchResult gossiped_head(state::CryptoWorker& worker, const trust::KtCalls& kt,
                             const c::request::GossipedHead& request) {
  const std::string& key = request.server_key;
  auto view = MARVEK_TRY(trust::load_log_view(kt, worker.identity, key));
  auto answer = [](std::string text) { return c::CryptoReply(c::reply::GossipResult{text}); };

  auto head = kt.decode_gossip(request.gossip);
  if (!head) return answer("dropped: " + head.error().message());
  auto place = kt.check_gossip(view, *head);
  if (!place) {
    // Only proven misbehaviour is recorded and saved; for other errors the head is dropped and the
    // stored state stays as it was.
    if (!trust::is_misbehaviour(place.error())) {
      return answer("dropped: " + place.error().message());
    }
    std::string text = trust::record_misbehaviour(worker.identity, key, place.error());
    MARVEK_TRY_VOID(trust::save_state(worker));
    return answer("misbehaviour: " + text);
  }
  // A newer head is not inserted, because it first needs an audit from the stored log. The text
  // shows epoch 0 when there is no epoch to start from.
  if (const auto* newer = std::get_if<trust::GossipNewer>(&*place)) {
    return answer(fmt::format("newer: audit from epoch {} to {}", newer->from_epoch.value_or(0),
                              head->epoch));
  }
  if (auto inserted = kt.insert_head(view, std::move(*head)); !inserted) {
    return fail(inserted.error().message());
  }
  // The order matters: the insertion changed only the view, store_heads carries it into the
  // identity, and save_state writes the identity out.
  MARVEK_TRY_VOID(trust::store_heads(kt, worker.identity, key, view));
  MARVEK_TRY_VOID(trust::save_state(worker));
  return answer("consistent");
}

// Replies with the whole identity status, so the caller sees at once that the alarm has gone.
DispatchResult clear_server_alarm(state::CryptoWorker& worker,
                                  const c::request::ClearServerAlarm& request) {
  auto server = trust::find_server(worker.identity, request.server_key);
  if (!server) return fail(server.error().message());
  trust::dismiss_alarms(**server);
  MARVEK_TRY_VOID(trust::save_state(worker));
  return c::CryptoReply(trust::identity_status(worker, false));
}

// Saves even when nothing was erased, so a repeat after a failed save still gets the removal onto
// the disk.
DispatchResult forget_server(state::CryptoWorker& worker, const c::request::ForgetServer& request) {
  worker.identity.servers.erase(request.server_key);  // an unknown server is already forgotten
  MARVEK_TRY_VOID(trust::save_state(worker));
  return c::CryptoReply(c::reply::Done{});
}

}  // namespace marvek::crypto_worker::worker

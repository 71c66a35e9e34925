/*
 * Paces sends through the send bucket and keeps a bounded queue of ACL commands that wait for it.
 * queue_acl_command checks a command's size, ties it to a scope snapshot and stores it with its
 * byte estimate. take_released_acl then hands out the oldest one when the bucket has room, and
 * acl_queue_wakeup says when to try again. Taking a command does not charge the bucket; that is a
 * separate call to charge_send_bucket. A refused command comes back as an AclRefusal, which
 * report_acl_refusal turns into an event.
 */
#include "session/connection/pacing.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "core/acl.hpp"

namespace marvek::session::connection {

namespace {

// Stops at the maximum instead of wrapping. The comparison is made before the sum, so a huge size
// cannot wrap to a small one and slip under a limit.
std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Saturates like add. The test for zero also guards the division.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// The channel an ACL command is about, or nothing for other commands. is_acl_command relies on
// this list, so a new ACL command has to be added here to count as one.
std::optional<std::uint32_t> acl_channel(const SessionCommand& command) noexcept {
  const auto& v = command.value;
  if (const auto* q = std::get_if<command::QueryAcl>(&v)) return q->channel;
  if (const auto* q = std::get_if<command::QueryAclTracked>(&v)) return q->channel;
  if (const auto* q = std::get_if<command::SaveAcl>(&v)) return q->channel;
  return std::nullopt;
}

}  // namespace

void charge_send_bucket(SendBucket& bucket, Instant now) { bucket.update(now); }

// Brings the bucket up to now. The gate's answer is dropped on purpose, since callers ask
// send_bucket_has_room next.
void decay_send_bucket(SendBucket& bucket, Instant now) { (void)bucket.gate(now); }

// Needs room for one whole send: with an allowance of 4, level 3.0 passes and 3.5 does not. It
// reads the level as it stands, so decay the bucket first or the answer is out of date.
bool send_bucket_has_room(const SendBucket& bucket) noexcept {
  return bucket.level + 1.0 <= bucket.allowance();
}

Instant send_bucket_next_admit(const SendBucket& bucket) { return bucket.next_permitted(); }

bool is_acl_command(const SessionCommand& command) noexcept {
  return acl_channel(command.effective()).has_value();
}

// A size estimate for the queue's byte limits, not an exact encoding. One rule for a 5 byte group
// name, plus one group with a 5 byte name and 10 members, gives 4096 + 69 + 133 + 60 = 4358.
std::uint64_t acl_estimate(const SessionCommand& command) noexcept {
  constexpr std::uint64_t kBase = 4096;
  const auto* save = std::get_if<command::SaveAcl>(&command.effective().value);
  if (save == nullptr) return kBase;
  std::uint64_t total = kBase;
  for (const auto& rule : save->rules) {
    total = add(total, add(64, rule.group ? rule.group->size() : 0));
  }
  for (const auto& group : save->groups) {
    const std::uint64_t members =
        add(add(group.added.size(), group.removed.size()), group.inherited_members.size());
    total = add(total, add(add(128, group.name.size()), mul(6, members)));
  }
  return total;
}

// A count or length exactly at its limit still passes.
bool acl_exceeds_limits(const command::SaveAcl& save) noexcept {
  if (save.rules.size() > core::admin::kMaxRules) return true;
  if (save.groups.size() > core::admin::kMaxGroups) return true;
  for (const auto& rule : save.rules) {
    if (rule.group && rule.group->size() > core::admin::kMaxNameBytes) return true;
  }
  // The views point into the group names of save, which outlives the set, so no name is copied.
  std::set<std::string_view> names;
  for (const auto& group : save.groups) {
    if (group.name.size() > core::admin::kMaxNameBytes) return true;
    const std::uint64_t members =
        add(add(group.added.size(), group.removed.size()), group.inherited_members.size());
    if (members > core::admin::kMaxGroupMemberIds) return true;
    // Duplicate names are refused too; the connection only needs to know that it refuses.
    if (!names.insert(group.name).second) return true;
  }
  return false;
}

// Only a tracked query and an account lookup carry a query number to answer to. Other commands
// keep the refusal's initial kind. It reads the effective command, so it works for scoped and
// unscoped ones alike.
AclRefusal acl_refusal(const SessionCommand& command, std::string_view text) {
  const auto& v = command.effective().value;
  AclRefusal refusal;
  refusal.text = std::string(text);
  if (const auto* q = std::get_if<command::QueryAclTracked>(&v)) {
    refusal.kind = AclRefusal::Kind::AclResult;
    refusal.query = q->query;
  } else if (const auto* l = std::get_if<command::LookupAccount>(&v)) {
    refusal.kind = AclRefusal::Kind::AccountLookup;
    refusal.query = l->query;
  }
  return refusal;
}

// Returns nothing once the command is queued. On a refusal the queue and its byte count are
// unchanged, and the command has not been moved from.
std::optional<AclRefusal> queue_acl_command(ConnectionState& state, SessionCommand&& command) {
  const SessionCommand& effective = command.effective();
  if (const auto* save = std::get_if<command::SaveAcl>(&effective.value);
      save != nullptr && acl_exceeds_limits(*save)) {
    return acl_refusal(command, acl_text::kUnsafe);
  }
  const std::uint64_t estimate = acl_estimate(command);
  if (estimate > kAclEntryBytes || state.acl_queue.size() >= kAclQueueEntries ||
      add(state.acl_queued_bytes, estimate) > kAclQueueBytes) {
    return acl_refusal(command, acl_text::kFull);
  }
  // A command that is already scoped keeps the snapshot it came with, and only the number of
  // entries is checked.
  if (const auto* held = std::get_if<command::Scoped>(&command.value)) {
    if (held->snapshot.entries() > ScopeSnapshot::kMaxEntries) {
      return acl_refusal(command, acl_text::kTooManyTargets);
    }
  } else {
    const auto channel_id = acl_channel(effective);
    // end() stands for an unknown user or channel, so a missing own session and a vanished channel
    // are refused by the same test.
    const auto own = state.own_session ? state.users.find(*state.own_session) : state.users.end();
    const auto channel = channel_id ? state.channels.find(*channel_id) : state.channels.end();
    if (own == state.users.end() || channel == state.channels.end()) {
      return acl_refusal(command, acl_text::kUnavailable);
    }
    ScopeSnapshot snapshot;
    snapshot.users.emplace_back(own->first, own->second.stamp);
    snapshot.channels.emplace_back(channel->first, channel->second.stamp);
    snapshot.target.kind = ScopeSnapshot::TargetKind::None;
    snapshot.own_session = own->first;
    snapshot.own_stamp = own->second.stamp;
    // This replaces the object that effective refers to, so effective must not be used after it.
    // The estimate was taken earlier for the same reason.
    command = scoped(std::move(snapshot), std::move(command));
  }
  state.acl_queue.push_back(AclQueueEntry{std::move(command), estimate});
  state.acl_queued_bytes = add(state.acl_queued_bytes, estimate);
  return std::nullopt;
}

// Nothing comes back both for an empty queue and for a full bucket. Commands leave in the order
// they were queued.
std::optional<SessionCommand> take_released_acl(ConnectionState& state, Instant now) {
  if (state.acl_queue.empty()) return std::nullopt;
  SendBucket& bucket = send_bucket(state);
  decay_send_bucket(bucket, now);
  if (!send_bucket_has_room(bucket)) return std::nullopt;
  AclQueueEntry entry = std::move(state.acl_queue.front());
  state.acl_queue.pop_front();
  // The min keeps the unsigned count from wrapping below zero.
  state.acl_queued_bytes -= std::min(state.acl_queued_bytes, entry.estimate);
  // A member of a local is not moved implicitly on return, so without the move the command would
  // be copied.
  return std::move(entry.command);
}

std::optional<Instant> acl_queue_wakeup(const ConnectionState& state) {
  if (state.acl_queue.empty()) return std::nullopt;
  return send_bucket_next_admit(send_bucket(state));
}

// The refusal is held by reference across the suspension, so it must stay alive until this has
// been awaited to its end.
boost::asio::awaitable<Result<void, ConnectionError>> report_acl_refusal(AclRefusal&& refusal,
                                                                         EventSender& events) {
  switch (refusal.kind) {
    case AclRefusal::Kind::AclResult: {
      event::AclResult result{std::move(refusal.text), refusal.query};
      co_return co_await emit_event(events, std::move(result));
    }
    case AclRefusal::Kind::AccountLookup: {
      event::AccountLookupResult result{std::move(refusal.text), refusal.query};
      co_return co_await emit_event(events, std::move(result));
    }
    case AclRefusal::Kind::Notice:
      break;
  }
  event::Notice notice{std::move(refusal.text)};
  co_return co_await emit_event(events, std::move(notice));
}

}  // namespace marvek::session::connection

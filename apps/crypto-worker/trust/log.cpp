/*
 * Checks a server's key-transparency log and keeps the outcome in the worker's state.
 * load_log_view rebuilds a view from the stored bytes, apply_witnessed_checkpoint judges a new
 * head against it, and store_heads writes the view's heads back. A head newer than the view is not
 * added at once but stored as the target of an audit. Decoding, proof checks and the placing of
 * heads go through KtCalls, which LibraryCalls implements with the kt library. Several functions
 * change worker.identity in memory only, so save_state has to follow before the change lasts.
 */
#include "crypto-worker/trust/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "crypto-worker/trust/servers.hpp"
#include "kt/akd/audit.hpp"
#include "kt/codec/messages.hpp"
#include "kt/verify/log_state.hpp"

namespace marvek::crypto_worker::trust {
namespace {

namespace c = ipc::records::crypto;
using kt::KtError;

// Wraps codec errors as KtError::malformed, so that callers handle a single error type for bad
// bytes and failed proofs. It has no fields; what a check needs comes in through its arguments.
class LibraryCalls final : public KtCalls {
 public:
  Result<kt::LogDescriptor, KtError> decode_log_descriptor(ByteView bytes) const override {
    auto decoded = kt::codec::decode_log_descriptor(bytes);
    if (!decoded) return fail(KtError::malformed(decoded.error()));
    return std::move(*decoded);
  }
  Result<kt::SignedHead, KtError> decode_signed_head(ByteView bytes) const override {
    auto decoded = kt::codec::decode_signed_head(bytes);
    if (!decoded) return fail(KtError::malformed(decoded.error()));
    return std::move(*decoded);
  }
  Bytes encode_signed_head(const kt::SignedHead& head) const override {
    return kt::codec::encode_signed_head(head);
  }
  Result<kt::SignedHead, KtError> verify_signed_head(const kt::LogDescriptor& descriptor,
                                                     const kt::SignedHead& head) const override {
    return kt::verify::verify_signed_head(descriptor, head);
  }
  // NoPrevious and Older both become ToAdd. That is harmless only for an empty view:
  // apply_witnessed_checkpoint treats ToAdd as a rollback once the view holds a head.
  Result<HeadPlace, KtError> classify_head(const LogView& view,
                                           const kt::SignedHead& head) const override {
    auto log = MARVEK_TRY(log_state(view));
    auto relation = MARVEK_TRY(log.relate(head));
    switch (relation.kind) {
      case kt::verify::HeadRelation::Kind::Known:
        return HeadPlace::Known;
      case kt::verify::HeadRelation::Kind::Newer:
        return HeadPlace::Newer;
      case kt::verify::HeadRelation::Kind::NoPrevious:
      case kt::verify::HeadRelation::Kind::Older:
        break;
    }
    return HeadPlace::ToAdd;
  }
  // Takes the descriptor from the view and both heads from the caller, and does not add the
  // audited head; that is left to insert_head.
  Result<void, KtError> verify_audit(const LogView& view, const kt::SignedHead& newest,
                                     const kt::SignedHead& head, ByteView proof) const override {
    auto response = kt::codec::decode_audit_response(proof);
    if (!response) return fail(KtError::malformed(response.error()));
    return kt::verify::verify_audit(view.descriptor, newest, head, *response);
  }
  // The view is replaced only after add_head has succeeded, so a refused head leaves it as it was.
  // The stored state does not change until store_heads runs.
  Result<void, KtError> insert_head(LogView& view, kt::SignedHead head) const override {
    auto log = MARVEK_TRY(log_state(view));
    MARVEK_TRY_VOID(log.add_head(std::move(head)));
    view.heads = log.heads();
    return {};
  }
  Result<kt::SignedHead, KtError> decode_gossip(ByteView bytes) const override {
    // The size is checked before decoding, so an oversized message costs no parsing.
    if (bytes.size() > kMaxGossipBytes) {
      return fail(KtError::malformed(kt::KtCodecError::too_long(kMaxGossipBytes)));
    }
    auto decoded = kt::codec::decode_head_envelope(bytes);
    if (!decoded) return fail(KtError::malformed(decoded.error()));
    return std::move(*decoded);
  }
  // Relates a head received as gossip to the known ones without adding it. Only a Newer head calls
  // for more work, and the epoch of the known head before it is handed back as the starting point,
  // or nothing when there is none. A head that fails verification or contradicts the log comes
  // back as the error.
  Result<GossipPlace, KtError> check_gossip(const LogView& view,
                                            const kt::SignedHead& head) const override {
    auto log = MARVEK_TRY(log_state(view));
    auto related = MARVEK_TRY(kt::verify::verify_and_relate(view.descriptor, log, head));
    switch (related.relation.kind) {
      case kt::verify::HeadRelation::Kind::NoPrevious:
      case kt::verify::HeadRelation::Kind::Known:
      case kt::verify::HeadRelation::Kind::Older:
        return GossipPlace(GossipConsistent{});
      case kt::verify::HeadRelation::Kind::Newer:
        break;
    }
    std::optional<std::uint64_t> from;
    if (related.relation.previous) from = related.relation.previous->epoch;
    return GossipPlace(GossipNewer{from});
  }
  // The kind of the error matters: apply_witnessed_checkpoint takes AutomaticUnavailable as the
  // reason why nobody vouches for the head and falls back to the head's time, while another kind
  // makes it fail.
  Result<CheckpointStep, KtError> check_witnessed_checkpoint(
      const state::CryptoWorker&, std::string_view, const LogView&, const kt::SignedHead&,
      const std::optional<Bytes>& checkpoint) const override {
    if (!checkpoint) return CheckpointStep(CheckpointAccepted{});
    // Refused rather than trusted until the checkpoint step exists.
    return fail(KtError::automatic_unavailable("witnessed checkpoints cannot be checked yet"));
  }
  Result<kt::VerifiedHistory, KtError> verify_history(const LogView& view,
                                                      const kt::DirectoryLabel& label,
                                                      ByteView proof) const override {
    auto message = kt::codec::decode_label_proof(proof);
    if (!message) return fail(KtError::malformed(message.error()));
    return kt::verify::verify_history_proof(view.descriptor, label, *message);
  }
  Result<kt::VerifiedLookup, KtError> verify_lookup(const LogView& view,
                                                    const kt::DirectoryLabel& label,
                                                    ByteView proof) const override {
    // Names the expected message type and its size limit, so a proof of another type is not taken
    // for a lookup proof.
    auto message = kt::codec::decode_label_proof_message(proof, kt::codec::MessageType::LookupProof,
                                                         kt::kMaxLookupProof);
    if (!message) return fail(KtError::malformed(message.error()));
    return kt::verify::verify_lookup_proof(view.descriptor, label, *message);
  }
  // The log id is computed from the view's own descriptor, so the record is checked against this
  // log and not against an id the server supplies.
  Result<kt::values::VerifiedRecord, KtError> verify_committed_record(
      const LogView& view, const kt::values::DirectoryValue& value,
      const kt::values::CommittedRecord& record,
      const identity::AccountId& account) const override {
    return kt::verify::verify_committed_record(value, record,
                                               kt::codec::log_id(view.descriptor).bytes, account);
  }

 private:
  // Built anew on each call, which leaves view.heads as the only copy to keep up to date. The
  // heads go in by ascending epoch, the order of the map.
  static Result<kt::verify::LogState, KtError> log_state(const LogView& view) {
    std::vector<kt::SignedHead> heads;
    heads.reserve(view.heads.size());
    for (const auto& [epoch, head] : view.heads) heads.push_back(head);
    return kt::verify::LogState::from_descriptor(view.descriptor, heads);
  }
};

// Unlike operator[], this never creates an entry for an unknown key. The pointer refers into
// state.servers and must not be kept past the removal of that entry.
state::ServerState* server_of(state::State& state, std::string_view key) {
  auto it = state.servers.find(std::string(key));
  return it == state.servers.end() ? nullptr : &it->second;
}

// Keys compare by name and key material.
bool same_key(const kt::witness::WitnessKey& a, const kt::witness::WitnessKey& b) {
  return a.name == b.name && a.key == b.key;
}

bool listed(const std::vector<kt::witness::WitnessKey>& keys, const kt::witness::WitnessKey& key) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const kt::witness::WitnessKey& k) { return same_key(k, key); });
}

// Without the cap a sum past the maximum would wrap to a small number, and check_head_time would
// refuse heads as too far ahead. With a at the maximum minus 1 and b at 5, the result is the
// maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

// The freshness rule for a head no witness vouches for.
Result<void, KtError> check_head_time(const kt::SignedHead& head, std::uint64_t now) {
  if (head.issued_at_ms > saturating_add(now, kMaxHeadAheadMs)) {
    // Cannot underflow: the head is later than the saturated sum, which is never below now.
    return fail(KtError::future_head(head.issued_at_ms - now));
  }
  // A head slightly ahead of this clock, within the allowed margin, counts as age 0 instead of
  // wrapping to a huge age.
  const std::uint64_t age = now > head.issued_at_ms ? now - head.issued_at_ms : 0;
  if (age > kMaxHeadAgeMs) return fail(KtError::stale_head(age));
  return {};
}

// The head waiting for its audit, checked as the audit checks it; none when it does not verify.
std::optional<kt::SignedHead> stored_target(const KtCalls& kt, const state::ServerState& server,
                                            const kt::LogDescriptor& descriptor) {
  // Empty bytes mean that no audit is waiting. The target was stored as bytes, so its signature is
  // checked again here before anything is compared with it.
  const Bytes& bytes = server.target.bytes;
  if (bytes.empty() || bytes.size() > state::kMaxSignedHeadBytes) return std::nullopt;
  auto decoded = kt.decode_signed_head(bytes);
  if (!decoded) return std::nullopt;
  auto verified = kt.verify_signed_head(descriptor, *decoded);
  if (!verified) return std::nullopt;
  return std::move(*verified);
}

}  // namespace

// One shared instance is enough because the class has no state. It is built on the first call and
// lives until the program ends.
const KtCalls& library_kt_calls() {
  static const LibraryCalls kCalls;
  return kCalls;
}

// A descriptor that does not decode fails the load, since no head can be checked without it. A
// stored head that is too large, does not decode or does not verify is skipped, so the view may
// hold fewer heads than the state, or none.
Result<LogView, std::string> load_log_view(const KtCalls& kt, const state::State& state,
                                           std::string_view server_key) {
  auto it = state.servers.find(std::string(server_key));
  if (it == state.servers.end())
    return fail(TrustError::of(TrustError::Kind::NotConnected).message());
  const state::ServerState& server = it->second;
  auto descriptor = kt.decode_log_descriptor(server.descriptor.bytes);
  if (!descriptor) return fail(descriptor.error().message());
  LogView view{std::move(*descriptor), {}};
  for (const auto& entry : server.heads) {
    if (entry.bytes.size() > state::kMaxSignedHeadBytes) continue;
    auto head = kt.decode_signed_head(entry.bytes);
    if (!head) continue;
    auto verified = kt.verify_signed_head(view.descriptor, *head);
    if (!verified) continue;
    // Keyed by epoch, so of two verified entries for the same epoch the later one in the list
    // stays.
    view.heads.insert_or_assign(verified->epoch, std::move(*verified));
  }
  return view;
}

// Hands over the view's complete list of heads, in ascending order of epoch, rather than adding to
// the stored one. Nothing is written to disk here.
Result<void, std::string> store_heads(const KtCalls& kt, state::State& state,
                                      std::string_view server_key, const LogView& view) {
  state::ServerState* server = server_of(state, server_key);
  if (server == nullptr) return fail(TrustError::of(TrustError::Kind::NotConnected).message());
  std::vector<state::ByteString> heads;
  heads.reserve(view.heads.size());
  for (const auto& [epoch, head] : view.heads) {
    heads.push_back(state::ByteString{kt.encode_signed_head(head)});
  }
  set_verified_heads(*server, std::move(heads));
  return {};
}

// Separates contradictions by the server, which are recorded, from errors such as malformed bytes
// or a stale head, which are only reported. A new KtError kind counts as no misbehaviour until it
// is listed here.
bool is_misbehaviour(const KtError& error) {
  switch (error.kind()) {
    case KtError::Kind::Equivocation:
    case KtError::Kind::TimeOrder:
    case KtError::Kind::ExtensionUnproven:
    case KtError::Kind::VersionChanged:
    case KtError::Kind::LabelRollback:
      return true;
    default:
      return false;
  }
}

// Returns the text even when the server is unknown, in which case nothing is recorded. The caller
// must save the state.
std::string record_misbehaviour(state::State& state, std::string_view server_key,
                                const KtError& error) {
  std::string text = error.message();
  state::ServerState* server = server_of(state, server_key);
  if (server == nullptr) return text;
  std::optional<state::ByteString> evidence;
  // Both conditions are needed: the evidence is optional in the error, and it is kept for these
  // two kinds only.
  if (error.evidence() &&
      (error.kind() == KtError::Kind::Equivocation || error.kind() == KtError::Kind::TimeOrder)) {
    evidence = state::ByteString{kt::codec::encode_head_evidence(*error.evidence())};
  }
  record_contradiction(*server, text, std::move(evidence));
  return text;
}

Result<c::ServerCheck, std::string> record_verification_failure(state::CryptoWorker& worker,
                                                                std::string_view server_key,
                                                                const KtError& error) {
  if (!is_misbehaviour(error))
    return c::ServerCheck(c::server_check::VerificationFailed{error.message()});
  std::string text = record_misbehaviour(worker.identity, server_key, error);
  // Saved before the answer is given, so a reported misbehaviour is also on disk. If the save
  // fails, the caller gets the save's error text instead.
  MARVEK_TRY_VOID(save_state(worker));
  return c::ServerCheck(c::server_check::MisbehaviourFound{std::move(text)});
}

// Derives the keys, the number required and the age limit from the settings. For example, two
// different valid keys, one of them listed twice, plus one unreadable key give two usable keys and
// a default requirement of 3.
WitnessPolicy build_witness_policy(const state::KeyTransparencySettings& settings) {
  WitnessPolicy policy;
  std::vector<kt::witness::WitnessKey> disabled;
  // The disabled keys are collected in a first pass, so that a disabled entry wins over an enabled
  // one with the same key wherever it stands in the list.
  for (const auto& setting : settings.witnesses) {
    if (setting.enabled) continue;
    if (auto key = kt::witness::parse_witness_key(setting.key)) disabled.push_back(std::move(*key));
  }
  // There are no built-in witnesses, so `default_witnesses` adds no key.
  std::vector<std::string_view> invalid;
  for (const auto& setting : settings.witnesses) {
    if (!setting.enabled) continue;
    auto key = kt::witness::parse_witness_key(setting.key);
    if (!key) {
      // Still counted: a broken witness the user asked for must not lower the default.
      if (std::find(invalid.begin(), invalid.end(), setting.key) == invalid.end()) {
        invalid.push_back(setting.key);
      }
      continue;
    }
    if (listed(disabled, *key) || listed(policy.keys, *key)) continue;
    policy.keys.push_back(std::move(*key));
  }
  // An explicit number, zero included, replaces the count. Zero turns witnessing off in
  // check_witness_freshness.
  policy.required = settings.required ? *settings.required : policy.keys.size() + invalid.size();
  // Zero hours means one hour, and more than a week is cut to a week: 200 hours become 168, or
  // 604'800'000 ms.
  policy.max_age_ms =
      settings.max_age_hours == 0
          ? 3'600'000
          : std::uint64_t{std::min<std::uint32_t>(settings.max_age_hours, 168)} * 3'600'000;
  return policy;
}

// The order of the checks sets the priority: a recorded failure hides an expiry, and an expiry
// hides a pending audit. An unknown server counts as fine.
c::WitnessStatus check_witness_freshness(const state::CryptoWorker& worker,
                                         std::string_view server_key) {
  namespace w = c::witness_status;
  if (build_witness_policy(worker.identity.witnessing).required == 0) return w::WitnessingOff{};
  auto it = worker.identity.servers.find(std::string(server_key));
  if (it == worker.identity.servers.end()) return w::WitnessOk{};
  const state::Witness& witness = it->second.witness;
  const std::uint64_t now = worker.now_ms();
  if (witness.failure) return w::WitnessNotice{*witness.failure};
  // An until_ms of zero means that no end is set, so it must not be read as long expired.
  if (witness.until_ms != 0 && witness.until_ms < now) {
    return w::WitnessNotice{
        fmt::format("the witnesses' newest cosignatures for this server are older than {} hours",
                    worker.identity.witnessing.max_age_hours)};
  }
  if (witness.pending_since_ms) {
    // If the clock was set back behind the start of the wait, the wait counts as zero instead of
    // wrapping to a huge number.
    const std::uint64_t waited =
        now > *witness.pending_since_ms ? now - *witness.pending_since_ms : 0;
    if (waited > kWitnessWaitMs) return w::WitnessNotice{std::string(kWitnessWaiting)};
    return w::WitnessOk{};
  }
  if (witness.covered_epoch) return w::WitnessedUntil{witness.until_ms};
  return w::WitnessOk{};
}

// Works in three stages: it gets the checkpoint's verdict, notes it in the server's witness state,
// then places the head. With known heads at epochs 5 and 9, the known head 5 is a rollback, the
// known head 9 is accepted again, and a Newer head 12 becomes the target of an audit from 9. An
// accepted head changes the view only, so the caller still has to call store_heads.
Result<HeadApplied, KtError> apply_witnessed_checkpoint(state::CryptoWorker& worker,
                                                        const KtCalls& kt,
                                                        std::string_view server_key, LogView& view,
                                                        const kt::SignedHead& head,
                                                        const std::optional<Bytes>& checkpoint) {
  const WitnessPolicy policy = build_witness_policy(worker.identity.witnessing);
  const std::uint64_t now = worker.now_ms();

  // The checkpoint's verdict: a step that checked out, a reason why nobody vouches for the head
  // (not an error), or a failure.
  std::optional<CheckpointStep> step;
  std::optional<std::string> unavailable;
  std::optional<KtError> failed;
  if (!checkpoint) {
    unavailable = std::string(kNoWitnessOffer);
  } else if (checkpoint->empty()) {
    unavailable = std::string(kNoWitnessCheckpoint);
  } else if (auto checked =
                 kt.check_witnessed_checkpoint(worker, server_key, view, head, checkpoint)) {
    step = *checked;
  } else if (checked.error().kind() == KtError::Kind::AutomaticUnavailable) {
    unavailable = checked.error().text();  // the reason alone, as for the two cases above
  } else {
    failed = checked.error();
  }

  bool witnessed = false;
  state::ServerState* server = server_of(worker.identity, server_key);
  if (server != nullptr) {
    state::Witness& witness = server->witness;
    // Recorded whatever the policy and the verdict, and before a failed check returns below.
    witness.offered = checkpoint.has_value();
    if (policy.required > 0 && unavailable) {
      witness.failure = *unavailable;
    } else if (policy.required > 0 && step) {
      if (std::holds_alternative<CheckpointAudit>(*step)) {
        // The first time is kept when further heads arrive during the audit, so
        // check_witness_freshness measures the whole wait and not just the part since the last
        // head.
        if (!witness.pending_since_ms) witness.pending_since_ms = now;
      } else {
        witness.covered_epoch = head.epoch;
        witness.pending_since_ms.reset();
      }
      // A step that checked out clears an earlier failure, which would otherwise still be shown as
      // a notice.
      witness.failure.reset();
      witnessed = true;
    }
  }
  if (failed) return fail(std::move(*failed));
  // A witnessed head skips the rule on its time. Without a required witness, or when none vouches
  // for it, the head's own time is the only evidence that it is fresh.
  if (!witnessed) MARVEK_TRY_VOID(check_head_time(head, now));

  const HeadPlace place = MARVEK_TRY(kt.classify_head(view, head));
  std::optional<std::uint64_t> newest;
  if (!view.heads.empty()) newest = view.heads.rbegin()->first;
  // A head below the newest known epoch is refused even if it is already known, because serving it
  // again would take the client back to an older directory.
  if (newest &&
      (place == HeadPlace::ToAdd || (place == HeadPlace::Known && head.epoch < *newest))) {
    return fail(KtError::epoch_rollback(*newest, head.epoch));
  }
  if (place == HeadPlace::Newer && newest) {
    if (server != nullptr) {
      // Replacing a target it contradicts would let the audit pass over the contradiction.
      if (auto target = stored_target(kt, *server, view.descriptor)) {
        // Compared before the epochs are, so that a contradiction is reported as such and not as a
        // rollback.
        MARVEK_TRY_VOID(kt::verify::compare_heads(*target, head));
        if (head.epoch < target->epoch) {
          return fail(KtError::epoch_rollback(target->epoch, head.epoch));
        }
      }
      server->target.bytes = kt.encode_signed_head(head);
      (void)save_state(worker);  // the request saves again before it replies
    }
    return HeadApplied(TargetStored{*newest, head.epoch});
  }
  // Reached by the first head of an empty view, or by the newest known head when it is served
  // again.
  MARVEK_TRY_VOID(kt.insert_head(view, head));
  return HeadApplied(HeadAccepted{});
}

// Replaces the store's error with its text, which is what the request handlers reply with.
Result<void, std::string> save_state(state::CryptoWorker& worker) {
  auto saved = state::save_identity_state(worker.store, worker.identity);
  if (!saved) return fail(saved.error().message());
  return {};
}

}  // namespace marvek::crypto_worker::trust

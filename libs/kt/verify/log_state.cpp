/*
 * Verifies signed log heads and keeps a bounded, epoch-ordered set of them to compare new ones
 * against. A head is first checked against the log's descriptor, then compared with each stored
 * head for conflicting roots or times, and only then classed by its epoch. Relating a head leaves
 * the state as it was; add_head is what stores it. LogState does not check signatures when it
 * relates or adds a head, so heads go through verify_signed_head first, as from_descriptor and
 * verify_and_relate do.
 */
#include "kt/verify/log_state.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/ed25519.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::kt::verify {
namespace {

// "marvek-kt/v1 signed head" and its terminating zero byte.
constexpr std::array<std::uint8_t, 25> kHeadLabel = {'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't',
                                                     '/', 'v', '1', ' ', 's', 'i', 'g', 'n', 'e',
                                                     'd', ' ', 'h', 'e', 'a', 'd', 0};

}  // namespace

Result<SignedHead, KtError> verify_signed_head(const LogDescriptor& descriptor,
                                               const SignedHead& head) {
  const LogId expected = codec::log_id(descriptor);
  if (head.log_id != expected) return fail(KtError::wrong_log(expected, head.log_id));
  if (head.epoch > kMaxEpoch) {
    return fail(KtError::malformed(KtCodecError::invalid_value("head.epoch")));
  }
  // The fixed-size span below takes its length on trust, so a signature of another size must be
  // refused before it is built.
  if (head.signature.size() != crypto::ed25519::kSignatureSize) {
    return fail(KtError::bad_head_signature());
  }
  // The signed message is the label followed by the head's body, so the label has to be in the
  // buffer before the body is encoded.
  Bytes message(kHeadLabel.begin(), kHeadLabel.end());
  message.reserve(kSigningMessageSize);
  codec::encode_head_body(head, message);
  const std::span<const std::uint8_t, crypto::ed25519::kSignatureSize> signature(
      head.signature.data(), crypto::ed25519::kSignatureSize);
  if (!crypto::ed25519::verify_strict(descriptor.signing_key, signature, message)) {
    return fail(KtError::bad_head_signature());
  }
  return head;
}

// Equal times are fine; only a higher epoch with an earlier time fails, and both heads go into the
// error as evidence.
Result<void, KtError> check_time_order(const SignedHead& lower, const SignedHead& higher) {
  if (higher.issued_at_ms >= lower.issued_at_ms) return {};
  return fail(KtError::time_order({EvidenceKind::TimeOrder, lower, higher}));
}

Result<void, KtError> compare_heads(const SignedHead& stored, const SignedHead& incoming) {
  if (stored.log_id != incoming.log_id) {
    return fail(KtError::wrong_log(stored.log_id, incoming.log_id));
  }
  if (stored.epoch == incoming.epoch) {
    // Same epoch and root is no conflict even when the issue times differ; add_head settles which
    // of the two to keep.
    if (stored.root == incoming.root) return {};
    return fail(KtError::equivocation({EvidenceKind::TwoRoots, stored, incoming}));
  }
  return stored.epoch < incoming.epoch ? check_time_order(stored, incoming)
                                       : check_time_order(incoming, stored);
}

Result<HeadRelation::Kind, KtError> LogState::classify(const SignedHead& head) const {
  if (head.log_id != log_id_) return fail(KtError::wrong_log(log_id_, head.log_id));
  // Conflicts are looked for before the head is classed, so a contradiction with any stored head
  // is reported whatever its epoch.
  for (const auto& [epoch, stored] : heads_) MARVEK_TRY_VOID(compare_heads(stored, head));
  if (heads_.empty()) return HeadRelation::Kind::NoPrevious;
  if (heads_.contains(head.epoch)) return HeadRelation::Kind::Known;
  // With epochs 5 and 9 stored, 12 is Newer, 9 is Known, and 7 or 3 is Older.
  if (head.epoch > heads_.rbegin()->first) return HeadRelation::Kind::Newer;
  return HeadRelation::Kind::Older;
}

Result<HeadRelation, KtError> LogState::relate(const SignedHead& head) const {
  const HeadRelation::Kind kind = MARVEK_TRY(classify(head));
  HeadRelation relation{kind, std::nullopt};
  if (kind == HeadRelation::Kind::Newer) relation.previous = heads_.rbegin()->second;
  return relation;
}

Result<HeadRelation, KtError> LogState::check_new_head(const SignedHead& head) const {
  const HeadRelation::Kind kind = MARVEK_TRY(classify(head));
  // Stricter than relate: with 5 and 9 stored, 9 and 12 pass, but 5 is a rollback although it is
  // known, and so is 7. Both kinds imply a stored head, so rbegin() is valid here.
  if (kind == HeadRelation::Kind::Older ||
      (kind == HeadRelation::Kind::Known && head.epoch < heads_.rbegin()->first)) {
    return fail(KtError::epoch_rollback(heads_.rbegin()->first, head.epoch));
  }
  return relate(head);
}

// A conflicting head is refused before anything changes. For an epoch already held, the later
// issue time wins. Past kLimit the lowest epochs are dropped, so a head older than all those in a
// full state is accepted but not kept.
Result<void, KtError> LogState::add_head(SignedHead head) {
  MARVEK_TRY(classify(head));
  const auto found = heads_.find(head.epoch);
  if (found == heads_.end()) {
    heads_.emplace(head.epoch, std::move(head));
  } else if (found->second.issued_at_ms < head.issued_at_ms) {
    found->second = std::move(head);
  }
  while (heads_.size() > kLimit) heads_.erase(heads_.begin());
  return {};
}

// The pointer leads into the map, so it must not be used after that entry is dropped or the state
// is gone.
const SignedHead* LogState::newest_head() const noexcept {
  return heads_.empty() ? nullptr : &heads_.rbegin()->second;
}

// All heads are verified before the first is added, and one bad or conflicting head fails the
// whole load. Sorting by epoch adds them oldest first, so each is compared with the newest ones
// kept before it.
Result<LogState, KtError> LogState::from_descriptor(const LogDescriptor& descriptor,
                                                    std::span<const SignedHead> heads) {
  std::vector<SignedHead> verified;
  verified.reserve(heads.size());
  for (const SignedHead& head : heads)
    verified.push_back(MARVEK_TRY(verify_signed_head(descriptor, head)));
  std::stable_sort(verified.begin(), verified.end(),
                   [](const SignedHead& a, const SignedHead& b) { return a.epoch < b.epoch; });
  LogState state(codec::log_id(descriptor));
  for (SignedHead& head : verified) MARVEK_TRY_VOID(state.add_head(std::move(head)));
  return state;
}

Result<VerifiedRelation, KtError> verify_and_relate(const LogDescriptor& descriptor,
                                                    const LogState& state, const SignedHead& head) {
  SignedHead verified = MARVEK_TRY(verify_signed_head(descriptor, head));
  HeadRelation relation = MARVEK_TRY(state.relate(verified));
  return VerifiedRelation{std::move(verified), std::move(relation)};
}

}  // namespace marvek::kt::verify

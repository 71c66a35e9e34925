#pragma once

// Signed-head verification and the bounded per-server view of verified heads, in which a log
// that signs two roots for one epoch, signs a lower epoch after a higher one, or is shown going
// back is caught.

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/types.hpp"

namespace marvek::kt::verify {

inline constexpr std::size_t kSigningMessageSize = 107;

// The head checked against the descriptor: WrongLog, Malformed (an epoch above 2^48) or
// BadHeadSignature (strict Ed25519 over the 107-byte signing message).
Result<SignedHead, KtError> verify_signed_head(const LogDescriptor& descriptor,
                                               const SignedHead& head);

// The pairwise rules between a stored head and a new one (WrongLog, Equivocation, then
// check_time_order), and between a lower-epoch and a higher-epoch head (TimeOrder).
Result<void, KtError> compare_heads(const SignedHead& stored, const SignedHead& incoming);
Result<void, KtError> check_time_order(const SignedHead& lower, const SignedHead& higher);

struct HeadRelation {
  enum class Kind : std::uint8_t { NoPrevious, Known, Older, Newer };
  Kind kind = Kind::NoPrevious;
  // The newest stored head, for Newer.
  std::optional<SignedHead> previous;

  friend bool operator==(const HeadRelation&, const HeadRelation&) = default;
};

class LogState {
 public:
  static constexpr std::size_t kLimit = 64;

  // Verifies every head in the given order, then adds them by ascending epoch (equal epochs in
  // the given order); the first error is returned and nothing is built.
  static Result<LogState, KtError> from_descriptor(const LogDescriptor& descriptor,
                                                   std::span<const SignedHead> heads);

  const LogId& log_id() const noexcept { return log_id_; }
  const std::map<std::uint64_t, SignedHead>& heads() const noexcept { return heads_; }
  std::size_t limit() const noexcept { return kLimit; }

  // Adds a verified head of any relation; for a stored epoch the later signing time is kept,
  // and past 64 heads the lowest epochs go. On error the state is unchanged.
  Result<void, KtError> add_head(SignedHead head);
  Result<HeadRelation, KtError> relate(const SignedHead& head) const;
  // NoPrevious, Known at the newest epoch or Newer; EpochRollback for anything older.
  Result<HeadRelation, KtError> check_new_head(const SignedHead& head) const;
  // The head with the highest epoch, or null for an empty state.
  const SignedHead* newest_head() const noexcept;

 private:
  explicit LogState(const LogId& id) : log_id_(id) {}
  Result<HeadRelation::Kind, KtError> classify(const SignedHead& head) const;

  LogId log_id_;
  std::map<std::uint64_t, SignedHead> heads_;
};

struct VerifiedRelation {
  SignedHead head;
  HeadRelation relation;
};

// verify_signed_head, then LogState::relate.
Result<VerifiedRelation, KtError> verify_and_relate(const LogDescriptor& descriptor,
                                                    const LogState& state, const SignedHead& head);

}  // namespace marvek::kt::verify

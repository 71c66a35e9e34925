#pragma once

// History proofs (inside a type-4 label-scoped message): every version a label had, each with
// the epoch it was published at, and the markers showing that none was hidden in between or
// after.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/akd/config.hpp"
#include "kt/akd/lookup.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/reader.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::kt {

inline constexpr std::size_t kMaxHistoryUpdates = 4096;
inline constexpr std::size_t kMaxMarkers = 128;
inline constexpr std::size_t kMinHistoryUpdate = 200;

struct HistoryUpdate {
  std::uint64_t epoch = 0;
  std::uint64_t version = 0;
  Bytes value;
  VrfProof existence_vrf{};
  MembershipPath existence;
  // Present for a version of 2 or more: the previous version's stale label.
  std::optional<VrfProof> previous_vrf;
  std::optional<MembershipPath> previous;
  CommitmentNonce nonce{};

  friend bool operator==(const HistoryUpdate&, const HistoryUpdate&) = default;
};

struct HistoryProof {
  std::vector<HistoryUpdate> updates;  // most recent first
  std::vector<VrfProof> past_markers;
  std::vector<MembershipPath> past_marker_paths;
  std::vector<VrfProof> future_markers;
  std::vector<AbsenceProof> future_marker_paths;

  friend bool operator==(const HistoryProof&, const HistoryProof&) = default;
};

struct VerifiedUpdate {
  values::DirectoryValue value;
  DirectoryLabel label;
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
};

struct VerifiedHistory {
  SignedHead head;
  DirectoryLabel label;
  std::vector<VerifiedUpdate> updates;  // never empty, most recent first
};

// What the directory verifier hands back per update.
struct CheckedUpdate {
  std::uint64_t epoch = 0;
  std::uint64_t version = 0;
  Bytes value;
};

namespace akd {

// The marker versions a complete history of versions 1..newest under a head of `epoch` must
// prove: past markers are the powers of two strictly between the oldest and the newest version;
// future markers are the next version and every power of two above it, as far as the head's
// epoch (a label gains at most one version per epoch, so no version can lie beyond it).
std::vector<std::uint64_t> past_marker_versions(std::uint64_t oldest, std::uint64_t newest);
std::vector<std::uint64_t> future_marker_versions(std::uint64_t newest, std::uint64_t epoch);

}  // namespace akd

namespace codec {

Result<LabelProofMessage, KtCodecError> decode_label_proof(ByteView input);
Result<std::vector<VrfProof>, KtCodecError> decode_vrf_proof_list(Reader& reader,
                                                                  std::size_t count);
Result<std::vector<MembershipPath>, KtCodecError> decode_membership_path_list(Reader& reader,
                                                                              std::size_t count);
Result<std::vector<AbsenceProof>, KtCodecError> decode_absence_proof_list(Reader& reader,
                                                                          std::size_t count);
Result<HistoryProof, KtCodecError> decode_history_proof(ByteView body);
Bytes encode_history_proof(const HistoryProof& proof);

}  // namespace codec

namespace proof_backend {

// The verifier's history check for a complete history: the verified updates, most recent first,
// or a reason text.
Result<std::vector<CheckedUpdate>, std::string> check_history(ByteView vrf_public_key,
                                                              const Hash& root,
                                                              std::uint64_t current_epoch,
                                                              ByteView label_key,
                                                              const HistoryProof& proof);

}  // namespace proof_backend

namespace verify {

Result<std::vector<VerifiedUpdate>, KtError> collect_verified_updates(
    const DirectoryLabel& label, const std::vector<CheckedUpdate>& checked);

Result<VerifiedHistory, KtError> verify_history_proof(const LogDescriptor& descriptor,
                                                      const DirectoryLabel& asked,
                                                      const LabelProofMessage& message);

// The same with a verifier of the caller's, for tests of the guard.
using HistoryCheck =
    std::function<Result<std::vector<CheckedUpdate>, std::string>(const HistoryProof&)>;
Result<VerifiedHistory, KtError> verify_history_proof_with(const LogDescriptor& descriptor,
                                                           const DirectoryLabel& asked,
                                                           const LabelProofMessage& message,
                                                           const HistoryCheck* check);

}  // namespace verify
}  // namespace marvek::kt

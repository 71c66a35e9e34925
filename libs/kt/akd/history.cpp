/*
 * Decodes, encodes and checks the proof of a label's whole version history, with updates ordered
 * newest first down to version 1. In verify_history_proof_with the signed head is checked first,
 * then the asked label and the size; the body is then decoded and its version and epoch order
 * checked before the VRF and tree checks run in check_history, behind guard_verifier. The marker
 * functions decide which versions must be shown present or absent, and check_history computes
 * those lists itself, so the proof cannot choose them. Updates are returned once their values
 * decode.
 */
#include "kt/akd/history.hpp"

#include <fmt/format.h>

#include "kt/akd/wire.hpp"
#include "kt/verify/log_state.hpp"

namespace marvek::kt {
namespace akd {

// The powers of two strictly between oldest and newest. From 1 to 5 that is 2 and 4; from 1 to 8
// it is again 2 and 4, as newest itself is left out.
std::vector<std::uint64_t> past_marker_versions(std::uint64_t oldest, std::uint64_t newest) {
  std::vector<std::uint64_t> out;
  // Shifting the top bit out leaves p at 0, which is below any newest worth looping for; without
  // the test for 0 the loop would not end when newest is above 2^63.
  for (std::uint64_t p = 1; p != 0 && p < newest; p <<= 1) {
    if (p > oldest) out.push_back(p);
  }
  return out;
}

// The next version, then the powers of two above it up to the epoch. Newest 5 at epoch 10 gives 6
// and 8.
std::vector<std::uint64_t> future_marker_versions(std::uint64_t newest, std::uint64_t epoch) {
  std::vector<std::uint64_t> out;
  // With as many versions as epochs there is no room for a further one. Past this line newest + 1
  // is at most epoch, so it cannot overflow.
  if (newest >= epoch) return out;
  out.push_back(newest + 1);
  for (std::uint64_t p = 1; p != 0 && p <= epoch; p <<= 1) {
    // Skips a power of two that is already listed as the next version: newest 3 at epoch 10 gives
    // 4 and 8, with 4 once.
    if (p > newest + 1) out.push_back(p);
  }
  return out;
}

}  // namespace akd

namespace codec {
namespace {

Result<HistoryUpdate, KtCodecError> read_update(Reader& reader) {
  HistoryUpdate update;
  update.epoch = MARVEK_TRY(reader.u64("update.epoch"));
  update.version = MARVEK_TRY(reader.u64("update.version"));
  update.value = MARVEK_TRY(read_value_bytes(reader));
  update.existence_vrf = MARVEK_TRY(decode_vrf_proof(reader));
  update.existence = MARVEK_TRY(decode_membership_path(reader));
  // The stale proof of the previous version is on the wire from version 2 on, since version 1 has
  // no predecessor. The encoder uses the same condition; changing one alone would shift the fields
  // that follow.
  if (update.version >= 2) {
    update.previous_vrf = MARVEK_TRY(decode_vrf_proof(reader));
    update.previous = MARVEK_TRY(decode_membership_path(reader));
  }
  update.nonce = MARVEK_TRY(decode_commitment_nonce(reader));
  return update;
}

}  // namespace

Result<LabelProofMessage, KtCodecError> decode_label_proof(ByteView input) {
  return decode_label_proof_message(input, MessageType::HistoryProof, kMaxHistoryProof);
}

// The count comes from the caller, who must have bounded it, because memory is reserved before the
// first item is read.
Result<std::vector<VrfProof>, KtCodecError> decode_vrf_proof_list(Reader& reader,
                                                                  std::size_t count) {
  std::vector<VrfProof> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(MARVEK_TRY(decode_vrf_proof(reader)));
  return out;
}

Result<std::vector<MembershipPath>, KtCodecError> decode_membership_path_list(Reader& reader,
                                                                              std::size_t count) {
  std::vector<MembershipPath> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(MARVEK_TRY(decode_membership_path(reader)));
  }
  return out;
}

Result<std::vector<AbsenceProof>, KtCodecError> decode_absence_proof_list(Reader& reader,
                                                                          std::size_t count) {
  std::vector<AbsenceProof> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(MARVEK_TRY(decode_absence_proof(reader)));
  return out;
}

Result<HistoryProof, KtCodecError> decode_history_proof(ByteView body) {
  MARVEK_TRY_VOID(check_length(body, kMaxHistoryProof));
  Reader reader(body);
  HistoryProof proof;
  const std::size_t updates =
      MARVEK_TRY(reader.count_u32("updates", kMinHistoryUpdate, kMaxHistoryUpdates));
  proof.updates.reserve(updates);
  for (std::size_t i = 0; i < updates; ++i)
    proof.updates.push_back(MARVEK_TRY(read_update(reader)));

  const std::size_t past = MARVEK_TRY(reader.count_u8("past_markers", kMaxMarkers, kVrfProofSize));
  proof.past_markers = MARVEK_TRY(decode_vrf_proof_list(reader, past));
  const std::size_t past_paths =
      MARVEK_TRY(reader.count_u8("past_marker_proofs", kMaxMarkers, kMinMembershipPath));
  // check_history compares the number of markers with what it expects and then indexes the paths
  // with the same i, so equal counts here keep that access in range. The future markers below
  // follow the same rule.
  if (past_paths != past) return fail(KtCodecError::invalid_value("past_marker_proofs"));
  proof.past_marker_paths = MARVEK_TRY(decode_membership_path_list(reader, past_paths));

  const std::size_t future =
      MARVEK_TRY(reader.count_u8("future_markers", kMaxMarkers, kVrfProofSize));
  proof.future_markers = MARVEK_TRY(decode_vrf_proof_list(reader, future));
  const std::size_t future_paths =
      MARVEK_TRY(reader.count_u8("future_marker_proofs", kMaxMarkers, kMinAbsenceProof));
  if (future_paths != future) return fail(KtCodecError::invalid_value("future_marker_proofs"));
  proof.future_marker_paths = MARVEK_TRY(decode_absence_proof_list(reader, future_paths));
  MARVEK_TRY_VOID(reader.finish());
  return proof;
}

// Writes the layout decode_history_proof reads. Marker counts take one byte each, so those lists
// must stay within 255 entries.
Bytes encode_history_proof(const HistoryProof& proof) {
  Bytes out;
  wire::put_u32(out, proof.updates.size());
  for (const HistoryUpdate& u : proof.updates) {
    wire::put_u64(out, u.epoch);
    wire::put_u64(out, u.version);
    wire::put_u32(out, u.value.size());
    wire::put(out, u.value);
    wire::put(out, u.existence_vrf);
    write_membership_path(u.existence, out);
    if (u.version >= 2) {
      // A missing predecessor is written as an all-zero proof and a default path, which keeps the
      // layout for version 2 and up; the encoder does not report it.
      wire::put(out, u.previous_vrf.value_or(VrfProof{}));
      write_membership_path(u.previous.value_or(MembershipPath{}), out);
    }
    wire::put(out, u.nonce);
  }
  out.push_back(static_cast<std::uint8_t>(proof.past_markers.size()));
  for (const VrfProof& p : proof.past_markers) wire::put(out, p);
  out.push_back(static_cast<std::uint8_t>(proof.past_marker_paths.size()));
  for (const MembershipPath& p : proof.past_marker_paths) write_membership_path(p, out);
  out.push_back(static_cast<std::uint8_t>(proof.future_markers.size()));
  for (const VrfProof& p : proof.future_markers) wire::put(out, p);
  out.push_back(static_cast<std::uint8_t>(proof.future_marker_paths.size()));
  for (const AbsenceProof& p : proof.future_marker_paths) write_absence_proof(p, out);
  return out;
}

}  // namespace codec

namespace proof_backend {

// Returns the first failure as text. Here just the last update's version is pinned to 1; that
// versions fall by one and epochs fall is left to the caller, verify_history_proof_with.
Result<std::vector<CheckedUpdate>, std::string> check_history(ByteView vrf_public_key,
                                                              const Hash& root,
                                                              std::uint64_t current_epoch,
                                                              ByteView label_key,
                                                              const HistoryProof& proof) {
  using akd::DirectoryConfig;
  if (proof.updates.empty()) return fail(std::string("no versions"));
  if (proof.updates.back().version != 1) {
    return fail(std::string("the history does not start at version 1"));
  }
  std::vector<CheckedUpdate> out;
  out.reserve(proof.updates.size());
  for (const HistoryUpdate& u : proof.updates) {
    // The tree label must follow from the label key and version through the VRF. Without the
    // comparison below, a valid path for some other leaf would do.
    const auto fresh =
        akd::vrf_label(vrf_public_key, label_key, Freshness::Fresh, u.version, u.existence_vrf);
    if (!fresh) return fail(fmt::format("version {}: the VRF proof does not verify", u.version));
    if (*fresh != u.existence.label) {
      return fail(fmt::format("version {}: the path is for another tree label", u.version));
    }
    // Recomputing the leaf from value, nonce and epoch binds all three to the tree: the same value
    // claimed for another epoch gives another leaf.
    const Hash leaf =
        DirectoryConfig::leaf_value(DirectoryConfig::commitment(u.value, u.nonce), u.epoch);
    if (leaf != u.existence.value) {
      return fail(fmt::format("version {}: the leaf does not commit to the value", u.version));
    }
    if (akd::path_root(u.existence) != root) {
      return fail(fmt::format("version {}: the path does not lead to the root", u.version));
    }
    if (u.version >= 2) {
      if (!u.previous_vrf || !u.previous) {
        return fail(fmt::format("version {}: the previous version is not shown stale", u.version));
      }
      // Version 3, for example, must come with the stale leaf of version 2 under the same root.
      // Presence under the stale label is what counts, so no leaf value is recomputed.
      const auto stale = akd::vrf_label(vrf_public_key, label_key, Freshness::Stale, u.version - 1,
                                        *u.previous_vrf);
      if (!stale || *stale != u.previous->label || akd::path_root(*u.previous) != root) {
        return fail(fmt::format("version {}: the previous version is not shown stale", u.version));
      }
    }
    out.push_back(CheckedUpdate{u.epoch, u.version, u.value});
  }

  const std::uint64_t newest = proof.updates.front().version;
  const auto past = akd::past_marker_versions(1, newest);
  // Must come before the loop, which indexes the proof's markers by position in the computed list.
  if (past.size() != proof.past_markers.size()) {
    return fail(
        fmt::format("expected {} past markers, got {}", past.size(), proof.past_markers.size()));
  }
  for (std::size_t i = 0; i < past.size(); ++i) {
    const auto label =
        akd::vrf_label(vrf_public_key, label_key, Freshness::Fresh, past[i], proof.past_markers[i]);
    const MembershipPath& path = proof.past_marker_paths[i];
    if (!label || *label != path.label || akd::path_root(path) != root) {
      return fail(fmt::format("marker version {} is not shown present", past[i]));
    }
  }
  // Absence is shown for these chosen versions, not for each later one: with newest 5 at epoch 10,
  // versions 6 and 8 are checked, while 7, 9 and 10 are not.
  const auto future = akd::future_marker_versions(newest, current_epoch);
  if (future.size() != proof.future_markers.size()) {
    return fail(fmt::format("expected {} future markers, got {}", future.size(),
                            proof.future_markers.size()));
  }
  for (std::size_t i = 0; i < future.size(); ++i) {
    const auto label = akd::vrf_label(vrf_public_key, label_key, Freshness::Fresh, future[i],
                                      proof.future_markers[i]);
    const AbsenceProof& absence = proof.future_marker_paths[i];
    // check_absence knows nothing of label keys or versions, so the absent label is first matched
    // to the VRF's; otherwise the absence of an unrelated label would pass.
    if (!label || *label != absence.absent) {
      return fail(fmt::format("marker version {} is not shown absent", future[i]));
    }
    if (auto reason = akd::check_absence(absence, root)) {
      return fail(fmt::format("marker version {} is not shown absent: {}", future[i], *reason));
    }
  }
  return out;
}

}  // namespace proof_backend

namespace verify {

// Keeps the order of the input. One value that does not decode rejects the whole history, so a
// caller never gets a list with gaps.
Result<std::vector<VerifiedUpdate>, KtError> collect_verified_updates(
    const DirectoryLabel& label, const std::vector<CheckedUpdate>& checked) {
  std::vector<VerifiedUpdate> out;
  out.reserve(checked.size());
  for (const CheckedUpdate& c : checked) {
    auto value = values::decode_directory_value(c.value);
    if (!value) return fail(KtError::bad_value());
    out.push_back(VerifiedUpdate{std::move(*value), label, c.version, c.epoch});
  }
  return out;
}

// A non-null check replaces check_history and receives the decoded proof alone; the head, label,
// size and order checks before it still run.
Result<VerifiedHistory, KtError> verify_history_proof_with(const LogDescriptor& descriptor,
                                                           const DirectoryLabel& asked,
                                                           const LabelProofMessage& message,
                                                           const HistoryCheck* check) {
  SignedHead head = MARVEK_TRY(verify_signed_head(descriptor, message.head));
  if (message.label != asked) return fail(KtError::wrong_label());
  if (message.proof.size() > kMaxHistoryProof) {
    return fail(KtError::malformed(KtCodecError::too_long(kMaxHistoryProof)));
  }
  auto proof = codec::decode_history_proof(message.proof);
  if (!proof) return fail(KtError::malformed(proof.error()));
  if (proof->updates.empty()) return fail(KtError::proof_failed(ProofKind::History, "no versions"));
  const std::uint64_t count = proof->updates.size();
  for (std::size_t i = 0; i < proof->updates.size(); ++i) {
    const HistoryUpdate& u = proof->updates[i];
    // The newest update may be as recent as the head itself, while each older one must lie in a
    // strictly earlier epoch. Versions 3, 2, 1 at epochs 10, 9, 2 pass under a head at epoch 10;
    // two versions in one epoch do not.
    const std::uint64_t bound = i == 0 ? head.epoch : proof->updates[i - 1].epoch;
    const bool epoch_ok = i == 0 ? u.epoch <= bound : u.epoch < bound;
    // Counting down from the number of updates makes the newest version equal that number and the
    // last one 1, so a gap or a repeat is refused.
    if (u.version != count - i || !epoch_ok) {
      return fail(KtError::proof_failed(
          ProofKind::History,
          fmt::format("update {}: version {} at epoch {}", i, u.version, u.epoch)));
    }
  }
  Bytes key;
  if (!codec::encode_label(asked, key)) {
    return fail(KtError::malformed(KtCodecError::invalid_value("label")));
  }
  using Checked = std::vector<CheckedUpdate>;
  // Captures locals by reference, which holds because it runs to completion just below, before
  // head is moved into the result.
  const std::function<Result<Checked, std::string>()> run = [&]() -> Result<Checked, std::string> {
    if (check) return (*check)(*proof);
    return proof_backend::check_history(descriptor.suite_params, head.root, head.epoch, key,
                                        *proof);
  };
  // An exception inside the check becomes a failed history proof instead of reaching the caller.
  auto checked = proof_backend::guard_verifier<Checked>(run);
  if (!checked) return fail(KtError::proof_failed(ProofKind::History, std::move(checked.error())));
  auto updates = MARVEK_TRY(collect_verified_updates(asked, *checked));
  return VerifiedHistory{std::move(head), asked, std::move(updates)};
}

Result<VerifiedHistory, KtError> verify_history_proof(const LogDescriptor& descriptor,
                                                      const DirectoryLabel& asked,
                                                      const LabelProofMessage& message) {
  return verify_history_proof_with(descriptor, asked, message, nullptr);
}

}  // namespace verify
}  // namespace marvek::kt

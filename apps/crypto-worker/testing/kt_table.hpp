#pragma once

// A stand-in for the key-transparency calls whose verdicts come from tables: the records are
// decoded and encoded as on the wire, but signatures, audit proofs and witnessed checkpoints are
// judged by what a test wrote into the tables, so every outcome can be reached without a live log.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "crypto-worker/trust/log.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::testing {

class TableKtCalls final : public trust::KtCalls {
 public:
  // Heads of these epochs fail their signature check with the error given.
  std::map<std::uint64_t, kt::KtError> refused_heads;
  // Audit proofs by their bytes: accepted (no error) or refused; any other proof is malformed.
  std::map<Bytes, std::optional<kt::KtError>> audits;
  // Witnessed checkpoints by their bytes; any other checkpoint is malformed. No checkpoint is
  // accepted.
  std::map<Bytes, Result<trust::CheckpointStep, kt::KtError>> checkpoints;
  // History proofs by their bytes; any other proof is malformed. A history of another label than
  // the one asked for is refused as the wrong label.
  std::map<Bytes, Result<kt::VerifiedHistory, kt::KtError>> histories;
  // Lookup proofs by their bytes, as the histories.
  std::map<Bytes, Result<kt::VerifiedLookup, kt::KtError>> lookups;
  // Committed records are accepted unless this is set.
  std::optional<kt::KtError> refused_records;
  mutable int audit_calls = 0;

  Result<kt::LogDescriptor, kt::KtError> decode_log_descriptor(ByteView bytes) const override {
    auto decoded = kt::codec::decode_log_descriptor(bytes);
    if (!decoded) return fail(kt::KtError::malformed(decoded.error()));
    return std::move(*decoded);
  }
  Result<kt::SignedHead, kt::KtError> decode_signed_head(ByteView bytes) const override {
    auto decoded = kt::codec::decode_signed_head(bytes);
    if (!decoded) return fail(kt::KtError::malformed(decoded.error()));
    return std::move(*decoded);
  }
  Bytes encode_signed_head(const kt::SignedHead& head) const override {
    return kt::codec::encode_signed_head(head);
  }
  Result<kt::SignedHead, kt::KtError> verify_signed_head(
      const kt::LogDescriptor& descriptor, const kt::SignedHead& head) const override {
    if (head.log_id != kt::codec::log_id(descriptor)) {
      return fail(kt::KtError::wrong_log(kt::codec::log_id(descriptor), head.log_id));
    }
    if (auto refused = refused_heads.find(head.epoch); refused != refused_heads.end()) {
      return fail(refused->second);
    }
    return head;
  }
  Result<trust::HeadPlace, kt::KtError> classify_head(const trust::LogView& view,
                                                      const kt::SignedHead& head) const override {
    if (auto known = view.heads.find(head.epoch); known != view.heads.end()) {
      if (known->second.root != head.root) return fail(equivocation(known->second, head));
      return trust::HeadPlace::Known;
    }
    if (!view.heads.empty() && head.epoch > view.heads.rbegin()->first) {
      return trust::HeadPlace::Newer;
    }
    return trust::HeadPlace::ToAdd;
  }
  Result<void, kt::KtError> verify_audit(const trust::LogView&, const kt::SignedHead&,
                                         const kt::SignedHead&, ByteView proof) const override {
    ++audit_calls;
    auto found = audits.find(Bytes(proof.begin(), proof.end()));
    if (found == audits.end()) {
      return fail(kt::KtError::malformed(kt::KtCodecError::truncated("audit proof")));
    }
    if (found->second) return fail(*found->second);
    return {};
  }
  Result<void, kt::KtError> insert_head(trust::LogView& view, kt::SignedHead head) const override {
    if (auto known = view.heads.find(head.epoch); known != view.heads.end()) {
      if (known->second.root != head.root) return fail(equivocation(known->second, head));
      return {};
    }
    view.heads.emplace(head.epoch, std::move(head));
    return {};
  }
  // Gossip is a signed head as it stands.
  Result<kt::SignedHead, kt::KtError> decode_gossip(ByteView bytes) const override {
    return decode_signed_head(bytes);
  }
  Result<trust::GossipPlace, kt::KtError> check_gossip(const trust::LogView& view,
                                                       const kt::SignedHead& head) const override {
    auto verified = verify_signed_head(view.descriptor, head);
    if (!verified) return fail(verified.error());
    auto place = classify_head(view, head);
    if (!place) return fail(place.error());
    if (*place != trust::HeadPlace::Newer && !view.heads.empty()) {
      return trust::GossipPlace(trust::GossipConsistent{});
    }
    std::optional<std::uint64_t> from;
    if (!view.heads.empty()) from = view.heads.rbegin()->first;
    return trust::GossipPlace(trust::GossipNewer{from});
  }
  Result<trust::CheckpointStep, kt::KtError> check_witnessed_checkpoint(
      const state::CryptoWorker&, std::string_view, const trust::LogView&, const kt::SignedHead&,
      const std::optional<Bytes>& checkpoint) const override {
    if (!checkpoint) return trust::CheckpointStep(trust::CheckpointAccepted{});
    auto found = checkpoints.find(*checkpoint);
    if (found == checkpoints.end()) {
      return fail(kt::KtError::checkpoint_invalid("not in the test's table"));
    }
    return found->second;
  }
  Result<kt::VerifiedHistory, kt::KtError> verify_history(const trust::LogView&,
                                                          const kt::DirectoryLabel& label,
                                                          ByteView proof) const override {
    auto found = histories.find(Bytes(proof.begin(), proof.end()));
    if (found == histories.end()) {
      return fail(kt::KtError::malformed(kt::KtCodecError::truncated("history proof")));
    }
    if (found->second && found->second->label != label) return fail(kt::KtError::wrong_label());
    return found->second;
  }
  Result<kt::VerifiedLookup, kt::KtError> verify_lookup(const trust::LogView&,
                                                        const kt::DirectoryLabel&,
                                                        ByteView proof) const override {
    auto found = lookups.find(Bytes(proof.begin(), proof.end()));
    if (found == lookups.end()) {
      return fail(kt::KtError::malformed(kt::KtCodecError::truncated("lookup proof")));
    }
    return found->second;
  }
  Result<kt::values::VerifiedRecord, kt::KtError> verify_committed_record(
      const trust::LogView&, const kt::values::DirectoryValue& value,
      const kt::values::CommittedRecord& record, const identity::AccountId&) const override {
    if (refused_records) return fail(*refused_records);
    auto fingerprint = kt::values::value_fingerprint(value);
    if (!fingerprint) return fail(fingerprint.error());
    return kt::values::VerifiedRecord{record, *fingerprint};
  }

 private:
  static kt::KtError equivocation(const kt::SignedHead& stored, const kt::SignedHead& shown) {
    return kt::KtError::equivocation(kt::HeadEvidence{kt::EvidenceKind::TwoRoots, stored, shown});
  }
};

}  // namespace marvek::crypto_worker::testing

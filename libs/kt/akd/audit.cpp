/*
 * Decodes and encodes audit responses and the proof inside them, then checks that a response links
 * two signed heads. The proof travels as opaque bytes in the response and is decoded only by
 * verify_append_only. verify_audit compares the heads with the response first, then
 * verify_append_only checks the proof's epochs and hands the chain of roots to the audit thread.
 * Decoders bound a count or length before they allocate for it; encoders check nothing.
 */
#include "kt/akd/audit.hpp"

#include <limits>

#include "kt/akd/wire.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::kt {
namespace codec {

// Bits of the value beyond bit_length are kept as received, and a length of 0 is accepted;
// tree_root in the proof check refuses zero-length labels.
Result<TreeLabel, KtCodecError> read_tree_label(Reader& reader, std::string_view length_field,
                                                std::string_view value_field) {
  TreeLabel label;
  label.bit_length = MARVEK_TRY(reader.u16(length_field));
  if (label.bit_length > 256) return fail(KtCodecError::invalid_value(length_field));
  label.value = MARVEK_TRY(reader.array<32>(value_field));
  return label;
}

// Reads 2 + 32 + 32 bytes, the 66 of kTreeElementSize; the count checks in
// decode_append_only_proof depend on the two agreeing.
Result<TreeElement, KtCodecError> read_tree_element(Reader& reader) {
  TreeElement element;
  element.label = MARVEK_TRY(read_tree_label(reader, "node_label.len", "node_label.val"));
  element.value = MARVEK_TRY(reader.array<32>("azks_element.value"));
  return element;
}

void write_tree_label(const TreeLabel& label, Bytes& out) {
  wire::put_u16(out, label.bit_length);
  wire::put(out, label.value);
}

void write_tree_element(const TreeElement& element, Bytes& out) {
  write_tree_label(element.label, out);
  wire::put(out, element.value);
}

Result<AuditResponse, KtCodecError> decode_audit_response(ByteView input) {
  MARVEK_TRY_VOID(check_length(input, kMaxAuditResponse));
  Reader reader(input);
  MARVEK_TRY_VOID(reader.header(MessageType::AuditResponse));
  AuditResponse response;
  response.from_epoch = MARVEK_TRY(reader.u64("audit.from_epoch"));
  response.to_epoch = MARVEK_TRY(reader.u64("audit.to_epoch"));
  // The order test comes first so that the subtraction cannot wrap. From 10, an end of 4106 is the
  // furthest accepted, 4096 steps on.
  if (!(response.from_epoch < response.to_epoch && response.to_epoch <= kMaxEpoch &&
        response.to_epoch - response.from_epoch <= kMaxAuditSteps)) {
    return fail(KtCodecError::invalid_value("audit.epochs"));
  }
  // The 32 is the size of one root: a count needing more bytes than are left is refused here,
  // which keeps the reserve below within what the input can fill.
  const std::size_t count = MARVEK_TRY(reader.count_u32("audit.roots", 32));
  // One root per epoch after the first: 7 to 9 needs exactly two, for epochs 8 and 9.
  if (count != response.to_epoch - response.from_epoch) {
    return fail(KtCodecError::invalid_value("audit.roots"));
  }
  response.roots.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    response.roots.push_back(MARVEK_TRY(reader.array<32>("audit.root")));
  const std::uint32_t length = MARVEK_TRY(reader.u32("proof"));
  if (length > kMaxAuditProof) {
    return fail(KtCodecError::field_too_long("proof", length, kMaxAuditProof));
  }
  const ByteView body = MARVEK_TRY(reader.fixed(length, "proof"));
  response.proof.assign(body.begin(), body.end());
  // Bytes left after the proof are an error, so a response has no unread tail.
  MARVEK_TRY_VOID(reader.finish());
  return response;
}

Bytes encode_audit_response(const AuditResponse& response) {
  Bytes out{kFormatVersion, static_cast<std::uint8_t>(MessageType::AuditResponse)};
  wire::put_u64(out, response.from_epoch);
  wire::put_u64(out, response.to_epoch);
  wire::put_u32(out, response.roots.size());
  for (const Hash& root : response.roots) wire::put(out, root);
  wire::put_u32(out, response.proof.size());
  wire::put(out, response.proof);
  return out;
}

// Checks structure only: the epoch values are compared with the heads in verify_append_only, and
// the tree hashes in the append-only check.
Result<AppendOnlyProof, KtCodecError> decode_append_only_proof(ByteView body) {
  MARVEK_TRY_VOID(check_length(body, kMaxAuditProof));
  Reader reader(body);
  AppendOnlyProof proof;
  // An empty step still takes 8 bytes, its two 4-byte counts, so that is the least a step can
  // occupy.
  const std::size_t steps = MARVEK_TRY(reader.count_u32("audit.proofs", 8));
  proof.steps.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    AppendOnlyStep step;
    // The limit is the largest 32-bit number, which leaves the bytes remaining, at 66 per element,
    // as the real bound on the count.
    const std::size_t inserted = MARVEK_TRY(reader.count_u32(
        "audit.inserted", kTreeElementSize, std::numeric_limits<std::uint32_t>::max()));
    step.inserted.reserve(inserted);
    for (std::size_t j = 0; j < inserted; ++j)
      step.inserted.push_back(MARVEK_TRY(read_tree_element(reader)));
    const std::size_t unchanged = MARVEK_TRY(reader.count_u32(
        "audit.unchanged", kTreeElementSize, std::numeric_limits<std::uint32_t>::max()));
    step.unchanged.reserve(unchanged);
    for (std::size_t j = 0; j < unchanged; ++j)
      step.unchanged.push_back(MARVEK_TRY(read_tree_element(reader)));
    proof.steps.push_back(std::move(step));
  }
  const std::size_t epochs = MARVEK_TRY(reader.count_u32("audit.epochs", 8));
  if (epochs != steps) return fail(KtCodecError::invalid_value("audit.epochs"));
  proof.epochs.reserve(epochs);
  for (std::size_t i = 0; i < epochs; ++i)
    proof.epochs.push_back(MARVEK_TRY(reader.u64("audit.epoch")));
  MARVEK_TRY_VOID(reader.finish());
  return proof;
}

// Writes both lists with their own counts; a proof whose steps and epochs differ in number
// encodes, but decode_append_only_proof refuses the result.
Bytes encode_append_only_proof(const AppendOnlyProof& proof) {
  Bytes out;
  wire::put_u32(out, proof.steps.size());
  for (const AppendOnlyStep& step : proof.steps) {
    wire::put_u32(out, step.inserted.size());
    for (const TreeElement& e : step.inserted) write_tree_element(e, out);
    wire::put_u32(out, step.unchanged.size());
    for (const TreeElement& e : step.unchanged) write_tree_element(e, out);
  }
  wire::put_u32(out, proof.epochs.size());
  for (const std::uint64_t epoch : proof.epochs) wire::put_u64(out, epoch);
  return out;
}

}  // namespace codec

namespace proof_backend {

// Expects to_epoch to be above start.epoch, as verify_audit has established, because the epoch
// count is found by subtraction.
Result<void, KtError> verify_append_only(const SignedHead& start, std::uint64_t to_epoch,
                                         const AuditResponse& response,
                                         const AppendOnlyCheck& check) {
  const std::uint64_t from = start.epoch;
  if (!(response.to_epoch > response.from_epoch &&
        response.roots.size() == response.to_epoch - response.from_epoch)) {
    return fail(KtError::extension_unproven(from, to_epoch,
                                            "the response's epochs and roots do not match"));
  }
  auto proof = codec::decode_append_only_proof(response.proof);
  if (!proof) return fail(KtError::malformed(proof.error()));
  bool same_epochs = proof->epochs.size() == to_epoch - from;
  // Step i must start at from + i, so 2 to 6 requires 2, 3, 4, 5. A gap, a repeat or another order
  // ends the loop with same_epochs false.
  for (std::size_t i = 0; same_epochs && i < proof->epochs.size(); ++i) {
    same_epochs = proof->epochs[i] == from + i;
  }
  if (!same_epochs) {
    return fail(KtError::extension_unproven(from, to_epoch, "the proof covers other epochs"));
  }
  // The start root comes from the head, not the response. With it in front, roots[i] and roots[i +
  // 1] are the trees before and after step i: 2 to 6 gives five roots for four steps.
  akd::AppendOnlyInput input;
  input.roots.reserve(response.roots.size() + 1);
  input.roots.push_back(start.root);
  input.roots.insert(input.roots.end(), response.roots.begin(), response.roots.end());
  input.steps = std::move(proof->steps);
  input.epochs = std::move(proof->epochs);
  auto outcome = run_on_audit_thread(std::move(input), check);
  if (!outcome)
    return fail(KtError::extension_unproven(from, to_epoch, std::move(outcome.error())));
  return {};
}

}  // namespace proof_backend

namespace verify {

// Cheap comparisons run before the proof is decoded, and their order decides which error is
// reported: log, then epoch order, then epochs covered, then last root.
Result<void, KtError> verify_audit(const LogDescriptor& descriptor, const SignedHead& start,
                                   const SignedHead& end, const AuditResponse& response,
                                   const proof_backend::AppendOnlyCheck& check) {
  const LogId id = codec::log_id(descriptor);
  if (start.log_id != id) return fail(KtError::wrong_log(id, start.log_id));
  if (end.log_id != id) return fail(KtError::wrong_log(id, end.log_id));
  const std::uint64_t from = start.epoch, to = end.epoch;
  if (from >= to) {
    return fail(KtError::extension_unproven(from, to, "the end is not after the start"));
  }
  if (response.from_epoch != from || response.to_epoch != to) {
    return fail(KtError::extension_unproven(from, to, "the response covers other epochs"));
  }
  // back() needs a non-empty vector, hence the order. This ties the chain's far end to the end
  // head, while the roots between are held only by the steps of the proof.
  if (response.roots.empty() || response.roots.back() != end.root) {
    return fail(KtError::extension_unproven(from, to, "the last root differs from the end head"));
  }
  return proof_backend::verify_append_only(start, to, response, check);
}

}  // namespace verify
}  // namespace marvek::kt

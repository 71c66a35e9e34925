/*
 * Encodes and decodes labels, label proof messages and lookup proofs, and verifies that a
 * directory holds a given value for a label under a signed head. A message is decoded in two
 * stages: the envelope yields the head, the label and the proof as raw bytes, and verification
 * later decodes those bytes. Verification checks the signed head before anything else, because the
 * root and epoch that later steps compare against come from it. Decoders judge shape and limits
 * only; whether paths and VRF proofs hold is settled in the backend check. Each writer must keep
 * the field order of its reader.
 */
#include "kt/akd/lookup.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "kt/akd/audit.hpp"
#include "kt/akd/wire.hpp"
#include "kt/codec/messages.hpp"
#include "kt/verify/log_state.hpp"

namespace marvek::kt {
namespace codec {
namespace {

// Indexed by the kind byte minus one, so the order must match the cases in read_label.
constexpr std::string_view kLabelFields[] = {"label.account", "label.identity", "label.name",
                                             "label.registration"};

}  // namespace

// The kind byte is the variant's index plus one: a NameLabel, at index 2, is written as 3, which
// read_label turns back into a name. Reordering the variant's alternatives would therefore change
// the wire format and also the label key used for VRF proofs. The name's length is checked before
// the first append, so a failure leaves out unchanged.
Result<void, KtCodecError> encode_label(const DirectoryLabel& label, Bytes& out) {
  if (const auto* name = std::get_if<NameLabel>(&label)) {
    if (name->name.empty() || name->name.size() > kMaxLabelName) {
      return fail(KtCodecError::field_too_long("label.name", name->name.size(), kMaxLabelName));
    }
  }
  out.push_back(static_cast<std::uint8_t>(label.index() + 1));
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, NameLabel>) {
          // The length takes a single byte, so kMaxLabelName has to stay at 255 or below.
          out.push_back(static_cast<std::uint8_t>(l.name.size()));
          wire::put(out,
                    ByteView(reinterpret_cast<const std::uint8_t*>(l.name.data()), l.name.size()));
        } else if constexpr (std::is_same_v<L, RegistrationLabel>) {
          wire::put_u32(out, l.number);
        } else {
          wire::put(out, l.id);
        }
      },
      label);
  return {};
}

// Reads one kind byte and then a body whose form depends on it: 16 or 32 fixed bytes, a
// length-prefixed name, or a 32-bit number.
Result<DirectoryLabel, KtCodecError> read_label(Reader& reader) {
  const std::uint8_t kind = MARVEK_TRY(reader.u8("label.kind"));
  // Keeps the table index below within range, and leaves kind 4 as the one value that can reach
  // the default case.
  if (kind < 1 || kind > 4) return fail(KtCodecError::invalid_value("label.kind"));
  const std::string_view field = kLabelFields[kind - 1];
  switch (kind) {
    case 1:
      return DirectoryLabel(AccountLabel{MARVEK_TRY(reader.array<16>(field))});
    case 2:
      return DirectoryLabel(IdentityLabel{MARVEK_TRY(reader.array<32>(field))});
    case 3: {
      const ByteView name = MARVEK_TRY(reader.bytes_u8(field, kMaxLabelName));
      if (name.empty() || !is_valid_utf8(name.data(), name.size())) {
        return fail(KtCodecError::invalid_value(field));
      }
      return DirectoryLabel(NameLabel{std::string(name.begin(), name.end())});
    }
    default:
      return DirectoryLabel(RegistrationLabel{MARVEK_TRY(reader.u32(field))});
  }
}

// Decodes the envelope shared by label-scoped messages; the caller supplies the expected type and
// the proof limit. The proof stays undecoded here.
Result<LabelProofMessage, KtCodecError> decode_label_proof_message(ByteView input, MessageType type,
                                                                   std::size_t max_proof) {
  // The limit applies to the whole input before any parsing. The headroom covers the fields around
  // the proof.
  MARVEK_TRY_VOID(check_length(input, max_proof + kLabelProofHeadroom));
  Reader reader(input);
  MARVEK_TRY_VOID(reader.header(type));
  LabelProofMessage message;
  message.head = MARVEK_TRY(read_signed_head(reader));
  message.label = MARVEK_TRY(read_label(reader));
  const std::uint32_t length = MARVEK_TRY(reader.u32("proof"));
  // The claimed length is compared with the limit before the body is read, so an oversized claim
  // is reported as too long and not as truncated.
  if (length > max_proof) return fail(KtCodecError::field_too_long("proof", length, max_proof));
  const ByteView body = MARVEK_TRY(reader.fixed(length, "proof"));
  // Copies the body, so the message does not depend on the input buffer staying alive.
  message.proof.assign(body.begin(), body.end());
  MARVEK_TRY_VOID(reader.finish());
  return message;
}

// Fails only when the label cannot be encoded, for example a NameLabel with an empty name.
Result<Bytes, KtCodecError> encode_label_proof_message(const LabelProofMessage& message,
                                                       MessageType type) {
  Bytes out{kFormatVersion, static_cast<std::uint8_t>(type)};
  wire::put(out, encode_signed_head(message.head));
  MARVEK_TRY_VOID(encode_label(message.label, out));
  wire::put_u32(out, message.proof.size());
  wire::put(out, message.proof);
  return out;
}

// Reads the leaf's label and value, then the steps, which run from the root downwards. It does not
// compute any hash; akd::path_root does that during verification.
Result<MembershipPath, KtCodecError> decode_membership_path(Reader& reader) {
  MembershipPath path;
  path.label = MARVEK_TRY(read_tree_label(reader, "node_label.len", "node_label.val"));
  path.value = MARVEK_TRY(reader.array<32>("membership.hash"));
  const std::uint16_t count = MARVEK_TRY(reader.u16("siblings"));
  if (count > kMaxPathSteps) {
    return fail(KtCodecError::too_many_entries("siblings", count, kMaxPathSteps));
  }
  // Compares the bytes the steps would need with those left before reserving, so a short input
  // with a large count is refused without a large allocation.
  if (std::size_t{count} * kPathStepSize > reader.remaining()) {
    return fail(KtCodecError::truncated("siblings"));
  }
  path.steps.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    PathStep step;
    step.label = MARVEK_TRY(read_tree_label(reader, "node_label.len", "node_label.val"));
    step.sibling = MARVEK_TRY(read_tree_element(reader));
    step.direction = MARVEK_TRY(reader.u8("sibling.direction"));
    // The direction is a two-way choice, so any byte other than 0 or 1 is refused.
    if (step.direction > 1) return fail(KtCodecError::invalid_value("sibling.direction"));
    path.steps.push_back(step);
  }
  // The emptiness test must come first, since front() on an empty vector is undefined. A path
  // without steps is accepted here.
  if (!path.steps.empty() && !akd::is_root_label(path.steps.front().label)) {
    return fail(KtCodecError::invalid_value("membership.root_label"));
  }
  return path;
}

// Reads the absent label, the longest prefix with its two children, and the path to that prefix.
// Whether these really show absence is decided by akd::check_absence.
Result<AbsenceProof, KtCodecError> decode_absence_proof(Reader& reader) {
  AbsenceProof proof;
  proof.absent = MARVEK_TRY(read_tree_label(reader, "node_label.len", "node_label.val"));
  proof.longest_prefix = MARVEK_TRY(read_tree_label(reader, "node_label.len", "node_label.val"));
  proof.first_child = MARVEK_TRY(read_tree_element(reader));
  proof.second_child = MARVEK_TRY(read_tree_element(reader));
  proof.prefix_path = MARVEK_TRY(decode_membership_path(reader));
  return proof;
}

// The proof has a fixed size and no length prefix. Reading it says nothing about its validity,
// which akd::vrf_label establishes.
Result<VrfProof, KtCodecError> decode_vrf_proof(Reader& reader) {
  return reader.array<kVrfProofSize>("vrf_proof");
}

Result<CommitmentNonce, KtCodecError> decode_commitment_nonce(Reader& reader) {
  return reader.array<32>("commitment_nonce");
}

// Bounds the length before taking the bytes and returns a copy. A length of 0 is within the limit;
// whether the bytes form a directory value is decided after the proof has been checked.
Result<Bytes, KtCodecError> read_value_bytes(Reader& reader) {
  const std::uint32_t length = MARVEK_TRY(reader.u32("value"));
  if (length > values::kMaxDirectoryValue) {
    return fail(KtCodecError::field_too_long("value", length, values::kMaxDirectoryValue));
  }
  const ByteView value = MARVEK_TRY(reader.fixed(length, "value"));
  return Bytes(value.begin(), value.end());
}

// Writes the steps in the order held, so the caller's path must already start at the root for
// decode_membership_path to accept it.
void write_membership_path(const MembershipPath& path, Bytes& out) {
  write_tree_label(path.label, out);
  wire::put(out, path.value);
  wire::put_u16(out, path.steps.size());
  for (const PathStep& step : path.steps) {
    write_tree_label(step.label, out);
    write_tree_element(step.sibling, out);
    out.push_back(step.direction);
  }
}

// Keeps the order of decode_absence_proof: both labels, both children, then the path.
void write_absence_proof(const AbsenceProof& proof, Bytes& out) {
  write_tree_label(proof.absent, out);
  write_tree_label(proof.longest_prefix, out);
  write_tree_element(proof.first_child, out);
  write_tree_element(proof.second_child, out);
  write_membership_path(proof.prefix_path, out);
}

// Reads the fields in a fixed order with no tags between them, so a field read out of place would
// shift everything after it. Bytes left at the end are an error.
Result<LookupProof, KtCodecError> decode_lookup_proof(ByteView body) {
  MARVEK_TRY_VOID(check_length(body, kMaxLookupProof));
  Reader reader(body);
  LookupProof proof;
  proof.epoch = MARVEK_TRY(reader.u64("lookup.epoch"));
  proof.version = MARVEK_TRY(reader.u64("lookup.version"));
  proof.value = MARVEK_TRY(read_value_bytes(reader));
  proof.existence_vrf = MARVEK_TRY(decode_vrf_proof(reader));
  proof.existence = MARVEK_TRY(decode_membership_path(reader));
  proof.marker_vrf = MARVEK_TRY(decode_vrf_proof(reader));
  proof.marker = MARVEK_TRY(decode_membership_path(reader));
  proof.freshness_vrf = MARVEK_TRY(decode_vrf_proof(reader));
  proof.freshness = MARVEK_TRY(decode_absence_proof(reader));
  proof.nonce = MARVEK_TRY(decode_commitment_nonce(reader));
  MARVEK_TRY_VOID(reader.finish());
  return proof;
}

// Mirrors decode_lookup_proof field by field. The value is the one field here with its own length
// in front, as read_value_bytes expects.
Bytes encode_lookup_proof(const LookupProof& proof) {
  Bytes out;
  wire::put_u64(out, proof.epoch);
  wire::put_u64(out, proof.version);
  wire::put_u32(out, proof.value.size());
  wire::put(out, proof.value);
  wire::put(out, proof.existence_vrf);
  write_membership_path(proof.existence, out);
  wire::put(out, proof.marker_vrf);
  write_membership_path(proof.marker, out);
  wire::put(out, proof.freshness_vrf);
  write_absence_proof(proof.freshness, out);
  wire::put(out, proof.nonce);
  return out;
}

}  // namespace codec

namespace proof_backend {

// Proves three things against one root: this version exists and commits to the value, its marker
// version exists, and its stale label is absent. For each, the VRF proof first yields the tree
// label, and the path must then be for that label. The first failure is returned as its reason.
Result<void, std::string> check_lookup(ByteView vrf_public_key, const Hash& root,
                                       ByteView label_key, const LookupProof& proof) {
  using akd::DirectoryConfig;
  const auto fresh = akd::vrf_label(vrf_public_key, label_key, Freshness::Fresh, proof.version,
                                    proof.existence_vrf);
  if (!fresh) return fail(std::string("the existence VRF proof does not verify"));
  // Without this comparison, a valid path to some other leaf in the same tree would pass as proof
  // for this version.
  if (*fresh != proof.existence.label) {
    return fail(std::string("the existence path is for another tree label"));
  }
  // The leaf is recomputed from the value, the nonce and the epoch, so a change to any of them
  // breaks the match with the path's leaf.
  const Hash leaf = DirectoryConfig::leaf_value(
      DirectoryConfig::commitment(proof.value, proof.nonce), proof.epoch);
  if (leaf != proof.existence.value) {
    return fail(std::string("the existence path's leaf does not commit to the value"));
  }
  if (akd::path_root(proof.existence) != root) {
    return fail(std::string("the existence path does not lead to the root"));
  }
  // The marker version is derived from the proof's own version, so the proof cannot pick a
  // different one. Its leaf value is not compared with a commitment, because presence in the tree
  // is what counts.
  const auto marker = akd::vrf_label(vrf_public_key, label_key, Freshness::Fresh,
                                     akd::marker_version(proof.version), proof.marker_vrf);
  if (!marker) return fail(std::string("the marker VRF proof does not verify"));
  if (*marker != proof.marker.label) {
    return fail(std::string("the marker path is for another tree label"));
  }
  if (akd::path_root(proof.marker) != root) {
    return fail(std::string("the marker path does not lead to the root"));
  }
  // Same version as the existence proof, but the stale label. Its absence shows that the version
  // has not been marked as superseded under this root.
  const auto stale = akd::vrf_label(vrf_public_key, label_key, Freshness::Stale, proof.version,
                                    proof.freshness_vrf);
  if (!stale) return fail(std::string("the freshness VRF proof does not verify"));
  if (*stale != proof.freshness.absent) {
    return fail(std::string("the freshness proof is for another tree label"));
  }
  // The result is inverted compared with the checks above: a returned reason means failure, and an
  // empty optional means the absence holds.
  if (auto reason = akd::check_absence(proof.freshness, root)) {
    return fail("the version is stale: " + *reason);
  }
  return {};
}

}  // namespace proof_backend

namespace verify {

// Runs the cheap checks on signature, label, size and range before the cryptographic ones. A null
// check selects the real backend; otherwise the caller's function decides in its place, with the
// other steps unchanged.
Result<VerifiedLookup, KtError> verify_lookup_proof_with(const LogDescriptor& descriptor,
                                                         const DirectoryLabel& asked,
                                                         const LabelProofMessage& message,
                                                         const LookupCheck* check) {
  SignedHead head = MARVEK_TRY(verify_signed_head(descriptor, message.head));
  if (message.label != asked) return fail(KtError::wrong_label());
  // A message can be built by hand or decoded under another limit, so the size is checked here
  // too.
  if (message.proof.size() > kMaxLookupProof) {
    return fail(KtError::malformed(KtCodecError::too_long(kMaxLookupProof)));
  }
  auto proof = codec::decode_lookup_proof(message.proof);
  if (!proof) return fail(KtError::malformed(proof.error()));
  // A label gains at most one version per epoch, so a version can never exceed its epoch. Version
  // 3 at epoch 5 under head epoch 9 passes; version 3 at epoch 2 does not, nor does anything
  // published after the head. Version 0 is also stopped before the marker version is derived from
  // it.
  if (!(proof->version >= 1 && proof->version <= proof->epoch && proof->epoch <= head.epoch)) {
    return fail(KtError::proof_failed(
        ProofKind::Lookup, fmt::format("version {} at epoch {} under head epoch {}", proof->version,
                                       proof->epoch, head.epoch)));
  }
  Bytes key;
  // The key is the label's wire encoding, the same bytes for which the VRF proofs must verify.
  if (!codec::encode_label(asked, key)) {
    return fail(KtError::malformed(KtCodecError::invalid_value("label")));
  }
  // Captures by reference, so it must run while these locals are alive; the guard below calls it
  // at once. The backend takes the descriptor's suite_params as the VRF public key.
  const std::function<Result<void, std::string>()> run = [&]() -> Result<void, std::string> {
    if (check) return (*check)(*proof);
    return proof_backend::check_lookup(descriptor.suite_params, head.root, key, *proof);
  };
  if (auto verdict = proof_backend::guard_verifier<void>(run); !verdict) {
    return fail(KtError::proof_failed(ProofKind::Lookup, std::move(verdict.error())));
  }
  // Decoded only after the proof has passed. A failure here means the directory committed to bytes
  // that are not a directory value, which is reported apart from a malformed message.
  auto value = values::decode_directory_value(proof->value);
  if (!value) return fail(KtError::bad_value());
  return VerifiedLookup{std::move(head), std::move(*value), proof->version, proof->epoch};
}

// The usual entry point; the null check selects proof_backend::check_lookup.
Result<VerifiedLookup, KtError> verify_lookup_proof(const LogDescriptor& descriptor,
                                                    const DirectoryLabel& asked,
                                                    const LabelProofMessage& message) {
  return verify_lookup_proof_with(descriptor, asked, message, nullptr);
}

}  // namespace verify
}  // namespace marvek::kt

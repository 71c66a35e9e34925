#pragma once

// Audit responses (type 5): the roots of every epoch between two heads and the append-only
// proof that the directory only grew between them, with the tree-element encoding the lookup
// and history proofs share.

#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/akd/config.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/reader.hpp"
#include "kt/codec/types.hpp"

namespace marvek::kt {

inline constexpr std::size_t kMaxAuditResponse = 33'685'530;
inline constexpr std::size_t kMaxAuditProof = 33'554'432;
inline constexpr std::size_t kMaxAuditSteps = 4096;
inline constexpr std::size_t kTreeElementSize = 66;

struct AuditResponse {
  std::uint64_t from_epoch = 0;
  std::uint64_t to_epoch = 0;
  std::vector<Hash> roots;  // epochs from + 1 through to
  Bytes proof;

  friend bool operator==(const AuditResponse&, const AuditResponse&) = default;
};

struct AppendOnlyProof {
  std::vector<AppendOnlyStep> steps;
  std::vector<std::uint64_t> epochs;  // where each step starts

  friend bool operator==(const AppendOnlyProof&, const AppendOnlyProof&) = default;
};

namespace codec {

Result<AuditResponse, KtCodecError> decode_audit_response(ByteView input);
Bytes encode_audit_response(const AuditResponse& response);
Result<AppendOnlyProof, KtCodecError> decode_append_only_proof(ByteView body);
Bytes encode_append_only_proof(const AppendOnlyProof& proof);

// A 2-byte bit length (at most 256) and 32 label bytes, with the given field names.
Result<TreeLabel, KtCodecError> read_tree_label(Reader& reader, std::string_view length_field,
                                                std::string_view value_field);
Result<TreeElement, KtCodecError> read_tree_element(Reader& reader);
void write_tree_label(const TreeLabel& label, Bytes& out);
void write_tree_element(const TreeElement& element, Bytes& out);

}  // namespace codec

namespace proof_backend {

// The audit check after the heads: epochs and roots of the response, the proof body, then the
// chain of roots on the audit thread.
Result<void, KtError> verify_append_only(const SignedHead& start, std::uint64_t to_epoch,
                                         const AuditResponse& response,
                                         const AppendOnlyCheck& check = akd::check_append_only);

}  // namespace proof_backend

namespace verify {

// The response must extend exactly the start head to the end head (both verified by the
// caller); every failure but Malformed and WrongLog is ExtensionUnproven.
Result<void, KtError> verify_audit(
    const LogDescriptor& descriptor, const SignedHead& start, const SignedHead& end,
    const AuditResponse& response,
    const proof_backend::AppendOnlyCheck& check = akd::check_append_only);

}  // namespace verify
}  // namespace marvek::kt

#pragma once

// Directory labels, the label-scoped proof message (type 3 for lookups, type 4 for histories),
// the lookup proof body with its membership and absence paths, and the lookup check.

#include <cstdint>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/akd/config.hpp"
#include "kt/codec/errors.hpp"
#include "kt/codec/reader.hpp"
#include "kt/codec/types.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::kt {

inline constexpr std::size_t kMaxLookupProof = 262'144;
inline constexpr std::size_t kMaxHistoryProof = 8'388'608;
inline constexpr std::size_t kLabelProofHeadroom = 284;
inline constexpr std::size_t kMaxLabelName = 128;
inline constexpr std::size_t kMaxPathSteps = 256;
inline constexpr std::size_t kPathStepSize = 101;
inline constexpr std::size_t kMinMembershipPath = 68;
inline constexpr std::size_t kMinAbsenceProof = 268;

struct AccountLabel {
  std::array<std::uint8_t, 16> id{};
  friend bool operator==(const AccountLabel&, const AccountLabel&) = default;
};
struct IdentityLabel {
  std::array<std::uint8_t, 32> id{};
  friend bool operator==(const IdentityLabel&, const IdentityLabel&) = default;
};
struct NameLabel {
  std::string name;  // 1 to 128 bytes of UTF-8
  friend bool operator==(const NameLabel&, const NameLabel&) = default;
};
struct RegistrationLabel {
  std::uint32_t number = 0;
  friend bool operator==(const RegistrationLabel&, const RegistrationLabel&) = default;
};

// Kind byte = alternative index + 1.
using DirectoryLabel = std::variant<AccountLabel, IdentityLabel, NameLabel, RegistrationLabel>;

struct LabelProofMessage {
  SignedHead head;  // not yet verified
  DirectoryLabel label;
  Bytes proof;

  friend bool operator==(const LabelProofMessage&, const LabelProofMessage&) = default;
};

struct LookupProof {
  std::uint64_t epoch = 0;
  std::uint64_t version = 0;
  Bytes value;
  VrfProof existence_vrf{};
  MembershipPath existence;
  VrfProof marker_vrf{};
  MembershipPath marker;
  VrfProof freshness_vrf{};
  AbsenceProof freshness;
  CommitmentNonce nonce{};

  friend bool operator==(const LookupProof&, const LookupProof&) = default;
};

struct VerifiedLookup {
  SignedHead head;
  values::DirectoryValue value;
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
};

namespace codec {

// The kind byte and the body; a name of 0 or more than 128 bytes cannot be encoded.
Result<void, KtCodecError> encode_label(const DirectoryLabel& label, Bytes& out);
Result<DirectoryLabel, KtCodecError> read_label(Reader& reader);

Result<LabelProofMessage, KtCodecError> decode_label_proof_message(ByteView input, MessageType type,
                                                                   std::size_t max_proof);
Result<Bytes, KtCodecError> encode_label_proof_message(const LabelProofMessage& message,
                                                       MessageType type);

Result<MembershipPath, KtCodecError> decode_membership_path(Reader& reader);
Result<AbsenceProof, KtCodecError> decode_absence_proof(Reader& reader);
Result<VrfProof, KtCodecError> decode_vrf_proof(Reader& reader);
Result<CommitmentNonce, KtCodecError> decode_commitment_nonce(Reader& reader);
// A 4-byte length (at most 4,100) and the encoded directory value, as the field "value".
Result<Bytes, KtCodecError> read_value_bytes(Reader& reader);

void write_membership_path(const MembershipPath& path, Bytes& out);
void write_absence_proof(const AbsenceProof& proof, Bytes& out);

Result<LookupProof, KtCodecError> decode_lookup_proof(ByteView body);
Bytes encode_lookup_proof(const LookupProof& proof);

}  // namespace codec

namespace proof_backend {

// What the directory verifier proves of a lookup: the value and version of the label under the
// root (a reason text when it does not).
Result<void, std::string> check_lookup(ByteView vrf_public_key, const Hash& root,
                                       ByteView label_key, const LookupProof& proof);

}  // namespace proof_backend

namespace verify {

Result<VerifiedLookup, KtError> verify_lookup_proof(const LogDescriptor& descriptor,
                                                    const DirectoryLabel& asked,
                                                    const LabelProofMessage& message);

// The same with a verifier of the caller's, for tests of the guard.
using LookupCheck = std::function<Result<void, std::string>(const LookupProof&)>;
Result<VerifiedLookup, KtError> verify_lookup_proof_with(const LogDescriptor& descriptor,
                                                         const DirectoryLabel& asked,
                                                         const LabelProofMessage& message,
                                                         const LookupCheck* check);

}  // namespace verify
}  // namespace marvek::kt

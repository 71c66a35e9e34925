#pragma once

// Proposals and commits: their wire forms, proposal references, and the proposal store of an
// epoch (every proposal received or sent in the epoch, by reference, with its sender).

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/framing/content.hpp"
#include "mls/group/error.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/tree/key_package.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

enum class ProposalType : std::uint16_t {
  Add = 1,
  Update = 2,
  Remove = 3,
  Psk = 4,
  ReInit = 5,
  ExternalInit = 6,
  GroupContextExtensions = 7,
};

struct AddProposal {
  KeyPackage key_package;
  friend bool operator==(const AddProposal&, const AddProposal&) = default;
};
struct UpdateProposal {
  LeafNode leaf_node;
  friend bool operator==(const UpdateProposal&, const UpdateProposal&) = default;
};
struct RemoveProposal {
  std::uint32_t removed = 0;
  friend bool operator==(const RemoveProposal&, const RemoveProposal&) = default;
};
struct ExternalInitProposal {
  Bytes kem_output;
  friend bool operator==(const ExternalInitProposal&, const ExternalInitProposal&) = default;
};
struct GroupContextExtensionsProposal {
  std::vector<Extension> extensions;
  friend bool operator==(const GroupContextExtensionsProposal&,
                         const GroupContextExtensionsProposal&) = default;
};

// The alternatives in the order of their type numbers, pre-shared keys and reinitialisation left
// out (this engine refuses them).
using Proposal = std::variant<AddProposal, UpdateProposal, RemoveProposal, ExternalInitProposal,
                              GroupContextExtensionsProposal>;

ProposalType proposal_type(const Proposal& proposal);

// A proposal in a commit: by value, or by its reference into the proposal store.
using ProposalOrRef = std::variant<Proposal, Bytes>;

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
  friend bool operator==(const UpdatePathNode&, const UpdatePathNode&) = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;
  friend bool operator==(const UpdatePath&, const UpdatePath&) = default;
};

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;
  friend bool operator==(const Commit&, const Commit&) = default;
};

namespace codec {

Result<void, CodecError> write_proposal(Writer& writer, const Proposal& proposal);
Result<Proposal, GroupError> read_proposal(Reader& reader, const CredentialTypes& types);
Result<void, CodecError> write_commit(Writer& writer, const Commit& commit);
Result<Commit, GroupError> read_commit(Reader& reader, const CredentialTypes& types);

}  // namespace codec

Result<Bytes, GroupError> encode_proposal(const Proposal& proposal);
Result<Proposal, GroupError> decode_proposal(ByteView input, const CredentialTypes& types = {});
Result<Bytes, GroupError> encode_commit(const Commit& commit);
Result<Commit, GroupError> decode_commit(ByteView input, const CredentialTypes& types = {});

// The encoded AuthenticatedContent (wire format, content, authentication data).
Result<Bytes, GroupError> encode_authenticated_content(const AuthenticatedContent& content);
// RefHash("MLS 1.0 Proposal Reference", AuthenticatedContent).
Result<Bytes, GroupError> make_proposal_ref(const CipherSuite& suite,
                                            const AuthenticatedContent& content);

struct StoredProposal {
  Bytes ref;
  Proposal proposal;
  Sender sender;
  friend bool operator==(const StoredProposal&, const StoredProposal&) = default;
};

// The proposals of one epoch in the order they arrived; the store empties when the epoch ends.
class ProposalStore {
 public:
  // A proposal whose reference is already stored is kept once.
  void add(StoredProposal proposal);
  const StoredProposal* find(ByteView ref) const;
  const std::vector<StoredProposal>& all() const noexcept { return proposals_; }
  bool empty() const noexcept { return proposals_.empty(); }
  void clear() noexcept { proposals_.clear(); }

  friend bool operator==(const ProposalStore&, const ProposalStore&) = default;

 private:
  std::vector<StoredProposal> proposals_;
};

}  // namespace marvek::mls

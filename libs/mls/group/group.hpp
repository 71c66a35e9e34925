#pragma once

// A group as one member sees it: its epoch (context, ratchet tree, secrets, transcript hashes),
// the keys this member holds in the tree, the epoch's proposal store and this member's pending
// commit. Commits, Welcomes, GroupInfos and external joins are made and taken here; every
// randomness is drawn from the caller's source and every signature made with the caller's key.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/framing/message.hpp"
#include "mls/framing/protection.hpp"
#include "mls/group/error.hpp"
#include "mls/group/extensions.hpp"
#include "mls/proposals/proposal.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/suite/random.hpp"
#include "mls/tree/key_package.hpp"
#include "mls/tree/ratchet_tree.hpp"
#include "mls/welcome/welcome.hpp"

namespace marvek::mls {

struct GroupConfig {
  FramingConfig framing;
  // Seconds since the Unix epoch, for the lifetimes of added key packages; unset means the
  // wall clock.
  std::function<std::uint64_t()> now;
};

// This member's leaf: what a new group, an external join or a commit's path leaf carries.
struct LeafParams {
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  Lifetime lifetime;
  std::vector<Extension> extensions;
};

// An HPKE key pair of a tree node this member holds.
struct NodeKey {
  Bytes public_key;
  SecretBytes private_key;
};

// Everything an epoch keeps, as stored.
struct GroupState {
  std::uint16_t cipher_suite = 0;
  GroupContext context;
  RatchetTree tree;
  std::uint32_t own_leaf = 0;
  std::map<std::uint32_t, NodeKey> keys;  // by node index
  EpochSecrets secrets;
  Bytes confirmation_tag;
  Bytes interim_transcript_hash;
  ProposalStore proposals;
  bool active = true;

  GroupState clone() const;
};

// What a commit is about to do, before it is merged: the proposals it applies with their
// senders, and the epoch it leads to.
class StagedCommit {
 public:
  const std::vector<StoredProposal>& proposals() const noexcept { return proposals_; }
  const Sender& committer() const noexcept { return committer_; }
  std::uint64_t epoch() const noexcept { return next_.context.epoch; }
  const GroupContext& context() const noexcept { return next_.context; }
  const RatchetTree& tree() const noexcept { return next_.tree; }
  // Whether this member is outside the group after the commit.
  bool removes_this_member() const noexcept { return !next_.active; }

 private:
  friend class Group;
  StagedCommit(GroupState next, std::vector<StoredProposal> proposals, Sender committer)
      : next_(std::move(next)), proposals_(std::move(proposals)), committer_(committer) {}

  GroupState next_;
  std::vector<StoredProposal> proposals_;
  Sender committer_;
};

struct ApplicationMessage {
  std::uint32_t sender = 0;  // the leaf
  Bytes data;
  Bytes authenticated_data;
};

// A proposal now in the epoch's store; `sender` tells a member's from an external sender's.
struct ReceivedProposal {
  StoredProposal proposal;
};

using Incoming = std::variant<ApplicationMessage, ReceivedProposal, StagedCommit>;

struct CommitOptions {
  // Proposals the commit carries by value, after the store's.
  std::vector<Proposal> proposals;
  // Whether the commit takes every proposal of the store by reference.
  bool include_stored = true;
  // Whether the new epoch's GroupInfo carries the external public key (for external joins).
  bool external_pub = true;
  Bytes authenticated_data;
};

struct CommitOutput {
  MlsMessage commit;
  std::optional<MlsMessage> welcome;  // when the commit adds members
  MlsMessage group_info;              // of the new epoch, without the tree
  std::uint64_t epoch = 0;
};

// A Welcome decrypted and checked, not yet this member's group.
class StagedJoin {
 public:
  const GroupInfo& group_info() const noexcept { return group_info_; }
  const GroupContext& context() const noexcept { return state_.context; }
  const RatchetTree& tree() const noexcept { return state_.tree; }
  std::uint32_t own_leaf() const noexcept { return state_.own_leaf; }

 private:
  friend class Group;
  StagedJoin(GroupState state, GroupInfo info)
      : state_(std::move(state)), group_info_(std::move(info)) {}
  GroupState state_;
  GroupInfo group_info_;
};

struct ExternalJoinOutput;

class Group {
 public:
  // A group of this member alone at epoch 0.
  static Result<Group, GroupError> create(const CipherSuite& suite, GroupConfig config,
                                          Bytes group_id, const LeafParams& leaf,
                                          ByteView signature_private_key,
                                          std::vector<Extension> extensions, RandomSource& random);

  // Decrypts and checks a Welcome for `key_package` with the tree supplied apart.
  static Result<StagedJoin, GroupError> stage_welcome(const CipherSuite& suite,
                                                      const GroupConfig& config,
                                                      const Welcome& welcome, ByteView tree,
                                                      const KeyPackageBundle& key_package);
  static Result<Group, GroupError> complete_join(const CipherSuite& suite, GroupConfig config,
                                                 StagedJoin staged);

  // An external commit from `group_info` and the tree supplied apart, removing `removed` leaves
  // in the same commit; the group stands at the commit's epoch.
  static Result<ExternalJoinOutput, GroupError> join_external(
      const CipherSuite& suite, GroupConfig config, const GroupInfo& group_info, ByteView tree,
      const LeafParams& leaf, ByteView signature_private_key,
      const std::vector<std::uint32_t>& removed, RandomSource& random);

  // A stored group (`encode_state`).
  static Result<Group, GroupError> restore(const CipherSuite& suite, GroupConfig config,
                                           ByteView state);
  Result<Bytes, GroupError> encode_state() const;

  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  const GroupContext& context() const noexcept { return state_.context; }
  std::uint64_t epoch() const noexcept { return state_.context.epoch; }
  const Bytes& group_id() const noexcept { return state_.context.group_id; }
  const RatchetTree& tree() const noexcept { return state_.tree; }
  std::uint32_t own_leaf() const noexcept { return state_.own_leaf; }
  bool active() const noexcept { return state_.active; }
  const ProposalStore& proposals() const noexcept { return state_.proposals; }
  ByteView epoch_authenticator() const noexcept {
    return state_.secrets.epoch_authenticator.view();
  }
  const std::vector<ExternalSender>& external_senders() const noexcept { return external_senders_; }
  Result<SecretBytes, GroupError> export_secret(std::string_view label, ByteView context,
                                                std::size_t length) const;

  // A proposal of this member (Add, Remove or GroupContextExtensions), stored in the epoch's
  // store.
  Result<MlsMessage, GroupError> propose(const Proposal& proposal, ByteView signature_private_key,
                                         RandomSource& random);
  // A commit of this member; it stays pending until merged or discarded.
  // The path's new leaf keeps this member's credential, capabilities and extensions.
  Result<CommitOutput, GroupError> commit(const CommitOptions& options,
                                          ByteView signature_private_key, RandomSource& random);
  bool has_pending_commit() const noexcept { return pending_ != nullptr; }
  Result<void, GroupError> merge_pending_commit();
  void discard_pending_commit() noexcept;

  // An incoming public or private message of this epoch. A proposal is stored; a commit is only
  // staged. A refused message changes nothing.
  Result<Incoming, GroupError> process(const MlsMessage& message);
  Result<void, GroupError> merge(StagedCommit staged);

  Result<MlsMessage, GroupError> seal_application(ByteView data, ByteView signature_private_key,
                                                  RandomSource& random,
                                                  ByteView authenticated_data = {});

  // The GroupInfo of the current epoch signed by this member, without the tree.
  Result<GroupInfo, GroupError> group_info(ByteView signature_private_key,
                                           bool external_pub = true) const;

 private:
  Group(const CipherSuite& suite, GroupConfig config, GroupState state);
  Result<void, GroupError> enter_epoch();
  Result<Incoming, GroupError> process_opened(const MlsMessage& message);
  Result<StagedCommit, GroupError> stage_commit(const AuthenticatedContent& content,
                                                const Commit& commit);

  const CipherSuite* suite_;
  GroupConfig config_;
  GroupState state_;
  std::vector<ExternalSender> external_senders_;
  std::unique_ptr<EpochFramer> framer_;
  std::unique_ptr<StagedCommit> pending_;
};

struct ExternalJoinOutput {
  Group group;
  MlsMessage commit;
  MlsMessage group_info;
};

// GroupInfos and Welcomes as MLSMessages, and back.
Result<MlsMessage, GroupError> group_info_message(const GroupInfo& info);
Result<MlsMessage, GroupError> welcome_message(const Welcome& welcome);
Result<GroupInfo, GroupError> group_info_of(const MlsMessage& message);
Result<Welcome, GroupError> welcome_of(const MlsMessage& message);

}  // namespace marvek::mls

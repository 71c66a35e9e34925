#pragma once

// The rules a commit's proposal list must keep before it is applied: valid key packages and
// update leaves that meet the group's required capabilities and bring no key a member already
// has, removals of occupied leaves, updates only from other members, one context-extensions
// change that every member supports, and external commits of exactly one ExternalInit and
// removals of the joiner's own earlier leaves.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "mls/framing/content.hpp"
#include "mls/group/error.hpp"
#include "mls/proposals/proposal.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

struct GroupState;

// `now` is the time for key-package lifetimes. `path_leaf` is the leaf the commit's update path
// brings, when there is one to check (an external committer always has one): no new leaf (of an
// Update, an Add or the path) may share a signature or encryption key with a member that stays
// or with another new leaf, though it may keep the signature key of the leaf it replaces; and an
// external committer may only remove leaves of its own signature key.
Result<void, GroupError> validate_commit_proposals(const CipherSuite& suite,
                                                   const GroupState& state,
                                                   const std::vector<StoredProposal>& proposals,
                                                   const Sender& committer, std::uint64_t now,
                                                   const LeafNode* path_leaf);

// Whether the commit of these proposals must carry an update path: always, unless it holds only
// Adds (pre-shared keys and reinitialisation are not taken here).
bool path_required(const std::vector<StoredProposal>& proposals);

}  // namespace marvek::mls

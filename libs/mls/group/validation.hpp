#pragma once

// The rules a commit's proposal list must keep before it is applied: valid key packages that
// meet the group's required capabilities and add no member twice, removals of occupied leaves,
// updates only from other members, one context-extensions change that every member supports,
// and external commits of exactly one ExternalInit and removals.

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

// `now` is the time for key-package lifetimes.
Result<void, GroupError> validate_commit_proposals(const CipherSuite& suite,
                                                   const GroupState& state,
                                                   const std::vector<StoredProposal>& proposals,
                                                   const Sender& committer, std::uint64_t now);

// Whether the commit of these proposals must carry an update path: always, unless it holds only
// Adds (pre-shared keys and reinitialisation are not taken here).
bool path_required(const std::vector<StoredProposal>& proposals);

}  // namespace marvek::mls

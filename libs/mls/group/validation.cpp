/*
 * Checks a commit's proposal list against the group state before anything is applied; nothing here
 * changes the state. Three passes build on each other: the first settles which kinds may appear
 * and which extensions the group will have, the second checks removals and updates and gathers
 * their leaves, and the third uses those sets to prove that keys stay unique. The first broken
 * rule ends the check with its error. A separate predicate tells whether the list needs an update
 * path.
 */
#include "mls/group/validation.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "mls/group/extensions.hpp"
#include "mls/group/group.hpp"
#include "mls/group/pool.hpp"

namespace marvek::mls {

namespace {

// The number that stands for the type on the wire, which the errors carry.
std::uint16_t type_number(const Proposal& p) {
  return static_cast<std::uint16_t>(proposal_type(p));
}

// Keys by their bytes, without copying them: they stay in the tree and the proposals.
struct BytesLess {
  // Compares contents, so equal keys held in different places count as the same one. The map holds
  // views, and the tree, proposals and path leaf must outlive it.
  bool operator()(ByteView a, ByteView b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};
using KeyNodes = std::map<ByteView, std::uint32_t, BytesLess>;  // the node of each key

Result<void, GroupError> lift_tree_error(Result<void, TreeError> r) {
  if (!r) return fail(GroupError::tree(r.error()));
  return {};
}

}  // namespace

Result<void, GroupError> validate_commit_proposals(const CipherSuite& suite,
                                                   const GroupState& state,
                                                   const std::vector<StoredProposal>& proposals,
                                                   const Sender& committer, std::uint64_t now,
                                                   const LeafNode* path_leaf) {
  const bool external = committer.type == SenderType::NewMemberCommit;
  const RatchetTree& tree = state.tree;
  // Starts as the present extensions and is replaced whole, not merged, when the list holds a
  // change. Later checks then use the extensions the group will have after the commit.
  std::vector<Extension> extensions = state.context.extensions;
  std::size_t gce_count = 0, init_count = 0;
  for (const auto& p : proposals) {
    const auto type = proposal_type(p.proposal);
    if (external && type != ProposalType::ExternalInit && type != ProposalType::Remove)
      return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
    if (!external && type == ProposalType::ExternalInit)
      return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
    if (const auto* gce = std::get_if<GroupContextExtensionsProposal>(&p.proposal)) {
      if (++gce_count > 1) return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
      MARVEK_TRY_VOID(check_unique_extensions(gce->extensions));
      extensions = gce->extensions;
    }
    if (type == ProposalType::ExternalInit && ++init_count > 1)
      return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
  }
  // Counted after the loop, since a missing ExternalInit can be known only then; 6 is its type
  // number in MLS. The null check that follows lets the removal rule below read path_leaf freely.
  if (external && init_count != 1) return fail(GroupError::invalid_proposal_list(6));
  if (external && path_leaf == nullptr) return fail(GroupError::path_required());
  const auto required = MARVEK_TRY(required_capabilities_of(extensions));

  std::set<std::uint32_t> removed, updated;
  for (const auto& p : proposals) {
    if (const auto* remove = std::get_if<RemoveProposal>(&p.proposal)) {
      // The order of the tests matters: the bound is checked before the leaf is looked up, and the
      // insert comes last. With four leaves, removing 5 fails on the bound, and removing 2 twice
      // fails on the second insert.
      if (remove->removed >= tree.leaf_count() || tree.leaf(remove->removed) == nullptr ||
          !removed.insert(remove->removed).second)
        return fail(GroupError::invalid_remove(remove->removed));
      // A member cannot commit its own removal.
      if (committer.type == SenderType::Member && remove->removed == committer.index)
        return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
      // A joiner may only take the place of its own earlier leaves: those of its signature key
      // (its credential may have been renewed since) or of its credential (a new device of the
      // same client), as an update of that leaf could.
      const LeafNode* earlier = tree.leaf(remove->removed);
      if (external && earlier->signature_key != path_leaf->signature_key &&
          earlier->credential != path_leaf->credential)
        return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
    }
    if (const auto* update = std::get_if<UpdateProposal>(&p.proposal)) {
      // An Update replaces its sender's leaf, so the sender must be a member at an occupied leaf,
      // other than the committer, with one Update at most. The committer renews its leaf through
      // the path instead.
      if (p.sender.type != SenderType::Member || p.sender.index == committer.index ||
          p.sender.index >= tree.leaf_count() || tree.leaf(p.sender.index) == nullptr ||
          !updated.insert(p.sender.index).second)
        return fail(GroupError::invalid_proposal_list(type_number(p.proposal)));
      MARVEK_TRY_VOID(lift_tree_error(
          validate_leaf_node(update->leaf_node, suite, LeafNodeSource::Update, std::nullopt,
                             LeafPosition{state.context.group_id, p.sender.index})));
      if (required)
        MARVEK_TRY_VOID(check_required_capabilities(update->leaf_node.capabilities, *required));
      // Needed only when the extensions change.
      if (gce_count > 0)
        MARVEK_TRY_VOID(check_supports_extensions(update->leaf_node.capabilities, extensions));
    }
  }
  // Done after the loop, because a Remove and an Update of the same leaf may stand in either
  // order; 2 is the type number of Update.
  for (const auto leaf : updated)
    if (removed.contains(leaf)) return fail(GroupError::invalid_proposal_list(2));

  // Every member's signature and encryption keys stay unique: a new leaf may keep the signature
  // key of the leaf it replaces, never its encryption key, and shares neither with another
  // member that stays. Members that stay must support the new context; added ones are checked
  // below.
  const bool replaces_committer = path_leaf != nullptr && committer.type == SenderType::Member;
  KeyNodes signature_keys, encryption_keys;
  for (std::uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (leaf == nullptr || removed.contains(i)) continue;
    // Leaf i is node 2i of the tree, so leaf 3 is recorded as node 6. The old encryption key is
    // recorded even for a leaf being replaced, which is what stops the new leaf from reusing it.
    encryption_keys.emplace(leaf->encryption_key, 2 * i);
    // A leaf being replaced leaves its signature key free. If leaf 1 updates and keeps that key,
    // the claim below succeeds; if leaf 2 holds the same key, it fails and names node 4.
    if (!updated.contains(i) && !(replaces_committer && i == committer.index))
      signature_keys.emplace(leaf->signature_key, 2 * i);
    if (gce_count > 0) {
      if (required) MARVEK_TRY_VOID(check_required_capabilities(leaf->capabilities, *required));
      MARVEK_TRY_VOID(check_supports_extensions(leaf->capabilities, extensions));
    }
  }
  // Records a new leaf's keys, or fails with the node that already holds one of them. Later claims
  // see earlier ones, so two new leaves cannot share a key either.
  const auto claim_keys = [&](const LeafNode& leaf,
                              std::uint32_t node) -> Result<void, GroupError> {
    if (const auto [it, fresh] = signature_keys.emplace(leaf.signature_key, node); !fresh)
      return fail(GroupError::tree(TreeError::duplicate_key(it->second)));
    // A joiner's own leaf has no encryption key before its path is built.
    if (leaf.encryption_key.empty()) return {};
    if (const auto [it, fresh] = encryption_keys.emplace(leaf.encryption_key, node); !fresh)
      return fail(GroupError::tree(TreeError::duplicate_key(it->second)));
    return {};
  };
  for (const auto& p : proposals)
    if (const auto* update = std::get_if<UpdateProposal>(&p.proposal))
      MARVEK_TRY_VOID(claim_keys(update->leaf_node, 2 * p.sender.index));
  if (path_leaf != nullptr)
    MARVEK_TRY_VOID(claim_keys(*path_leaf, external ? 2 * tree.leaf_count() : 2 * committer.index));
  for (const auto& p : proposals) {
    const auto* add = std::get_if<AddProposal>(&p.proposal);
    if (add == nullptr) continue;
    const KeyPackage& kp = add->key_package;
    // Added leaves are claimed last, after staying members, updates and the path. Removed leaves
    // were never recorded, so a member taken out in this commit may be added again with the same
    // keys.
    MARVEK_TRY_VOID(lift_tree_error(validate_key_package(kp, suite, now, parallel_for)));
    if (required)
      MARVEK_TRY_VOID(check_required_capabilities(kp.leaf_node.capabilities, *required));
    MARVEK_TRY_VOID(check_supports_extensions(kp.leaf_node.capabilities, extensions));
    // The 0 is a filler: from here on only the success of the insert is looked at, not the node.
    if (!signature_keys.emplace(kp.leaf_node.signature_key, 0).second ||
        !encryption_keys.emplace(kp.leaf_node.encryption_key, 0).second)
      return fail(GroupError::duplicate_add());
  }
  return {};
}

// An empty list needs a path, since the commit would otherwise change nothing. Two Adds need none;
// two Adds and a Remove do.
bool path_required(const std::vector<StoredProposal>& proposals) {
  if (proposals.empty()) return true;
  for (const auto& p : proposals)
    if (proposal_type(p.proposal) != ProposalType::Add) return true;
  return false;
}

}  // namespace marvek::mls

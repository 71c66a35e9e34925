#pragma once

// The ratchet tree: a full binary tree of optional nodes (leaf nodes at even indices, parent
// nodes at odd ones), its wire form (a vector of optional nodes without trailing blanks), tree
// hashes, parent hashes and the checks a member makes on a tree it imports.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/tree/error.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<std::uint32_t> unmerged_leaves;  // leaf indices

  friend bool operator==(const ParentNode&, const ParentNode&) = default;
};

using Node = std::variant<LeafNode, ParentNode>;

// A tree's size limit: 2^16 leaves is far beyond any group. Every node of the list takes a
// whole node here while a blank one is one byte of input, so a tree of 2^20 leaves, mostly
// blank, would make a megabyte of input cost about a gigabyte.
inline constexpr std::uint32_t kMaxTreeLeaves = 1U << 16;

class RatchetTree {
 public:
  // A full tree of `leaves` leaves (rounded up to a power of two), all blank.
  explicit RatchetTree(std::uint32_t leaves = 1);

  std::uint32_t leaf_count() const noexcept { return leaves_; }
  std::uint32_t node_count() const noexcept { return static_cast<std::uint32_t>(nodes_.size()); }
  const std::optional<Node>& node(std::uint32_t index) const { return nodes_.at(index); }
  // Changing a node through this reference forgets the kept hashes of it and its ancestors.
  std::optional<Node>& node(std::uint32_t index) {
    auto& n = nodes_.at(index);
    forget_hashes(index);
    return n;
  }
  const LeafNode* leaf(std::uint32_t leaf_index) const;
  const ParentNode* parent(std::uint32_t node_index) const;

  // The wire form: the nodes without trailing blanks.
  Result<Bytes, TreeError> encode() const;
  // Only the shape is checked here; `import_tree` checks the content.
  static Result<RatchetTree, TreeError> decode(ByteView input, const CredentialTypes& types = {});

  // The nodes that cover the subtree under `index` (RFC resolution), in order.
  std::vector<std::uint32_t> resolution(std::uint32_t index) const;

  Result<Bytes, TreeError> tree_hash(const CipherSuite& suite) const;
  Result<Bytes, TreeError> tree_hash(const CipherSuite& suite, std::uint32_t index) const;
  // Whether every non-blank parent node is vouched for by one of its children.
  Result<void, TreeError> verify_parent_hashes(const CipherSuite& suite) const;
  // The hash of ParentHashInput of non-blank `parent` seen from the child opposite `sibling`.
  Result<Bytes, TreeError> parent_hash_of(const CipherSuite& suite, std::uint32_t parent,
                                          std::uint32_t sibling) const;

  // Every node's tree hash by node index, in one pass (the hashes `keep_hashes` kept for this
  // suite and that no change forgot are taken as they are); `rehash_path` brings them up to date
  // after `leaf` and its direct path changed and returns the root's.
  // `parallel(count, work)` may spread the nodes of one level over threads.
  using ParallelFor = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;
  Result<std::vector<Bytes>, TreeError> node_hashes(const CipherSuite& suite,
                                                    const ParallelFor& parallel = {}) const;
  Result<Bytes, TreeError> rehash_path(const CipherSuite& suite, std::vector<Bytes>& hashes,
                                       std::uint32_t leaf_index) const;
  // Keeps every node's hash under `suite` (`node_hashes` of this tree as it is now), so that
  // the next epoch's hashes cover only what its proposals and path change.
  void keep_hashes(const CipherSuite& suite, std::vector<Bytes> hashes);
  // ParentHashInput of non-blank `parent`, which has no unmerged leaves, with the hash of the
  // sibling subtree already known.
  Result<Bytes, TreeError> parent_hash_with(const CipherSuite& suite, std::uint32_t parent,
                                            ByteView sibling_hash) const;

  // Node indices do not depend on the width, so growing appends blank nodes on the right and
  // shrinking drops the right part.
  void resize(std::uint32_t leaves);
  // Halves the tree while its right half holds no leaf (after a removal).
  void truncate();
  // The first blank leaf, or the leaf count when every leaf is taken.
  std::uint32_t leftmost_blank_leaf() const;
  // The direct path of a leaf without the parents whose copath child has an empty resolution.
  std::vector<std::uint32_t> filtered_direct_path(std::uint32_t leaf_index) const;

 private:
  Result<Bytes, TreeError> subtree_hash(const CipherSuite& suite, std::uint32_t index,
                                        const std::set<std::uint32_t>& removed) const;
  Result<Bytes, TreeError> node_hash(const CipherSuite& suite, std::uint32_t index, ByteView left,
                                     ByteView right) const;

  void forget_hashes(std::uint32_t index);

  std::uint32_t leaves_;
  std::vector<std::optional<Node>> nodes_;
  // By node index, empty where not known; all empty unless kept under `kept_suite_`.
  std::vector<Bytes> kept_hashes_;
  std::uint16_t kept_suite_ = 0;
};

// No two nodes share an encryption key; a tree that breaks this is one every joiner's import
// refuses.
Result<void, TreeError> check_distinct_encryption_keys(const RatchetTree& tree);

// A tree received with a Welcome or a GroupInfo: well-formed, every leaf valid for its source
// and position in the group `group_id` (lifetimes are not checked: members' leaves may outlive
// them), unmerged leaves non-blank and inside their parent's subtree, no repeated encryption or
// signature key, and parent hashes that verify.
Result<RatchetTree, TreeError> import_tree(ByteView input, const CipherSuite& suite,
                                           ByteView group_id, const CredentialTypes& types = {});

}  // namespace marvek::mls

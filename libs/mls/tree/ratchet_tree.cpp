/*
 * Holds a group's ratchet tree as a flat array, with leaf i at node 2i, parents at odd indexes and
 * blank nodes as empty optionals. It encodes and decodes that array, computes tree and parent
 * hashes, and checks a received tree in import_tree. Hashes can be kept between calls: node_hashes
 * fills in the missing ones, keep_hashes stores a full set, and forget_hashes empties a node's
 * entry and those above it. After a node changes, its entry has to be forgotten, or later results
 * rest on the old content.
 */
#include "mls/tree/ratchet_tree.hpp"

#include <algorithm>
#include <utility>

#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/tree/tree_math.hpp"

namespace marvek::mls {

namespace {

constexpr std::uint8_t kNodeTypeLeaf = 1;
constexpr std::uint8_t kNodeTypeParent = 2;

Result<void, TreeError> lift(Result<void, CodecError> r) {
  if (!r) return fail(TreeError::malformed(r.error()));
  return {};
}

template <class T>
Result<T, TreeError> lift(Result<T, CodecError> r) {
  if (!r) return fail(TreeError::malformed(r.error()));
  return std::move(*r);
}

Result<void, CodecError> write_parent_node(codec::Writer& writer, const ParentNode& node,
                                           const std::set<std::uint32_t>& removed = {}) {
  MARVEK_TRY_VOID(writer.vector(node.encryption_key));
  MARVEK_TRY_VOID(writer.vector(node.parent_hash));
  return writer.nested([&](codec::Writer& inner) -> Result<void, CodecError> {
    for (const auto leaf : node.unmerged_leaves)
      if (!removed.contains(leaf)) inner.u32(leaf);
    return {};
  });
}

Result<ParentNode, TreeError> read_parent_node(codec::Reader& reader) {
  ParentNode node;
  const ByteView key = MARVEK_TRY(lift(reader.vector("encryption_key")));
  node.encryption_key.assign(key.begin(), key.end());
  const ByteView hash = MARVEK_TRY(lift(reader.vector("parent_hash")));
  node.parent_hash.assign(hash.begin(), hash.end());
  node.unmerged_leaves = MARVEK_TRY(lift(codec::read_list(
      reader, "unmerged_leaves", [](codec::Reader& r) { return r.u32("unmerged_leaf"); })));
  return node;
}

const Bytes& encryption_key_of(const Node& node) {
  if (const auto* leaf = std::get_if<LeafNode>(&node)) return leaf->encryption_key;
  return std::get<ParentNode>(node).encryption_key;
}

}  // namespace

// The width is rounded up to a full tree, so 3 leaves give 4 leaves and 7 nodes, all blank. The
// node count is worked out from leaves_, which therefore has to be declared before nodes_.
RatchetTree::RatchetTree(std::uint32_t leaves)
    : leaves_(tree_math::full_leaves(leaves)), nodes_(tree_math::node_width(leaves_)) {}

// Takes a leaf index, not a node index: leaf 3 is node 6. A blank leaf gives null; an index beyond
// the tree throws.
const LeafNode* RatchetTree::leaf(std::uint32_t leaf_index) const {
  const auto& n = nodes_.at(2 * std::size_t{leaf_index});
  return n ? std::get_if<LeafNode>(&*n) : nullptr;
}

const ParentNode* RatchetTree::parent(std::uint32_t node_index) const {
  const auto& n = nodes_.at(node_index);
  return n ? std::get_if<ParentNode>(&*n) : nullptr;
}

Result<Bytes, TreeError> RatchetTree::encode() const {
  // Blanks at the right end are dropped, as the decoder refuses a blank last node. With 4 leaves,
  // if nodes 5 and 6 are blank and node 4 is not, 5 of the 7 nodes are written.
  std::size_t used = nodes_.size();
  while (used > 0 && !nodes_[used - 1]) --used;
  codec::Writer writer;
  const auto written = writer.nested([&](codec::Writer& inner) -> Result<void, CodecError> {
    for (std::size_t i = 0; i < used; ++i) {
      inner.optional(nodes_[i].has_value());
      if (!nodes_[i]) continue;
      if (const auto* leaf_node = std::get_if<LeafNode>(&*nodes_[i])) {
        inner.u8(kNodeTypeLeaf);
        MARVEK_TRY_VOID(codec::write_leaf_node(inner, *leaf_node));
      } else {
        inner.u8(kNodeTypeParent);
        MARVEK_TRY_VOID(write_parent_node(inner, std::get<ParentNode>(*nodes_[i])));
      }
    }
    return {};
  });
  MARVEK_TRY_VOID(lift(written));
  return std::move(writer).take();
}

Result<RatchetTree, TreeError> RatchetTree::decode(ByteView input, const CredentialTypes& types) {
  codec::Reader outer(input);
  auto reader = MARVEK_TRY(lift(outer.nested("ratchet_tree")));
  MARVEK_TRY_VOID(lift(outer.finish()));
  // A blank node is one byte of input but a whole node here, so the nodes are read straight into
  // the tree's own list and never copied.
  RatchetTree tree;
  std::vector<std::optional<Node>>& nodes = tree.nodes_;
  // The list has to start empty, since its size serves as the index of the next node.
  nodes.clear();
  while (!reader.empty()) {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    if (index >= tree_math::node_width(kMaxTreeLeaves))
      return fail(TreeError::invalid_tree_shape(index));
    const bool present = MARVEK_TRY(lift(reader.optional("node")));
    if (!present) {
      nodes.emplace_back();
      continue;
    }
    const std::uint8_t type = MARVEK_TRY(lift(reader.u8("node_type")));
    // The position fixes the type: leaves at even indexes, parents at odd ones. A known type in
    // the wrong place is a shape error; an unknown type byte is malformed input.
    if (type == kNodeTypeLeaf && tree_math::is_leaf(index)) {
      nodes.emplace_back(MARVEK_TRY(codec::read_leaf_node(reader, types)));
    } else if (type == kNodeTypeParent && !tree_math::is_leaf(index)) {
      nodes.emplace_back(MARVEK_TRY(read_parent_node(reader)));
    } else if (type == kNodeTypeLeaf || type == kNodeTypeParent) {
      return fail(TreeError::invalid_tree_shape(index));
    } else {
      return fail(TreeError::malformed(CodecError::invalid_value("node_type")));
    }
  }
  // Trailing blanks are never sent, so the last node is a present leaf.
  if (nodes.empty() || !nodes.back() || nodes.size() % 2 == 0)
    return fail(TreeError::invalid_tree_shape(nodes.size()));
  // The node count is odd here, so 5 nodes mean 5 / 2 + 1 = 3 leaves, rounded up to 4. The resize
  // then restores the blanks that were not sent, up to 7 nodes.
  tree.leaves_ = tree_math::full_leaves(static_cast<std::uint32_t>(nodes.size() / 2 + 1));
  nodes.resize(tree_math::node_width(tree.leaves_));
  return tree;
}

// Lists, left to right, the nodes whose keys together reach the present leaves below index. A
// present parent stands for its subtree, plus the unmerged leaves that lack its private key:
// parent 3 with unmerged leaf 2 gives 3 and 4. A blank parent is replaced by its children's lists,
// and a blank leaf gives none.
std::vector<std::uint32_t> RatchetTree::resolution(std::uint32_t index) const {
  const auto& n = nodes_.at(index);
  if (n) {
    std::vector<std::uint32_t> out{index};
    if (const auto* p = std::get_if<ParentNode>(&*n))
      for (const auto leaf : p->unmerged_leaves) out.push_back(2 * leaf);
    return out;
  }
  if (tree_math::is_leaf(index)) return {};
  auto out = resolution(tree_math::left(index));
  const auto right = resolution(tree_math::right(index));
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

Result<Bytes, TreeError> RatchetTree::tree_hash(const CipherSuite& suite) const {
  return subtree_hash(suite, tree_math::root(leaves_), {});
}

Result<Bytes, TreeError> RatchetTree::tree_hash(const CipherSuite& suite,
                                                std::uint32_t index) const {
  return subtree_hash(suite, index, {});
}

// TreeHashInput, with the leaves in `removed` taken as blank and dropped from unmerged lists.
Result<Bytes, TreeError> RatchetTree::subtree_hash(const CipherSuite& suite, std::uint32_t index,
                                                   const std::set<std::uint32_t>& removed) const {
  codec::Writer writer;
  const auto& n = nodes_.at(index);
  if (tree_math::is_leaf(index)) {
    writer.u8(kNodeTypeLeaf);
    // The leaf index is part of the input, so equal content at two leaves hashes differently. A
    // blank or removed leaf is hashed too, as its index and an absent flag.
    writer.u32(index / 2);
    const bool present = n.has_value() && !removed.contains(index / 2);
    writer.optional(present);
    if (present) MARVEK_TRY_VOID(lift(codec::write_leaf_node(writer, std::get<LeafNode>(*n))));
    return suite.hash(writer.bytes());
  }
  const Bytes left = MARVEK_TRY(subtree_hash(suite, tree_math::left(index), removed));
  const Bytes right = MARVEK_TRY(subtree_hash(suite, tree_math::right(index), removed));
  writer.u8(kNodeTypeParent);
  writer.optional(n.has_value());
  if (n) MARVEK_TRY_VOID(lift(write_parent_node(writer, std::get<ParentNode>(*n), removed)));
  MARVEK_TRY_VOID(lift(writer.vector(left)));
  MARVEK_TRY_VOID(lift(writer.vector(right)));
  return suite.hash(writer.bytes());
}

// ParentHashInput of `parent` as seen from the child opposite `sibling`.
Result<Bytes, TreeError> RatchetTree::parent_hash_of(const CipherSuite& suite,
                                                     std::uint32_t parent_index,
                                                     std::uint32_t sibling) const {
  // parent_index must name a present parent. Its unmerged leaves were added after its key was set,
  // so they are taken out of the sibling's subtree to get back the hash that held when the parent
  // hash was made.
  const ParentNode& p = *parent(parent_index);
  const std::set<std::uint32_t> unmerged(p.unmerged_leaves.begin(), p.unmerged_leaves.end());
  const Bytes original_sibling = MARVEK_TRY(subtree_hash(suite, sibling, unmerged));
  codec::Writer writer;
  MARVEK_TRY_VOID(lift(writer.vector(p.encryption_key)));
  MARVEK_TRY_VOID(lift(writer.vector(p.parent_hash)));
  MARVEK_TRY_VOID(lift(writer.vector(original_sibling)));
  return suite.hash(writer.bytes());
}

// A present parent needs one child side that carries its parent hash, which ties its key to a
// commit made below it. Either side will do, so the first match is enough; blank parents are
// skipped.
Result<void, TreeError> RatchetTree::verify_parent_hashes(const CipherSuite& suite) const {
  for (std::uint32_t index = 1; index < nodes_.size(); index += 2) {
    const ParentNode* p = parent(index);
    if (p == nullptr) continue;
    bool vouched = false;
    for (const auto& [child, sibling] :
         {std::pair{tree_math::left(index), tree_math::right(index)},
          std::pair{tree_math::right(index), tree_math::left(index)}}) {
      // The one node of the child's resolution that is not an unmerged leaf of P must carry
      // P's parent hash.
      std::vector<std::uint32_t> others;
      // The is_leaf test matters because node / 2 is a leaf index only for leaves: for parent node
      // 1 it gives 0, and that parent would be dropped if leaf 0 were unmerged.
      for (const auto node : resolution(child))
        if (std::find(p->unmerged_leaves.begin(), p->unmerged_leaves.end(), node / 2) ==
                p->unmerged_leaves.end() ||
            !tree_math::is_leaf(node))
          others.push_back(node);
      if (others.size() != 1) continue;
      const auto& d = *nodes_[others[0]];
      const Bytes* d_hash = nullptr;
      if (const auto* leaf_node = std::get_if<LeafNode>(&d)) {
        if (leaf_node->source != LeafNodeSource::Commit) continue;
        d_hash = &leaf_node->parent_hash;
      } else {
        d_hash = &std::get<ParentNode>(d).parent_hash;
      }
      if (MARVEK_TRY(parent_hash_of(suite, index, sibling)) == *d_hash) {
        vouched = true;
        break;
      }
    }
    if (!vouched) return fail(TreeError::bad_parent_hash(index));
  }
  return {};
}

// TreeHashInput of one node from its children's hashes (unused for leaves).
Result<Bytes, TreeError> RatchetTree::node_hash(const CipherSuite& suite, std::uint32_t index,
                                                ByteView left_hash, ByteView right_hash) const {
  // Has to hash the same bytes as subtree_hash with nothing removed, or kept and freshly computed
  // hashes would disagree about the same tree.
  codec::Writer writer;
  const auto& n = nodes_.at(index);
  if (tree_math::is_leaf(index)) {
    writer.u8(kNodeTypeLeaf);
    writer.u32(index / 2);
    writer.optional(n.has_value());
    if (n) MARVEK_TRY_VOID(lift(codec::write_leaf_node(writer, std::get<LeafNode>(*n))));
    return suite.hash(writer.bytes());
  }
  writer.u8(kNodeTypeParent);
  writer.optional(n.has_value());
  if (n) MARVEK_TRY_VOID(lift(write_parent_node(writer, std::get<ParentNode>(*n))));
  MARVEK_TRY_VOID(lift(writer.vector(left_hash)));
  MARVEK_TRY_VOID(lift(writer.vector(right_hash)));
  return suite.hash(writer.bytes());
}

Result<std::vector<Bytes>, TreeError> RatchetTree::node_hashes(const CipherSuite& suite,
                                                               const ParallelFor& parallel) const {
  // Kept hashes count only for the same suite and tree width. Within them an empty entry means
  // unknown, and the loop below fills those alone.
  const bool kept = kept_suite_ == suite.id() && kept_hashes_.size() == nodes_.size();
  std::vector<Bytes> hashes = kept ? kept_hashes_ : std::vector<Bytes>(nodes_.size());
  std::vector<std::optional<TreeError>> errors(nodes_.size());
  // A level with fewer present nodes than this to hash stays on the calling thread: handing them
  // to the pool costs more (a blank node's hash input is a few bytes).
  constexpr std::size_t kParallelNodes = 16;
  // Level by level from the leaves up, so both children are done before their parent.
  std::vector<std::uint32_t> todo;
  // For 4 leaves the levels visit nodes 0, 2, 4, 6, then 1, 5, then 3: level 1 starts at (1 << 1)
  // - 1 = 1 and steps by 4.
  for (std::uint32_t level = 0; (std::size_t{1} << level) <= leaves_; ++level) {
    const std::uint32_t first = (1U << level) - 1, step = 1U << (level + 1);
    todo.clear();
    std::size_t present = 0;
    for (std::size_t index = first; index < nodes_.size(); index += step)
      if (hashes[index].empty()) {
        todo.push_back(static_cast<std::uint32_t>(index));
        if (nodes_[index]) ++present;
      }
    // Reads hashes of the level below and writes only its own slots, so one level's calls can run
    // in any order. The parallel runner must finish them all before it returns, as the next level
    // reads their results.
    const auto work = [&](std::size_t i) {
      const auto index = todo[i];
      auto hash = level == 0 ? node_hash(suite, index, {}, {})
                             : node_hash(suite, index, hashes[tree_math::left(index)],
                                         hashes[tree_math::right(index)]);
      if (hash) {
        hashes[index] = std::move(*hash);
      } else {
        errors[index] = hash.error();
      }
    };
    if (parallel && present >= kParallelNodes) {
      parallel(todo.size(), work);
    } else {
      for (std::size_t i = 0; i < todo.size(); ++i) work(i);
    }
  }
  for (const auto& e : errors)
    if (e) return fail(*e);
  return hashes;
}

// Updates the leaf and its ancestors in place and returns the root hash; for leaf 2 of 4 that is
// nodes 4, 5 and 3. Entries beside the path must already be right for this tree, because they are
// hashed in as they stand. On an error, entries lower on the path may already be replaced.
Result<Bytes, TreeError> RatchetTree::rehash_path(const CipherSuite& suite,
                                                  std::vector<Bytes>& hashes,
                                                  std::uint32_t leaf_index) const {
  hashes.resize(nodes_.size());
  hashes[2 * leaf_index] = MARVEK_TRY(node_hash(suite, 2 * leaf_index, {}, {}));
  for (const auto p : tree_math::direct_path(2 * leaf_index, leaves_))
    hashes[p] =
        MARVEK_TRY(node_hash(suite, p, hashes[tree_math::left(p)], hashes[tree_math::right(p)]));
  return hashes[tree_math::root(leaves_)];
}

// Same input as parent_hash_of, but with the sibling's hash supplied instead of computed. It must
// be the hash without this parent's unmerged leaves; the sibling's plain tree hash fits when the
// parent has none.
Result<Bytes, TreeError> RatchetTree::parent_hash_with(const CipherSuite& suite,
                                                       std::uint32_t parent_index,
                                                       ByteView sibling_hash) const {
  const ParentNode& p = *parent(parent_index);
  codec::Writer writer;
  MARVEK_TRY_VOID(lift(writer.vector(p.encryption_key)));
  MARVEK_TRY_VOID(lift(writer.vector(p.parent_hash)));
  MARVEK_TRY_VOID(lift(writer.vector(sibling_hash)));
  return suite.hash(writer.bytes());
}

void RatchetTree::keep_hashes(const CipherSuite& suite, std::vector<Bytes> hashes) {
  if (hashes.size() != nodes_.size()) return;
  kept_hashes_ = std::move(hashes);
  kept_suite_ = suite.id();
}

// A node's content goes into the hash of each ancestor, so the chain up to the root is cleared
// with it.
void RatchetTree::forget_hashes(std::uint32_t index) {
  if (kept_hashes_.empty()) return;
  const std::uint32_t top = tree_math::root(leaves_);
  for (std::uint32_t x = index;; x = tree_math::parent(x)) {
    if (x < kept_hashes_.size()) kept_hashes_[x].clear();
    // The level test ends the climb for an index outside the tree, which does not meet the root:
    // with 4 leaves and root 3, node 8 climbs through 9 to 11 and stops at the root's level.
    if (x == top || tree_math::level(x) >= tree_math::level(top)) break;
  }
}

void RatchetTree::resize(std::uint32_t leaves) {
  leaves_ = tree_math::full_leaves(leaves);
  nodes_.resize(tree_math::node_width(leaves_));
  // A node's subtree does not depend on the width: its hash stays right. New nodes are unknown.
  if (!kept_hashes_.empty()) kept_hashes_.resize(nodes_.size());
}

// Cuts to the smallest full tree that holds the last present leaf: in an 8-leaf tree with only
// leaves 0 and 2 present, resize(3) gives 4. With no present leaf, one blank leaf remains.
void RatchetTree::truncate() {
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < leaves_; ++i)
    if (nodes_[2 * std::size_t{i}]) last = i;
  resize(last + 1);
}

std::uint32_t RatchetTree::leftmost_blank_leaf() const {
  for (std::uint32_t i = 0; i < leaves_; ++i)
    if (!nodes_[2 * std::size_t{i}]) return i;
  return leaves_;
}

// Leaves out a parent when its other side has nobody to reach. In a tree of 4 with leaves 0 and 2
// present and the parents blank, leaf 0's path is 1 and 3: node 1 drops out because leaf 1 is
// blank, node 3 stays because leaf 2 is on its other side.
std::vector<std::uint32_t> RatchetTree::filtered_direct_path(std::uint32_t leaf_index) const {
  std::vector<std::uint32_t> out;
  std::uint32_t child = 2 * leaf_index;
  for (const auto p : tree_math::direct_path(child, leaves_)) {
    if (!resolution(tree_math::sibling(child)).empty()) out.push_back(p);
    child = p;
  }
  return out;
}

Result<void, TreeError> check_distinct_encryption_keys(const RatchetTree& tree) {
  std::vector<std::pair<ByteView, std::uint32_t>> keys;
  for (std::uint32_t index = 0; index < tree.node_count(); ++index) {
    if (const auto& n = tree.node(index)) keys.emplace_back(encryption_key_of(*n), index);
  }
  // Equal keys end up side by side in node order, so one pass over neighbours finds the repeats
  // without comparing every pair.
  const auto less = [](const auto& a, const auto& b) {
    if (std::ranges::lexicographical_compare(a.first, b.first)) return true;
    if (std::ranges::lexicographical_compare(b.first, a.first)) return false;
    return a.second < b.second;
  };
  std::ranges::sort(keys, less);
  // The node named is the first, in node order, whose key an earlier node already has.
  std::optional<std::uint32_t> repeated;
  // The list is ordered by key, so the smallest repeated index has to be searched for: with one
  // key at nodes 0 and 6 and another at 2 and 4, the answer is 4.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (std::ranges::equal(keys[i - 1].first, keys[i].first) &&
        (!repeated || keys[i].second < *repeated)) {
      repeated = keys[i].second;
    }
  }
  if (repeated) return fail(TreeError::duplicate_key(*repeated));
  return {};
}

Result<RatchetTree, TreeError> import_tree(ByteView input, const CipherSuite& suite,
                                           ByteView group_id, const CredentialTypes& types) {
  auto tree = MARVEK_TRY(RatchetTree::decode(input, types));
  MARVEK_TRY_VOID(check_distinct_encryption_keys(tree));
  std::set<Bytes> signature_keys;
  for (std::uint32_t index = 0; index < tree.node_count(); ++index) {
    const auto& n = tree.node(index);
    if (!n) continue;
    if (const auto* leaf_node = std::get_if<LeafNode>(&*n)) {
      if (!signature_keys.insert(leaf_node->signature_key).second)
        return fail(TreeError::duplicate_key(index));
      // The leaf's own source is passed, so the source check accepts whichever it is. An update or
      // commit signature must match this group id and this very leaf.
      MARVEK_TRY_VOID(validate_leaf_node(*leaf_node, suite, leaf_node->source, std::nullopt,
                                         LeafPosition{group_id, index / 2}));
    } else {
      if (auto r = suite.check_hpke_public_key(encryption_key_of(*n)); !r)
        return fail(TreeError::suite(r.error()));
      for (const auto leaf : std::get<ParentNode>(*n).unmerged_leaves) {
        // The range test comes first: a large leaf index would wrap when doubled and would make
        // the leaf lookup throw.
        if (leaf >= tree.leaf_count() || !tree_math::in_subtree(2 * leaf, index) ||
            tree.leaf(leaf) == nullptr)
          return fail(TreeError::invalid_unmerged_leaf(index, leaf));
        // Every parent between the leaf and this node lists it as well: a resolution would
        // otherwise leave the leaf out, and no later path secret would be sealed to it.
        for (const auto between : tree_math::direct_path(2 * leaf, tree.leaf_count())) {
          // The path runs upward from the leaf, so the walk ends at this node. Blank parents are
          // passed over, because a resolution descends through them to the leaf anyway.
          if (between == index) break;
          const auto& m = tree.node(between);
          if (!m) continue;
          const auto& listed = std::get<ParentNode>(*m).unmerged_leaves;
          if (std::ranges::find(listed, leaf) == listed.end())
            return fail(TreeError::invalid_unmerged_leaf(index, leaf));
        }
      }
    }
  }
  // Runs once the unmerged lists are known to name present leaves below their nodes, since the
  // parent hashes are computed with those lists.
  MARVEK_TRY_VOID(tree.verify_parent_hashes(suite));
  return tree;
}

}  // namespace marvek::mls

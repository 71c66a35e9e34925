/*
 * Checks the tree arithmetic and the ratchet tree against recorded reference trees, against
 * freshly hashed copies and against deliberately damaged encodings. The records come from one
 * vector file through reference_trees, whose order matters: the refusal tests take the first
 * record as a single leaf and the last as a 16-leaf tree. Tests that inspect or change nodes use
 * RatchetTree::decode, which checks the shape alone, while import_tree serves where the content
 * checks are the subject. The damaged trees are decoded, changed and encoded again, so that the
 * bytes stay well-formed and the intended check is the one that refuses them.
 */
#include "mls/tree/ratchet_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "mls/testing/print.hpp"
#include "mls/tree/tree_math.hpp"

namespace marvek::mls {

namespace {

using crypto::testing::from_hex;

const Bytes kGroupId = {'t', 'r', 'e', 'e', ' ', 'g', 'r', 'o', 'u', 'p'};

// One recorded tree. The leaf count is the one before rounding up to a power of two, so a record
// of 5 leaves decodes to a tree of 8.
struct TreeRecord {
  std::string suite;
  std::uint32_t leaves;
  Bytes tree_hash;
  Bytes encoded;
};

// Picks the records whose first field is "tree" and keeps them in file order, which the callers of
// front() and back() depend on.
std::vector<TreeRecord> reference_trees() {
  const auto records =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/mls.txt").value();
  std::vector<TreeRecord> out;
  for (const auto& r : records)
    if (r.at(0) == "tree")
      out.push_back({r.at(1), static_cast<std::uint32_t>(std::stoul(r.at(2))),
                     from_hex(r.at(3)).value(), from_hex(r.at(4)).value()});
  return out;
}

// Any string other than "0001" selects the X-Wing suite. The result refers to the object
// find_suite points to, and KeptHashesFollowChanges compares such addresses to tell the suites
// apart.
const CipherSuite& suite_named(const std::string& hex) {
  return *find_suite(hex == "0001" ? kSuiteX25519Aes128Sha256Ed25519
                                   : kSuiteXWingAes128Sha256Ed25519)
              .value();
}

TEST(MlsTreeMath, MatchesTheArrayLayout) {
  using namespace tree_math;
  // Eight leaves: nodes 0..14, root 7.
  EXPECT_EQ(node_width(8), 15U);
  // The width 15 has 8 as its highest power of two, and 8 - 1 = 7. A single leaf is its own root
  // at index 0.
  EXPECT_EQ(root(8), 7U);
  EXPECT_EQ(root(1), 0U);
  EXPECT_EQ(level(0), 0U);
  // Index 3 is binary 011, whose two trailing ones put it two levels above the leaves.
  EXPECT_EQ(level(3), 2U);
  EXPECT_EQ(level(7), 3U);
  // At level 3 the left child is 7 ^ 4 = 3 and the right child 7 ^ 12 = 11.
  EXPECT_EQ(left(7), 3U);
  EXPECT_EQ(right(7), 11U);
  EXPECT_EQ(left(1), 0U);
  EXPECT_EQ(right(1), 2U);
  EXPECT_EQ(parent(0), 1U);
  EXPECT_EQ(parent(2), 1U);
  EXPECT_EQ(parent(1), 3U);
  // A right child must clear a bit as well as set one: 5 is binary 101 at level 1, setting bit 1
  // gives 7, and clearing bit 2 gives 3.
  EXPECT_EQ(parent(5), 3U);
  EXPECT_EQ(parent(11), 7U);
  EXPECT_EQ(sibling(0), 2U);
  EXPECT_EQ(sibling(3), 11U);
  // The first argument is a node index, so 4 means leaf 2. The path leaves out the node itself and
  // includes the root, hence the empty path in a one-leaf tree.
  EXPECT_EQ(direct_path(4, 8), (std::vector<std::uint32_t>{5, 3, 7}));
  EXPECT_TRUE(direct_path(0, 1).empty());
  EXPECT_EQ(full_leaves(5), 8U);
  EXPECT_EQ(full_leaves(16), 16U);
  // Node 3 at level 2 spans 3 - 3 = 0 to 3 + 3 = 6, so 6 is the last node inside. A leaf spans
  // just itself.
  EXPECT_TRUE(in_subtree(4, 3));
  EXPECT_TRUE(in_subtree(6, 3));
  EXPECT_FALSE(in_subtree(8, 3));
  EXPECT_TRUE(in_subtree(6, 6));
}

TEST(MlsRatchetTree, ReferenceTreesImportHashAndReencode) {
  const auto trees = reference_trees();
  ASSERT_EQ(trees.size(), 8U);  // 1, 2, 5 and 16 leaves for both suites
  for (const auto& t : trees) {
    const CipherSuite& suite = suite_named(t.suite);
    const auto tree = import_tree(t.encoded, suite, kGroupId);
    ASSERT_TRUE(tree) << t.suite << "/" << t.leaves << ": " << tree.error().debug();
    EXPECT_EQ(tree->leaf_count(), tree_math::full_leaves(t.leaves));
    EXPECT_EQ(tree->tree_hash(suite).value(), t.tree_hash) << t.suite << "/" << t.leaves;
    // The bytes must match exactly: blanks that decoding adds on the right to fill the tree have
    // to be dropped again by encode.
    EXPECT_EQ(tree->encode().value(), t.encoded) << t.suite << "/" << t.leaves;
  }
}

TEST(MlsRatchetTree, TreesWithBlanksHaveBlankLeavesAndUnmergedLeaves) {
  for (const auto& t : reference_trees()) {
    if (t.leaves != 16) continue;
    const auto tree = RatchetTree::decode(t.encoded).value();
    // Members 4, 9 and 15 were removed.
    for (const std::uint32_t removed : {4U, 9U, 15U}) EXPECT_EQ(tree.leaf(removed), nullptr);
    EXPECT_NE(tree.leaf(3), nullptr);
    // The creator's path is filled; the root's resolution is the root alone.
    EXPECT_NE(tree.parent(tree_math::root(16)), nullptr);
    // Just the first entry is compared, because unmerged leaves of a filled node follow it in its
    // resolution.
    EXPECT_EQ(tree.resolution(tree_math::root(16)).front(), tree_math::root(16));
  }
}

// The same nodes in a tree that has kept no hashes.
RatchetTree fresh_copy(const RatchetTree& tree) {
  // The new tree starts blank with no kept hashes, so node_hashes on the copy has to compute every
  // node.
  RatchetTree out(tree.leaf_count());
  const RatchetTree& source = tree;
  for (std::uint32_t i = 0; i < tree.node_count(); ++i) out.node(i) = source.node(i);
  return out;
}

// Kept hashes follow every change made through the tree: after random leaf and parent changes,
// blanks, growth and truncation the node hashes are those of the same nodes hashed afresh, and
// a suite other than the kept one hashes everything itself.
TEST(MlsRatchetTree, KeptHashesFollowChanges) {
  const CipherSuite& xwing = suite_named("004f");
  const CipherSuite& x25519 = suite_named("0001");
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(91);
  for (const auto& t : reference_trees()) {
    const CipherSuite& suite = suite_named(t.suite);
    auto tree = RatchetTree::decode(t.encoded).value();
    std::vector<LeafNode> leaves;
    std::vector<ParentNode> parents;
    // Reads go through a const reference because the non-const node() forgets kept hashes even
    // when nothing is written.
    const RatchetTree& view = tree;
    for (std::uint32_t i = 0; i < tree.node_count(); ++i)
      if (const auto& n = view.node(i); n) {
        if (const auto* leaf = std::get_if<LeafNode>(&*n)) leaves.push_back(*leaf);
        if (const auto* parent = std::get_if<ParentNode>(&*n)) parents.push_back(*parent);
      }
    // A one-leaf tree has no parent to collect, yet it can grow during the steps. Without this
    // stand-by node the modulo by parents.size() below would divide by zero.
    if (parents.empty()) parents.push_back(ParentNode{Bytes(32, 7), {}, {}});
    tree.keep_hashes(suite, tree.node_hashes(suite).value());
    for (int step = 0; step < 60; ++step) {
      // The node count is read anew at each step, since growth and truncation change the range of
      // valid indices.
      const std::uint32_t index = rng() % tree.node_count();
      switch (rng() % 6) {
        case 0:
          tree.node(index).reset();
          break;
        case 1:
          if (tree_math::is_leaf(index)) {
            LeafNode leaf = leaves[rng() % leaves.size()];
            // The mask runs from 1 to 60 and is never zero, so the signature always differs from
            // the collected leaf's. Nothing here verifies it; it just has to change the hash.
            leaf.signature[0] ^= static_cast<std::uint8_t>(step + 1);
            tree.node(index) = Node(std::move(leaf));
          } else {
            ParentNode parent = parents[rng() % parents.size()];
            parent.parent_hash.push_back(static_cast<std::uint8_t>(step));
            tree.node(index) = Node(std::move(parent));
          }
          break;
        case 2:
          // The mutable access happens before the test, so hashes are forgotten even for a blank
          // or a leaf. Leaf 0 may be listed twice or lie outside the subtree, which does not
          // matter for hashing.
          if (auto& n = tree.node(index); n && !tree_math::is_leaf(index))
            std::get<ParentNode>(*n).unmerged_leaves.push_back(0);
          break;
        case 3:
          // The tree stays full, so asking for one leaf more doubles it, for example from 16 to
          // 32, and the limit stops growth at 64.
          if (tree.leaf_count() < 64) tree.resize(tree.leaf_count() + 1);
          break;
        case 4:
          // A later growth brings the dropped indices back as blanks, so a hash kept for one of
          // them would then be wrong.
          tree.truncate();
          break;
        case 5:
          static_cast<void>(view.node(index));  // reads change nothing
          break;
      }
      const auto expected = fresh_copy(tree).node_hashes(suite).value();
      const auto hashes = tree.node_hashes(suite).value();
      ASSERT_EQ(hashes, expected) << t.suite << "/" << t.leaves << " step " << step;
      // Keeping hashes at every third step lets several changes pile up on one kept set: those of
      // steps 1, 2 and 3 are all checked against the hashes kept after step 0.
      if (step % 3 == 0) tree.keep_hashes(suite, hashes);
    }
    const CipherSuite& other = &suite == &xwing ? x25519 : xwing;
    EXPECT_EQ(tree.node_hashes(other).value(), fresh_copy(tree).node_hashes(other).value());
  }
}

// Changes one parent node of the 16-leaf tree and re-encodes it.
Bytes with_changed_parent(const TreeRecord& t, void (*change)(ParentNode&)) {
  auto tree = RatchetTree::decode(t.encoded).value();
  // Parents sit at odd indices. The first filled one below the root is changed; the root is passed
  // over because its parent hash is empty, and the at(0) of one caller would throw.
  for (std::uint32_t index = 1; index < tree.node_count(); index += 2) {
    auto& n = tree.node(index);
    if (!n || index == tree_math::root(tree.leaf_count())) continue;
    change(std::get<ParentNode>(*n));
    break;
  }
  // Encoding recomputes no parent hash or signature, so the rest of the tree still vouches for the
  // node as it was.
  return tree.encode().value();
}

TEST(MlsRatchetTree, BrokenTreesAreRefused) {
  const auto trees = reference_trees();
  const TreeRecord& t = trees.back();  // 004f, 16 leaves
  ASSERT_EQ(t.leaves, 16U);
  const CipherSuite& suite = suite_named(t.suite);

  const Bytes broken_hash =
      with_changed_parent(t, [](ParentNode& p) { p.parent_hash.at(0) ^= 0x01; });
  EXPECT_EQ(import_tree(broken_hash, suite, kGroupId).error().kind(),
            TreeError::Kind::BadParentHash);
  // The key keeps its length, so the size check passes. The parent hash covers the key, and the
  // value stored below this node no longer matches.
  const Bytes other_key =
      with_changed_parent(t, [](ParentNode& p) { p.encryption_key.at(5) ^= 0x01; });
  EXPECT_EQ(import_tree(other_key, suite, kGroupId).error().kind(), TreeError::Kind::BadParentHash);
  // Leaf 15 is node 30, outside any subtree of the left half (nodes 0 to 14), and it is blank in
  // this tree as well.
  const Bytes outside = with_changed_parent(t, [](ParentNode& p) { p.unmerged_leaves = {15}; });
  EXPECT_EQ(import_tree(outside, suite, kGroupId).error().kind(),
            TreeError::Kind::InvalidUnmergedLeaf);
  // The root lists a leaf as unmerged that a parent between them does not list.
  {
    auto tree = RatchetTree::decode(t.encoded).value();
    const std::uint32_t root = tree_math::root(tree.leaf_count());
    ASSERT_TRUE(tree.node(root));
    // This reference points into the tree's node storage, so the tree must not be resized before
    // the insertion below.
    auto& unmerged = std::get<ParentNode>(*tree.node(root)).unmerged_leaves;
    std::optional<std::uint32_t> chosen;
    for (std::uint32_t leaf = 0; leaf < tree.leaf_count() && !chosen; ++leaf) {
      if (tree.leaf(leaf) == nullptr || std::ranges::find(unmerged, leaf) != unmerged.end())
        continue;
      // The front of the path is the leaf's immediate parent: leaf 5 is node 10, whose path starts
      // at 9. The search needs that parent filled and not listing the leaf.
      const auto path = tree_math::direct_path(2 * leaf, tree.leaf_count());
      const auto& parent = tree.node(path.front());
      if (!parent) continue;
      const auto& listed = std::get<ParentNode>(*parent).unmerged_leaves;
      if (std::ranges::find(listed, leaf) == listed.end()) chosen = leaf;
    }
    ASSERT_TRUE(chosen);
    // Inserting at the upper bound keeps the list ascending, so the missing entry lower down is
    // what the import objects to.
    unmerged.insert(std::ranges::upper_bound(unmerged, *chosen), *chosen);
    const auto r = import_tree(tree.encode().value(), suite, kGroupId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TreeError::invalid_unmerged_leaf(root, *chosen));
  }
  // Leaves signed for another group.
  EXPECT_EQ(import_tree(t.encoded, suite, as_bytes("other group")).error().kind(),
            TreeError::Kind::BadLeafSignature);
  // Another suite's tree under this one: an encryption key of the wrong size.
  const auto other_suite = import_tree(trees.front().encoded, suite, kGroupId);
  ASSERT_FALSE(other_suite);
  // The failure arises in the crypto layer and is carried upward, so the test unwraps the tree
  // error and then the suite error to reach its kind.
  EXPECT_EQ(other_suite.error().suite_error()->crypto_error()->kind(),
            crypto::CryptoError::Kind::Length);
}

TEST(MlsRatchetTree, MalformedNodeListsAreRefused) {
  // The whole error is compared and not just its kind, so the reported index, count or field name
  // has to be right too.
  struct Case {
    std::string name;
    Bytes input;
    TreeError error;
  };
  const std::vector<Case> cases = {
      {"no nodes", {0x00}, TreeError::invalid_tree_shape(0)},
      {"one blank node", {0x01, 0x00}, TreeError::invalid_tree_shape(1)},
      {"parent node at a leaf index",
       {0x05, 0x01, 0x02, 0x00, 0x00, 0x00},
       TreeError::invalid_tree_shape(0)},
      {"unknown node type",
       {0x02, 0x01, 0x07},
       TreeError::malformed(CodecError::invalid_value("node_type"))},
      {"presence byte 2",
       {0x01, 0x02},
       TreeError::malformed(CodecError::invalid_optional("node", 2))},
      {"trailing bytes", {0x00, 0x00}, TreeError::malformed(CodecError::trailing_bytes(1))},
  };
  for (const auto& c : cases) {
    const auto r = RatchetTree::decode(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Past 65,536 leaves the list is refused while it is read: blank nodes cost a byte of input
  // each but a whole node in memory.
  {
    codec::Writer w;
    // 65,536 leaves need 2 * 65,535 + 1 = 131,071 nodes, so this list is one entry too long.
    ASSERT_TRUE(w.vector(Bytes(131'072, 0x00)));
    EXPECT_EQ(RatchetTree::decode(w.bytes()).error(), TreeError::invalid_tree_shape(131'071));
  }
  // A tree whose last node is a blank leaf after a real one: trailing blanks are never sent.
  const auto trees = reference_trees();
  Bytes one_leaf = trees.front().encoded;  // a single leaf
  ASSERT_EQ(trees.front().leaves, 1U);
  // Append a blank parent and a blank leaf inside the vector (its length grows by two).
  Bytes inner(one_leaf.begin() + (one_leaf[0] >= 0x40 ? 2 : 1), one_leaf.end());
  // The old length prefix was skipped above: two bytes if the first is 0x40 or more, otherwise
  // one. The writer adds a new prefix for the longer content.
  inner.push_back(0x00);
  inner.push_back(0x00);
  codec::Writer w;
  ASSERT_TRUE(w.vector(inner));
  // Three nodes are a valid width for two leaves, so the trailing blanks are the reason for the
  // refusal.
  EXPECT_EQ(RatchetTree::decode(w.bytes()).error(), TreeError::invalid_tree_shape(3));
}

}  // namespace
}  // namespace marvek::mls

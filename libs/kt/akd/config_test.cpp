#include "kt/akd/config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "crypto/hash/blake3.hpp"
#include "support/kt_directory.hpp"

namespace marvek::kt::akd {
namespace {

// The domain label followed by the operation's input, hashed by hand.
Hash by_hand(const Bytes& after_domain) {
  Bytes input{'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't', '/', 'v', '1', ' ', 'a', 'k', 'd'};
  input.insert(input.end(), after_domain.begin(), after_domain.end());
  return crypto::blake3(input);
}

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void put(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

TreeLabel leaf_label(std::uint8_t first_byte, std::uint8_t fill) {
  TreeLabel label{256, {}};
  label.value.fill(fill);
  label.value[0] = first_byte;
  return label;
}

TEST(DirectoryConfig, HashInputs) {
  // An n-byte label gives n + 17 bytes after the domain label.
  const Bytes label_key{3, 5, 'a', 'l', 'i', 'c', 'e'};
  Bytes vrf;
  put(vrf, {0, 0, 0, 0, 0, 0, 0, 7});
  put(vrf, label_key);
  put(vrf, {1, 0, 0, 0, 0, 0, 0, 0x01, 0x02});
  ASSERT_EQ(vrf.size(), label_key.size() + 17);
  EXPECT_EQ(DirectoryConfig::vrf_input(label_key, Freshness::Fresh, 0x0102), by_hand(vrf));

  // A 4-byte value: 52 bytes after the domain label.
  CommitmentNonce nonce;
  nonce.fill(0x33);
  const Bytes value{0xDE, 0xAD, 0xBE, 0xEF};
  Bytes commitment;
  put(commitment, {0, 0, 0, 0, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 32});
  put(commitment, nonce);
  ASSERT_EQ(commitment.size(), 52u);
  EXPECT_EQ(DirectoryConfig::commitment(value, nonce), by_hand(commitment));

  const auto bytes = DirectoryConfig::label_bytes(TreeLabel{0x102, leaf_label(9, 9).value});
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 2);
  EXPECT_EQ(bytes[4], 9);
}

// Roots of one-leaf and two-leaf trees computed step by step from the formulas.
TEST(DirectoryConfig, HandCheckedTrees) {
  Hash c1, c2;
  c1.fill(0xC1);
  c2.fill(0xC2);
  Bytes leaf_input;
  put(leaf_input, c1);
  put(leaf_input, {0, 0, 0, 0, 0, 0, 0, 1});
  ASSERT_EQ(leaf_input.size(), 40u);
  const Hash leaf1 = by_hand(leaf_input);
  ASSERT_EQ(DirectoryConfig::leaf_value(c1, 1), leaf1);
  leaf_input.assign(c2.begin(), c2.end());
  put(leaf_input, {0, 0, 0, 0, 0, 0, 0, 2});
  const Hash leaf2 = by_hand(leaf_input);

  const TreeLabel left = leaf_label(0x10, 0x44);   // starts with bit 0
  const TreeLabel right = leaf_label(0x90, 0x55);  // starts with bit 1
  const TreeLabel near = leaf_label(0x1F, 0x66);   // shares 0001 with `left`
  auto label_bytes = [](Bytes& out, std::uint32_t bits, const Hash& value) {
    put(out, {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
              static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
    put(out, value);
  };
  Hash empty_value{};
  empty_value[0] = 1;
  const Hash zero{};

  // One leaf: the root's left child; the right one is missing.
  Bytes one;
  put(one, leaf1);
  label_bytes(one, 256, left.value);
  put(one, zero);
  label_bytes(one, 0, empty_value);
  ASSERT_EQ(one.size(), 136u);
  EXPECT_EQ(tree_root({TreeElement{left, leaf1}}), by_hand(one));

  // Two leaves on either side of the root.
  Bytes two;
  put(two, leaf1);
  label_bytes(two, 256, left.value);
  put(two, leaf2);
  label_bytes(two, 256, right.value);
  EXPECT_EQ(tree_root({TreeElement{right, leaf2}, TreeElement{left, leaf1}}), by_hand(two));

  // Two leaves under one interior node labelled with their four common bits.
  Bytes interior;
  put(interior, leaf1);
  label_bytes(interior, 256, left.value);
  put(interior, leaf2);
  label_bytes(interior, 256, near.value);
  const Hash node = by_hand(interior);
  Hash node_label{};
  node_label[0] = 0x10;
  Bytes top;
  put(top, node);
  label_bytes(top, 4, node_label);
  put(top, zero);
  label_bytes(top, 0, empty_value);
  EXPECT_EQ(tree_root({TreeElement{near, leaf2}, TreeElement{left, leaf1}}), by_hand(top));

  // The empty tree; elements that cannot form a tree.
  Bytes nothing;
  put(nothing, zero);
  label_bytes(nothing, 0, empty_value);
  put(nothing, zero);
  label_bytes(nothing, 0, empty_value);
  EXPECT_EQ(tree_root({}), by_hand(nothing));
  EXPECT_EQ(tree_root({TreeElement{left, leaf1}, TreeElement{left, leaf2}}), std::nullopt);
  EXPECT_EQ(tree_root({TreeElement{prefix_of(left, 4), node}, TreeElement{left, leaf1}}),
            std::nullopt);
  EXPECT_EQ(tree_root({TreeElement{root_label(), node}}), std::nullopt);

  // The test directory writes the same roots.
  test::kt_directory::Directory directory;
  EXPECT_EQ(directory.root(0), by_hand(nothing));
}

TEST(DirectoryConfig, LabelsAndPaths) {
  const TreeLabel a = leaf_label(0b1011'0000, 0);
  const TreeLabel b = leaf_label(0b1010'0000, 0);
  EXPECT_EQ(longest_common_prefix(a, b), prefix_of(a, 3));
  EXPECT_EQ(longest_common_prefix(a, empty_label()), empty_label());
  EXPECT_EQ(longest_common_prefix(a, a), a);
  EXPECT_TRUE(is_prefix(prefix_of(a, 3), b));
  EXPECT_TRUE(is_prefix(root_label(), b));
  EXPECT_FALSE(is_prefix(empty_label(), b));
  EXPECT_FALSE(is_prefix(prefix_of(a, 4), b));
  EXPECT_EQ(marker_version(1), 1u);
  EXPECT_EQ(marker_version(5), 4u);
  EXPECT_EQ(marker_version(8), 8u);

  // A path without steps holds only when the leaf is the root.
  MembershipPath bare{a, Hash{}, {}};
  bare.value.fill(7);
  EXPECT_EQ(path_root(bare), bare.value);
}

// Leaves 0001 0000.., 0001 1111.. and 1001 0000..: the root's children are the node 0001 and
// the last leaf.
TEST(DirectoryConfig, AbsenceProofs) {
  Hash v1, v2, v3;
  v1.fill(1);
  v2.fill(2);
  v3.fill(3);
  const TreeElement a{leaf_label(0x10, 0), v1}, b{leaf_label(0x1F, 0xFF), v2};
  const TreeElement c{leaf_label(0x90, 0), v3};
  const TreeElement node{prefix_of(a.label, 4), DirectoryConfig::parent_value(a, b)};
  const Hash root = *tree_root({a, b, c});
  ASSERT_EQ(root, DirectoryConfig::parent_value(node, c));
  const MembershipPath at_root{root_label(), root, {}};

  const AbsenceProof absent{leaf_label(0x20, 0), root_label(), node, c, at_root};
  EXPECT_EQ(check_absence(absent, root), std::nullopt);
  // Under the node 0001: the longest-prefix node is the node itself.
  const MembershipPath at_node{node.label, node.value, {PathStep{root_label(), c, 0}}};
  ASSERT_EQ(path_root(at_node), root);
  EXPECT_EQ(check_absence(AbsenceProof{leaf_label(0x18, 0), node.label, a, b, at_node}, root),
            std::nullopt);

  struct Case {
    const char* name;
    AbsenceProof proof;
    std::string reason;
  };
  const Case cases[] = {
      // Leaf a lies under the node 0001, a child of the root: it is not absent although every
      // label differs from a's and the node's children hash to the root.
      {"label under a child", AbsenceProof{a.label, root_label(), node, c, at_root},
       "the absent label lies under a child of its longest-prefix node"},
      {"a child itself", AbsenceProof{c.label, root_label(), node, c, at_root},
       "the absent label lies under a child of its longest-prefix node"},
      {"prefix elsewhere", AbsenceProof{leaf_label(0x90, 1), node.label, a, b, at_node},
       "the longest-prefix label does not begin the absent label"},
      {"children of another node", AbsenceProof{leaf_label(0x20, 0), root_label(), a, b, at_root},
       "the children do not meet at the longest-prefix node"},
      {"wrong root",
       AbsenceProof{leaf_label(0x20, 0), root_label(), node, c,
                    MembershipPath{root_label(), v1, {}}},
       "the children do not hash to the longest-prefix node"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(check_absence(k.proof, root), k.reason) << k.name;
  }
}

TEST(AuditThread, FailuresNeverEndTheWorker) {
  const proof_backend::AppendOnlyCheck throws =
      [](const AppendOnlyInput&) -> std::optional<std::string> {
    throw std::runtime_error("internal assertion");
  };
  EXPECT_EQ(proof_backend::run_on_audit_thread({}, throws),
            fail(std::string("the audit verifier panicked on this proof")));
  // A mismatched input is refused with a reason, and a sound one (the empty tree staying empty
  // for one epoch) passes on the next run.
  EXPECT_FALSE(proof_backend::run_on_audit_thread({}));
  const Hash empty = *tree_root({});
  AppendOnlyInput still{{empty, empty}, {AppendOnlyStep{}}, {0}};
  EXPECT_TRUE(proof_backend::run_on_audit_thread(std::move(still)));

  const std::function<Result<int, std::string>()> lookup_throws = []() -> Result<int, std::string> {
    throw std::logic_error("bad index");
  };
  EXPECT_EQ(proof_backend::guard_verifier<int>(lookup_throws),
            fail(std::string("the verifier panicked on this proof")));
}

}  // namespace
}  // namespace marvek::kt::akd

/*
 * Computes the directory tree's hashes and checks proofs by rebuilding roots from them.
 * DirectoryConfig defines what goes into a hash, the label functions decide where a node sits, and
 * tree_root and path_root combine the two from a node set or a single path. check_absence and
 * check_append_only compare the results with known roots and return a reason on failure, nothing
 * on success. run_on_audit_thread runs a checker on its own thread and turns its exceptions into a
 * reason.
 */
#include "kt/akd/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <system_error>
#include <thread>

#include "crypto/hash/blake3.hpp"
#include "crypto/vrf/ecvrf.hpp"

namespace marvek::kt {
namespace akd {
namespace {

// Feeds eight bytes, highest first, so the hash does not depend on the machine's byte order.
void put_u64(crypto::Blake3& hasher, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  hasher.update(bytes);
}

// The DirectoryConfig hashes start from this state, so a change to kDomainLabel changes the tree's
// roots and makes existing proofs fail.
crypto::Blake3 domain_hasher() {
  crypto::Blake3 hasher;
  hasher.update(
      ByteView(reinterpret_cast<const std::uint8_t*>(kDomainLabel.data()), kDomainLabel.size()));
  return hasher;
}

// Labels compared by their bits, zero beyond their length; a shorter label first on a tie.
bool label_less(const TreeLabel& a, const TreeLabel& b) {
  // Clearing the bits beyond the length keeps stray ones from affecting the order. A prefix sorts
  // before its extensions, which the adjacent check in tree_root needs.
  const TreeLabel pa = prefix_of(a, a.bit_length), pb = prefix_of(b, b.bit_length);
  if (pa.value != pb.value) return pa.value < pb.value;
  return a.bit_length < b.bit_length;
}

// The node over a sorted range of two or more pairwise non-prefix elements.
TreeElement subtree(std::span<const TreeElement> range) {
  // A lone element moves up with its own label, so no nodes are made for stretches without a
  // branch.
  if (range.size() == 1) return range.front();
  // In a sorted range, what the first and last labels share is shared by those between. Neither is
  // a prefix of the other, so they differ at the next bit, both halves are non-empty and the
  // recursion ends.
  const TreeLabel prefix = longest_common_prefix(range.front().label, range.back().label);
  const auto middle = std::partition_point(range.begin(), range.end(), [&](const TreeElement& e) {
    return !e.label.bit(prefix.bit_length);
  });
  const auto split = static_cast<std::size_t>(middle - range.begin());
  const TreeElement left = subtree(range.first(split));
  const TreeElement right = subtree(range.subspan(split));
  return TreeElement{prefix, DirectoryConfig::parent_value(left, right)};
}

}  // namespace

TreeLabel root_label() noexcept { return TreeLabel{}; }

// Marks a missing child. It differs from the root label only in its first value byte, so telling
// them apart takes a comparison of whole labels.
TreeLabel empty_label() noexcept {
  TreeLabel label;
  label.value[0] = 1;
  return label;
}

bool is_root_label(const TreeLabel& label) noexcept { return label == root_label(); }

Hash DirectoryConfig::hash(ByteView input) {
  crypto::Blake3 hasher = domain_hasher();
  hasher.update(input);
  return hasher.finalize();
}

// The length takes four bytes here, 256 being 00 00 01 00, but two on the wire, so wire bytes
// cannot be hashed in place of these.
std::array<std::uint8_t, 36> DirectoryConfig::label_bytes(const TreeLabel& label) {
  std::array<std::uint8_t, 36> out;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(label.bit_length >> (24 - 8 * i));
  std::copy(label.value.begin(), label.value.end(), out.begin() + 4);
  return out;
}

// The key's length goes in first because the key varies in size; without it, key bytes could be
// taken for the fields after it.
Hash DirectoryConfig::vrf_input(ByteView label_key, Freshness freshness, std::uint64_t version) {
  crypto::Blake3 hasher = domain_hasher();
  put_u64(hasher, label_key.size());
  hasher.update(label_key);
  const std::uint8_t fresh = static_cast<std::uint8_t>(freshness);
  hasher.update(ByteView(&fresh, 1));
  put_u64(hasher, version);
  return hasher.finalize();
}

// The output must hold at least 32 bytes; those beyond are ignored.
TreeLabel DirectoryConfig::label_from_vrf_output(ByteView output) {
  TreeLabel label;
  label.bit_length = 256;
  std::copy_n(output.begin(), 32, label.value.begin());
  return label;
}

Hash DirectoryConfig::commitment(ByteView value, const CommitmentNonce& nonce) {
  crypto::Blake3 hasher = domain_hasher();
  put_u64(hasher, value.size());
  hasher.update(value);
  put_u64(hasher, nonce.size());
  hasher.update(nonce);
  return hasher.finalize();
}

// Binds the commitment to an epoch, so the same value has another leaf hash in another epoch.
Hash DirectoryConfig::leaf_value(const Hash& commitment, std::uint64_t epoch) {
  crypto::Blake3 hasher = domain_hasher();
  hasher.update(commitment);
  put_u64(hasher, epoch);
  return hasher.finalize();
}

// Order matters: swapping the children gives another hash. Including their labels fixes their
// positions as well as their values.
Hash DirectoryConfig::parent_value(const TreeElement& left, const TreeElement& right) {
  crypto::Blake3 hasher = domain_hasher();
  hasher.update(left.value);
  hasher.update(label_bytes(left.label));
  hasher.update(right.value);
  hasher.update(label_bytes(right.label));
  return hasher.finalize();
}

// Bits beyond the cut are zero, so equal prefixes compare equal as whole labels. For 12 bits, one
// byte is copied and the next masked with 0xF0. At 256 bits rest is 0, which avoids touching a
// 33rd byte.
TreeLabel prefix_of(const TreeLabel& label, std::uint32_t bits) noexcept {
  TreeLabel out;
  out.bit_length = std::min<std::uint32_t>(bits, 256);
  const std::uint32_t whole = out.bit_length / 8, rest = out.bit_length % 8;
  std::copy_n(label.value.begin(), whole, out.value.begin());
  if (rest != 0)
    out.value[whole] = label.value[whole] & static_cast<std::uint8_t>(0xFF << (8 - rest));
  return out;
}

// A label is a prefix of itself, so tree_root's use of this catches duplicates as well.
bool is_prefix(const TreeLabel& prefix, const TreeLabel& label) noexcept {
  if (prefix == empty_label() || prefix.bit_length > label.bit_length) return false;
  return prefix_of(prefix, prefix.bit_length) == prefix_of(label, prefix.bit_length);
}

TreeLabel longest_common_prefix(const TreeLabel& a, const TreeLabel& b) noexcept {
  if (a == empty_label() || b == empty_label()) return empty_label();
  const std::uint32_t limit = std::min(a.bit_length, b.bit_length);
  std::uint32_t common = 0;
  while (common < limit) {
    const std::uint32_t byte = common / 8;
    const std::uint8_t diff = a.value[byte] ^ b.value[byte];
    // Equal bytes are skipped whole; bits are compared only within the first byte that differs.
    if (common % 8 == 0 && diff == 0) {
      common += 8;
      continue;
    }
    if (a.bit(common) != b.bit(common)) break;
    ++common;
  }
  // Skipping whole bytes can overshoot: with a limit of 12 and two equal bytes, common reaches 16
  // and is cut back to 12.
  return prefix_of(a, std::min(common, limit));
}

// The largest power of two not above the version: 13 gives 8, and 8 gives 8.
std::uint64_t marker_version(std::uint64_t version) noexcept {
  return version == 0 ? 0 : std::bit_floor(version);
}

// Steps are stored from the root down, so they are walked backwards. Direction 0 puts the node
// climbed so far on the left. With no steps the result is the path's own value.
Hash path_root(const MembershipPath& path) {
  TreeElement current{path.label, path.value};
  for (auto step = path.steps.rbegin(); step != path.steps.rend(); ++step) {
    const Hash value = step->direction == 0 ? DirectoryConfig::parent_value(current, step->sibling)
                                            : DirectoryConfig::parent_value(step->sibling, current);
    current = TreeElement{step->label, value};
  }
  return current.value;
}

std::optional<std::string> check_absence(const AbsenceProof& proof, const Hash& root) {
  // A child whose label begins the absent label would hold it in its subtree.
  for (const TreeElement* child : {&proof.first_child, &proof.second_child}) {
    if (child->label == proof.absent || is_prefix(child->label, proof.absent)) {
      return "the absent label lies under a child of its longest-prefix node";
    }
  }
  if (!is_prefix(proof.longest_prefix, proof.absent)) {
    return "the longest-prefix label does not begin the absent label";
  }
  // A missing child yields the empty label, accepted here as meeting at the root, since tree_root
  // places missing children only there.
  TreeLabel common = longest_common_prefix(proof.first_child.label, proof.second_child.label);
  if (common == empty_label()) common = root_label();
  if (common != proof.longest_prefix || proof.prefix_path.label != proof.longest_prefix) {
    return "the children do not meet at the longest-prefix node";
  }
  // This ties the two children to the path's node, and the path check that follows ties that node
  // to the root; either alone would leave the children unproven.
  if (DirectoryConfig::parent_value(proof.first_child, proof.second_child) !=
      proof.prefix_path.value) {
    return "the children do not hash to the longest-prefix node";
  }
  if (path_root(proof.prefix_path) != root) {
    return "the longest-prefix node's path does not lead to the root";
  }
  return std::nullopt;
}

// Takes a copy because it sorts. Returns nothing for a label of 0 or more than 256 bits, a
// duplicate, or one label that begins another. An empty set still has a root, made from two
// missing children.
std::optional<Hash> tree_root(std::vector<TreeElement> elements) {
  for (const TreeElement& e : elements) {
    if (e.label.bit_length == 0 || e.label.bit_length > 256) return std::nullopt;
  }
  std::sort(elements.begin(), elements.end(), [](const TreeElement& a, const TreeElement& b) {
    return label_less(a.label, b.label);
  });
  // Neighbours are enough: whatever sorts between a label and its extension also starts with that
  // label.
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (is_prefix(elements[i - 1].label, elements[i].label)) return std::nullopt;
  }
  const std::span<const TreeElement> all(elements);
  // The root splits on the first bit even if one side is empty, unlike the inner nodes, which sit
  // where their elements diverge.
  const auto middle = std::partition_point(all.begin(), all.end(),
                                           [](const TreeElement& e) { return !e.label.bit(0); });
  const auto split = static_cast<std::size_t>(middle - all.begin());
  const TreeElement missing{empty_label(), Hash{}};
  const TreeElement left = split == 0 ? missing : subtree(all.first(split));
  const TreeElement right = split == all.size() ? missing : subtree(all.subspan(split));
  return DirectoryConfig::parent_value(left, right);
}

std::optional<TreeLabel> vrf_label(ByteView vrf_public_key, ByteView label_key, Freshness freshness,
                                   std::uint64_t version, const VrfProof& proof) {
  // The input is rebuilt from the claimed key, freshness and version, so a proof made for version
  // 3 yields no label for version 4.
  const Hash alpha = DirectoryConfig::vrf_input(label_key, freshness, version);
  const auto output = crypto::vrf::verify(vrf_public_key, alpha, proof);
  if (!output) return std::nullopt;
  return DirectoryConfig::label_from_vrf_output(*output);
}

// A root serves as the result of one step and the starting point of the next, which chains the
// steps together.
std::optional<std::string> check_append_only(const AppendOnlyInput& input) {
  if (input.roots.size() != input.steps.size() + 1 || input.epochs.size() != input.steps.size()) {
    return "the proof's steps do not match its roots";
  }
  for (std::size_t i = 0; i < input.steps.size(); ++i) {
    const AppendOnlyStep& step = input.steps[i];
    const std::uint64_t epoch = input.epochs[i];
    // The nodes a step leaves alone must by themselves give the old root; otherwise a changed or
    // removed node could go unreported.
    const auto before = tree_root(step.unchanged);
    if (!before || *before != input.roots[i]) {
      return fmt::format("the unchanged nodes of the step from epoch {} do not give its root",
                         epoch);
    }
    std::vector<TreeElement> after = step.unchanged;
    after.reserve(after.size() + step.inserted.size());
    for (const TreeElement& leaf : step.inserted) {
      // Inserted values are hashed as leaf commitments below, which is only right for full 256-bit
      // labels.
      if (leaf.label.bit_length != 256) {
        return fmt::format("the step from epoch {} inserts a node that is not a leaf", epoch);
      }
      // A step from epoch 4 builds epoch 5, so its leaves are hashed with 5.
      after.push_back(TreeElement{leaf.label, DirectoryConfig::leaf_value(leaf.value, epoch + 1)});
    }
    const auto grown = tree_root(std::move(after));
    // An insertion that repeats or extends an unchanged label makes tree_root return nothing and
    // ends here too.
    if (!grown || *grown != input.roots[i + 1]) {
      return fmt::format("the step from epoch {} does not only add leaves", epoch);
    }
  }
  return std::nullopt;
}

}  // namespace akd

namespace proof_backend {

Result<void, std::string> run_on_audit_thread(akd::AppendOnlyInput input,
                                              const AppendOnlyCheck& check) {
  std::optional<std::string> reason;
  try {
    // The lambda refers to this function's locals, so the join has to come before they are read or
    // go out of scope.
    std::thread thread([&] {
      try {
        // The catch has to be inside the thread: an exception leaving a thread's function calls
        // std::terminate, and the outer catch would not see it.
        reason = check(input);
      } catch (...) {
        reason = "the audit verifier panicked on this proof";
      }
    });
    thread.join();
  } catch (const std::system_error& e) {
    return fail(std::string("the audit thread could not be started: ") + e.what());
  }
  if (reason) return fail(std::move(*reason));
  return {};
}

}  // namespace proof_backend
}  // namespace marvek::kt

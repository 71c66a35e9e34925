#pragma once

// The hash configuration of a server's auditable key directory: a binary Merkle tree over tree
// labels derived by a VRF from directory labels. Every hash is BLAKE3 over the domain label
// "marvek-kt/v1 akd" and the operation's input; the operations here are pure functions. The
// proof checks built on them (append-only chains, membership and absence paths) live here too,
// with the thread an audit runs on and the guard around lookup and history checks.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/codec/types.hpp"

namespace marvek::kt {

struct TreeLabel {
  std::uint32_t bit_length = 0;  // 0 to 256
  Hash value{};

  // Bit i counted from the most significant bit of the first byte.
  bool bit(std::uint32_t i) const noexcept { return (value[i / 8] >> (7 - i % 8)) & 1; }

  friend bool operator==(const TreeLabel&, const TreeLabel&) = default;
};

struct TreeElement {
  TreeLabel label;
  Hash value{};

  friend bool operator==(const TreeElement&, const TreeElement&) = default;
};

// One step of a membership path: the parent formed there, the sibling, and which child the
// node on the path is (0 left, 1 right).
struct PathStep {
  TreeLabel label;
  TreeElement sibling;
  std::uint8_t direction = 0;

  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// A leaf (or an interior node) with the steps from the root down to its parent.
struct MembershipPath {
  TreeLabel label;
  Hash value{};
  std::vector<PathStep> steps;

  friend bool operator==(const MembershipPath&, const MembershipPath&) = default;
};

struct AbsenceProof {
  TreeLabel absent;
  TreeLabel longest_prefix;
  TreeElement first_child;
  TreeElement second_child;
  MembershipPath prefix_path;

  friend bool operator==(const AbsenceProof&, const AbsenceProof&) = default;
};

// The inserted leaves (their values are commitments) and the untouched subtrees of one epoch
// step.
struct AppendOnlyStep {
  std::vector<TreeElement> inserted;
  std::vector<TreeElement> unchanged;

  friend bool operator==(const AppendOnlyStep&, const AppendOnlyStep&) = default;
};

inline constexpr std::size_t kVrfProofSize = 80;
using VrfProof = std::array<std::uint8_t, kVrfProofSize>;
using CommitmentNonce = std::array<std::uint8_t, 32>;

enum class Freshness : std::uint8_t { Stale = 0, Fresh = 1 };

namespace akd {

inline constexpr std::string_view kDomainLabel = "marvek-kt/v1 akd";

TreeLabel root_label() noexcept;
TreeLabel empty_label() noexcept;
bool is_root_label(const TreeLabel& label) noexcept;

// The hash operations of the directory's configuration.
struct DirectoryConfig {
  static Hash hash(ByteView input);
  // u32be(bit length) and the 32 label bytes.
  static std::array<std::uint8_t, 36> label_bytes(const TreeLabel& label);
  // The 32-byte message given to the VRF for one version of a label.
  static Hash vrf_input(ByteView label_key, Freshness freshness, std::uint64_t version);
  // The 256-bit tree label of a verified VRF output: its first 32 bytes.
  static TreeLabel label_from_vrf_output(ByteView output);
  static Hash commitment(ByteView value, const CommitmentNonce& nonce);
  static Hash leaf_value(const Hash& commitment, std::uint64_t epoch);
  static Hash parent_value(const TreeElement& left, const TreeElement& right);
};

// The first `bits` bits of `label`, the rest zero.
TreeLabel prefix_of(const TreeLabel& label, std::uint32_t bits) noexcept;
// Whether `prefix` is a prefix of `label`; the empty label is a prefix of nothing.
bool is_prefix(const TreeLabel& prefix, const TreeLabel& label) noexcept;
// The longest common prefix; the empty label when either is the empty label.
TreeLabel longest_common_prefix(const TreeLabel& a, const TreeLabel& b) noexcept;

// The marker version of v: the largest power of two not above v (v >= 1).
std::uint64_t marker_version(std::uint64_t version) noexcept;

// The value reached at the top of the path.
Hash path_root(const MembershipPath& path);

// Checks an absence proof against `root`; a reason text when it fails.
std::optional<std::string> check_absence(const AbsenceProof& proof, const Hash& root);

// The root of the tree made of these elements (pairwise distinct, none a prefix of another, none
// of bit length 0); nothing when they cannot form a tree. An empty list is the empty tree.
std::optional<Hash> tree_root(std::vector<TreeElement> elements);

// The VRF output's tree label, or nothing when the proof does not verify.
std::optional<TreeLabel> vrf_label(ByteView vrf_public_key, ByteView label_key, Freshness freshness,
                                   std::uint64_t version, const VrfProof& proof);

// Everything one append-only check needs, owned so it can move to the audit thread.
struct AppendOnlyInput {
  std::vector<Hash> roots;            // r0 .. rn
  std::vector<AppendOnlyStep> steps;  // n
  std::vector<std::uint64_t> epochs;  // e0 .. en-1
};

// Whether each step only adds leaves: the unchanged subtrees give root ri, and they with the
// inserted leaves (leaf values at epoch ei + 1) give root ri+1. A reason text when not.
std::optional<std::string> check_append_only(const AppendOnlyInput& input);

}  // namespace akd

namespace proof_backend {

// The check an audit thread runs; tests replace it with one that throws.
using AppendOnlyCheck = std::function<std::optional<std::string>(const akd::AppendOnlyInput&)>;

// Runs the check on a thread of its own and waits for it. An exception inside it becomes "the
// audit verifier panicked on this proof"; a thread that cannot be started, "the audit thread
// could not be started: " and the system's text.
Result<void, std::string> run_on_audit_thread(
    akd::AppendOnlyInput input, const AppendOnlyCheck& check = akd::check_append_only);

// Runs a lookup or history check on this thread; an exception inside it becomes "the verifier
// panicked on this proof".
template <class T>
Result<T, std::string> guard_verifier(const std::function<Result<T, std::string>()>& check) {
  try {
    return check();
  } catch (...) {
    return fail(std::string("the verifier panicked on this proof"));
  }
}

}  // namespace proof_backend
}  // namespace marvek::kt

/*
 * Keeps the full leaf map of every epoch, so that any past epoch can be proved later by building
 * its tree again. A leaf's place comes from a VRF output over the label key, a freshness and a
 * version number; its value comes from a commitment and the epoch. The proof methods cut a label's
 * versions at the epoch asked for, then pair VRF proofs with paths or absences in that epoch's
 * tree. Publish first: a label with no version by that epoch makes them throw.
 */
#pragma once

// A small auditable key directory for tests: it publishes label versions epoch by epoch, signs
// heads, and writes the audit, lookup and history proofs a server would hand out. Keys come
// from fixed seeds, so everything it writes is reproducible. Header-only, so the unit tests of
// libs/kt can use it without linking anything more.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "crypto/ed25519_internal.hpp"
#include "crypto/vrf/ecvrf.hpp"
#include "kt/akd/audit.hpp"
#include "kt/akd/config.hpp"
#include "kt/akd/history.hpp"
#include "kt/akd/lookup.hpp"
#include "kt/codec/messages.hpp"
#include "kt/codec/types.hpp"

namespace marvek::test::kt_directory {

using kt::akd::DirectoryConfig;

// Byte i is tag * 37 + i * 11 cut to eight bits: tag 40 starts 200, 211, 222, and at i = 6 the sum
// 266 wraps to 10.
inline std::array<std::uint8_t, 32> seed_bytes(int tag) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(tag) * 37 + i * 11) & 0xFF);
  }
  return out;
}

// ECVRF-EDWARDS25519-SHA512-TAI proving (RFC 9381), for the directory's labels.
class VrfKey {
 public:
  explicit VrfKey(const std::array<std::uint8_t, 32>& secret) {
    crypto::ed25519::detail::ensure_sodium();
    std::array<std::uint8_t, 64> hashed;
    crypto_hash_sha512(hashed.data(), secret.data(), secret.size());
    std::array<std::uint8_t, 64> wide{};
    std::copy_n(hashed.begin(), 32, wide.begin());
    wide[0] &= 248;
    wide[31] &= 127;
    wide[31] |= 64;
    // The reduced x no longer has the clamped bit pattern, so every multiplication by it must be a
    // noclamp one; clamping again would use a different scalar.
    crypto_core_ed25519_scalar_reduce(x_.data(), wide.data());
    std::copy_n(hashed.begin() + 32, 32, prefix_.begin());
    if (crypto_scalarmult_ed25519_base_noclamp(public_key_.data(), x_.data()) != 0) {
      throw std::runtime_error("the VRF key is refused");
    }
  }

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

  // Writes gamma = x*H (32 bytes), the challenge c (16) and s = k + c*x (32). The nonce k comes
  // from the key's prefix and H, with no random bytes, so one key and input always give the same
  // proof.
  kt::VrfProof prove(ByteView alpha) const {
    Point h = encode_to_curve(alpha);
    Point gamma, kb, kh;
    if (crypto_scalarmult_ed25519_noclamp(gamma.data(), x_.data(), h.data()) != 0) {
      throw std::runtime_error("the VRF point is refused");
    }
    std::array<std::uint8_t, 64> nonce_hash;
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, prefix_.data(), prefix_.size());
    crypto_hash_sha512_update(&state, h.data(), h.size());
    crypto_hash_sha512_final(&state, nonce_hash.data());
    Point k;
    crypto_core_ed25519_scalar_reduce(k.data(), nonce_hash.data());
    if (crypto_scalarmult_ed25519_base_noclamp(kb.data(), k.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(kh.data(), k.data(), h.data()) != 0) {
      throw std::runtime_error("the VRF nonce is refused");
    }
    const std::uint8_t front[2] = {3, 2}, back = 0;
    std::array<std::uint8_t, 64> c_hash;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, front, 2);
    // The verifier hashes the same five points, so their order is part of the format.
    for (const Point* p : std::initializer_list<const Point*>{&public_key_, &h, &gamma, &kb, &kh}) {
      crypto_hash_sha512_update(&state, p->data(), p->size());
    }
    crypto_hash_sha512_update(&state, &back, 1);
    crypto_hash_sha512_final(&state, c_hash.data());
    Point c{}, cx, s;
    std::copy_n(c_hash.begin(), 16, c.begin());
    crypto_core_ed25519_scalar_mul(cx.data(), c.data(), x_.data());
    crypto_core_ed25519_scalar_add(s.data(), k.data(), cx.data());
    kt::VrfProof proof;
    std::copy(gamma.begin(), gamma.end(), proof.begin());
    std::copy_n(c.begin(), 16, proof.begin() + 32);
    std::copy(s.begin(), s.end(), proof.begin() + 48);
    return proof;
  }

 private:
  using Point = std::array<std::uint8_t, 32>;

  // Hashes with a rising counter until the first 32 bytes decode as a point, then multiplies by
  // the cofactor 8. Without that the point could lie outside the prime-order subgroup, which
  // libsodium's multiplication refuses.
  Point encode_to_curve(ByteView alpha) const {
    for (unsigned ctr = 0; ctr < 256; ++ctr) {
      const std::uint8_t front[2] = {3, 1};
      const std::uint8_t back[2] = {static_cast<std::uint8_t>(ctr), 0};
      std::array<std::uint8_t, 64> hash;
      crypto_hash_sha512_state state;
      crypto_hash_sha512_init(&state);
      crypto_hash_sha512_update(&state, front, 2);
      crypto_hash_sha512_update(&state, public_key_.data(), public_key_.size());
      crypto_hash_sha512_update(&state, alpha.data(), alpha.size());
      crypto_hash_sha512_update(&state, back, 2);
      crypto_hash_sha512_final(&state, hash.data());
      Point candidate;
      std::copy_n(hash.begin(), 32, candidate.begin());
      if (!crypto::ed25519::detail::canonical_y(candidate)) continue;
      // For y = 1 and y = -1 (minus_one is p - 1 in little-endian bytes) x is 0, so a set sign bit
      // is no valid encoding and the next counter is tried.
      Point y = candidate;
      y[31] &= 0x7F;
      Point one{1}, minus_one;
      minus_one.fill(0xFF);
      minus_one[0] = 0xEC;
      minus_one[31] = 0x7F;
      if ((candidate[31] & 0x80) != 0 && (y == one || y == minus_one)) continue;
      Point twice, four, eight;
      // This addition doubles as the curve check: it fails when the candidate is no point, as
      // about half of the hashes are not.
      if (crypto_core_ed25519_add(twice.data(), candidate.data(), candidate.data()) != 0) continue;
      crypto_core_ed25519_add(four.data(), twice.data(), twice.data());
      crypto_core_ed25519_add(eight.data(), four.data(), four.data());
      return eight;
    }
    throw std::runtime_error("no curve point for this input");
  }

  std::array<std::uint8_t, 32> x_{};
  std::array<std::uint8_t, 32> prefix_{};
  Point public_key_{};
};

// snapshots_[e] holds all leaves of epoch e, and inserted_[e] those that lead from e to e + 1, so
// inserted_ is one entry shorter. Version v of a label sits at index v - 1 in versions_.
class Directory {
 public:
  static constexpr std::uint64_t kFirstIssuedAt = 1'767'225'600'000;  // 2026-01-01

  // The log's Ed25519 key and the VRF key come from seeds `tag` and `tag + 1`.
  explicit Directory(int tag = 40) : vrf_(seed_bytes(tag + 1)) {
    crypto::ed25519::detail::ensure_sodium();
    const auto seed = seed_bytes(tag);
    crypto_sign_seed_keypair(descriptor_.signing_key.data(), signing_secret_.data(), seed.data());
    descriptor_.suite_params.assign(vrf_.public_key().begin(), vrf_.public_key().end());
    log_id_ = kt::codec::log_id(descriptor_);
    snapshots_.emplace_back();  // epoch 0: the empty directory
  }

  const kt::LogDescriptor& descriptor() const { return descriptor_; }
  const VrfKey& vrf() const { return vrf_; }
  std::uint64_t epoch() const { return snapshots_.size() - 1; }

  // Publishes one epoch: each label gains its next version with the value. Returns the epoch.
  std::uint64_t publish(const std::vector<std::pair<kt::DirectoryLabel, Bytes>>& updates) {
    const std::uint64_t e = epoch() + 1;
    Leaves leaves = snapshots_.back();
    std::vector<kt::TreeElement> inserted;
    // A label's first update adds one leaf, Fresh 1. Its second adds Fresh 2 and Stale 1, the mark
    // that version 1 was replaced. A label listed twice in one call gets two versions in the same
    // epoch.
    for (const auto& [label, value] : updates) {
      const Bytes key = label_key(label);
      auto& versions = versions_[key];
      const std::uint64_t v = versions.size() + 1;
      const kt::CommitmentNonce nonce = nonce_for(key, v);
      versions.push_back(Version{e, value, nonce});
      add_leaf(leaves, inserted, label_of(key, kt::Freshness::Fresh, v),
               DirectoryConfig::commitment(value, nonce), e);
      if (v >= 2) {
        add_leaf(leaves, inserted, label_of(key, kt::Freshness::Stale, v - 1),
                 DirectoryConfig::commitment({}, kt::CommitmentNonce{}), e);
      }
    }
    inserted_.push_back(std::move(inserted));
    snapshots_.push_back(std::move(leaves));
    return e;
  }

  kt::Hash root(std::uint64_t at) const { return Tree(snapshots_.at(at)).root_value(); }

  kt::SignedHead head(std::uint64_t at) const {
    kt::SignedHead head;
    head.log_id = log_id_;
    head.epoch = at;
    head.root = root(at);
    head.issued_at_ms = kFirstIssuedAt + at * 1000;
    return sign(head);
  }

  kt::SignedHead sign(kt::SignedHead head) const {
    // The length 25 takes in the trailing zero byte; a view made from the literal alone would stop
    // at 24 and change the signed message.
    static constexpr std::string_view kLabel{"marvek-kt/v1 signed head\0", 25};
    Bytes message(kLabel.begin(), kLabel.end());
    kt::codec::encode_head_body(head, message);
    head.signature.resize(64);
    crypto_sign_detached(head.signature.data(), nullptr, message.data(), message.size(),
                         signing_secret_.data());
    return head;
  }

  // Step e covers the change from epoch e to e + 1: from 1 to 3 there are two steps, and equal
  // epochs give an empty proof.
  kt::AppendOnlyProof append_only_proof(std::uint64_t from, std::uint64_t to) const {
    kt::AppendOnlyProof proof;
    for (std::uint64_t e = from; e < to; ++e) {
      kt::AppendOnlyStep step;
      step.inserted = inserted_.at(e);
      const Tree before(snapshots_.at(e));
      // Begins at the root's children so that the root itself is never listed, even when an epoch
      // inserted nothing; a side without leaves is left out.
      for (const int child : {before.nodes[before.root].left, before.nodes[before.root].right}) {
        if (child >= 0) before.unchanged(child, step.inserted, step.unchanged);
      }
      proof.steps.push_back(std::move(step));
      proof.epochs.push_back(e);
    }
    return proof;
  }

  kt::AuditResponse audit(std::uint64_t from, std::uint64_t to) const {
    kt::AuditResponse response;
    response.from_epoch = from;
    response.to_epoch = to;
    for (std::uint64_t e = from + 1; e <= to; ++e) response.roots.push_back(root(e));
    response.proof = kt::codec::encode_append_only_proof(append_only_proof(from, to));
    return response;
  }

  // The lookup proof of the label's newest version published by epoch `at`.
  kt::LookupProof lookup_proof(const kt::DirectoryLabel& label, std::uint64_t at) const {
    const Bytes key = label_key(label);
    const auto versions = versions_at(key, at);
    const std::uint64_t v = versions.size();
    const Version& newest = versions.back();
    const Tree tree(snapshots_.at(at));
    kt::LookupProof proof;
    // The epoch that published the newest version, not the one asked about: with versions from
    // epochs 1, 2 and 5, a lookup at 4 gives version 2 and epoch 2.
    proof.epoch = newest.epoch;
    proof.version = v;
    proof.value = newest.value;
    proof.existence_vrf = prove(key, kt::Freshness::Fresh, v);
    proof.existence = tree.path(label_of(key, kt::Freshness::Fresh, v));
    const std::uint64_t marker = kt::akd::marker_version(v);
    proof.marker_vrf = prove(key, kt::Freshness::Fresh, marker);
    proof.marker = tree.path(label_of(key, kt::Freshness::Fresh, marker));
    // Stale v enters the tree together with Fresh v + 1, so its absence shows that v is still the
    // newest at this epoch.
    proof.freshness_vrf = prove(key, kt::Freshness::Stale, v);
    proof.freshness = tree.absence(label_of(key, kt::Freshness::Stale, v));
    proof.nonce = newest.nonce;
    return proof;
  }

  // Lists versions newest first. Each from 2 up also proves the stale leaf of its predecessor;
  // version 1 has none and leaves those fields unset.
  kt::HistoryProof history_proof(const kt::DirectoryLabel& label, std::uint64_t at) const {
    const Bytes key = label_key(label);
    const auto versions = versions_at(key, at);
    const Tree tree(snapshots_.at(at));
    kt::HistoryProof proof;
    for (std::uint64_t v = versions.size(); v >= 1; --v) {
      const Version& version = versions[v - 1];
      kt::HistoryUpdate update;
      update.epoch = version.epoch;
      update.version = v;
      update.value = version.value;
      update.existence_vrf = prove(key, kt::Freshness::Fresh, v);
      update.existence = tree.path(label_of(key, kt::Freshness::Fresh, v));
      if (v >= 2) {
        update.previous_vrf = prove(key, kt::Freshness::Stale, v - 1);
        update.previous = tree.path(label_of(key, kt::Freshness::Stale, v - 1));
      }
      update.nonce = version.nonce;
      proof.updates.push_back(std::move(update));
    }
    // Past markers must be in the tree and future ones must not, hence `path` here and `absence`
    // below. Entry i of the proofs and of the paths belongs to the same version.
    for (const std::uint64_t m : kt::akd::past_marker_versions(1, versions.size())) {
      proof.past_markers.push_back(prove(key, kt::Freshness::Fresh, m));
      proof.past_marker_paths.push_back(tree.path(label_of(key, kt::Freshness::Fresh, m)));
    }
    for (const std::uint64_t m : kt::akd::future_marker_versions(versions.size(), at)) {
      proof.future_markers.push_back(prove(key, kt::Freshness::Fresh, m));
      proof.future_marker_paths.push_back(tree.absence(label_of(key, kt::Freshness::Fresh, m)));
    }
    return proof;
  }

  // The type-3 or type-4 message around a proof body, under the head of epoch `at`.
  Bytes label_message(kt::codec::MessageType type, const kt::DirectoryLabel& label,
                      std::uint64_t at, Bytes body) const {
    kt::LabelProofMessage message{head(at), label, std::move(body)};
    return *kt::codec::encode_label_proof_message(message, type);
  }
  // Head and proof get the same `at`, so the paths lead to the root that the head signs.
  Bytes lookup_message(const kt::DirectoryLabel& label, std::uint64_t at) const {
    return label_message(kt::codec::MessageType::LookupProof, label, at,
                         kt::codec::encode_lookup_proof(lookup_proof(label, at)));
  }
  Bytes history_message(const kt::DirectoryLabel& label, std::uint64_t at) const {
    return label_message(kt::codec::MessageType::HistoryProof, label, at,
                         kt::codec::encode_history_proof(history_proof(label, at)));
  }

  static Bytes label_key(const kt::DirectoryLabel& label) {
    Bytes key;
    if (!kt::codec::encode_label(label, key)) throw std::invalid_argument("label");
    return key;
  }

  // Takes the output from the verifier instead of computing it from the proof here, so every label
  // used also checks the prover against the verifier.
  kt::TreeLabel label_of(const Bytes& key, kt::Freshness freshness, std::uint64_t v) const {
    const kt::VrfProof proof = prove(key, freshness, v);
    const kt::Hash alpha = DirectoryConfig::vrf_input(key, freshness, v);
    const auto output = crypto::vrf::verify(descriptor_.suite_params, alpha, proof);
    if (!output) throw std::logic_error("the VRF prover made a proof that does not verify");
    return DirectoryConfig::label_from_vrf_output(*output);
  }

  kt::VrfProof prove(const Bytes& key, kt::Freshness freshness, std::uint64_t v) const {
    return vrf_.prove(DirectoryConfig::vrf_input(key, freshness, v));
  }

 private:
  struct Version {
    std::uint64_t epoch;
    Bytes value;
    kt::CommitmentNonce nonce;
  };
  // Leaf label value -> leaf value; every leaf label is 256 bits long.
  using Leaves = std::map<kt::Hash, kt::Hash>;

  // Children are indexes into Tree::nodes, -1 for none. Below the root a node has two children or
  // none, because a stretch without branches is folded into a longer label.
  struct Node {
    kt::TreeLabel label;
    kt::Hash value{};
    int left = -1, right = -1;
  };

  struct Tree {
    std::vector<Node> nodes;
    int root = -1;

    // The root is made here and not by `build`, since it exists even without leaves and may lack a
    // side; a missing side is hashed as the empty element.
    explicit Tree(const Leaves& leaves) {
      std::vector<kt::TreeElement> sorted;
      for (const auto& [label, value] : leaves) {
        sorted.push_back(kt::TreeElement{kt::TreeLabel{256, label}, value});
      }
      const auto split = first_with_bit(sorted, 0, sorted.size(), 0);
      Node top;
      top.left = split > 0 ? build(sorted, 0, split) : -1;
      top.right = split < sorted.size() ? build(sorted, split, sorted.size()) : -1;
      top.value = DirectoryConfig::parent_value(element(top.left), element(top.right));
      nodes.push_back(top);
      root = static_cast<int>(nodes.size()) - 1;
    }

    kt::Hash root_value() const { return nodes[root].value; }

    kt::TreeElement element(int index) const {
      if (index < 0) return kt::TreeElement{kt::akd::empty_label(), kt::Hash{}};
      return kt::TreeElement{nodes[index].label, nodes[index].value};
    }

    // Needs labels that are sorted and agree on the bits before `bit`, so that those with a 0 come
    // first. For bits 0, 0, 1 from lo = 4 it returns 6; without a 1 it returns hi.
    static std::size_t first_with_bit(const std::vector<kt::TreeElement>& sorted, std::size_t lo,
                                      std::size_t hi, std::uint32_t bit) {
      while (lo < hi && !sorted[lo].label.bit(bit)) ++lo;
      return lo;
    }

    // Needs at least one leaf. The first and last labels differ right after their common prefix,
    // so both halves are non-empty. Shortened to four bits, 0010, 0011 and 0110 share one bit; bit
    // 1 splits them two and one, and the pair then shares 001.
    int build(const std::vector<kt::TreeElement>& sorted, std::size_t lo, std::size_t hi) {
      Node node;
      if (hi - lo == 1) {
        node.label = sorted[lo].label;
        node.value = sorted[lo].value;
      } else {
        node.label = kt::akd::longest_common_prefix(sorted[lo].label, sorted[hi - 1].label);
        const std::size_t split = first_with_bit(sorted, lo, hi, node.label.bit_length);
        node.left = build(sorted, lo, split);
        node.right = build(sorted, split, hi);
        node.value = DirectoryConfig::parent_value(element(node.left), element(node.right));
      }
      nodes.push_back(node);
      return static_cast<int>(nodes.size()) - 1;
    }

    // The path from the root down to the node whose label is `target`.
    kt::MembershipPath path(const kt::TreeLabel& target) const {
      kt::MembershipPath out;
      int at = root;
      // The target may be an inner node, as `absence` asks for one. Each node stepped to is a
      // prefix of the target, so the walk cannot leave its branch.
      while (nodes[at].label != target) {
        const Node& n = nodes[at];
        const bool right = target.bit(n.label.bit_length);
        const int next = right ? n.right : n.left;
        if (next < 0 || !kt::akd::is_prefix(nodes[next].label, target)) {
          throw std::logic_error("the label is not in the tree");
        }
        out.steps.push_back(kt::PathStep{n.label, element(right ? n.left : n.right),
                                         static_cast<std::uint8_t>(right ? 1 : 0)});
        at = next;
      }
      out.label = nodes[at].label;
      out.value = nodes[at].value;
      return out;
    }

    // Goes down to the deepest node whose label is a prefix of the absent one. Neither child is
    // such a prefix, so both children and the path to the node prove that the label has no leaf.
    kt::AbsenceProof absence(const kt::TreeLabel& absent) const {
      int at = root;
      for (;;) {
        const Node& n = nodes[at];
        const int next = absent.bit(n.label.bit_length) ? n.right : n.left;
        // Tested before the prefix check: a label is a prefix of itself, so the walk would
        // otherwise go on into the leaf.
        if (next >= 0 && nodes[next].label == absent) {
          throw std::logic_error("the label is in the tree");
        }
        if (next < 0 || !kt::akd::is_prefix(nodes[next].label, absent)) {
          return kt::AbsenceProof{absent, n.label, element(n.left), element(n.right),
                                  path(n.label)};
        }
        at = next;
      }
    }

    // The largest subtrees under `index` that no inserted label falls into.
    void unchanged(int index, const std::vector<kt::TreeElement>& inserted,
                   std::vector<kt::TreeElement>& out) const {
      const Node& n = nodes[index];
      // A leaf that branches off inside a child's label does not touch that child: inserting 0001
      // leaves a child 001 whole, though a new parent goes in above it.
      const bool touched = std::any_of(inserted.begin(), inserted.end(), [&](const auto& leaf) {
        return kt::akd::is_prefix(n.label, leaf.label);
      });
      if (!touched) {
        out.push_back(element(index));
        return;
      }
      if (n.left < 0) throw std::logic_error("a leaf is inserted twice");
      unchanged(n.left, inserted, out);
      unchanged(n.right, inserted, out);
    }
  };

  // A label never published makes std::map::at throw std::out_of_range; one first published after
  // `at` gives std::invalid_argument. The list returned is therefore never empty.
  std::vector<Version> versions_at(const Bytes& key, std::uint64_t at) const {
    std::vector<Version> cut;
    const auto& all = versions_.at(key);
    for (const Version& v : all) {
      if (v.epoch <= at) cut.push_back(v);
    }
    if (cut.empty()) throw std::invalid_argument("the label has no version at that epoch");
    return cut;
  }

  // The version follows the key as eight big-endian bytes (258 ends in 1, 2), so each version of a
  // label gets its own nonce without any random source.
  static kt::CommitmentNonce nonce_for(const Bytes& key, std::uint64_t v) {
    Bytes input = key;
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(v >> (56 - 8 * i)));
    return DirectoryConfig::hash(input);
  }

  // The map stores the commitment hashed with its epoch, ready for the tree, while `inserted`
  // keeps the bare commitment that audit steps hand out.
  void add_leaf(Leaves& leaves, std::vector<kt::TreeElement>& inserted, const kt::TreeLabel& label,
                const kt::Hash& commitment, std::uint64_t e) {
    if (!leaves.emplace(label.value, DirectoryConfig::leaf_value(commitment, e)).second) {
      throw std::logic_error("a leaf is inserted twice");
    }
    inserted.push_back(kt::TreeElement{label, commitment});
  }

  VrfKey vrf_;
  kt::LogDescriptor descriptor_;
  std::array<std::uint8_t, 64> signing_secret_{};
  kt::LogId log_id_;
  std::map<Bytes, std::vector<Version>> versions_;
  std::vector<Leaves> snapshots_;
  std::vector<std::vector<kt::TreeElement>> inserted_;  // [e]: the leaves new at epoch e + 1
};

}  // namespace marvek::test::kt_directory

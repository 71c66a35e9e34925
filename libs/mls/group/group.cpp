/*
 * Moves a group member from epoch to epoch under MLS: it creates or joins a group, seals and opens
 * messages, and turns proposals into commits. A commit, made here or received, is worked out on a
 * clone of the current state; the clone is returned or held as a staged commit, and merge() alone
 * puts it in force. After state_ is replaced, enter_epoch() must rebuild the framer and the
 * external sender list from it. Sender and receiver run the same helpers for proposals, tree path
 * and key schedule, so a change to one side's order of steps makes the two disagree on the epoch's
 * secrets.
 */
#include "mls/group/group.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "base/clock.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/framing/content.hpp"
#include "mls/group/pool.hpp"
#include "mls/group/validation.hpp"
#include "mls/tree/tree_math.hpp"

namespace marvek::mls {

namespace {

// Export label for the init secret of an external join. join_external() and stage_commit() must
// pass the same bytes, or joiner and members derive different epoch secrets and the confirmation
// tag fails.
constexpr std::string_view kExternalInitLabel = "MLS 1.0 external init secret";

SecretBytes clone_secret(const SecretBytes& s) { return s.clone(); }

// Clones field by field, so a secret added to EpochSecrets needs a line here too; otherwise cloned
// states would hold it empty and derivations from it would differ between members.
EpochSecrets clone_secrets(const EpochSecrets& s) {
  EpochSecrets out;
  out.joiner_secret = clone_secret(s.joiner_secret);
  out.welcome_secret = clone_secret(s.welcome_secret);
  out.epoch_secret = clone_secret(s.epoch_secret);
  out.sender_data_secret = clone_secret(s.sender_data_secret);
  out.encryption_secret = clone_secret(s.encryption_secret);
  out.exporter_secret = clone_secret(s.exporter_secret);
  out.external_secret = clone_secret(s.external_secret);
  out.confirmation_key = clone_secret(s.confirmation_key);
  out.membership_key = clone_secret(s.membership_key);
  out.resumption_psk = clone_secret(s.resumption_psk);
  out.epoch_authenticator = clone_secret(s.epoch_authenticator);
  out.init_secret = clone_secret(s.init_secret);
  return out;
}

Bytes to_bytes(ByteView v) { return Bytes(v.begin(), v.end()); }

// Seconds since the clock's epoch, from the configured clock if one is set and from the wall clock
// otherwise. A configured clock must count in the same unit, since the result goes to the same
// proposal checks.
std::uint64_t now_of(const GroupConfig& config) {
  if (config.now) return config.now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock::wall_now().time_since_epoch())
          .count());
}

// The encoded context is an input to signatures, path encryption and the key schedule, so members
// must reach the same bytes: a field set too early or too late gives different secrets, not just a
// different header.
Result<Bytes, GroupError> encoded_context(const GroupContext& context) {
  return lift_group(context.encode());
}

// ConfirmedTranscriptHashInput after the previous interim hash.
Result<Bytes, GroupError> confirmed_hash(const CipherSuite& suite, ByteView interim,
                                         WireFormat wire_format, const FramedContent& content,
                                         ByteView signature) {
  // The wire format and the signature are hashed with the content. The sender therefore has to
  // settle the format and sign before it can compute this, and a receiver must pass the format the
  // message really came in.
  codec::Writer writer;
  writer.fixed(interim);
  writer.u16(static_cast<std::uint16_t>(wire_format));
  MARVEK_TRY_VOID(lift_group(codec::write_framed_content(writer, content)));
  MARVEK_TRY_VOID(lift_group(writer.vector(signature)));
  return suite.hash(writer.bytes());
}

// Closes the transcript of one epoch and is the starting input of confirmed_hash() for the next
// commit. It needs the confirmation tag, which itself depends on the confirmed hash, hence two
// hashes per epoch instead of one.
Result<Bytes, GroupError> interim_hash(const CipherSuite& suite, ByteView confirmed,
                                       ByteView confirmation_tag) {
  codec::Writer writer;
  writer.fixed(confirmed);
  MARVEK_TRY_VOID(lift_group(writer.vector(confirmation_tag)));
  return suite.hash(writer.bytes());
}

// The public key is computed from the private one rather than passed in, so the two halves of a
// NodeKey made here match. Takes over the private key.
Result<NodeKey, GroupError> node_key(const CipherSuite& suite, SecretBytes private_key) {
  NodeKey key;
  key.public_key = MARVEK_TRY(lift_group(suite.hpke_public_key(private_key.view())));
  key.private_key = std::move(private_key);
  return key;
}

// On a failing source the partly filled buffer is dropped and the error returned, so a caller gets
// a full-length secret or none.
Result<SecretBytes, GroupError> random_secret(RandomSource& random, std::size_t size) {
  SecretBytes out(size);
  MARVEK_TRY_VOID(lift_group(random.fill(out.mutable_view())));
  return out;
}

// The key pair of a path node from its path secret.
Result<NodeKey, GroupError> path_node_key(const CipherSuite& suite, ByteView path_secret) {
  // The node's key comes from a side branch ("node") of the path secret, while the chain to the
  // parent uses "path". Holding one node's private key therefore does not give the secrets of the
  // nodes above it.
  const auto node_secret = MARVEK_TRY(lift_group(suite.derive_secret(path_secret, "node")));
  auto private_key = MARVEK_TRY(lift_group(suite.derive_hpke_private_key(node_secret.view())));
  return node_key(suite, std::move(private_key));
}

// Path secrets from `first` for `count` nodes, and the one after the last (the commit secret).
Result<std::vector<SecretBytes>, GroupError> path_secrets(const CipherSuite& suite,
                                                          SecretBytes first, std::size_t count) {
  // The result has count + 1 entries. For count = 2 it is the given secret, its successor and the
  // commit secret at index 2; for count = 0 the given secret is itself the commit secret, at index
  // 0.
  std::vector<SecretBytes> out;
  out.push_back(std::move(first));
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(MARVEK_TRY(lift_group(suite.derive_secret(out.back().view(), "path"))));
  return out;
}

// The key pairs of path nodes, derived on the tree pool.
Result<std::vector<NodeKey>, GroupError> path_keys(const CipherSuite& suite,
                                                   const std::vector<SecretBytes>& secrets,
                                                   std::size_t count) {
  // One slot per key lets the pool's tasks write without a lock. The slots are read in index order
  // afterwards, so the error returned is that of the lowest failing node, whichever task ended
  // first. `secrets` must hold at least `count` entries.
  std::vector<std::optional<Result<NodeKey, GroupError>>> results(count);
  parallel_for(count, [&](std::size_t i) { results[i] = path_node_key(suite, secrets[i].view()); });
  std::vector<NodeKey> out;
  for (auto& r : results) {
    if (!*r) return fail(r->error());
    out.push_back(std::move(**r));
  }
  return out;
}

// The child of `parent` away from `leaf`.
std::uint32_t copath_child(std::uint32_t parent, std::uint32_t leaf) {
  // Leaf i sits at node 2 * i. In a tree of four leaves, parent 3 has children 1 and 5: for leaf 0
  // (node 0, below 1) the answer is 5, for leaf 2 (node 4) it is 1.
  const std::uint32_t l = tree_math::left(parent);
  return tree_math::in_subtree(2 * leaf, l) ? tree_math::right(parent) : l;
}

// Puts a leaf in place and records it as unmerged in each non-blank parent above, since the new
// member does not know those parents' private keys; whoever encrypts to such a parent must also
// encrypt to the leaf. In a four-leaf tree, leaf 2 goes to node 4 and is noted in nodes 5 and 3
// where they are set. The tree grows first, because the direct path depends on its size.
void add_leaf(RatchetTree& tree, std::uint32_t index, LeafNode leaf) {
  if (index >= tree.leaf_count()) tree.resize(index + 1);
  tree.node(2 * index) = Node(std::move(leaf));
  for (const auto p : tree_math::direct_path(2 * index, tree.leaf_count()))
    if (auto& n = tree.node(p); n)
      if (auto* parent = std::get_if<ParentNode>(&*n)) parent->unmerged_leaves.push_back(index);
}

// Clears the parents above a leaf and leaves the leaf itself alone. After a removal or an update
// this takes away the keys the old leaf's holder may know.
void blank_path(RatchetTree& tree, std::uint32_t leaf) {
  for (const auto p : tree_math::direct_path(2 * leaf, tree.leaf_count())) tree.node(p).reset();
}

// Keys of nodes that changed or went are dropped.
void prune_keys(std::map<std::uint32_t, NodeKey>& keys, const RatchetTree& tree) {
  // A node index alone does not identify a key: after a commit the same index may be blank, hold
  // another key or lie past the end of a truncated tree. An entry survives only if the node
  // exists, is set and still announces the public key stored beside the private one.
  for (auto it = keys.begin(); it != keys.end();) {
    bool keep = false;
    if (it->first < tree.node_count())
      if (const auto& n = tree.node(it->first); n) {
        const Bytes& key = std::holds_alternative<LeafNode>(*n)
                               ? std::get<LeafNode>(*n).encryption_key
                               : std::get<ParentNode>(*n).encryption_key;
        keep = key == it->second.public_key;
      }
    it = keep ? std::next(it) : keys.erase(it);
  }
}

// The effects of a commit's proposals on the next epoch's tree and extensions.
struct Applied {
  // Points into the proposal list given to apply_proposals(), so that list must stay alive and
  // unchanged while these are read. The order is that of the Add proposals.
  std::vector<std::pair<std::uint32_t, const KeyPackage*>> joiners;  // leaf, key package
  // Null unless the list holds an ExternalInit proposal; it points into the same list.
  const ExternalInitProposal* external_init = nullptr;
};

// Applies proposals by kind and not by arrival: extensions, updates, removals, then adds. Both
// committer and receivers call this, so they get the same tree from the same list. The list must
// have passed validate_commit_proposals() before, as leaf indices are used here without a check.
Applied apply_proposals(GroupState& next, const std::vector<StoredProposal>& proposals) {
  Applied out;
  for (const auto& p : proposals)
    if (const auto* gce = std::get_if<GroupContextExtensionsProposal>(&p.proposal))
      next.context.extensions = gce->extensions;
  for (const auto& p : proposals)
    if (const auto* update = std::get_if<UpdateProposal>(&p.proposal)) {
      // An update replaces the member's leaf key, but the parents above were known to the holder
      // of the old one, so they are blanked until a later path fills them again.
      next.tree.node(2 * p.sender.index) = Node(update->leaf_node);
      blank_path(next.tree, p.sender.index);
    }
  bool removed = false;
  for (const auto& p : proposals)
    if (const auto* remove = std::get_if<RemoveProposal>(&p.proposal)) {
      next.tree.node(2 * remove->removed).reset();
      blank_path(next.tree, remove->removed);
      // This member is among the removed. Its state stays usable for the tree work that follows,
      // while stage_commit() and enter_epoch() read the flag to drop keys and framer.
      if (remove->removed == next.own_leaf) next.active = false;
      removed = true;
    }
  // Shrinks the tree once, after the last removal, so that the indices in the Remove proposals
  // still refer to the tree they were written for. Adds come later and can take the freed places:
  // with leaves 0 to 3 filled, removing 1 and adding one member puts the joiner at leaf 1.
  if (removed) next.tree.truncate();
  for (const auto& p : proposals) {
    if (const auto* add = std::get_if<AddProposal>(&p.proposal)) {
      // Looked up again for each joiner, because the one before has just taken a leaf. The order
      // of Add proposals in the commit thus decides who sits where.
      const std::uint32_t index = next.tree.leftmost_blank_leaf();
      add_leaf(next.tree, index, add->key_package.leaf_node);
      out.joiners.emplace_back(index, &add->key_package);
    }
    if (const auto* init = std::get_if<ExternalInitProposal>(&p.proposal)) out.external_init = init;
  }
  return out;
}

// Sets the parents of `path_nodes` (the committer's filtered direct path, bottom up) with their
// keys and parent hashes, top down, and returns the parent hash the leaf must carry. `hashes`
// are the tree's node hashes; the copath subtrees they cover do not change here.
Result<Bytes, GroupError> set_path_nodes(const CipherSuite& suite, RatchetTree& tree,
                                         std::uint32_t leaf,
                                         const std::vector<std::uint32_t>& path_nodes,
                                         const std::vector<Bytes>& public_keys,
                                         const std::vector<Bytes>& hashes) {
  // Blanks the whole direct path, not just `path_nodes`: parents left out of the filtered path
  // must end up empty too.
  blank_path(tree, leaf);
  Bytes parent_hash;
  // Goes from the top down because each node stores the hash of the one above. With leaf 0 and
  // path nodes 1 and 3, node 3 gets an empty parent hash, node 1 gets the hash of node 3 taken
  // with sibling 5, and the leaf gets the hash of node 1 taken with sibling 2. An empty path
  // returns an empty hash.
  for (std::size_t i = path_nodes.size(); i-- > 0;) {
    tree.node(path_nodes[i]) = Node(ParentNode{public_keys[i], parent_hash, {}});
    parent_hash = MARVEK_TRY(lift_group(
        tree.parent_hash_with(suite, path_nodes[i], hashes[copath_child(path_nodes[i], leaf)])));
  }
  return parent_hash;
}

// The resolution of the copath child of each path node, without the leaves added by the commit.
std::vector<std::vector<std::uint32_t>> path_resolutions(
    const RatchetTree& tree, std::uint32_t leaf, const std::vector<std::uint32_t>& path_nodes,
    const std::set<std::uint32_t>& joiner_nodes) {
  // The order within each list is part of the protocol: the k-th ciphertext of a path node belongs
  // to the k-th entry here. Joiners are skipped because the Welcome brings them their path secret;
  // a list may end up empty while its path node stays. Copath subtrees are not touched by the
  // path, so it makes no difference whether this runs before or after set_path_nodes().
  std::vector<std::vector<std::uint32_t>> out;
  for (const auto p : path_nodes) {
    std::vector<std::uint32_t> r;
    for (const auto n : tree.resolution(copath_child(p, leaf)))
      if (!joiner_nodes.contains(n)) r.push_back(n);
    out.push_back(std::move(r));
  }
  return out;
}

// The node must not be blank, as it is dereferenced without a check. Callers pass entries of a
// resolution or nodes they have just tested. The reference lives as long as the tree's node does.
const Bytes& node_public_key(const RatchetTree& tree, std::uint32_t index) {
  const Node& n = *tree.node(index);
  if (const auto* leaf = std::get_if<LeafNode>(&n)) return leaf->encryption_key;
  return std::get<ParentNode>(n).encryption_key;
}

// What the committer keeps from making a path: the part that is sent, and the secrets needed for
// the key schedule and for the joiners' Welcome.
struct BuiltPath {
  UpdatePath path;
  SecretBytes commit_secret;
  // One entry longer than path_nodes: secrets[i] belongs to path_nodes[i], and the extra last
  // entry is the commit secret.
  std::vector<SecretBytes> secrets;       // per path node
  std::vector<std::uint32_t> path_nodes;  // the filtered direct path
};

// The committer's side of an update path on `next` (proposals applied): new leaf and node keys,
// parent hashes, the signed leaf; then the provisional context's tree hash is known and the
// path secrets are encrypted under it. `provisional` is filled in by this call.
Result<BuiltPath, GroupError> build_path(const CipherSuite& suite, GroupState& next,
                                         std::uint32_t leaf, const LeafNode& old_leaf,
                                         const std::set<std::uint32_t>& joiner_nodes,
                                         ByteView signature_private_key, GroupContext& provisional,
                                         RandomSource& random) {
  BuiltPath out;
  out.path_nodes = next.tree.filtered_direct_path(leaf);
  const std::size_t n = out.path_nodes.size();
  // Both random values are drawn before work goes to the pool. The leaf key is independent of the
  // path secret chain; the chain starts at the lowest path node.
  auto leaf_private = MARVEK_TRY(random_secret(random, 32));
  auto first = MARVEK_TRY(random_secret(random, suite.hash_size()));
  out.secrets = MARVEK_TRY(path_secrets(suite, std::move(first), n));
  // The leaf's key pair is made beside the path's, and the tree's node hashes (which the new
  // keys do not change) beside both: they fill a thread the key pairs leave idle.
  std::optional<Result<NodeKey, GroupError>> leaf_result;
  std::vector<std::optional<Result<NodeKey, GroupError>>> results(n);
  std::optional<Result<std::vector<Bytes>, TreeError>> hashes_result;
  // Tasks 0 and 1 are the hashes and the leaf key, so path node i is task i + 2. The tasks read
  // `next.tree` and `out.secrets` and write to slots of their own; the tree must not be changed
  // until the call returns.
  parallel_for(n + 2, [&](std::size_t i) {
    if (i == 0) {
      hashes_result = next.tree.node_hashes(suite, parallel_for);
    } else if (i == 1) {
      leaf_result = node_key(suite, leaf_private.clone());
    } else {
      results[i - 2] = path_node_key(suite, out.secrets[i - 2].view());
    }
  });
  // Results are looked at only after the pool is done, in a fixed order, so a failure in several
  // tasks gives the same error each time.
  if (!*leaf_result) return fail(leaf_result->error());
  NodeKey leaf_key = std::move(**leaf_result);
  std::vector<NodeKey> keys;
  for (auto& r : results) {
    if (!*r) return fail(r->error());
    keys.push_back(std::move(**r));
  }
  std::vector<Bytes> publics;
  for (const auto& k : keys) publics.push_back(k.public_key);
  auto hashes = MARVEK_TRY(lift_group(std::move(*hashes_result)));
  // From here on `next.tree` carries the new path. The hashes passed in were taken before, which
  // is right for the sibling subtrees they are read for.
  const Bytes leaf_parent_hash =
      MARVEK_TRY(set_path_nodes(suite, next.tree, leaf, out.path_nodes, publics, hashes));

  LeafNode new_leaf = old_leaf;
  // The signature key, credential, capabilities and extensions carry over from the old leaf; only
  // what ties the leaf to this commit is replaced. The parent hash has to be set before signing,
  // since the signature covers it, together with the group id and leaf index.
  new_leaf.encryption_key = leaf_key.public_key;
  new_leaf.source = LeafNodeSource::Commit;
  new_leaf.lifetime = {};
  new_leaf.parent_hash = leaf_parent_hash;
  MARVEK_TRY_VOID(lift_group(sign_leaf_node(new_leaf, suite, signature_private_key,
                                            LeafPosition{next.context.group_id, leaf})));
  next.tree.node(2 * leaf) = Node(new_leaf);
  // The committer chose new keys for its leaf and its filtered path, and the remaining parents
  // above it are blank, so no earlier private key of its own is still of use.
  next.keys.clear();
  next.keys.emplace(2 * leaf, std::move(leaf_key));
  for (std::size_t i = 0; i < n; ++i) next.keys.emplace(out.path_nodes[i], std::move(keys[i]));

  // Only the leaf and its direct path differ from the tree the hashes were taken of, so one path
  // is rehashed instead of the whole tree. The result has to be in `provisional` before the
  // context is encoded below, as receivers decrypt the path secrets under that context.
  provisional.tree_hash = MARVEK_TRY(lift_group(next.tree.rehash_path(suite, hashes, leaf)));
  next.tree.keep_hashes(suite, std::move(hashes));
  const Bytes context = MARVEK_TRY(encoded_context(provisional));

  // The encryptions draw their randomness in path order here and run on the pool.
  const auto resolutions = path_resolutions(next.tree, leaf, out.path_nodes, joiner_nodes);
  // The randomness of an encapsulation recovers the path secret it carries.
  struct Job {
    // Index into the path nodes, not a tree index; it picks both the secret to encrypt and the
    // list its ciphertext goes to.
    std::size_t node;
    Bytes public_key;
    SecretBytes randomness;
  };
  std::vector<Job> jobs;
  // Builds one job per recipient key, path nodes bottom up and resolution order within each.
  // Drawing here on one thread keeps the random source out of the pool and makes the draws
  // independent of how tasks are scheduled.
  for (std::size_t i = 0; i < n; ++i)
    for (const auto r : resolutions[i]) {
      Job job{i, node_public_key(next.tree, r), SecretBytes(suite.hpke_seal_random_size())};
      MARVEK_TRY_VOID(lift_group(random.fill(job.randomness.mutable_view())));
      jobs.push_back(std::move(job));
    }
  std::vector<std::optional<Result<HpkeCiphertext, SuiteError>>> sealed(jobs.size());
  parallel_for(jobs.size(), [&](std::size_t j) {
    // Stands in for the random source inside the pool and hands out the bytes drawn for this job,
    // so tasks share no generator. It only views the job's buffer, which `jobs` owns until the
    // call returns.
    struct Preset final : RandomSource {
      ByteView bytes;
      Result<void, SuiteError> fill(std::span<std::uint8_t> target) override {
        std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
        return {};
      }
    } preset;
    preset.bytes = jobs[j].randomness.view();
    sealed[j] = suite.encrypt_with_label(jobs[j].public_key, "UpdatePathNode", context,
                                         out.secrets[jobs[j].node].view(), preset);
  });
  out.path.leaf_node = std::move(new_leaf);
  for (std::size_t i = 0; i < n; ++i) out.path.nodes.push_back(UpdatePathNode{publics[i], {}});
  // Jobs were queued in resolution order, so appending in job order puts each ciphertext at the
  // position where the receiver looks for it.
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (!*sealed[j]) return fail(GroupError::suite(sealed[j]->error()));
    out.path.nodes[jobs[j].node].encrypted_path_secret.push_back(std::move(**sealed[j]));
  }
  // Entry n follows the last path node and is the commit secret. It is cloned so that `secrets`
  // stays whole for the caller, which picks the joiners' path secrets from it.
  out.commit_secret = out.secrets[n].clone();
  return out;
}

// The receiver's side of an update path: the tree takes the path's keys and leaf, the parent
// hashes must match, and the path secret of the lowest path node above this member decrypts
// and derives the keys the path announces. Returns the commit secret.
Result<SecretBytes, GroupError> apply_path(const CipherSuite& suite, GroupState& next,
                                           std::uint32_t leaf, const UpdatePath& path,
                                           const std::set<std::uint32_t>& joiner_nodes,
                                           GroupContext& provisional) {
  const auto path_nodes = next.tree.filtered_direct_path(leaf);
  // Guards the indexing below: set_path_nodes() and the key comparison use one index for the
  // sender's nodes and the path computed here.
  if (path.nodes.size() != path_nodes.size()) return fail(GroupError::invalid_path());
  const auto resolutions = path_resolutions(next.tree, leaf, path_nodes, joiner_nodes);
  std::vector<Bytes> publics;
  for (const auto& node : path.nodes) publics.push_back(node.encryption_key);
  for (const auto& key : publics) MARVEK_TRY_VOID(lift_group(suite.check_hpke_public_key(key)));
  // Taken before the path is set, as in build_path(), and brought up to date along one path below.
  auto hashes = MARVEK_TRY(lift_group(next.tree.node_hashes(suite, parallel_for)));
  const Bytes leaf_parent_hash =
      MARVEK_TRY(set_path_nodes(suite, next.tree, leaf, path_nodes, publics, hashes));
  // Ties the leaf, and through its signature the committer, to the parent keys just placed in the
  // tree. On failure `next` is left half changed, which is harmless to the live group because it
  // is a clone.
  if (path.leaf_node.parent_hash != leaf_parent_hash) return fail(GroupError::invalid_path());
  next.tree.node(2 * leaf) = Node(path.leaf_node);
  provisional.tree_hash = MARVEK_TRY(lift_group(next.tree.rehash_path(suite, hashes, leaf)));
  next.tree.keep_hashes(suite, std::move(hashes));
  const Bytes context = MARVEK_TRY(encoded_context(provisional));

  // The lowest path node whose subtree holds this member.
  std::size_t first = 0;
  while (first < path_nodes.size() && !tree_math::in_subtree(2 * next.own_leaf, path_nodes[first]))
    ++first;
  if (first == path_nodes.size()) return fail(GroupError::invalid_path());
  const auto& resolution = resolutions[first];
  const auto& ciphertexts = path.nodes[first].encrypted_path_secret;
  // Ciphertexts are matched to keys by position alone, so a differing count would pair this
  // member's key with a ciphertext meant for someone else.
  if (ciphertexts.size() != resolution.size()) return fail(GroupError::invalid_path());
  std::optional<SecretBytes> secret;
  for (std::size_t k = 0; k < resolution.size(); ++k) {
    // The member may hold the key of a parent in the resolution or just that of its own leaf. The
    // first entry it has a key for is used, and a failure to decrypt there ends the call instead
    // of trying the next.
    const auto key = next.keys.find(resolution[k]);
    if (key == next.keys.end()) continue;
    auto opened =
        suite.decrypt_with_label(key->second.private_key.view(), "UpdatePathNode", context,
                                 ciphertexts[k].kem_output, ciphertexts[k].ciphertext);
    if (!opened) return fail(GroupError::suite(opened.error()));
    secret = SecretBytes(*opened);
    // The decrypted buffer is wiped as soon as its content is held in a SecretBytes.
    secure_wipe(opened->data(), opened->size());
    break;
  }
  if (!secret) return fail(GroupError::no_path_secret());
  // Path nodes from `first` up to the top are the ones this member may know. In the example above
  // that is 2 - 1 = 1 node, giving two secrets: that of node 3 and the commit secret.
  const std::size_t count = path_nodes.size() - first;
  auto secrets = MARVEK_TRY(path_secrets(suite, std::move(*secret), count));
  auto keys = MARVEK_TRY(path_keys(suite, secrets, count));
  for (std::size_t i = 0; i < count; ++i) {
    // A committer could announce a public key that does not belong to the secret it sent.
    // Comparing before storing keeps private keys in `next.keys` in step with the tree; the old
    // key of that node is then overwritten.
    if (keys[i].public_key != publics[first + i]) return fail(GroupError::invalid_path());
    next.keys.insert_or_assign(path_nodes[first + i], std::move(keys[i]));
  }
  return secrets[count].clone();
}

Result<std::vector<ExternalSender>, GroupError> senders_of(const std::vector<Extension>& ext,
                                                           const CredentialTypes& types) {
  // A group without the extension has an empty list, so the key lookup in process_opened() finds
  // no key for external senders.
  const Extension* e = find_extension(ext, kExtensionExternalSenders);
  if (e == nullptr) return std::vector<ExternalSender>();
  return read_external_senders(*e, types);
}

// Describes the epoch of `state`, so commit() passes the staged next state and not the live one.
// The signature is made last because it covers the fields set before it, and the signer index must
// name the leaf whose key signs.
Result<GroupInfo, GroupError> make_group_info(const CipherSuite& suite, const GroupState& state,
                                              ByteView signature_private_key, bool external_pub) {
  GroupInfo info;
  info.group_context = state.context;
  if (external_pub) {
    // The pair is derived from the epoch's external secret and only the public half is put in the
    // info. Members derive the same private key again in stage_commit() when somebody joins with
    // it.
    const auto priv =
        MARVEK_TRY(lift_group(suite.derive_hpke_private_key(state.secrets.external_secret.view())));
    const Bytes pub = MARVEK_TRY(lift_group(suite.hpke_public_key(priv.view())));
    info.extensions.push_back(MARVEK_TRY(make_external_pub(pub)));
  }
  info.confirmation_tag = state.confirmation_tag;
  info.signer = state.own_leaf;
  MARVEK_TRY_VOID(sign_group_info(info, suite, signature_private_key));
  return info;
}

// The secrets, confirmation tag and interim hash of the epoch after a commit.
// `tree_hash` is the provisional context's when a path was applied (the tree is final then).
Result<void, GroupError> finish_epoch(const CipherSuite& suite, GroupState& next,
                                      ByteView init_secret, ByteView commit_secret,
                                      ByteView confirmed, const Bytes* tree_hash) {
  // Order matters in this function. Epoch, tree hash and confirmed transcript hash must be in the
  // context before it is encoded, as the secrets are derived from those bytes; the tag needs the
  // new confirmation key, and the interim hash needs the tag.
  next.context.epoch += 1;
  next.context.tree_hash =
      tree_hash != nullptr ? *tree_hash : MARVEK_TRY(lift_group(next.tree.tree_hash(suite)));
  next.context.confirmed_transcript_hash = to_bytes(confirmed);
  const Bytes context = MARVEK_TRY(encoded_context(next.context));
  next.secrets =
      MARVEK_TRY(lift_group(derive_epoch_secrets(suite, init_secret, commit_secret, context)));
  next.confirmation_tag = confirmation_tag(suite, next.secrets.confirmation_key.view(), confirmed);
  next.interim_transcript_hash = MARVEK_TRY(interim_hash(suite, confirmed, next.confirmation_tag));
  // Proposals are valid for one epoch only, so those not in the commit lapse with it. Keys are
  // pruned here since proposals and path may have changed or blanked their nodes.
  next.proposals.clear();
  prune_keys(next.keys, next.tree);
  return {};
}

}  // namespace

// A full copy that shares no secrets with the original, which lets a commit be staged, fail or be
// discarded without touching the live state. A field added to GroupState must be copied here as
// well, or staged epochs would start without it.
GroupState GroupState::clone() const {
  GroupState out;
  out.cipher_suite = cipher_suite;
  out.context = context;
  out.tree = tree;
  out.own_leaf = own_leaf;
  for (const auto& [index, key] : keys)
    out.keys.emplace(index, NodeKey{key.public_key, key.private_key.clone()});
  out.secrets = clone_secrets(secrets);
  out.confirmation_tag = confirmation_tag;
  out.interim_transcript_hash = interim_transcript_hash;
  out.proposals = proposals;
  out.active = active;
  return out;
}

// Keeps a pointer to the suite, which must therefore outlive the group. The object cannot seal or
// open messages until enter_epoch() has built its framer.
Group::Group(const CipherSuite& suite, GroupConfig config, GroupState state)
    : suite_(&suite), config_(std::move(config)), state_(std::move(state)) {}

Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

// Rebuilds what is derived from state_ and has to be called after each replacement of it. A
// removed member gets no framer; the methods that use framer_ check state_.active before they do.
// The framer receives clones of its secrets, so state_ stays complete for later cloning.
Result<void, GroupError> Group::enter_epoch() {
  external_senders_ =
      MARVEK_TRY(senders_of(state_.context.extensions, config_.framing.credential_types));
  if (!state_.active) {
    framer_.reset();
    return {};
  }
  FramingSecrets secrets{state_.secrets.encryption_secret.clone(),
                         state_.secrets.sender_data_secret.clone(),
                         state_.secrets.membership_key.clone()};
  auto framer = MARVEK_TRY(lift_group(EpochFramer::create(
      *suite_, state_.context, state_.tree.leaf_count(), std::move(secrets), config_.framing)));
  framer_ = std::make_unique<EpochFramer>(std::move(framer));
  return {};
}

// Starts a group of one at epoch 0. There is no commit behind this epoch, so its epoch secret is
// random instead of derived, and the confirmation tag is made over an empty transcript hash. The
// signing key must be the private half of leaf.signature_key, or others will refuse the leaf.
Result<Group, GroupError> Group::create(const CipherSuite& suite, GroupConfig config,
                                        Bytes group_id, const LeafParams& leaf,
                                        ByteView signature_private_key,
                                        std::vector<Extension> extensions, RandomSource& random) {
  MARVEK_TRY_VOID(check_unique_extensions(extensions));
  GroupState state;
  state.cipher_suite = suite.id();
  auto leaf_private = MARVEK_TRY(random_secret(random, 32));
  auto leaf_key = MARVEK_TRY(node_key(suite, std::move(leaf_private)));
  LeafNode node;
  node.encryption_key = leaf_key.public_key;
  node.signature_key = leaf.signature_key;
  node.credential = leaf.credential;
  node.capabilities = leaf.capabilities;
  node.source = LeafNodeSource::KeyPackage;
  node.lifetime = leaf.lifetime;
  node.extensions = leaf.extensions;
  MARVEK_TRY_VOID(lift_group(sign_leaf_node(node, suite, signature_private_key)));
  // The creator has to meet the conditions its own extensions put on members. Checked before the
  // extensions are moved into the context further down.
  if (const auto required = MARVEK_TRY(required_capabilities_of(extensions)))
    MARVEK_TRY_VOID(check_required_capabilities(node.capabilities, *required));
  MARVEK_TRY_VOID(check_supports_extensions(node.capabilities, extensions));
  state.tree = RatchetTree(1);
  state.tree.node(0) = Node(std::move(node));
  state.keys.emplace(0, std::move(leaf_key));
  state.context.cipher_suite = suite.id();
  state.context.group_id = std::move(group_id);
  state.context.epoch = 0;
  // Needs the finished leaf in the tree; a tree hash taken earlier would not match what joiners
  // compute from the exported tree.
  state.context.tree_hash = MARVEK_TRY(lift_group(state.tree.tree_hash(suite)));
  state.context.extensions = std::move(extensions);
  auto epoch_secret = MARVEK_TRY(random_secret(random, suite.hash_size()));
  state.secrets =
      MARVEK_TRY(lift_group(epoch_secrets_from_epoch_secret(suite, std::move(epoch_secret))));
  state.confirmation_tag = confirmation_tag(suite, state.secrets.confirmation_key.view(), {});
  state.interim_transcript_hash = MARVEK_TRY(interim_hash(suite, {}, state.confirmation_tag));
  Group group(suite, std::move(config), std::move(state));
  MARVEK_TRY_VOID(group.enter_epoch());
  return group;
}

// The value depends on the epoch's exporter secret, so the same label and context give a different
// result after a commit is merged.
Result<SecretBytes, GroupError> Group::export_secret(std::string_view label, ByteView context,
                                                     std::size_t length) const {
  if (!state_.active) return fail(GroupError::inactive());
  return lift_group(
      mls_exporter(*suite_, state_.secrets.exporter_secret.view(), label, context, length));
}

Result<GroupInfo, GroupError> Group::group_info(ByteView signature_private_key,
                                                bool external_pub) const {
  if (!state_.active) return fail(GroupError::inactive());
  return make_group_info(*suite_, state_, signature_private_key, external_pub);
}

// Seals a proposal and stores it in this member's own list under its reference. From then on
// seal_application() refuses to send until a commit moves the epoch on and clears the list.
Result<MlsMessage, GroupError> Group::propose(const Proposal& proposal,
                                              ByteView signature_private_key,
                                              RandomSource& random) {
  if (!state_.active) return fail(GroupError::inactive());
  // An update of this member's own leaf would need its new private key kept; it is not offered.
  if (std::holds_alternative<UpdateProposal>(proposal) ||
      std::holds_alternative<ExternalInitProposal>(proposal))
    return fail(
        GroupError::invalid_proposal_list(static_cast<std::uint16_t>(proposal_type(proposal))));
  const Bytes body = MARVEK_TRY(encode_proposal(proposal));
  OutgoingContent content;
  content.content_type = ContentType::Proposal;
  content.body = body;
  auto message = MARVEK_TRY(
      lift_group(framer_->seal(content, state_.own_leaf, signature_private_key, random)));
  // The reference covers the content as signed; rebuild it from the sealed message.
  AuthenticatedContent authenticated;
  // The format is read from the sealed message because the signature and the reference both depend
  // on it.
  authenticated.wire_format = message.wire_format;
  authenticated.content.group_id = state_.context.group_id;
  authenticated.content.epoch = state_.context.epoch;
  authenticated.content.sender = Sender{SenderType::Member, state_.own_leaf};
  authenticated.content.content_type = ContentType::Proposal;
  authenticated.content.body = body;
  const Bytes context = MARVEK_TRY(encoded_context(state_.context));
  authenticated.auth.signature = MARVEK_TRY(lift_group(sign_framed_content(
      *suite_, signature_private_key, message.wire_format, authenticated.content, context)));
  const Bytes ref = MARVEK_TRY(make_proposal_ref(*suite_, authenticated));
  state_.proposals.add(StoredProposal{ref, proposal, authenticated.content.sender});
  return message;
}

// Makes a commit and stages the epoch it leads to, leaving state_ as it is. The caller sends the
// result and then calls merge_pending_commit(), or discard_pending_commit() if another commit
// wins. Just one commit can be pending; an error on the way stages nothing.
Result<CommitOutput, GroupError> Group::commit(const CommitOptions& options,
                                               ByteView signature_private_key,
                                               RandomSource& random) {
  if (!state_.active) return fail(GroupError::inactive());
  if (pending_) return fail(GroupError::commit_pending());
  const Sender self{SenderType::Member, state_.own_leaf};
  std::vector<StoredProposal> proposals;
  Commit commit;
  const std::uint64_t now = now_of(config_);
  if (options.include_stored) {
    for (const auto& p : state_.proposals.all()) proposals.push_back(p);
    // Every valid proposal of the epoch goes in. One that no commit can carry (the removal of a
    // blank leaf, a second one of the same leaf, an expired key package) is left out, one at a
    // time in arrival order; kept, it would stop every commit and, pending, every message.
    if (!validate_commit_proposals(*suite_, state_, proposals, self, now, nullptr)) {
      // Whether a proposal is valid depends on those already chosen, so the growing list is
      // checked anew for each candidate. With removals of leaf 3 twice and then an add, the first
      // removal stays, the second is popped, and the add is judged beside the first only.
      std::vector<StoredProposal> valid;
      for (auto& p : proposals) {
        valid.push_back(std::move(p));
        if (!validate_commit_proposals(*suite_, state_, valid, self, now, nullptr))
          valid.pop_back();
      }
      proposals = std::move(valid);
    }
    for (const auto& p : proposals) commit.proposals.emplace_back(p.ref);
  }
  // Proposals given by the caller travel inside the commit, stored ones by reference. Both lists
  // must keep the same order, since receivers rebuild theirs from the commit and the order decides
  // the joiners' leaves. An invalid one here is not dropped but fails the whole commit.
  for (const auto& p : options.proposals) {
    proposals.push_back(StoredProposal{{}, p, self});
    commit.proposals.emplace_back(p);
  }
  // The path leaf is built below with a fresh key; it keeps this member's signature key.
  MARVEK_TRY_VOID(validate_commit_proposals(*suite_, state_, proposals, self, now, nullptr));

  GroupState next = state_.clone();
  const Applied applied = apply_proposals(next, proposals);
  std::set<std::uint32_t> joiner_nodes;
  for (const auto& [index, kp] : applied.joiners) joiner_nodes.insert(2 * index);
  // The context the path secrets are encrypted under: next epoch and new extensions, but still the
  // old confirmed transcript hash. The new one cannot be used, as it covers the commit that
  // carries those ciphertexts. build_path() fills in the tree hash.
  GroupContext provisional = next.context;
  provisional.epoch += 1;
  const LeafNode& old_leaf = *state_.tree.leaf(state_.own_leaf);
  auto built = MARVEK_TRY(build_path(*suite_, next, state_.own_leaf, old_leaf, joiner_nodes,
                                     signature_private_key, provisional, random));
  // Runs after the path is in place, so that the fresh keys are compared with those that stay in
  // the tree.
  MARVEK_TRY_VOID(lift_group(check_distinct_encryption_keys(next.tree)));
  commit.path = built.path;

  const Bytes body = MARVEK_TRY(encode_commit(commit));
  FramedContent framed;
  framed.group_id = state_.context.group_id;
  framed.epoch = state_.context.epoch;
  framed.sender = self;
  framed.authenticated_data = options.authenticated_data;
  framed.content_type = ContentType::Commit;
  framed.body = body;
  // Has to be the format the framer will seal handshake messages in, because signature and
  // transcript hash both cover it.
  const WireFormat wire_format = config_.framing.wire_formats.handshake_as_public
                                     ? WireFormat::PublicMessage
                                     : WireFormat::PrivateMessage;
  // The commit is a message of the current epoch, so it is signed under the current context
  // although it leads to the next one.
  const Bytes context = MARVEK_TRY(encoded_context(state_.context));
  const Bytes signature = MARVEK_TRY(lift_group(
      sign_framed_content(*suite_, signature_private_key, wire_format, framed, context)));
  // Starts from the live state's interim hash and includes the signature just made, so it can be
  // computed only now. The init secret below likewise comes from the epoch being left.
  const Bytes confirmed = MARVEK_TRY(
      confirmed_hash(*suite_, state_.interim_transcript_hash, wire_format, framed, signature));
  MARVEK_TRY_VOID(finish_epoch(*suite_, next, state_.secrets.init_secret.view(),
                               built.commit_secret.view(), confirmed, &provisional.tree_hash));

  OutgoingContent outgoing;
  outgoing.content_type = ContentType::Commit;
  outgoing.body = body;
  outgoing.authenticated_data = options.authenticated_data;
  outgoing.confirmation_tag = next.confirmation_tag;
  // The framer would sign the same content over the same context again.
  const bool same_context = MARVEK_TRY(encoded_context(framer_->context())) == context;
  CommitOutput out;
  out.commit =
      MARVEK_TRY(lift_group(framer_->seal(outgoing, state_.own_leaf, signature_private_key, random,
                                          same_context ? ByteView(signature) : ByteView())));
  // Made from the staged state: joiners enter the new epoch, so the info must carry its context
  // and confirmation tag.
  const GroupInfo info =
      MARVEK_TRY(make_group_info(*suite_, next, signature_private_key, options.external_pub));
  out.group_info = MARVEK_TRY(group_info_message(info));
  if (!applied.joiners.empty()) {
    std::vector<WelcomeRecipient> recipients;
    for (const auto& [index, kp] : applied.joiners) {
      WelcomeRecipient r;
      const Bytes encoded = MARVEK_TRY(lift_group(encode_key_package(*kp)));
      r.key_package_ref = MARVEK_TRY(lift_group(suite_->make_key_package_ref(encoded)));
      r.init_key = kp->init_key;
      // Path nodes run bottom up, so the first one covering the joiner is its lowest common
      // ancestor with the committer. With path nodes 1 and 3 and a joiner at leaf 3 (node 6), node
      // 1 is passed over and secrets[1], that of node 3, is sent. The joiner derives the nodes
      // above from it.
      for (std::size_t i = 0; i < built.path_nodes.size(); ++i)
        if (tree_math::in_subtree(2 * index, built.path_nodes[i])) {
          r.path_secret = built.secrets[i].clone();
          break;
        }
      recipients.push_back(std::move(r));
    }
    const Welcome welcome = MARVEK_TRY(
        seal_welcome(*suite_, info, next.secrets.joiner_secret.view(), recipients, random));
    out.welcome = MARVEK_TRY(welcome_message(welcome));
  }
  out.epoch = next.context.epoch;
  // Comes last, since applied.joiners points into the proposals moved here and since a failure
  // above must leave no pending commit.
  pending_.reset(new StagedCommit(std::move(next), std::move(proposals), self));
  return out;
}

// The staged commit is taken out before merging, so pending_ is empty afterwards even if the merge
// fails.
Result<void, GroupError> Group::merge_pending_commit() {
  if (!pending_) return fail(GroupError::no_pending_commit());
  auto staged = std::move(*pending_);
  pending_.reset();
  return merge(std::move(staged));
}

void Group::discard_pending_commit() noexcept { pending_.reset(); }

// Puts a staged commit in force, whether made by commit() or returned by process(). If two were
// staged in epoch 7, both lead to 8; once one is merged the other no longer fits, as 9 is expected
// then.
Result<void, GroupError> Group::merge(StagedCommit staged) {
  // Only a commit staged in this epoch of this group moves it on.
  if (staged.next_.context.group_id != state_.context.group_id ||
      staged.next_.context.epoch != state_.context.epoch + 1)
    return fail(GroupError::unexpected_message());
  GroupState previous = std::move(state_);
  state_ = std::move(staged.next_);
  // If the new epoch cannot be set up, the previous state is put back and the first error is
  // returned.
  if (auto r = enter_epoch(); !r) {
    state_ = std::move(previous);
    MARVEK_TRY_VOID(enter_epoch());
    return r;
  }
  // A commit of our own that was still waiting was built on the epoch just left and cannot be
  // merged any more.
  pending_.reset();
  return {};
}

Result<MlsMessage, GroupError> Group::seal_application(ByteView data,
                                                       ByteView signature_private_key,
                                                       RandomSource& random,
                                                       ByteView authenticated_data) {
  if (!state_.active) return fail(GroupError::inactive());
  // Application data waits until known proposals are committed; otherwise it could still be
  // encrypted to a member whose removal is already proposed.
  if (!state_.proposals.empty()) return fail(GroupError::proposals_pending());
  OutgoingContent content;
  content.content_type = ContentType::Application;
  content.body = data;
  content.authenticated_data = authenticated_data;
  auto message = MARVEK_TRY(
      lift_group(framer_->seal_private(content, state_.own_leaf, signature_private_key, random)));
  return as_mls_message(std::move(message));
}

// Opens one message from another member, an external sender or a joiner. A proposal is stored at
// once, but a commit comes back staged and changes nothing until the caller passes it to merge().
Result<Incoming, GroupError> Group::process(const MlsMessage& message) {
  if (!state_.active) return fail(GroupError::inactive());
  if (message.wire_format != WireFormat::PrivateMessage) return process_opened(message);
  // Opening a private message derives and uses ratchet keys; whatever refuses the message, the
  // secret tree goes back to where it was.
  codec::Writer saved;
  MARVEK_TRY_VOID(lift_group(framer_->write_ratchets(saved)));
  // The serialized ratchet state is key material, so it is held in a SecretBytes and the writer's
  // plain buffer is wiped.
  Bytes bytes = std::move(saved).take();
  const SecretBytes ratchets(bytes);
  secure_wipe(bytes.data(), bytes.size());
  auto result = process_opened(message);
  if (!result && framer_) {
    codec::Reader reader(ratchets.view());
    MARVEK_TRY_VOID(lift_group(framer_->read_ratchets(reader)));
  }
  return result;
}

Result<Incoming, GroupError> Group::process_opened(const MlsMessage& message) {
  // A new member's commit is signed by the leaf its own path carries.
  std::optional<Commit> external_commit;
  if (const auto* m = std::get_if<PublicMessage>(&message.body);
      m != nullptr && m->content.sender.type == SenderType::NewMemberCommit) {
    if (m->content.content_type != ContentType::Commit)
      return fail(GroupError::unexpected_message());
    // Decoded before the signature is checked, because the key to check it with is inside the
    // path. Nothing is acted on until framer_->open() has succeeded with that key.
    external_commit = MARVEK_TRY(decode_commit(m->content.body, config_.framing.credential_types));
    if (!external_commit->path) return fail(GroupError::path_required());
  }
  // Finds the signature key for the sender the message names. An index out of range, a blank leaf
  // or an unlisted external sender gives nullopt, meaning there is no key to verify with.
  const SignatureKeyLookup keys = [&](const Sender& sender) -> std::optional<Bytes> {
    switch (sender.type) {
      case SenderType::Member:
        if (sender.index < state_.tree.leaf_count())
          if (const LeafNode* leaf = state_.tree.leaf(sender.index)) return leaf->signature_key;
        return std::nullopt;
      case SenderType::External:
        if (sender.index < external_senders_.size())
          return external_senders_[sender.index].signature_key;
        return std::nullopt;
      case SenderType::NewMemberCommit:
        if (external_commit) return external_commit->path->leaf_node.signature_key;
        return std::nullopt;
      default:
        return std::nullopt;
    }
  };
  // Only private messages move a ratchet, and only once they proved authentic; a public
  // handshake message refused below leaves the group as it was.
  auto opened = framer_->open(message, keys);
  if (!opened) {
    // The framing error carries the sender type as its first number and the sender index as its
    // second. For external senders it is turned into an error of its own that names the index.
    if (opened.error().kind() == FramingError::Kind::UnknownSender &&
        opened.error().first_number() == static_cast<std::uint8_t>(SenderType::External))
      return fail(GroupError::unknown_external_sender(
          static_cast<std::uint32_t>(opened.error().second_number())));
    return fail(GroupError::framing(opened.error()));
  }
  AuthenticatedContent& content = *opened;
  const Sender& sender = content.content.sender;
  // Messages of this member are not taken back in: its own commit takes effect through
  // merge_pending_commit(), and its own proposals were stored when they were sent.
  if (sender.type == SenderType::Member && sender.index == state_.own_leaf)
    return fail(GroupError::unexpected_message());
  switch (content.content.content_type) {
    case ContentType::Application:
      if (sender.type != SenderType::Member) return fail(GroupError::unexpected_message());
      // Moved, not copied: the message's plaintext is left in one place only.
      return Incoming(ApplicationMessage{sender.index, std::move(content.content.body),
                                         content.content.authenticated_data});
    case ContentType::Proposal: {
      if (sender.type != SenderType::Member && sender.type != SenderType::External)
        return fail(GroupError::unexpected_message());
      auto proposal =
          MARVEK_TRY(decode_proposal(content.content.body, config_.framing.credential_types));
      const ProposalType type = proposal_type(proposal);
      // An update replaces the sender's own leaf, which an external sender does not have, and
      // ExternalInit belongs inside a joiner's own commit.
      if (sender.type == SenderType::External &&
          (type == ProposalType::Update || type == ProposalType::ExternalInit))
        return fail(GroupError::unexpected_message());
      StoredProposal stored{MARVEK_TRY(make_proposal_ref(*suite_, content)), std::move(proposal),
                            sender};
      // Stored before it is moved into the result, so a later commit can name it by reference.
      state_.proposals.add(stored);
      return Incoming(ReceivedProposal{std::move(stored)});
    }
    case ContentType::Commit: {
      Commit commit =
          external_commit
              ? std::move(*external_commit)
              : MARVEK_TRY(decode_commit(content.content.body, config_.framing.credential_types));
      return Incoming(MARVEK_TRY(stage_commit(content, commit)));
    }
  }
  return fail(GroupError::unexpected_message());
}

// Works out the epoch a received commit leads to and returns it staged, with state_ unchanged. The
// steps mirror commit() and join_external(): proposals, path, transcript hash, key schedule. The
// confirmation tag at the end shows whether both sides arrived at the same secrets.
Result<StagedCommit, GroupError> Group::stage_commit(const AuthenticatedContent& content,
                                                     const Commit& commit) {
  const Sender committer = content.content.sender;
  const bool external = committer.type == SenderType::NewMemberCommit;
  if (committer.type != SenderType::Member && !external)
    return fail(GroupError::unexpected_message());
  std::vector<StoredProposal> proposals;
  for (const auto& item : commit.proposals) {
    if (const auto* ref = std::get_if<Bytes>(&item)) {
      // A joiner is not yet in the group, so its commit has to carry its proposals in full. For
      // members, a reference to a proposal this member has not received cannot be resolved and
      // fails the commit.
      if (external) return fail(GroupError::invalid_proposal_list(0));
      const StoredProposal* stored = state_.proposals.find(*ref);
      if (stored == nullptr) return fail(GroupError::unknown_proposal());
      proposals.push_back(*stored);
    } else {
      proposals.push_back(StoredProposal{{}, std::get<Proposal>(item), committer});
    }
  }
  MARVEK_TRY_VOID(validate_commit_proposals(*suite_, state_, proposals, committer, now_of(config_),
                                            commit.path ? &commit.path->leaf_node : nullptr));
  if (path_required(proposals) && !commit.path) return fail(GroupError::path_required());

  GroupState next = state_.clone();
  const Applied applied = apply_proposals(next, proposals);
  // For a joiner the index in the sender is not a leaf. Its place is the leftmost blank leaf once
  // the proposals are applied, the same choice join_external() makes, so removals can decide where
  // it lands.
  std::uint32_t committer_leaf = committer.index;
  if (external) {
    committer_leaf = next.tree.leftmost_blank_leaf();
    add_leaf(next.tree, committer_leaf, commit.path->leaf_node);
  }
  std::set<std::uint32_t> joiner_nodes;
  for (const auto& [index, kp] : applied.joiners) joiner_nodes.insert(2 * index);
  // Only an active member objects to a commit from its own leaf: if the commit removes this
  // member, the joiner may rightly take over the leaf just freed.
  if (next.active && next.own_leaf == committer_leaf) return fail(GroupError::unexpected_message());

  SecretBytes commit_secret(suite_->hash_size());
  std::optional<Bytes> path_tree_hash;
  if (commit.path) {
    // The signature of a leaf from a commit covers group and position, so the check needs the leaf
    // index settled above.
    MARVEK_TRY_VOID(lift_group(
        validate_leaf_node(commit.path->leaf_node, *suite_, LeafNodeSource::Commit, std::nullopt,
                           LeafPosition{state_.context.group_id, committer_leaf})));
    // Uses the extensions of the next context, so requirements changed by this very commit already
    // apply to the committer's new leaf.
    if (const auto required = MARVEK_TRY(required_capabilities_of(next.context.extensions)))
      MARVEK_TRY_VOID(check_required_capabilities(commit.path->leaf_node.capabilities, *required));
    if (!next.active) {
      // A removed member learns nothing of the new epoch.
      blank_path(next.tree, committer_leaf);
      next.tree.node(2 * committer_leaf) = Node(commit.path->leaf_node);
    } else {
      GroupContext provisional = next.context;
      provisional.epoch += 1;
      commit_secret = MARVEK_TRY(
          apply_path(*suite_, next, committer_leaf, *commit.path, joiner_nodes, provisional));
      // Handed to finish_epoch() so the tree is not hashed again. Without a path this stays unset
      // and the hash is computed there.
      path_tree_hash = std::move(provisional.tree_hash);
    }
  }
  // A leaf or path key equal to a key that stays elsewhere in the tree is caught only here: the
  // proposal checks compare new leaves with leaves alone.
  if (next.active) MARVEK_TRY_VOID(lift_group(check_distinct_encryption_keys(next.tree)));
  const Bytes confirmed =
      MARVEK_TRY(confirmed_hash(*suite_, state_.interim_transcript_hash, content.wire_format,
                                content.content, content.auth.signature));
  // A removed member cannot derive the new secrets and so cannot check the confirmation tag; it
  // returns before the key schedule. Its state is inactive, and merging it makes enter_epoch()
  // drop the framer.
  if (!next.active) {
    next.context.epoch += 1;
    next.proposals.clear();
    next.keys.clear();
    // A removed member keeps no epoch's secrets: nothing it stores can read the group on.
    next.secrets = {};
    return StagedCommit(std::move(next), std::move(proposals), committer);
  }
  // A member's commit continues from the current epoch's init secret. For an external join it is
  // replaced by the value exported from the joiner's KEM output, since the joiner has no access to
  // the old init secret.
  SecretBytes init_secret = state_.secrets.init_secret.clone();
  if (external) {
    if (applied.external_init == nullptr) return fail(GroupError::invalid_proposal_list(6));
    const auto external_private = MARVEK_TRY(
        lift_group(suite_->derive_hpke_private_key(state_.secrets.external_secret.view())));
    init_secret = MARVEK_TRY(lift_group(
        suite_->hpke_receive_export(external_private.view(), applied.external_init->kem_output,
                                    as_bytes(kExternalInitLabel), suite_->hash_size())));
  }
  MARVEK_TRY_VOID(finish_epoch(*suite_, next, init_secret.view(), commit_secret.view(), confirmed,
                               path_tree_hash ? &*path_tree_hash : nullptr));
  // Covers the outcome of the steps above: a difference in tree, context, path secret or
  // transcript changes the tag. On a mismatch the clone is dropped and the live state remains.
  if (content.auth.confirmation_tag != next.confirmation_tag)
    return fail(GroupError::bad_confirmation_tag());
  return StagedCommit(std::move(next), std::move(proposals), committer);
}

// Builds the state of a new member from a Welcome without yet making a group of it, so the caller
// can look at the staged join first. `key_package` must be the bundle whose public part was added;
// its private keys are cloned or viewed, not taken.
Result<StagedJoin, GroupError> Group::stage_welcome(const CipherSuite& suite,
                                                    const GroupConfig& config,
                                                    const Welcome& welcome, ByteView tree,
                                                    const KeyPackageBundle& key_package) {
  const Bytes encoded = MARVEK_TRY(lift_group(encode_key_package(key_package.key_package)));
  // The reference tells open_welcome() which entry of the Welcome is meant for this key package.
  const Bytes ref = MARVEK_TRY(lift_group(suite.make_key_package_ref(encoded)));
  auto opened = MARVEK_TRY(open_welcome(suite, welcome, ref, key_package.init_private_key.view()));
  GroupInfo& info = opened.group_info;
  if (info.group_context.cipher_suite != suite.id())
    return fail(GroupError::wrong_suite(info.group_context.cipher_suite));
  GroupState state;
  state.cipher_suite = suite.id();
  state.tree = MARVEK_TRY(lift_group(
      import_tree(tree, suite, info.group_context.group_id, config.framing.credential_types)));
  // The tree arrives apart from the GroupInfo, so it is tied to it by its hash. The signer's key
  // is then read from that tree, which is why the signature can be checked only after the import.
  if (MARVEK_TRY(lift_group(state.tree.tree_hash(suite))) != info.group_context.tree_hash)
    return fail(GroupError::tree_hash_mismatch());
  if (info.signer >= state.tree.leaf_count() || state.tree.leaf(info.signer) == nullptr)
    return fail(GroupError::bad_group_info_signature());
  MARVEK_TRY_VOID(verify_group_info(info, suite, state.tree.leaf(info.signer)->signature_key));
  std::optional<std::uint32_t> own;
  // The entire leaf is compared and not just a key, so the place found is the one holding exactly
  // the leaf this key package offered.
  for (std::uint32_t i = 0; i < state.tree.leaf_count(); ++i)
    if (const LeafNode* leaf = state.tree.leaf(i);
        leaf && *leaf == key_package.key_package.leaf_node)
      own = i;
  if (!own) return fail(GroupError::no_matching_key_package());
  state.own_leaf = *own;
  state.context = info.group_context;
  const Bytes context = MARVEK_TRY(encoded_context(state.context));
  state.secrets = MARVEK_TRY(
      lift_group(epoch_secrets_from_joiner(suite, opened.secrets.joiner_secret.clone(), context)));
  // The tag is recomputed from the derived secrets and compared, which confirms that the joiner
  // secret belongs to this context. The interim hash is then made from it, ready for the next
  // commit.
  const Bytes tag = confirmation_tag(suite, state.secrets.confirmation_key.view(),
                                     state.context.confirmed_transcript_hash);
  if (tag != info.confirmation_tag) return fail(GroupError::bad_confirmation_tag());
  state.confirmation_tag = tag;
  state.interim_transcript_hash =
      MARVEK_TRY(interim_hash(suite, state.context.confirmed_transcript_hash, tag));
  state.keys.emplace(2 * state.own_leaf, NodeKey{key_package.key_package.leaf_node.encryption_key,
                                                 key_package.encryption_private_key.clone()});
  if (opened.secrets.path_secret) {
    // The secret is the one of the lowest common ancestor with the committer; the committer's
    // path above it carries keys that derive from it.
    std::vector<std::uint32_t> nodes;
    // Picks the set nodes on the signer's path that also cover this member, bottom up. With four
    // leaves, signer at leaf 0 and this member at leaf 3, the path is 1 and 3, and only node 3
    // covers node 6. Blank nodes have no secret in the chain and are skipped.
    for (const auto p : tree_math::direct_path(2 * info.signer, state.tree.leaf_count()))
      if (tree_math::in_subtree(2 * state.own_leaf, p) && state.tree.node(p)) nodes.push_back(p);
    if (nodes.empty()) return fail(GroupError::invalid_path());
    auto secrets =
        MARVEK_TRY(path_secrets(suite, opened.secrets.path_secret->clone(), nodes.size()));
    auto keys = MARVEK_TRY(path_keys(suite, secrets, nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // The derived public keys must equal those in the tree, or this member would hold private
      // keys that do not open what is encrypted to these nodes.
      if (keys[i].public_key != node_public_key(state.tree, nodes[i]))
        return fail(GroupError::invalid_path());
      state.keys.emplace(nodes[i], std::move(keys[i]));
    }
  }
  return StagedJoin(std::move(state), std::move(info));
}

// Turns a staged join into a working group by building its framer. The suite is passed again and
// must be the one the Welcome was staged with.
Result<Group, GroupError> Group::complete_join(const CipherSuite& suite, GroupConfig config,
                                               StagedJoin staged) {
  Group group(suite, std::move(config), std::move(staged.state_));
  MARVEK_TRY_VOID(group.enter_epoch());
  return group;
}

// Joins without a Welcome by making a commit that adds the joiner itself and removes the leaves in
// `removed`. The returned group is already in the epoch this commit creates, so it can talk to the
// others only once they have accepted the commit.
Result<ExternalJoinOutput, GroupError> Group::join_external(
    const CipherSuite& suite, GroupConfig config, const GroupInfo& group_info, ByteView tree,
    const LeafParams& leaf, ByteView signature_private_key,
    const std::vector<std::uint32_t>& removed, RandomSource& random) {
  if (group_info.group_context.cipher_suite != suite.id())
    return fail(GroupError::wrong_suite(group_info.group_context.cipher_suite));
  // Describes the current epoch as an outsider sees it: context and tree, but no epoch secrets. It
  // serves for validation and as the base for `next`.
  GroupState state;
  state.cipher_suite = suite.id();
  state.context = group_info.group_context;
  state.tree = MARVEK_TRY(lift_group(
      import_tree(tree, suite, state.context.group_id, config.framing.credential_types)));
  if (MARVEK_TRY(lift_group(state.tree.tree_hash(suite))) != state.context.tree_hash)
    return fail(GroupError::tree_hash_mismatch());
  if (group_info.signer >= state.tree.leaf_count() || state.tree.leaf(group_info.signer) == nullptr)
    return fail(GroupError::bad_group_info_signature());
  MARVEK_TRY_VOID(
      verify_group_info(group_info, suite, state.tree.leaf(group_info.signer)->signature_key));
  const Extension* pub = find_extension(group_info.extensions, kExtensionExternalPub);
  if (pub == nullptr) return fail(GroupError::no_external_pub());
  const Bytes external_pub = MARVEK_TRY(read_external_pub(*pub));
  // The GroupInfo carries the tag but no interim hash, so that is computed here; the commit's
  // transcript hash has to continue from it.
  state.interim_transcript_hash = MARVEK_TRY(
      interim_hash(suite, state.context.confirmed_transcript_hash, group_info.confirmation_tag));

  // The exported value takes the place of the init secret, and `kem_output` goes into the
  // ExternalInit proposal so that members can export the same value with the epoch's external
  // private key.
  auto [kem_output, init_secret] = MARVEK_TRY(lift_group(suite.hpke_send_export(
      external_pub, as_bytes(kExternalInitLabel), suite.hash_size(), random)));
  const Sender self{SenderType::NewMemberCommit, 0};
  std::vector<StoredProposal> proposals;
  Commit commit;
  proposals.push_back(StoredProposal{{}, ExternalInitProposal{kem_output}, self});
  for (const auto r : removed) proposals.push_back(StoredProposal{{}, RemoveProposal{r}, self});
  // Sent in full and not by reference, which stage_commit() demands of a joiner's commit.
  for (const auto& p : proposals) commit.proposals.emplace_back(p.proposal);
  // The leaf takes its encryption key and signature when the path is built.
  LeafNode placeholder;
  placeholder.signature_key = leaf.signature_key;
  placeholder.credential = leaf.credential;
  placeholder.capabilities = leaf.capabilities;
  placeholder.extensions = leaf.extensions;
  MARVEK_TRY_VOID(
      validate_commit_proposals(suite, state, proposals, self, now_of(config), &placeholder));

  GroupState next = state.clone();
  // The joiner is no member yet, so no Remove names its leaf; its leaf comes after them.
  next.own_leaf = UINT32_MAX;
  // The pointers returned are not needed, as this list holds no adds and the init secret is
  // already known.
  apply_proposals(next, proposals);
  next.active = true;
  // Chosen after the removals and the truncation, in step with stage_commit(). If the joiner
  // removes its own earlier leaf and no blank lies further left, it gets that place back.
  const std::uint32_t own = next.tree.leftmost_blank_leaf();
  add_leaf(next.tree, own, placeholder);
  next.own_leaf = own;
  GroupContext provisional = next.context;
  provisional.epoch += 1;
  // The placeholder takes the role of the old leaf, so build_path() copies its identity fields and
  // supplies key, parent hash and signature. No joiners are excluded from the path's recipients,
  // as this commit adds none.
  auto built = MARVEK_TRY(
      build_path(suite, next, own, placeholder, {}, signature_private_key, provisional, random));
  MARVEK_TRY_VOID(lift_group(check_distinct_encryption_keys(next.tree)));
  commit.path = built.path;

  FramedContent framed;
  framed.group_id = state.context.group_id;
  framed.epoch = state.context.epoch;
  framed.sender = self;
  framed.content_type = ContentType::Commit;
  framed.body = MARVEK_TRY(encode_commit(commit));
  const Bytes context = MARVEK_TRY(encoded_context(state.context));
  // There is no framer for the epoch being left, so the message is put together by hand. It goes
  // out as a public message because a joiner lacks the secrets to encrypt for that epoch.
  PublicMessage message;
  message.content = framed;
  message.auth.signature = MARVEK_TRY(lift_group(sign_framed_content(
      suite, signature_private_key, WireFormat::PublicMessage, framed, context)));
  const Bytes confirmed =
      MARVEK_TRY(confirmed_hash(suite, state.interim_transcript_hash, WireFormat::PublicMessage,
                                framed, message.auth.signature));
  MARVEK_TRY_VOID(finish_epoch(suite, next, init_secret.view(), built.commit_secret.view(),
                               confirmed, &provisional.tree_hash));
  // Known only after the key schedule of the new epoch has run. It can be filled in this late
  // because the signature and the confirmed hash do not include it.
  message.auth.confirmation_tag = next.confirmation_tag;
  // Describes the new epoch, with the external public key included so that the next one can join
  // in the same way.
  const GroupInfo info = MARVEK_TRY(make_group_info(suite, next, signature_private_key, true));
  MlsMessage info_message = MARVEK_TRY(group_info_message(info));
  Group group(suite, std::move(config), std::move(next));
  MARVEK_TRY_VOID(group.enter_epoch());
  return ExternalJoinOutput{std::move(group), as_mls_message(std::move(message)),
                            std::move(info_message)};
}

// The body is stored as encoded bytes, and the wire format alone tells how to read it;
// group_info_of() is the way back.
Result<MlsMessage, GroupError> group_info_message(const GroupInfo& info) {
  return MlsMessage{WireFormat::GroupInfo, UndecodedBody{MARVEK_TRY(encode_group_info(info))}};
}

Result<MlsMessage, GroupError> welcome_message(const Welcome& welcome) {
  return MlsMessage{WireFormat::Welcome, UndecodedBody{MARVEK_TRY(encode_welcome(welcome))}};
}

Result<GroupInfo, GroupError> group_info_of(const MlsMessage& message) {
  // GroupInfo and Welcome messages share this body type, so the wire format must be checked as
  // well as the variant. A message of another kind is refused before decoding.
  const auto* body = std::get_if<UndecodedBody>(&message.body);
  if (message.wire_format != WireFormat::GroupInfo || body == nullptr)
    return fail(GroupError::unexpected_message());
  return decode_group_info(body->bytes);
}

// The counterpart of welcome_message(), with the same double check as group_info_of().
Result<Welcome, GroupError> welcome_of(const MlsMessage& message) {
  const auto* body = std::get_if<UndecodedBody>(&message.body);
  if (message.wire_format != WireFormat::Welcome || body == nullptr)
    return fail(GroupError::unexpected_message());
  return decode_welcome(body->bytes);
}

}  // namespace marvek::mls

/*
 * Derives a message key and nonce for each leaf, kind and generation of an epoch, and gives up
 * each secret once it has been used. SecretTree::ratchet walks from the nearest node that still
 * holds a secret down to the leaf and turns the leaf secret into two SenderRatchets, which it
 * keeps for later calls. A SenderRatchet steps its secret forward by one generation at a time,
 * through next() in order or through get() for a chosen generation, and retains skipped keys
 * within a tolerance. The write_state and read_state pairs save and restore all this and must
 * agree field by field.
 */
#include "mls/schedule/secret_tree.hpp"

#include <array>
#include <utility>

#include "mls/tree/tree_math.hpp"

namespace marvek::mls {

namespace {

Result<SecretBytes, ScheduleError> lift(Result<SecretBytes, SuiteError> r) {
  if (!r) return fail(ScheduleError::suite(r.error()));
  return std::move(*r);
}

// Most significant byte first, the form in which a generation enters the derivations: 1000 becomes
// 00 00 03 E8.
std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

// The suite is held by pointer, so it must outlive the ratchet and its clones.
SenderRatchet::SenderRatchet(const CipherSuite& suite, SecretBytes secret, RatchetConfig config)
    : suite_(&suite), secret_(std::move(secret)), config_(config) {}

// Changes no state, so a second call gives the same key and nonce; callers must advance() before
// the next key is needed.
Result<KeyAndNonce, ScheduleError> SenderRatchet::derive_current() const {
  const auto generation = be32(generation_);
  KeyAndNonce out;
  out.generation = generation_;
  out.key = MARVEK_TRY(
      lift(suite_->expand_with_label(secret_.view(), "key", generation, suite_->aead_key_size())));
  out.nonce = MARVEK_TRY(lift(
      suite_->expand_with_label(secret_.view(), "nonce", generation, suite_->aead_nonce_size())));
  return out;
}

Result<void, ScheduleError> SenderRatchet::advance() {
  // The generation counter never wraps: a chain of 2^32 messages ends.
  if (generation_ == UINT32_MAX) return fail(ScheduleError::too_far_ahead(generation_));
  // The context is the generation being left, so the counter moves only after the derivation. If
  // that fails, secret and counter both stay as they were.
  secret_ = MARVEK_TRY(lift(
      suite_->expand_with_label(secret_.view(), "secret", be32(generation_), suite_->hash_size())));
  ++generation_;
  return {};
}

SenderRatchet SenderRatchet::clone() const {
  SenderRatchet copy(*suite_, secret_.clone(), config_);
  copy.generation_ = generation_;
  for (const auto& [generation, key] : retained_)
    copy.retained_.emplace(generation,
                           KeyAndNonce{key.generation, key.key.clone(), key.nonce.clone()});
  return copy;
}

// The key must be derived first, because advance() replaces the secret it comes from. At
// generation UINT32_MAX advance() fails, so that last key is never handed out.
Result<KeyAndNonce, ScheduleError> SenderRatchet::next() {
  auto out = MARVEK_TRY(derive_current());
  MARVEK_TRY_VOID(advance());
  return out;
}

// With a tolerance of 2 and a new ratchet, get(5) retains generations 3 and 4, returns 5 and
// leaves the counter at 6. A later get(3) takes the retained key; asking again reports it as
// reused, since 5 - 3 is within the tolerance, while get(2) is too old, since 5 - 2 is not.
Result<KeyAndNonce, ScheduleError> SenderRatchet::get(std::uint32_t generation) {
  if (generation < generation_) {
    if (const auto it = retained_.find(generation); it != retained_.end()) {
      KeyAndNonce out = std::move(it->second);
      // Erased on delivery, so a generation yields its key once.
      retained_.erase(it);
      return out;
    }
    // generation_ - 1 is the newest generation derived so far.
    if (generation_ - 1 - generation > config_.out_of_order_tolerance)
      return fail(ScheduleError::too_old(generation));
    return fail(ScheduleError::reused_generation(generation));
  }
  // The subtraction cannot wrap, as smaller generations have returned above. The check precedes
  // any step, so a refused jump leaves the ratchet unchanged and costs no derivations.
  if (generation - generation_ > config_.maximum_forward_distance)
    return fail(ScheduleError::too_far_ahead(generation));
  // Keys skipped on the way are kept only if they stay within the tolerance of `generation`.
  while (generation_ < generation) {
    if (generation - generation_ <= config_.out_of_order_tolerance) {
      auto skipped = MARVEK_TRY(derive_current());
      retained_.emplace(generation_, std::move(skipped));
    }
    MARVEK_TRY_VOID(advance());
  }
  auto out = MARVEK_TRY(next());
  // Drop what fell behind the tolerance of the newest generation.
  while (!retained_.empty() &&
         generation - retained_.begin()->first > config_.out_of_order_tolerance)
    retained_.erase(retained_.begin());
  return out;
}

SecretTree::SecretTree(const CipherSuite& suite, SecretBytes encryption_secret,
                       std::uint32_t leaves, RatchetConfig config)
    : suite_(&suite),
      leaves_(tree_math::full_leaves(leaves)),
      config_(config),
      nodes_(tree_math::node_width(leaves_)) {
  // Only the root starts with a secret; ratchet() fills the other nodes on demand.
  nodes_[tree_math::root(leaves_)] = std::move(encryption_secret);
}

// The pointer refers to an entry of ratchets_, so it must not be used after read_state replaces
// that map.
Result<SenderRatchet*, ScheduleError> SecretTree::ratchet(std::uint32_t leaf, RatchetKind kind) {
  if (leaf >= leaves_) return fail(ScheduleError::unknown_leaf(leaf));
  auto found = ratchets_.find(leaf);
  if (found == ratchets_.end()) {
    // Leaves occupy the even node indexes. In a tree of 8 leaves, leaf 2 is node 4 with the
    // ancestors 5, 3 and 7. The first call for it empties these and leaves secrets at the siblings
    // 11, 1 and 6, so a later call for leaf 3, which is node 6, needs no walk.
    const std::uint32_t target = 2 * leaf;
    // Walk down from the nearest ancestor that still holds its secret.
    auto path = tree_math::direct_path(target, leaves_);
    std::uint32_t top = target;
    std::size_t depth = 0;
    while (!nodes_[top]) {
      if (depth == path.size()) return fail(ScheduleError::unknown_leaf(leaf));
      top = path[depth++];
    }
    while (top != target) {
      const SecretBytes parent_secret = std::move(*nodes_[top]);
      // Moving out of an optional leaves it engaged, so it is reset as well; otherwise the search
      // above would take the spent node for one that holds a secret.
      nodes_[top].reset();
      const std::uint32_t left = tree_math::left(top), right = tree_math::right(top);
      nodes_[left] = MARVEK_TRY(lift(suite_->expand_with_label(
          parent_secret.view(), "tree", as_bytes("left"), suite_->hash_size())));
      nodes_[right] = MARVEK_TRY(lift(suite_->expand_with_label(
          parent_secret.view(), "tree", as_bytes("right"), suite_->hash_size())));
      top = tree_math::in_subtree(target, left) ? left : right;
    }
    // The leaf secret is consumed here too, so the two ratchets cannot be derived again and must
    // stay in ratchets_.
    const SecretBytes leaf_secret = std::move(*nodes_[target]);
    nodes_[target].reset();
    auto handshake = MARVEK_TRY(
        lift(suite_->expand_with_label(leaf_secret.view(), "handshake", {}, suite_->hash_size())));
    auto application = MARVEK_TRY(lift(
        suite_->expand_with_label(leaf_secret.view(), "application", {}, suite_->hash_size())));
    found =
        ratchets_
            .emplace(leaf, LeafRatchets{SenderRatchet(*suite_, std::move(handshake), config_),
                                        SenderRatchet(*suite_, std::move(application), config_)})
            .first;
  }
  return kind == RatchetKind::Handshake ? &found->second.handshake : &found->second.application;
}

// Suite and config are not written; read_state gets them from its caller, who must supply the same
// ones.
Result<void, CodecError> SenderRatchet::write_state(codec::Writer& writer) const {
  MARVEK_TRY_VOID(writer.vector(secret_.view()));
  writer.u32(generation_);
  writer.u32(static_cast<std::uint32_t>(retained_.size()));
  for (const auto& [generation, key] : retained_) {
    writer.u32(generation);
    MARVEK_TRY_VOID(writer.vector(key.key.view()));
    MARVEK_TRY_VOID(writer.vector(key.nonce.view()));
  }
  return {};
}

Result<SenderRatchet, CodecError> SenderRatchet::read_state(const CipherSuite& suite,
                                                            RatchetConfig config,
                                                            codec::Reader& reader) {
  SenderRatchet ratchet(suite, SecretBytes(MARVEK_TRY(reader.vector("ratchet_secret"))), config);
  ratchet.generation_ = MARVEK_TRY(reader.u32("generation"));
  const std::uint32_t retained = MARVEK_TRY(reader.u32("retained"));
  for (std::uint32_t i = 0; i < retained; ++i) {
    KeyAndNonce key;
    key.generation = MARVEK_TRY(reader.u32("generation"));
    key.key = SecretBytes(MARVEK_TRY(reader.vector("key")));
    key.nonce = SecretBytes(MARVEK_TRY(reader.vector("nonce")));
    // Copied out so that the map key does not depend on an object being moved in the same call. If
    // a generation appears twice, emplace keeps the first entry.
    const std::uint32_t generation = key.generation;
    ratchet.retained_.emplace(generation, std::move(key));
  }
  return ratchet;
}

Result<void, CodecError> SecretTree::write_state(codec::Writer& writer) const {
  writer.u32(static_cast<std::uint32_t>(nodes_.size()));
  for (const auto& node : nodes_) {
    writer.optional(node.has_value());
    if (node) MARVEK_TRY_VOID(writer.vector(node->view()));
  }
  writer.u32(static_cast<std::uint32_t>(ratchets_.size()));
  for (const auto& [leaf, r] : ratchets_) {
    writer.u32(leaf);
    MARVEK_TRY_VOID(r.handshake.write_state(writer));
    MARVEK_TRY_VOID(r.application.write_state(writer));
  }
  return {};
}

// The tree must already be built with the same suite, config and leaf count as the saved one,
// because the state carries only nodes and ratchets.
Result<void, CodecError> SecretTree::read_state(codec::Reader& reader) {
  const std::uint32_t count = MARVEK_TRY(reader.u32("nodes"));
  // The node count follows from the leaf count, 15 nodes for 8 leaves, so a state from a tree of
  // another size is refused before anything is allocated for it.
  if (count != nodes_.size()) return fail(CodecError::invalid_value("nodes"));
  std::vector<std::optional<SecretBytes>> nodes(count);
  for (auto& node : nodes)
    if (MARVEK_TRY(reader.optional("node"))) node = SecretBytes(MARVEK_TRY(reader.vector("node")));
  std::map<std::uint32_t, LeafRatchets> ratchets;
  const std::uint32_t leaves = MARVEK_TRY(reader.u32("ratchets"));
  for (std::uint32_t i = 0; i < leaves; ++i) {
    const std::uint32_t leaf = MARVEK_TRY(reader.u32("leaf"));
    if (leaf >= leaves_) return fail(CodecError::invalid_value("leaf"));
    auto handshake = MARVEK_TRY(SenderRatchet::read_state(*suite_, config_, reader));
    auto application = MARVEK_TRY(SenderRatchet::read_state(*suite_, config_, reader));
    ratchets.insert_or_assign(leaf, LeafRatchets{std::move(handshake), std::move(application)});
  }
  // Both members are replaced only after everything has been read, so a failure part way leaves
  // the tree as it was.
  nodes_ = std::move(nodes);
  ratchets_ = std::move(ratchets);
  return {};
}

}  // namespace marvek::mls

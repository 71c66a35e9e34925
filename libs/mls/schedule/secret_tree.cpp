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

std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

SenderRatchet::SenderRatchet(const CipherSuite& suite, SecretBytes secret, RatchetConfig config)
    : suite_(&suite), secret_(std::move(secret)), config_(config) {}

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

Result<KeyAndNonce, ScheduleError> SenderRatchet::next() {
  auto out = MARVEK_TRY(derive_current());
  MARVEK_TRY_VOID(advance());
  return out;
}

Result<KeyAndNonce, ScheduleError> SenderRatchet::get(std::uint32_t generation) {
  if (generation < generation_) {
    if (const auto it = retained_.find(generation); it != retained_.end()) {
      KeyAndNonce out = std::move(it->second);
      retained_.erase(it);
      return out;
    }
    // generation_ - 1 is the newest generation derived so far.
    if (generation_ - 1 - generation > config_.out_of_order_tolerance)
      return fail(ScheduleError::too_old(generation));
    return fail(ScheduleError::reused_generation(generation));
  }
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
  nodes_[tree_math::root(leaves_)] = std::move(encryption_secret);
}

Result<SenderRatchet*, ScheduleError> SecretTree::ratchet(std::uint32_t leaf, RatchetKind kind) {
  if (leaf >= leaves_) return fail(ScheduleError::unknown_leaf(leaf));
  auto found = ratchets_.find(leaf);
  if (found == ratchets_.end()) {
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
      nodes_[top].reset();
      const std::uint32_t left = tree_math::left(top), right = tree_math::right(top);
      nodes_[left] = MARVEK_TRY(lift(suite_->expand_with_label(
          parent_secret.view(), "tree", as_bytes("left"), suite_->hash_size())));
      nodes_[right] = MARVEK_TRY(lift(suite_->expand_with_label(
          parent_secret.view(), "tree", as_bytes("right"), suite_->hash_size())));
      top = tree_math::in_subtree(target, left) ? left : right;
    }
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

}  // namespace marvek::mls

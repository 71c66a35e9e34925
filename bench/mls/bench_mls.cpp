// The tree hash of a full 1,024-leaf ratchet tree (every leaf and parent present, X-Wing keys)
// beside the 2,047 plain SHA-256 calls over inputs of the same sizes that it cannot avoid.
// Goal: within 2x of the baseline.
// Sealing a private message of 1,024 bytes of application data (signature, ratchet step, content
// and sender-data encryption) beside one AES-128-GCM encryption of the same 1,024 bytes.
// Goal: within 3x of the baseline.
// A commit adding one member to a 64-member group whose parent nodes are all present, with the
// tree pool of 2 threads, beside the 6 X-Wing encapsulations its path encryptions need (one per
// copath node). Goal: within 3x of the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "crypto/kem/xwing.hpp"
#include "crypto/sha2.hpp"
#include "mls/codec/writer.hpp"
#include "mls/framing/protection.hpp"
#include "mls/group/group.hpp"
#include "mls/group/pool.hpp"
#include "mls/testing/groups.hpp"
#include "mls/tree/ratchet_tree.hpp"

namespace {

using namespace marvek;
using namespace marvek::mls;

const CipherSuite& xwing() { return *find_suite(kSuiteXWingAes128Sha256Ed25519).value(); }

LeafNode leaf_at(std::uint32_t i) {
  LeafNode leaf;
  leaf.encryption_key.assign(1216, static_cast<std::uint8_t>(i));
  leaf.signature_key.assign(32, static_cast<std::uint8_t>(i >> 2));
  leaf.credential = {kCredentialBasic, Bytes(16, static_cast<std::uint8_t>(i))};
  leaf.capabilities = {{1}, {kSuiteXWingAes128Sha256Ed25519}, {}, {}, {kCredentialBasic}};
  leaf.source = LeafNodeSource::Commit;
  leaf.parent_hash.assign(32, 0x11);
  leaf.signature.assign(64, 0x22);
  return leaf;
}

RatchetTree full_tree(std::uint32_t leaves) {
  RatchetTree tree(leaves);
  for (std::uint32_t n = 0; n < tree.node_count(); ++n) {
    auto& slot = tree.node(n);
    if (n % 2 == 0) {
      slot.emplace(std::in_place_type<LeafNode>, leaf_at(n / 2));
      continue;
    }
    slot.emplace(std::in_place_type<ParentNode>);
    auto& p = std::get<ParentNode>(*slot);
    p.encryption_key.assign(1216, static_cast<std::uint8_t>(n));
    p.parent_hash.assign(32, 0x33);
  }
  return tree;
}

void BM_TreeHash(benchmark::State& state) {
  const auto tree = full_tree(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto hash = tree.tree_hash(xwing());
    if (!hash) std::abort();
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_TreeHash)->Arg(1024);

void BM_Sha256_Baseline(benchmark::State& state) {
  const auto leaves = static_cast<std::size_t>(state.range(0));
  // The sizes of the two kinds of hash input: a leaf's index and node, a parent's node and its
  // children's hashes.
  codec::Writer leaf_input;
  if (!codec::write_leaf_node(leaf_input, leaf_at(0))) std::abort();
  const Bytes leaf_bytes(leaf_input.bytes().size() + 6, 0x44);
  const Bytes parent_bytes(1 + 1 + 2 + 1216 + 1 + 32 + 1 + 2 * 33, 0x55);
  for (auto _ : state) {
    for (std::size_t i = 0; i < leaves; ++i) benchmark::DoNotOptimize(crypto::sha256({leaf_bytes}));
    for (std::size_t i = 0; i + 1 < leaves; ++i)
      benchmark::DoNotOptimize(crypto::sha256({parent_bytes}));
  }
}
BENCHMARK(BM_Sha256_Baseline)->Arg(1024);

// Zero bytes stand in for the reuse guards.
class ZeroRandom final : public RandomSource {
 public:
  Result<void, SuiteError> fill(std::span<std::uint8_t> out) override {
    std::fill(out.begin(), out.end(), 0);
    return {};
  }
};

void BM_PrivateMessageSeal(benchmark::State& state) {
  GroupContext context;
  context.cipher_suite = kSuiteXWingAes128Sha256Ed25519;
  context.group_id = Bytes(16, 0x01);
  context.epoch = 9;
  context.tree_hash = Bytes(32, 0x02);
  context.confirmed_transcript_hash = Bytes(32, 0x03);
  auto framer = EpochFramer::create(
      xwing(), context, 64,
      {SecretBytes(Bytes(32, 0x04)), SecretBytes(Bytes(32, 0x05)), SecretBytes(Bytes(32, 0x06))},
      {});
  if (!framer) std::abort();
  const Bytes signature_key(32, 0x07);
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x08);
  const OutgoingContent content{ContentType::Application, data, {}, {}};
  ZeroRandom random;
  for (auto _ : state) {
    auto message = framer->seal_private(content, 5, signature_key, random);
    if (!message) std::abort();
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_PrivateMessageSeal)->Arg(1024);

void BM_Aes128Gcm_Baseline(benchmark::State& state) {
  const Bytes key(16, 0x09), nonce(12, 0x0A);
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x08);
  for (auto _ : state) {
    auto sealed = xwing().aead_seal(key, nonce, {}, data);
    if (!sealed) std::abort();
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_Aes128Gcm_Baseline)->Arg(1024);

// Alice's group of 64 in which the members at leaves 2, 4, 8, 16 and 32 have committed once, so
// that every node of Alice's copath is one present parent node.
struct BigGroup {
  mls::testing::TestMember alice{"alice", 1};
  std::unique_ptr<Group> group;
  KeyPackage joiner;
};

BigGroup make_big_group() {
  using mls::testing::TestMember;
  BigGroup out;
  mls::testing::SeededRandom random(8);
  const auto config = mls::testing::test_config();
  out.group = std::make_unique<Group>(Group::create(xwing(), config, Bytes{'b', 'i', 'g'},
                                                    out.alice.leaf, out.alice.signer(), {}, random)
                                          .value());
  std::vector<TestMember> members;
  std::vector<KeyPackageBundle> packages;
  CommitOptions adds;
  for (std::uint32_t i = 1; i < 64; ++i) {
    members.emplace_back("member", static_cast<std::uint8_t>(i + 1));
    // Key packages of different members must not share keys: one stream each.
    packages.push_back(members.back().key_package(static_cast<std::uint8_t>(100 + i)));
    adds.proposals.push_back(AddProposal{packages.back().key_package});
  }
  const auto added = out.group->commit(adds, out.alice.signer(), random).value();
  if (!out.group->merge_pending_commit()) std::abort();
  const Bytes tree = out.group->tree().encode().value();
  const Welcome welcome = welcome_of(*added.welcome).value();
  std::vector<std::pair<const TestMember*, Group>> committers;
  for (const std::uint32_t leaf : {2u, 4u, 8u, 16u, 32u}) {
    auto staged = Group::stage_welcome(xwing(), config, welcome, tree, packages[leaf - 1]).value();
    committers.emplace_back(&members[leaf - 1],
                            Group::complete_join(xwing(), config, std::move(staged)).value());
  }
  for (std::size_t c = 0; c < committers.size(); ++c) {
    auto& [member, group] = committers[c];
    const auto commit = group.commit({}, member->signer(), random).value();
    if (!group.merge_pending_commit()) std::abort();
    for (std::size_t o = 0; o < committers.size(); ++o) {
      if (o == c) continue;
      auto staged = committers[o].second.process(commit.commit).value();
      if (!committers[o].second.merge(std::move(std::get<StagedCommit>(staged)))) std::abort();
    }
    auto staged = out.group->process(commit.commit).value();
    if (!out.group->merge(std::move(std::get<StagedCommit>(staged)))) std::abort();
  }
  const TestMember joiner("joiner", 200);
  out.joiner = joiner.key_package(201).key_package;
  return out;
}

void BM_CommitAdd(benchmark::State& state) {
  configure_tree_pool(2);
  static BigGroup big = make_big_group();
  if (big.group->tree().leaf_count() != static_cast<std::uint32_t>(state.range(0))) std::abort();
  mls::testing::SeededRandom random(9);
  CommitOptions options;
  options.proposals.push_back(AddProposal{big.joiner});
  for (auto _ : state) {
    auto out = big.group->commit(options, big.alice.signer(), random);
    if (!out) std::abort();
    benchmark::DoNotOptimize(out);
    big.group->discard_pending_commit();
  }
}
BENCHMARK(BM_CommitAdd)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_XWingEncaps_Baseline(benchmark::State& state) {
  const Bytes seed(crypto::xwing::kSeedSize, 0x0B);
  const auto key =
      crypto::xwing::DecapsulationKey::from_seed(
          std::span<const std::uint8_t, crypto::xwing::kSeedSize>(seed.data(), seed.size()))
          .value();
  std::array<std::uint8_t, crypto::xwing::kEncapsulationRandomSize> randomness{};
  for (auto _ : state)
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      auto encapsulated = crypto::xwing::encapsulate(key.public_key(), randomness);
      if (!encapsulated) std::abort();
      benchmark::DoNotOptimize(encapsulated);
    }
}
BENCHMARK(BM_XWingEncaps_Baseline)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

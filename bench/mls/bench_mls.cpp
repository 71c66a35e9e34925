// The tree hash of a full 1,024-leaf ratchet tree (every leaf and parent present, X-Wing keys)
// beside the 2,047 plain SHA-256 calls over inputs of the same sizes that it cannot avoid.
// Goal: within 2x of the baseline.
// Sealing a private message of 1,024 bytes of application data (signature, ratchet step, content
// and sender-data encryption) beside one AES-128-GCM encryption of the same 1,024 bytes.
// Goal: within 3x of the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "crypto/sha2.hpp"
#include "mls/codec/writer.hpp"
#include "mls/framing/protection.hpp"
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

}  // namespace

BENCHMARK_MAIN();

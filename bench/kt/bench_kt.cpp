// Adding a verified head to a full log state (64 heads: 64 pairwise checks, an insertion and an
// eviction) beside one libsodium Ed25519 verification of a head's 107-byte signing message, the
// cost every head pays once when it enters. Goal: adding costs less than half a verification.
//
// The key directory's proofs: an audit of one epoch that inserts 1,024 leaves into the empty
// tree (the check hashes 1,024 leaves and 1,025 parents) beside 1,024 BLAKE3 hashes of a
// parent's 136-byte input, goal within 3x; a whole lookup check (head signature, decoding, three
// VRF proofs, two membership paths and an absence proof) beside verifying its three VRF proofs
// alone, goal within 1.5x.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>

#include "../support/counting_allocator.hpp"
#include "kt/akd/audit.hpp"
#include "kt/akd/lookup.hpp"
#include "kt/codec/messages.hpp"
#include "kt/testing/vectors.hpp"
#include "kt/verify/log_state.hpp"
#include "support/kt_directory.hpp"

namespace {

using namespace marvek;
using namespace marvek::kt;

LogDescriptor main_log() {
  return *codec::decode_log_descriptor(testing::vectors().get("descriptor", "main"));
}

SignedHead head_at(const LogId& id, std::uint64_t epoch) {
  SignedHead h;
  h.log_id = id;
  h.epoch = epoch;
  h.root.fill(static_cast<std::uint8_t>(epoch));
  h.issued_at_ms = 1'000'000 + epoch;
  h.signature.assign(64, 0x5A);
  return h;
}

void BM_LogStateAddHead(benchmark::State& state) {
  const auto full = static_cast<std::uint64_t>(state.range(0));
  auto log_state = *verify::LogState::from_descriptor(main_log(), {});
  const LogId id = log_state.log_id();
  std::uint64_t epoch = 0;
  for (; epoch < full; ++epoch) {
    if (!log_state.add_head(head_at(id, epoch))) std::abort();
  }
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    // The head is built inside the timing (one allocation for its signature), which only makes
    // the figure worse than what adding alone costs.
    auto added = log_state.add_head(head_at(id, epoch++));
    benchmark::DoNotOptimize(added);
  }
  state.counters["allocations_per_add"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LogStateAddHead)->Arg(64);

void BM_Ed25519Verify_Baseline(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const LogDescriptor log = main_log();
  const SignedHead head = *codec::decode_signed_head(testing::vectors().get("head", "e5"));
  Bytes message{'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't', '/', 'v', '1', ' ',
                's', 'i', 'g', 'n', 'e', 'd', ' ', 'h', 'e', 'a', 'd', 0};
  codec::encode_head_body(head, message);
  for (auto _ : state) {
    const int r = crypto_sign_verify_detached(head.signature.data(), message.data(), message.size(),
                                              log.signing_key.data());
    if (r != 0) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Ed25519Verify_Baseline)->Arg(64);

using marvek::test::kt_directory::Directory;

const Directory& wide_directory() {
  static const Directory d = [] {
    Directory dir;
    std::vector<std::pair<DirectoryLabel, Bytes>> updates;
    for (std::uint32_t i = 0; i < 1024; ++i) {
      updates.emplace_back(RegistrationLabel{i}, Bytes{0, 1, 0, 1, static_cast<std::uint8_t>(i)});
    }
    dir.publish(updates);
    return dir;
  }();
  return d;
}

void BM_AuditVerify(benchmark::State& state) {
  const Directory& d = wide_directory();
  const AuditResponse response = d.audit(0, 1);
  const SignedHead start = d.head(0), end = d.head(1);
  for (auto _ : state) {
    auto result = verify::verify_audit(d.descriptor(), start, end, response);
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AuditVerify)->Arg(1024)->UseRealTime();  // the check runs on a thread of its own

void BM_Blake3_136B_Baseline(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  TreeElement left, right;
  left.value.fill(1);
  right.value.fill(2);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      left.value[0] = static_cast<std::uint8_t>(i);
      benchmark::DoNotOptimize(akd::DirectoryConfig::parent_value(left, right));
    }
  }
}
BENCHMARK(BM_Blake3_136B_Baseline)->Arg(1024);

void BM_LookupVerify(benchmark::State& state) {
  const Directory& d = wide_directory();
  const DirectoryLabel label = RegistrationLabel{77};
  const auto message = *codec::decode_label_proof_message(
      d.lookup_message(label, 1), codec::MessageType::LookupProof, kMaxLookupProof);
  for (auto _ : state) {
    auto result = verify::verify_lookup_proof(d.descriptor(), label, message);
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_LookupVerify);

void BM_VrfVerify_Baseline(benchmark::State& state) {
  const Directory& d = wide_directory();
  const Bytes key = Directory::label_key(RegistrationLabel{77});
  const LookupProof proof = d.lookup_proof(RegistrationLabel{77}, 1);
  const std::pair<Freshness, const VrfProof*> checks[] = {{Freshness::Fresh, &proof.existence_vrf},
                                                          {Freshness::Fresh, &proof.marker_vrf},
                                                          {Freshness::Stale, &proof.freshness_vrf}};
  for (auto _ : state) {
    for (const auto& [freshness, vrf] : checks) {
      auto label = akd::vrf_label(d.descriptor().suite_params, key, freshness, 1, *vrf);
      if (!label) std::abort();
      benchmark::DoNotOptimize(label);
    }
  }
}
BENCHMARK(BM_VrfVerify_Baseline);

}  // namespace

BENCHMARK_MAIN();

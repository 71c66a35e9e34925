// Adding a verified head to a full log state (64 heads: 64 pairwise checks, an insertion and an
// eviction) beside one libsodium Ed25519 verification of a head's 107-byte signing message, the
// cost every head pays once when it enters. Goal: adding costs less than half a verification.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>

#include "../support/counting_allocator.hpp"
#include "kt/codec/messages.hpp"
#include "kt/testing/vectors.hpp"
#include "kt/verify/log_state.hpp"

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

}  // namespace

BENCHMARK_MAIN();

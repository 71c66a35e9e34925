// Worker frame encode and decode of a byte-string message, beside a plain copy of the same bytes,
// with the heap allocations made per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../support/counting_allocator.hpp"
#include "ipc/framing.hpp"

namespace {

using namespace marvek;
using namespace marvek::ipc::framing;

constexpr std::size_t kLimit = limits::kHistory;

// Byte i is i * 31 modulo 256, so index 9 gives 279 - 256 = 23. The fill is the same on every run,
// and a size of 0 gives an empty message.
Bytes message_of(std::int64_t size) {
  Bytes bytes(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

// Call after the timed loop, when the iteration count is final. The counter's growth since
// `allocations_before` is divided by that count, so 2,000 allocations over 1,000 iterations show
// as 2.
void report(benchmark::State& state, std::uint64_t allocations_before) {
  const auto allocations = g_allocations.load(std::memory_order_relaxed) - allocations_before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  // Throughput counts message bytes, not frame bytes, so all three benchmarks compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy_Baseline(benchmark::State& state) {
  const Bytes source = message_of(state.range(0));
  // Allocated before the counter is read, which keeps the buffer out of the baseline's figure.
  Bytes target(source.size());
  const auto before = g_allocations.load();
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler treat the copied bytes as observed, so it cannot drop the copy.
    benchmark::ClobberMemory();
  }
  report(state, before);
}

void BM_Encode(benchmark::State& state) {
  const Bytes message = message_of(state.range(0));
  std::uint64_t id = 1;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    auto frame = encode_frame(id++, message, kLimit);
    benchmark::DoNotOptimize(frame->data());
    benchmark::ClobberMemory();
  }
  report(state, before);
}

void BM_Decode(benchmark::State& state) {
  auto frame = encode_frame(7, message_of(state.range(0)), kLimit);
  if (!frame) {
    state.SkipWithError("encode failed");
    return;
  }
  // The view borrows from `frame`, which must outlive the loop. Decoding starts after the prefix.
  const ByteView payload = ByteView(*frame).subspan(kPrefixSize);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    auto decoded = decode_frame<Bytes>(payload);
    benchmark::DoNotOptimize(decoded->message.data());
    benchmark::ClobberMemory();
  }
  report(state, before);
}

BENCHMARK(BM_Memcpy_Baseline)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Encode)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Decode)->Arg(1024)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

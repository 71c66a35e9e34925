// Voice packet crypt per packet, for typical voice sizes, beside plain AES-128-ECB from OpenSSL
// over the same number of blocks (the OCB2 blocks plus the nonce and the tag block) and the
// same argument. BM_Encrypt and BM_Decrypt use the engine a connection gets (the processor's
// AES instructions where it has them); the ...OpenSsl pair forces OpenSSL's, the fallback.
// Every benchmark reports its allocations per packet; the goals are zero, and at least half
// of the baseline's throughput.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../support/counting_allocator.hpp"
#include "session/udp/voice_crypt.hpp"

namespace {

using namespace marvek;
using namespace marvek::session::udp;

const Bytes kKey(16, 0x42);

VoiceCryptState make_state(benchmark::State& bench, bool openssl) {
  auto state = openssl ? new_crypt_state(AesEngine::OpenSsl, kKey, Bytes(16, 1), Bytes(16, 1))
                       : new_crypt_state(kKey, Bytes(16, 1), Bytes(16, 1));
  if (!state) std::abort();
  bench.SetLabel(state->engine() == AesEngine::OpenSsl ? "openssl" : "processor-aes");
  return std::move(*state);
}

std::size_t blocks_for(std::size_t length) { return (length + 15) / 16 + 2; }

class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(g_allocations) {}
  ~AllocationCount() {
    state_.counters["allocs_per_packet"] = benchmark::Counter(
        static_cast<double>(g_allocations - start_), benchmark::Counter::kAvgIterations);
    state_.SetBytesProcessed(static_cast<std::int64_t>(state_.iterations() * state_.range(0)));
  }

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

void encrypt(benchmark::State& state, bool openssl) {
  const auto length = static_cast<std::size_t>(state.range(0));
  VoiceCryptState crypt = make_state(state, openssl);
  const Bytes plaintext(length, 0x5a);
  Bytes packet(length + kCryptOverhead);
  AllocationCount count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encrypt_voice(crypt, plaintext, packet));
    benchmark::ClobberMemory();
  }
}

void decrypt(benchmark::State& state, bool openssl) {
  const auto length = static_cast<std::size_t>(state.range(0));
  VoiceCryptState sender = make_state(state, openssl);
  VoiceCryptState receiver = make_state(state, openssl);
  const Bytes plaintext(length, 0x5a);
  Bytes packet(length + kCryptOverhead), opened(length);
  if (!encrypt_voice(sender, plaintext, packet).ok) std::abort();
  const CryptNonce before = receiver.decrypt_iv;
  AllocationCount count(state);
  for (auto _ : state) {
    // The same in-order packet every time: wind the nonce back (16 bytes) first.
    receiver.decrypt_iv = before;
    if (!decrypt_voice(receiver, packet, opened).ok) std::abort();
    benchmark::ClobberMemory();
  }
}

void BM_Encrypt(benchmark::State& state) { encrypt(state, false); }
void BM_Decrypt(benchmark::State& state) { decrypt(state, false); }
void BM_EncryptOpenSsl(benchmark::State& state) { encrypt(state, true); }
void BM_DecryptOpenSsl(benchmark::State& state) { decrypt(state, true); }

struct EcbContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EcbContext() {
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~EcbContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Plain ECB in one EVP_EncryptUpdate over as many blocks as one packet's OCB2 takes.
void BM_AesEcb_Baseline(benchmark::State& state) {
  const std::size_t bytes = blocks_for(static_cast<std::size_t>(state.range(0))) * 16;
  EcbContext ecb;
  Bytes in(bytes, 0x5a), out(bytes);
  AllocationCount count(state);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ecb.ctx, out.data(), &n, in.data(), static_cast<int>(bytes));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {60, 100, 140, 200}) b->Arg(n);
}

BENCHMARK(BM_Encrypt)->Apply(sizes);
BENCHMARK(BM_Decrypt)->Apply(sizes);
BENCHMARK(BM_EncryptOpenSsl)->Apply(sizes);
BENCHMARK(BM_DecryptOpenSsl)->Apply(sizes);
BENCHMARK(BM_AesEcb_Baseline)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();

// ML-DSA-65 signing beside libsodium's Ed25519 signing, VRF verification beside libsodium's
// Ed25519 verification, and BLAKE3 beside OpenSSL's SHA-256 of the same sizes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>

#include "build_paths.hpp"
#include "crypto/hash/blake3.hpp"
#include "crypto/sign/ml_dsa65.hpp"
#include "crypto/test_vectors.hpp"
#include "crypto/vrf/ecvrf.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto;

// The cast keeps the low 8 bits: for tag 1 the byte at index 31 is 37 + 341 = 378, stored as 122.
// Fixed input makes runs comparable.
template <std::size_t N>
std::array<std::uint8_t, N> pattern(unsigned tag) {
  std::array<std::uint8_t, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(tag * 37 + i * 11);
  return out;
}

void BM_MlDsa65Sign(benchmark::State& state) {
  const auto key = mldsa::MlDsa65SigningKey::from_seed(pattern<32>(1));
  const Bytes message = testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  // ML-DSA signing retries until a candidate passes its checks, and the number of tries depends on
  // key, message and randomness. With all three fixed, every pass makes the same number of tries,
  // so the result is the time of this one case and not an average over many signatures.
  const auto rnd = pattern<32>(2);
  for (auto _ : state) {
    auto sig = key.sign(message, as_bytes("marvek.identity"), rnd);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_MlDsa65Sign)->Arg(1024);

void BM_Ed25519Sign_Baseline(benchmark::State& state) {
  // sodium_init returns 1 when the library is already initialized, so only a negative value is a
  // failure and several benchmarks may call it in one process.
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), pattern<32>(1).data());
  const Bytes message = testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint8_t, crypto_sign_BYTES> sig;
  for (auto _ : state) {
    // The null pointer says that the signature length is not wanted; an Ed25519 signature has a
    // fixed 64 bytes.
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_Ed25519Sign_Baseline)->Arg(1024);

struct VrfCase {
  Bytes public_key, alpha, proof;
};

// Takes the first record that has 7 fields and "accept" in the third, and decodes the next three
// from hex as key, input and proof. The static keeps the file from being read again. An unreadable
// file or one without such a record ends the program.
const VrfCase& vrf_case() {
  static const VrfCase c = [] {
    const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/vrf.txt");
    if (!records) std::abort();
    for (const auto& r : *records) {
      if (r.size() == 7 && r[2] == "accept") {
        return VrfCase{*testing::from_hex(r[3]), *testing::from_hex(r[4]),
                       *testing::from_hex(r[5])};
      }
    }
    std::abort();
  }();
  return c;
}

void BM_VrfVerify(benchmark::State& state) {
  const VrfCase& c = vrf_case();
  for (auto _ : state) {
    auto out = vrf::verify(c.public_key, c.alpha, c.proof);
    // The record is one that must verify. A rejection might finish sooner and would make the time
    // meaningless, so it ends the run.
    if (!out) std::abort();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_VrfVerify);

void BM_Ed25519Verify_Baseline(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), pattern<32>(1).data());
  const Bytes message = testing::pattern_bytes(64);
  std::array<std::uint8_t, crypto_sign_BYTES> sig;
  // Signing happens once before the loop, so only verification is timed.
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  for (auto _ : state) {
    const int rc =
        crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data());
    if (rc != 0) std::abort();
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_Ed25519Verify_Baseline);

void BM_Blake3(benchmark::State& state) {
  const Bytes input = testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto digest = blake3(input);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 64 bytes fill one BLAKE3 block and need a single compression, while 1 MiB is 1,024 chunks of 1
// KiB, which can be hashed in parallel. The two sizes thus show the fixed cost and the throughput.
BENCHMARK(BM_Blake3)->Arg(64)->Arg(1048576);

void BM_Sha256_Baseline(benchmark::State& state) {
  const Bytes input = testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint8_t, 32> digest;
  for (auto _ : state) {
    unsigned int len = 0;
    // The one-shot call sets up and releases its own context, which weighs most on the 64-byte
    // input. SHA-256 also needs a second block there, since 64 bytes plus at least 9 of padding
    // exceed one block.
    if (EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
      std::abort();
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256_Baseline)->Arg(64)->Arg(1048576);

}  // namespace

BENCHMARK_MAIN();

// The update verifier's costs: ML-DSA-44 verification beside libsodium's Ed25519 verification of
// the same message, and our SHAKE256 beside OpenSSL's one-shot SHAKE256 of the same input.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <map>
#include <memory>

#include "build_paths.hpp"
#include "crypto/keccak.hpp"
#include "crypto/ml_dsa.hpp"
#include "crypto/test_vectors.hpp"

namespace {

using namespace marvek;

struct MlVector {
  Bytes pk, sig, msg;
};

// ML-DSA-44 signatures with the update context, keyed by message length.
const std::map<std::size_t, MlVector>& ml_vectors() {
  // Built once, on the first call, and kept for the life of the program. BM_MlDsa44Verify looks
  // its vector up before its loop, so reading and decoding the file is never timed.
  static const std::map<std::size_t, MlVector> all = [] {
    std::map<std::size_t, MlVector> out;
    auto records = crypto::testing::read_vector_file(MARVEK_VECTOR_DIR "/ml_dsa.txt");
    std::map<std::string, Bytes> keys;
    // A file that can't be read counts as one without records: the map stays empty and the
    // benchmark skips with an error.
    for (const auto& r : records.value_or(std::vector<crypto::testing::VectorRecord>{})) {
      // A key record has to stand before the cases that name it, since keys.at below throws for an
      // unknown name.
      if (r[0] == "key") keys[r[1]] = crypto::testing::from_hex(r[3]).value();
      if (r[0] == "case" && r[1].starts_with("ML-DSA-44/update-context-") && r[3] == "accept") {
        MlVector v{keys.at(r[2]), crypto::testing::from_hex(r[6]).value(),
                   crypto::testing::message_field(r[5]).value()};
        // std::move is only a cast here, so the size is read before the buffers leave v. A later
        // case of the same length replaces the earlier one.
        out[v.msg.size()] = std::move(v);
      }
    }
    return out;
  }();
  return all;
}

// ML-DSA binds the context into what is signed, so this must equal the context of the vectors or
// verification fails.
constexpr std::string_view kContext = "marvek.update.signature.v2";

void BM_MlDsa44Verify(benchmark::State& state) {
  auto it = ml_vectors().find(static_cast<std::size_t>(state.range(0)));
  if (it == ml_vectors().end()) return state.SkipWithError("no vector of this length");
  const MlVector& v = it->second;
  for (auto _ : state) {
    auto ok =
        crypto::mldsa::verify(crypto::mldsa::kMlDsa44, v.pk, v.msg, as_bytes(kContext), v.sig);
    // A failed verification ends the run, so a quick rejection can't pass for the cost of an
    // accepted signature.
    if (!ok) return state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
}

void BM_Ed25519Verify_Baseline(benchmark::State& state) {
  // Only a negative result is a failure: sodium_init returns 1 when an earlier run has already
  // initialised the library.
  if (sodium_init() < 0) return state.SkipWithError("libsodium unavailable");
  const Bytes msg = crypto::testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  std::uint8_t pk[32], sk[64], sig[64];
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk);
  for (auto _ : state) {
    const int r = crypto_sign_verify_detached(sig, msg.data(), msg.size(), pk);
    if (r != 0) return state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_Shake256(benchmark::State& state) {
  const Bytes in = crypto::testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  // SHAKE256 takes in 136 bytes per permutation, so these 64 bytes need no extra squeezing. A
  // 64-byte input costs one permutation and a 1024-byte input eight.
  std::array<std::uint8_t, 64> out;
  for (auto _ : state) {
    crypto::shake256(in, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Shake256OpenSsl_Baseline(benchmark::State& state) {
  const Bytes in = crypto::testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint8_t, 64> out;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  for (auto _ : state) {
    // A finalised context takes no more input until it is initialised again, so this belongs in
    // the loop; the allocation doesn't.
    EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr);
    EVP_DigestUpdate(ctx.get(), in.data(), in.size());
    EVP_DigestFinalXOF(ctx.get(), out.data(), out.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Message lengths with a committed signature: small, typical, and the largest accepted.
#define MESSAGE_LENGTHS Arg(32)->Arg(1000)->Arg(65536)->Arg(263554)
BENCHMARK(BM_MlDsa44Verify)->MESSAGE_LENGTHS;
BENCHMARK(BM_Ed25519Verify_Baseline)->MESSAGE_LENGTHS;
BENCHMARK(BM_Shake256)->Arg(64)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Shake256OpenSsl_Baseline)->Arg(64)->Arg(1024)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

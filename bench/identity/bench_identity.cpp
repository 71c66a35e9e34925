// Composite signature verification and device-set building beside plain ML-DSA-65 verification
// of the same message (the argument is the number of signatures checked per iteration: one
// composite verification, or a set built from 16 device certificates); safety numbers and
// sealing beside their raw work.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/ml_dsa.hpp"
#include "crypto/sign/ml_dsa65.hpp"
#include "identity/certset/device_set.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/safety/safety_number.hpp"
#include "identity/testing/records.hpp"

namespace {

using namespace marvek;
using namespace marvek::identity;
namespace t = marvek::identity::testing;

struct Setup {
  IdentityKey identity = t::identity_key();
  DeviceSigningKey key = t::device_signing_key(identity);
  VerifiedDeviceSigningCertificate authority = t::authority_of(identity, key);
  std::vector<DeviceCertificate> certificates;
  Bytes body;              // of the first certificate
  Bytes ml_dsa_key;        // the device-signing key's ML-DSA half
  Bytes ml_dsa_signature;  // plain ML-DSA-65 over `body`

  Setup() {
    for (std::uint8_t i = 0; i < 16; ++i) {
      certificates.push_back(t::device_certificate(key, i, 1, 1000, 2000));
    }
    codec::encode_device_certificate_body(certificates[0], body);
    const auto signer =
        marvek::crypto::mldsa::MlDsa65SigningKey::from_seed(key.ml_dsa_seed().view());
    ml_dsa_key = signer.public_key();
    const std::array<std::uint8_t, 32> zero{};
    ml_dsa_signature = signer.sign(body, {}, zero).value();
  }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

void BM_CompositeVerify(benchmark::State& state) {
  const Setup& s = setup();
  const auto n = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < n; ++i) {
      auto r = identity::crypto::composite_verify(s.authority.certificate().signing_key,
                                                  identity::crypto::kDeviceCertificateLabel, s.body,
                                                  s.certificates[0].signature);
      if (!r) std::abort();
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_CompositeVerify)->Arg(1);

void BM_MlDsa65Verify_Baseline(benchmark::State& state) {
  const Setup& s = setup();
  const auto n = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < n; ++i) {
      auto r = marvek::crypto::mldsa::verify(marvek::crypto::mldsa::kMlDsa65, s.ml_dsa_key, s.body,
                                             {}, s.ml_dsa_signature);
      if (!r) std::abort();
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_MlDsa65Verify_Baseline)->Arg(1)->Arg(16);

void BM_DeviceSet(benchmark::State& state) {
  const Setup& s = setup();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    DeviceSet set(s.authority);
    for (std::size_t i = 0; i < n; ++i) {
      if (!certset::add_device_certificate(set, s.certificates[i])) std::abort();
    }
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_DeviceSet)->Arg(16);

// The safety number of two fingerprints (5,200 SHA-512 rounds each) beside the same 10,400
// SHA-512 calls over 96-byte inputs with nothing around them.
void BM_SafetyNumber(benchmark::State& state) {
  Fingerprint a{}, b{};
  a.fill(0x11);
  b.fill(0x22);
  for (auto _ : state) {
    auto number = safety::safety_number_for(a, b);
    benchmark::DoNotOptimize(number);
  }
}
BENCHMARK(BM_SafetyNumber);

void BM_Sha512x10400_Baseline(benchmark::State& state) {
  std::array<std::uint8_t, 96> buffer{};
  for (auto _ : state) {
    for (int i = 0; i < 2 * kSafetyNumberIterations; ++i) {
      crypto_hash_sha512(buffer.data(), buffer.data(), buffer.size());
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Sha512x10400_Baseline);

// Sealing the largest plaintext (key derivation, ChaCha20-Poly1305 into a fresh buffer) beside
// copying it into a fresh buffer.
void BM_Seal(benchmark::State& state) {
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  const std::array<std::uint8_t, 32> master{};
  for (auto _ : state) {
    auto sealed = codec::seal(master, 5, plaintext);
    if (!sealed) std::abort();
    benchmark::DoNotOptimize(sealed->ciphertext.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(16'777'199);

void BM_Memcpy_Baseline(benchmark::State& state) {
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    Bytes copy(plaintext.size());
    std::memcpy(copy.data(), plaintext.data(), plaintext.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy_Baseline)->Arg(16'777'199);

}  // namespace

BENCHMARK_MAIN();

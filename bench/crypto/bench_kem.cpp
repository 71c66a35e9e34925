// X-Wing encapsulation and decapsulation beside one OpenSSL X25519 key generation plus derive
// (the classical half alone), and an HPKE context seal beside a plain OpenSSL ChaCha20-Poly1305
// seal of the same message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "crypto/hpke/hpke.hpp"
#include "crypto/kem/xwing.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto;

// Repeatable bytes in place of random ones, cut to 8 bits: tag 1 starts 37, 48, 59. Different tags
// keep the seeds, keys and nonces of this file apart.
template <std::size_t N>
std::array<std::uint8_t, N> pattern(unsigned tag) {
  std::array<std::uint8_t, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(tag * 37 + i * 11);
  return out;
}

// Built on the first call and shared by the benchmarks from then on, so that they all work against
// the same key pair.
const xwing::DecapsulationKey& recipient() {
  static const xwing::DecapsulationKey key = [] {
    auto k = xwing::DecapsulationKey::from_seed(pattern<32>(1));
    if (!k) std::abort();
    return std::move(*k);
  }();
  return key;
}

void BM_XWingKeyFromSeed(benchmark::State& state) {
  const auto seed = pattern<32>(2);
  for (auto _ : state) {
    auto key = xwing::DecapsulationKey::from_seed(seed);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_XWingKeyFromSeed);

void BM_XWingEncaps(benchmark::State& state) {
  // Passing the randomness in makes each pass the same computation and keeps a random generator
  // out of the measured time.
  const auto randomness = pattern<64>(3);
  for (auto _ : state) {
    auto enc = xwing::encapsulate(recipient().public_key(), randomness);
    if (!enc) state.SkipWithError("encapsulation failed");
    benchmark::DoNotOptimize(enc);
  }
}
BENCHMARK(BM_XWingEncaps);

void BM_XWingDecaps(benchmark::State& state) {
  // The ciphertext is made once before the loop, so only decapsulation is timed.
  const auto enc = xwing::encapsulate(recipient().public_key(), pattern<64>(3)).value();
  for (auto _ : state) {
    auto ss = recipient().decapsulate(enc.ciphertext);
    if (!ss) state.SkipWithError("decapsulation failed");
    benchmark::DoNotOptimize(ss);
  }
}
BENCHMARK(BM_XWingDecaps);

void BM_X25519_Baseline(benchmark::State& state) {
  // An X-Wing public key is the ML-KEM-768 key followed by the 32-byte X25519 key, so the last 32
  // bytes are the classical half.
  const auto peer_bytes = std::span<const std::uint8_t>(recipient().public_key()).last<32>();
  EVP_PKEY* peer =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_bytes.data(), peer_bytes.size());
  // A fresh key pair and one derivation per pass match what the sender does for the X25519 part of
  // an encapsulation. Creating and freeing the contexts is timed too. The peer key is used by
  // every pass and therefore freed after the loop.
  for (auto _ : state) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY_keygen_init(gen);
    EVP_PKEY_keygen(gen, &key);
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_derive_init(derive);
    EVP_PKEY_derive_set_peer(derive, peer);
    std::array<std::uint8_t, 32> shared;
    // Goes in as the size of the buffer and comes back as the number of bytes written, so it has
    // to be set again for each derivation.
    std::size_t len = shared.size();
    if (EVP_PKEY_derive(derive, shared.data(), &len) != 1) state.SkipWithError("derive failed");
    benchmark::DoNotOptimize(shared);
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(gen);
  }
  EVP_PKEY_free(peer);
}
BENCHMARK(BM_X25519_Baseline);

void BM_HpkeSeal(benchmark::State& state) {
  const Bytes message(static_cast<std::size_t>(state.range(0)), 0x61);
  const auto psk = pattern<32>(4);
  const hpke::Parameters params{hpke::Aead::ChaCha20Poly1305, hpke::Mode::Psk,
                                as_bytes("bench info"), psk, as_bytes("bench psk id")};
  // The set-up contains the encapsulation, so it stays outside the loop and the timed part is the
  // symmetric seal alone.
  auto sender = hpke::setup_sender(params, recipient().public_key()).value();
  for (auto _ : state) {
    // An HPKE context derives each nonce from a sequence number that a seal advances, so the
    // passes encrypt the same message to different ciphertexts.
    auto sealed = sender.context.seal({}, message);
    if (!sealed) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HpkeSeal)->Arg(1024);

void BM_ChaCha20Poly1305_Baseline(benchmark::State& state) {
  const Bytes message(static_cast<std::size_t>(state.range(0)), 0x61);
  const auto key = pattern<32>(5);
  const auto nonce = pattern<12>(6);
  for (auto _ : state) {
    // The 16 extra bytes hold the Poly1305 tag, so 1,024 bytes become 1,040. Allocating the buffer
    // and the cipher context in each pass is part of the measured cost.
    Bytes out(message.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx, out.data(), &len, message.data(), static_cast<int>(message.size()));
    // This has to come before the tag is read, because the tag exists only once encryption is
    // finished. ChaCha20 is a stream cipher, so no further ciphertext is written here.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + message.size());
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChaCha20Poly1305_Baseline)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();

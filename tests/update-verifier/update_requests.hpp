/*
 * Builds the byte strings sent to the verifier programs and the answers a run is compared with. A
 * key and signature come either from EdKey, which signs on the spot, or from ml, which looks them
 * up in a table loaded once per process; request lays them out behind a header. expected_reply is
 * computed from the very bytes that were sent, so a test keeps its request until the run is over.
 */
#pragma once

// Requests for the verifier programs and the replies a caller expects: signed with libsodium for
// Ed25519, taken from the committed reference vectors for ML-DSA-44.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "verifier_process.hpp"

namespace marvek::testing {

inline const std::string kEdProgram = MARVEK_BIN_DIR "/marvek-update-verifier-ed25519";
inline const std::string kMlProgram = MARVEK_BIN_DIR "/marvek-update-verifier-mldsa44";
inline constexpr std::string_view kRejected = "update verification rejected\n";

inline Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The declared length is a separate parameter so that a test can state one that differs from
// msg.size(). The header is 13 bytes: an 8-byte magic, the algorithm at offset 8 and the length
// big-endian at offsets 9 to 12, so 263555 becomes 00 04 05 83.
inline Bytes request(std::uint8_t algorithm, ByteView key, ByteView sig, ByteView msg,
                     std::uint32_t length) {
  const std::uint8_t header[13] = {'M',
                                   'R',
                                   'V',
                                   'U',
                                   'V',
                                   'R',
                                   '2',
                                   0,
                                   algorithm,
                                   static_cast<std::uint8_t>(length >> 24),
                                   static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length)};
  return concat({header, key, sig, msg});
}
inline Bytes request(std::uint8_t algorithm, ByteView key, ByteView sig, ByteView msg) {
  return request(algorithm, key, sig, msg, static_cast<std::uint32_t>(msg.size()));
}

// What the caller recomputes: the reply magic, the algorithm byte and SHA-256 of the label and
// the request bytes it sent.
inline Bytes expected_reply(std::uint8_t algorithm, ByteView sent) {
  // The explicit 32 keeps the closing zero byte in the hashed label; a view made from the literal
  // alone would stop after 31 characters.
  const Bytes hashed =
      concat({as_bytes(std::string_view("marvek.update.verifier.reply.v2\0", 32)), sent});
  std::uint8_t digest[32];
  SHA256(hashed.data(), hashed.size(), digest);
  const std::uint8_t head[9] = {'M', 'R', 'V', 'U', 'V', 'P', '2', 0, algorithm};
  return concat({head, digest});
}

struct EdKey {
  std::uint8_t pk[32];
  std::uint8_t sk[64];
  EdKey() {
    // A repeated call returns 1, so only a negative result counts as failure and several EdKey
    // objects can coexist.
    if (sodium_init() < 0) std::abort();
    std::uint8_t seed[32];
    // The seed is fixed (9, 14, 19 up to 164), so each EdKey holds the same pair and a signature
    // over the same message repeats exactly.
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i * 5 + 9);
    crypto_sign_seed_keypair(pk, sk, seed);
  }
  Bytes sign(ByteView msg) const {
    Bytes sig(64);
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk);
    return sig;
  }
};

struct MlCase {
  Bytes pk, sig, msg, context;
};

// The ML-DSA-44 cases of the committed reference vectors, by name.
inline std::map<std::string, MlCase> load_ml_cases() {
  // An unreadable file gives an empty table instead of an error here; the failure then shows up in
  // ml under the name that was asked for.
  auto records = crypto::testing::read_vector_file(MARVEK_SOURCE_DIR "/tools/vectors/ml_dsa.txt");
  std::map<std::string, Bytes> keys;
  std::map<std::string, MlCase> cases;
  for (const auto& r : records.value_or(std::vector<crypto::testing::VectorRecord>{})) {
    // A key record has to come before the cases that use it, because keys.at throws on a name not
    // yet stored.
    if (r[0] == "key") keys[r[1]] = crypto::testing::from_hex(r[3]).value();
    if (r[0] != "case" || r[2].find(':') != std::string::npos) continue;
    cases[r[1]] = {keys.at(r[2]), crypto::testing::from_hex(r[6]).value(),
                   crypto::testing::message_field(r[5]).value(),
                   crypto::testing::from_hex(r[4]).value()};
  }
  return cases;
}

// The reference points into a static table and stays valid for the rest of the process. An unknown
// name marks the test as failed but still returns an empty case, so the caller runs on.
inline const MlCase& ml(const std::string& name) {
  static const auto cases = load_ml_cases();
  auto it = cases.find(name);
  if (it == cases.end()) {
    ADD_FAILURE() << "no vector " << name;
    static const MlCase empty;
    return empty;
  }
  return it->second;
}

inline void expect_rejected(const Outcome& o, const std::string& what) {
  EXPECT_TRUE(o.exited) << what;
  EXPECT_EQ(o.status, 1) << what;
  EXPECT_TRUE(o.out.empty()) << what;
  EXPECT_EQ(as_text(o.err), kRejected) << what;
}

}  // namespace marvek::testing

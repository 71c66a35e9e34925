/*
 * Checks the ML-KEM functions against recorded vectors and then against malformed input. load
 * groups the file's records by name, and both tests call it afresh, so they share no state.
 * Because the seeds and message are inputs, results can be compared byte for byte.
 */
#include "crypto/kem/ml_kem.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::mlkem {
namespace {

using testing::from_hex;

Bytes field(const std::string& text) { return from_hex(text).value(); }

// Views the first N bytes without copying or checking, so b must hold at least N bytes and outlive
// the span.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Bytes& b) {
  return std::span<const std::uint8_t, N>(b.data(), N);
}

Bytes bytes_of(const SharedSecret& s) { return Bytes(s.view().begin(), s.view().end()); }

struct Vector {
  // The member order matters: load fills the struct positionally from columns 2 to 8.
  Bytes d, z, ek, dk, m, ct, ss;
  std::vector<std::pair<Bytes, Bytes>> rejections;  // changed ciphertext, its secret
};

std::map<std::string, Vector> load() {
  std::map<std::string, Vector> out;
  const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/kem.txt");
  EXPECT_TRUE(records.has_value());
  // A failed read continues with an empty list, so the caller gets an empty map after the recorded
  // failure.
  for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
    if (r[0] == "mlkem" && r.size() == 9) {
      out[r[1]] = {field(r[2]), field(r[3]), field(r[4]), field(r[5]),
                   field(r[6]), field(r[7]), field(r[8]), {}};
    } else if (r[0] == "mlkem-reject" && r.size() == 4) {
      // at throws for an unknown name, so a rejection record must come after the mlkem record it
      // belongs to.
      out.at(r[1]).rejections.emplace_back(field(r[2]), field(r[3]));
    }
  }
  return out;
}

TEST(MlKem, ReferenceKeysCiphertextsAndSecrets) {
  const auto vectors = load();
  // Without this count an empty map would skip the loop and pass.
  ASSERT_EQ(vectors.size(), 4u);
  for (const auto& [name, v] : vectors) {
    SCOPED_TRACE(name);
    const KeyPair pair = generate_key_pair(fixed<32>(v.d), fixed<32>(v.z));
    EXPECT_EQ(pair.encapsulation_key, v.ek);
    EXPECT_EQ(Bytes(pair.decapsulation_key.view().begin(), pair.decapsulation_key.view().end()),
              v.dk);
    auto enc = encapsulate(v.ek, fixed<32>(v.m));
    ASSERT_TRUE(enc.has_value()) << enc.error().debug();
    EXPECT_EQ(enc->ciphertext, v.ct);
    EXPECT_EQ(bytes_of(enc->shared_secret), v.ss);
    auto dec = decapsulate(v.dk, v.ct);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(bytes_of(*dec), v.ss);
    // A changed byte is no error: it gives the reference's implicit-rejection secret.
    ASSERT_EQ(v.rejections.size(), 3u);
    for (const auto& [ct, ss] : v.rejections) {
      auto rejected = decapsulate(v.dk, ct);
      ASSERT_TRUE(rejected.has_value());
      EXPECT_EQ(bytes_of(*rejected), ss);
    }
  }
}

TEST(MlKem, RefusesBadSizesAndCorruptedPrivateKeys) {
  const auto vectors = load();
  const Vector& v = vectors.at("mlkem1");
  // Each size is one byte short of the required length.
  EXPECT_EQ(check_encapsulation_key(ByteView(v.ek).first(1183)).error().kind(),
            CryptoError::Kind::Length);
  EXPECT_EQ(decapsulate(v.dk, ByteView(v.ct).first(1087)).error().kind(),
            CryptoError::Kind::Length);
  EXPECT_EQ(decapsulate(ByteView(v.dk).first(2399), v.ct).error().kind(),
            CryptoError::Kind::Length);
  // The key's embedded encapsulation key no longer matches its hash.
  Bytes corrupted = v.dk;
  // Offset 1152 is where the embedded encapsulation key starts, so this flips one bit of its
  // eleventh byte and leaves the stored hash as it was.
  corrupted[1152 + 10] ^= 1;
  EXPECT_EQ(decapsulate(corrupted, v.ct).error().kind(), CryptoError::Kind::InvalidPrivateKey);
}

}  // namespace
}  // namespace marvek::crypto::mlkem

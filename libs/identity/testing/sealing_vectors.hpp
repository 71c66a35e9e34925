/*
 * Loads the sealing vector file on first use and hands out the same parsed set from then on. Each
 * row starts with a tag that chooses the list it joins, and its remaining fields fill that list's
 * struct in declaration order. Problems are gathered into `complete` instead of being reported
 * here, so a test should assert it before relying on the lists.
 */
#pragma once

// The committed sealing vectors (tools/vectors/sealing.txt, made with python3-cryptography and
// hashlib by tools/vectors/sealing_vectors.py).

#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::identity::testing {

struct DeriveVector {
  Bytes master;
  int purpose = 0;
  Bytes salt, key;
};
struct SealVector {
  Bytes master;
  int purpose = 0;
  Bytes salt, plaintext, sealed;
};
struct RecoveryTextVector {
  Bytes key;
  std::string text;
};
// Rows fill these members by position and all have one type, so reordering them would compile and
// silently swap values.
struct RecoveryBlobVector {
  Bytes key, salt, content, blob;
};
struct SafetyHalfVector {
  Bytes fingerprint;
  std::string half;
};
struct SafetyVector {
  Bytes a, b;
  std::string number;
};

struct SealingVectors {
  std::vector<DeriveVector> derive;
  std::vector<SealVector> seal;
  std::vector<RecoveryTextVector> recovery_text;
  std::vector<RecoveryBlobVector> recovery_blob;
  std::vector<SafetyHalfVector> safety_half;
  std::vector<SafetyVector> safety;
  // Stays false when the file cannot be read, a row has an unknown tag or field count, a `hex`
  // field fails to decode, or a list has an unexpected length.
  bool complete = false;
};

inline const SealingVectors& sealing_vectors() {
  static const SealingVectors v = [] {
    using ::marvek::crypto::testing::from_hex;
    using ::marvek::crypto::testing::message_field;
    SealingVectors out;
    const auto records =
        ::marvek::crypto::testing::read_vector_file(MARVEK_VECTOR_DIR "/sealing.txt");
    if (!records) return out;
    bool ok = true;
    // A bad field becomes empty bytes and clears `ok` for good, so parsing can go on to the end.
    auto hex = [&](const std::string& s) {
      auto b = from_hex(s);
      ok = ok && b.has_value();
      return b.value_or(Bytes{});
    };
    for (const auto& r : *records) {
      // The size counts the tag: 5 means `derive` and four fields.
      if (r[0] == "derive" && r.size() == 5) {
        out.derive.push_back({hex(r[1]), std::stoi(r[2]), hex(r[3]), hex(r[4])});
      } else if (r[0] == "seal" && r.size() == 6) {
        out.seal.push_back({hex(r[1]), std::stoi(r[2]), hex(r[3]),
                            message_field(r[4]).value_or(Bytes{}), hex(r[5])});
      } else if (r[0] == "recovery-text" && r.size() == 3) {
        out.recovery_text.push_back({hex(r[1]), r[2]});
      } else if (r[0] == "recovery-blob" && r.size() == 5) {
        out.recovery_blob.push_back({hex(r[1]), hex(r[2]), hex(r[3]), hex(r[4])});
      } else if (r[0] == "safety-half" && r.size() == 3) {
        out.safety_half.push_back({hex(r[1]), r[2]});
      } else if (r[0] == "safety" && r.size() == 4) {
        out.safety.push_back({hex(r[1]), hex(r[2]), r[3]});
      } else {
        ok = false;
      }
    }
    // Adding or removing rows in the vector file means changing these totals too.
    out.complete = ok && out.derive.size() == 5 && out.seal.size() == 5 &&
                   out.recovery_text.size() == 4 && out.recovery_blob.size() == 1 &&
                   out.safety_half.size() == 4 && out.safety.size() == 3;
    return out;
  }();
  return v;
}

}  // namespace marvek::identity::testing

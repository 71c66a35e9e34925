/*
 * Loads the identity vector file once and keeps the parsed result for later calls. Keys and
 * records are stored by name for direct lookup, while signatures stay in file order and carry the
 * name of their key as text. An unreadable file gives an empty set with `complete` false, so tests
 * should check that flag first.
 */
#pragma once

// The committed identity vectors (tools/vectors/identity.txt, made from @noble references).

#include <map>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::identity::testing {

struct KeyVector {
  Bytes ml_dsa_seed, ed25519_secret, public_key, fingerprint;
};
struct SignatureVector {
  std::string key, label;
  Bytes message, randomness, representative, signature;
};
struct RecordVector {
  Bytes randomness;  // empty for unsigned or Ed25519-only records
  Bytes bytes;
};

struct IdentityVectors {
  std::map<std::string, KeyVector> keys;
  std::vector<SignatureVector> signatures;
  std::map<std::string, RecordVector> records;
  // Covers row tags, field counts and totals. A field that does not decode is stored as empty
  // bytes.
  bool complete = false;
};

inline const IdentityVectors& identity_vectors() {
  static const IdentityVectors v = [] {
    using ::marvek::crypto::testing::from_hex;
    IdentityVectors out;
    const auto records =
        ::marvek::crypto::testing::read_vector_file(MARVEK_VECTOR_DIR "/identity.txt");
    if (!records) return out;
    bool ok = true;
    for (const auto& r : *records) {
      if (r[0] == "key" && r.size() == 6) {
        // A repeated name overwrites the earlier entry, so the map ends up smaller than the number
        // of rows and the total below no longer matches.
        out.keys[r[1]] = {from_hex(r[2]).value_or(Bytes{}), from_hex(r[3]).value_or(Bytes{}),
                          from_hex(r[4]).value_or(Bytes{}), from_hex(r[5]).value_or(Bytes{})};
      } else if (r[0] == "sig" && r.size() == 7) {
        out.signatures.push_back(
            {r[1], r[2], ::marvek::crypto::testing::message_field(r[3]).value_or(Bytes{}),
             from_hex(r[4]).value_or(Bytes{}), from_hex(r[5]).value_or(Bytes{}),
             from_hex(r[6]).value_or(Bytes{})});
      } else if (r[0] == "record" && r.size() == 4) {
        out.records[r[1]] = {from_hex(r[2]).value_or(Bytes{}), from_hex(r[3]).value_or(Bytes{})};
      } else {
        ok = false;
      }
    }
    // These totals must follow the vector file when rows are added or removed.
    out.complete =
        ok && out.keys.size() == 3 && out.signatures.size() == 4 && out.records.size() == 8;
    return out;
  }();
  return v;
}

}  // namespace marvek::identity::testing

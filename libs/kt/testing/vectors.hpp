#pragma once

// The committed key-transparency vectors (tools/vectors/kt_heads.txt), read once per test
// program: records keyed by their kind and name.

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::kt::testing {

struct KtVectors {
  // kind ("descriptor", "head", "note", "witnessed", "value") and name -> the first hex field.
  std::map<std::pair<std::string, std::string>, Bytes> hex;
  // "witness" name -> key text; "value" name -> the field as written.
  std::map<std::pair<std::string, std::string>, std::string> text;
  // "descriptor" name -> its log id.
  std::map<std::string, Bytes> log_ids;

  const Bytes& get(const std::string& kind, const std::string& name) const {
    return hex.at({kind, name});
  }
  const std::string& get_text(const std::string& kind, const std::string& name) const {
    return text.at({kind, name});
  }
};

inline const KtVectors& vectors() {
  static const KtVectors loaded = [] {
    KtVectors v;
    const auto records =
        crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/kt_heads.txt");
    if (!records) std::abort();
    for (const auto& r : *records) {
      if (r.size() < 3) continue;
      v.text[{r[0], r[1]}] = r[2];
      if (r[0] == "witness") continue;
      if (auto bytes = crypto::testing::from_hex(r[2])) v.hex[{r[0], r[1]}] = std::move(*bytes);
      if (r[0] == "descriptor" && r.size() > 3) v.log_ids[r[1]] = *crypto::testing::from_hex(r[3]);
    }
    return v;
  }();
  return loaded;
}

}  // namespace marvek::kt::testing

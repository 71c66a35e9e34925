#pragma once

// A witness's key as the user configures it: "<name>+<key id in hex>+<base64 of 06 ‖ key>",
// with an ML-DSA-44 public key.

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/codec/errors.hpp"
#include "kt/witness/note.hpp"

namespace marvek::kt::witness {

inline constexpr std::size_t kMaxWitnessKeyText = 4096;
inline constexpr std::size_t kWitnessPublicKeySize = 1312;

struct WitnessKey {
  std::string name;
  note::KeyId key_id{};
  Bytes key;  // 1312 bytes

  friend bool operator==(const WitnessKey&, const WitnessKey&) = default;
};

// White space around the text is ignored.
Result<WitnessKey, KtCodecError> parse_witness_key(std::string_view text);

}  // namespace marvek::kt::witness

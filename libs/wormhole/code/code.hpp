#pragma once

// Wormhole codes: a nameplate of decimal digits, a hyphen, and the password words joined by
// hyphens ("7-crossover-clockwork"). The whole text is the key exchange's password.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "wormhole/error/wormhole_error.hpp"

namespace marvek::wormhole::code {

struct Code {
  std::string nameplate;
  std::vector<std::string> words;
  std::string text() const;
  friend bool operator==(const Code&, const Code&) = default;
};

// A nameplate of 1 to 16 ASCII digits, then at least one non-empty word of printable ASCII
// without spaces; InvalidCode else. Words are kept as typed.
Result<Code, WormholeError> parse(std::string_view text);

// A code under `nameplate` with `random.size()` words, word i from the three-syllable list when
// i is even, else from the two-syllable one.
Code make(std::string nameplate, std::span<const std::uint8_t> random);

}  // namespace marvek::wormhole::code

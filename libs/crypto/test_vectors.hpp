#pragma once

// Reading the committed reference vectors under tools/vectors/ (for tests and benchmarks): one
// record per line, fields separated by spaces, "#" starts a comment line. Hex fields use "-" for
// empty, and a message "@N" is the N-byte pattern (i * 167 + 41) mod 256 that the generators use.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace marvek::crypto::testing {

using VectorRecord = std::vector<std::string>;

// The records of the file, or nothing when it cannot be read.
inline std::optional<std::vector<VectorRecord>> read_vector_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<VectorRecord> records;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    VectorRecord record;
    for (std::string field; fields >> field;) record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

inline Bytes pattern_bytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 167 + 41) & 0xFF);
  return out;
}

// Hex, "-" for empty; nothing for malformed hex.
inline std::optional<Bytes> from_hex(std::string_view text) {
  if (text == "-") return Bytes{};
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// A message field: hex, "-", or "@N".
inline std::optional<Bytes> message_field(std::string_view text) {
  if (!text.empty() && text[0] == '@')
    return pattern_bytes(std::stoul(std::string(text.substr(1))));
  return from_hex(text);
}

}  // namespace marvek::crypto::testing

#include "crypto-worker/state/records.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/base64.hpp"

namespace marvek::crypto_worker::state {
namespace {

// Each character's 6-bit value, or -1 for a character outside the alphabet.
constexpr std::array<std::int8_t, 256> kSymbols = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::int8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return values;
}();

int symbol_value(char c) { return kSymbols[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::string_view> base64_fault(std::string_view text) {
  if (text.size() % 4 != 0) return "invalid base64 length";
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return "invalid base64 padding";
  const std::size_t data = text.size() - padding;
  // One test per character on the common path; the first bad one decides which fault it is.
  int bad = 0;
  for (std::size_t i = 0; i < data; ++i) bad |= kSymbols[static_cast<unsigned char>(text[i])];
  if (bad < 0) {
    for (std::size_t i = 0; i < data; ++i) {
      if (text[i] == '=') return "invalid base64 padding";
      if (symbol_value(text[i]) < 0) return "invalid base64 symbol";
    }
  }
  if (padding > 0) {
    // The last data character carries 4 (one "=") or 2 (two) bits past the data.
    const int last = symbol_value(text[data - 1]);
    const int spare = padding == 1 ? 0x03 : 0x0F;
    if ((last & spare) != 0) return "invalid base64 last symbol: spare bits set";
  }
  return std::nullopt;
}

namespace {

// A symbol's value placed at each of the four places of a group, or a flag bit for a character
// outside the alphabet, so that one group takes four lookups and one test.
constexpr std::uint32_t kBad = 0x8000'0000u;
template <int Shift>
constexpr std::array<std::uint32_t, 256> kPlaced = [] {
  std::array<std::uint32_t, 256> values{};
  for (std::size_t c = 0; c < 256; ++c) {
    values[c] = kSymbols[c] < 0 ? kBad : std::uint32_t(kSymbols[c]) << Shift;
  }
  return values;
}();

std::uint32_t group(const char* g) {
  return kPlaced<18>[static_cast<unsigned char>(g[0])] |
         kPlaced<12>[static_cast<unsigned char>(g[1])] |
         kPlaced<6>[static_cast<unsigned char>(g[2])] |
         kPlaced<0>[static_cast<unsigned char>(g[3])];
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - padding);
  std::uint8_t* o = out.data();
  const std::size_t whole = padding == 0 ? text.size() : text.size() - 4;
  std::uint32_t bad = 0;
  std::size_t i = 0;
  for (; i < whole; i += 4, o += 3) {
    const std::uint32_t n = group(text.data() + i);
    bad |= n;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }
  if (padding != 0) {
    // The last group with "A" in place of each "=", whose bits must then be zero.
    const char last[4] = {text[i], text[i + 1], padding == 1 ? text[i + 2] : 'A', 'A'};
    const std::uint32_t n = group(last);
    bad |= n;
    const std::uint32_t spare = padding == 1 ? 0xFF : 0xFFFF;
    if ((n & spare) != 0) return std::nullopt;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    if (padding == 1) o[1] = static_cast<std::uint8_t>(n >> 8);
  }
  if ((bad & kBad) != 0) return std::nullopt;
  return out;
}

}  // namespace marvek::crypto_worker::state

namespace marvek::json {

using crypto_worker::state::base64_fault;

namespace {

Result<Bytes, JsonError> decode_node(const Reader& r, Node n) {
  if (!n.value->is_string()) return fail(r.invalid_type(n, "a base64 string"));
  const auto& text = n.value->get_ref<const std::string&>();
  // Decoded in one pass; only a refused text is looked at again, for the fault to name.
  if (auto bytes = crypto_worker::state::decode_base64(text)) return std::move(*bytes);
  const auto fault = base64_fault(text);
  return fail(r.error(std::string(fault.value_or("invalid base64")), Reader::end_offset(n)));
}

}  // namespace

Status Codec<crypto_worker::state::ByteString>::read(const Reader& r, Node n,
                                                     crypto_worker::state::ByteString& out) {
  auto bytes = decode_node(r, n);
  if (!bytes) return fail(std::move(bytes).error());
  out.bytes = std::move(*bytes);
  return {};
}

Value Codec<crypto_worker::state::ByteString>::write(const crypto_worker::state::ByteString& v) {
  return Value(base64_encode(v.bytes));
}

Status Codec<crypto_worker::state::Bytes32>::read(const Reader& r, Node n,
                                                  crypto_worker::state::Bytes32& out) {
  auto bytes = decode_node(r, n);
  if (!bytes) return fail(std::move(bytes).error());
  if (bytes->size() != out.bytes.size()) {
    return fail(r.error("expected 32 bytes", Reader::end_offset(n)));
  }
  std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
  return {};
}

namespace detail {

Status read_unsigned_key(const Reader& r, std::string_view key, std::optional<std::size_t> offset,
                         std::uint64_t maximum, std::string_view type, std::uint64_t& out) {
  const bool digits = !key.empty() && std::all_of(key.begin(), key.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return fail(r.error("invalid value: expected key to be a number in quotes", offset));
  std::uint64_t value = 0;
  for (char c : key) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (maximum - digit) / 10) {
      return fail(r.error(
          "invalid value: integer `" + std::string(key) + "`, expected " + std::string(type),
          offset));
    }
    value = value * 10 + digit;
  }
  out = value;
  return {};
}

}  // namespace detail

Value Codec<crypto_worker::state::Bytes32>::write(const crypto_worker::state::Bytes32& v) {
  return Value(base64_encode(v.bytes));
}

}  // namespace marvek::json

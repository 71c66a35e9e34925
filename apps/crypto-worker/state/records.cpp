#include "crypto-worker/state/records.hpp"

#include <algorithm>
#include <cstring>

#include "ipc/base64.hpp"

namespace marvek::crypto_worker::state {
namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string_view> base64_fault(std::string_view text) {
  if (text.size() % 4 != 0) return "invalid base64 length";
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return "invalid base64 padding";
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i) {
    if (text[i] == '=') return "invalid base64 padding";
    if (symbol_value(text[i]) < 0) return "invalid base64 symbol";
  }
  if (padding > 0) {
    // The last data character carries 4 (one "=") or 2 (two) bits past the data.
    const int last = symbol_value(text[data - 1]);
    const int spare = padding == 1 ? 0x03 : 0x0F;
    if ((last & spare) != 0) return "invalid base64 last symbol: spare bits set";
  }
  return std::nullopt;
}

}  // namespace marvek::crypto_worker::state

namespace marvek::json {

using crypto_worker::state::base64_fault;

namespace {

Result<Bytes, JsonError> decode_node(const Reader& r, Node n) {
  if (!n.value->is_string()) return fail(r.invalid_type(n, "a base64 string"));
  const auto& text = n.value->get_ref<const std::string&>();
  if (auto fault = base64_fault(text)) {
    return fail(r.error(std::string(*fault), Reader::end_offset(n)));
  }
  auto bytes = ipc::base64::decode(text);
  if (!bytes) return fail(r.error("invalid base64", Reader::end_offset(n)));
  return std::move(*bytes);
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
  return Value(ipc::base64::encode(v.bytes));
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
  return Value(ipc::base64::encode(v.bytes));
}

}  // namespace marvek::json

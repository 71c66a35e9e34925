#include "crypto-worker/state/documents.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace marvek::crypto_worker::state {
namespace {

template <class T>
Result<T, JsonError> read_document(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return fail(std::move(document).error());
  return json::from_document<T>(*document);
}

// Whether nlohmann's compact printer writes these bytes unchanged between quotes: no control
// character, quote or backslash, and valid UTF-8 (which it copies as it is).
bool prints_unchanged(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool ascii = true;
#if defined(__SSE2__)
  // As signed bytes, both the control characters and the bytes of 0x80 and up are below 0x20.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit =
        _mm_or_si128(_mm_cmplt_epi8(v, below),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (_mm_movemask_epi8(hit) != 0) break;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == '"' || c == '\\') return false;
    if (c >= 0x80) ascii = false;
  }
  return ascii || is_valid_utf8(text);
}

// The compact text of `value` exactly as json::print writes it, for values whose texts all print
// unchanged and that hold no floating-point number; false (with `out` unspecified) otherwise.
bool print_plain(const json::Value& value, std::string& out) {
  using T = json::Value::value_t;
  const auto put_text = [&](std::string_view text) {
    if (!prints_unchanged(text)) return false;
    out += '"';
    out.append(text);
    out += '"';
    return true;
  };
  switch (value.type()) {
    case T::null:
      out.append("null");
      return true;
    case T::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return true;
    case T::number_integer:
    case T::number_unsigned: {
      std::array<char, 24> digits{};
      const auto end = value.type() == T::number_integer
                           ? std::to_chars(digits.data(), digits.data() + digits.size(),
                                           value.get<std::int64_t>())
                                 .ptr
                           : std::to_chars(digits.data(), digits.data() + digits.size(),
                                           value.get<std::uint64_t>())
                                 .ptr;
      out.append(digits.data(), end);
      return true;
    }
    case T::string:
      return put_text(value.get_ref<const std::string&>());
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const json::Array&>()) {
        if (!first) out += ',';
        first = false;
        if (!print_plain(item, out)) return false;
      }
      out += ']';
      return true;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const json::Object&>()) {
        if (!first) out += ',';
        first = false;
        if (!put_text(key)) return false;
        out += ':';
        if (!print_plain(item, out)) return false;
      }
      out += '}';
      return true;
    }
    default:
      return false;
  }
}

// Room for the compact text when every text prints unchanged: an upper bound, so that the text
// grows in place once instead of through copies that would leave unwiped blocks behind.
std::size_t plain_size_bound(const json::Value& value) {
  using T = json::Value::value_t;
  switch (value.type()) {
    case T::string:
      return value.get_ref<const std::string&>().size() + 2;
    case T::array: {
      std::size_t n = 2;
      for (const auto& item : value.get_ref<const json::Array&>()) n += plain_size_bound(item) + 1;
      return n;
    }
    case T::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : value.get_ref<const json::Object&>()) {
        n += key.size() + 4 + plain_size_bound(item);
      }
      return n;
    }
    default:
      return 24;
  }
}

template <class T>
Result<SecretBytes, JsonError> write_document(const T& value) {
  return print_compact(json::to_value(value));
}

}  // namespace

Result<SecretBytes, JsonError> print_compact(const json::Value& value) {
  // The common document is printed here, far faster than the general printer; anything else
  // (escapes, numbers with fractions) goes to it whole, so the text is the same either way.
  std::string text;
  text.reserve(plain_size_bound(value));
  if (!print_plain(value, text)) {
    secure_wipe(text.data(), text.capacity());
    auto printed = json::print(value, json::Style::Compact);
    if (!printed) return fail(std::move(printed).error());
    text = std::move(*printed);
  }
  // The text's own block is wiped over its whole capacity before it goes.
  SecretBytes out(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                text.size()));
  secure_wipe(text.data(), text.capacity());
  return out;
}

Result<State, JsonError> read_state(std::string_view text) { return read_document<State>(text); }

Result<MlsState, JsonError> read_mls_state(std::string_view text) {
  return read_document<MlsState>(text);
}

Result<SecretBytes, JsonError> write_state(const State& state) { return write_document(state); }

Result<SecretBytes, JsonError> write_mls_state(const MlsState& state) {
  return write_document(state);
}

std::optional<MlsParts> split_mls_plaintext(ByteView plain) {
  if (plain.size() < 4) return std::nullopt;
  const std::size_t n = (std::size_t{plain[0]} << 24) | (std::size_t{plain[1]} << 16) |
                        (std::size_t{plain[2]} << 8) | std::size_t{plain[3]};
  if (plain.size() - 4 < n) return std::nullopt;
  return MlsParts{plain.subspan(4, n), plain.subspan(4 + n)};
}

SecretBytes join_mls_plaintext(ByteView json_text, ByteView snapshot) {
  SecretBytes out(4 + json_text.size() + snapshot.size());
  auto bytes = out.mutable_view();
  const auto n = static_cast<std::uint32_t>(json_text.size());
  bytes[0] = static_cast<std::uint8_t>(n >> 24);
  bytes[1] = static_cast<std::uint8_t>(n >> 16);
  bytes[2] = static_cast<std::uint8_t>(n >> 8);
  bytes[3] = static_cast<std::uint8_t>(n);
  if (!json_text.empty()) std::memcpy(bytes.data() + 4, json_text.data(), json_text.size());
  if (!snapshot.empty()) {
    std::memcpy(bytes.data() + 4 + json_text.size(), snapshot.data(), snapshot.size());
  }
  return out;
}

}  // namespace marvek::crypto_worker::state

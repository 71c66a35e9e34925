#include "crypto-worker/state/documents.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace marvek::crypto_worker::state {
namespace {

// The reader of the compact documents this worker writes, building exactly the document the
// general reader builds (values, the place of every value and key, line starts) many times
// faster. Anything it is not sure to read the same way (white space, escapes, bytes of 0x80 and
// up, fractions, exponents, long or negative-zero numbers, a repeated key, deep nesting, any
// syntax error) makes it give up, and the general reader reads the text from the start.
class CompactReader {
 public:
  explicit CompactReader(std::string_view text) : text_(text) {}

  std::optional<json::Document> read() {
    json::Document document;
    if (!value(document.value, document.located, 0)) return std::nullopt;
    if (at_ != text_.size()) return std::nullopt;
    document.line_starts.push_back(0);  // no white space, so no line breaks
    return document;
  }

 private:
  bool value(json::Value& out, json::Located& located, std::size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return object(out, located, depth);
      case '[':
        return array(out, located, depth);
      case '"': {
        std::string_view content;
        if (!string(content)) return false;
        out = json::Value(std::string(content));
        break;
      }
      case 't':
        if (!literal("true")) return false;
        out = json::Value(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        out = json::Value(false);
        break;
      case 'n':
        if (!literal("null")) return false;
        out = json::Value(nullptr);
        break;
      default:
        if (!number(out)) return false;
    }
    located.begin = located.end = at_;
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Plain ASCII between quotes, no escape; `at_` ends just past the closing quote.
  bool string(std::string_view& content) {
    const std::size_t begin = at_ + 1;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t i = begin;
    const std::size_t n = text_.size();
#if defined(__SSE2__)
    // As signed bytes, the control characters and the bytes of 0x80 and up are both below 0x20.
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(v, below),
                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (_mm_movemask_epi8(stop) != 0) break;
    }
#endif
    for (; i < n; ++i) {
      const unsigned char c = p[i];
      if (c == '"') break;
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    if (i >= n) return false;
    content = text_.substr(begin, i - begin);
    at_ = i + 1;
    return true;
  }

  // Integers the general reader reads as integers: no leading zero, no fraction or exponent,
  // within 64 bits (unsigned when not negative), and no "-0".
  bool number(json::Value& out) {
    std::size_t i = at_;
    const bool negative = i < text_.size() && text_[i] == '-';
    if (negative) ++i;
    const std::size_t digits_begin = i;
    std::uint64_t magnitude = 0;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') {
      if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<unsigned>(text_[i] - '0'), &magnitude)) {
        return false;
      }
      ++i;
    }
    const std::size_t digits = i - digits_begin;
    if (digits == 0) return false;
    if (text_[digits_begin] == '0' && (digits > 1 || negative)) return false;
    if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return false;
    if (negative) {
      constexpr std::uint64_t kLowest = std::uint64_t{1} << 63;
      if (magnitude > kLowest) return false;
      out = json::Value(magnitude == kLowest ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude));
    } else {
      out = json::Value(magnitude);
    }
    at_ = i;
    return true;
  }

  bool array(json::Value& out, json::Located& located, std::size_t depth) {
    if (depth >= json::kMaxDepth) return false;
    ++at_;
    out = json::Value::array();
    located.begin = at_;
    auto& items = out.get_ref<json::Array&>();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      located.end = at_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), located.elements.emplace_back(), depth + 1)) return false;
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] != ']') return false;
      ++at_;
      located.end = at_;
      return true;
    }
  }

  bool object(json::Value& out, json::Located& located, std::size_t depth) {
    if (depth >= json::kMaxDepth) return false;
    ++at_;
    out = json::Value::object();
    located.begin = at_;
    auto& entries = out.get_ref<json::Object&>();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      located.end = at_;
      return true;
    }
    // The keys as they stand in the text, which never moves while the object grows.
    std::vector<std::string_view> seen;
    std::unordered_set<std::string_view> keys;
    for (;;) {
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string_view key;
      if (!string(key)) return false;
      const std::size_t key_end = at_;
      // A repeated key has the general reader's own handling.
      if (seen.size() < 16) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
      } else {
        if (keys.empty()) keys.insert(seen.begin(), seen.end());
        if (!keys.insert(key).second) return false;
      }
      seen.push_back(key);
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      json::append(entries, std::string(key), json::Value());
      auto& entry = located.entries.emplace_back();
      entry.key_end = key_end;
      entry.index = entries.size() - 1;
      if (!value(entries.back().second, entry.value, depth + 1)) return false;
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] != '}') return false;
      ++at_;
      located.end = at_;
      return true;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

template <class T>
Result<T, JsonError> read_document(std::string_view text) {
  if (auto fast = read_compact_document(text)) return json::from_document<T>(*fast);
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
  const auto hits = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_or_si128(_mm_cmplt_epi8(v, below),
                        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  };
  for (; i + 64 <= n; i += 64) {
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(hits(i), hits(i + 16)), _mm_or_si128(hits(i + 32), hits(i + 48)));
    if (_mm_movemask_epi8(hit) != 0) break;
  }
  for (; i + 16 <= n; i += 16) {
    if (_mm_movemask_epi8(hits(i)) != 0) break;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == '"' || c == '\\') return false;
    if (c >= 0x80) ascii = false;
  }
  return ascii || is_valid_utf8(text);
}

// Writes the compact text of a value that plain_size measured, exactly as json::print would,
// at `out`, and returns the end.
char* print_plain(const json::Value& value, char* out) {
  using T = json::Value::value_t;
  const auto put = [&](std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  };
  const auto put_text = [&](std::string_view text) {
    *out++ = '"';
    put(text);
    *out++ = '"';
  };
  switch (value.type()) {
    case T::null:
      put("null");
      break;
    case T::boolean:
      put(value.get<bool>() ? "true" : "false");
      break;
    case T::number_integer:
      out = std::to_chars(out, out + 24, value.get<std::int64_t>()).ptr;
      break;
    case T::number_unsigned:
      out = std::to_chars(out, out + 24, value.get<std::uint64_t>()).ptr;
      break;
    case T::string:
      put_text(value.get_ref<const std::string&>());
      break;
    case T::array: {
      *out++ = '[';
      bool first = true;
      for (const auto& item : value.get_ref<const json::Array&>()) {
        if (!first) *out++ = ',';
        first = false;
        out = print_plain(item, out);
      }
      *out++ = ']';
      break;
    }
    case T::object: {
      *out++ = '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const json::Object&>()) {
        if (!first) *out++ = ',';
        first = false;
        put_text(key);
        *out++ = ':';
        out = print_plain(item, out);
      }
      *out++ = '}';
      break;
    }
    default:
      break;  // never measured
  }
  return out;
}

// The length of the compact text of a value that print_plain can print (checked on the way, so
// print_plain meets no text it cannot print), or nothing.
std::optional<std::size_t> plain_size(const json::Value& value) {
  using T = json::Value::value_t;
  const auto text = [](std::string_view t) -> std::optional<std::size_t> {
    if (!prints_unchanged(t)) return std::nullopt;
    return t.size() + 2;
  };
  switch (value.type()) {
    case T::null:
      return 4;
    case T::boolean:
      return value.get<bool>() ? 4 : 5;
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
      return static_cast<std::size_t>(end - digits.data());
    }
    case T::string:
      return text(value.get_ref<const std::string&>());
    case T::array: {
      const auto& items = value.get_ref<const json::Array&>();
      std::size_t n = 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& item : items) {
        const auto size = plain_size(item);
        if (!size) return std::nullopt;
        n += *size;
      }
      return n;
    }
    case T::object: {
      const auto& entries = value.get_ref<const json::Object&>();
      std::size_t n = 2 + (entries.empty() ? 0 : entries.size() - 1);
      for (const auto& [key, item] : entries) {
        const auto key_size = text(key);
        const auto size = key_size ? plain_size(item) : std::nullopt;
        if (!size) return std::nullopt;
        n += *key_size + 1 + *size;
      }
      return n;
    }
    default:
      return std::nullopt;
  }
}

template <class T>
Result<SecretBytes, JsonError> write_document(const T& value) {
  return print_compact(json::to_value(value));
}

}  // namespace

Result<SecretBytes, JsonError> print_compact(const json::Value& value) {
  // The common document is measured, then printed straight into its wiped buffer, far faster
  // than the general printer; anything else (escapes, numbers with fractions) goes to it whole,
  // so the text is the same either way.
  if (const auto size = plain_size(value)) {
    SecretBytes out(*size);
    char* begin = reinterpret_cast<char*>(out.mutable_view().data());
    print_plain(value, begin);
    return out;
  }
  auto text = json::print(value, json::Style::Compact);
  if (!text) return fail(std::move(text).error());
  SecretBytes out(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()),
                                                text->size()));
  // The text's own block is wiped over its whole capacity before it goes.
  secure_wipe(text->data(), text->capacity());
  return out;
}

std::optional<json::Document> read_compact_document(std::string_view text) {
  return CompactReader(text).read();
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

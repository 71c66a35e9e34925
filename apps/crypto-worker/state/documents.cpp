#include "crypto-worker/state/documents.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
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

void wipe_text(const std::string& text) noexcept {
  // Object keys are const; their bytes are zeroed only just before they are released.
  secure_wipe(const_cast<char*>(text.data()), text.capacity());
}

template <class N>
void wipe_number(json::Value& value) noexcept {
  *static_cast<volatile N*>(value.get_ptr<N*>()) = N{};
}

// Zeros every text of a value, object keys included, over its buffer's whole capacity, and every
// number (history keys are arrays of their byte values), so that nothing the value releases
// afterwards holds any of the document.
void wipe_value(json::Value& value) noexcept {
  using T = json::Value::value_t;
  switch (value.type()) {
    case T::number_integer:
      wipe_number<json::Value::number_integer_t>(value);
      break;
    case T::number_unsigned:
      wipe_number<json::Value::number_unsigned_t>(value);
      break;
    case T::number_float:
      wipe_number<json::Value::number_float_t>(value);
      break;
    case T::string:
      wipe_text(value.get_ref<std::string&>());
      break;
    case T::binary: {
      auto& bytes = value.get_binary();
      secure_wipe(bytes.data(), bytes.capacity());
      break;
    }
    case T::array:
      for (auto& item : value.get_ref<json::Array&>()) wipe_value(item);
      break;
    case T::object:
      for (auto& [key, item] : value.get_ref<json::Object&>()) {
        wipe_text(key);
        wipe_value(item);
      }
      break;
    default:
      break;
  }
}

// The values that a repeated key replaced live on in the places.
void wipe_located(json::Located& located) noexcept {
  for (auto& entry : located.entries) {
    if (entry.shadowed) wipe_value(*entry.shadowed);
    wipe_located(entry.value);
  }
  for (auto& element : located.elements) wipe_located(element);
}

void wipe_document(json::Document& document) noexcept {
  wipe_value(document.value);
  wipe_located(document.located);
}

// Adds an entry with an empty value to an object being read. The entries' keys are const, so a
// growing vector copies its entries, values and all, and frees the old copies as they are; the
// growth is done here instead, moving the values and wiping the old keys.
void append_entry(json::Object& object, std::string key) {
  auto& entries = static_cast<json::Object::Container&>(object);
  if (entries.size() == entries.capacity()) {
    json::Object::Container larger;
    larger.reserve(std::max<std::size_t>(8, 2 * entries.size()));
    for (auto& [old_key, value] : entries) larger.emplace_back(old_key, std::move(value));
    entries.swap(larger);
    for (const auto& entry : larger) wipe_text(entry.first);
  }
  entries.emplace_back(std::move(key), json::Value());
}

// Adds an element to an array being read. A growing vector moves its values out and frees the
// old block with their numbers still in it (the clearing of a moved-from value is a dead store to
// the compiler); the growth is done here instead, wiping the old block.
json::Value& append_element(json::Array& items) {
  if (items.size() == items.capacity()) {
    json::Array larger;
    larger.reserve(std::max<std::size_t>(8, 2 * items.size()));
    for (auto& item : items) larger.push_back(std::move(item));
    items.swap(larger);
    larger.clear();
    secure_wipe(larger.data(), larger.capacity() * sizeof(json::Value));
  }
  return items.emplace_back();
}

std::size_t utf8_size(std::uint32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

char* put_utf8(std::uint32_t code, char* out) {
  const auto byte = [&](std::uint32_t b) { *out++ = static_cast<char>(b); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
  return out;
}

// The reader of the compact documents this worker writes, building exactly the document the
// general reader builds (values, the place of every value and key, line starts) many times
// faster, every text in one buffer of its exact size. Anything it is not sure to read the same
// way (white space, fractions, exponents, long or negative-zero numbers, a repeated key, deep
// nesting, any syntax error, any text the general reader refuses) makes it give up, and the
// general reader reads the text from the start.
class CompactReader {
 public:
  explicit CompactReader(std::string_view text) : text_(text) {}

  std::optional<json::Document> read() {
    json::Document document;
    if (!value(document.value, document.located, 0) || at_ != text_.size()) {
      wipe_document(document);  // what was read before giving up
      return std::nullopt;
    }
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
        std::string content;
        if (!string(content)) return false;
        out = json::Value(std::move(content));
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

  // The text between the quotes at `at_`; `at_` ends just past the closing quote. Nothing is
  // stored when it gives up.
  bool string(std::string& out) {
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
      if (c == '"' || c < 0x20 || c >= 0x80 || c == '\\') break;
    }
    if (i >= n) return false;
    if (p[i] != '"') return decoded_string(begin, out);
    out.assign(text_.substr(begin, i - begin));
    at_ = i + 1;
    return true;
  }

  // A text with escapes or bytes of 0x80 and up: measured and checked first, then decoded into
  // its buffer. Raw control characters, bad escapes, lone surrogates and bytes that are not
  // UTF-8 make it give up, as the general reader refuses them.
  bool decoded_string(std::size_t begin, std::string& out) {
    const std::size_t n = text_.size();
    std::size_t size = 0, i = begin, run = begin;
    bool high = false;
    // Escapes always decode to UTF-8, so only the raw runs between them need checking.
    const auto run_ok = [&](std::size_t end) {
      return !high || is_valid_utf8(text_.substr(run, end - run));
    };
    for (;;) {
      if (i >= n) return false;
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        std::uint32_t code = 0;
        const std::size_t length = escape(i, code);
        if (length == 0 || !run_ok(i)) return false;
        size += utf8_size(code);
        i += length;
        run = i;
        high = false;
        continue;
      }
      if (c >= 0x80) high = true;
      ++size;
      ++i;
    }
    if (!run_ok(i)) return false;
    const std::size_t end = i;
    out.resize(size);
    char* o = out.data();
    for (i = begin; i < end;) {
      if (text_[i] != '\\') {
        *o++ = text_[i++];
        continue;
      }
      std::uint32_t code = 0;
      i += escape(i, code);
      o = put_utf8(code, o);
    }
    at_ = end + 1;
    return true;
  }

  // The escape at `at` (a backslash): its length and its code point, or 0 for one the general
  // reader refuses.
  std::size_t escape(std::size_t at, std::uint32_t& code) const {
    if (at + 1 >= text_.size()) return 0;
    switch (text_[at + 1]) {
      case '"':
        code = '"';
        return 2;
      case '\\':
        code = '\\';
        return 2;
      case '/':
        code = '/';
        return 2;
      case 'b':
        code = '\b';
        return 2;
      case 'f':
        code = '\f';
        return 2;
      case 'n':
        code = '\n';
        return 2;
      case 'r':
        code = '\r';
        return 2;
      case 't':
        code = '\t';
        return 2;
      case 'u':
        break;
      default:
        return 0;
    }
    const auto first = hex4(at + 2);
    if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return 0;
    if (*first < 0xD800 || *first > 0xDBFF) {
      code = *first;
      return 6;
    }
    // A leading surrogate takes a trailing one right after it.
    if (text_.substr(at + 6, 2) != "\\u") return 0;
    const auto second = hex4(at + 8);
    if (!second || *second < 0xDC00 || *second > 0xDFFF) return 0;
    code = 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
    return 12;
  }

  std::optional<std::uint32_t> hex4(std::size_t at) const {
    if (at + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = text_[k];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    return value;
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
      if (!value(append_element(items), located.elements.emplace_back(), depth + 1)) return false;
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

  // An object's keys by their places in it, for finding a repeated key in a large object.
  struct KeyAt {
    const json::Object* object;
    std::string_view key(std::size_t place) const {
      return object->begin()[static_cast<std::ptrdiff_t>(place)].first;
    }
    std::size_t operator()(std::size_t place) const {
      return std::hash<std::string_view>{}(key(place));
    }
    bool operator()(std::size_t a, std::size_t b) const { return key(a) == key(b); }
  };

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
    constexpr std::size_t kLinearSearch = 16;
    const KeyAt key_at{&entries};
    std::unordered_set<std::size_t, KeyAt, KeyAt> places(0, key_at, key_at);
    for (;;) {
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      const std::size_t key_end = at_;
      append_entry(entries, std::move(key));
      // A repeated key (as decoded) has the general reader's own handling.
      const std::size_t place = entries.size() - 1;
      if (place < kLinearSearch) {
        for (std::size_t k = 0; k < place; ++k) {
          if (key_at.key(k) == key_at.key(place)) return false;
        }
      } else {
        if (places.empty()) {
          for (std::size_t k = 0; k < place; ++k) places.insert(k);
        }
        if (!places.insert(place).second) return false;
      }
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      auto& entry = located.entries.emplace_back();
      entry.key_end = key_end;
      entry.index = place;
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

// Every copy of the document's texts in the read document is wiped before it goes. The general
// reader, which reads only what this worker did not write (white space, fractions, repeated
// keys), also grows texts and objects in buffers of its own that are out of reach here and are
// released unwiped.
template <class T>
Result<T, JsonError> read_document(std::string_view text) {
  if (auto fast = read_compact_document(text)) {
    auto read = json::from_document<T>(*fast);
    wipe_document(*fast);
    return read;
  }
  auto document = json::parse_document(text);
  if (!document) return fail(std::move(document).error());
  auto read = json::from_document<T>(*document);
  wipe_document(*document);
  return read;
}

// Whether the compact printer writes these bytes unchanged between quotes: no control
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

// The two-character escape of a character, or 0 when it has none.
char short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// The length of a text between its quotes: two characters for a short escape, six for the other
// control characters, one for every other byte.
std::size_t escaped_size(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    n += short_escape(c) != 0 ? 2 : c < 0x20 ? 6 : 1;
  }
  return n;
}

char* put_escaped(std::string_view text, char* out) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const char e = short_escape(c); e != 0) {
      *out++ = '\\';
      *out++ = e;
    } else if (c < 0x20) {
      std::memcpy(out, "\\u00", 4);
      out += 4;
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
    } else {
      *out++ = ch;
    }
  }
  return out;
}

// What printing a value takes: its length, whether some text needs escapes (then every text is
// written through the escaping loop), and whether some text is not UTF-8 (then it is refused).
struct Measure {
  std::size_t size = 0;
  bool escapes = false;
  bool bad_text = false;
};

void measure_text(std::string_view text, Measure& m) {
  if (prints_unchanged(text)) {
    m.size += text.size() + 2;
    return;
  }
  if (!is_valid_utf8(text)) m.bad_text = true;
  m.escapes = true;
  m.size += escaped_size(text) + 2;
}

// Writes the compact text of a value that measure() measured, exactly as json::print would, at
// `out`, and returns the end.
char* print_plain(const json::Value& value, char* out, bool escapes) {
  using T = json::Value::value_t;
  const auto put = [&](std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  };
  const auto put_text = [&](std::string_view text) {
    *out++ = '"';
    if (escapes) {
      out = put_escaped(text, out);
    } else {
      put(text);
    }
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
        out = print_plain(item, out, escapes);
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
        out = print_plain(item, out, escapes);
      }
      *out++ = '}';
      break;
    }
    default:
      break;  // never measured
  }
  return out;
}

// Adds up a value that print_plain can print, or gives false for one it leaves to the general
// printer: a number with a fraction (the documents hold none), or a type JSON has no text for.
bool measure(const json::Value& value, Measure& m) {
  using T = json::Value::value_t;
  switch (value.type()) {
    case T::null:
      m.size += 4;
      return true;
    case T::boolean:
      m.size += value.get<bool>() ? 4 : 5;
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
      m.size += static_cast<std::size_t>(end - digits.data());
      return true;
    }
    case T::string:
      measure_text(value.get_ref<const std::string&>(), m);
      return true;
    case T::array: {
      const auto& items = value.get_ref<const json::Array&>();
      m.size += 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& item : items) {
        if (!measure(item, m)) return false;
      }
      return true;
    }
    case T::object: {
      const auto& entries = value.get_ref<const json::Object&>();
      m.size += 2 + (entries.empty() ? 0 : entries.size() - 1);
      for (const auto& [key, item] : entries) {
        measure_text(key, m);
        m.size += 1;
        if (!measure(item, m)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// The value tree holds a copy of every text of the document; it is wiped once printed.
template <class T>
Result<SecretBytes, JsonError> write_document(const T& value) {
  json::Value tree = json::to_value(value);
  auto text = print_compact(tree);
  wipe_value(tree);
  return text;
}

}  // namespace

Result<SecretBytes, JsonError> print_compact(const json::Value& value) {
  // Measured, then printed straight into its wiped buffer, far faster than the general printer
  // and with no growing buffer that would leave copies of the text behind. Only a value with a
  // fraction goes to the general printer whole, so the text is the same either way.
  Measure m;
  if (measure(value, m)) {
    if (m.bad_text) {
      return fail(JsonError("a text that is not valid UTF-8 cannot be written as JSON"));
    }
    SecretBytes out(m.size);
    print_plain(value, reinterpret_cast<char*>(out.mutable_view().data()), m.escapes);
    return out;
  }
  auto text = json::print(value, json::Style::Compact);
  if (!text) return fail(std::move(text).error());
  SecretBytes out(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()),
                                                text->size()));
  // The text's own block is wiped over its whole capacity before it goes; the shorter blocks it
  // grew through are the general printer's.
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

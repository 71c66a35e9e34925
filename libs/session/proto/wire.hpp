#pragma once

// The protobuf wire layer of the voice-server codecs. Each record is a plain struct with one field
// table, `Schema<T>`, that names the record, its syntax and its fields in ascending number order:
//
//   template <> struct Schema<Ping> {
//     static constexpr std::string_view kName = "Ping";
//     static constexpr Syntax kSyntax = Syntax::Proto2;
//     static constexpr auto kFields = std::tuple{field(1, "timestamp", &Ping::timestamp), ...};
//   };
//
// The member type gives the field's wire form and presence: `std::optional<S>` keeps presence,
// `std::vector<S>` is repeated (`Bytes` is a single bytes value), a bare `S` is plain. Scalars are
// `std::uint32_t` (uint32), `std::int32_t` (int32 and enum), `std::uint64_t`, `std::int64_t`,
// `bool`, `float`, `std::string` (bytes that are not UTF-8 read as U+FFFD) and `Bytes`; any type
// with a Schema nests.
//
// Proto2 writes every plain field; proto3 leaves out a plain field that holds its default. Both
// read the same way: absent fields keep the record's initial value, a repeated number accepts
// packed and unpacked runs in any mix, a singular scalar keeps its last occurrence and a singular
// nested record merges every occurrence. Unlisted fields are skipped within a nesting budget.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "session/proto/decode_error.hpp"

namespace marvek::session::proto::wire {

enum class Syntax : std::uint8_t { Proto2, Proto3 };

// The budget for skipping unlisted fields in a message body; a nested record gets one less.
inline constexpr int kRecursionBudget = 100;

inline constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

template <class R, class M>
struct Field {
  std::uint32_t number;
  std::string_view name;
  M R::*member;
  // A repeated number written as one packed run instead of one key per element.
  bool packed = false;
  // The most elements of a repeated field a read keeps.
  std::size_t kept = kKeepAll;
};

template <class R, class M>
constexpr Field<R, M> field(std::uint32_t number, std::string_view name, M R::*member) {
  return {number, name, member, false};
}

template <class R, class M>
constexpr Field<R, M> packed_field(std::uint32_t number, std::string_view name, M R::*member) {
  return {number, name, member, true};
}

// A repeated field of which a read keeps the first `kept` elements; the others are still
// decoded, so the body is checked whole, but dropped one by one. A body of tiny elements can
// then never become millions of records. A rule that refuses more than n elements keeps n + 1.
template <class R, class M>
constexpr Field<R, M> capped_field(std::uint32_t number, std::string_view name, M R::*member,
                                   std::size_t kept) {
  return {number, name, member, false, kept};
}

template <class T>
struct Schema;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Schema<T>::kFields)>> : std::true_type {};
template <class T>
inline constexpr bool is_record_v = is_record<T>::value;

constexpr std::size_t varint_size(std::uint64_t value) noexcept {
  return value == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(value)) + 6) / 7;
}

inline std::uint8_t* write_varint(std::uint8_t* p, std::uint64_t value) noexcept {
  while (value >= 0x80) {
    *p++ = static_cast<std::uint8_t>(value) | 0x80;
    value >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(value);
  return p;
}

// Reads from one body. Nested values are bounded by the end of the whole body, not by their
// declared length; a nested record that overruns its length is caught after its fields.
class Reader {
 public:
  explicit Reader(ByteView input) noexcept : p_(input.data()), end_(input.data() + input.size()) {}

  const std::uint8_t* pos() const noexcept { return p_; }
  const std::uint8_t* end() const noexcept { return end_; }
  // The end of the record being read: its fields are read while the position is before it.
  const std::uint8_t* limit() const noexcept { return limit_; }
  const std::uint8_t* set_limit(const std::uint8_t* limit) noexcept {
    return std::exchange(limit_, limit);
  }
  // Takes the key bytes when the input continues with them.
  template <std::size_t N>
  bool next_key_is(const std::array<std::uint8_t, N>& key) noexcept {
    if (p_ >= limit_ || remaining() < N || std::memcmp(p_, key.data(), N) != 0) return false;
    p_ += N;
    return true;
  }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

  bool fail(DecodeError error) {
    error_.emplace(std::move(error));
    return false;
  }
  DecodeError& error() { return *error_; }
  DecodeError take_error() { return std::move(*error_); }

  [[gnu::always_inline]] bool read_varint(std::uint64_t& out) {
    // Most values take one or two bytes; longer ones go the out-of-line way.
    if (remaining() >= 2) [[likely]] {
      const std::uint64_t b0 = p_[0];
      if (b0 < 0x80) {
        out = b0;
        p_ += 1;
        return true;
      }
      const std::uint64_t b1 = p_[1];
      if (b1 < 0x80) {
        out = (b0 & 0x7F) | (b1 << 7);
        p_ += 2;
        return true;
      }
    } else if (p_ < end_ && *p_ < 0x80) {
      out = *p_++;
      return true;
    }
    return read_varint_slow(out);
  }

  bool read_key(std::uint32_t& number, WireType& type) {
    // One-byte keys of fields 1 to 15 with a valid wire type.
    if (p_ < end_) [[likely]] {
      const std::uint8_t byte = *p_;
      if (byte < 0x80 && byte >= 8 && (byte & 7) <= 5) [[likely]] {
        ++p_;
        number = byte >> 3;
        type = static_cast<WireType>(byte & 7);
        return true;
      }
    }
    return read_key_slow(number, type);
  }

  // A varint length that must fit in what is left of the body.
  bool read_length(std::size_t& out) {
    std::uint64_t length = 0;
    if (!read_varint(length)) return false;
    if (length > remaining()) [[unlikely]]
      return fail(DecodeError::buffer_underflow());
    out = static_cast<std::size_t>(length);
    return true;
  }

  bool read_fixed(void* out, std::size_t n) {
    if (n > remaining()) [[unlikely]]
      return fail(DecodeError::buffer_underflow());
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }

  const std::uint8_t* take(std::size_t n) noexcept {
    const std::uint8_t* start = p_;
    p_ += n;
    return start;
  }

 private:
  bool read_varint_slow(std::uint64_t& out);
  bool read_key_slow(std::uint32_t& number, WireType& type);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* limit_ = end_;
  std::optional<DecodeError> error_;
};

// Skips one unlisted field whose key has been read.
bool skip_field(Reader& r, std::uint32_t number, WireType type, int budget);

bool valid_utf8(const std::uint8_t* data, std::size_t size) noexcept;

// ---- values -------------------------------------------------------------------------------

template <class S, class = void>
struct ValueCodec;

template <class S>
struct VarintCodec {
  static constexpr WireType kWire = WireType::Varint;
  static constexpr bool kPackable = true;
  // Negative int32 and int64 values are sign-extended to 64 bits.
  static std::uint64_t raw(S v) noexcept {
    if constexpr (std::is_same_v<S, bool>)
      return v ? 1 : 0;
    else if constexpr (std::is_signed_v<S>)
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    else
      return static_cast<std::uint64_t>(v);
  }
  static std::size_t size(S v) noexcept { return varint_size(raw(v)); }
  static std::uint8_t* write(std::uint8_t* p, S v) noexcept { return write_varint(p, raw(v)); }
  static bool is_default(S v) noexcept { return v == S{}; }
  static bool read(Reader& r, S& out, int) {
    std::uint64_t v = 0;
    if (!r.read_varint(v)) return false;
    // 32-bit fields take the low 32 bits with no range error.
    if constexpr (std::is_same_v<S, bool>)
      out = v != 0;
    else
      out = static_cast<S>(v);
    return true;
  }
};

template <>
struct ValueCodec<std::uint32_t> : VarintCodec<std::uint32_t> {};
template <>
struct ValueCodec<std::int32_t> : VarintCodec<std::int32_t> {};
template <>
struct ValueCodec<std::uint64_t> : VarintCodec<std::uint64_t> {};
template <>
struct ValueCodec<std::int64_t> : VarintCodec<std::int64_t> {};
template <>
struct ValueCodec<bool> : VarintCodec<bool> {};

template <>
struct ValueCodec<float> {
  static_assert(std::endian::native == std::endian::little);
  static constexpr WireType kWire = WireType::ThirtyTwoBit;
  static constexpr bool kPackable = true;
  static std::size_t size(float) noexcept { return 4; }
  static std::uint8_t* write(std::uint8_t* p, float v) noexcept {
    std::memcpy(p, &v, 4);
    return p + 4;
  }
  // Compared by bits, as the encoders do: a negative zero is written.
  static bool is_default(float v) noexcept { return std::bit_cast<std::uint32_t>(v) == 0; }
  static bool read(Reader& r, float& out, int) { return r.read_fixed(&out, 4); }
};

template <class S>
struct LengthDelimitedCodec {
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static std::size_t size(const S& v) noexcept { return varint_size(v.size()) + v.size(); }
  static std::uint8_t* write(std::uint8_t* p, const S& v) noexcept {
    p = write_varint(p, v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
  }
  static bool is_default(const S& v) noexcept { return v.empty(); }
};

template <>
struct ValueCodec<std::string> : LengthDelimitedCodec<std::string> {
  static bool read(Reader& r, std::string& out, int) {
    std::size_t n = 0;
    if (!r.read_length(n)) return false;
    const std::uint8_t* p = r.take(n);
    const std::string_view bytes(reinterpret_cast<const char*>(p), n);
    // Servers relay what other clients wrote: a text that is not UTF-8 arrives with U+FFFD in
    // place of its bad bytes, since failing the frame would end the connection for one peer's
    // message.
    if (!valid_utf8(p, n)) [[unlikely]] {
      out = unicode::to_valid_utf8(bytes);
    } else {
      out.assign(bytes);
    }
    return true;
  }
};

template <>
struct ValueCodec<Bytes> : LengthDelimitedCodec<Bytes> {
  static bool read(Reader& r, Bytes& out, int) {
    std::size_t n = 0;
    if (!r.read_length(n)) return false;
    const std::uint8_t* p = r.take(n);
    out.assign(p, p + n);
    return true;
  }
};

template <class T>
std::size_t encoded_len(const T& value);
template <class T>
std::uint8_t* write_fields(std::uint8_t* p, const T& value);
template <class T>
bool merge_fields(Reader& r, T& value, const std::uint8_t* limit, int budget);

template <class T>
struct ValueCodec<T, std::enable_if_t<is_record_v<T>>> {
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static std::size_t size(const T& v) {
    const std::size_t n = encoded_len(v);
    return varint_size(n) + n;
  }
  static std::uint8_t* write(std::uint8_t* p, const T& v) {
    p = write_varint(p, encoded_len(v));
    return write_fields(p, v);
  }
  // Merges the occurrence into `out`, so repeated occurrences of one field combine.
  static bool read(Reader& r, T& out, int budget) {
    if (budget <= 0) [[unlikely]]
      return r.fail(DecodeError::recursion_limit());
    std::size_t n = 0;
    if (!r.read_length(n)) return false;
    const std::uint8_t* limit = r.pos() + n;
    const std::uint8_t* outer = r.set_limit(limit);
    if (!merge_fields(r, out, limit, budget - 1)) return false;
    r.set_limit(outer);
    if (r.pos() != limit) [[unlikely]]
      return r.fail(DecodeError::delimited_length_exceeded());
    return true;
  }
};

// ---- members ------------------------------------------------------------------------------

enum class Presence : std::uint8_t { Plain, Optional, Repeated };

template <class M>
struct MemberTraits {
  using Value = M;
  static constexpr Presence kPresence = Presence::Plain;
};
template <class S>
struct MemberTraits<std::optional<S>> {
  using Value = S;
  static constexpr Presence kPresence = Presence::Optional;
};
template <class S, class A>
struct MemberTraits<std::vector<S, A>> {
  using Value = S;
  static constexpr Presence kPresence = Presence::Repeated;
};
template <>
struct MemberTraits<Bytes> {
  using Value = Bytes;
  static constexpr Presence kPresence = Presence::Plain;
};

template <class T, std::size_t I>
using member_type_t = std::remove_cvref_t<decltype(std::declval<const T&>().*
                                                   (std::get<I>(Schema<T>::kFields).member))>;

template <class T>
inline constexpr std::size_t field_count_v =
    std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::kFields)>>;

template <class C, class V>
bool read_packed(Reader& r, V& out) {
  std::size_t n = 0;
  if (!r.read_length(n)) return false;
  const std::uint8_t* limit = r.pos() + n;
  while (r.pos() < limit) {
    typename V::value_type x{};
    if (!C::read(r, x, 0)) return false;
    out.push_back(x);
  }
  if (r.pos() != limit) [[unlikely]]
    return r.fail(DecodeError::delimited_length_exceeded());
  return true;
}

template <std::uint64_t Key>
constexpr auto key_bytes() {
  std::array<std::uint8_t, varint_size(Key)> bytes{};
  std::uint64_t v = Key;
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(v & 0x7F) | (v >= 0x80 ? 0x80 : 0);
    v >>= 7;
  }
  return bytes;
}

// One element of a capped repeated field: kept while fewer than `Kept` are, else read into a
// scratch value and dropped. The vector's capacity never passes `Kept`.
template <std::size_t Kept, class C, class V>
bool read_kept(Reader& r, V& out, int budget) {
  if (out.size() < Kept) {
    if (out.size() == out.capacity()) {
      out.reserve(std::min(Kept, std::max<std::size_t>(4, out.capacity() * 2)));
    }
    return C::read(r, out.emplace_back(), budget);
  }
  typename V::value_type dropped{};
  return C::read(r, dropped, budget);
}

template <std::uint32_t Number, std::size_t Kept, class M>
[[gnu::always_inline]] inline bool read_member(Reader& r, M& m, WireType type, int budget) {
  using Traits = MemberTraits<M>;
  using C = ValueCodec<typename Traits::Value>;
  if constexpr (Traits::kPresence == Presence::Repeated) {
    static_assert(Kept == kKeepAll || !C::kPackable, "only length-delimited elements are capped");
    if constexpr (C::kPackable) {
      if (type == WireType::LengthDelimited) return read_packed<C>(r, m);
    }
    if (type != C::kWire) [[unlikely]]
      return r.fail(DecodeError::wrong_wire_type(type, C::kWire));
    // Elements of one field usually follow each other: read them without going back to the
    // record's dispatch while the next key is the same.
    static constexpr auto kKey =
        key_bytes<(std::uint64_t{Number} << 3) | static_cast<std::uint64_t>(C::kWire)>();
    if constexpr (Kept == kKeepAll) {
      do {
        if (!C::read(r, m.emplace_back(), budget)) return false;
      } while (r.next_key_is(kKey));
    } else {
      do {
        if (!read_kept<Kept, C>(r, m, budget)) return false;
      } while (r.next_key_is(kKey));
    }
    return true;
  } else if constexpr (Traits::kPresence == Presence::Optional) {
    if (type != C::kWire) [[unlikely]]
      return r.fail(DecodeError::wrong_wire_type(type, C::kWire));
    if (!m) m.emplace();
    return C::read(r, *m, budget);
  } else {
    if (type != C::kWire) [[unlikely]]
      return r.fail(DecodeError::wrong_wire_type(type, C::kWire));
    return C::read(r, m, budget);
  }
}

template <class T, std::size_t I>
bool read_field(Reader& r, T& value, WireType type, int budget) {
  constexpr auto kField = std::get<I>(Schema<T>::kFields);
  if (!read_member<kField.number, kField.kept>(r, value.*kField.member, type, budget))
      [[unlikely]] {
    r.error().push_context(Schema<T>::kName, kField.name);
    return false;
  }
  return true;
}

template <class T, std::size_t I>
std::size_t field_len(const T& value) {
  constexpr auto kField = std::get<I>(Schema<T>::kFields);
  using M = member_type_t<T, I>;
  using Traits = MemberTraits<M>;
  using C = ValueCodec<typename Traits::Value>;
  constexpr std::size_t kKey = varint_size(std::uint64_t{kField.number} << 3);
  const M& m = value.*kField.member;
  if constexpr (Traits::kPresence == Presence::Optional) {
    return m ? kKey + C::size(*m) : 0;
  } else if constexpr (Traits::kPresence == Presence::Repeated) {
    std::size_t n = 0;
    for (const auto& x : m) n += C::size(x);
    if constexpr (kField.packed) {
      static_assert(C::kPackable);
      return m.empty() ? 0 : kKey + varint_size(n) + n;
    } else {
      return n + kKey * m.size();
    }
  } else {
    if constexpr (Schema<T>::kSyntax == Syntax::Proto3) {
      static_assert(!is_record_v<typename Traits::Value>, "proto3 records nest as optional");
      if (C::is_default(m)) return 0;
    }
    return kKey + C::size(m);
  }
}

template <class T, std::size_t I>
std::uint8_t* write_field(std::uint8_t* p, const T& value) {
  constexpr auto kField = std::get<I>(Schema<T>::kFields);
  using M = member_type_t<T, I>;
  using Traits = MemberTraits<M>;
  using C = ValueCodec<typename Traits::Value>;
  constexpr std::uint64_t kKey =
      (std::uint64_t{kField.number} << 3) | static_cast<std::uint64_t>(C::kWire);
  const M& m = value.*kField.member;
  if constexpr (Traits::kPresence == Presence::Optional) {
    if (m) p = C::write(write_varint(p, kKey), *m);
  } else if constexpr (Traits::kPresence == Presence::Repeated) {
    if constexpr (kField.packed) {
      if (!m.empty()) {
        std::size_t n = 0;
        for (const auto& x : m) n += C::size(x);
        p = write_varint(p, (std::uint64_t{kField.number} << 3) | 2);
        p = write_varint(p, n);
        for (const auto& x : m) p = C::write(p, x);
      }
    } else {
      for (const auto& x : m) p = C::write(write_varint(p, kKey), x);
    }
  } else {
    if constexpr (Schema<T>::kSyntax == Syntax::Proto3) {
      if (C::is_default(m)) return p;
    }
    p = C::write(write_varint(p, kKey), m);
  }
  return p;
}

// ---- records ------------------------------------------------------------------------------

template <class T>
struct RecordTable {
  static constexpr std::size_t kCount = field_count_v<T>;

  template <std::size_t... I>
  static constexpr bool ascending(std::index_sequence<I...>) {
    std::uint32_t numbers[] = {std::get<I>(Schema<T>::kFields).number...};
    for (std::size_t i = 1; i < sizeof...(I); ++i) {
      if (numbers[i] <= numbers[i - 1]) return false;
    }
    return sizeof...(I) == 0 || numbers[0] > 0;
  }
  static_assert(ascending(std::make_index_sequence<kCount>{}),
                "fields must be listed in ascending number order");

  template <std::size_t... I>
  static constexpr std::uint32_t max_number(std::index_sequence<I...>) {
    std::uint32_t m = 0;
    ((m = std::get<I>(Schema<T>::kFields).number > m ? std::get<I>(Schema<T>::kFields).number : m),
     ...);
    return m;
  }
  static constexpr std::uint32_t kMax = max_number(std::make_index_sequence<kCount>{});
  // Small field numbers dispatch through an array; the wrappers of high extension fields through
  // a chain of comparisons.
  static constexpr bool kDense = kMax <= 64;

  using Handler = bool (*)(Reader&, T&, WireType, int);
  template <std::size_t... I>
  static constexpr auto make_table(std::index_sequence<I...>) {
    std::array<Handler, kDense ? kMax + 1 : 1> table{};
    if constexpr (kDense)
      ((table[std::get<I>(Schema<T>::kFields).number] = &read_field<T, I>), ...);
    return table;
  }
  static constexpr auto kTable = make_table(std::make_index_sequence<kCount>{});

  template <std::size_t... I>
  static bool chain(Reader& r, T& v, std::uint32_t number, WireType type, int budget,
                    std::index_sequence<I...>) {
    bool ok = true;
    const bool listed = ((number == std::get<I>(Schema<T>::kFields).number
                              ? (ok = read_field<T, I>(r, v, type, budget), true)
                              : false) ||
                         ...);
    return listed ? ok : skip_field(r, number, type, budget);
  }

  static bool dispatch(Reader& r, T& v, std::uint32_t number, WireType type, int budget) {
    if constexpr (kDense) {
      if (number <= kMax) {
        if (const Handler h = kTable[number]) return h(r, v, type, budget);
      }
      return skip_field(r, number, type, budget);
    } else {
      return chain(r, v, number, type, budget, std::make_index_sequence<kCount>{});
    }
  }
};

template <class T>
std::size_t encoded_len(const T& value) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + field_len<T, I>(value));
  }
  (std::make_index_sequence<field_count_v<T>>{});
}

template <class T>
std::uint8_t* write_fields(std::uint8_t* p, const T& value) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { ((p = write_field<T, I>(p, value)), ...); }
  (std::make_index_sequence<field_count_v<T>>{});
  return p;
}

template <class T>
bool merge_fields(Reader& r, T& value, const std::uint8_t* limit, int budget) {
  while (r.pos() < limit) {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
    if (!r.read_key(number, type)) return false;
    if (!RecordTable<T>::dispatch(r, value, number, type, budget)) return false;
  }
  return true;
}

// ---- entry points -------------------------------------------------------------------------

// Reads a whole body into `value`, merging with what it holds.
template <class T>
Result<void, DecodeError> merge(T& value, ByteView body, int budget = kRecursionBudget) {
  Reader r(body);
  if (!merge_fields(r, value, r.end(), budget)) return fail(r.take_error());
  return {};
}

// Decodes a whole body; on failure nothing of the record is returned.
template <class T>
Result<T, DecodeError> decode(ByteView body) {
  T value{};
  Reader r(body);
  if (!merge_fields(r, value, r.end(), kRecursionBudget)) return fail(r.take_error());
  return value;
}

// Writes exactly encoded_len(value) bytes at `out`; returns the end.
template <class T>
std::uint8_t* encode_to(std::uint8_t* out, const T& value) {
  return write_fields(out, value);
}

// The body in one buffer of exactly its encoded length.
template <class T>
Bytes encode(const T& value) {
  Bytes out(encoded_len(value));
  write_fields(out.data(), value);
  return out;
}

}  // namespace marvek::session::proto::wire

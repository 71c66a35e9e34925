#pragma once

// Worker frames: a 4-byte big-endian payload length, then the payload in the compact encoding
// (frame version 2, the request id, the message). Every worker and the desktop build and parse
// frames with this one codec, so it depends on neither Asio nor Qt; the awaitable reader lives in
// ipc/framing_asio.hpp.
//
// A record type takes part by being described once with BOOST_DESCRIBE_STRUCT (its fields in
// declaration order are the wire order) and an enumeration with BOOST_DESCRIBE_ENUM (variant
// index = position). Enumerations whose variants carry fields are std::variant of described
// records. Anything with a wire shape of its own specialises Codec<T>.

#include <algorithm>
#include <array>
#include <bit>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace marvek::ipc::framing {

inline constexpr std::uint16_t kFrameVersion = 2;
inline constexpr std::size_t kPrefixSize = 4;

// Payload limits (bytes of N) of each channel and direction. N equal to the limit is accepted.
namespace limits {
inline constexpr std::size_t kHistory = 12'582'912;
inline constexpr std::size_t kMediaLive = 12'582'912;
inline constexpr std::size_t kTransfer = 12'582'912;
inline constexpr std::size_t kMath = 12'582'912;
inline constexpr std::size_t kCryptoRequest = 12'582'912;
inline constexpr std::size_t kCryptoCallReply = 186'368;  // reply to a request of kind 0
inline constexpr std::size_t kCryptoReply = 12'582'912;
// Requests of kind 4 (link previews): the base64 text of 10 MiB plus 4,096. The content role
// reads every request with this limit.
inline constexpr std::size_t kContentPreviewRequest = 13'985'112;
inline constexpr std::size_t kContentRequest = 12'582'912;
inline constexpr std::size_t kContentBatchReply = 12'582'912;
inline constexpr std::size_t kContentPreviewCallReply = 1'279'660;
inline constexpr std::size_t kRtc = 73'728;
inline constexpr std::size_t kCallAudio = 8'192;
inline constexpr std::size_t kPreviewFetchRequest = 16'416;
inline constexpr std::size_t kPreviewFetchReply = 10'551'296;
}  // namespace limits

// The memory that the lists and maps decoded from one input may take together, counted as each
// one's element count times the size of an element in memory before any element is decoded: an
// element of a byte or two on the wire can be a record of strings and options tens of bytes
// large, so that a frame could otherwise cost many times its size. As many bytes as the largest
// reply frame may hold. Byte strings and text take no more memory than their wire bytes and are
// not counted.
inline constexpr std::size_t kMaxDecodedListBytes =
    std::max({limits::kHistory, limits::kMediaLive, limits::kTransfer, limits::kMath,
              limits::kCryptoReply, limits::kContentBatchReply, limits::kPreviewFetchReply});

// The failures of the compact codec.
enum class CodecFailure : std::uint8_t {
  UnexpectedEnd,
  BadVarint,
  BadBool,
  BadUtf8,
  BadOption,
  Custom,
  BufferFull,
};

std::string_view message(CodecFailure failure) noexcept;
std::string_view debug_name(CodecFailure failure) noexcept;

using Status = Result<void, CodecFailure>;

// The buffer a payload is encoded into. Its length never exceeds the limit fixed at creation.
class FrameBuffer {
 public:
  explicit FrameBuffer(std::size_t limit) : limit_(limit) {}

  // Appends the bytes when they fit under the limit; otherwise fails with "worker frame too large"
  // and leaves the buffer unchanged.
  Result<void, IoError> write_all(ByteView bytes) {
    if (bytes.size() > limit_ - size()) [[unlikely]] {
      return fail(IoError(IoErrorKind::Other, "worker frame too large"));
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }

  std::size_t size() const noexcept { return bytes_.size() - headroom_; }
  std::size_t limit() const noexcept { return limit_; }
  ByteView payload() const noexcept { return ByteView(bytes_).subspan(headroom_); }
  // Reserves room for a payload of this many bytes, capped at the limit.
  void reserve(std::size_t payload_size) {
    bytes_.reserve(headroom_ + std::min(payload_size, limit_));
  }

  // A buffer that keeps room for the 4-byte length prefix in front of the payload, so that a
  // frame is built in place. Storage for a payload of `payload_size` (capped at the limit) is
  // taken together with the prefix room, so that such a frame costs one allocation.
  static FrameBuffer with_prefix_room(std::size_t limit, std::size_t payload_size = 0) {
    FrameBuffer buffer(limit);
    buffer.headroom_ = kPrefixSize;
    buffer.bytes_.reserve(kPrefixSize + std::min(payload_size, limit));
    buffer.bytes_.resize(kPrefixSize);
    return buffer;
  }
  // The whole storage: the prefix room (if any) followed by the payload.
  Bytes release() && { return std::move(bytes_); }

 private:
  Bytes bytes_;
  std::size_t limit_;
  std::size_t headroom_ = 0;
};

class Encoder {
 public:
  explicit Encoder(FrameBuffer& out) noexcept : out_(out) {}

  Status put(ByteView bytes) {
    if (!out_.write_all(bytes)) [[unlikely]]
      return fail(CodecFailure::BufferFull);
    return {};
  }
  Status put_byte(std::uint8_t byte) { return put(ByteView(&byte, 1)); }
  Status put_varint(std::uint64_t value) {
    std::uint8_t buffer[10];
    std::size_t n = 0;
    while (value >= 0x80) {
      buffer[n++] = static_cast<std::uint8_t>(value) | 0x80;
      value >>= 7;
    }
    buffer[n++] = static_cast<std::uint8_t>(value);
    return put(ByteView(buffer, n));
  }

 private:
  FrameBuffer& out_;
};

constexpr std::size_t varint_size(std::uint64_t value) noexcept {
  return value == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(value)) + 6) / 7;
}

class Decoder {
 public:
  explicit Decoder(ByteView input) noexcept : p_(input.data()), end_(input.data() + input.size()) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  bool at_end() const noexcept { return p_ == end_; }

  // Takes n bytes; `out` points into the input, which must outlive it.
  Status take(std::size_t n, const std::uint8_t*& out) {
    if (n > remaining()) [[unlikely]]
      return fail(CodecFailure::UnexpectedEnd);
    out = p_;
    p_ += n;
    return {};
  }
  Status get_byte(std::uint8_t& out) {
    if (p_ == end_) [[unlikely]]
      return fail(CodecFailure::UnexpectedEnd);
    out = *p_++;
    return {};
  }

  // An unsigned varint of `Bits` bits. The last byte that the width allows may carry only the
  // bits left and no continuation; a longer-than-shortest form within that bound is accepted.
  template <unsigned Bits>
  Status get_varint(std::uint64_t& out) {
    static_assert(Bits == 16 || Bits == 32 || Bits == 64);
    constexpr unsigned kMaxBytes = (Bits + 6) / 7;
    constexpr std::uint8_t kLastMax =
        static_cast<std::uint8_t>((1u << (Bits - 7 * (kMaxBytes - 1))) - 1);
    std::uint64_t value = 0;
    for (unsigned i = 0; i < kMaxBytes; ++i) {
      if (p_ == end_) [[unlikely]]
        return fail(CodecFailure::UnexpectedEnd);
      const std::uint8_t byte = *p_++;
      if (i == kMaxBytes - 1) {
        if (byte > kLastMax) [[unlikely]]
          return fail(CodecFailure::BadVarint);
        value |= static_cast<std::uint64_t>(byte) << (7 * i);
        out = value;
        return {};
      }
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) {
        out = value;
        return {};
      }
    }
    return fail(CodecFailure::BadVarint);  // not reached
  }

  // A length or count, checked against the bytes left so that a forged value never allocates:
  // every element takes at least one byte.
  Status get_length(std::size_t& out) {
    std::uint64_t value = 0;
    if (auto s = get_varint<64>(value); !s) return s;
    if (value > remaining()) [[unlikely]]
      return fail(CodecFailure::UnexpectedEnd);
    out = static_cast<std::size_t>(value);
    return {};
  }

  // Takes the memory of a list of `count` elements of `element_size` bytes from what the lists of
  // this input may still take (kMaxDecodedListBytes); a list that would pass it is a record
  // failure, before anything is allocated for it.
  Status charge_list(std::size_t count, std::size_t element_size) {
    if (count > list_allowance_ / element_size) [[unlikely]]
      return fail(CodecFailure::Custom);
    list_allowance_ -= count * element_size;
    return {};
  }
  // What the lists of this input may still take.
  std::size_t list_allowance() const noexcept { return list_allowance_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::size_t list_allowance_ = kMaxDecodedListBytes;
};

// The wire shape of T: `size` (exact encoded length), `encode`, `decode` (into a
// default-constructed value) and `charge` (what decoding the value takes from the input's list
// allowance, as decode charges it). Specialise for types with a shape of their own.
template <class T, class Enable = void>
struct Codec;

template <class T>
std::size_t encoded_size(const T& value) {
  return Codec<T>::size(value);
}
// What decoding `value` takes from the list allowance of its input (Decoder::charge_list): each
// list its count times the element size, each map its count times its node size, and what their
// elements take in turn; scalars, text and byte strings take nothing. A writer that cuts a long
// list into frames counts with it, so that every frame it writes is within the other end's
// allowance.
template <class T>
std::size_t decoded_charge(const T& value) {
  return Codec<T>::charge(value);
}
template <class T>
Status encode(Encoder& e, const T& value) {
  return Codec<T>::encode(e, value);
}
template <class T>
Status decode(Decoder& d, T& value) {
  return Codec<T>::decode(d, value);
}

// Encodes one value on its own (no frame), for tests and nested uses.
template <class T>
Result<Bytes, CodecFailure> to_bytes(const T& value, std::size_t limit = SIZE_MAX) {
  FrameBuffer buffer(limit);
  buffer.reserve(encoded_size(value));
  Encoder e(buffer);
  if (auto s = encode(e, value); !s) return fail(s.error());
  return Bytes(buffer.payload().begin(), buffer.payload().end());
}

// Decodes exactly one value from the bytes; leftover bytes are a Custom failure.
template <class T>
Result<T, CodecFailure> from_bytes(ByteView bytes) {
  Decoder d(bytes);
  T value{};
  if (auto s = decode(d, value); !s) return fail(s.error());
  if (!d.at_end()) return fail(CodecFailure::Custom);
  return value;
}

namespace detail {

template <class T>
inline constexpr bool is_plain_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
using unsigned_of = std::make_unsigned_t<T>;

template <class T>
constexpr std::uint64_t zigzag(T n) noexcept {
  using U = unsigned_of<T>;
  constexpr unsigned kBits = sizeof(T) * 8;
  return static_cast<U>((static_cast<U>(n) << 1) ^ static_cast<U>(n >> (kBits - 1)));
}

template <class T>
constexpr T unzigzag(std::uint64_t z) noexcept {
  using U = unsigned_of<T>;
  const U u = static_cast<U>(z);
  return static_cast<T>(static_cast<U>(u >> 1) ^ static_cast<U>(-static_cast<U>(u & 1)));
}

template <class T>
std::uint64_t as_wire(T value) noexcept {
  if constexpr (std::is_signed_v<T>)
    return zigzag(value);
  else
    return static_cast<std::uint64_t>(value);
}

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

}  // namespace detail

template <>
struct Codec<bool> {
  static std::size_t size(bool) { return 1; }
  static std::size_t charge(bool) { return 0; }
  static Status encode(Encoder& e, bool v) { return e.put_byte(v ? 1 : 0); }
  static Status decode(Decoder& d, bool& v) {
    std::uint8_t b = 0;
    if (auto s = d.get_byte(b); !s) return s;
    if (b > 1) return fail(CodecFailure::BadBool);
    v = b == 1;
    return {};
  }
};

template <class T>
struct Codec<T, std::enable_if_t<detail::is_plain_integer<T>>> {
  static constexpr unsigned kBits = sizeof(T) * 8;
  static std::size_t size(T v) { return kBits == 8 ? 1 : varint_size(detail::as_wire(v)); }
  static std::size_t charge(T) { return 0; }
  static Status encode(Encoder& e, T v) {
    if constexpr (kBits == 8)
      return e.put_byte(static_cast<std::uint8_t>(v));
    else
      return e.put_varint(detail::as_wire(v));
  }
  static Status decode(Decoder& d, T& v) {
    if constexpr (kBits == 8) {
      std::uint8_t b = 0;
      if (auto s = d.get_byte(b); !s) return s;
      v = static_cast<T>(b);
      return {};
    } else {
      std::uint64_t raw = 0;
      if (auto s = d.template get_varint<kBits>(raw); !s) return s;
      if constexpr (std::is_signed_v<T>)
        v = detail::unzigzag<T>(raw);
      else
        v = static_cast<T>(raw);
      return {};
    }
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  static_assert(std::endian::native == std::endian::little);
  static std::size_t size(T) { return sizeof(T); }
  static std::size_t charge(T) { return 0; }
  static Status encode(Encoder& e, T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    return e.put(ByteView(raw, sizeof(T)));
  }
  static Status decode(Decoder& d, T& v) {
    const std::uint8_t* p = nullptr;
    if (auto s = d.take(sizeof(T), p); !s) return s;
    std::memcpy(&v, p, sizeof(T));
    return {};
  }
};

template <>
struct Codec<std::monostate> {
  static std::size_t size(std::monostate) { return 0; }
  static std::size_t charge(std::monostate) { return 0; }
  static Status encode(Encoder&, std::monostate) { return {}; }
  static Status decode(Decoder&, std::monostate&) { return {}; }
};

template <>
struct Codec<std::string> {
  static std::size_t size(const std::string& v) { return varint_size(v.size()) + v.size(); }
  static std::size_t charge(const std::string&) { return 0; }
  static Status encode(Encoder& e, const std::string& v) {
    if (!is_valid_utf8(v)) return fail(CodecFailure::BadUtf8);
    if (auto s = e.put_varint(v.size()); !s) return s;
    return e.put(as_bytes(v));
  }
  static Status decode(Decoder& d, std::string& v) {
    std::size_t n = 0;
    const std::uint8_t* p = nullptr;
    if (auto s = d.get_length(n); !s) return s;
    if (auto s = d.take(n, p); !s) return s;
    if (!is_valid_utf8(p, n)) return fail(CodecFailure::BadUtf8);
    v.assign(reinterpret_cast<const char*>(p), n);
    return {};
  }
};

inline constexpr std::size_t kMaxListReserve = std::size_t{1} << 20;

template <class T, class A>
struct Codec<std::vector<T, A>> {
  using V = std::vector<T, A>;
  static std::size_t size(const V& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return varint_size(v.size()) + v.size();
    } else {
      std::size_t n = varint_size(v.size());
      for (const auto& item : v) n += Codec<T>::size(item);
      return n;
    }
  }
  static std::size_t charge(const V& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return 0;
    } else {
      std::size_t n = v.size() * sizeof(T);
      for (const auto& item : v) n += Codec<T>::charge(item);
      return n;
    }
  }
  static Status encode(Encoder& e, const V& v) {
    if (auto s = e.put_varint(v.size()); !s) return s;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return e.put(ByteView(v.data(), v.size()));
    } else {
      for (const auto& item : v) {
        if (auto s = Codec<T>::encode(e, item); !s) return s;
      }
      return {};
    }
  }
  static Status decode(Decoder& d, V& v) {
    std::size_t n = 0;
    if (auto s = d.get_length(n); !s) return s;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      const std::uint8_t* p = nullptr;
      if (auto s = d.take(n, p); !s) return s;
      v.assign(p, p + n);
      return {};
    } else {
      // The count is at most the bytes left, but an element can be far larger in memory than
      // its one byte on the wire: the list is charged to the input's allowance first, and room
      // is taken in advance for at most 1 MiB of elements.
      if (auto s = d.charge_list(n, sizeof(T)); !s) return s;
      v.clear();
      v.reserve(std::min(n, kMaxListReserve / sizeof(T)));
      for (std::size_t i = 0; i < n; ++i) {
        if (auto s = Codec<T>::decode(d, v.emplace_back()); !s) return s;
      }
      return {};
    }
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  using V = std::array<T, N>;
  static std::size_t size(const V& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return N;
    } else {
      std::size_t n = 0;
      for (const auto& item : v) n += Codec<T>::size(item);
      return n;
    }
  }
  static std::size_t charge(const V& v) {
    std::size_t n = 0;
    if constexpr (!std::is_same_v<T, std::uint8_t>) {
      for (const auto& item : v) n += Codec<T>::charge(item);
    }
    return n;
  }
  static Status encode(Encoder& e, const V& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return e.put(ByteView(v.data(), N));
    } else {
      for (const auto& item : v) {
        if (auto s = Codec<T>::encode(e, item); !s) return s;
      }
      return {};
    }
  }
  static Status decode(Decoder& d, V& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      const std::uint8_t* p = nullptr;
      if (auto s = d.take(N, p); !s) return s;
      std::memcpy(v.data(), p, N);
      return {};
    } else {
      for (auto& item : v) {
        if (auto s = Codec<T>::decode(d, item); !s) return s;
      }
      return {};
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::size_t size(const std::optional<T>& v) { return 1 + (v ? Codec<T>::size(*v) : 0); }
  static std::size_t charge(const std::optional<T>& v) { return v ? Codec<T>::charge(*v) : 0; }
  static Status encode(Encoder& e, const std::optional<T>& v) {
    if (!v) return e.put_byte(0);
    if (auto s = e.put_byte(1); !s) return s;
    return Codec<T>::encode(e, *v);
  }
  static Status decode(Decoder& d, std::optional<T>& v) {
    std::uint8_t tag = 0;
    if (auto s = d.get_byte(tag); !s) return s;
    if (tag == 0) {
      v.reset();
      return {};
    }
    if (tag != 1) return fail(CodecFailure::BadOption);
    return Codec<T>::decode(d, v.emplace());
  }
};

template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
  using M = std::map<K, V, C, A>;
  static std::size_t size(const M& m) {
    std::size_t n = varint_size(m.size());
    for (const auto& [k, v] : m) n += Codec<K>::size(k) + Codec<V>::size(v);
    return n;
  }
  static Status encode(Encoder& e, const M& m) {
    if (auto s = e.put_varint(m.size()); !s) return s;
    for (const auto& [k, v] : m) {
      if (auto s = Codec<K>::encode(e, k); !s) return s;
      if (auto s = Codec<V>::encode(e, v); !s) return s;
    }
    return {};
  }
  // A tree node of each entry: the entry and the node's colour and three links.
  static constexpr std::size_t kNodeSize = sizeof(typename M::value_type) + 4 * sizeof(void*);
  static std::size_t charge(const M& m) {
    std::size_t n = m.size() * kNodeSize;
    for (const auto& [k, v] : m) n += Codec<K>::charge(k) + Codec<V>::charge(v);
    return n;
  }

  // A repeated key keeps the last value, as a map built by inserting in order would. Every
  // entry counted is charged, repeated or not.
  static Status decode(Decoder& d, M& m) {
    std::size_t n = 0;
    if (auto s = d.get_length(n); !s) return s;
    if (auto s = d.charge_list(n, kNodeSize); !s) return s;
    m.clear();
    for (std::size_t i = 0; i < n; ++i) {
      K key{};
      V value{};
      if (auto s = Codec<K>::decode(d, key); !s) return s;
      if (auto s = Codec<V>::decode(d, value); !s) return s;
      m.insert_or_assign(std::move(key), std::move(value));
    }
    return {};
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  using T = std::tuple<Ts...>;
  static std::size_t size(const T& t) {
    return std::apply([](const auto&... f) { return (std::size_t{0} + ... + encoded_size(f)); }, t);
  }
  static std::size_t charge(const T& t) {
    return std::apply([](const auto&... f) { return (std::size_t{0} + ... + decoded_charge(f)); },
                      t);
  }
  static Status encode(Encoder& e, const T& t) {
    Status status;
    std::apply([&](const auto&... f) { (void)((status = framing::encode(e, f)) && ...); }, t);
    return status;
  }
  static Status decode(Decoder& d, T& t) {
    Status status;
    std::apply([&](auto&... f) { (void)((status = framing::decode(d, f)) && ...); }, t);
    return status;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  using T = std::pair<A, B>;
  static std::size_t size(const T& t) { return encoded_size(t.first) + encoded_size(t.second); }
  static std::size_t charge(const T& t) {
    return decoded_charge(t.first) + decoded_charge(t.second);
  }
  static Status encode(Encoder& e, const T& t) {
    if (auto s = framing::encode(e, t.first); !s) return s;
    return framing::encode(e, t.second);
  }
  static Status decode(Decoder& d, T& t) {
    if (auto s = framing::decode(d, t.first); !s) return s;
    return framing::decode(d, t.second);
  }
};

// Enumerations with fields: the variant index as a 32-bit varint, then the alternative.
template <class... Ts>
struct Codec<std::variant<Ts...>> {
  using V = std::variant<Ts...>;
  static std::size_t size(const V& v) {
    return varint_size(v.index()) +
           std::visit([](const auto& alt) { return encoded_size(alt); }, v);
  }
  static std::size_t charge(const V& v) {
    return std::visit([](const auto& alt) { return decoded_charge(alt); }, v);
  }
  static Status encode(Encoder& e, const V& v) {
    if (auto s = e.put_varint(v.index()); !s) return s;
    return std::visit([&](const auto& alt) { return framing::encode(e, alt); }, v);
  }
  static Status decode(Decoder& d, V& v) {
    std::uint64_t index = 0;
    if (auto s = d.get_varint<32>(index); !s) return s;
    if (index >= sizeof...(Ts)) return fail(CodecFailure::Custom);
    return decode_at(d, v, static_cast<std::size_t>(index), std::index_sequence_for<Ts...>{});
  }

 private:
  template <std::size_t... I>
  static Status decode_at(Decoder& d, V& v, std::size_t index, std::index_sequence<I...>) {
    using Fn = Status (*)(Decoder&, V&);
    static constexpr Fn kTable[] = {+[](Decoder& decoder, V& value) -> Status {
      return framing::decode(decoder, value.template emplace<I>());
    }...};
    return kTable[index](d, v);
  }
};

// Described enumerations without fields: the position in the description, as a 32-bit varint.
template <class E>
struct Codec<
    E, std::enable_if_t<std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value>> {
  using List = boost::describe::describe_enumerators<E>;
  static constexpr std::size_t kCount = boost::mp11::mp_size<List>::value;

  // The position of the value, or kCount for a value outside the description.
  static std::uint32_t index_of(E value) {
    std::uint32_t found = kCount, i = 0;
    boost::mp11::mp_for_each<List>([&](auto D) {
      if (D.value == value && found == kCount) found = i;
      ++i;
    });
    return found;
  }
  static E value_at(std::size_t index) {
    static constexpr auto kValues = [] {
      std::array<E, kCount> values{};
      std::size_t i = 0;
      boost::mp11::mp_for_each<List>([&](auto D) { values[i++] = D.value; });
      return values;
    }();
    return kValues[index];
  }

  static std::size_t size(E value) { return varint_size(index_of(value)); }
  static std::size_t charge(E) { return 0; }
  static Status encode(Encoder& e, E value) {
    const std::uint32_t index = index_of(value);
    if (index == kCount) return fail(CodecFailure::Custom);
    return e.put_varint(index);
  }
  static Status decode(Decoder& d, E& value) {
    std::uint64_t index = 0;
    if (auto s = d.get_varint<32>(index); !s) return s;
    if (index >= kCount) return fail(CodecFailure::Custom);
    value = value_at(static_cast<std::size_t>(index));
    return {};
  }
};

// Described records: their fields in declaration order, nothing else.
template <class T>
struct Codec<
    T, std::enable_if_t<std::is_class_v<T> && boost::describe::has_describe_members<T>::value>> {
  using Members = boost::describe::describe_members<T, boost::describe::mod_any_access>;
  static_assert(boost::mp11::mp_empty<
                    boost::describe::describe_bases<T, boost::describe::mod_any_access>>::value,
                "worker records have no bases");

  static std::size_t size(const T& v) {
    std::size_t n = 0;
    boost::mp11::mp_for_each<Members>([&](auto D) { n += encoded_size(v.*D.pointer); });
    return n;
  }
  static std::size_t charge(const T& v) {
    std::size_t n = 0;
    boost::mp11::mp_for_each<Members>([&](auto D) { n += decoded_charge(v.*D.pointer); });
    return n;
  }
  static Status encode(Encoder& e, const T& v) {
    Status status;
    boost::mp11::mp_for_each<Members>([&](auto D) {
      if (status) status = framing::encode(e, v.*D.pointer);
    });
    return status;
  }
  static Status decode(Decoder& d, T& v) {
    Status status;
    boost::mp11::mp_for_each<Members>([&](auto D) {
      if (status) status = framing::decode(d, v.*D.pointer);
    });
    return status;
  }
};

// The error of the frame codec.
class WorkerFrameError {
 public:
  enum class Kind : std::uint8_t { TooLarge, Version, TrailingBytes, Io, PayloadDecode };

  static WorkerFrameError too_large() { return WorkerFrameError(Kind::TooLarge); }
  static WorkerFrameError version(std::uint16_t version) {
    WorkerFrameError e(Kind::Version);
    e.version_ = version;
    return e;
  }
  static WorkerFrameError trailing_bytes() { return WorkerFrameError(Kind::TrailingBytes); }
  static WorkerFrameError io(IoError error) {
    WorkerFrameError e(Kind::Io);
    e.io_ = std::move(error);
    return e;
  }
  static WorkerFrameError payload_decode(CodecFailure failure) {
    WorkerFrameError e(Kind::PayloadDecode);
    e.failure_ = failure;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // Payloads; each is meaningful only for its own kind.
  std::uint16_t version_read() const noexcept { return version_; }
  const IoError& io_error() const { return *io_; }
  CodecFailure codec_failure() const noexcept { return failure_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const WorkerFrameError&, const WorkerFrameError&) = default;

 private:
  explicit WorkerFrameError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint16_t version_ = 0;
  CodecFailure failure_ = CodecFailure::Custom;
  std::optional<IoError> io_;
};

template <class M>
struct DecodedFrame {
  std::uint64_t request_id = 0;
  M message;
};

// Builds the complete frame, length prefix included, ready for one write.
template <class M>
Result<Bytes, WorkerFrameError> encode_frame(std::uint64_t request_id, const M& message,
                                             std::size_t limit) {
  const std::size_t payload_size =
      varint_size(kFrameVersion) + varint_size(request_id) + encoded_size(message);
  // A payload over the limit would be refused by the buffer anyway; refusing it here first
  // spares encoding (and allocating for) a message that cannot be sent.
  if (payload_size > limit) return fail(WorkerFrameError::too_large());
  FrameBuffer buffer = FrameBuffer::with_prefix_room(limit, payload_size);
  Encoder e(buffer);
  Status status = e.put_varint(kFrameVersion);
  if (status) status = e.put_varint(request_id);
  if (status) status = framing::encode(e, message);
  if (!status) {
    if (status.error() == CodecFailure::BufferFull) return fail(WorkerFrameError::too_large());
    return fail(WorkerFrameError::payload_decode(status.error()));
  }
  const std::size_t n = buffer.size();
  if (n > 0xFFFF'FFFFu) return fail(WorkerFrameError::too_large());
  Bytes out = std::move(buffer).release();
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  return out;
}

// Reads the frame version and request id at the front of a payload.
Result<std::uint64_t, WorkerFrameError> decode_frame_header(Decoder& d);

// Decodes a payload with a decoder of the channel's message type: a callable taking a Decoder&
// and returning Result<M, CodecFailure>.
template <class F>
auto decode_frame_with(ByteView payload, F&& decoder)
    -> Result<DecodedFrame<typename std::invoke_result_t<F, Decoder&>::value_type>,
              WorkerFrameError> {
  using M = typename std::invoke_result_t<F, Decoder&>::value_type;
  Decoder d(payload);
  auto id = decode_frame_header(d);
  if (!id) return fail(std::move(id).error());
  auto message = decoder(d);
  if (!message) return fail(WorkerFrameError::payload_decode(message.error()));
  if (!d.at_end()) return fail(WorkerFrameError::trailing_bytes());
  return DecodedFrame<M>{*id, std::move(*message)};
}

template <class M>
Result<DecodedFrame<M>, WorkerFrameError> decode_frame(ByteView payload) {
  return decode_frame_with(payload, [](Decoder& d) -> Result<M, CodecFailure> {
    M message{};
    if (auto s = framing::decode(d, message); !s) return fail(s.error());
    return message;
  });
}

namespace detail {
WorkerFrameError end_of_prefix();
WorkerFrameError end_of_payload();
std::size_t prefix_length(const std::uint8_t (&prefix)[kPrefixSize]) noexcept;
}  // namespace detail

// Reads exactly one frame from a blocking source: anything with
// `Result<std::size_t, IoError> read_some(std::span<std::uint8_t>)` returning 0 at its end.
// Nothing past the prefix is read when the announced length is over the limit.
template <class Source>
Result<Bytes, WorkerFrameError> read_frame(Source& source, std::size_t limit) {
  std::uint8_t prefix[kPrefixSize];
  for (std::size_t got = 0; got < kPrefixSize;) {
    auto n = source.read_some(std::span<std::uint8_t>(prefix + got, kPrefixSize - got));
    if (!n) return fail(WorkerFrameError::io(std::move(n).error()));
    if (*n == 0) return fail(detail::end_of_prefix());
    got += *n;
  }
  const std::size_t length = detail::prefix_length(prefix);
  if (length > limit) return fail(WorkerFrameError::too_large());
  Bytes payload(length);
  for (std::size_t got = 0; got < length;) {
    auto n = source.read_some(std::span<std::uint8_t>(payload.data() + got, length - got));
    if (!n) return fail(WorkerFrameError::io(std::move(n).error()));
    if (*n == 0) return fail(detail::end_of_payload());
    got += *n;
  }
  return payload;
}

// read_frame on a descriptor that the caller owns.
Result<Bytes, WorkerFrameError> read_frame(int fd, std::size_t limit);

// As read_frame, but a source that ends before the first byte of a frame gives nothing (the
// clean end of a stream of frames); an end anywhere later is still an I/O error.
template <class Source>
Result<std::optional<Bytes>, WorkerFrameError> read_frame_or_end(Source& source,
                                                                 std::size_t limit) {
  std::uint8_t first = 0;
  auto n = source.read_some(std::span<std::uint8_t>(&first, 1));
  if (!n) return fail(WorkerFrameError::io(std::move(n).error()));
  if (*n == 0) return std::optional<Bytes>();
  // A byte and a flag rather than an optional: GCC 12 sees the optional's value as possibly
  // uninitialised once this is inlined.
  struct Rest {
    Source& source;
    std::uint8_t first;
    bool pending;
    Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
      if (pending && !buffer.empty()) {
        buffer[0] = first;
        pending = false;
        return std::size_t{1};
      }
      return source.read_some(buffer);
    }
  } rest{source, first, true};
  auto frame = read_frame(rest, limit);
  if (!frame) return fail(std::move(frame).error());
  return std::optional<Bytes>(std::move(*frame));
}

}  // namespace marvek::ipc::framing

namespace marvek::ipc {
using framing::WorkerFrameError;
}

#pragma once

// Reading the TLS presentation language of MLS: big-endian fixed integers, vectors behind a
// variable-length integer length (1, 2 or 4 bytes by the top two bits, always the shortest form),
// and optional values behind a presence byte. Every read checks the bytes left before it takes
// anything, and names its field in the error; nothing is allocated here, so a length can never
// make a decoder reserve more than the input holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/codec/error.hpp"

namespace marvek::mls::codec {

// The largest value a variable-length integer carries (30 bits).
inline constexpr std::uint32_t kMaxVarint = (1U << 30) - 1;

class Reader {
 public:
  explicit Reader(ByteView input) noexcept : input_(input) {}

  std::size_t remaining() const noexcept { return input_.size() - pos_; }
  bool empty() const noexcept { return pos_ == input_.size(); }
  std::size_t position() const noexcept { return pos_; }

  Result<std::uint8_t, CodecError> u8(std::string_view field);
  Result<std::uint16_t, CodecError> u16(std::string_view field);
  Result<std::uint32_t, CodecError> u32(std::string_view field);
  Result<std::uint64_t, CodecError> u64(std::string_view field);
  Result<ByteView, CodecError> fixed(std::size_t size, std::string_view field);
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>, CodecError> array(std::string_view field) {
    const auto bytes = MARVEK_TRY(fixed(N, field));
    std::array<std::uint8_t, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = bytes[i];
    return out;
  }

  // A variable-length integer in its shortest form.
  Result<std::uint32_t, CodecError> varint(std::string_view field);
  // opaque field<V>: the length, checked against the bytes left, then a view of the bytes.
  Result<ByteView, CodecError> vector(std::string_view field);
  // The same vector as a reader of its own, for vectors of structures.
  Result<Reader, CodecError> nested(std::string_view field);
  // The presence byte of optional<T>: true when a value follows.
  Result<bool, CodecError> optional(std::string_view field);

  // TrailingBytes unless everything was read.
  Result<void, CodecError> finish() const;

 private:
  ByteView input_;
  std::size_t pos_ = 0;
};

// A vector of structures: each element is read by `read_one(Reader&)` until the vector's bytes are
// used up. An element that reads no bytes would never end the loop, so it is InvalidValue.
template <class ReadOne>
auto read_list(Reader& reader, std::string_view field, ReadOne read_one)
    -> Result<std::vector<typename decltype(read_one(reader))::value_type>, CodecError> {
  using Element = typename decltype(read_one(reader))::value_type;
  auto inner = MARVEK_TRY(reader.nested(field));
  std::vector<Element> out;
  while (!inner.empty()) {
    const std::size_t before = inner.position();
    auto element = read_one(inner);
    if (!element) return fail(std::move(element).error());
    if (inner.position() == before) return fail(CodecError::invalid_value(field));
    out.push_back(std::move(*element));
  }
  return out;
}

// A whole input that must hold exactly one value.
template <class ReadOne>
auto read_exactly(ByteView input, ReadOne read_one) -> decltype(read_one(std::declval<Reader&>())) {
  Reader reader(input);
  auto value = read_one(reader);
  if (!value) return value;
  MARVEK_TRY_VOID(reader.finish());
  return value;
}

}  // namespace marvek::mls::codec

#include "storage/murmur/stream.hpp"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/fd.hpp"

namespace marvek::storage::murmur {

namespace {

std::uint8_t* put_varint(std::uint8_t* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<std::uint8_t>(value) | 0x80;
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

std::uint64_t zigzag(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}

}  // namespace

void EncodedRecord::Free::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

// Left uninitialised: the elements overwrite it, and pages never written stay unmapped.
EncodedRecord::EncodedRecord(std::size_t kind, std::size_t capacity) : kind_(kind), capacity_(0) {
  resize_storage(kHeaderRoom + capacity);
}

void EncodedRecord::resize_storage(std::size_t capacity) {
  auto* bytes = static_cast<std::uint8_t*>(std::realloc(bytes_.get(), capacity));
  // Out of memory ends the worker, as it does for every other allocation of the run.
  if (bytes == nullptr) throw std::bad_alloc();
  (void)bytes_.release();
  bytes_.reset(bytes);
  capacity_ = capacity;
}

std::uint8_t* EncodedRecord::add_element(std::size_t size) {
  if (size > capacity_ - size_) resize_storage(std::max(2 * capacity_, size_ + size));
  ++count_;
  std::uint8_t* const at = bytes_.get() + size_;
  size_ += size;
  return at;
}

void EncodedRecord::shrink_to_fit() {
  if (size_ != capacity_) resize_storage(size_);
}

ByteView EncodedRecord::record_bytes() {
  const std::size_t start =
      kHeaderRoom - ipc::framing::varint_size(kind_) - ipc::framing::varint_size(count_);
  put_varint(put_varint(bytes_.get() + start, kind_), count_);
  return {bytes_.get() + start, size_ - start};
}

Result<ByteView, ipc::framing::WorkerFrameError> EncodedRecord::frame(std::uint64_t request_id,
                                                                      std::size_t limit) {
  using ipc::framing::WorkerFrameError;
  const ByteView record = record_bytes();
  const std::size_t header = ipc::framing::varint_size(ipc::framing::kFrameVersion) +
                             ipc::framing::varint_size(request_id);
  const std::size_t payload = header + record.size();
  if (payload > limit || payload > 0xFFFF'FFFFu) return fail(WorkerFrameError::too_large());
  const std::size_t start =
      static_cast<std::size_t>(record.data() - bytes_.get()) - header - ipc::framing::kPrefixSize;
  std::uint8_t* out = bytes_.get() + start;
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<std::uint8_t>(payload >> shift);
  put_varint(put_varint(out, ipc::framing::kFrameVersion), request_id);
  return ByteView(bytes_.get() + start, size_ - start);
}

Result<void, std::string> Emit::operator()(EncodedRecord& record) const {
  if (encoded_) return encoded_(record);
  auto decoded = ipc::framing::from_bytes<MurmurRecord>(record.record_bytes());
  if (!decoded) return fail(std::string(ipc::framing::message(decoded.error())));
  return records_(*decoded);
}

Result<void, std::string> RecordSink::emit(const MurmurRecord& record) {
  ++counter_;
  auto frame = ipc::framing::encode_frame(counter_, record, kRecordFrameLimit);
  if (!frame) return fail(frame.error().message());
  if (auto written = write_all(fd_, *frame); !written) return fail(written.error().message());
  return {};
}

Result<void, std::string> RecordSink::emit(EncodedRecord& record) {
  ++counter_;
  auto frame = record.frame(counter_, kRecordFrameLimit);
  if (!frame) return fail(frame.error().message());
  if (auto written = write_all(fd_, *frame); !written) return fail(written.error().message());
  return {};
}

Result<void, std::string> EncodedBatches::emit(const Emit& emit) && {
  for (auto& batch : batches_) {
    if (auto sent = emit(batch); !sent) return sent;
  }
  return {};
}

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two Base64 characters of every 12-bit group, so that three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    pairs[n] = {kBase64Alphabet[n >> 6], kBase64Alphabet[n & 63]};
  }
  return pairs;
}();

// The same pairs as the 16-bit value whose little-endian bytes they are.
constexpr std::array<std::uint16_t, 4096> kBase64Words = [] {
  std::array<std::uint16_t, 4096> words{};
  for (std::size_t n = 0; n < words.size(); ++n) {
    words[n] = static_cast<std::uint16_t>(static_cast<unsigned char>(kBase64Pairs[n][0]) |
                                          static_cast<unsigned char>(kBase64Pairs[n][1]) << 8);
  }
  return words;
}();

}  // namespace

// Textures are the bulk of a users table, so this is the one hot loop of the encoding.
void base64_to(std::string_view bytes, char* o) {
  const std::size_t size = bytes.size();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Six bytes to eight characters per step, read as one word: four look-ups, one store.
    for (; i + 8 <= size; i += 6, o += 8) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      word = __builtin_bswap64(word);
      const std::uint64_t chars = std::uint64_t{kBase64Words[(word >> 52) & 0xFFF]} |
                                  std::uint64_t{kBase64Words[(word >> 40) & 0xFFF]} << 16 |
                                  std::uint64_t{kBase64Words[(word >> 28) & 0xFFF]} << 32 |
                                  std::uint64_t{kBase64Words[(word >> 16) & 0xFFF]} << 48;
      std::memcpy(o, &chars, 8);
    }
  }
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t n =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const auto high = kBase64Pairs[n >> 12];
    const auto low = kBase64Pairs[n & 0xFFF];
    std::memcpy(o, high.data(), 2);
    std::memcpy(o + 2, low.data(), 2);
  }
  if (const std::size_t rest = size - i; rest != 0) {
    const std::uint32_t n =
        (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kBase64Alphabet[n >> 18];
    o[1] = kBase64Alphabet[(n >> 12) & 63];
    o[2] = rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::size_t element_size(const MurmurUserView& u) {
  using ipc::framing::varint_size;
  const auto integer = [](std::int64_t n) { return varint_size(zigzag(n)); };
  const auto text = [](std::size_t n) { return varint_size(n) + n; };
  const auto optional_text = [&](const std::optional<std::string_view>& t) {
    return t ? 1 + text(t->size()) : 1;
  };
  const auto optional_integer = [&](const std::optional<std::int64_t>& n) {
    return n ? 1 + integer(*n) : 1;
  };
  return integer(u.user_id) + text(u.name.size()) + optional_text(u.password_hash) +
         optional_text(u.salt) + optional_integer(u.kdf_iterations) +
         optional_integer(u.last_channel) + optional_text(u.last_active) +
         optional_text(u.user_property_3) + optional_text(u.user_property_2) +
         (u.texture_bytes ? 1 + text(base64_size(u.texture_bytes->size())) : 1) + 1;
}

void encode_user(const MurmurUserView& u, std::uint8_t* out) {
  const auto text = [&](std::string_view t) {
    out = put_varint(out, t.size());
    if (!t.empty()) std::memcpy(out, t.data(), t.size());
    out += t.size();
  };
  const auto optional_text = [&](const std::optional<std::string_view>& t) {
    *out++ = t ? 1 : 0;
    if (t) text(*t);
  };
  const auto optional_integer = [&](const std::optional<std::int64_t>& n) {
    *out++ = n ? 1 : 0;
    if (n) out = put_varint(out, zigzag(*n));
  };
  out = put_varint(out, zigzag(u.user_id));
  text(u.name);
  optional_text(u.password_hash);
  optional_text(u.salt);
  optional_integer(u.kdf_iterations);
  optional_integer(u.last_channel);
  optional_text(u.last_active);
  optional_text(u.user_property_3);
  optional_text(u.user_property_2);
  *out++ = u.texture_bytes ? 1 : 0;
  if (u.texture_bytes) {
    const std::size_t n = base64_size(u.texture_bytes->size());
    out = put_varint(out, n);
    base64_to(*u.texture_bytes, reinterpret_cast<char*>(out));
    out += n;
  }
  *out = u.has_user_property_1 ? 1 : 0;
}

namespace {

template <class T>
struct is_list_record : std::false_type {};
template <class Element, int Tag>
struct is_list_record<ListRecord<Element, Tag>> : std::true_type {};

template <class List>
Result<void, std::string> emit_list(const Emit& emit, List list) {
  ListBatches<List> batches;
  for (auto& item : list.items) batches.push(std::move(item));
  list.items = {};
  return std::move(batches).emit(emit);
}

}  // namespace

Result<void, std::string> emit_batched(const Emit& emit, MurmurRecord record) {
  return std::visit(
      [&](auto& kind) -> Result<void, std::string> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (is_list_record<K>::value) {
          return emit_list(emit, std::move(kind));
        } else {
          return emit(MurmurRecord{std::move(kind)});
        }
      },
      record.kind);
}

}  // namespace marvek::storage::murmur

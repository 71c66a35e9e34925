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
    base64_encode_to(*u.texture_bytes, reinterpret_cast<char*>(out));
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

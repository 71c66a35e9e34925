/*
 * Turns the 16 bytes before a message body into a VideoHeader, testing version, kind and flag
 * before any number is read, so a returned header has passed those three checks while its length
 * is still unbounded.
 */
#include "ipc/video.hpp"

namespace marvek::ipc::video {

namespace {

IoError invalid_message() {
  return IoError(IoErrorKind::InvalidData, "invalid video worker message");
}

bool is_known_kind(std::uint8_t kind) noexcept {
  // Leaves 1 to 7, 10 to 12 and 20 to 25.
  return kind >= 1 && kind <= 25 && kind != 8 && kind != 9 && !(kind >= 13 && kind <= 19);
}

bool has_flag(std::uint8_t kind) noexcept {
  return kind == 4 || kind == 6 || kind == 7 || kind == 10;
}

template <class T>
T read_big_endian(const std::uint8_t* p) noexcept {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

}  // namespace

Result<VideoHeader, IoError> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes) {
  const std::uint8_t kind = bytes[2];
  const std::uint8_t flag = bytes[3];
  if (bytes[0] != 0 || bytes[1] != 1 || flag > 1) return fail(invalid_message());
  if (!is_known_kind(kind)) return fail(invalid_message());
  // The flag byte is 0 or 1 by now; kind 5 with flag 1 stops here.
  if (flag == 1 && !has_flag(kind)) return fail(invalid_message());
  VideoHeader header;
  header.kind = kind;
  header.flag = flag == 1;
  header.timestamp = read_big_endian<std::uint64_t>(bytes.data() + 4);
  header.length = read_big_endian<std::uint32_t>(bytes.data() + 12);
  return header;
}

}  // namespace marvek::ipc::video

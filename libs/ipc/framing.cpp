/*
 * Holds the parts of the frame codec that need no template: error texts, the header check, the
 * prefix arithmetic and reading from a descriptor. A frame's payload is first read whole, its size
 * taken from the prefix; the header check then consumes the version and request id, leaving the
 * decoder at the message. Errors have two texts, a sentence and a short form that names the kind.
 */
#include "ipc/framing.hpp"

#include <fmt/format.h>

#include "base/fd.hpp"

namespace marvek::ipc::framing {

std::string_view message(CodecFailure failure) noexcept {
  switch (failure) {
    case CodecFailure::UnexpectedEnd:
      return "Hit the end of buffer, expected more data";
    case CodecFailure::BadVarint:
      return "Found a varint that didn't terminate";
    case CodecFailure::BadBool:
      return "Found a bool that wasn't 0 or 1";
    case CodecFailure::BadUtf8:
      return "Tried to parse invalid utf-8";
    case CodecFailure::BadOption:
      return "Found an Option discriminant that wasn't 0 or 1";
    case CodecFailure::Custom:
      return "Failed to decode the record";
    case CodecFailure::BufferFull:
      return "The serialize buffer is full";
  }
  // Reached only by a value that matches no enumerator.
  return "Failed to decode the record";
}

std::string_view debug_name(CodecFailure failure) noexcept {
  switch (failure) {
    case CodecFailure::UnexpectedEnd:
      return "UnexpectedEnd";
    case CodecFailure::BadVarint:
      return "BadVarint";
    case CodecFailure::BadBool:
      return "BadBool";
    case CodecFailure::BadUtf8:
      return "BadUtf8";
    case CodecFailure::BadOption:
      return "BadOption";
    case CodecFailure::Custom:
      return "Custom";
    case CodecFailure::BufferFull:
      return "BufferFull";
  }
  return "Custom";
}

std::string WorkerFrameError::message() const {
  switch (kind_) {
    case Kind::TooLarge:
      return "worker frame exceeds its size limit";
    case Kind::Version:
      return fmt::format("unsupported worker frame version {}", version_);
    case Kind::TrailingBytes:
      return "trailing bytes in a worker frame";
    case Kind::Io:
      // io_ is set here, because the one factory that makes this kind also fills it.
      return io_->message();
    case Kind::PayloadDecode:
      // The qualifier is needed: inside the class, the member of the same name hides the free
      // function.
      return std::string(framing::message(failure_));
  }
  return {};
}

std::string WorkerFrameError::debug() const {
  switch (kind_) {
    case Kind::TooLarge:
      return "TooLarge";
    case Kind::Version:
      return fmt::format("Version({})", version_);
    case Kind::TrailingBytes:
      return "TrailingBytes";
    case Kind::Io:
      return fmt::format("Io({})", io_->debug());
    case Kind::PayloadDecode:
      return fmt::format("PayloadDecode({})", debug_name(failure_));
  }
  return {};
}

Result<std::uint64_t, WorkerFrameError> decode_frame_header(Decoder& d) {
  std::uint64_t version = 0;
  // Reading at 16-bit width refuses anything above 65535, so the cast in the version error below
  // loses nothing.
  if (auto s = d.get_varint<16>(version); !s) {
    return fail(WorkerFrameError::payload_decode(s.error()));
  }
  // Checked before the id is read, so a frame of another version is reported as such whatever
  // follows.
  if (version != kFrameVersion) {
    return fail(WorkerFrameError::version(static_cast<std::uint16_t>(version)));
  }
  std::uint64_t id = 0;
  if (auto s = d.get_varint<64>(id); !s) return fail(WorkerFrameError::payload_decode(s.error()));
  return id;
}

namespace detail {

WorkerFrameError end_of_prefix() {
  return WorkerFrameError::io(IoError(IoErrorKind::UnexpectedEnd, "unexpected end of file"));
}

// Same error kind as for the prefix; only the text tells where the input ended.
WorkerFrameError end_of_payload() {
  return WorkerFrameError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"));
}

std::size_t prefix_length(const std::uint8_t (&prefix)[kPrefixSize]) noexcept {
  // Big-endian: 00 01 02 03 gives 66051. Each byte is widened before its shift, since 0x80 or more
  // shifted by 24 would not fit a 32-bit int.
  return (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
         (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
}

}  // namespace detail

Result<Bytes, WorkerFrameError> read_frame(int fd, std::size_t limit) {
  // Needs a name because the template overload takes its source by non-const reference.
  FdSource source(fd);
  return read_frame(source, limit);
}

}  // namespace marvek::ipc::framing

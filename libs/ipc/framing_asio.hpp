#pragma once

// The awaitable frame reader for the desktop's asynchronous runtime. Kept apart from
// ipc/framing.hpp so that workers, which use plain threads, never see Asio.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ipc/framing.hpp"

namespace marvek::ipc::framing {

namespace detail {
inline WorkerFrameError from_read_error(const boost::system::error_code& ec, bool in_payload) {
  if (ec == boost::asio::error::eof) return in_payload ? end_of_payload() : end_of_prefix();
  return WorkerFrameError::io(IoError::from_error_code(ec));
}
}  // namespace detail

// Reads exactly one frame. The prefix and the payload are read with exact-size reads, so a frame
// over the limit leaves only its 4 prefix bytes consumed. Abandoning the operation between
// suspensions leaves the stream unusable for further frames.
template <class AsyncReadStream>
boost::asio::awaitable<Result<Bytes, WorkerFrameError>> async_read_frame(AsyncReadStream& stream,
                                                                         std::size_t limit) {
  namespace asio = boost::asio;
  std::uint8_t prefix[kPrefixSize];
  auto [ec, n] =
      co_await asio::async_read(stream, asio::buffer(prefix), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(detail::from_read_error(ec, false));
  const std::size_t length = detail::prefix_length(prefix);
  if (length > limit) co_return fail(WorkerFrameError::too_large());
  Bytes payload(length);
  if (length != 0) {
    auto [ec2, n2] = co_await asio::async_read(stream, asio::buffer(payload),
                                               asio::as_tuple(asio::use_awaitable));
    if (ec2) co_return fail(detail::from_read_error(ec2, true));
  }
  co_return payload;
}

// Writes a frame built by encode_frame in one piece.
template <class AsyncWriteStream>
boost::asio::awaitable<Result<void, IoError>> async_write_frame(AsyncWriteStream& stream,
                                                                ByteView frame) {
  namespace asio = boost::asio;
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame.data(), frame.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(IoError::from_error_code(ec));
  co_return Result<void, IoError>{};
}

}  // namespace marvek::ipc::framing

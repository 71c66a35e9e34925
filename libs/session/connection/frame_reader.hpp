#pragma once

// The control frame reader of one connection: reads frames from the TLS stream and hands them,
// in arrival order, to the connection loop through a bounded channel. It enforces the body limit,
// the read deadlines and the draining of large plug-in data frames; it interprets no body.

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/error.hpp"
#include "session/proto/control.hpp"

namespace marvek::session::connection {

inline constexpr std::chrono::seconds kHeaderDeadline{30};
inline constexpr std::chrono::seconds kBodyDeadline{10};
inline constexpr std::size_t kFrameChannelCapacity = 32;

// A received body: immutable and shared, made in one allocation.
class SharedBytes {
 public:
  SharedBytes() = default;
  // `size` zero bytes.
  static SharedBytes zeroed(std::size_t size) {
    SharedBytes b;
    if (size != 0) b.data_ = std::make_shared<std::uint8_t[]>(size);
    b.size_ = size;
    return b;
  }
  static SharedBytes copy_of(ByteView bytes) {
    SharedBytes b = zeroed(bytes.size());
    if (!bytes.empty()) std::memcpy(b.data_.get(), bytes.data(), bytes.size());
    return b;
  }
  ByteView view() const noexcept { return {data_.get(), size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Only while the buffer is being filled, before it is shared.
  std::uint8_t* fill_data() noexcept { return data_.get(); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    const ByteView x = a.view(), y = b.view();
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
  }

 private:
  std::shared_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

struct ControlFrame {
  std::uint16_t kind = 0;
  SharedBytes body;
  friend bool operator==(const ControlFrame&, const ControlFrame&) = default;
};

// A frame, or the error that ended the reader (always its last item).
using FrameItem = Result<ControlFrame, ConnectionError>;
using FrameSender = Sender<FrameItem>;
using FrameReceiver = Receiver<FrameItem>;
// Drained plug-in data frames; the loop counts dropped plug-in data in the same counter.
using SkippedPluginFrames = std::shared_ptr<std::atomic<std::uint64_t>>;

inline ConnectionError read_error(const boost::system::error_code& ec) {
  // A peer that closes without close_notify truncates the stream: for a reader that is the same
  // early end.
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
    return ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"));
  }
  return ConnectionError::io(IoError::from_error_code(ec));
}

namespace detail {

template <class Stream>
boost::asio::awaitable<boost::system::error_code> read_exact(Stream& stream, std::uint8_t* out,
                                                             std::size_t n) {
  namespace asio = boost::asio;
  auto [ec, got] =
      co_await asio::async_read(stream, asio::buffer(out, n), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Large plug-in data read to its end through one scratch buffer, never kept.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> drain(Stream& stream, std::size_t length) {
  std::array<std::uint8_t, proto::kPluginDrainChunk> scratch{};
  for (std::size_t left = length; left > 0;) {
    const std::size_t n = left < scratch.size() ? left : scratch.size();
    if (auto ec = co_await read_exact(stream, scratch.data(), n)) co_return ec;
    left -= n;
  }
  co_return boost::system::error_code{};
}

// The read's outcome as the reader reports it.
inline Result<void, ConnectionError> judged(
    const Result<boost::system::error_code, runtime::RuntimeError>& outcome,
    std::string_view timeout_what) {
  if (!outcome) return fail(ConnectionError::timeout(timeout_what));
  if (*outcome) return fail(read_error(*outcome));
  return {};
}

}  // namespace detail

// Reads the next frame that is delivered, draining large plug-in data frames on the way. The
// header has 30 seconds, a body or a whole drain 10, on `clock`.
template <class Stream>
boost::asio::awaitable<FrameItem> read_next_frame(Stream& stream,
                                                  std::atomic<std::uint64_t>& skipped,
                                                  runtime::Clock& clock) {
  for (;;) {
    std::array<std::uint8_t, proto::kControlHeaderSize> header_bytes{};
    auto header_read =
        detail::judged(co_await runtime::with_deadline(
                           detail::read_exact(stream, header_bytes.data(), header_bytes.size()),
                           kHeaderDeadline, clock),
                       "waiting for server traffic");
    if (!header_read) co_return fail(std::move(header_read).error());
    const auto header = proto::parse_control_header(header_bytes);
    if (auto length_ok = proto::check_incoming_length(header.length); !length_ok) {
      co_return fail(std::move(length_ok).error());
    }
    if (proto::drains_plugin_frame(header)) {
      auto drained = detail::judged(co_await runtime::with_deadline(
                                        detail::drain(stream, header.length), kBodyDeadline, clock),
                                    "reading control frame");
      if (!drained) co_return fail(std::move(drained).error());
      skipped.fetch_add(1);
      continue;
    }
    ControlFrame frame{header.type, SharedBytes::zeroed(header.length)};
    if (header.length != 0) {
      auto body =
          detail::judged(co_await runtime::with_deadline(
                             detail::read_exact(stream, frame.body.fill_data(), header.length),
                             kBodyDeadline, clock),
                         "reading control frame");
      if (!body) co_return fail(std::move(body).error());
    }
    co_return frame;
  }
}

// The reader task: runs until it has delivered an error item, until the receiver is gone, or
// until it is cancelled. Waits for room while 32 items are undelivered. It must run on the
// stream's executor, where the connection loop writes.
template <class Stream>
boost::asio::awaitable<void> read_control_frames(Stream& stream, SkippedPluginFrames skipped,
                                                 FrameSender frames,
                                                 runtime::Clock& clock = runtime::steady_clock()) {
  for (;;) {
    FrameItem item = co_await read_next_frame(stream, *skipped, clock);
    const bool last = !item.has_value();
    if (!co_await frames.send(std::move(item))) co_return;
    if (last) co_return;
  }
}

}  // namespace marvek::session::connection

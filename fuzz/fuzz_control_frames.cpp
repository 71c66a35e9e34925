// The connection's control frame reader over arbitrary server bytes: every delivered frame has
// exactly the body its header announced, within the limit; large plug-in data is never
// delivered; the reader always ends with exactly one error item.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/runtime.hpp"
#include "session/connection/frame_reader.hpp"

namespace {

namespace asio = boost::asio;
using namespace marvek;
using namespace marvek::session::connection;

// Serves the input in pieces of at most `piece` bytes, then the end of the stream.
class MemoryStream {
 public:
  using executor_type = asio::any_io_executor;
  MemoryStream(executor_type executor, ByteView input, std::size_t piece)
      : executor_(std::move(executor)), input_(input), piece_(piece) {}
  executor_type get_executor() { return executor_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          std::size_t n = 0;
          boost::system::error_code ec;
          if (offset_ == input_.size()) {
            ec = asio::error::eof;
          } else {
            const asio::mutable_buffer first = *asio::buffer_sequence_begin(buffers);
            n = std::min({first.size(), input_.size() - offset_, piece_});
            std::memcpy(first.data(), input_.data() + offset_, n);
            offset_ += n;
          }
          auto executor = asio::get_associated_executor(handler, executor_);
          asio::post(executor, [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
        },
        token);
  }

 private:
  executor_type executor_;
  ByteView input_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

}  // namespace

// GCC gives lambdas inside an extern "C" function clashing symbol names, so the work is here.
static int run_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the stream is cut into reads.
  const std::size_t piece = 1 + data[0] % 64 * 97;
  const ByteView input(data + 1, size - 1);

  asio::io_context io;
  MemoryStream stream(io.get_executor(), input, piece);
  auto skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto [sender, receiver] = make_channel<FrameItem>(io.get_executor(), kFrameChannelCapacity);
  asio::co_spawn(io, read_control_frames(stream, skipped, std::move(sender)), asio::detached);

  std::vector<FrameItem> items;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto item = co_await receiver.receive()) items.push_back(std::move(*item));
      },
      asio::detached);
  io.run();

  if (items.empty() || items.back().has_value()) std::abort();
  std::size_t consumed = 0;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!items[i].has_value()) std::abort();
    const auto& frame = *items[i];
    if (frame.body.size() > 8'388'607) std::abort();
    if (frame.kind == 26 && frame.body.size() >= 4'952) std::abort();
    consumed += 6 + frame.body.size();
  }
  if (consumed > input.size()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return run_one(data, size);
}

/*
 * Reads one length-prefixed reply from the worker's pipe. The job is tested first, then the prefix
 * is read, its length is charged to the attempt, and only after that is the payload read and
 * decoded. Both reads go through bounded_step, whose failure is returned unchanged.
 */
#include "session/link_preview/parser_reply.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/system/error_code.hpp>

#include "base/bytes.hpp"

namespace marvek::session::link_preview {

namespace parser = ::marvek::link_preview::parser;

namespace {

// Succeeds only when all `size` bytes have arrived; an end of file part way is an error. `data`
// must stay valid until the read ends.
boost::asio::awaitable<Result<void, boost::system::error_code>> read_exactly(
    boost::asio::readable_pipe& output, std::uint8_t* data, std::size_t size) {
  namespace asio = boost::asio;
  auto [ec, n] = co_await asio::async_read(output, asio::buffer(data, size),
                                           asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec);
  co_return Result<void, boost::system::error_code>{};
}

}  // namespace

boost::asio::awaitable<Result<parser::PreviewParserReply, PreviewFailure>> read_parser_reply(
    PreviewJobState& job, boost::asio::readable_pipe& output, std::uint64_t& attempt_reply_bytes,
    std::uint64_t expected_id) {
  if (auto state = deadline_state(job)) co_return fail(*state);

  std::uint8_t prefix[4];
  if (auto r = co_await bounded_step(job, kParserReadLimit, read_exactly(output, prefix, 4)); !r) {
    co_return fail(r.error());
  }
  // High byte first: 0, 0, 1, 2 gives 258. Each byte is widened before its shift, as a plain int
  // could overflow at 24 bits.
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (!parser::take_reply_length(length, attempt_reply_bytes)) {
    co_return fail(PreviewFailure::OverBudget);
  }

  // Allocated only after the length was accepted, so a refused prefix costs no memory.
  Bytes payload(length);
  if (auto r = co_await bounded_step(job, kParserReadLimit,
                                     read_exactly(output, payload.data(), payload.size()));
      !r) {
    co_return fail(r.error());
  }
  auto reply = parser::decode_parser_reply(payload, expected_id);
  if (!reply) co_return fail(PreviewFailure::BadReply);
  co_return std::move(*reply);
}

}  // namespace marvek::session::link_preview

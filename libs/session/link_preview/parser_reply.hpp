#pragma once

// Reading one reply of the content worker that parses a preview fetch's HTTP response: each read
// bounded by five seconds and the job, the frame's length checked against the reply limits before
// any payload byte is read.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <chrono>
#include <cstdint>

#include "base/result.hpp"
#include "link-preview/parser/frames.hpp"
#include "session/link_preview/job.hpp"

namespace marvek::session::link_preview {

inline constexpr std::chrono::seconds kParserReadLimit{5};

// `attempt_reply_bytes` counts every reply frame of the attempt with its prefix. A zero or
// oversized length, or an exhausted attempt budget, is OverBudget; a slow worker TimedOut; a
// closed output or a read error Unavailable; a frame that does not decode or answers another
// request BadReply.
boost::asio::awaitable<Result<::marvek::link_preview::parser::PreviewParserReply, PreviewFailure>>
read_parser_reply(PreviewJobState& job, boost::asio::readable_pipe& output,
                  std::uint64_t& attempt_reply_bytes, std::uint64_t expected_id);

}  // namespace marvek::session::link_preview

/*
 * Checks how worker frame errors map to connection errors: an I/O error passes through unchanged,
 * while the other tested kinds become Worker errors carrying the frame error's text.
 */
#include "session/connection_error.hpp"

#include <gtest/gtest.h>

namespace marvek::session {
namespace {

using ipc::WorkerFrameError;
using ipc::framing::CodecFailure;

TEST(ConnectionError, FromFrameErrorKeepsIoAndNamesTheWorkerOtherwise) {
  const IoError early_eof(IoErrorKind::UnexpectedEnd, "early eof");
  struct Case {
    WorkerFrameError from;
    ConnectionError to;
    std::string message;
  };
  // Each row pairs a frame error with the expected error and its displayed text. The I/O row has
  // no "worker failed: " prefix, which shows that it kept its kind.
  const Case cases[] = {
      {WorkerFrameError::io(early_eof), ConnectionError::io(early_eof), "early eof"},
      {WorkerFrameError::too_large(),
       ConnectionError::worker("worker frame exceeds its size limit"),
       "worker failed: worker frame exceeds its size limit"},
      {WorkerFrameError::version(3), ConnectionError::worker("unsupported worker frame version 3"),
       "worker failed: unsupported worker frame version 3"},
      {WorkerFrameError::trailing_bytes(),
       ConnectionError::worker("trailing bytes in a worker frame"),
       "worker failed: trailing bytes in a worker frame"},
      {WorkerFrameError::payload_decode(CodecFailure::BadUtf8),
       ConnectionError::worker("Tried to parse invalid utf-8"),
       "worker failed: Tried to parse invalid utf-8"},
  };
  for (const auto& c : cases) {
    const auto got = ConnectionError::from_frame_error(c.from);
    // Equality covers kind and payload; the message is checked separately because it adds the
    // prefix.
    EXPECT_EQ(got, c.to) << c.from.debug() << " became " << got.debug();
    EXPECT_EQ(got.message(), c.message);
  }
  EXPECT_EQ(ConnectionError::from_frame_error(WorkerFrameError::io(early_eof)).debug(),
            "Io(IoError(UnexpectedEnd, \"early eof\"))");
}

}  // namespace
}  // namespace marvek::session

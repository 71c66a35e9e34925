/*
 * Holds the host's error type to its exact texts and to the way lower-level errors turn into it. A
 * table pairs each kind with its message and its debug form, and separate tests cover appending,
 * escaping and conversion. The last part lets sandbox, frame and JSON errors pass through a caller
 * that returns WorkerError. The tests share no state, so their order does not matter.
 */
#include "ipc/host/worker_error.hpp"

#include <gtest/gtest.h>

namespace marvek::ipc::host {
namespace {

using framing::CodecFailure;
using framing::WorkerFrameError;

TEST(WorkerError, MessagesAndDebugFormsOfEveryVariant) {
  struct Case {
    WorkerError error;
    WorkerError::Kind kind;
    std::string message;
    std::string debug;
  };
  const Case cases[] = {
      {WorkerError::io(IoError(IoErrorKind::BrokenPipe, "pipe closed")), WorkerError::Kind::Io,
       "pipe closed", "Io(IoError(BrokenPipe, \"pipe closed\"))"},
      {WorkerError::frame(WorkerFrameError::too_large()), WorkerError::Kind::Frame,
       "worker frame exceeds its size limit", "Frame(TooLarge)"},
      {WorkerError::json(JsonError("missing field `title`", JsonPosition{3, 14})),
       WorkerError::Kind::Json, "missing field `title` at line 3 column 14",
       "Json(JsonError(\"missing field `title`\", line: 3, column: 14))"},
      {WorkerError::json(JsonError("EOF while parsing a value")), WorkerError::Kind::Json,
       "EOF while parsing a value", "Json(JsonError(\"EOF while parsing a value\"))"},
      {WorkerError::timeout(), WorkerError::Kind::Timeout, "content worker exceeded its deadline",
       "Timeout"},
      {WorkerError::busy(), WorkerError::Kind::Busy, "the link preview worker is busy", "Busy"},
      {WorkerError::invalid_response(), WorkerError::Kind::InvalidResponse,
       "content worker returned an invalid response or exited unsuccessfully", "InvalidResponse"},
      {WorkerError::rejected("image too large"), WorkerError::Kind::Rejected,
       "content processing rejected: image too large", "Rejected(\"image too large\")"},
      {WorkerError::sandbox(sandbox::SandboxError::missing_sandbox_helper("bwrap")),
       WorkerError::Kind::Sandbox, "required sandbox helper bwrap is unavailable",
       "Sandbox(MissingSandboxHelper(\"bwrap\"))"},
      {WorkerError::sandbox(sandbox::SandboxError::uncontained(
           IoError(IoErrorKind::Other, "the worker's pipes are missing"))),
       WorkerError::Kind::Sandbox, "cannot contain the worker: the worker's pipes are missing",
       "Sandbox(Uncontained(IoError(Other, \"the worker's pipes are missing\")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.error.message(), c.message) << c.debug;
    // No label is streamed here, because a mismatch already prints both debug strings.
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // The variant order is the wire and log discriminant.
  EXPECT_EQ(static_cast<int>(WorkerError::Kind::Io), 0);
  // With consecutive numbering, a kind added ahead of Sandbox would make this 8.
  EXPECT_EQ(static_cast<int>(WorkerError::Kind::Sandbox), 7);
}

TEST(WorkerError, ErrorTextAppendsTheMessageAlone) {
  // The sink starts with text, so overwriting instead of appending would show.
  std::string sink = "Preview failed: ";
  error_text(WorkerError::rejected("x"), sink);
  EXPECT_EQ(sink, "Preview failed: content processing rejected: x");
  std::string empty_reason;
  error_text(WorkerError::rejected(""), empty_reason);
  EXPECT_EQ(empty_reason, "content processing rejected: ");
}

TEST(WorkerError, RejectedReasonIsEscapedInTheDebugFormOnly) {
  // The reason holds a line feed and two quotes. The message passes them through raw, while the
  // debug form writes backslash escapes and so stays on one line.
  const auto error = WorkerError::rejected("bad\n\"line\"");
  EXPECT_EQ(error.message(), "content processing rejected: bad\n\"line\"");
  EXPECT_EQ(error.debug(), "Rejected(\"bad\\n\\\"line\\\"\")");
}

TEST(WorkerError, FromReplyFrameError) {
  const IoError early_eof(IoErrorKind::UnexpectedEnd, "early eof");
  struct Case {
    WorkerFrameError from;
    WorkerError to;
  };
  // An I/O failure is unwrapped to Io instead of being nested in Frame, and a version mismatch
  // becomes InvalidResponse for both numbers tried, 3 and 0. The other frame errors keep their
  // detail inside Frame.
  const Case cases[] = {
      {WorkerFrameError::io(early_eof), WorkerError::io(early_eof)},
      {WorkerFrameError::version(3), WorkerError::invalid_response()},
      {WorkerFrameError::version(0), WorkerError::invalid_response()},
      {WorkerFrameError::too_large(), WorkerError::frame(WorkerFrameError::too_large())},
      {WorkerFrameError::trailing_bytes(), WorkerError::frame(WorkerFrameError::trailing_bytes())},
      {WorkerFrameError::payload_decode(CodecFailure::BadBool),
       WorkerError::frame(WorkerFrameError::payload_decode(CodecFailure::BadBool))},
  };
  for (const auto& c : cases) {
    // Copy-initialisation compiles only while the conversion from a frame error is implicit.
    const WorkerError got = c.from;
    EXPECT_EQ(got, c.to) << c.from.debug() << " became " << got.debug();
  }
  EXPECT_EQ(WorkerError(WorkerFrameError::too_large()).message(),
            "worker frame exceeds its size limit");
}

Result<int, WorkerFrameError> read_reply(WorkerFrameError error) { return fail(std::move(error)); }
Result<int, sandbox::SandboxError> start_worker() {
  return fail(sandbox::SandboxError::io(IoError(IoErrorKind::NotFound, "no such file")));
}
Result<int, JsonError> parse_reply() { return fail(JsonError("trailing characters")); }

// MARVEK_TRY returns the component's error from here, converted to WorkerError. Step 1 shows that
// the frame rules hold on this path too: version 3 leaves as InvalidResponse, not Frame. A step
// other than 0, 1 or 2 takes the last return.
Result<int, WorkerError> call(int step) {
  if (step == 0) return MARVEK_TRY(start_worker());
  if (step == 1) return MARVEK_TRY(read_reply(WorkerFrameError::version(3)));
  if (step == 2) return MARVEK_TRY(parse_reply());
  return MARVEK_TRY(read_reply(WorkerFrameError::too_large()));
}

TEST(WorkerError, ComponentErrorsPropagateThroughTry) {
  EXPECT_EQ(call(0).error().debug(), "Sandbox(Io(IoError(NotFound, \"no such file\")))");
  EXPECT_EQ(call(1).error().kind(), WorkerError::Kind::InvalidResponse);
  EXPECT_EQ(call(2).error().debug(), "Json(JsonError(\"trailing characters\"))");
  EXPECT_EQ(call(3).error().debug(), "Frame(TooLarge)");
}

}  // namespace
}  // namespace marvek::ipc::host

#pragma once

// The link-preview task's real pipeline: one preview job of the session layer (the page fetched,
// its texts and thumbnail made by the content worker of the request, a checked card), cancelled
// by dropping the job's sender once the task's token is cancelled, and its outcome in the
// runtime's terms.

#include <functional>

#include "client/native/link_preview/task.hpp"
#include "session/link_preview/supervise.hpp"

namespace marvek::client::native {

// Failure kind of a link the URL policy refuses: the job's kind for a refused destination.
inline constexpr std::uint8_t kPreviewForbidden =
    static_cast<std::uint8_t>(session::link_preview::PreviewFailure::Forbidden);

// The environment each job runs in; the standard one (public roots, the system resolver on
// `pool`, the blocking pool of the runtime the jobs run on) when empty.
using PreviewEnvironmentSource = std::function<session::link_preview::PreviewEnvironment()>;

PreviewPipeline real_preview_pipeline(boost::asio::thread_pool::executor_type pool,
                                      PreviewEnvironmentSource environment = {});

// A job's outcome as the runtime reports it: a card, nothing to show (no card), or the failure
// kind unchanged.
PreviewOutcome runtime_outcome(session::link_preview::PreviewOutcome outcome);

}  // namespace marvek::client::native

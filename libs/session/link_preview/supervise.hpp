#pragma once

// One link-preview job end to end: the page fetched through the transport, its texts and the
// thumbnail made by content workers, and a checked card or one failure code, within 30 seconds
// and one job at a time in the whole program.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <variant>

#include "core/url.hpp"
#include "ipc/host.hpp"
#include "ipc/host/content_host.hpp"
#include "link-preview/card/card.hpp"
#include "session/link_preview/job.hpp"
#include "session/link_preview/resolve.hpp"
#include "session/tls/verifier.hpp"

namespace marvek::session::link_preview {

struct PreviewRequest {
  std::filesystem::path content_worker;  // started for every fetch and content step of the job
  core::url::Url url;                    // validated by the URL policy
  JobReceiver job;                       // dropping its sender cancels the job
  bool enabled = false;
};

using PreviewOutcome = std::variant<::marvek::link_preview::card::LinkPreviewCard, PreviewFailure>;

// What a job uses besides its request. The standard one is the built-in roots, getaddrinfo on
// the given pool, the steady clock and the worker host's timings. The pool must be the blocking
// pool of the runtime the job runs on: the runtime lets its pool finish before it destroys its
// tasks, so a lookup never outlives the fetch that waits for it.
struct PreviewEnvironment {
  boost::asio::thread_pool::executor_type pool;
  std::shared_ptr<const tls::TrustAnchors> anchors;
  Resolver resolver;
  runtime::Clock* clock = nullptr;
  ipc::host::Timings content_timings;

  static PreviewEnvironment standard(boost::asio::thread_pool::executor_type pool);
};

inline constexpr std::chrono::seconds kContentStepMinimum{7};

// Disabled, Unavailable (closed job, no sandbox, a job already running) at once; otherwise the
// outcome of the job's supervision task, which runs on its own and holds the program's one
// preview permit until it ends.
boost::asio::awaitable<PreviewOutcome> start_preview(PreviewRequest request,
                                                     PreviewEnvironment environment);

// One content-worker call of the job: refused with TimedOut when less than seven seconds are
// left, Unavailable when the job closes first (after the worker has been stopped).
boost::asio::awaitable<Result<ipc::host::PreviewReply, PreviewFailure>> run_content_step(
    PreviewJobState& job, const std::filesystem::path& worker, ipc::host::PreviewRequest request,
    const ipc::host::Timings& timings);

}  // namespace marvek::session::link_preview

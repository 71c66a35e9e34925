#include "client/native/link_preview/pipeline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "link-preview/policy/policy.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace asio = boost::asio;
namespace lp = session::link_preview;

namespace {

// The job's only sender, dropped once by whichever comes first: the token's cancellation or the
// job's end. The two run as separate tasks, possibly on separate threads.
struct JobHold {
  std::mutex mutex;
  std::optional<lp::JobSender> sender;
  void drop() {
    std::optional<lp::JobSender> gone;
    std::lock_guard lock(mutex);
    gone.swap(sender);
  }
};

asio::awaitable<void> drop_on_cancel(std::shared_ptr<CancelToken> token,
                                     std::shared_ptr<JobHold> hold) {
  co_await token->wait();
  hold->drop();
}

}  // namespace

PreviewOutcome runtime_outcome(lp::PreviewOutcome outcome) {
  if (auto* card = std::get_if<::marvek::link_preview::card::LinkPreviewCard>(&outcome)) {
    return preview_outcome::Card{std::move(*card)};
  }
  const auto failure = std::get<lp::PreviewFailure>(outcome);
  if (failure == lp::PreviewFailure::NoCard) return preview_outcome::Nothing{};
  return preview_outcome::Failed{static_cast<std::uint8_t>(failure)};
}

PreviewPipeline real_preview_pipeline(asio::thread_pool::executor_type pool,
                                      PreviewEnvironmentSource environment) {
  return [pool = std::move(pool), environment = std::move(environment)](
             PreviewTarget target,
             std::shared_ptr<CancelToken> token) -> asio::awaitable<PreviewOutcome> {
    // The desktop checked the link already; a link the policy refuses here is never fetched.
    auto url = ::marvek::link_preview::policy::validate_url(target.request.link);
    if (!url) co_return preview_outcome::Failed{kPreviewForbidden};
    auto [sender, receiver] = lp::job_channel();
    auto hold = std::make_shared<JobHold>();
    hold->sender.emplace(std::move(sender));
    asio::co_spawn(co_await asio::this_coro::executor, drop_on_cancel(token, hold), asio::detached);
    lp::PreviewRequest request{std::move(target.content_worker), std::move(*url),
                               std::move(receiver), true};
    auto job = lp::start_preview(
        std::move(request), environment ? environment() : lp::PreviewEnvironment::standard(pool));
    lp::PreviewOutcome outcome = co_await std::move(job);
    // Ends the waiting task; the task that asked has its outcome and no further use for the
    // token.
    token->cancel();
    hold->drop();
    co_return runtime_outcome(std::move(outcome));
  };
}

}  // namespace marvek::client::native

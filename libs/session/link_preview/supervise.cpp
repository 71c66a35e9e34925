/*
 * Runs one link preview from request to card. start_preview turns a request away early or takes a
 * permit, then starts supervise_preview on a strand of its own and waits for the outcome it sends.
 * Under it run_job fetches the page, gets its texts from the content worker, tries for a thumbnail
 * and builds the card. A failure on the page ends the job, while a failure on the image only costs
 * the picture. Both worker calls go through run_content_step, which does not return before the
 * host call it started has ended.
 */
#include "session/link_preview/supervise.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "base/runtime.hpp"
#include "base/sync/oneshot.hpp"
#include "ipc/base64.hpp"
#include "ipc/host/preview_call.hpp"
#include "link-preview/policy/policy.hpp"
#include "sandbox/sandbox.hpp"
#include "session/link_preview/transport.hpp"

// GCC 12 takes the coroutine frames' sized operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::link_preview {

namespace asio = boost::asio;
namespace card = ::marvek::link_preview::card;
namespace policy = ::marvek::link_preview::policy;
namespace records = ::marvek::ipc::records;
using ipc::host::WorkerError;
using HostReply = Result<ipc::host::PreviewReply, WorkerError>;

namespace {

// Shared by all previews of the process. The permit is only tried for, so a request that finds
// none free is turned down instead of queued.
ipc::host::PreviewGate preview_permit;

constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/webp", "image/png",
                                                         "image/gif"};

using ReplyChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, HostReply)>;

// `into` stays empty when the receive is cancelled; run_content_step relies on that to know that
// the reply is still to come.
asio::awaitable<void> receive_into(ReplyChannel& channel, std::optional<HostReply>& into) {
  auto [ec, reply] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (!ec) into = std::move(reply);
}

// What the supervision task owns for the length of the job. The state sits behind a pointer, so it
// keeps its address when the Job is moved into the coroutine.
struct Job {
  PreviewEnvironment environment;
  std::filesystem::path worker;
  core::url::Url url;
  std::unique_ptr<PreviewJobState> state;
};

// Steps 5 to 8 for the page: the page texts, or the job's failure.
asio::awaitable<Result<card::PageTexts, PreviewFailure>> page_texts(Job& job,
                                                                    const FetchedResource& page) {
  records::preview_job::ParsePage request;
  // The body can hold arbitrary bytes, so it travels as base64 text.
  request.body = ipc::base64::encode(page.response.body);
  request.charset = page.response.charset;
  request.flag = false;
  // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
  ipc::host::PreviewRequest call = std::move(request);
  auto reply = co_await run_content_step(*job.state, job.worker, std::move(call),
                                         job.environment.content_timings);
  if (!reply) co_return fail(reply.error());
  if (const auto* failed = std::get_if<records::preview_outcome::Failed>(&*reply)) {
    const auto code = static_cast<std::uint8_t>(failed->kind);
    // Codes 1 and 2 keep their meaning for the caller; any other kind, 3 for example, becomes
    // NoCard.
    if (code == 1) co_return fail(PreviewFailure::Refused);
    if (code == 2) co_return fail(PreviewFailure::OverBudget);
    co_return fail(PreviewFailure::NoCard);
  }
  const auto* texts = std::get_if<records::preview_outcome::Page>(&*reply);
  // A reply of another kind, such as a thumbnail, is no page and gives NoCard as well.
  if (!texts) co_return fail(PreviewFailure::NoCard);
  card::PageTexts out{texts->title, texts->description, texts->image_alt, texts->image};
  // The worker's texts are checked here, before the image reference in them is resolved and
  // fetched.
  if (!card::check_page_texts(out)) co_return fail(PreviewFailure::BadReply);
  co_return out;
}

// Steps 6 to 8: a thumbnail when everything about the image goes right, else none.
asio::awaitable<std::optional<card::PreviewThumbnail>> thumbnail(Job& job,
                                                                 const core::url::Url& page_url,
                                                                 const card::PageTexts& texts) {
  if (!texts.image_url) co_return std::nullopt;
  // The reference may be relative, so it needs the page's URL as its base.
  auto image_url = policy::resolve_reference(page_url, *texts.image_url);
  if (!image_url) co_return std::nullopt;
  // The reason is dropped here; run_job tests the job again and reports it.
  if (deadline_state(*job.state)) co_return std::nullopt;
  const PreviewTransport transport(job.worker, job.environment.pool, job.environment.anchors,
                                   job.environment.resolver);
  auto image = co_await transport.fetch_resource(*job.state, std::move(*image_url),
                                                 PreviewFetchKind::ImageFile);
  if (!image || !image->response.content_type) co_return std::nullopt;
  // The whole type has to match an entry: "image/svg+xml" is not listed and gives no thumbnail,
  // without a worker being started.
  if (std::find(kImageTypes.begin(), kImageTypes.end(), *image->response.content_type) ==
      kImageTypes.end()) {
    co_return std::nullopt;
  }
  records::preview_job::MakeThumbnail request;
  request.image = ipc::base64::encode(image->response.body);
  request.alt = texts.image_alt;
  ipc::host::PreviewRequest call = std::move(request);
  auto reply = co_await run_content_step(*job.state, job.worker, std::move(call),
                                         job.environment.content_timings);
  if (!reply) co_return std::nullopt;
  const auto* made = std::get_if<records::preview_outcome::Thumbnail>(&*reply);
  if (!made) co_return std::nullopt;
  auto bytes = ipc::base64::decode(made->image);
  if (!bytes) co_return std::nullopt;
  card::PreviewThumbnail out{
      std::move(*bytes), made->alt, made->width, made->height,
      made->image_format == records::PreviewImageFormat::Png ? card::kImagePng : std::uint8_t{1}};
  // The worker's picture and its sizes are accepted only after this check; a refused one is
  // treated like no picture.
  if (card::check_thumbnail(out) != card::kThumbnailAccepted) co_return std::nullopt;
  co_return out;
}

asio::awaitable<PreviewOutcome> run_job(Job& job) {
  PreviewJobState& state = *job.state;
  if (auto code = deadline_state(state)) co_return *code;
  const PreviewTransport transport(job.worker, job.environment.pool, job.environment.anchors,
                                   job.environment.resolver);
  auto page = co_await transport.fetch_resource(state, job.url, PreviewFetchKind::HtmlPage);
  if (!page) co_return page.error();
  // A missing content type compares unequal too, so it also counts as not HTML.
  if (page->response.content_type != std::optional<std::string>("text/html")) {
    co_return PreviewFailure::NotHtml;
  }
  auto texts = co_await page_texts(job, *page);
  if (!texts) co_return texts.error();
  // Uses the URL that came with the fetched page as the base for the image, while the card below
  // is built with the requested URL.
  auto picture = co_await thumbnail(job, page->url, *texts);

  // thumbnail() returns none for a closed or late job as well. Without this test such a job would
  // go on to give a card with no picture.
  if (auto code = deadline_state(state)) co_return *code;
  const std::string request_url = job.url.serialize();
  auto built = card::build_card(request_url, *texts, picture);
  // If the card cannot be built with the picture, it is tried once more without it, so a picture
  // alone does not lose the card.
  if (!built && picture) built = card::build_card(request_url, *texts, std::nullopt);
  if (!built) co_return PreviewFailure::NoCard;
  co_return std::move(*built);
}

// The supervision task: holds the permit until the outcome is sent.
asio::awaitable<void> supervise_preview(Job job, ipc::host::GatePermit permit,
                                        sync::OneshotSender<PreviewOutcome> deliver) {
  PreviewOutcome outcome = co_await run_job(job);
  // The job may have closed after run_job's last test, and then a finished card must not be
  // delivered. A failure is passed on as it is.
  if (std::holds_alternative<card::LinkPreviewCard>(outcome) && job.state->closed()) {
    outcome = PreviewFailure::Unavailable;
  }
  // Every worker of the job has been reaped by now. Given back before the outcome, so that a
  // request made as soon as it arrives finds the permit free.
  permit.release();
  (void)std::move(deliver).send(std::move(outcome));
}

}  // namespace

PreviewEnvironment PreviewEnvironment::standard(asio::thread_pool::executor_type pool) {
  return PreviewEnvironment{std::move(pool),
                            tls::TrustAnchors::public_roots(),
                            system_resolver(),
                            &runtime::steady_clock(),
                            {}};
}

asio::awaitable<Result<ipc::host::PreviewReply, PreviewFailure>> run_content_step(
    PreviewJobState& job, const std::filesystem::path& worker, ipc::host::PreviewRequest request,
    const ipc::host::Timings& timings) {
  if (auto code = deadline_state(job)) co_return fail(*code);
  // Too little time left counts as timed out before any worker is started; exactly
  // kContentStepMinimum is still enough. A closed job was already reported by the test above.
  if (job.deadline() - job.clock().now() < kContentStepMinimum) {
    co_return fail(PreviewFailure::TimedOut);
  }
  const auto executor = co_await asio::this_coro::executor;
  // Room for one value means the reply can be sent even when nobody is receiving, as after a
  // cancelled wait. The completion handler shares ownership, so the channel lasts until it has
  // run.
  auto channel = std::make_shared<ReplyChannel>(executor, 1);
  // The host call is a task of its own; whatever happens here it is waited for, so its worker is
  // stopped and reaped before this step returns.
  asio::co_spawn(executor, ipc::host::fetch_preview(worker, std::move(request), timings),
                 [channel](std::exception_ptr error, HostReply reply) {
                   // An exception becomes an error reply, so a value is sent in either case and
                   // the waits below can end.
                   if (error) reply = fail(WorkerError::invalid_response());
                   channel->try_send(boost::system::error_code(), std::move(reply));
                 });
  std::optional<HostReply> reply;
  // The reply and the job's closing race, and the first to finish cancels the other. The group's
  // own results are not used: whether `reply` was filled tells which case it is.
  auto [order, reply_error, closed_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, receive_into(*channel, reply), asio::deferred),
          asio::co_spawn(executor, job_closed(job), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (!reply) {
    // The job closed first and the cancelled receive took nothing, so this waits for the host call
    // to end and then discards its reply.
    co_await receive_into(*channel, reply);
    co_return fail(PreviewFailure::Unavailable);
  }
  // Whatever went wrong in the host call, the caller sees BadReply.
  if (!*reply) co_return fail(PreviewFailure::BadReply);
  // A reply that arrives after the job has closed or run out of time is not used.
  if (auto code = deadline_state(job)) co_return fail(*code);
  if (!ipc::host::check_preview_reply(**reply)) co_return fail(PreviewFailure::BadReply);
  co_return std::move(**reply);
}

asio::awaitable<PreviewOutcome> start_preview(PreviewRequest request,
                                              PreviewEnvironment environment) {
  // These tests come before the permit is taken, so a request turned down by them never occupies
  // it.
  if (!request.enabled) co_return PreviewFailure::Disabled;
  runtime::Clock& clock = environment.clock ? *environment.clock : runtime::steady_clock();
  auto state = std::make_unique<PreviewJobState>(std::move(request.job), clock);
  if (state->closed()) co_return PreviewFailure::Unavailable;
  // The command is thrown away; building it only shows whether the worker can be sandboxed at all,
  // before a permit is spent on it.
  if (!sandbox::build_command(request.content_worker, sandbox::spec::Preview{true})) {
    co_return PreviewFailure::Unavailable;
  }
  auto permit = preview_permit.try_take();
  if (!permit) co_return PreviewFailure::Unavailable;

  auto [deliver, delivered] = sync::oneshot<PreviewOutcome>();
  const auto executor = co_await asio::this_coro::executor;
  Job job{std::move(environment), std::move(request.content_worker), std::move(request.url),
          std::move(state)};
  // Detached and on its own strand, so the supervision runs to its end and gives the permit back
  // even if this coroutine stops waiting.
  asio::co_spawn(asio::make_strand(executor),
                 supervise_preview(std::move(job), std::move(*permit), std::move(deliver)),
                 asio::detached);
  auto outcome = co_await runtime::recv(delivered);
  // Empty when the supervision ended without sending, for instance after an exception.
  if (!outcome) co_return PreviewFailure::Unavailable;
  co_return std::move(*outcome);
}

}  // namespace marvek::session::link_preview

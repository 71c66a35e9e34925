#include "client/native/render/content_jobs.hpp"

#include <utility>

#include "ipc/base64.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace asio = boost::asio;
using ipc::host::WorkerError;

namespace {

constexpr std::uint32_t kUserCommentTarget = 2;

WorkerError no_worker() {
  return WorkerError::io(IoError(IoErrorKind::NotFound, "the content worker is not installed"));
}

}  // namespace

asio::awaitable<void> render_text_task(std::string text, std::string server_id,
                                       std::uint64_t generation, std::uint32_t target_kind,
                                       std::uint32_t target_id,
                                       std::shared_ptr<ContentPermits> permits, EventSender events,
                                       std::optional<std::filesystem::path> worker,
                                       ipc::host::Timings timings) {
  std::optional<ContentPermits::Permit> permit = co_await permits->acquire();
  if (!permit) co_return;
  Result<ipc::host::Rendered, WorkerError> outcome = fail(no_worker());
  // The welcome text, channel descriptions and user comments all come in the voice server's
  // markup, as its messages do.
  const bool markup = target_kind <= kUserCommentTarget;
  if (worker) {
    ipc::records::ContentRequest request = ipc::records::content_request::Markdown{text};
    if (markup) request = ipc::records::content_request::Markup{text};
    auto pending = ipc::host::run_single_request(*worker, std::move(request), timings);
    auto reply = co_await std::move(pending);
    if (!reply) {
      outcome = fail(std::move(reply).error());
    } else if (markup) {
      if (auto converted = ipc::host::check_markup_reply(std::move(*reply)); !converted) {
        outcome = fail(std::move(converted).error());
      } else {
        outcome = ipc::host::Rendered{text, std::move(converted->document)};
      }
    } else if (auto document = ipc::host::check_render_reply(std::move(*reply)); !document) {
      outcome = fail(std::move(document).error());
    } else {
      outcome = ipc::host::Rendered{text, std::move(*document)};
    }
  }
  ClientEvent event;
  event.kind = 24;
  event.generation = generation;
  event.server_id = server_id;
  event.text = text;
  event.update = client::ClientUpdate{client::update::TargetedItems{
      std::move(server_id), std::move(text), generation, target_kind, target_id, {}}};
  event.rendered = std::move(outcome);
  (void)co_await events.send(std::move(event));
}

asio::awaitable<void> process_image_task(Bytes image, std::string server_id, std::string key,
                                         std::uint64_t generation,
                                         std::shared_ptr<ContentPermits> permits,
                                         EventSender events,
                                         std::optional<std::filesystem::path> worker,
                                         ipc::host::Timings timings) {
  std::optional<ContentPermits::Permit> permit = co_await permits->acquire();
  if (!permit || !worker) co_return;
  ipc::records::ContentRequest request =
      ipc::records::content_request::Picture{ipc::base64::encode(image)};
  image = Bytes();
  auto pending = ipc::host::run_single_request(*worker, std::move(request), timings);
  auto reply = co_await std::move(pending);
  if (!reply) co_return;
  auto document = ipc::host::check_render_reply(std::move(*reply));
  if (!document) co_return;
  ClientEvent event;
  event.kind = 25;
  event.generation = generation;
  event.server_id = server_id;
  event.update = client::ClientUpdate{
      client::update::UserTexture{std::move(server_id), std::move(key), generation, {}}};
  event.document = std::move(*document);
  (void)co_await events.send(std::move(event));
}

}  // namespace marvek::client::native

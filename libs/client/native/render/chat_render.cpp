#include "client/native/render/chat_render.hpp"

#include <span>
#include <utility>

#include "client/native/storage/chat_handover.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace asio = boost::asio;
using ipc::host::Rendered;
using ipc::host::RenderInput;

namespace {

constexpr std::uint8_t kMarkupFormat = 1;

ipc::records::ContentRequest request_of(const RenderInput& input) {
  if (input.markup) return ipc::records::content_request::Markup{input.text};
  return ipc::records::content_request::Markdown{input.text};
}

// One result per input: none when there is no worker, the batch failed, or the reply is not the
// kind its request needs or breaks the host's limits.
asio::awaitable<std::vector<std::optional<Rendered>>> render_inputs(
    const std::optional<BatchRunner>& run, const std::vector<RenderInput>& inputs) {
  std::vector<std::optional<Rendered>> none(inputs.size());
  if (!run || inputs.empty()) co_return none;
  std::vector<ipc::records::ContentRequest> requests;
  requests.reserve(inputs.size());
  for (const RenderInput& input : inputs) requests.push_back(request_of(input));
  auto pending = (*run)(std::move(requests));
  auto results = co_await std::move(pending);
  if (!results || results->size() != inputs.size()) co_return none;
  co_return ipc::host::collect_rendered(std::move(*results), std::span(inputs));
}

}  // namespace

Document fallback_document(std::string text) {
  return ipc::records::plain_text_document(std::move(text));
}

std::optional<BatchRunner> worker_batches(std::optional<std::filesystem::path> worker,
                                          ipc::host::Timings timings) {
  if (!worker) return std::nullopt;
  return BatchRunner(
      [path = std::move(*worker), timings](std::vector<ipc::records::ContentRequest> requests) {
        return ipc::host::run_request(path, std::move(requests), timings);
      });
}

asio::awaitable<void> chat_render_task(connection::Receiver<ChatRenderEntry> entries,
                                       connection::Sender<StorageRequest> storage,
                                       EventSender events, std::optional<BatchRunner> run) {
  std::vector<ChatRenderEntry> batch;
  batch.reserve(kChatRenderBatch);
  std::vector<RenderInput> inputs;
  inputs.reserve(kChatRenderBatch);
  // For each item of the batch, its request's place in `inputs`, if it has one.
  std::vector<std::optional<std::size_t>> request_of_item;
  request_of_item.reserve(kChatRenderBatch);
  for (;;) {
    // 1.
    batch.clear();
    std::optional<ChatRenderEntry> first = co_await entries.receive();
    if (!first) co_return;
    batch.push_back(std::move(*first));
    while (batch.size() < kChatRenderBatch) {
      std::optional<ChatRenderEntry> more = entries.try_receive();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    // 2. Deletions make no request; an edit's new text is Markdown.
    inputs.clear();
    request_of_item.clear();
    for (const ChatRenderEntry& item : batch) {
      if (!item.change) {
        request_of_item.push_back(inputs.size());
        inputs.push_back(RenderInput{item.body, item.format == kMarkupFormat});
      } else if (item.change->content) {
        request_of_item.push_back(inputs.size());
        inputs.push_back(RenderInput{*item.change->content, false});
      } else {
        request_of_item.push_back(std::nullopt);
      }
    }
    // 3 and 4.
    std::vector<std::optional<Rendered>> rendered = co_await render_inputs(run, inputs);
    // 5 and 6.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      StorageRequest request;
      request.kind = batch[i].change ? kApplyConfirmedChange : kStoreReceivedMessage;
      request.server_id = batch[i].server_id;
      request.generation = batch[i].generation;
      if (const auto at = request_of_item[i]; at && rendered[*at]) {
        request.document = std::move(rendered[*at]->document);
      }
      request.entry = std::move(batch[i]);
      if (!co_await storage.send(std::move(request))) {
        ClientEvent stopped;
        stopped.kind = 13;
        stopped.text = std::string(kHistoryWorkerStopped);
        stopped.update = client::ClientUpdate{client::update::LocalHistoryFailed{stopped.text}};
        (void)co_await events.send(std::move(stopped));
        co_return;
      }
    }
  }
}

asio::awaitable<void> history_render_task(connection::Receiver<storage::RenderJob> pages,
                                          EventSender events, std::optional<BatchRunner> run) {
  for (;;) {
    std::optional<storage::RenderJob> page = co_await pages.receive();
    if (!page) co_return;
    std::vector<RenderInput> inputs;
    inputs.reserve(page->messages.size());
    // Each row in its live message's format: a plain server's text was kept as received markup.
    for (const auto& row : page->messages) {
      inputs.push_back(RenderInput{row.message.body, storage::stored_as_markup(row)});
    }
    std::vector<std::optional<Rendered>> rendered = co_await render_inputs(run, inputs);
    LocalPageReady ready;
    ready.documents.reserve(page->messages.size());
    for (std::size_t i = 0; i < page->messages.size(); ++i) {
      // A deleted row's body is not shown.
      if (page->messages[i].deleted_ms) {
        ready.documents.emplace_back();
      } else if (rendered[i]) {
        ready.documents.emplace_back(std::move(rendered[i]->document));
      } else if (storage::stored_as_markup(page->messages[i])) {
        // Its raw markup is no text to show: without a document the row shows its plain text,
        // as the live message did.
        ready.documents.emplace_back();
      } else {
        ready.documents.emplace_back(fallback_document(page->messages[i].message.body));
      }
    }
    ClientEvent event;
    event.kind = 10;
    event.server_id = page->requester.context.server_id;
    event.generation = page->requester.context.generation;
    event.update = client::ClientUpdate{client::update::LocalHistoryPage{page->requester.origin}};
    event.page_context = page->requester.context;
    ready.page = std::move(*page);
    event.local_page = std::move(ready);
    attach_chat_payload(event);
    // A closed event channel drops the page; the task goes on.
    (void)co_await events.send(std::move(event));
  }
}

}  // namespace marvek::client::native

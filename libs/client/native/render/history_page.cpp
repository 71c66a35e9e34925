/*
 * Turns one received history page into rows for the desktop, records for the local history and, on
 * a recovery page, a batch of edits and deletions. The job moves into a coroutine that works
 * through the page in order and awaits the renderer for one body at a time. Because the connection
 * may be replaced during such a wait, the run asks again whether it is still current and ends
 * quietly if not. Recovery changes go out first, then the records, and the page event last.
 */
#include "client/native/render/history_page.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/native/helpers.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "ipc/host/content_host.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace asio = boost::asio;
namespace proto = session::proto;

namespace {

// Stored times and sequence numbers are signed 64-bit, so larger unsigned values from the page are
// capped here before the cast, which would otherwise turn them negative.
constexpr std::uint64_t kMaxSigned =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::int32_t kMessage = 0;
constexpr std::int32_t kEdit = 1;
constexpr std::int32_t kDeletion = 2;
constexpr std::int32_t kMarkdownFormat = 2;

bool listed(const std::vector<std::uint64_t>& list, std::uint64_t seq) {
  return std::find(list.begin(), list.end(), seq) != list.end();
}

std::optional<std::uint64_t> nonzero(std::uint64_t value) {
  if (value == 0) return std::nullopt;
  return value;
}

// Zero on the wire means the time is absent, so it becomes an empty optional; a value above the
// signed range is stored as the largest one.
std::optional<std::int64_t> nonzero_signed(std::uint64_t value) {
  if (value == 0) return std::nullopt;
  return static_cast<std::int64_t>(std::min(value, kMaxSigned));
}

std::string display_name(const std::optional<proto::Author>& author) {
  std::optional<MessageAuthor> named;
  // An author counts as having an account when the account field is not empty; a message without
  // an author passes an empty optional on, and author_display_name picks the name.
  if (author) named = MessageAuthor{author->name, !author->account.empty()};
  return author_display_name(named);
}

// Everything one page's run owns; the permit goes back when this is dropped.
struct Run {
  std::unique_ptr<HistoryPageJob> job;
  // A job without a check counts as current, so an empty is_current never stops the run.
  bool current() const { return !job->is_current || job->is_current(); }

  StorageRequest storage_request(std::uint8_t kind) const {
    StorageRequest request;
    request.kind = kind;
    request.server_id = job->entry.owner.server_id;
    request.generation = job->entry.owner.generation;
    return request;
  }
};

}  // namespace

BodyRenderer client_body_renderer() {
  return [](std::string text, bool markdown) -> asio::awaitable<ipc::host::Rendered> {
    // The flag is inverted on the way: this renderer takes true for Markdown, while
    // render_for_client takes true for markup.
    auto pending = ipc::host::render_for_client(std::move(text), !markdown);
    co_return co_await std::move(pending);
  };
}

std::uint32_t page_request_kind(const PendingPage& entry) {
  return static_cast<std::uint32_t>(entry.position.kind);
}

asio::awaitable<void> render_history_page(std::unique_ptr<HistoryPageJob> taken) {
  Run run{std::move(taken)};
  HistoryPageJob& job = *run.job;
  // 1.
  if (!run.current()) co_return;
  const proto::HistoryPage& page = job.page;
  const std::uint32_t request_kind = page_request_kind(job.entry);

  // 2. The page summary.
  const std::uint64_t head = std::min(page.head, kMaxSigned);
  // The newest sequence number comes from the last message, or from the requested position if the
  // page gives none. A page ending at 120 yields 120; an empty page of kind 2 asked from position
  // 80 yields 80; an empty page of kind 0 yields 0.
  std::uint64_t newest = 0;
  if (!page.messages.empty() && page.messages.back().seq <= kMaxSigned) {
    newest = page.messages.back().seq;
  } else if (request_kind >= 2 && job.entry.position.n >= 0) {
    newest = static_cast<std::uint64_t>(job.entry.position.n);
  }

  // 3. The edits and deletions of a recovery page, in page order.
  const bool recovery = job.entry.context.recovery;
  std::vector<HistoryChange> changes;
  if (recovery) {
    for (const proto::Message& message : page.messages) {
      if (message.kind != kEdit && message.kind != kDeletion) continue;
      // A change whose content could not be decrypted is left out entirely, so the stored message
      // keeps what it had.
      if (listed(job.undecrypted, message.seq)) continue;
      if (!run.current()) co_return;
      HistoryChange change{job.entry.conversation, job.placement, message.target, {}};
      if (message.kind == kEdit) {
        // An edit's new content is rendered as markup, whatever the edited message was.
        auto pending = job.render(message.content, false);
        ipc::host::Rendered rendered = co_await std::move(pending);
        change.change =
            HistoryEdit{std::move(rendered.text), std::move(rendered.document), message.edited_ms};
      } else {
        change.change = HistoryDeletion{message.deleted_ms, message.delete_reason == 1};
      }
      changes.push_back(std::move(change));
    }
  }

  // 4. The continuation cursors come from the page as received.
  std::optional<std::uint64_t> earlier;
  std::optional<std::uint64_t> later;
  if (!page.messages.empty()) {
    // Taking the ends before any filtering lets a page that closes with an edit at 61 continue
    // from 61, although that edit gets no row. An empty page yields no cursor.
    if (page.more_before) earlier = page.messages.front().seq;
    if (page.more_after) later = page.messages.back().seq;
  }

  // 5.
  std::vector<TimelineMessage> timeline;
  std::vector<ipc::records::ServerHistoryMessage> stored;
  for (const proto::Message& message : page.messages) {
    // Edits and deletions are not rows of their own, and messages of formats 3 and 4 get neither a
    // row nor a record.
    if (message.kind != kMessage || message.format == 3 || message.format == 4) continue;
    if (!run.current()) co_return;
    std::string name = display_name(message.author);
    ipc::host::Rendered rendered;
    // A deleted message skips the renderer and keeps empty text, but still gets a row that carries
    // its deletion time.
    if (message.deleted_ms == 0) {
      auto pending = job.render(message.content, message.format == kMarkdownFormat);
      rendered = co_await std::move(pending);
    }
    if (!run.current()) co_return;
    // The name and text are copied into the record because the row below takes them by move;
    // building the row first would leave the record empty strings.
    if (job.placement && !listed(job.undecrypted, message.seq)) {
      ipc::records::ServerHistoryMessage record;
      record.message = ipc::records::HistoryMessage{
          job.placement->server, job.placement->channel, name,
          static_cast<std::int64_t>(std::min(message.sent_ms, kMaxSigned)), rendered.text,
          // The rendered text is neither format: such rows keep the rule of rows without one.
          // Nor does the page say whose a message is; a copy the row has says it.
          std::nullopt, std::nullopt};
      record.seq = static_cast<std::int64_t>(std::min(message.seq, kMaxSigned));
      record.edited_ms = nonzero_signed(message.edited_ms);
      record.deleted_ms = nonzero_signed(message.deleted_ms);
      stored.push_back(std::move(record));
    }
    TimelineMessage row;
    row.seq = message.seq;
    row.server_seq = message.seq;
    row.edited_ms = nonzero(message.edited_ms);
    row.display_name = std::move(name);
    row.text = std::move(rendered.text);
    row.sent_ms = message.sent_ms;
    row.document = std::move(rendered.document);
    if (message.author && message.author->user_id != 0) row.author_id = message.author->user_id;
    row.deleted_ms = message.deleted_ms;
    // The deletion flag stays unset for a live message; for a deleted one it is true when the
    // reason is 1 and false for other reasons.
    if (message.deleted_ms != 0) row.deletion = message.delete_reason == 1;
    timeline.push_back(std::move(row));
  }

  // 6.
  if (!run.current()) co_return;

  // 7. A closed channel drops its item; the run goes on.
  if (recovery) {
    if (!changes.empty()) {
      StorageRequest request = run.storage_request(6);
      // Copied, since the event below moves the same list to the desktop.
      request.changes = changes;
      (void)co_await job.storage.send(std::move(request));
    }
    if (!run.current()) co_return;
    ClientEvent event;
    event.kind = 0;
    event.generation = job.entry.owner.generation;
    event.server_id = job.entry.owner.server_id;
    event.update = client::ClientUpdate{client::update::RecoveryBatch{}};
    // The batch is sent even without changes, so the desktop still learns the newest sequence
    // number, the head and the encoded length of this page.
    event.recovered = RecoveredChanges{job.entry.context,  recovery, std::move(changes), newest,
                                       job.encoded_length, head};
    attach_chat_payload(event);
    (void)co_await job.events.send(std::move(event));
  }

  // 8.
  if (!stored.empty()) {
    // The records are handed to storage before the last check, so a connection replaced during
    // this send loses the page event but not the records.
    StorageRequest request = run.storage_request(5);
    request.history = std::move(stored);
    (void)co_await job.storage.send(std::move(request));
  }

  // 9.
  if (!run.current()) co_return;
  ClientEvent event;
  event.generation = job.entry.owner.generation;
  event.server_id = job.entry.owner.server_id;
  // Kinds 0 and 1 answer with event 10, kinds 2 and 3 with event 12; both carry the same page
  // structure.
  if (request_kind <= 1) {
    event.kind = 10;
    event.update = client::ClientUpdate{client::update::LocalHistoryPage{}};
  } else {
    event.kind = 12;
    event.update = client::ClientUpdate{client::update::ServerHistoryPage{}};
  }
  event.page_context = job.entry.context;
  event.page =
      HistoryPageReady{request_kind, job.entry.context, std::move(timeline), earlier, later};
  attach_chat_payload(event);
  (void)co_await job.events.send(std::move(event));
  // 10. The permit goes back with the run.
}

}  // namespace marvek::client::native

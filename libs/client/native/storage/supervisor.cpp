#include "client/native/storage/supervisor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "client/native/storage/pending.hpp"
#include "sandbox/process.hpp"
#include "session/workers/storage.hpp"

namespace marvek::client::native::storage {
namespace {

namespace asio = boost::asio;
namespace workers = session::workers;
namespace request = ipc::storage::request;
namespace reply = ipc::storage::reply;
using session::ConnectionError;
using RenderSender = session::connection::Sender<RenderJob>;

// The worker's refusal of an Append over the storage limits; a server store answers id 0 for
// such an item instead.
constexpr std::string_view kOverLimits = "history message exceeds the storage limits";
// Messages kept for a later store while the history cannot take them (a full disk, a folder that
// cannot be written); past this the oldest is lost.
constexpr std::size_t kMaxUnstored = 512;

asio::awaitable<void> drain_render_jobs(RenderReceiver jobs) {
  for (;;) {
    std::optional<RenderJob> job = co_await jobs.receive();
    if (!job) break;
  }
}

class Supervisor {
 public:
  Supervisor(std::filesystem::path history, EventSender events, SupervisorOptions options,
             RenderSender render)
      : history_(std::move(history)),
        events_(std::move(events)),
        options_(std::move(options)),
        render_(std::move(render)) {}

  asio::awaitable<void> handle(StorageCommand command) {
    if (!is_current(command)) co_return;
    drop_ended_worker();
    if (!worker_) {
      if (auto started = start_worker(); !started) {
        std::string text = started.error().message();
        co_await notice(std::move(text));
      }
    }
    if (auto* store = std::get_if<StoreMessage>(&command)) co_await store_message(*store);
    if (auto* server = std::get_if<StoreServerHistory>(&command)) co_await store_server(*server);
    if (auto* apply = std::get_if<ApplyChanges>(&command)) co_await apply_changes(*apply);
    if (auto* ack = std::get_if<AcknowledgeSent>(&command)) co_await acknowledge(*ack);
    if (auto* change = std::get_if<ChangeMessage>(&command)) co_await change_message(*change);
    if (auto* page = std::get_if<LoadPage>(&command)) co_await load_page(*page);
    if (auto* search = std::get_if<SearchHistory>(&command)) co_await search_history(*search);
    drop_failed_worker();
  }

  // The worker closes its database as it ends, before its handle goes.
  void shut_down() { worker_.reset(); }

 private:
  bool current(const SessionRef& session) const {
    return !options_.is_current || options_.is_current(session.server_id, session.generation);
  }
  bool is_current(const StorageCommand& command) const {
    if (const auto* server = std::get_if<StoreServerHistory>(&command)) {
      return current(server->session);
    }
    if (const auto* apply = std::get_if<ApplyChanges>(&command)) return current(apply->session);
    return true;
  }

  // A fresh worker where there is none, or why it could not start.
  Result<void, ConnectionError> start_worker() {
    auto started = workers::start_storage_worker(history_, *options_.host, *options_.clock);
    if (!started) return fail(std::move(started).error());
    worker_ = std::make_unique<workers::StorageWorker>(std::move(*started));
    return {};
  }

  // A worker whose call failed it has been reaped already; the next command starts another.
  void drop_failed_worker() {
    if (worker_ && worker_->failed) worker_.reset();
  }
  // A worker that ended while idle (killed from outside) would take the command only to lose
  // it: it counts as none, and the command starts a fresh one.
  void drop_ended_worker() {
    if (worker_ && worker_->child.child.try_wait()) worker_.reset();
  }

  asio::awaitable<void> emit(HistoryEvent event) {
    ClientEvent out;
    out.kind = kHistoryEventKind;
    out.history = std::move(event);
    // A desktop that is gone misses the event; the history goes on.
    [[maybe_unused]] const bool delivered = co_await events_.send(std::move(out));
  }
  asio::awaitable<void> notice(std::string text, bool messages_lost = false) {
    HistoryEvent event = HistoryNotice{std::move(text), messages_lost};
    co_await emit(std::move(event));
  }
  asio::awaitable<void> unavailable_notice() {
    std::string text = ConnectionError::worker(std::string(workers::kUnavailable)).message();
    co_await notice(std::move(text));
  }

  // One store of a chat message: by its sequence number with the changes that came before it,
  // else appended; the local id, or why it was not stored.
  asio::awaitable<Result<std::int64_t, ConnectionError>> store_one(
      const ipc::storage::HistoryMessage& message, std::optional<std::int64_t> seq) {
    if (seq) {
      ServerHistoryMessage item{message, *seq, std::nullopt, std::nullopt};
      changes_.merge(item);
      std::vector<ServerHistoryMessage> items;
      items.push_back(std::move(item));
      auto ids = co_await workers::store_server_history(*worker_, std::move(items));
      if (!ids) co_return fail(std::move(ids).error());
      if (ids->empty()) {
        co_return fail(ConnectionError::worker(std::string(workers::kUnexpectedReply)));
      }
      if (ids->front() == 0) co_return fail(ConnectionError::worker(std::string(kOverLimits)));
      co_return ids->front();
    }
    workers::HistoryRequest append = request::Append{message};
    auto answer = co_await workers::call_storage(*worker_, std::move(append));
    if (!answer) co_return fail(std::move(answer).error());
    if (const auto* id = std::get_if<reply::Stored>(&*answer)) co_return id->id;
    co_return fail(ConnectionError::worker(std::string(workers::kUnexpectedReply)));
  }

  asio::awaitable<void> store_message(StoreMessage& command) {
    const ChatRecord& record = command.record;
    std::string key = storage_key(record.target);
    ipc::storage::HistoryMessage message{
        record.server, key, record.author, record.time_ms, command.text, record.format, record.own};
    std::optional<std::int64_t> seq = record.seq;
    if (!seq && record.nonce) seq = early_acks_.take(*record.nonce);

    std::optional<std::int64_t> local_id;
    if (worker_) {
      Result<std::int64_t, ConnectionError> stored = co_await store_one(message, seq);
      // A worker that hung or died under the call is gone with its transaction; this message is
      // the one it held, so a fresh worker takes it once more instead of losing it.
      if (!stored && worker_->failed) {
        worker_.reset();
        if (start_worker()) stored = co_await store_one(message, seq);
      }
      if (stored) {
        local_id = *stored;
        if (!seq && record.nonce) pending_acks_.insert(*record.nonce, *stored);
        HistoryEvent done = LocalHistoryStored{};
        co_await emit(std::move(done));
        co_await store_unstored();
      } else {
        // Kept for the next store that works: the history may only be full for a while. A
        // message over the storage limits never fits.
        std::string text = stored.error().message();
        bool lost = text == ConnectionError::worker(std::string(kOverLimits)).message();
        if (!lost) {
          lost = unstored_.size() >= kMaxUnstored;
          if (lost) unstored_.pop_front();
          unstored_.push_back({message, seq, record.nonce});
        }
        co_await notice(std::move(text), lost);
      }
    }

    const std::optional<std::int64_t> reference = history_reference(record, local_id);
    HistoryEvent forwarded = ConversationMessage{std::move(command), std::move(key), reference};
    co_await emit(std::move(forwarded));
  }

  // After a store that worked, the messages kept from before go in, oldest first. One that fails
  // now, with the history taking messages again, would never be stored and is lost; a worker
  // that fails under one leaves it and the rest kept for the next store.
  asio::awaitable<void> store_unstored() {
    while (!unstored_.empty() && worker_ && !worker_->failed) {
      Unstored next = std::move(unstored_.front());
      unstored_.pop_front();
      std::optional<std::int64_t> seq = next.seq;
      if (!seq && next.nonce) seq = early_acks_.take(*next.nonce);
      Result<std::int64_t, ConnectionError> stored = co_await store_one(next.message, seq);
      if (stored) {
        if (!seq && next.nonce) pending_acks_.insert(*next.nonce, *stored);
        continue;
      }
      if (worker_->failed) {
        unstored_.push_front(std::move(next));
        co_return;
      }
      std::string text = stored.error().message();
      co_await notice(std::move(text), true);
    }
  }

  asio::awaitable<void> store_server(StoreServerHistory& command) {
    for (auto& item : command.messages) changes_.merge(item);
    if (!worker_) {
      co_await unavailable_notice();
      co_return;
    }
    auto ids = co_await workers::store_server_history(*worker_, std::move(command.messages));
    if (!ids) {
      std::string text = ids.error().message();
      co_await notice(std::move(text));
    }
  }

  asio::awaitable<void> apply_change(const MessageChange& change) {
    changes_.remember(change);
    if (!worker_ || worker_->failed) co_return;
    workers::HistoryRequest r;
    if (change.body) {
      r = request::Edit{change.key.server, change.key.channel, change.key.seq, *change.body,
                        change.time_ms};
    } else {
      r = request::Delete{change.key.server, change.key.channel, change.key.seq, change.time_ms};
    }
    [[maybe_unused]] auto applied = co_await workers::request_applied(*worker_, std::move(r));
  }

  asio::awaitable<void> apply_changes(const ApplyChanges& command) {
    for (const MessageChange& change : command.changes) {
      if (!current(command.session)) break;
      co_await apply_change(change);
    }
  }

  asio::awaitable<void> acknowledge(const AcknowledgeSent& command) {
    const std::optional<std::int64_t> local_id = pending_acks_.take(command.nonce);
    if (!local_id) {
      early_acks_.insert(command.nonce, command.seq);
      co_return;
    }
    if (!worker_) co_return;
    workers::HistoryRequest r = request::AssignSeq{*local_id, command.seq};
    [[maybe_unused]] auto applied = co_await workers::request_applied(*worker_, std::move(r));
  }

  asio::awaitable<void> change_message(ChangeMessage& command) {
    co_await apply_change(command.change);
    HistoryEvent event;
    if (command.change.body) {
      event = MessageEdited{std::move(command)};
    } else {
      event = MessageDeleted{std::move(command)};
    }
    co_await emit(std::move(event));
  }

  asio::awaitable<void> load_page(LoadPage& command) {
    if (!worker_) {
      co_await unavailable_notice();
      co_return;
    }
    workers::HistoryRequest r;
    switch (command.anchor.kind) {
      case PageAnchor::Kind::Older:
        r = request::Page{command.server, command.channel, command.anchor.id, kPageLimit};
        break;
      case PageAnchor::Kind::Newer:
        r = request::After{command.server, command.channel, command.anchor.id.value_or(0),
                           kPageLimit};
        break;
      case PageAnchor::Kind::Around:
        r = request::Around{command.server, command.channel, command.anchor.id.value_or(0),
                            kPageLimit};
        break;
    }
    auto page = co_await workers::request_page(*worker_, std::move(r));
    if (!page) {
      std::string text = page.error().message();
      co_await notice(std::move(text));
      co_return;
    }
    RenderJob job{std::move(page->messages), page->older, page->newer,
                  std::move(command.requester_key), command.requester};
    [[maybe_unused]] const bool queued = co_await render_.send(std::move(job));
  }

  asio::awaitable<void> search_history(SearchHistory& command) {
    LocalSearchResults results{command.token, std::string()};
    if (!worker_) {
      results.result = ConnectionError::worker(std::string(workers::kUnavailable)).message();
    } else {
      workers::HistoryRequest r =
          request::Search{{std::move(command.servers), std::move(command.channel),
                           std::move(command.query), command.cursor, kSearchLimit}};
      auto answer = co_await workers::call_storage(*worker_, std::move(r));
      if (!answer) {
        results.result = answer.error().message();
      } else if (auto* page = std::get_if<reply::SearchPage>(&*answer)) {
        results.result = std::move(*page);
      } else {
        results.result = ConnectionError::worker(std::string(workers::kUnexpectedReply)).message();
      }
    }
    HistoryEvent event = std::move(results);
    co_await emit(std::move(event));
  }

  std::filesystem::path history_;
  EventSender events_;
  SupervisorOptions options_;
  RenderSender render_;
  std::unique_ptr<workers::StorageWorker> worker_;
  PendingChanges changes_;
  NonceMap pending_acks_;  // own message stored, not acknowledged yet: its local id
  NonceMap early_acks_;    // acknowledged before it was stored: its seq
  struct Unstored {
    ipc::storage::HistoryMessage message;
    std::optional<std::int64_t> seq;
    std::optional<Nonce> nonce;
  };
  std::deque<Unstored> unstored_;  // failed to store, oldest first
};

Result<void, std::string> offer(CommandSender& commands, StorageCommand command) {
  if (!commands.try_send(std::move(command))) return fail(std::string(kHistoryBusy));
  return {};
}

}  // namespace

asio::awaitable<void> run_storage_supervisor(std::filesystem::path history,
                                             CommandReceiver commands, EventSender events,
                                             SupervisorOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  auto [render, jobs] = session::connection::make_channel<RenderJob>(executor, kRenderCapacity);
  if (options.start_render) {
    // Whatever the starter holds goes with it rather than living as long as the supervisor.
    const auto start = std::exchange(options.start_render, nullptr);
    start(std::move(jobs));
  } else {
    asio::co_spawn(executor, drain_render_jobs(std::move(jobs)), asio::detached);
  }
  auto supervisor = std::make_unique<Supervisor>(std::move(history), std::move(events),
                                                 std::move(options), std::move(render));
  for (;;) {
    std::optional<StorageCommand> command = co_await commands.receive();
    if (!command) break;
    co_await supervisor->handle(std::move(*command));
  }
  supervisor->shut_down();
}

Result<void, std::string> load_history_page(CommandSender& commands, LoadPage request) {
  return offer(commands, std::move(request));
}

Result<void, std::string> search_local_history(CommandSender& commands, SearchHistory request) {
  return offer(commands, std::move(request));
}

}  // namespace marvek::client::native::storage

/*
 * Turns each kind of history request into one storage call and wraps what comes back in the
 * matching reply. The member functions take a connection from the pool for each call, and request
 * handling also reads the clock once before dispatching. An error from the pool or from a storage
 * call goes back to the caller as the function's own error, so only successes become replies here.
 */
#include "storage/service/history_operations.hpp"

#include "base/clock.hpp"
#include "storage/history/backfill.hpp"
#include "storage/history/pages.hpp"
#include "storage/history/search.hpp"
#include "storage/history/write.hpp"

namespace marvek::storage::service {

namespace {

using namespace ipc::storage;

reply::Page page_reply(history::HistoryPage page) {
  return reply::Page{std::move(page.messages), page.older, page.newer};
}

}  // namespace

Result<HistoryReply, StorageError> handle_history_request(sql::Connection& c,
                                                          const HistoryRequest& request,
                                                          std::int64_t now_ms) {
  using history::HistoryPage;
  // The generic lambda is compiled once per request type and keeps only the branch for that type,
  // so each branch can use fields the other requests lack. The spelled-out return type gives every
  // instantiation the same result, which std::visit requires.
  return std::visit(
      [&c, now_ms](const auto& r) -> Result<HistoryReply, StorageError> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, request::Append>) {
          return HistoryReply(reply::Stored{MARVEK_TRY(history::append_message(c, r.message))});
        } else if constexpr (std::is_same_v<T, request::Recent>) {
          return HistoryReply(reply::Messages{
              MARVEK_TRY(history::recent_messages(c, r.server, r.channel, r.limit))});
        } else if constexpr (std::is_same_v<T, request::Page>) {
          return HistoryReply(page_reply(
              MARVEK_TRY(history::older_page(c, r.server, r.channel, r.anchor, r.limit))));
        } else if constexpr (std::is_same_v<T, request::Around>) {
          return HistoryReply(
              page_reply(MARVEK_TRY(history::page_around(c, r.server, r.channel, r.id, r.limit))));
        } else if constexpr (std::is_same_v<T, request::After>) {
          return HistoryReply(
              page_reply(MARVEK_TRY(history::newer_page(c, r.server, r.channel, r.id, r.limit))));
        } else if constexpr (std::is_same_v<T, request::StoreServer>) {
          return HistoryReply(
              reply::StoredIds{MARVEK_TRY(history::store_server_messages(c, r.messages))});
        } else if constexpr (std::is_same_v<T, request::AssignSeq>) {
          return HistoryReply(reply::Applied{MARVEK_TRY(history::assign_seq(c, r.id, r.seq))});
        } else if constexpr (std::is_same_v<T, request::Edit>) {
          return HistoryReply(reply::Applied{MARVEK_TRY(
              history::edit_message(c, r.server, r.channel, r.seq, r.body, r.edited_ms))});
        } else if constexpr (std::is_same_v<T, request::Delete>) {
          return HistoryReply(reply::Applied{
              MARVEK_TRY(history::delete_message(c, r.server, r.channel, r.seq, r.deleted_ms))});
        } else {
          // A request type added to the variant without its own branch lands here and stops the
          // build, instead of being run as a search.
          static_assert(std::is_same_v<T, request::Search>);
          // Search is the one branch that uses the time; the history test passes a clock fixed at
          // 1'000'000 and finds that value in the next-page cursor.
          return HistoryReply(MARVEK_TRY(history::search_history(c, r.search, now_ms)));
        }
      },
      request);
}

Result<HistoryReply, StorageError> HistoryOperations::handle(const HistoryRequest& request) {
  sql::Connection* connection = MARVEK_TRY(pool_.acquire());
  return handle_history_request(*connection, request, wall_ms_());
}

Result<bool, StorageError> HistoryOperations::idle_step() {
  // The serving loop stops asking for steps after a false result or an error, including a failure
  // to get a connection.
  sql::Connection* connection = MARVEK_TRY(pool_.acquire());
  return history::backfill_search_step(*connection);
}

std::int64_t HistoryOperations::system_wall_ms() { return clock::unix_ms(clock::wall_now()); }

}  // namespace marvek::storage::service

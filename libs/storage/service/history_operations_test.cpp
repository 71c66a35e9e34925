// The history service over a real database: the loop fills the search index between requests,
// and a request that arrives while the backfill is pending is answered before the next step.
#include "storage/service/history_operations.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fd.hpp"
#include "storage/history/search.hpp"

namespace marvek::storage::service {
namespace {

using namespace ipc::storage;
using namespace std::chrono_literals;

// Counts the steps of the real service; the first one waits for the test's go.
class Counting final : public HistoryService {
 public:
  explicit Counting(HistoryOperations& inner) : inner_(inner) {}
  Result<HistoryReply, StorageError> handle(const HistoryRequest& request) override {
    steps_before_request.push_back(steps.load());
    return inner_.handle(request);
  }
  Result<bool, StorageError> idle_step() override {
    if (++steps == 1) {
      while (!go) std::this_thread::yield();
    }
    auto more = inner_.idle_step();
    if (more && !*more) done = true;
    return more;
  }
  std::atomic<int> steps = 0;
  std::atomic<bool> go = false, done = false;
  std::vector<int> steps_before_request;

 private:
  HistoryOperations& inner_;
};

std::int64_t fixed_now() { return 1'000'000; }

TEST(HistoryOperations, AWaitingRequestGoesBeforeTheNextBackfillStep) {
  sql::SqliteOptions options;
  options.in_memory = true;
  auto pool = history::open_sqlite(options).value();
  sql::Connection& c = *pool.acquire().value();
  // 300 messages from before the search rows: five phase-1 steps.
  ASSERT_TRUE(c.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO "
      "messages (server, channel, author, observed_at_ms, body) SELECT 's', 'c', 'Ann', i, "
      "'old words' FROM n"));
  HistoryOperations operations(pool, &fixed_now);
  Counting counting(operations);

  Pipe in = make_pipe().value(), out = make_pipe().value();
  const int input_fd = in.read.release();  // the reader thread is never joined: left open
  std::thread server([&] { EXPECT_TRUE(serve_history(counting, input_fd, out.write.get())); });
  while (counting.steps < 1) std::this_thread::yield();

  // While the first step is held, a search arrives and the reader hands it over.
  HistorySearch search;
  search.servers = {"s"};
  search.query = "old";
  search.limit = 5;
  ASSERT_TRUE(write_all(in.write.get(), encode_request_frame(7, request::Search{search}).value()));
  for (int waiting = 1; waiting != 0;) {
    ASSERT_EQ(::ioctl(input_fd, FIONREAD, &waiting), 0);
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(100ms);  // decoding one small frame
  counting.go = true;

  auto payload = ipc::framing::read_frame(out.read.get(), kHistoryFrameLimit);
  ASSERT_TRUE(payload);
  const auto reply = decode_reply_frame(*payload).value();
  EXPECT_EQ(reply.request_id, 7u);
  const auto* page = std::get_if<reply::SearchPage>(&reply.message);
  ASSERT_NE(page, nullptr);
  // The first step made the newest 64 messages searchable; the rest are still missing.
  EXPECT_TRUE(page->indexing);
  ASSERT_EQ(page->hits.size(), 5u);
  EXPECT_EQ(page->hits[0].id, 300);
  EXPECT_EQ(page->next->now_ms, 1'000'000);

  // The backfill then runs to its end on its own: five steps create rows, one finds nothing.
  while (!counting.done) std::this_thread::yield();
  in.write.reset();
  server.join();
  EXPECT_EQ(counting.steps_before_request, std::vector<int>{1});
  EXPECT_EQ(counting.steps, 6);
  EXPECT_FALSE(history::search_indexing(c).value());
}

}  // namespace
}  // namespace marvek::storage::service

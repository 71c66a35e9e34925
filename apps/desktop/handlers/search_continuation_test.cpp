/*
 * Drives a message search page by page without a real history store. The fixture replaces the
 * storage task with a coroutine that records each further page asked for, and the tests play the
 * store's part by delivering result events themselves. A test opens a search, delivers a page
 * under the run's request id, presses for more, and then checks both the search state and the
 * recorded requests. The recorder fills its list apart from the test body, so that list is read
 * under a lock.
 */
#include "handlers/search_continuation.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "client/events/dispatch.hpp"
#include "search/pages.hpp"
#include "search/search.hpp"
#include "selection/desktop_fixture.hpp"
#include "state/apply_events.hpp"

namespace marvek::desktop::search {
namespace {

namespace native = client::native;
namespace storage = client::native::storage;
using ipc::records::SearchCursor;

// The history's queue as the runtime fills it: the further pages asked for.
struct Asked {
  // Guards pages, which the recorder appends to and the test copies out.
  std::mutex mutex;
  std::vector<storage::SearchHistory> pages;
};

// Both arguments are taken by value, so the coroutine's frame owns them across each wait. The loop
// ends when the queue yields no command, and commands other than a history search are dropped.
boost::asio::awaitable<void> record_commands(std::shared_ptr<Asked> asked,
                                             std::unique_ptr<native::StorageInputs> in) {
  for (;;) {
    std::optional<storage::StorageCommand> command = co_await in->commands.receive();
    if (!command) break;
    if (auto* search = std::get_if<storage::SearchHistory>(&*command)) {
      std::lock_guard lock(asked->mutex);
      asked->pages.push_back(std::move(*search));
    }
  }
}

class SearchContinuation : public testing::DesktopFixture {
 protected:
  void adjust_hooks(native::NativeHooks& hooks) override {
    // The hook copies the shared pointer, so the list lives as long as the hook or the recorder
    // needs it, even past the fixture.
    hooks.storage_task = [asked = asked_](std::unique_ptr<native::StorageInputs> in) {
      return record_commands(asked, std::move(in));
    };
  }
  // Opens the search over the conversation of a connected server and runs `query`.
  void search(std::string_view query) {
    auto& e = add(uid('1'));
    // The same key is used for the rows in page() and is expected as the channel of the recorded
    // request.
    e.find_conversation(0)->key = "channel:0";
    client().selected_server = e.id;
    client().selected_conversation = 0;
    key_ = *client::client::storage_server_key(e);
    // Opening comes first because it creates the search whose field is filled next; the run then
    // starts with the text in place.
    run([&](state::Desktop& d, auto& cx) { open_search(d, false, window(), cx); });
    desktop().search->input.update(
        h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(query, fcx); });
    run([](state::Desktop& d, auto& cx) { run_search(d, cx); });
  }
  // A page of the run `token` as the runtime reports it: stored rows by bob.
  void page(std::uint64_t token, std::vector<std::string> bodies, std::optional<SearchCursor> next,
            bool indexing = false, std::int64_t observed_ms = 1'700'000'000'000) {
    ipc::storage::reply::SearchPage p;
    for (std::string& body : bodies) {
      ipc::records::StoredMessage row;
      // Counts on across pages, so no two rows of a test share an id.
      row.id = static_cast<std::int64_t>(++stored_);
      row.message.server = key_;
      row.message.channel = "channel:0";
      row.message.author = "bob";
      row.message.body = std::move(body);
      row.message.observed_at_ms = observed_ms;
      p.hits.push_back(std::move(row));
    }
    p.next = next;
    p.indexing = indexing;
    deliver(storage::LocalSearchResults{token, std::move(p)});
  }
  // Sends the results through the same event path as the client's own events, as a batch of one.
  void deliver(storage::LocalSearchResults results) {
    native::ClientEvent event;
    event.kind = 27;
    event.history = storage::HistoryEvent(std::move(results));
    std::vector<native::ClientEvent> batch;
    batch.push_back(std::move(event));
    run([&](state::Desktop& d, auto& cx) { state::apply_client_events(d, std::move(batch), cx); });
  }
  void more() {
    run([](state::Desktop& d, auto& cx) { load_more_results(d, cx); });
  }
  std::vector<storage::SearchHistory> asked() {
    std::lock_guard lock(asked_->mutex);
    // Returns a copy, so the test can look at it after the lock is released.
    return asked_->pages;
  }
  std::shared_ptr<Asked> asked_ = std::make_shared<Asked>();
  std::string key_;
  std::uint64_t stored_ = 0;
};

TEST_F(SearchContinuation, TimeLabelsKeptOpenPastMidnightSayYesterday) {
  search("hello");
  const std::int64_t now = clock::unix_ms(clock::wall_now());
  // The row is stamped with the same instant that the labels are then computed against.
  page(desktop().search->request_id, {"hello there"}, SearchCursor{now, 7, 41}, false, now);
  EXPECT_EQ(hit_time(desktop(), h_.app(), 0, now).substr(0, 9), "Today at ");
  // 86'400'000 ms is one day, so the unchanged row moves from today to yesterday. Only the prefix
  // is compared, which leaves the time of day out of the test.
  EXPECT_EQ(hit_time(desktop(), h_.app(), 0, now + 86'400'000).substr(0, 13), "Yesterday at ");
}

TEST_F(SearchContinuation, PagesAppendAndMoreAsksOnceWithTheLastCursor) {
  search("hello");
  const std::uint64_t run_id = desktop().search->request_id;
  ASSERT_TRUE(desktop().search->running);
  // Nothing to continue before the first page.
  more();
  const SearchCursor first{1'700'000'000'500, 7, 41};
  page(run_id, {"hello there", "say hello"}, first, true);
  // This reference is used to the end of the test, so the search object must stay in place while
  // pages arrive.
  const SearchState& s = *desktop().search;
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.backfill);
  ASSERT_EQ(s.hits.size(), 2u);
  EXPECT_EQ(s.hits[0].author, "bob");
  EXPECT_EQ(s.hits[1].snippet.text, "say hello");
  // "say " takes positions 0 to 3, so "hello" starts at 4 and ends before 9.
  EXPECT_EQ(s.hits[1].snippet.highlights, (std::vector<core::search::MatchRange>{{4, 9}}));
  EXPECT_FALSE(hit_time(desktop(), h_.app(), 1).empty());
  EXPECT_EQ(continuation(desktop(), h_.app()), first);

  // "More results": one request with the cursor, the run's id and the field's query; a second
  // press while it is in flight asks nothing.
  more();
  EXPECT_TRUE(s.running);
  more();
  // The request is recorded asynchronously, so the test waits for it. A count of one also shows
  // that the press before the first page asked nothing.
  ASSERT_TRUE(native::testing::eventually([&] { return asked().size() == 1; }));
  const storage::SearchHistory asked_page = asked()[0];
  EXPECT_EQ(asked_page.cursor, first);
  EXPECT_EQ(asked_page.token, run_id);
  EXPECT_EQ(asked_page.query, "hello");
  EXPECT_EQ(asked_page.servers, std::vector<std::string>{key_});
  EXPECT_EQ(asked_page.channel, "channel:0");

  // A page of an older run is dropped; the last page appends and ends the continuation.
  page(run_id - 1, {"hello from before"}, first);
  EXPECT_EQ(s.hits.size(), 2u);
  // The dropped page does not end the wait either: the request for the current run is still in
  // flight.
  EXPECT_TRUE(s.running);
  page(run_id, {"hello again"}, std::nullopt);
  EXPECT_EQ(s.hits.size(), 3u);
  EXPECT_FALSE(s.backfill);
  EXPECT_FALSE(continuation(desktop(), h_.app()));
  EXPECT_FALSE(hit_time(desktop(), h_.app(), 2).empty());
  more();
  // A request that should not come cannot be waited for, so a short pause gives a wrong one time
  // to be recorded before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(asked().size(), 1u);
}

TEST_F(SearchContinuation, AFailedPageKeepsTheHitsAndTheRowAndANewRunStartsOver) {
  search("hello");
  const std::uint64_t run_id = desktop().search->request_id;
  const SearchCursor first{1, 2, 3};
  page(run_id, {"hello there"}, first);
  more();
  // The result carries a message in place of a page, under the same run id.
  deliver(storage::LocalSearchResults{run_id, std::string("History is busy; try again shortly.")});
  const SearchState& s = *desktop().search;
  EXPECT_EQ(s.error, "History is busy; try again shortly.");
  EXPECT_EQ(s.hits.size(), 1u);
  EXPECT_FALSE(s.running);
  // The row stays and can be pressed again; a page after the failure leaves the failure.
  EXPECT_EQ(continuation(desktop(), h_.app()), first);
  more();
  EXPECT_TRUE(s.running);
  page(run_id, {"hello later"}, std::nullopt);
  // The first page's hit plus this one; the failure in between lost nothing.
  EXPECT_EQ(s.hits.size(), 2u);
  EXPECT_EQ(s.error, "History is busy; try again shortly.");

  // Another query is another run: the old continuation no longer counts.
  page(run_id, {"hello"}, first);
  desktop().search->input.update(
      h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text("other", fcx); });
  // Starting the run gives the search a new request id and clears its hits in place, which is why
  // the reference taken earlier can still be read.
  run([](state::Desktop& d, auto& cx) { run_search(d, cx); });
  EXPECT_NE(desktop().search->request_id, run_id);
  EXPECT_TRUE(s.hits.empty());
  EXPECT_FALSE(continuation(desktop(), h_.app()));
  // With the hits gone, index 0 names no row and the label is empty.
  EXPECT_TRUE(hit_time(desktop(), h_.app(), 0).empty());
}

}  // namespace
}  // namespace marvek::desktop::search

// The chat and history render tasks against the scripted content worker under the real prlimit
// and bwrap. A recording wrapper around the real batch call counts the workers started.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/chat/records.hpp"
#include "client/native/render/chat_render.hpp"
#include "render_fixture.hpp"

namespace marvek::client::native {
namespace {

using testing::drain;
using testing::fake_worker;

// One entry per call of the batch runner, in call order. An empty vector therefore means that no
// batch was started, which differs from a batch of size zero.
struct Batches {
  std::mutex mutex;
  std::vector<std::size_t> sizes;
};

// The returned runner holds the shared pointer, so it can be moved into a render task and still
// write to the record that the test reads.
BatchRunner recording(std::shared_ptr<Batches> batches) {
  BatchRunner real = *worker_batches(fake_worker());
  return [batches, real](std::vector<ipc::records::ContentRequest> requests) {
    {
      // The size is noted before the requests are moved into the real call. The inner scope frees
      // the mutex before that call starts.
      std::lock_guard lock(batches->mutex);
      batches->sizes.push_back(requests.size());
    }
    return real(std::move(requests));
  };
}

// The tests here pass format 1 for a markup body and leave 0 for the others.
ChatRenderEntry message(std::string body, std::uint8_t format = 0) {
  ChatRenderEntry entry;
  entry.server_id = "srv";
  entry.generation = 2;
  entry.body = std::move(body);
  entry.format = format;
  return entry;
}

// Text makes the change an edit, and nullopt makes it a deletion. The entry's own body stays
// empty, so the text to render has to come from the change.
ChatRenderEntry change(std::optional<std::string> content) {
  ChatRenderEntry entry = message("");
  entry.change = MessageChangeItem{{}, 4, std::move(content), 99, false};
  return entry;
}

// What was left in the two output channels once the task had returned. The storage list stays
// empty when the run dropped the storage receiver beforehand.
struct ChatRun {
  std::vector<StorageRequest> storage;
  std::vector<ClientEvent> events;
};

// Each run has its own channels and blocks until the task is over, so its results are complete
// when a test looks at them. The batch record belongs to the fixture and grows across several runs
// in one test.
class ChatRender : public ::testing::Test {
 protected:
  // Queues every item first, so that the task finds them all waiting.
  ChatRun run(std::vector<ChatRenderEntry> items, std::optional<BatchRunner> runner,
              bool storage_closed = false) {
    // Nothing reads these channels while they are being filled: the entries are queued before the
    // task starts and the storage requests are drained after it ends. Both capacities of 128 must
    // therefore hold a whole test's items, here at most 70.
    auto [entries, entry_receiver] = connection::make_channel<ChatRenderEntry>(rt_.executor(), 128);
    auto [storage, storage_receiver] =
        connection::make_channel<StorageRequest>(rt_.executor(), 128);
    auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 8);
    // The block after this loop destroys the sender. The task then finds the end of its input once
    // the queued items are used up, and block_on can return.
    for (auto& item : items) EXPECT_TRUE(entries.try_send(std::move(item)));
    { auto gone = std::move(entries); }
    // The optional makes it possible to destroy the receiver before the task runs, so that the
    // task's first send to storage already finds the other end gone.
    std::optional<connection::Receiver<StorageRequest>> kept(std::move(storage_receiver));
    if (storage_closed) kept.reset();
    // Both output senders move into the task and end with it, which lets the drains below reach
    // the end of their channels.
    rt_.block_on(chat_render_task(std::move(entry_receiver), std::move(storage), std::move(events),
                                  std::move(runner)));
    ChatRun out;
    if (kept) out.storage = rt_.block_on(drain(std::move(*kept)));
    out.events = rt_.block_on(drain(std::move(event_receiver)));
    return out;
  }

  runtime::Runtime rt_;
  std::shared_ptr<Batches> batches_ = std::make_shared<Batches>();
};

// With 70 items waiting, the first batch takes 64 and the second the remaining 6. The loop then
// checks that the requests keep the order of the items across that boundary.
TEST_F(ChatRender, SeventyItemsMakeBatchesOfSixtyFourAndSix) {
  std::vector<ChatRenderEntry> items;
  for (int i = 0; i < 70; ++i) items.push_back(message("m" + std::to_string(i)));
  const ChatRun out = run(std::move(items), recording(batches_));
  EXPECT_EQ(batches_->sizes, (std::vector<std::size_t>{64, 6}));
  ASSERT_EQ(out.storage.size(), 70U);
  for (int i = 0; i < 70; ++i) {
    const StorageRequest& request = out.storage[i];
    EXPECT_EQ(request.kind, kStoreReceivedMessage);
    EXPECT_EQ(request.entry->body, "m" + std::to_string(i));
    EXPECT_EQ(request.document, ipc::records::plain_text_document("m" + std::to_string(i)));
  }
  EXPECT_TRUE(out.events.empty());
}

// A deletion has no text to render, so a run of deletions alone must not call the runner at all,
// while each deletion still goes to storage.
TEST_F(ChatRender, EditsAreMarkdownDeletionsStartNoWorkerAndWrongRepliesGiveNoDocument) {
  const ChatRun deletions = run({change(std::nullopt), change(std::nullopt)}, recording(batches_));
  EXPECT_TRUE(batches_->sizes.empty());
  ASSERT_EQ(deletions.storage.size(), 2U);
  EXPECT_EQ(deletions.storage[0].kind, kApplyConfirmedChange);
  EXPECT_FALSE(deletions.storage[0].document);

  // A markup body answered with a document is the wrong reply kind.
  const ChatRun mixed = run({message("markup", 1), change("edited"), message("kind:document", 1),
                             change(std::nullopt), message("")},
                            recording(batches_));
  // Five items give four requests, since the deletion at index 3 has none. The replies must skip
  // that item too: the fourth reply belongs to index 4, not 3. The first run recorded nothing, so
  // this is the sole entry.
  EXPECT_EQ(batches_->sizes, (std::vector<std::size_t>{4}));
  ASSERT_EQ(mixed.storage.size(), 5U);
  EXPECT_EQ(mixed.storage[0].document, ipc::records::plain_text_document("markup"));
  EXPECT_EQ(mixed.storage[1].document, ipc::records::plain_text_document("edited"));
  // The edit's raw text travels on beside its rendered document.
  EXPECT_EQ(mixed.storage[1].entry->change->content, "edited");
  EXPECT_FALSE(mixed.storage[2].document);
  EXPECT_FALSE(mixed.storage[3].document);
  EXPECT_TRUE(mixed.storage[4].document) << "an empty body is rendered too";
}

// A missing runner costs the documents but not the messages: each entry still reaches storage.
TEST_F(ChatRender, WithoutAWorkerMessagesGoOnWithoutDocuments) {
  const ChatRun out = run({message("a"), change("b")}, std::nullopt);
  ASSERT_EQ(out.storage.size(), 2U);
  EXPECT_FALSE(out.storage[0].document);
  EXPECT_FALSE(out.storage[1].document);
}

// Three entries are waiting, but the first failed send ends the task, so one event comes out
// instead of three. The same error text stands in the event and in its update.
TEST_F(ChatRender, AStoppedHistoryWorkerIsReportedOnceAndEndsTheTask) {
  const ChatRun out = run({message("a"), message("b"), message("c")}, std::nullopt, true);
  ASSERT_EQ(out.events.size(), 1U);
  EXPECT_EQ(out.events[0].kind, 13);
  EXPECT_EQ(out.events[0].text, kHistoryWorkerStopped);
  EXPECT_EQ(std::get<client::update::LocalHistoryFailed>(out.events[0].update->value).error,
            kHistoryWorkerStopped);
}

// Rows get the ids 1, 2, 3 and so on in the order of the bodies, and share one format. The origin
// 12 marks the requester and is looked for again in the finished page's update.
storage::RenderJob page_of(std::vector<std::string> bodies,
                           std::uint8_t format = ipc::records::kMarkdownBody) {
  storage::RenderJob page;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    ipc::records::StoredMessage row;
    row.id = static_cast<std::int64_t>(i + 1);
    row.message.body = bodies[i];
    row.message.format = format;
    page.messages.push_back(std::move(row));
  }
  page.requester.origin = 12;
  return page;
}

// Takes the runtime and the batch record from ChatRender but feeds whole pages instead of single
// entries.
class HistoryRender : public ChatRender {
 protected:
  std::vector<ClientEvent> run_pages(std::vector<storage::RenderJob> pages,
                                     std::optional<BatchRunner> runner) {
    auto [jobs, job_receiver] = connection::make_channel<storage::RenderJob>(rt_.executor(), 16);
    auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 16);
    // The capacity of 16 bounds the pages of one test, as they are queued before the task starts.
    // The sender is destroyed right after, which ends the task's input.
    for (auto& page : pages) EXPECT_TRUE(jobs.try_send(std::move(page)));
    { auto gone = std::move(jobs); }
    rt_.block_on(
        history_render_task(std::move(job_receiver), std::move(events), std::move(runner)));
    return rt_.block_on(drain(std::move(event_receiver)));
  }
};

TEST_F(HistoryRender, EachPageRunsOneWorkerAndUnrenderedRowsFallBack) {
  storage::RenderJob first = page_of({"one", "refuse:no", "gone"});
  // Marks the third row as deleted but leaves its body in place, so the test can tell that the
  // body is held back.
  first.messages[2].deleted_ms = 5;
  const std::vector<ClientEvent> events =
      run_pages({std::move(first), page_of({"two"})}, recording(batches_));
  // The first page counts three requests, so the deleted row is part of the batch even though it
  // gets no document below.
  EXPECT_EQ(batches_->sizes, (std::vector<std::size_t>{3, 1}));
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].kind, 10);
  EXPECT_EQ(std::get<client::update::LocalHistoryPage>(events[0].update->value).origin, 12U);
  const auto& documents = events[0].local_page->documents;
  ASSERT_EQ(documents.size(), 3U);
  EXPECT_EQ(documents[0], ipc::records::plain_text_document("one"));
  EXPECT_EQ(documents[1], fallback_document("refuse:no")) << "a refused row keeps its raw text";
  EXPECT_FALSE(documents[2]) << "a deleted row's body is not shown";
  // The page keeps its three rows and there are three documents, so index i means the same row in
  // both lists.
  EXPECT_EQ(events[0].local_page->page.messages.size(), 3U);
}

TEST_F(HistoryRender, WithoutAWorkerRowsGetTheirRawText) {
  const std::vector<ClientEvent> events = run_pages({page_of({"*raw*"})}, std::nullopt);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].local_page->documents[0], fallback_document("*raw*"));
}

// Raw text would show the markup itself. Here the entity becomes "&" and the break tag a newline,
// even though no worker ran.
TEST_F(HistoryRender, AnUnrenderedMarkupRowShowsThePlainTextOfTheLiveMessage) {
  const std::vector<ClientEvent> events =
      run_pages({page_of({"a &amp; b<br>c"}, ipc::records::kMarkupBody)}, std::nullopt);
  ASSERT_EQ(events.size(), 1U);
  const auto& page = std::get<client::update::LocalHistoryPage>(events[0].update->value);
  ASSERT_TRUE(page.payload);
  const auto& rows = std::get<chat::HistoryRows>(page.payload->value).rows;
  ASSERT_EQ(rows.size(), 1U);
  // The view draws a row's document, or without one its text.
  const std::string shown =
      rows[0].document ? std::get<ipc::records::block::Text>(rows[0].document->blocks.at(0)).text
                       : rows[0].text;
  EXPECT_EQ(shown, "a & b\nc");
}

}  // namespace
}  // namespace marvek::client::native

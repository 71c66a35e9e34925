// render_history_page with its bodies rendered by the scripted content worker under the real
// prlimit and bwrap. The worker answers Markdown with a paragraph of the text itself and markup
// with "**text**", so a row's text tells which way it was rendered.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/native/render/history_page.hpp"
#include "render_fixture.hpp"

namespace marvek::client::native {
namespace {

namespace proto = session::proto;
using Kind = HistoryPosition::Kind;
using testing::drain;
using testing::fake_worker;

HistoryKey key(std::uint8_t first) {
  HistoryKey k{};
  k[0] = first;
  return k;
}

// Builds an ordinary message, with a send time derived from its number: seq 3 gives 1003. Tests
// that need an edit or a deletion set kind and target afterwards.
proto::Message message(std::uint64_t seq, std::string content, std::int32_t format = 2) {
  proto::Message m;
  m.seq = seq;
  m.content = std::move(content);
  m.format = format;
  m.sent_ms = 1000 + seq;
  m.author = proto::Author{{}, 0, "ann"};
  return m;
}

// permit_back is true only if the full number of page permits could be taken once the job was
// over.
struct Outcome {
  std::vector<ClientEvent> events;
  std::vector<StorageRequest> storage;
  bool permit_back = false;
};

// The input of one run. A placement is set by default, so messages are stored unless a test resets
// it. undecrypted lists sequence numbers from the page. is_current may stay empty: the tests that
// leave it so still get their events.
struct PageCase {
  PendingPage entry;
  proto::HistoryPage page;
  std::optional<HistoryPlacement> placement = HistoryPlacement{"server-key", "channel-key"};
  std::vector<std::uint64_t> undecrypted;
  std::function<bool()> is_current;
};

PageCase case_of(PendingPage entry) {
  PageCase c;
  c.entry = std::move(entry);
  return c;
}

// For a Before or After position, n is the sequence number that the page was asked from. The token
// 31 is expected back in the event, and recovery asks for the page's changes to be applied as
// well.
PendingPage entry_of(Kind kind, std::int64_t n = 0, bool recovery = false) {
  PendingPage entry;
  entry.owner = {"srv", 4};
  entry.conversation = key(1);
  entry.position = {kind, n};
  entry.context.server_id = "srv";
  entry.context.request_token = 31;
  entry.context.recovery = recovery;
  return entry;
}

class HistoryPageRender : public ::testing::Test {
 protected:
  Outcome run(PageCase c) {
    auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 64);
    auto [storage, storage_receiver] = connection::make_channel<StorageRequest>(rt_.executor(), 64);
    // Takes a permit from the coordinator for the job to own. It has to come back when the job
    // ends, which the end of this method checks.
    std::optional<PagePermit> permit = history_.try_page_permit();
    EXPECT_TRUE(permit);
    // The callback is told whether to use Markdown, while the worker call takes the opposite flag,
    // hence the negation. The 321 is the page's encoded length, which a recovery event repeats.
    auto job = std::make_unique<HistoryPageJob>(HistoryPageJob{
        std::move(*permit), std::move(c.entry), std::move(c.placement), std::move(c.is_current),
        std::move(c.page), std::move(c.undecrypted), 321, std::move(events), std::move(storage),
        [](std::string text, bool markdown) {
          return ipc::host::detail::render_for_client_at(fake_worker(), std::move(text), !markdown);
        }});
    // The job owns the permit and both senders. They go with it when the coroutine ends, so the
    // drains below can finish.
    rt_.block_on(render_history_page(std::move(job)));
    Outcome outcome;
    outcome.events = rt_.block_on(drain(std::move(event_receiver)));
    outcome.storage = rt_.block_on(drain(std::move(storage_receiver)));
    // The permits are held in the vector while they are counted. If each were dropped at once, a
    // single free permit could be taken again and again and a lost one would go unnoticed.
    std::vector<PagePermit> all;
    for (std::size_t i = 0; i < kPagePermits; ++i) {
      if (auto p = history_.try_page_permit()) all.push_back(std::move(*p));
    }
    outcome.permit_back = all.size() == kPagePermits;
    return outcome;
  }

  runtime::Runtime rt_;
  HistoryCoordinator history_;
};

// Seven messages go in. Seq 5 and 6 are left out for their formats, which leaves five rows to
// show; seq 9 is shown but not stored, which leaves four records.
TEST_F(HistoryPageRender, RendersTheShownMessagesAndStoresThePlacedOnes) {
  PageCase c = case_of(entry_of(Kind::Before, 10));
  c.page.messages.push_back(message(3, "plain words", 0));
  c.page.messages.push_back(message(4, "*marked*", 2));
  c.page.messages.push_back(message(5, "", 3));  // end-to-end formats are not shown
  c.page.messages.push_back(message(6, "", 4));
  proto::Message deleted = message(7, "gone", 2);
  deleted.deleted_ms = 5000;
  deleted.delete_reason = 1;
  // An author with an id but an empty name is shown as "Deleted user" and keeps the id 12. A
  // message without any author, like the next one, is shown as "Unknown".
  deleted.author = proto::Author{Bytes{'a'}, 12, ""};
  c.page.messages.push_back(deleted);
  proto::Message anonymous = message(8, "who", 2);
  anonymous.author.reset();
  c.page.messages.push_back(anonymous);
  proto::Message undecrypted = message(9, "Unable to decrypt", 2);
  c.page.messages.push_back(undecrypted);
  c.undecrypted = {9};
  c.page.more_before = true;
  c.page.head = 20;

  const Outcome out = run(std::move(c));
  EXPECT_TRUE(out.permit_back);
  ASSERT_EQ(out.events.size(), 1U);
  const ClientEvent& event = out.events[0];
  EXPECT_EQ(event.kind, 10) << "request kind 1";
  ASSERT_TRUE(event.page);
  EXPECT_EQ(event.page->context.request_token, 31U);
  // more_before is set, so the lowest sequence number of the page, 3, becomes the cursor for older
  // messages. more_after is not set, so there is no later cursor, although head is 20.
  EXPECT_EQ(event.page->earlier, 3U);
  EXPECT_EQ(event.page->later, std::nullopt);
  const auto& rows = event.page->messages;
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[0].text, "**plain words**") << "markup";
  EXPECT_EQ(rows[1].text, "*marked*") << "Markdown";
  EXPECT_EQ(rows[1].document, ipc::records::plain_text_document("*marked*"));
  EXPECT_EQ(rows[1].display_name, "ann");
  EXPECT_EQ(rows[2].seq, 7U);
  EXPECT_EQ(rows[2].text, "") << "a deleted message is not rendered";
  EXPECT_TRUE(rows[2].document.blocks.empty());
  EXPECT_EQ(rows[2].deleted_ms, 5000U);
  EXPECT_EQ(rows[2].deletion, true);
  EXPECT_EQ(rows[2].display_name, "Deleted user");
  EXPECT_EQ(rows[2].author_id, 12U);
  EXPECT_EQ(rows[3].display_name, "Unknown");
  EXPECT_EQ(rows[4].text, "Unable to decrypt") << "shown with its failure text";

  ASSERT_EQ(out.storage.size(), 1U);
  EXPECT_EQ(out.storage[0].kind, 5);
  std::vector<std::int64_t> stored;
  for (const auto& record : out.storage[0].history) {
    stored.push_back(record.seq);
    EXPECT_EQ(record.message.server, "server-key");
    EXPECT_EQ(record.message.channel, "channel-key");
  }
  EXPECT_EQ(stored, (std::vector<std::int64_t>{3, 4, 7, 8})) << "not the undecrypted one";
  EXPECT_EQ(out.storage[0].history[2].deleted_ms, 5000);
  // The stored body is the rendered text, not the "plain words" that came in.
  EXPECT_EQ(out.storage[0].history[0].message.body, "**plain words**");
}

// Without a placement there are no server and channel keys to store under, but the page is still
// shown.
TEST_F(HistoryPageRender, WithoutPlacementNothingIsStored) {
  PageCase c = case_of(entry_of(Kind::Latest));
  c.page.messages.push_back(message(3, "words"));
  c.placement.reset();
  const Outcome out = run(std::move(c));
  EXPECT_TRUE(out.storage.empty());
  ASSERT_EQ(out.events.size(), 1U);
  EXPECT_EQ(out.events[0].page->messages.size(), 1U);
}

// The page holds one new message (3), an edit of 3 (4), a deletion of 1 (5) and an edit that could
// not be decrypted (6). They part ways: the message is shown, the two readable changes are
// applied, and the last one is dropped.
TEST_F(HistoryPageRender, RecoveryPagesApplyTheirChangesWithMarkdownOff) {
  PageCase c = case_of(entry_of(Kind::After, 2, true));
  c.page.messages.push_back(message(3, "fresh"));
  proto::Message edit = message(4, "edited *text*", 2);
  edit.kind = 1;
  edit.target = 3;
  edit.edited_ms = 777;
  c.page.messages.push_back(edit);
  proto::Message deletion = message(5, "");
  deletion.kind = 2;
  deletion.target = 1;
  deletion.deleted_ms = 888;
  c.page.messages.push_back(deletion);
  proto::Message unreadable = message(6, "x");
  unreadable.kind = 1;
  unreadable.target = 2;
  c.page.messages.push_back(unreadable);
  c.undecrypted = {6};
  c.page.more_after = true;
  c.page.head = 9;

  const Outcome out = run(std::move(c));
  // The order counts: the changes (kind 6) go to storage before the page's messages (kind 5).
  ASSERT_EQ(out.storage.size(), 2U);
  EXPECT_EQ(out.storage[0].kind, 6);
  const auto& changes = out.storage[0].changes;
  ASSERT_EQ(changes.size(), 2U) << "the undecrypted edit is not applied";
  EXPECT_EQ(changes[0].target, 3U);
  const auto& applied = std::get<HistoryEdit>(changes[0].change);
  EXPECT_EQ(applied.text, "**edited *text***") << "an edit renders with Markdown off";
  EXPECT_EQ(applied.edited_ms, 777U);
  EXPECT_EQ(std::get<HistoryDeletion>(changes[1].change).deleted_ms, 888U);
  EXPECT_EQ(out.storage[1].kind, 5);

  ASSERT_EQ(out.events.size(), 2U);
  ASSERT_TRUE(out.events[0].recovered);
  // The undecrypted edit is not applied, yet its number still counts as the newest, so the
  // position moves past it.
  EXPECT_EQ(out.events[0].recovered->newest, 6U);
  EXPECT_EQ(out.events[0].recovered->head, 9U);
  EXPECT_EQ(out.events[0].recovered->encoded_length, 321U);
  EXPECT_EQ(out.events[0].recovered->changes.size(), 2U);
  EXPECT_EQ(out.events[1].kind, 12) << "request kind 2";
  EXPECT_EQ(out.events[1].page->messages.size(), 1U) << "changes are not shown";
  // more_after is set, so the later cursor is 6, the highest number on the page, and not 3, the
  // number of the one row shown.
  EXPECT_EQ(out.events[1].page->later, 6U);
}

// With no messages there is no highest number to report, so the newest position stays at the 42
// that was asked from. Both events are still sent, the page event without cursors.
TEST_F(HistoryPageRender, AnEmptyNewerPageReportsTheRequestsCursor) {
  PageCase c = case_of(entry_of(Kind::After, 42, true));
  const Outcome out = run(std::move(c));
  ASSERT_EQ(out.events.size(), 2U);
  EXPECT_EQ(out.events[0].recovered->newest, 42U);
  EXPECT_EQ(out.events[1].page->earlier, std::nullopt);
  EXPECT_EQ(out.events[1].page->later, std::nullopt);
}

TEST_F(HistoryPageRender, AReplacedConnectionSendsNothingAndFreesThePermit) {
  // Each value lets that many currency checks pass before the connection counts as replaced: 0
  // fails the first check, 3 the fourth. No output may appear in any of the four cases, so a check
  // must still follow the third before anything is sent.
  for (int checks_passed : {0, 1, 2, 3}) {
    PageCase c = case_of(entry_of(Kind::Latest));
    c.page.messages.push_back(message(3, "words"));
    c.page.messages.push_back(message(4, "more"));
    // The counter sits behind a shared pointer so that copies of the callback count down together.
    // Below zero the answer stays false.
    auto left = std::make_shared<int>(checks_passed);
    c.is_current = [left] { return (*left)-- > 0; };
    const Outcome out = run(std::move(c));
    EXPECT_TRUE(out.events.empty()) << checks_passed;
    EXPECT_TRUE(out.storage.empty()) << checks_passed;
    EXPECT_TRUE(out.permit_back) << checks_passed;
  }
}

}  // namespace
}  // namespace marvek::client::native

/*
 * Exercises the timeline operations through one table of named cases run by a single test. Each
 * case builds its own conversation, mostly through with_rows and msg, applies pages, edits or
 * confirmations, and checks the row order with shape along with the cursors and flags. No case
 * depends on another's rows; only the local id counter is shared, so ids are compared with each
 * other and never with fixed numbers, apart from the 0 of a dropped insert.
 */
#include "client/timeline/timeline.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ipc/records/content.hpp"

namespace marvek::client::timeline {
namespace {

// Uses the seq as message id too, as a confirmed row has it. Cases about local history set
// message_id themselves.
MessageRecord msg(std::int64_t time, std::optional<std::int64_t> seq, std::string text = "m") {
  MessageRecord m;
  m.timestamp = time;
  m.seq = seq;
  m.message_id = seq;
  m.text = std::move(text);
  return m;
}

// (timestamp, seq or -1) of every row, in list order.
std::vector<std::pair<std::int64_t, std::int64_t>> shape(const ConversationRecord& c) {
  // Prints a missing seq as -1, though such a row sorts as if its seq were the largest.
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& r : c.rows) out.emplace_back(r.timestamp, r.seq.value_or(-1));
  return out;
}

// Inserts one by one through insert_row, so the rows end in time order whatever order they are
// given in, and duplicates are dropped.
ConversationRecord with_rows(std::vector<MessageRecord> messages) {
  ConversationRecord c;
  for (auto& m : messages) insert_row(c, std::move(m));
  return c;
}

// Only the first byte varies, which is enough to tell the requests of one case apart.
MessageId request(std::uint8_t b) {
  MessageId id{};
  id[0] = b;
  return id;
}

struct Case {
  const char* name;
  std::function<void()> run;
};

// A failed ASSERT returns only from its own lambda, so the cases after it still run.
TEST(Timeline, Operations) {
  const std::vector<Case> cases = {
      {"a duplicate seq is dropped",
       [] {
         auto c = with_rows({msg(10, 7)});
         const auto before = c.rows;
         // The new time and text do not matter: seq 7 alone makes it a duplicate.
         const auto r = insert_row(c, msg(99, 7, "again"));
         EXPECT_FALSE(r.inserted);
         EXPECT_EQ(r.local_id, 0u);
         EXPECT_EQ(c.rows, before);
       }},
      {"without a seq, the same local id is dropped; a seq's id is another number",
       [] {
         auto live = msg(10, std::nullopt, "live");
         live.message_id = 42;
         // Both rows have message id 42, but one of them has a seq, so neither blocks the other.
         auto c = with_rows({live, msg(5, 42)});
         auto stored = msg(10, std::nullopt, "stored");
         stored.message_id = 42;
         // The page has no numbered message and after_seq is empty, so no row is erased first and
         // the stored copy meets the live row and is dropped.
         EXPECT_TRUE(apply_history_page(c, false, 0, {stored}, std::nullopt));
         EXPECT_EQ(shape(c), (decltype(shape(c)){{5, 42}, {10, -1}}));
         EXPECT_EQ(c.rows.back().text, "live");
         stored.message_id = 43;
         EXPECT_TRUE(insert_row(c, stored).inserted);
         EXPECT_EQ(c.rows.size(), 3u);
       }},
      {"a row without seq follows seq 7 of the same time",
       [] {
         ConversationRecord c;
         // Goes in first and still ends last, since a missing seq counts as the largest of its
         // time.
         const auto unnumbered = insert_row(c, msg(10, std::nullopt));
         insert_row(c, msg(10, 7));
         insert_row(c, msg(5, 9));
         EXPECT_EQ(shape(c), (decltype(shape(c)){{5, 9}, {10, 7}, {10, -1}}));
         EXPECT_EQ(c.rows.back().local_id, unnumbered.local_id);
         // Neither a seq nor a pending request gives NotSaved; the numbered row in front is not an
         // own one and gets None.
         EXPECT_EQ(c.rows.back().delivery, Delivery::NotSaved);
         EXPECT_EQ(c.rows.front().delivery, Delivery::None);
       }},
      {"a stale older page changes nothing",
       [] {
         auto c = with_rows({msg(10, 90)});
         c.before_seq = 80;
         const auto before = c.rows;
         // Asked with 100 while the cursor stands at 80, so the page is refused before any row or
         // cursor changes.
         EXPECT_FALSE(apply_history_page(c, true, 100, {msg(1, 50)}, 40));
         EXPECT_EQ(c.rows, before);
         EXPECT_EQ(c.before_seq, 80);
         // No next_before means nothing older is left: the start flag is set and the cursor
         // emptied.
         EXPECT_TRUE(apply_history_page(c, true, 80, {msg(1, 50)}, std::nullopt));
         EXPECT_EQ(shape(c), (decltype(shape(c)){{1, 50}, {10, 90}}));
         EXPECT_TRUE(c.history_start_reached);
         EXPECT_FALSE(c.before_seq);
       }},
      {"an older page goes before the shown rows of its time",
       [] {
         // Local rows: no sequence, known by their local id.
         const auto local = [](std::int64_t id, std::int64_t time) {
           MessageRecord m = msg(time, std::nullopt, std::to_string(id));
           m.message_id = id;
           return m;
         };
         auto c = with_rows({local(5, 100), local(6, 100), local(7, 200)});
         c.before_seq = 5;
         EXPECT_TRUE(
             apply_history_page(c, true, 5, {local(2, 50), local(3, 100), local(4, 100)}, 2));
         std::vector<std::string> texts;
         for (const auto& r : c.rows) texts.push_back(r.text);
         // Inserting 3 and 4 after their equals would give 2, 5, 6, 3, 4, 7 instead.
         EXPECT_EQ(texts, (std::vector<std::string>{"2", "3", "4", "5", "6", "7"}));
       }},
      {"a first page replaces what it covers",
       [] {
         auto c = with_rows({msg(50, 9), msg(40, 3), msg(60, 10), msg(45, std::nullopt)});
         c.after_seq = 3;
         // Marks after_seq as a gap after a reconnect, not a detached window, so the unnumbered
         // row at 45 is kept.
         c.missed_newer = true;
         EXPECT_TRUE(apply_history_page(c, false, 0, {msg(50, 9, "new"), msg(20, 2)}, 2));
         // The page reaches up to (50, 9): the old rows 3 and 9 go, 3 for good and 9 for its new
         // copy, while (60, 10) lies beyond it and stays.
         EXPECT_EQ(shape(c), (decltype(shape(c)){{20, 2}, {45, -1}, {50, 9}, {60, 10}}));
         EXPECT_EQ(c.rows[2].text, "new");
         EXPECT_TRUE(c.history_end_reached);
         EXPECT_FALSE(c.after_seq);
         EXPECT_FALSE(c.missed_newer);
         EXPECT_EQ(c.before_seq, 2);
         EXPECT_FALSE(c.history_start_reached);
       }},
      {"a detached latest page empties the list and walks forward",
       [] {
         auto c = with_rows({msg(1, 1), msg(2, std::nullopt)});
         // A next_after of 51 says the page does not touch the live end, so both old rows go, the
         // unnumbered one included.
         EXPECT_TRUE(apply_server_page(c, {3, 0}, {msg(50, 50)}, 49, 51));
         EXPECT_EQ(shape(c), (decltype(shape(c)){{50, 50}}));
         EXPECT_FALSE(c.history_end_reached);
         EXPECT_EQ(c.after_seq, 51);
         // The page after 40 is refused because the cursor is at 51; the next call has the right
         // seq but a kind that is not handled.
         EXPECT_FALSE(apply_server_page(c, {2, 40}, {msg(60, 60)}, std::nullopt, std::nullopt));
         EXPECT_FALSE(apply_server_page(c, {1, 51}, {msg(60, 60)}, std::nullopt, std::nullopt));
         EXPECT_EQ(c.rows.size(), 1u);
         c.missed_newer = true;
         EXPECT_TRUE(apply_server_page(c, {2, 51}, {msg(60, 60)}, std::nullopt, std::nullopt));
         EXPECT_EQ(c.after_seq, 60);  // a live message was missed meanwhile
         EXPECT_FALSE(c.history_end_reached);
         // The flag was cleared by the call before, so an empty page now ends the walk.
         EXPECT_TRUE(apply_server_page(c, {2, 60}, {}, std::nullopt, std::nullopt));
         EXPECT_TRUE(c.history_end_reached);
       }},
      {"a merge keeps 1,000 stored rows and every pending row",
       [] {
         ConversationRecord c;
         for (std::int64_t i = 0; i < 2; ++i) {
           auto m = msg(5'000 + i, std::nullopt);
           m.pending_request = request(static_cast<std::uint8_t>(i + 1));
           // Without an id the pending rows sort last in id order, whatever their time.
           m.message_id.reset();
           insert_row(c, std::move(m));
         }
         std::vector<MessageRecord> page;
         // Newest first, to show that the result does not depend on the page's order.
         for (std::int64_t i = 1'003; i >= 1; --i) page.push_back(msg(i, i));
         merge_message_page(c, std::move(page));
         // 1,003 stored rows exceed the limit by three, so ids 1 to 3 go and 4 comes first; the
         // two pending rows come on top of the 1,000.
         ASSERT_EQ(c.rows.size(), 1'002u);
         EXPECT_EQ(c.rows.front().message_id, 4);
         EXPECT_TRUE(c.rows[1'000].pending_request);
         EXPECT_TRUE(c.rows[1'001].pending_request);
         // Numbered rows were removed, so older history continues before the first seq left.
         EXPECT_EQ(c.before_seq, 4);
         EXPECT_FALSE(c.history_start_reached);
       }},
      {"a merge applies edits and deletions by id",
       [] {
         auto c = with_rows({msg(1, 1), msg(2, 2), msg(3, 3)});
         auto edited = msg(2, 2, "edited");
         edited.edited_ms = 9;
         auto deleted = msg(1, 1, "");
         // Any kind other than the chat kind makes the merge treat the record as a deletion.
         deleted.kind = 4;
         deleted.kind_value = 77;
         merge_message_page(c, {edited, deleted, msg(3, 3, "same again")});
         EXPECT_EQ(c.rows[0].kind, 4);
         EXPECT_EQ(c.rows[0].kind_value, 77);
         EXPECT_EQ(c.rows[1].text, "edited");
         // The third record has no edited_ms, so its different text is ignored and the revision
         // stays at 0.
         EXPECT_EQ(c.rows[2].text, "m");
         EXPECT_EQ(c.rows[2].revision, 0u);
       }},
      {"an edit older than the last is stale",
       [] {
         auto c = with_rows({msg(1, 1)});
         const auto later = std::make_shared<const ipc::records::Document>(
             ipc::records::plain_text_document("later"));
         auto out = apply_row_edit(c, 1, RowEdit{"later", {}, 20, later});
         EXPECT_EQ(out.kind, EditOutcome::Kind::Edited);
         EXPECT_EQ(c.rows[0].revision, 1u);
         // Compares pointers: the row shares the very document it was given.
         EXPECT_EQ(c.rows[0].document, later);
         // Time 10 is older than the applied 20, so the row stays as it was, although the outcome
         // is still Edited.
         out = apply_row_edit(c, 1, RowEdit{"earlier", {}, 10, nullptr});
         EXPECT_EQ(out.kind, EditOutcome::Kind::Edited);
         EXPECT_EQ(c.rows[0].text, "later");
         EXPECT_EQ(c.rows[0].document, later);
         EXPECT_EQ(c.rows[0].revision, 1u);
         out = apply_row_edit(c, 5, RowEdit{"elsewhere", {}, 30, nullptr});
         EXPECT_EQ(out.kind, EditOutcome::Kind::NotFound);
         // The change comes back whole, so the caller can still use it when no row has the id.
         ASSERT_TRUE(out.change);
         EXPECT_EQ(std::get<RowEdit>(*out.change).text, "elsewhere");
       }},
      {"a deletion empties the row",
       [] {
         auto m = msg(1, 1, "\U0001F4CE report.pdf (1.0 KB)");
         m.own = true;
         m.parts = {ContentPart{ContentPart::Kind::Text, "x", 0}};
         m.document = std::make_shared<const ipc::records::Document>(
             ipc::records::plain_text_document("x"));
         auto c = with_rows({m});
         EXPECT_EQ(c.rows[0].document, m.document);
         EXPECT_EQ(c.rows[0].delivery, Delivery::Sent);
         // Set by hand, since a fresh row already has kNoPreview and the reset would not show.
         c.rows[0].preview_mark = 3;
         EXPECT_EQ(apply_row_edit(c, 1, RowDeletion{5, 8, 7'000}).kind, EditOutcome::Kind::Deleted);
         const auto& r = c.rows[0];
         EXPECT_TRUE(r.text.empty());
         EXPECT_TRUE(r.parts.empty());
         EXPECT_FALSE(r.offer);
         EXPECT_EQ(r.document, nullptr);  // its old body is not shown
         EXPECT_EQ(r.delivery, Delivery::None);
         EXPECT_EQ(r.preview_mark, kNoPreview);
         // Inserting leaves the revision at 0; the deletion is the one change counted.
         EXPECT_EQ(r.revision, 1u);
         EXPECT_EQ(r.kind, 5);
         EXPECT_EQ(r.deleted_ms, 7'000);
         EXPECT_EQ(r.kind_value, 8);
       }},
      {"an acknowledgement after the server's copy takes the copy over",
       [] {
         auto own = msg(10, std::nullopt, "hello");
         own.message_id.reset();
         own.own = true;
         own.pending_request = request(1);
         // The server's copy arrives as a row of its own, with the same time and an edit the
         // pending row lacks.
         auto copy = msg(10, 42, "hello");
         copy.edited_ms = 15;
         copy.text = "hello, edited";
         auto c = with_rows({msg(5, 1), own, copy, msg(20, 43)});
         // The unnumbered own row sorts after the copy of its time.
         const auto pending_id = c.rows[2].local_id;
         EXPECT_EQ(c.rows[2].delivery, Delivery::Sending);
         EXPECT_TRUE(confirm_pending_row(c, request(1), true, 42));
         // Four rows become three: the copy is erased and the pending row moves from index 2 to 1.
         ASSERT_EQ(c.rows.size(), 3u);
         const auto& r = c.rows[1];
         // The row on screen keeps its identity and only takes over the copy's number and edit.
         EXPECT_EQ(r.local_id, pending_id);
         EXPECT_EQ(r.seq, 42);
         EXPECT_EQ(r.message_id, 42);
         EXPECT_FALSE(r.pending_request);
         EXPECT_EQ(delivery_label(r.delivery), "sent");
         EXPECT_EQ(r.text, "hello, edited");
         EXPECT_EQ(r.edited_ms, 15);
         // The first answer cleared the request, so a repeated one finds nothing.
         EXPECT_FALSE(confirm_pending_row(c, request(1), true, 42));
       }},
      {"an acknowledgement takes over the copy's deletion",
       [] {
         auto own = msg(10, std::nullopt, "hello");
         own.message_id.reset();
         own.pending_request = request(2);
         auto copy = msg(11, 42, "");
         copy.kind = 4;
         auto c = with_rows({own, copy});
         EXPECT_TRUE(confirm_pending_row(c, request(2), true, 42));
         ASSERT_EQ(c.rows.size(), 1u);
         // The deletion is applied to the confirmed row, so the text sent earlier does not come
         // back.
         EXPECT_EQ(c.rows[0].kind, 4);
         EXPECT_TRUE(c.rows[0].text.empty());
       }},
      {"a refused message keeps its text",
       [] {
         auto own = msg(10, std::nullopt, "hello");
         own.pending_request = request(3);
         auto c = with_rows({own});
         // The assigned id is ignored on a refusal, so the 0 never reaches the row.
         EXPECT_TRUE(confirm_pending_row(c, request(3), false, 0));
         EXPECT_EQ(c.rows[0].text, "hello");
         EXPECT_EQ(delivery_label(c.rows[0].delivery), "not sent");
         EXPECT_FALSE(c.rows[0].seq);
       }},
      {"trimming keeps the newest rows and reopens older history",
       [] {
         auto c = with_rows({msg(1, 1), msg(2, std::nullopt), msg(3, 3), msg(4, 4)});
         c.history_start_reached = true;
         // A limit above the row count changes neither the rows nor the start flag.
         keep_newest_rows(c, 10);
         EXPECT_EQ(c.rows.size(), 4u);
         EXPECT_TRUE(c.history_start_reached);
         keep_newest_rows(c, 3);
         EXPECT_EQ(shape(c), (decltype(shape(c)){{2, -1}, {3, 3}, {4, 4}}));
         // The first row kept has no seq, so the cursor comes from the next one, 3.
         EXPECT_EQ(c.before_seq, 3);
         EXPECT_FALSE(c.history_start_reached);
         c.history_start_reached = true;
         // With no row left there is nothing to page from, so the cursor and flag stay as they
         // were.
         keep_newest_rows(c, 0);
         EXPECT_TRUE(c.rows.empty());
         EXPECT_TRUE(c.history_start_reached);
       }},
      {"trimming rows numbered only locally moves the older cursor to the first row kept",
       [] {
         ConversationRecord c;
         for (std::int64_t id = 1; id <= 5; ++id) {
           MessageRecord m = msg(id * 10, std::nullopt);
           m.message_id = id;
           insert_row(c, std::move(m));
         }
         c.before_seq = 1;  // the page that brought row 1
         keep_newest_rows(c, 3);
         // Rows 3 to 5 remain, and without a server conversation id the first one's local id
         // becomes the cursor.
         EXPECT_EQ(c.before_seq, 3);
         EXPECT_FALSE(c.history_start_reached);
       }},
      {"id order puts rows without an id last, stably",
       [] {
         auto c = with_rows(
             {msg(1, 3), msg(2, std::nullopt, "a"), msg(3, 1), msg(4, std::nullopt, "b")});
         sort_rows_by_message_id(c.rows);
         // Ids 1 and 3 lead although their times are 3 and 1; a and b have no id and keep their
         // order.
         EXPECT_EQ(shape(c), (decltype(shape(c)){{3, 1}, {1, 3}, {2, -1}, {4, -1}}));
         // An insert into a list in id order re-sorts it by time.
         insert_row(c, msg(0, 9));
         // The times stood as 3, 1, 2, 4, which is not time order, so the new row was appended and
         // the whole list sorted again.
         EXPECT_EQ(shape(c), (decltype(shape(c)){{0, 9}, {1, 3}, {2, -1}, {3, 1}, {4, -1}}));
       }},
  };
  for (const auto& c : cases) {
    // Adds the case name to each failure message, as all cases share one test.
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
}  // namespace marvek::client::timeline

#pragma once

// The extension history of the server store checked the same way on both engines: the SQLite
// unit tests and the PostgreSQL peer tests run these cases on a freshly migrated store.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "ipc/server/store_protocol.hpp"
#include "server_state_cases.hpp"
#include "storage/server/history/grants.hpp"
#include "storage/server/history/markers.hpp"
#include "storage/server/history/messages.hpp"
#include "storage/server/history/pages.hpp"
#include "storage/server/history/rows.hpp"

namespace marvek::storage::testing {

using ipc::server::AccessGrant;
using ipc::server::AccessRange;
using ipc::server::ConversationSeq;
using ipc::server::HistoryRow;
using ipc::server::HistoryRowKind;
using ipc::server::SeqRange;
using ipc::server::ServerStoreReply;
namespace hreply = ipc::server::reply;
namespace hrequest = ipc::server::request;

// The largest seq a signed 64-bit column can hold, 2^63 - 1. The cases use this value as the last
// one accepted and kMaxSeq + 1 as the first one refused.
inline constexpr std::uint64_t kMaxSeq = 9'223'372'036'854'775'807u;
// The open end of a read range, above any storable seq. It is valid in ranges and page anchors,
// while a row with such a seq is refused.
inline constexpr std::uint64_t kAllSeqs = std::numeric_limits<std::uint64_t>::max();

// Seq 7 gives content "body 7" and sent_ms 1007, numbers that later assertions rely on. No key or
// hash is set, so equal rows are never taken for repeats.
inline HistoryRow message(std::uint64_t seq, std::string conversation = "c",
                          std::optional<std::string> author = "ann") {
  HistoryRow row;
  row.conversation = std::move(conversation);
  row.seq = seq;
  row.author_account = std::move(author);
  row.author_user_id = 4;
  row.author_name = "Ann";
  row.format = 1;
  row.content = "body " + std::to_string(seq);
  // The remainder keeps the sum small for the extreme seqs: kMaxSeq leaves 775,807 and gives
  // 776,807, where adding 1,000 to kMaxSeq itself would overflow the signed type.
  row.sent_ms = 1'000 + static_cast<std::int64_t>(seq % 1'000'000);
  return row;
}

// The author stays "ann" and the conversation "c", so two rows built with the same key meet in the
// same idempotency scope unless a case changes one of them.
inline HistoryRow keyed(std::uint64_t seq, std::string key, std::optional<std::string> hash) {
  HistoryRow row = message(seq);
  row.idempotency_key = std::move(key);
  row.body_hash = std::move(hash);
  return row;
}

// The row's own seq, not the target's, sets its sent_ms. An edit of message 1 through event 10
// therefore shows up as edited_ms 1010 on message 1.
inline HistoryRow event(std::uint64_t seq, HistoryRowKind kind, std::uint64_t target,
                        std::string conversation = "c") {
  HistoryRow row = message(seq, std::move(conversation));
  row.kind = kind;
  row.target = target;
  return row;
}

// Conflicts and repeats arrive as ordinary replies and pass through here for the caller to
// compare. Only a store error fails the expectation, and the Failed reply then makes the caller's
// comparison fail as well.
inline ServerStoreReply append(server::ServerDatabase& db, const HistoryRow& row) {
  auto got = server::append_history(db, row);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : ServerStoreReply(hreply::Failed{"append"});
}

// Both ends are included. A failed ASSERT leaves this helper only, so the calling case goes on
// with fewer rows.
inline void append_all(server::ServerDatabase& db, std::uint64_t first, std::uint64_t last,
                       const std::string& conversation = "c") {
  // The unsigned counter lets last be kMaxSeq, because the step to 2^63 still fits and ends the
  // loop. With kAllSeqs as last it would wrap to 0 and never end.
  for (std::uint64_t seq = first; seq <= last; ++seq) {
    ASSERT_EQ(append(db, message(seq, conversation)),
              ServerStoreReply(hreply::Appended{seq, false}));
  }
}

// The stored kind of a row, -1 when the seq has none.
inline std::int64_t kind_at(server::ServerDatabase& db, std::uint64_t seq,
                            const std::string& conversation = "c") {
  // The kinds the cases expect are 0 for a message, 1 for an edit event, 2 for a delete event and
  // 3 for a void row, so -1 cannot be mistaken for one of them.
  const auto got = rows(db, "SELECT kind FROM history_messages WHERE conversation = '" +
                                conversation + "' AND seq = " + std::to_string(seq));
  return got.empty() ? -1 : std::get<std::int64_t>(got.at(0).at(0));
}

// By default reads all of conversation "c" with a budget of 1,000,000 bytes, which the short rows
// never reach. An error fails the test and yields an empty page without flags.
inline ipc::server::reply::Page page(server::ServerDatabase& db, ipc::server::PageAnchor at,
                                     std::uint32_t limit,
                                     std::vector<SeqRange> ranges = {{0, kAllSeqs}},
                                     std::uint32_t max_bytes = 1'000'000,
                                     std::string conversation = "c") {
  auto got = server::read_page(
      db, hrequest::ReadPage{std::move(conversation), at, limit, std::move(ranges), max_bytes});
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : ipc::server::reply::Page{};
}

// Keeps the order of the page, so comparing the result also checks that rows come in ascending
// seq, even for pages selected from the newest end.
inline std::vector<std::uint64_t> seqs(const ipc::server::reply::Page& p) {
  std::vector<std::uint64_t> out;
  for (const auto& row : p.rows) out.push_back(row.seq);
  return out;
}

// Both ends are included and first > last gives an empty list. The last value must stay below the
// 64-bit maximum, or the counter wraps and the loop does not end.
inline std::vector<std::uint64_t> span_of(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t s = first; s <= last; ++s) out.push_back(s);
  return out;
}

// SQL that makes a text of n copies of 'x' on either engine.
inline std::string repeated_x(server::ServerDatabase& db, std::size_t n) {
  // hex writes two '0' digits per zero byte, so n / 2 bytes become n characters: 1,048,576 needs a
  // blob of 524,288 bytes. An odd n would come out one short on SQLite.
  return db.backend() == sql::Backend::Sqlite
             ? "replace(hex(zeroblob(" + std::to_string(n / 2) + ")), '0', 'x')"
             : "repeat('x', " + std::to_string(n) + ")";
}

// A request is a repeat when author, conversation and key match an earlier row and the body hash
// is the same; with a different hash it is a conflict. Either way the new seq is used up by a void
// row, so the sequence has no hole.
inline void AppendsAreIdempotentPerAuthorAndKey(server::ServerDatabase& db) {
  // Without a key, or without an account, equal bodies are two messages.
  EXPECT_EQ(append(db, message(1)), ServerStoreReply(hreply::Appended{1, false}));
  EXPECT_EQ(append(db, message(2)), ServerStoreReply(hreply::Appended{2, false}));
  // Key and hash are the same in both guest rows. Without an account there is no author to scope
  // the key to, so 3 and 4 are both stored as messages.
  HistoryRow guest = keyed(3, "k0", "h");
  guest.author_account.reset();
  EXPECT_EQ(append(db, guest), ServerStoreReply(hreply::Appended{3, false}));
  guest.seq = 4;
  EXPECT_EQ(append(db, guest), ServerStoreReply(hreply::Appended{4, false}));

  EXPECT_EQ(append(db, keyed(5, "k1", "h1")), ServerStoreReply(hreply::Appended{5, false}));
  // A repeat answers the first seq and fills its own with a void row; the first row stays.
  EXPECT_EQ(append(db, keyed(6, "k1", "h1")), ServerStoreReply(hreply::Appended{5, true}));
  EXPECT_EQ(kind_at(db, 6), 3);
  // The key is known but the hash differs from "h1": the body is refused, yet seq 7 is filled with
  // a void row just as for a repeat.
  EXPECT_EQ(append(db, keyed(7, "k1", "other")), ServerStoreReply(hreply::AppendConflict{}));
  EXPECT_EQ(kind_at(db, 7), 3);
  // A missing hash counts as different from a stored one.
  EXPECT_EQ(append(db, keyed(8, "k1", std::nullopt)), ServerStoreReply(hreply::AppendConflict{}));
  // Two missing hashes count as equal, so 10 is a repeat of 9, while the hash given at 11 no
  // longer matches the missing one and is a conflict.
  EXPECT_EQ(append(db, keyed(9, "k2", std::nullopt)), ServerStoreReply(hreply::Appended{9, false}));
  EXPECT_EQ(append(db, keyed(10, "k2", std::nullopt)), ServerStoreReply(hreply::Appended{9, true}));
  EXPECT_EQ(append(db, keyed(11, "k2", "h")), ServerStoreReply(hreply::AppendConflict{}));
  // Only the void row is checked against the limits of a repeat.
  HistoryRow big = keyed(12, "k1", "h1");
  big.content = std::string(2 * 1'048'576, 'x');
  // The 2 MiB body is twice what a stored message may hold, but a repeat never stores it. Checking
  // the content limit before looking up the key would turn this answer into an error.
  EXPECT_EQ(append(db, big), ServerStoreReply(hreply::Appended{5, true}));
  EXPECT_EQ(kind_at(db, 12), 3);
  // The key is scoped to the author and the conversation.
  HistoryRow bob = keyed(13, "k1", "h9");
  bob.author_account = "bob";
  EXPECT_EQ(append(db, bob), ServerStoreReply(hreply::Appended{13, false}));
  // Seq 1 is already used in "c" but free in "d", because seqs are counted per conversation. The
  // key "k1" is free there as well.
  HistoryRow elsewhere = keyed(1, "k1", "h9");
  elsewhere.conversation = "d";
  EXPECT_EQ(append(db, elsewhere), ServerStoreReply(hreply::Appended{1, false}));

  const auto first = rows(db,
                          "SELECT content, body_hash, kind FROM history_messages WHERE "
                          "conversation = 'c' AND seq = 5");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (sql::Row{std::string("body 5"), std::string("h1"), std::int64_t{0}}));
  // Only "c" reaches seq 7, so the query needs no conversation to find a single row.
  const auto voided = rows(db,
                           "SELECT author_account, author_name, content, format, sent_ms, edits, "
                           "idempotency_key, body_hash FROM history_messages WHERE seq = 7");
  ASSERT_EQ(voided.size(), 1u);
  // Of the refused message only its time survives, 1007 for seq 7. Author, name, body, key and
  // hash are cleared, so the void row does not hold "k1" itself.
  EXPECT_EQ(voided[0], (sql::Row{nullptr, std::string(), std::string(), std::int64_t{0},
                                 std::int64_t{1007}, std::int64_t{0}, nullptr, nullptr}));
  // Thirteen seqs in "c" and one in "d": every append above left exactly one row, whether it was
  // stored, a repeat or a conflict.
  EXPECT_EQ(count(db, "history_messages"), 14);
}

// Tries values on both sides of the limits, then reuses a seq. An append over a limit stores
// nothing at all, unlike a conflict, which leaves a void row.
inline void AppendsKeepTheirLimits(server::ServerDatabase& db) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes a
    // fresh valid row, so a refusal can only come from the field it touched.
    void (*change)(HistoryRow&);
    bool stored;
  };
  const Case cases[] = {
      {"conversation 64", [](HistoryRow& r) { r.conversation = std::string(64, 'c'); }, true},
      {"conversation 65", [](HistoryRow& r) { r.conversation = std::string(65, 'c'); }, false},
      {"content 1 MiB", [](HistoryRow& r) { r.content = std::string(1'048'576, 'x'); }, true},
      {"content over", [](HistoryRow& r) { r.content = std::string(1'048'577, 'x'); }, false},
      {"name 1024", [](HistoryRow& r) { r.author_name = std::string(1'024, 'n'); }, true},
      {"name 1025", [](HistoryRow& r) { r.author_name = std::string(1'025, 'n'); }, false},
      {"account 65", [](HistoryRow& r) { r.author_account = std::string(65, 'a'); }, false},
      {"key 65", [](HistoryRow& r) { r.idempotency_key = std::string(65, 'k'); }, false},
      {"hash 65", [](HistoryRow& r) { r.body_hash = std::string(65, 'h'); }, false},
      {"seq 2^63 - 1", [](HistoryRow& r) { r.seq = kMaxSeq; }, true},
      {"seq 2^63", [](HistoryRow& r) { r.seq = kMaxSeq + 1; }, false},
      {"target 2^63", [](HistoryRow& r) { r.target = kMaxSeq + 1; }, false},
      {"reply_to 2^63", [](HistoryRow& r) { r.reply_to = kMaxSeq + 1; }, false},
      {"u32 fields", [](HistoryRow& r) { r.author_user_id = r.edits = 4294967295u; }, true},
  };
  // The cases take seqs 100 to 113 in order unless they set their own. The "u32 fields" case is
  // the fourteenth and lands on 113, which the query below looks up, so adding a case before it
  // moves that number.
  std::uint64_t next = 100;
  std::int64_t stored = 0;
  for (const Case& c : cases) {
    HistoryRow row = message(next++);
    c.change(row);
    auto got = server::append_history(db, row);
    if (c.stored) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().debug();
      ++stored;
    } else {
      // Stops the whole case when the append succeeded, since there would be no error to read the
      // message from.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message(), "history message exceeds the storage limits") << c.what;
    }
    // Checked after every case, so a refused row that left something behind is reported under its
    // own name.
    EXPECT_EQ(count(db, "history_messages"), stored) << c.what;
  }
  // Both fields hold 2^32 - 1, which must come back as a positive number and not as -1.
  const auto wide = rows(db, "SELECT author_user_id, edits FROM history_messages WHERE seq = 113");
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0], (sql::Row{std::int64_t{4294967295}, std::int64_t{4294967295}}));
  // A used seq fails in the database, also for a repeat, and leaves no void row.
  MARVEK_EXPECT_OK(server::append_history(db, keyed(1, "k", "h")));
  auto reused = server::append_history(db, message(1));
  ASSERT_FALSE(reused);
  // The prefix shows that the database itself refused the row, not the limit check in front of it.
  EXPECT_TRUE(reused.error().message().starts_with("error returned from database: "))
      << reused.error().message();
  // Key and hash match the stored row, but the void row of a repeat needs a seq of its own and 1
  // is taken. A resend with its old seq therefore fails instead of answering Appended{1, true}.
  auto repeat = server::append_history(db, keyed(1, "k", "h"));
  ASSERT_FALSE(repeat);
  // Five cases stored a row and keyed(1) is the sixth. Neither failed append changed the count.
  EXPECT_EQ(count(db, "history_messages"), stored + 1);
  EXPECT_EQ(kind_at(db, 1), 0);
}

// Format 2 and the content "edited at N" differ from what message() writes, so an applied edit is
// visible in both columns. The event row has author "ann" even when another author asks for the
// edit.
inline hrequest::EditHistory edit_of(std::uint64_t seq, std::uint64_t event_seq,
                                     std::string author = "ann", std::uint32_t max_edits = 10) {
  return {seq,       std::move(author),
          2,         "edited at " + std::to_string(event_seq),
          max_edits, event(event_seq, HistoryRowKind::Daemon1, seq)};
}

// A given author may delete only their own message; without one the delete applies whoever wrote
// it. The event's time becomes the deletion time.
inline hrequest::DeleteHistory delete_of(std::uint64_t seq, std::uint64_t event_seq,
                                         std::optional<std::string> author, std::uint32_t reason) {
  return {seq, std::move(author), reason, event(event_seq, HistoryRowKind::Daemon2, seq)};
}

// NotFound and EditLimit are replies, not errors, so they reach the caller. Requests expected to
// fail must call server::edit_history directly, or this wrapper reports them.
inline ServerStoreReply edit(server::ServerDatabase& db, const hrequest::EditHistory& request) {
  auto got = server::edit_history(db, request);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : ServerStoreReply(hreply::Failed{"edit"});
}

inline ServerStoreReply remove(server::ServerDatabase& db, const hrequest::DeleteHistory& request) {
  auto got = server::delete_history(db, request);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : ServerStoreReply(hreply::Failed{"delete"});
}

// The cases pick columns by position: 0 content, 1 format, 2 edited_ms, 3 edits, 4 deleted_ms, 5
// delete_reason, 6 reply_to, 7 author_account. Changing the SELECT order shifts all of them.
inline sql::Row message_columns(server::ServerDatabase& db, std::uint64_t seq) {
  const auto got = rows(db,
                        "SELECT content, format, edited_ms, edits, deleted_ms, delete_reason, "
                        "reply_to, author_account FROM history_messages WHERE conversation = 'c' "
                        "AND seq = " +
                            std::to_string(seq));
  return got.empty() ? sql::Row{} : got[0];
}

// An edit and its event row are stored together or not at all. A refused edit (NotFound,
// EditLimit) still fills the event's seq with a void row, while an error leaves that seq unused.
inline void EditsOnlyByTheAuthorAndBelowTheLimit(server::ServerDatabase& db) {
  // Sets up one row of each sort at seqs 1 to 5: two messages by ann, one without an author, an
  // event and a void row.
  append_all(db, 1, 2);
  HistoryRow guest = message(3, "c", std::nullopt);
  MARVEK_EXPECT_OK(server::append_history(db, guest));
  MARVEK_EXPECT_OK(server::append_history(db, event(4, HistoryRowKind::Daemon1, 1)));
  MARVEK_EXPECT_OK(server::append_history(db, server::void_row("c", 5, 1)));

  // With a limit of 2 the count goes from 0 to 1 and, at event 11, to 2. Event 12 then finds 2
  // edits already made and gets EditLimit, and the count stays at 2.
  EXPECT_EQ(edit(db, edit_of(1, 10, "ann", 2)), ServerStoreReply(hreply::Done{}));
  EXPECT_EQ(message_columns(db, 1),
            (sql::Row{std::string("edited at 10"), std::int64_t{2}, std::int64_t{1010},
                      std::int64_t{1}, nullptr, nullptr, nullptr, std::string("ann")}));
  EXPECT_EQ(kind_at(db, 10), 1);
  EXPECT_EQ(edit(db, edit_of(1, 11, "ann", 2)), ServerStoreReply(hreply::Done{}));
  EXPECT_EQ(edit(db, edit_of(1, 12, "ann", 2)), ServerStoreReply(hreply::EditLimit{}));
  EXPECT_EQ(kind_at(db, 12), 3);
  EXPECT_EQ(std::get<std::int64_t>(message_columns(db, 1).at(3)), 2);
  // A limit of 0 refuses even the first edit, so message 2 stays as it was appended.
  EXPECT_EQ(edit(db, edit_of(2, 13, "ann", 0)), ServerStoreReply(hreply::EditLimit{}));

  // Another author, an author-less message, an event, a void and a missing seq: NotFound with a
  // void row at the event's seq.
  const sql::Row second = message_columns(db, 2);
  // Starts above the event seqs used so far, since a used one would give a database error instead
  // of NotFound.
  std::uint64_t at = 20;
  for (const auto& [target, author] : std::vector<std::pair<std::uint64_t, std::string>>{
           {2, "bob"}, {3, "ann"}, {4, "ann"}, {5, "ann"}, {99, "ann"}}) {
    EXPECT_EQ(edit(db, edit_of(target, at, author)), ServerStoreReply(hreply::NotFound{}))
        << target;
    EXPECT_EQ(kind_at(db, at), 3) << target;
    ++at;
  }
  EXPECT_EQ(message_columns(db, 2), second);

  // Failures store nothing: an over-long body, a used event seq, an event over its limits.
  const std::int64_t before = count(db, "history_messages");
  // The count taken before shows that these errors write no void row either, in contrast to the
  // refusals above.
  auto too_long = edit_of(2, 30);
  too_long.content = std::string(1'048'577, 'x');
  MARVEK_EXPECT_LIMIT(server::edit_history(db, too_long));
  // Seq 10 holds the event of the first edit. The new event cannot be inserted, so the change to
  // message 2 must be undone with it, which the last comparison checks.
  EXPECT_FALSE(server::edit_history(db, edit_of(2, 10)));
  auto bad_event = edit_of(2, 31);
  bad_event.event.author_name = std::string(1'025, 'n');
  MARVEK_EXPECT_LIMIT(server::edit_history(db, bad_event));
  MARVEK_EXPECT_LIMIT(server::edit_history(db, edit_of(kMaxSeq + 1, 32)));
  EXPECT_EQ(count(db, "history_messages"), before);
  EXPECT_EQ(message_columns(db, 2), second);

  // A deleted message can no longer be edited.
  EXPECT_EQ(remove(db, delete_of(2, 40, std::nullopt, 1)), ServerStoreReply(hreply::Done{}));
  EXPECT_EQ(edit(db, edit_of(2, 41)), ServerStoreReply(hreply::NotFound{}));
  EXPECT_EQ(kind_at(db, 41), 3);
}

// A delete empties the content and the reply reference but keeps the row, so its seq stays taken.
// As with edits, a refusal fills the event's seq with a void row.
inline void DeletesLeaveTombstones(server::ServerDatabase& db) {
  append_all(db, 1, 3);
  HistoryRow bobs = message(4);
  bobs.author_account = "bob";
  bobs.reply_to = 1;
  MARVEK_EXPECT_OK(server::append_history(db, bobs));
  // Gives message 1 an edit history first: format 2, one edit, edited_ms 1009. The tombstone below
  // has to show the same values.
  EXPECT_EQ(edit(db, edit_of(1, 9)), ServerStoreReply(hreply::Done{}));

  EXPECT_EQ(remove(db, delete_of(1, 10, "ann", 7)), ServerStoreReply(hreply::Done{}));
  // The tombstone keeps its format, edits, edit time and author.
  EXPECT_EQ(message_columns(db, 1),
            (sql::Row{std::string(), std::int64_t{2}, std::int64_t{1009}, std::int64_t{1},
                      std::int64_t{1010}, std::int64_t{7}, nullptr, std::string("ann")}));
  EXPECT_EQ(kind_at(db, 10), 2);
  // Message 4 is bob's, so ann's request is answered NotFound, the same reply as for a message
  // that does not exist.
  EXPECT_EQ(remove(db, delete_of(4, 11, "ann", 7)), ServerStoreReply(hreply::NotFound{}));
  EXPECT_EQ(kind_at(db, 11), 3);
  EXPECT_EQ(remove(db, delete_of(4, 12, std::nullopt, 5)), ServerStoreReply(hreply::Done{}));
  // The row was appended as a reply to 1; the delete sets the reference to NULL.
  EXPECT_EQ(message_columns(db, 4).at(6), sql::Value(nullptr));
  // A second delete keeps the first time and reason.
  EXPECT_EQ(remove(db, delete_of(1, 13, std::nullopt, 8)), ServerStoreReply(hreply::NotFound{}));
  EXPECT_EQ(kind_at(db, 13), 3);
  EXPECT_EQ(message_columns(db, 1).at(4), sql::Value(std::int64_t{1010}));
  EXPECT_EQ(message_columns(db, 1).at(5), sql::Value(std::int64_t{7}));
  // Seq 10 is the delete event itself. Only messages can be deleted, so an event counts as not
  // found even without an author check.
  EXPECT_EQ(remove(db, delete_of(10, 14, std::nullopt, 8)), ServerStoreReply(hreply::NotFound{}));
  // An event seq already used fails the whole request: the message stays live.
  EXPECT_FALSE(server::delete_history(db, delete_of(2, 10, std::nullopt, 1)));
  EXPECT_EQ(message_columns(db, 2).at(4), sql::Value(nullptr));
  EXPECT_EQ(message_columns(db, 2).at(0), sql::Value(std::string("body 2")));
}

// Deletes an author's live messages in all conversations at once and returns how many were
// changed. Already deleted rows, events and messages of format 4 are left alone.
inline void TombstoningAnAuthor(server::ServerDatabase& db) {
  append_all(db, 1, 3);
  append_all(db, 1, 1, "other");
  MARVEK_EXPECT_OK(server::append_history(db, message(4)));
  // Message 4 is deleted beforehand at 1005 with reason 1, to show that the bulk delete does not
  // overwrite an older tombstone.
  EXPECT_EQ(remove(db, delete_of(4, 5, std::nullopt, 1)), ServerStoreReply(hreply::Done{}));
  HistoryRow kept = message(6);
  kept.format = 4;
  MARVEK_EXPECT_OK(server::append_history(db, kept));
  HistoryRow bobs = message(7);
  bobs.author_account = "bob";
  MARVEK_EXPECT_OK(server::append_history(db, bobs));

  // Counts 1, 2 and 3 in "c" and 1 in "other". Message 4 is already deleted, 5 is an event, 6 has
  // format 4 and 7 is bob's. A second run finds nothing left and returns 0.
  EXPECT_EQ(server::tombstone_author(db, "ann", 77).value(), 4u);  // three here, one elsewhere
  EXPECT_EQ(server::tombstone_author(db, "ann", 78).value(), 0u);
  const auto reasons = rows(db,
                            "SELECT seq, deleted_ms, delete_reason FROM history_messages WHERE "
                            "conversation = 'c' AND deleted_ms IS NOT NULL ORDER BY seq");
  ASSERT_EQ(reasons.size(), 4u);
  EXPECT_EQ(reasons[3], (sql::Row{std::int64_t{4}, std::int64_t{1005}, std::int64_t{1}}));
  // The bulk delete writes the time it was given, 77, and reason 3; the cases see reason 2 from
  // expiry and the request's own reason from a single delete.
  EXPECT_EQ(reasons[0], (sql::Row{std::int64_t{1}, std::int64_t{77}, std::int64_t{3}}));
  EXPECT_EQ(kind_at(db, 5), 2);
  EXPECT_EQ(message_columns(db, 6).at(0), sql::Value(std::string("body 6")));
  EXPECT_EQ(message_columns(db, 7).at(0), sql::Value(std::string("body 7")));
  MARVEK_EXPECT_LIMIT(server::tombstone_author(db, std::string(65, 'a'), 1));
  EXPECT_EQ(server::tombstone_author(db, std::string(64, 'a'), 1).value(), 0u);
}

// Without a cursor the listing starts at the first grant. With one it continues after the grant
// named by conversation, account and start.
inline std::vector<AccessGrant> grants(server::ServerDatabase& db,
                                       std::optional<ipc::server::AccessCursor> after = {}) {
  auto got = server::list_access(db, after);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : std::vector<AccessGrant>{};
}

// Adding a direct conversation never replaces one: a taken id or pair is passed over without an
// error, so success does not mean the record was added. Setting access replaces all ranges of one
// account in one conversation.
inline void DirectsAndAccessGrants(server::ServerDatabase& db) {
  MARVEK_EXPECT_OK(server::add_direct(db, "d1", "ann", "bob"));
  MARVEK_EXPECT_OK(server::add_direct(db, "d1", "ann", "bob"));
  MARVEK_EXPECT_OK(server::add_direct(db, "d2", "ann", "bob"));  // the pair is taken
  MARVEK_EXPECT_OK(server::add_direct(db, "d1", "cat", "dan"));  // the id is taken
  MARVEK_EXPECT_OK(server::add_direct(db, "d3", "bob", "ann"));  // pairs are ordered
  EXPECT_EQ(server::list_directs(db, std::nullopt).value(),
            (std::vector<ipc::server::DirectRecord>{{"d1", "ann", "bob"}, {"d3", "bob", "ann"}}));
  const std::string id64(64, 'i');
  MARVEK_EXPECT_OK(server::add_direct(db, id64, id64, id64));
  // Puts the 65-character text into each of the three fields in turn, so a limit missing on any
  // one of them is noticed.
  for (int field = 0; field < 3; ++field) {
    std::string values[3] = {"x", "y", "z"};
    values[field] = std::string(65, 'i');
    MARVEK_EXPECT_LIMIT(server::add_direct(db, values[0], values[1], values[2]));
  }
  // The records are "d1", "d3" and the one with 64-character ids.
  EXPECT_EQ(count(db, "history_directs"), 3);

  MARVEK_EXPECT_OK(server::set_access(db, "c", "ann", {{1, 10}, {20, std::nullopt}}));
  // Two ranges start at 3: the first, ending at 9, is kept and the second is dropped. The reversed
  // range 9 to 2 is stored as it stands.
  MARVEK_EXPECT_OK(server::set_access(db, "c", "bob", {{3, 9}, {3, 12}, {9, 2}}));
  EXPECT_EQ(grants(db), (std::vector<AccessGrant>{{"c", "ann", 1, 10},
                                                  {"c", "ann", 20, std::nullopt},
                                                  {"c", "bob", 3, 9},
                                                  {"c", "bob", 9, 2}}));
  MARVEK_EXPECT_OK(server::set_access(db, "c", "ann", {{5, 7}}));
  EXPECT_EQ(grants(db).front(), (AccessGrant{"c", "ann", 5, 7}));
  // A range that cannot be stored rolls the replacement back; so does one range too many.
  MARVEK_EXPECT_LIMIT(server::set_access(db, "c", "ann", {{6, 8}, {kMaxSeq + 1, std::nullopt}}));
  MARVEK_EXPECT_LIMIT(server::set_access(db, "c", "ann", {{6, kMaxSeq + 1}}));
  // Ranges 0 to 64 are 65, one more than an account may have in a conversation.
  std::vector<AccessRange> many;
  for (std::uint64_t i = 0; i < 65; ++i) many.push_back({i, i});
  MARVEK_EXPECT_LIMIT(server::set_access(db, "c", "ann", many));
  MARVEK_EXPECT_LIMIT(server::set_access(db, std::string(65, 'c'), "ann", {}));
  MARVEK_EXPECT_LIMIT(server::set_access(db, "c", std::string(65, 'a'), {}));
  EXPECT_EQ(grants(db).front(), (AccessGrant{"c", "ann", 5, 7}));
  // Still one grant of ann's and two of bob's: none of the refused calls removed the old range or
  // left part of the new ones.
  EXPECT_EQ(count(db, "history_access"), 3);
  // Leaves the 64 ranges that are allowed, and the last one now starts at the largest storable
  // seq. With bob's two grants that makes 66 rows.
  many.pop_back();
  many.back().start_seq = kMaxSeq;
  MARVEK_EXPECT_OK(server::set_access(db, "c", "ann", many));
  EXPECT_EQ(count(db, "history_access"), 66);
  // An empty list takes all of ann's ranges away and leaves bob's.
  MARVEK_EXPECT_OK(server::set_access(db, "c", "ann", {}));
  EXPECT_EQ(count(db, "history_access"), 2);
}

// Reads seqs 1 to 150 from every kind of anchor. has_older and has_newer tell whether further rows
// lie beyond the page inside the ranges the reader may see, so rows outside those ranges never set
// them.
inline void PagesByAnchor(server::ServerDatabase& db) {
  append_all(db, 1, 150);
  namespace anchor = ipc::server::anchor;
  using P = ipc::server::reply::Page;
  auto latest = page(db, anchor::Latest{}, 100);
  EXPECT_EQ(seqs(latest), span_of(51, 150));
  EXPECT_TRUE(latest.has_older);
  EXPECT_FALSE(latest.has_newer);
  EXPECT_EQ(latest.rows.front(), (message(51)));  // no key or hash was stored
  // A limit of 0 is raised to one row, and the 500 below is held to 100.
  EXPECT_EQ(page(db, anchor::Latest{}, 0).rows.size(), 1u);
  EXPECT_EQ(page(db, anchor::Latest{}, 500).rows.size(), 100u);

  struct Case {
    const char* what;
    ipc::server::PageAnchor at;
    std::uint32_t limit;
    std::vector<std::uint64_t> rows;
    bool has_older, has_newer;
  };
  // Before and After leave out the anchor and take the rows nearest to it: before 100 with limit 3
  // gives 97 to 99. Around splits its limit: with 5, two rows come before the anchor and three
  // from the anchor on. A short side is not made up from the other, so around 1 gives only 1, 2
  // and 3.
  const Case cases[] = {
      {"before 0", anchor::Before{0}, 5, {}, false, true},
      {"before 1", anchor::Before{1}, 5, {}, false, true},
      {"before 3", anchor::Before{3}, 5, {1, 2}, false, true},
      {"before 100", anchor::Before{100}, 3, {97, 98, 99}, true, true},
      {"before the end", anchor::Before{kAllSeqs}, 2, {149, 150}, true, false},
      {"after 10", anchor::After{10}, 3, {11, 12, 13}, true, true},
      {"after the last", anchor::After{150}, 3, {}, true, false},
      {"after 0", anchor::After{0}, 2, {1, 2}, false, true},
      {"after the end", anchor::After{kAllSeqs}, 2, {}, true, false},
      {"around 50", anchor::Around{50}, 5, {48, 49, 50, 51, 52}, true, true},
      {"around 50, one row", anchor::Around{50}, 1, {50}, true, true},
      {"around 150, one row", anchor::Around{150}, 1, {150}, true, false},
      {"around 1", anchor::Around{1}, 5, {1, 2, 3}, false, true},
      {"around 0", anchor::Around{0}, 4, {1, 2}, false, true},
  };
  for (const Case& c : cases) {
    const P got = page(db, c.at, c.limit);
    EXPECT_EQ(seqs(got), c.rows) << c.what;
    EXPECT_EQ(got.has_older, c.has_older) << c.what;
    EXPECT_EQ(got.has_newer, c.has_newer) << c.what;
  }

  // Only the reader's ranges are read, newest first for Latest.
  const std::vector<SeqRange> two = {{10, 20}, {30, 40}};
  // The rows 41 to 150 lie outside both ranges, so the newest readable row is 40 and the page is
  // 36 to 40.
  auto ranged = page(db, anchor::Latest{}, 5, two);
  EXPECT_EQ(seqs(ranged), span_of(36, 40));
  EXPECT_TRUE(ranged.has_older);
  // The second range holds 11 rows, so a page of 15 takes its last 4 from the first range and
  // crosses the gap.
  std::vector<std::uint64_t> fifteen = span_of(17, 20);
  for (std::uint64_t seq : span_of(30, 40)) fifteen.push_back(seq);
  EXPECT_EQ(seqs(page(db, anchor::Latest{}, 15, two)), fifteen);
  // The anchor 25 lies in the gap and need not be readable. Two rows are taken below it and two
  // above.
  auto around = page(db, anchor::Around{25}, 4, two);
  EXPECT_EQ(seqs(around), (std::vector<std::uint64_t>{19, 20, 30, 31}));
  EXPECT_TRUE(around.has_older && around.has_newer);
  // Seqs 41 to 150 exist, but has_newer must stay false, or the reader would learn of rows outside
  // the granted ranges.
  auto gap = page(db, anchor::After{40}, 5, two);
  EXPECT_TRUE(gap.rows.empty());
  EXPECT_TRUE(gap.has_older);
  EXPECT_FALSE(gap.has_newer);
  // No ranges means nothing may be read, and both flags are false although the conversation has
  // 150 rows.
  auto none = page(db, anchor::Latest{}, 5, {});
  EXPECT_TRUE(none.rows.empty());
  EXPECT_FALSE(none.has_older || none.has_newer);
  // A reversed range covers no seq and is not an error.
  EXPECT_TRUE(page(db, anchor::Latest{}, 5, {{200, 100}}).rows.empty());
  EXPECT_TRUE(page(db, anchor::Latest{}, 5, {{5, 5}}, 1'000'000, "d").rows.empty());

  MARVEK_EXPECT_LIMIT(server::read_page(
      db, hrequest::ReadPage{std::string(65, 'c'), anchor::Latest{}, 5, {{0, kAllSeqs}}, 100}));
  // A name of exactly 64 characters passes the check; the conversation has no rows, which is no
  // error either.
  EXPECT_TRUE(server::read_page(
      db, hrequest::ReadPage{std::string(64, 'c'), anchor::Latest{}, 5, {{0, kAllSeqs}}, 100}));

  // The last storable seq: nothing lies after it, whatever the window's end is bound as.
  append_all(db, kMaxSeq, kMaxSeq, "e");
  auto top = page(db, anchor::After{kMaxSeq}, 5, {{0, kAllSeqs}}, 1'000'000, "e");
  EXPECT_TRUE(top.rows.empty());
  EXPECT_TRUE(top.has_older);
  EXPECT_EQ(seqs(page(db, anchor::Around{kMaxSeq}, 5, {{0, kAllSeqs}}, 1'000'000, "e")),
            std::vector<std::uint64_t>{kMaxSeq});
  EXPECT_EQ(seqs(page(db, anchor::Latest{}, 5, {{kMaxSeq, kAllSeqs}}, 1'000'000, "e")),
            std::vector<std::uint64_t>{kMaxSeq});
}

// The budget counts content bytes: the rows have 100 each, and a budget of 300 holds exactly
// three. A page drops rows from the end farthest from its anchor but always keeps one, even with a
// budget of 0.
inline void PagesKeepToTheirBudget(server::ServerDatabase& db) {
  namespace anchor = ipc::server::anchor;
  for (std::uint64_t seq = 1; seq <= 9; ++seq) {
    HistoryRow row = message(seq);
    row.content = std::string(100, 'a');
    MARVEK_EXPECT_OK(server::append_history(db, row));
  }
  // s - 2 first (the newer part is smaller), then s + 2 (equal parts), then s - 1.
  auto trimmed = page(db, anchor::Around{5}, 5, {{0, kAllSeqs}}, 250);
  // The page starts as 3 to 7 with 500 bytes. Dropping 3, 7 and 4 in that order leaves 400, 300
  // and then 200, the first sum within 250. A budget of 300 stops one step sooner, with 4 to 6.
  EXPECT_EQ(seqs(trimmed), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_TRUE(trimmed.has_older && trimmed.has_newer);
  EXPECT_EQ(seqs(page(db, anchor::Around{5}, 5, {{0, kAllSeqs}}, 300)),
            (std::vector<std::uint64_t>{4, 5, 6}));
  auto one = page(db, anchor::Around{5}, 5, {{0, kAllSeqs}}, 0);
  EXPECT_EQ(seqs(one), std::vector<std::uint64_t>{5});
  // Seq 3 is kept because it is nearest to the anchor. The dropped rows must set has_newer, or a
  // reader paging forward would stop here.
  auto newer_only = page(db, anchor::After{2}, 5, {{0, kAllSeqs}}, 0);
  EXPECT_EQ(seqs(newer_only), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(newer_only.has_older && newer_only.has_newer);
  // For the latest page the newest row is the one to keep, and the trimmed ones count as older.
  auto latest = page(db, anchor::Latest{}, 3, {{0, 9}}, 0);
  EXPECT_EQ(seqs(latest), std::vector<std::uint64_t>{9});
  EXPECT_TRUE(latest.has_older);
  EXPECT_FALSE(latest.has_newer);

  // Stored values outside their fields read as 0, not as their largest value.
  script(db,
         "INSERT INTO history_messages (conversation, seq, kind, target, author_user_id, "
         "author_name, format, content, reply_to, sent_ms, edits, delete_reason, deleted_ms, "
         "idempotency_key, body_hash) VALUES ('odd', 3, 7, -4, 4294967296, 'x', 300, 'c', -1, "
         "-9, -1, -2, 5, 'k', 'h'), ('odd', -3, 1, NULL, -1, 'y', -1, '', NULL, 0, 4294967296, "
         "NULL, NULL, NULL, NULL)");
  auto odd = page(db, anchor::Latest{}, 5, {{0, kAllSeqs}}, 1'000, "odd");
  ASSERT_EQ(odd.rows.size(), 1u);
  // Fields not set here must read back as their defaults: the format of 300 and the edits of -1 do
  // not fit, and the key and hash stored in the row are not part of a page.
  HistoryRow expected;
  expected.conversation = "odd";
  expected.seq = 3;
  expected.kind = HistoryRowKind::Ordinary;
  expected.target = 0;
  expected.author_user_id = 0;
  expected.author_name = "x";
  expected.content = "c";
  // The stored -1 becomes a present 0, not an absent reference. The negative sent_ms below stays
  // as it is, because that field is signed.
  expected.reply_to = 0;
  expected.sent_ms = -9;
  expected.delete_reason = 0;
  expected.deleted_ms = 5;
  EXPECT_EQ(odd.rows[0], expected);
  EXPECT_FALSE(odd.has_older);  // the stored -3 lies outside every window
}

// A budget of u32::MAX over 100 rows of 1 MiB is held to 8 MiB, so the page fits a reply frame.
inline void OversizedPagesAreTrimmed(server::ServerDatabase& db) {
  // One statement lets the database build the 100 large bodies itself, so they need not be sent to
  // it as parameters or literals.
  script(
      db,
      "INSERT INTO history_messages (conversation, seq, kind, author_name, format, "
      "content, sent_ms) SELECT 'big', s, 0, 'n', 0, " +
          repeated_x(db, 1'048'576) + ", 1 FROM (SELECT 1 AS s" +
          [] {
            std::string more;
            for (int s = 2; s <= 100; ++s) more += " UNION ALL SELECT " + std::to_string(s);
            return more;
          }() +
          ") AS seqs");
  // Eight bodies of 1 MiB fill the 8 MiB exactly, so the newest eight rows remain, 93 to 100.
  auto got = page(db, ipc::server::anchor::Latest{}, 100, {{0, kAllSeqs}},
                  std::numeric_limits<std::uint32_t>::max(), "big");
  EXPECT_EQ(got.rows.size(), 8u);
  EXPECT_EQ(seqs(got), span_of(93, 100));
  EXPECT_TRUE(got.has_older);
  // Moves the page into the reply, so the checks on its rows and flags have to come before this
  // line.
  const auto frame = ipc::server::encode_store_reply(1, ServerStoreReply(std::move(got)));
  ASSERT_TRUE(frame) << frame.error().debug();
  EXPECT_LT(frame->size(), 12u * 1'048'576);
}

// The markers come back ordered by conversation, which the comparisons below depend on.
inline std::vector<ConversationSeq> markers(server::ServerDatabase& db, const std::string& who) {
  auto got = server::list_read_markers(db, who);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : std::vector<ConversationSeq>{};
}

// Setting a marker or raising a head keeps the larger of the stored and the given seq, so a late
// or repeated request cannot move it back. Both accept seqs up to kMaxSeq.
inline void MarkersAndHeadsOnlyMoveForward(server::ServerDatabase& db) {
  EXPECT_TRUE(markers(db, "ann").empty());
  // The 10 is set first and the 5 after it; the marker stays at 10.
  for (std::uint64_t seq : {10, 5}) MARVEK_EXPECT_OK(server::set_read_marker(db, "ann", "c", seq));
  EXPECT_EQ(markers(db, "ann"), (std::vector<ConversationSeq>{{"c", 10}}));
  MARVEK_EXPECT_OK(server::set_read_marker(db, "ann", "c", 11));
  MARVEK_EXPECT_OK(server::set_read_marker(db, "ann", "b", kMaxSeq));
  MARVEK_EXPECT_OK(server::set_read_marker(db, "bob", "c", 1));
  EXPECT_EQ(markers(db, "ann"), (std::vector<ConversationSeq>{{"b", kMaxSeq}, {"c", 11}}));
  MARVEK_EXPECT_LIMIT(server::set_read_marker(db, "ann", "c", kMaxSeq + 1));
  MARVEK_EXPECT_LIMIT(server::set_read_marker(db, std::string(65, 'a'), "c", 1));
  MARVEK_EXPECT_LIMIT(server::set_read_marker(db, "ann", std::string(65, 'c'), 1));
  MARVEK_EXPECT_LIMIT(server::list_read_markers(db, std::string(65, 'a')));
  // Writes a seq the store itself would not accept; it reads back as 0 and does not turn into a
  // huge unsigned number.
  script(db, "UPDATE history_read_markers SET seq = -7 WHERE account = 'bob'");
  EXPECT_EQ(markers(db, "bob"), (std::vector<ConversationSeq>{{"c", 0}}));
  // One reply holds the first 100,000 by conversation; there is no cursor.
  script(db, (db.backend() == sql::Backend::Sqlite
                  ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "100001) INSERT INTO history_read_markers SELECT 'many', printf('c%06d', i), "
                    "i FROM n"
                  : "INSERT INTO history_read_markers SELECT 'many', 'c' || lpad(i::text, 6, "
                    "'0'), i FROM generate_series(1, 100001) i"));
  // Of the 100,001 markers inserted the last, c100001, is left out. The numbers are padded to six
  // digits so that text order and number order agree.
  const auto many = markers(db, "many");
  ASSERT_EQ(many.size(), 100'000u);
  EXPECT_EQ(many.back(), (ConversationSeq{"c100000", 100'000}));

  // This conversation has no messages; its head of 100 is listed from the raised value alone, and
  // the later 50 does not lower it.
  MARVEK_EXPECT_OK(server::raise_head(db, "live", 100));
  MARVEK_EXPECT_OK(server::raise_head(db, "live", 50));
  MARVEK_EXPECT_LIMIT(server::raise_head(db, "live", kMaxSeq + 1));
  MARVEK_EXPECT_LIMIT(server::raise_head(db, std::string(65, 'c'), 1));
  append_all(db, 1, 7, "seven");
  MARVEK_EXPECT_OK(server::raise_head(db, "seven", 12));
  append_all(db, 1, 20, "twenty");
  MARVEK_EXPECT_OK(server::raise_head(db, "twenty", 12));
  append_all(db, 1, 3, "rows");
  // A head is the larger of the raised value and the highest stored seq: "seven" has rows up to 7
  // and was raised to 12, "twenty" has rows up to 20, and "rows" was never raised.
  EXPECT_EQ(
      server::list_heads(db, std::nullopt).value(),
      (std::vector<ConversationSeq>{{"live", 100}, {"rows", 3}, {"seven", 12}, {"twenty", 20}}));
  // The cursor is exclusive: "rows" itself is not listed again.
  EXPECT_EQ(server::list_heads(db, "rows").value(),
            (std::vector<ConversationSeq>{{"seven", 12}, {"twenty", 20}}));
}

// Days are held between 1 and 36,500, both when a policy is written and when a stored number is
// too low. Setting no policy deletes the row, and doing so for a conversation without one
// succeeds.
inline void RetentionPolicies(server::ServerDatabase& db) {
  namespace retention = ipc::server::retention;
  using ipc::server::RetentionEntry;
  MARVEK_EXPECT_OK(server::set_retention(db, "a", retention::Days{0}));
  MARVEK_EXPECT_OK(server::set_retention(db, "b", retention::Days{40'000}));
  MARVEK_EXPECT_OK(server::set_retention(db, "c", retention::Off{}));
  MARVEK_EXPECT_OK(server::set_retention(db, "d", retention::Forever{}));
  MARVEK_EXPECT_OK(server::set_retention(db, "e", retention::Days{30}));
  MARVEK_EXPECT_OK(server::set_retention(db, "e", std::nullopt));
  MARVEK_EXPECT_OK(server::set_retention(db, "never set", std::nullopt));
  MARVEK_EXPECT_LIMIT(server::set_retention(db, std::string(65, 'c'), retention::Off{}));
  // Off is stored as "none", with NULL for the days as for "forever". The row of "e" is gone.
  EXPECT_EQ(rows(db, "SELECT mode, days FROM history_retention ORDER BY conversation"),
            (std::vector<sql::Row>{{std::string("days"), std::int64_t{1}},
                                   {std::string("days"), std::int64_t{36'500}},
                                   {std::string("none"), nullptr},
                                   {std::string("forever"), nullptr}}));
  // Rows another tool wrote.
  script(db,
         "INSERT INTO history_retention VALUES ('f', 'DAYS', 5), ('g', 'days', NULL), "
         "('h', 'days', -5), ('i', 'weekly', 3), ('', 'none', NULL)");
  // Mode names match by exact case, so 'DAYS' is unknown. An unknown mode or missing days reads as
  // Forever, under which nothing expires, while -5 days is raised to 1.
  EXPECT_EQ(server::list_retention(db, std::nullopt).value(),
            (std::vector<RetentionEntry>{{"a", retention::Days{1}},
                                         {"b", retention::Days{36'500}},
                                         {"c", retention::Off{}},
                                         {"d", retention::Forever{}},
                                         {"f", retention::Forever{}},
                                         {"g", retention::Forever{}},
                                         {"h", retention::Days{1}},
                                         {"i", retention::Forever{}}}));
  EXPECT_EQ(server::list_retention(db, "h").value().size(), 1u);
}

// Retention policies, heads and direct conversations page by 1,000 on their key.
inline void ListingsPageByTheirKey(server::ServerDatabase& db) {
  // Makes 2,500 numbers, enough for two full pages, a part of one and an empty one.
  const std::string numbers =
      db.backend() == sql::Backend::Sqlite
          ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
          : "WITH n(i) AS (SELECT generate_series(1, 2500)) ";
  // Pads to four digits: for 7 the last four characters of '00007' are '0007'. Without padding c10
  // would sort before c2 and the final cursor would not be c2500. The negative start counts from
  // the end on SQLite; PostgreSQL gets lpad instead.
  const std::string id = "'c' || substr('0000' || i, -4, 4)";
  const std::string id_pg = "'c' || lpad(i::text, 4, '0')";
  const std::string key = db.backend() == sql::Backend::Sqlite ? id : id_pg;
  script(db, numbers + "INSERT INTO history_heads SELECT " + key + ", i FROM n");
  script(db, numbers + "INSERT INTO history_retention SELECT " + key + ", 'forever', NULL FROM n");
  script(db, numbers + "INSERT INTO history_directs SELECT " + key + ", 'a' || i, 'b' FROM n");
  std::vector<std::size_t> heads, retained, directs;
  std::optional<std::string> after;
  // The fourth request starts from the last key and must return nothing. An empty page leaves the
  // cursor where it was, so the loop never starts over.
  for (int request = 0; request < 4; ++request) {
    auto page_of = server::list_heads(db, after).value();
    heads.push_back(page_of.size());
    if (!page_of.empty()) after = page_of.back().conversation;
  }
  // The next listing has to begin at its first key; with the old cursor c2500 its first page would
  // be empty.
  after.reset();
  for (int request = 0; request < 4; ++request) {
    auto page_of = server::list_retention(db, after).value();
    retained.push_back(page_of.size());
    if (!page_of.empty()) after = page_of.back().conversation;
  }
  after.reset();
  for (int request = 0; request < 4; ++request) {
    auto page_of = server::list_directs(db, after).value();
    directs.push_back(page_of.size());
    if (!page_of.empty()) after = page_of.back().conversation;
  }
  const std::vector<std::size_t> expected = {1000, 1000, 500, 0};
  EXPECT_EQ(heads, expected);
  EXPECT_EQ(retained, expected);
  EXPECT_EQ(directs, expected);
  EXPECT_EQ(after, "c2500");
}

// Only live messages sent before the cutoff expire, and format 4 is exempt. The batch limit lets a
// caller repeat the call until it returns 0.
inline void ExpiryInBatches(server::ServerDatabase& db) {
  for (std::uint64_t seq = 1; seq <= 5; ++seq) {
    HistoryRow row = message(seq);
    row.sent_ms = 100;
    row.reply_to = 1;
    MARVEK_EXPECT_OK(server::append_history(db, row));
  }
  // Not expirable: sent at the cutoff, deleted, an event, a void, format 4.
  HistoryRow at_cutoff = message(6);
  at_cutoff.sent_ms = 200;
  MARVEK_EXPECT_OK(server::append_history(db, at_cutoff));
  HistoryRow gone = message(7);
  gone.sent_ms = 100;
  MARVEK_EXPECT_OK(server::append_history(db, gone));
  EXPECT_EQ(remove(db, delete_of(7, 8, std::nullopt, 1)), ServerStoreReply(hreply::Done{}));
  // The event was sent at 1008, after the cutoff anyway. Moving it to 100 makes its kind the only
  // thing that keeps it from expiring.
  script(db, "UPDATE history_messages SET sent_ms = 100 WHERE seq = 8");
  MARVEK_EXPECT_OK(server::append_history(db, server::void_row("c", 9, 100)));
  HistoryRow kept = message(10);
  kept.sent_ms = 100;
  kept.format = 4;
  MARVEK_EXPECT_OK(server::append_history(db, kept));
  append_all(db, 1, 1, "other");

  EXPECT_EQ(server::count_expired(db, "c", 200).value(), 5u);
  // The cutoff is exclusive: the five messages were sent at exactly 100.
  EXPECT_EQ(server::count_expired(db, "c", 100).value(), 0u);
  EXPECT_EQ(server::expire_history(db, "c", 200, 999, 0).value(), 0u);
  // The lowest seqs go first, so the batch of two takes 1 and 2 and leaves 3 untouched.
  EXPECT_EQ(server::expire_history(db, "c", 200, 999, 2).value(), 2u);
  // Expired rows become tombstones with the given time 999 and reason 2. They lose body and reply
  // reference but keep format and author, as a deleted message does.
  EXPECT_EQ(rows(db,
                 "SELECT seq, content, reply_to, deleted_ms, delete_reason, format, "
                 "author_account FROM history_messages WHERE conversation = 'c' AND seq <= 3 "
                 "ORDER BY seq"),
            (std::vector<sql::Row>{{std::int64_t{1}, std::string(), nullptr, std::int64_t{999},
                                    std::int64_t{2}, std::int64_t{1}, std::string("ann")},
                                   {std::int64_t{2}, std::string(), nullptr, std::int64_t{999},
                                    std::int64_t{2}, std::int64_t{1}, std::string("ann")},
                                   {std::int64_t{3}, std::string("body 3"), std::int64_t{1},
                                    nullptr, nullptr, std::int64_t{1}, std::string("ann")}}));
  EXPECT_EQ(server::count_expired(db, "c", 200).value(), 3u);
  // The limit lies above the signed 32-bit range and must still work as a large one; the three
  // messages left are taken.
  EXPECT_EQ(server::expire_history(db, "c", 200, 999, 4'000'000'000u).value(), 3u);
  EXPECT_EQ(server::expire_history(db, "c", 200, 999, 10).value(), 0u);
  EXPECT_EQ(server::count_expired(db, "c", 200).value(), 0u);
  // Its message was sent at 1001 and would be due, but expiry works on one conversation at a time
  // and never touched it.
  EXPECT_EQ(server::count_expired(db, "other", 5'000).value(), 1u);
  EXPECT_EQ(message_columns(db, 6).at(0), sql::Value(std::string("body 6")));
  EXPECT_EQ(message_columns(db, 10).at(0), sql::Value(std::string("body 10")));
  MARVEK_EXPECT_LIMIT(server::count_expired(db, std::string(65, 'c'), 1));
  MARVEK_EXPECT_LIMIT(server::expire_history(db, std::string(65, 'c'), 1, 1, 1));
}

// Removing a conversation and purging an account clear different things: the first takes messages,
// markers, grants, policy and head, the second takes the account's grants and markers everywhere
// but leaves its messages.
inline void RemovingConversationsAndAccounts(server::ServerDatabase& db) {
  append_all(db, 1, 5);
  append_all(db, 1, 2, "keep");
  MARVEK_EXPECT_OK(server::add_direct(db, "c", "ann", "bob"));
  MARVEK_EXPECT_OK(server::set_access(db, "c", "ann", {{1, std::nullopt}}));
  MARVEK_EXPECT_OK(server::set_access(db, "keep", "ann", {{1, 2}}));
  MARVEK_EXPECT_OK(server::set_access(db, "keep", "bob", {{1, 2}}));
  MARVEK_EXPECT_OK(server::set_read_marker(db, "ann", "c", 3));
  MARVEK_EXPECT_OK(server::set_read_marker(db, "ann", "keep", 1));
  MARVEK_EXPECT_OK(server::set_retention(db, "c", ipc::server::retention::Off{}));
  MARVEK_EXPECT_OK(server::raise_head(db, "c", 40));

  MARVEK_EXPECT_LIMIT(server::remove_conversation(db, std::string(65, 'c')));
  // Removing a conversation that does not exist succeeds, so the call can be repeated.
  MARVEK_EXPECT_OK(server::remove_conversation(db, std::string(64, 'c')));
  MARVEK_EXPECT_OK(server::remove_conversation(db, "nothing here"));
  MARVEK_EXPECT_OK(server::remove_conversation(db, "c"));
  EXPECT_TRUE(page(db, ipc::server::anchor::Latest{}, 10).rows.empty());
  EXPECT_EQ(markers(db, "ann"), (std::vector<ConversationSeq>{{"keep", 1}}));
  EXPECT_TRUE(server::list_retention(db, std::nullopt).value().empty());
  // The head of 40 raised for "c" is gone too. The head of "keep" comes from its two messages.
  EXPECT_EQ(server::list_heads(db, std::nullopt).value(),
            (std::vector<ConversationSeq>{{"keep", 2}}));
  // The direct conversation record outlives its messages, so the pair ann and bob keeps the id
  // "c".
  EXPECT_EQ(server::list_directs(db, std::nullopt).value(),
            (std::vector<ipc::server::DirectRecord>{{"c", "ann", "bob"}}));
  EXPECT_EQ(grants(db).size(), 2u);

  MARVEK_EXPECT_LIMIT(server::purge_account(db, std::string(65, 'a')));
  MARVEK_EXPECT_OK(server::purge_account(db, "ann"));
  EXPECT_EQ(grants(db), (std::vector<AccessGrant>{{"keep", "bob", 1, 2}}));
  EXPECT_TRUE(markers(db, "ann").empty());
  // Both messages in "keep" were written by ann and remain after her account is purged.
  EXPECT_EQ(count(db, "history_messages"), 2);
  EXPECT_EQ(count(db, "history_directs"), 1);
}

// The cursor needs conversation, account and start together, because a page of 1,000 can end in
// the middle of one account's grants.
inline void AccessGrantsPageByTheirWholeKey(server::ServerDatabase& db) {
  std::vector<AccessRange> ranges;
  // Starts run from 0 to 590 in steps of 10, each range ending 5 later. The last one loses its
  // end, so the paging also carries an open range.
  for (std::uint64_t start = 0; start < 60; ++start) ranges.push_back({start * 10, start * 10 + 5});
  ranges.back().end_seq.reset();
  // 18 accounts in two conversations, 60 grants each: 2,160 grants.
  for (const std::string conversation : {"a", "b"}) {
    for (int account = 0; account < 18; ++account) {
      MARVEK_EXPECT_OK(
          server::set_access(db, conversation, "acc" + std::to_string(100 + account), ranges));
    }
  }
  std::vector<AccessGrant> all;
  std::optional<ipc::server::AccessCursor> after;
  std::vector<std::size_t> sizes;
  for (int request = 0; request < 4; ++request) {
    auto got = grants(db, after);
    sizes.push_back(got.size());
    if (got.empty()) break;
    // With only conversation and account here, the next page would skip the 20 grants of acc116
    // that start at 400 to 590.
    after = ipc::server::AccessCursor{got.back().conversation, got.back().account,
                                      got.back().start_seq};
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 160, 0}));
  ASSERT_EQ(all.size(), 2'160u);
  // The first page ends inside one (conversation, account) pair and the next continues there.
  EXPECT_EQ(all[999], (AccessGrant{"a", "acc116", 390, 395}));
  // Index 1000 is 16 full accounts of 60 grants plus 40, hence acc116 and start 400.
  EXPECT_EQ(all[1000], (AccessGrant{"a", "acc116", 400, 405}));
  EXPECT_EQ(all[59], (AccessGrant{"a", "acc100", 590, std::nullopt}));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& x, const auto& y) {
    return std::tie(x.conversation, x.account, x.start_seq) <
           std::tie(y.conversation, y.account, y.start_seq);
  }));
  MARVEK_EXPECT_LIMIT(
      server::list_access(db, ipc::server::AccessCursor{"a", "acc100", kMaxSeq + 1}));
  // "acc117" is the last account in "a", and none of its grants starts later than kMaxSeq, so the
  // listing moves on to the first grant in "b".
  EXPECT_EQ(grants(db, ipc::server::AccessCursor{"a", "acc117", kMaxSeq}).front(),
            (AccessGrant{"b", "acc100", 0, 5}));
  script(db,
         "UPDATE history_access SET start_seq = -3, end_seq = -4 WHERE conversation = 'a' "
         "AND account = 'acc100' AND start_seq = 0");
  // Both negative seqs read as 0. The end must stay present: read as missing, it would turn a
  // closed range into an open one.
  EXPECT_EQ(grants(db).front(), (AccessGrant{"a", "acc100", 0, 0}));
}

// Applies X to the name of each case, so the including tests can define one test per case for
// their engine. A new case function runs through this list only once its name is added here.
#define MARVEK_SERVER_HISTORY_CASES(X)    \
  X(AppendsAreIdempotentPerAuthorAndKey)  \
  X(AppendsKeepTheirLimits)               \
  X(EditsOnlyByTheAuthorAndBelowTheLimit) \
  X(DeletesLeaveTombstones)               \
  X(TombstoningAnAuthor)                  \
  X(DirectsAndAccessGrants)               \
  X(PagesByAnchor)                        \
  X(PagesKeepToTheirBudget)               \
  X(OversizedPagesAreTrimmed)             \
  X(MarkersAndHeadsOnlyMoveForward)       \
  X(RetentionPolicies)                    \
  X(ListingsPageByTheirKey)               \
  X(ExpiryInBatches)                      \
  X(RemovingConversationsAndAccounts)     \
  X(AccessGrantsPageByTheirWholeKey)

}  // namespace marvek::storage::testing

/*
 * Drives recovery, local paging, typing notices and read markers against a fixture client, by
 * calling the handlers directly and by passing updates through the client. Recovery tests start
 * from channel 5 seeded at sequence 10, call step to get a request pending, and build the replies
 * from that pending identity. A batch has to be applied before its page, as the page uses the
 * cursor the batch leaves. The local paging tests use pages without a server anchor, so no
 * recovery is seeded in them.
 */
#include "client/chat/history.hpp"

#include <gtest/gtest.h>

#include "client/chat/apply.hpp"
#include "client/chat/requests.hpp"
#include "client/chat/test_fixture.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/native/storage/chat_handover.hpp"

namespace marvek::client::chat {
namespace {

using client::ConnectionNotice;
using testing::id_of;

// Starts each test with an open channel whose recovery is seeded but has not asked for anything
// yet.
class ChatRecovery : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    entry().history = true;
    entry().capabilities = {"history/1", "typing/1"};
    // Must equal the conversation id in newest_local_page; otherwise the page is dropped as
    // outdated and no recovery state exists.
    channel(5).server_conversation_id = id_of(5);
    open(channel(5).id);
    c_.now_ms = 1'000;
    // The newest local page ends at sequence 10.
    HistoryRows page;
    page.identity = newest_local_page();
    MessageRecord stored;
    // The highest sequence in the page becomes the recovery position, so the first step asks for
    // what follows 10.
    stored.seq = 10;
    stored.message_id = 10;
    page.rows = {stored};
    apply_local_page(c_, 0, std::move(page));
    ASSERT_TRUE(state().needs_work);
    ASSERT_EQ(state().position, 10);
    ASSERT_EQ(channel(5).rows.size(), 1u);
    // Applying the page leaves a timeline notice, which would upset the tests that expect no
    // notices.
    c_.notices.clear();
  }

  PageContext newest_local_page() {
    PageContext id;
    id.server_id = "srv";
    id.conversation = channel(5).id;
    // Zero is still a present anchor. It turns on the connection checks and, with the conversation
    // id, the seeding.
    id.server_anchor = 0;
    id.storage_key = *client::storage_server_key(entry());
    id.generation = entry().generation;
    id.recovery_counter = entry().recovery_counter;
    id.conversation_id = id_of(5);
    id.request_token = c_.history_token;
    id.server_history = true;
    return id;
  }
  // Throws when channel 5 has no recovery state, so a missing seed shows up at once.
  client::HistoryRecovery& state() { return entry().history_recovery.at(channel(5).id); }
  std::optional<std::string> step(bool reset = false) {
    return continue_history_recovery(c_, 0, channel_position(5), reset);
  }
  // Needs a pending request, whose identity it copies. A refused batch leaves that request
  // pending, so another can be built right after it.
  RecoveryChanges batch(std::int64_t first, std::int64_t last, std::uint64_t bytes,
                        std::size_t changes = 0) {
    RecoveryChanges b;
    b.identity = *state().pending;
    b.first = first;
    b.last = last;
    b.bytes = bytes;
    for (std::size_t i = 0; i < changes; ++i) {
      // Message ids start at 100, clear of the stored row 10, so the deletions touch no loaded
      // row.
      b.changes.push_back({id_of(5), static_cast<std::int64_t>(100 + i), timeline::RowDeletion{}});
    }
    return b;
  }
  HistoryRows page(std::vector<std::int64_t> seqs) {
    HistoryRows p;
    p.identity = *state().pending;
    // Recovery pages of another kind are ignored by apply_recovery_page.
    p.anchor_kind = 2;
    for (auto s : seqs) {
      MessageRecord m;
      m.seq = s;
      m.message_id = s;
      m.text = "m" + std::to_string(s);
      p.rows.push_back(m);
    }
    return p;
  }
  std::vector<std::string> status_lines() const {
    std::vector<std::string> out;
    for (const auto& n : c_.notices) {
      // Timeline notices share the same list and are left out, so tests can compare the texts
      // alone.
      if (n.kind == ConnectionNotice::Kind::StatusLine) out.push_back(n.text);
    }
    return out;
  }
};

TEST_F(ChatRecovery, BatchesAreBoundedInChangesAndBytes) {
  // An empty result means no refusal, which is also what a step that sent nothing returns; the
  // pending request is therefore checked separately.
  ASSERT_EQ(step(true), std::nullopt);
  ASSERT_TRUE(state().pending);
  ASSERT_TRUE(commands_reach(1));
  // One change above the limit drops the whole batch before any state is written, so the same
  // request can still take the 50 that follow.
  apply_recovery_batch(c_, batch(11, 20, 100, 51));
  EXPECT_FALSE(state().scan_cursor);
  apply_recovery_batch(c_, batch(11, 20, 100, 50));
  EXPECT_EQ(state().scan_cursor, 11);
  EXPECT_EQ(state().end_marker, 20);
  EXPECT_EQ(state().received_bytes, 100u);
  // The deletions found no row to act on and are held for later, one entry for each.
  EXPECT_EQ(entry().pending_changes.size(), 50u);

  struct Case {
    std::uint64_t received;
    std::uint64_t bytes;
    bool accepted;
  };
  // The second case fits exactly, 1,732,608 + 2,461,696 = 4,194,304. One more byte received leaves
  // room for 2,461,695, one short of a full batch. The last case breaks the limit for a single
  // batch although the run has room.
  for (const auto& [received, bytes, accepted] : std::initializer_list<Case>{
           {0, kMaxBatchBytes, true},
           {kRunAskBytes, kMaxBatchBytes, true},
           {kRunAskBytes + 1, kMaxBatchBytes, false},
           {0, kMaxBatchBytes + 1, false},
       }) {
    SCOPED_TRACE(bytes);
    // An accepted case leaves its cursor behind, and with it the next batch would be refused
    // whatever its size.
    state().scan_cursor.reset();
    state().end_marker.reset();
    state().received_bytes = received;
    apply_recovery_batch(c_, batch(11, 20, bytes));
    EXPECT_EQ(state().scan_cursor.has_value(), accepted);
  }
}

TEST_F(ChatRecovery, PagesMustAdvanceAndWorkContinuesUntilTheEnd) {
  ASSERT_EQ(step(true), std::nullopt);
  // The cursor at 15 stays below the end at 20, so the page that follows cannot finish the run.
  apply_recovery_batch(c_, batch(15, 20, 10));
  apply_server_history_page(c_, page({11, 12, 15}));
  EXPECT_EQ(state().position, 15);
  EXPECT_TRUE(state().needs_work);
  // The next step went out at once, after the new position.
  ASSERT_TRUE(state().pending);
  EXPECT_EQ(state().pending->server_anchor, 15);
  // One step from the call above and one sent by the page itself.
  EXPECT_EQ(state().steps, 2u);
  // The stored row 10 plus 11, 12 and 15.
  EXPECT_EQ(channel(5).rows.size(), 4u);

  apply_recovery_batch(c_, batch(20, 20, 10));
  // Row 15 is not above the position 15, and that refuses the whole page, row 18 included.
  apply_server_history_page(c_, page({15, 18}));
  EXPECT_TRUE(state().failed);
  EXPECT_EQ(status_lines(), std::vector<std::string>{std::string(kNonAdvancing)});
  EXPECT_EQ(state().position, 15);
}

// A recovery step as the runtime hands it over: the page's changes first, then its rows.
TEST_F(ChatRecovery, AStepDeliveredByTheRuntimeEditsAndAdvances) {
  ASSERT_EQ(step(true), std::nullopt);
  // Copied because the page clears the pending request, while both events need its identity.
  const native::PageContext asked = *state().pending;
  native::ClientEvent changes;
  changes.update = client::ClientUpdate{client::update::RecoveryBatch{}};
  // Aims at message 10, the row loaded in SetUp, so the edit shows up in the first row's text and
  // time.
  native::HistoryChange edit{id_of(5), std::nullopt, 10, native::HistoryEdit{"fixed", {}, 900}};
  // Cursor and end are both 12, so a single page completes the recovery.
  changes.recovered = native::RecoveredChanges{asked, true, {edit}, 12, 300, 12};
  native::ClientEvent rows;
  rows.kind = 12;
  rows.update = client::ClientUpdate{client::update::ServerHistoryPage{}};
  native::TimelineMessage eleven;
  eleven.seq = eleven.server_seq = 11;
  eleven.text = "eleven";
  native::TimelineMessage twelve = eleven;
  twelve.seq = twelve.server_seq = 12;
  twelve.text = "twelve";
  rows.page = native::HistoryPageReady{2, asked, {eleven, twelve}, std::nullopt, std::nullopt};
  // The order matters: rows arriving before the changes would find no scan cursor and fail the
  // run.
  for (native::ClientEvent* event : {&changes, &rows}) {
    native::attach_chat_payload(*event);
    apply_handed_on(c_, std::move(*event->update));
  }
  EXPECT_EQ(state().position, 12);
  EXPECT_FALSE(state().needs_work);
  EXPECT_FALSE(state().failed);
  EXPECT_EQ(state().received_bytes, 300u);
  ASSERT_EQ(channel(5).rows.size(), 3u);
  EXPECT_EQ(channel(5).rows[0].text, "fixed");
  EXPECT_EQ(channel(5).rows[0].edited_ms, 900);
  EXPECT_EQ(channel(5).rows[1].text, "eleven");
  EXPECT_EQ(channel(5).rows[2].text, "twelve");
  EXPECT_TRUE(status_lines().empty());
}

TEST_F(ChatRecovery, RepliesForAConversationNoLongerOpenChangeNothing) {
  ASSERT_EQ(step(true), std::nullopt);
  // Kept by value to show that the late replies leave the request exactly as it was.
  const auto pending = state().pending;
  // Selecting another channel leaves channel 5's request pending, so replies can still be built
  // from it, but locate_page_target no longer accepts them.
  open(channel(6).id);
  apply_recovery_batch(c_, batch(11, 20, 10));
  apply_server_history_page(c_, page({11}));
  EXPECT_FALSE(state().scan_cursor);
  EXPECT_EQ(state().pending, pending);
  EXPECT_EQ(channel(5).rows.size(), 1u);
  EXPECT_TRUE(c_.notices.empty());
}

TEST_F(ChatRecovery, AnExhaustedRunRetries250MsLater) {
  // All 16 steps are spent while time and bytes are not, so the step limit alone stops the run.
  state().steps = kMaxRunSteps;
  state().start_time = c_.now_ms;
  // Without reset, which would set the steps back to zero and send a request.
  ASSERT_EQ(step(), std::nullopt);
  EXPECT_FALSE(state().pending);
  EXPECT_TRUE(state().retry_scheduled);
  EXPECT_EQ(state().retry_at, 1'250u);
  // The retry is due at 1,000 + 250: nothing happens one millisecond earlier.
  EXPECT_FALSE(client::expire_timed_state(c_, 1'249));
  EXPECT_TRUE(client::expire_timed_state(c_, 1'250));
  EXPECT_FALSE(state().retry_scheduled);
  // The retry began a new run and has already sent its first step.
  EXPECT_EQ(state().steps, 1u);
  EXPECT_TRUE(state().pending);
}

TEST_F(ChatRecovery, AnUnansweredStepTimesOut) {
  for (const bool progress : {false, true}) {
    SCOPED_TRACE(progress);
    c_.notices.clear();
    c_.now_ms = 1'000;
    // The reset clears the failure of the first pass and sets the base to the current position, so
    // both passes start alike.
    ASSERT_EQ(step(true), std::nullopt);
    ASSERT_TRUE(state().pending);
    // Moving the position past the base is what counts as progress in this run.
    if (progress) state().position = state().base_position + 1;
    const auto counter = entry().recovery_counter;
    // The step was sent at 1,000 and expires 30,000 ms later, at 31,000 and not before.
    EXPECT_FALSE(client::expire_timed_state(c_, 30'999));
    EXPECT_TRUE(state().pending);
    EXPECT_TRUE(client::expire_timed_state(c_, 31'000));
    // The raised counter makes a late reply to the expired step miss in locate_page_target. The
    // state's own start has to rise with it, or no further step could be sent.
    EXPECT_EQ(entry().recovery_counter, counter + 1);
    EXPECT_EQ(state().started_at, counter + 1);
    EXPECT_FALSE(state().pending);
    EXPECT_FALSE(channel(5).history_requesting);
    // A run that got somewhere is retried quietly; one that got nowhere fails and says so in a
    // status line.
    EXPECT_EQ(state().failed, !progress);
    EXPECT_EQ(state().retry_scheduled, progress);
    EXPECT_EQ(status_lines().size(), progress ? 0u : 1u);
    if (!progress) {
      EXPECT_EQ(status_lines()[0], kRecoveryTimedOut);
    }
  }
}

TEST_F(ChatRecovery, ALostConnectionResetsTheRunAndOutdatesItsReplies) {
  ASSERT_EQ(step(true), std::nullopt);
  // Saved before the loss, because the reset empties the pending request.
  const auto pending = *state().pending;
  client::apply_message_update(
      c_, {client::update::ConnectionLost{"srv", "gone", entry().generation, 1, 1}});
  EXPECT_FALSE(state().pending);
  // Work remains, but with no start the recovery waits for a newest local page to seed it again.
  EXPECT_FALSE(state().started_at);
  EXPECT_TRUE(state().needs_work);
  // The saved identity no longer resolves, so a late batch or page for it changes nothing.
  EXPECT_FALSE(locate_page_target(c_, "srv", pending));
}

TEST_F(ChatRecovery, ANewestPageRequestContinuesTheRecovery) {
  // An empty request stands for the newest page, and here it sends a recovery step.
  ASSERT_EQ(request_open_conversation_history(c_, {}), std::nullopt);
  ASSERT_TRUE(state().pending);
  EXPECT_TRUE(state().pending->recovery);
  // A plain request drops the recovery's page.
  ASSERT_EQ(request_open_conversation_history(c_, {1, 10}), std::nullopt);
  EXPECT_FALSE(state().pending);
  // The flag now belongs to the plain request, which is still unanswered.
  EXPECT_TRUE(channel(5).history_requesting);
}

// A local history that could not give the open conversation its first page (started on a full
// disk) asks for it again once it stores again; a conversation that has its page does not.
using HistoryBack = testing::ChatFixture;

TEST_F(HistoryBack, TheOpenConversationWithoutAPageAsksAgainWhenTheHistoryStores) {
  open(channel(5).id);
  // No older cursor means the conversation never got its first page.
  ASSERT_FALSE(channel(5).before_seq);
  client::apply_message_update(c_, {client::update::LocalHistoryFailed{"disk full"}});
  ASSERT_FALSE(channel(5).history_requesting);
  client::apply_message_update(c_, {client::update::LocalHistoryRestored{}});
  EXPECT_TRUE(channel(5).history_requesting);

  // The flag is cleared by hand so that a second request would show, and the cursor marks the page
  // as received.
  channel(5).history_requesting = false;
  channel(5).before_seq = 40;
  client::apply_message_update(c_, {client::update::LocalHistoryRestored{}});
  EXPECT_FALSE(channel(5).history_requesting);
}

TEST_F(ChatRecovery, TypingNoticesAreSpacedThreeSeconds) {
  // The two gaps lie on either side of the limit: 2,999 ms sends no second notice, 3,000 ms does.
  for (const std::uint64_t gap : {2'999u, 3'000u}) {
    SCOPED_TRACE(gap);
    const auto before = commands().size();
    // Forgets the notice of the previous pass, so the first call of each pass sends one.
    c_.typing_notice.reset();
    c_.now_ms = 10'000;
    refresh_typing_state(c_, true);
    c_.now_ms += gap;
    refresh_typing_state(c_, true);
    const std::size_t expected = gap < kTypingSpacingMs ? 1 : 2;
    // Waits for the expected number first; the exact comparison after it catches one too many.
    ASSERT_TRUE(commands_reach(before + expected));
    EXPECT_EQ(commands().size(), before + expected);
  }
  // An emptied composer forgets the notice; a channel without Text message sends none.
  refresh_typing_state(c_, false);
  EXPECT_FALSE(c_.typing_notice);
  entry().channel_permissions[5] = 0;
  refresh_typing_state(c_, true);
  EXPECT_FALSE(c_.typing_notice);
}

TEST_F(ChatRecovery, ReadMarkersGoOnceRecoveryIsDoneAndOnlyForNewerMessages) {
  channel(5).unread = 3;
  // The fixture still has recovery work open, which holds the marker back and leaves the unread
  // count alone.
  send_read_marker(c_);
  EXPECT_EQ(channel(5).unread, 3u);
  state().needs_work = false;
  send_read_marker(c_);
  EXPECT_EQ(channel(5).unread, 0u);
  EXPECT_EQ(channel(5).read_marker, 10);
  ASSERT_TRUE(commands_reach(1));
  // Row 10 is already marked as read, so a second call sends no command.
  send_read_marker(c_);
  EXPECT_EQ(commands().size(), 1u);
}

// On a server without its own history: the local pages around a search hit and after it.
class LocalPages : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    open(channel(5).id);
  }
  // The identity has no server anchor or conversation id, so these pages seed no recovery and are
  // not sorted by id. The requested value is the anchor the page was asked for, and each missing
  // cursor means that side has no more rows.
  HistoryRows local_page(std::vector<std::int64_t> ids, std::int64_t requested,
                         std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
    HistoryRows p;
    p.identity.server_id = "srv";
    p.identity.conversation = channel(5).id;
    p.identity.storage_key = *client::storage_server_key(entry());
    p.identity.generation = entry().generation;
    p.identity.recovery_counter = entry().recovery_counter;
    p.identity.request_token = c_.history_token;
    p.requested = requested;
    p.next_before = before;
    p.next_after = after;
    for (const std::int64_t id : ids) {
      MessageRecord m;
      m.message_id = id;
      m.timestamp = id * 1'000;
      m.text = "m" + std::to_string(id);
      p.rows.push_back(m);
    }
    return p;
  }
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    // A row without a message id reads as -1.
    for (const auto& row : channel(5).rows) out.push_back(row.message_id.value_or(-1));
    return out;
  }
};

TEST_F(LocalPages, AHitsPageStandsApartFromTheNewestAndTheWalkForwardJoinsThem) {
  apply_local_page(c_, 0, local_page({40, 41, 42}, 0, 39, std::nullopt));
  ASSERT_EQ(ids(), (std::vector<std::int64_t>{40, 41, 42}));

  // Around an older hit: the window moves to it, with a cursor on each side.
  apply_local_page(c_, 3, local_page({10, 11, 12}, 11, 9, 13));
  // The hit's page replaces 40 to 42 rather than joining them, since the rows between 12 and 40
  // are not loaded.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(channel(5).before_seq, 9);
  EXPECT_EQ(channel(5).after_seq, 13);
  EXPECT_FALSE(channel(5).history_end_reached);

  // A page after another anchor than the newer cursor is not this window's.
  apply_local_page(c_, 2, local_page({30}, 29, std::nullopt, 31));
  // The window continues at 13 but this page was asked for at 29; joining it would hide a gap.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{10, 11, 12}));
  // The page after the cursor joins the window and reaches the newest rows.
  apply_local_page(c_, 2, local_page({13, 14}, 13, std::nullopt, std::nullopt));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{10, 11, 12, 13, 14}));
  EXPECT_FALSE(channel(5).after_seq);
  // The joined page carried no newer cursor, so nothing newer is left to load.
  EXPECT_TRUE(channel(5).history_end_reached);
}

TEST_F(LocalPages, TheNewestPageReplacesAWindowAroundAHit) {
  apply_local_page(c_, 0, local_page({40, 41, 42}, 0, 39, std::nullopt));
  apply_local_page(c_, 3, local_page({10, 11, 12}, 11, 9, 13));
  ASSERT_EQ(ids(), (std::vector<std::int64_t>{10, 11, 12}));
  // Back to the latest: the rows between the hit and the newest page are not there, so the hit's
  // window goes and the older cursor leads back through them.
  apply_local_page(c_, 0, local_page({40, 41, 42}, 0, 39, std::nullopt));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{40, 41, 42}));
  EXPECT_EQ(channel(5).before_seq, 39);
  EXPECT_TRUE(channel(5).history_end_reached);
}

// Where the server keeps channel history, a stored row the server never numbered reads back as
// it arrived, without an id: its local id would pass for the server's. A numbered row keeps its.
TEST_F(LocalPages, OnAHistoryServerAChannelsUnnumberedRowsHaveNoServerId) {
  entry().history = true;
  entry().capabilities = {"history/1"};
  HistoryRows page = local_page({41, 50}, 50, 40, std::nullopt);
  // Row 41 gets a sequence and row 50 does not, which is the difference the id check looks at.
  page.rows[0].seq = 41;
  apply_local_page(c_, 3, std::move(page));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{41, -1}));
  send_read_marker(c_);
  // The marker stops at 41, as the later row has no id to send.
  EXPECT_EQ(channel(5).read_marker, 41);
}

}  // namespace
}  // namespace marvek::client::chat

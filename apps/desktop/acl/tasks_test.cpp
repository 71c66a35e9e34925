/*
 * Runs the editor's two time-outs and the highlight fade on a headless app whose clock moves only
 * when a test advances it. Each test changes the Desktop through `with`, moves the clock, then
 * reads back the editor's state or the number of notifications. Counts are compared as differences
 * from a value taken just before the stretch of interest, because setting up and arming may notify
 * too.
 */
#include "acl/tasks.hpp"

#include <gtest/gtest.h>

#include "testing/origins.hpp"
#include "ui/headless.hpp"

namespace marvek::acl_editor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Keeps the subscription beside the counter, so the observation lasts as long as the entity that
// counts.
struct Watcher {
  int notifies = 0;
  ui::Subscription subscription;
};

// A Desktop with a connected server and an open permissions editor of generation 3, and an
// entity that counts the Desktop's notifications (each one is a redraw).
class AclTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = h_.app().new_entity<state::Desktop>([](ui::Context<state::Desktop>&) {
      state::Desktop d;
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = 7;
      entry.connection = client::client::ServerEntry::Connection::Connected;
      entry.own_session = 1;
      entry.users[1].session = 1;
      entry.users[1].stamp = 101;
      d.client.servers.push_back(std::move(entry));
      auto editor = std::make_unique<state::AclEditor>();
      editor->generation = 3;
      editor->model.channel_id = 5;
      // The server must already be in `d` here, because the origin is built from `d` by the
      // server's id.
      d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                               state::dialog::ChannelPermissions{5, std::move(editor)}};
      return d;
    });
    watcher_ = h_.app().new_entity<Watcher>([this](ui::Context<Watcher>& cx) {
      Watcher w;
      w.subscription = cx.observe(desktop_, [](Watcher& self, auto&&, auto&) { ++self.notifies; });
      return w;
    });
  }
  // Runs the app until it is idle after the update, so a task armed by `f` has reached its first
  // wait before the test moves the clock.
  template <class F>
  void with(F f) {
    desktop_.update(h_.app(),
                    [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
    h_.run_until_parked();
  }
  // Null once the dialog is closed. Fetched anew for each check, since an update may have replaced
  // or dropped the editor.
  state::AclEditor* editor() {
    auto& d = const_cast<state::Desktop&>(desktop_.read(h_.app()));
    if (!d.dialog) return nullptr;
    return std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor.get();
  }
  static state::AclEditor* ed(state::Desktop& d) {
    return std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor.get();
  }
  int notifies() { return watcher_.read(h_.app()).notifies; }
  // Leaves the editor as a sent query does: request pending, busy set, time-out armed. A failed
  // ASSERT leaves only the lambda, so the test itself would go on with nothing armed.
  void query(std::uint64_t n) {
    with([&](state::Desktop& d, auto& cx) {
      ASSERT_TRUE(core::admin::begin_request(ed(d)->model, n, core::admin::AclRequestMode::Load));
      ed(d)->busy = true;
      arm_query_timeout(d, n, cx);
    });
  }

  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  ui::Entity<Watcher> watcher_;
};

TEST_F(AclTasks, QueryTimeOutGivesUpOnlyAnUnansweredQuery) {
  query(40);
  h_.advance_clock(seconds(14));
  // The reply arrives in time: the client-event handling disarms the query's slot.
  with([&](state::Desktop& d, auto&) {
    (void)core::admin::accept_reply(ed(d)->model, core::admin::AclReply{40, std::string("x")});
    ed(d)->query_timeout = {};
  });
  const std::string status = editor()->model.status;
  // 14 s and 2 s make 16 s, past the 15 s limit, so a time-out that was still armed would have
  // changed the status by now.
  h_.advance_clock(seconds(2));
  EXPECT_EQ(editor()->model.status, status);

  query(41);
  h_.advance_clock(seconds(15));
  EXPECT_FALSE(state::pending_query(*editor()));
  EXPECT_FALSE(editor()->busy);
  EXPECT_TRUE(editor()->model.status_is_error);
  EXPECT_EQ(editor()->model.status,
            "No ACL response arrived. Your draft is retained. Wait for the earlier reply or "
            "reconnect before reloading.");
}

TEST_F(AclTasks, LookupTimeOutKeepsItsOwnSlotAndOnlyTheNewestCounts) {
  with([&](state::Desktop& d, auto& cx) { arm_lookup_timeout(d, 1, "ann", cx); });
  query(50);
  // The query's reply disarms the query's slot only.
  with([&](state::Desktop& d, auto&) { ed(d)->query_timeout = {}; });
  // Lookup 1 is armed at 0 s and would end at 15 s; lookup 2 is armed at 10 s and ends at 25 s.
  // The checks fall at 16 s and, nine seconds later, at 25 s.
  h_.advance_clock(seconds(10));
  with([&](state::Desktop& d, auto& cx) { arm_lookup_timeout(d, 2, "bob", cx); });
  h_.advance_clock(seconds(6));  // the first lookup's 15 s have passed
  EXPECT_EQ(editor()->pending_lookup, 2U);
  EXPECT_FALSE(editor()->model.status_is_error);

  // Even a stale time-out that escaped cancellation finds another number and does nothing.
  with([&](state::Desktop& d, auto& cx) { expire_account_lookup(d, 3, 1, cx); });
  EXPECT_EQ(editor()->pending_lookup, 2U);

  h_.advance_clock(seconds(9));
  EXPECT_FALSE(editor()->pending_lookup);
  EXPECT_EQ(editor()->model.status, kLookupTimedOut);
  EXPECT_TRUE(editor()->model.status_is_error);
}

TEST_F(AclTasks, HighlightRedrawsOnlyWhileItFades) {
  with([&](state::Desktop& d, auto& cx) { start_highlight(d, {std::string("admin"), 1}, cx); });
  const int before = notifies();
  // Not drawn yet: rounds run, but nothing is redrawn.
  h_.advance_clock(milliseconds(160));
  EXPECT_EQ(notifies(), before);
  // Stands in for the table's first drawing of the row; the fade is measured from this moment, not
  // from when the highlight was set.
  with([&](state::Desktop& d, auto& cx) { ed(d)->highlight_painted = cx.now(); });
  const int painted = notifies();
  h_.advance_clock(milliseconds(800));
  // 800 ms hold 50 rounds of 16 ms; the bound of 40 leaves some slack.
  EXPECT_GE(notifies() - painted, 40);
  // Brings the time since the paint to 1600 ms, the whole fade, so the highlight must be gone.
  h_.advance_clock(milliseconds(800));
  EXPECT_FALSE(editor()->highlight);
  const int faded = notifies();
  h_.advance_clock(seconds(1));
  EXPECT_EQ(notifies(), faded);
}

TEST_F(AclTasks, AHighlightNeverDrawnIsGivenUpQuietly) {
  with([&](state::Desktop& d, auto& cx) { start_highlight(d, {std::uint32_t{42}, 2}, cx); });
  const int before = notifies();
  // 5000 ms is no multiple of 16: the first round past the wait comes at 313 × 16 = 5008 ms. The
  // extra 32 ms make sure that it has run.
  h_.advance_clock(kHighlightPaintWait + milliseconds(32));
  EXPECT_FALSE(editor()->highlight);
  EXPECT_EQ(notifies(), before);
}

TEST_F(AclTasks, ClosingOrNoHighlightEndsTheRoundsWithoutARedraw) {
  with([&](state::Desktop& d, auto& cx) { start_highlight(d, {std::string("admin"), 1}, cx); });
  with([&](state::Desktop& d, auto& cx) { ed(d)->highlight_painted = cx.now(); });
  h_.advance_clock(milliseconds(100));
  // With no highlight there is nothing to fade: stop, no frame.
  with([&](state::Desktop& d, auto& cx) {
    // Taken out and put back within one update, so the running fade still has its highlight
    // afterwards.
    auto kept = std::exchange(ed(d)->highlight, std::nullopt);
    EXPECT_EQ(highlight_fade_step(d, 3, cx.now(), cx), Fade::Stop);
    ed(d)->highlight = kept;
  });
  // Closing the editor: the step finds no editor and stops without notifying.
  with([&](state::Desktop& d, auto& cx) {
    // Continue here shows that the fade was still under way, so the Stop that follows comes from
    // the closed dialog alone.
    EXPECT_EQ(highlight_fade_step(d, 3, cx.now(), cx), Fade::Continue);
    d.dialog.reset();
  });
  const int closed = notifies();
  with([&](state::Desktop& d, auto& cx) {
    EXPECT_EQ(highlight_fade_step(d, 3, cx.now(), cx), Fade::Stop);
  });
  h_.advance_clock(seconds(2));
  EXPECT_EQ(notifies(), closed);
}

}  // namespace
}  // namespace marvek::acl_editor

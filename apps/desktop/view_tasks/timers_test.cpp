/*
 * Runs two overlapping search notices on a hand-advanced clock and checks that the first one's
 * expiry leaves the second alone.
 */
#include "view_tasks/timers.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"

namespace marvek::desktop::view_tasks {
namespace {

using namespace std::chrono_literals;

struct ViewTimers : ::testing::Test {
  ui::HeadlessApp h;
  ui::Entity<state::Desktop> desktop = h.app().new_entity<state::Desktop>(
      [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
  // Runs f inside an entity update, which supplies the context the timer functions need.
  template <class F>
  void run(F f) {
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
  }
  const state::Desktop& d() { return desktop.read(h.app()); }
};

TEST_F(ViewTimers, ANewerSearchNoticeOutlivesTheOlderOnesExpiry) {
  run([](state::Desktop& dd, auto& cx) { show_search_notice(dd, "No results", cx); });
  h.advance_clock(1000ms);
  // Replaces the first notice at 1000 ms, so the stamps are 2500 ms for the first and 3500 ms for
  // the second.
  run([](state::Desktop& dd, auto& cx) { show_search_notice(dd, "Search failed", cx); });
  h.advance_clock(1500ms);  // the first notice's expiry finds another instant
  ASSERT_TRUE(d().view_tasks.search_notice);
  EXPECT_EQ(d().view_tasks.search_notice->text, "Search failed");
  // Reaches 3499 ms, one short of the second stamp.
  h.advance_clock(999ms);
  EXPECT_TRUE(d().view_tasks.search_notice);
  h.advance_clock(1ms);
  EXPECT_FALSE(d().view_tasks.search_notice);
  // Without a notice nothing is scheduled.
  run([](state::Desktop& dd, auto& cx) { schedule_notice_expiry(dd, cx); });
  EXPECT_FALSE(d().view_tasks.search_notice);
}

}  // namespace
}  // namespace marvek::desktop::view_tasks

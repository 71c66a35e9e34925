/*
 * Checks that toggling a run twice leaves no trace, and that a missing server, conversation or
 * extras record changes nothing.
 */
#include "timeline/timeline_helpers.hpp"

#include <gtest/gtest.h>

#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"

namespace marvek::desktop {
namespace {

using testing::DesktopFixture;

class TimelineHelpers : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    add("a");
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  }
};

TEST_F(TimelineHelpers, AnExpandedRunFoldsAgain) {
  run([](auto& d, auto&) { timeline::toggle_activity_run(d, 0, 0, 77); });
  EXPECT_TRUE(timeline::run_expanded(desktop(), 0, 0, 77));
  // This call forwards to the same toggle, so the second use of key 77 folds the run.
  run([](auto& d, auto&) { timeline::set_keyed_entry(d, 0, 0, 77); });
  EXPECT_FALSE(timeline::run_expanded(desktop(), 0, 0, 77));
  // Not just the key but the conversation's whole set is gone.
  EXPECT_TRUE(desktop().server_extras.at("a").expanded_runs.empty());
  // Without the server's extras, or outside the lists, nothing is recorded.
  run([](auto& d, auto&) {
    // Row 0 exists but has lost its extras, row 4 is past the server list, and conversation 9 is
    // past that server's conversations.
    d.server_extras.clear();
    timeline::toggle_activity_run(d, 0, 0, 5);
    timeline::toggle_activity_run(d, 4, 0, 5);
    timeline::toggle_activity_run(d, 0, 9, 5);
  });
  EXPECT_TRUE(desktop().server_extras.empty());
}

}  // namespace
}  // namespace marvek::desktop

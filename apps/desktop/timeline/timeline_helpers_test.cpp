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
  std::optional<std::string> selected(std::size_t r0, std::size_t o0, std::size_t r1,
                                      std::size_t o1) {
    desktop().timeline_selection = timeline::TimelineSelection{{r0, o0}, {r1, o1}};
    return timeline::selected_timeline_text(desktop(), [](const auto&) {
      return std::vector<std::string>{"first row", "second row", "third row", "fourth"};
    });
  }
};

TEST_F(TimelineHelpers, TheSelectedPartsJoinedByLineFeeds) {
  EXPECT_EQ(selected(0, 6, 2, 5), "row\nsecond row\nthird");
  EXPECT_EQ(selected(2, 5, 0, 6), "row\nsecond row\nthird");  // dragged upwards
  EXPECT_EQ(selected(1, 0, 1, 6), "second");
  EXPECT_EQ(selected(1, 3, 1, 3), std::nullopt);
  desktop().timeline_selection.reset();
  EXPECT_EQ(timeline::selected_timeline_text(
                desktop(), [](const auto&) { return std::vector<std::string>{"x"}; }),
            std::nullopt);
  // The selected conversation's server was replaced: nothing to copy.
  client().selected_server = "gone";
  EXPECT_EQ(selected(0, 0, 0, 5), std::nullopt);
}

TEST_F(TimelineHelpers, AnExpandedRunFoldsAgain) {
  run([](auto& d, auto&) { timeline::toggle_activity_run(d, 0, 0, 77); });
  EXPECT_TRUE(timeline::run_expanded(desktop(), 0, 0, 77));
  run([](auto& d, auto&) { timeline::set_keyed_entry(d, 0, 0, 77); });
  EXPECT_FALSE(timeline::run_expanded(desktop(), 0, 0, 77));
  EXPECT_TRUE(desktop().server_extras.at("a").expanded_runs.empty());
  // Without the server's extras, or outside the lists, nothing is recorded.
  run([](auto& d, auto&) {
    d.server_extras.clear();
    timeline::toggle_activity_run(d, 0, 0, 5);
    timeline::toggle_activity_run(d, 4, 0, 5);
    timeline::toggle_activity_run(d, 0, 9, 5);
  });
  EXPECT_TRUE(desktop().server_extras.empty());
}

}  // namespace
}  // namespace marvek::desktop

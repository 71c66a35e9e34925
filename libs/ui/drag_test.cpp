// Drags between elements of one window, driven headless.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

using ::testing::ElementsAre;

// The payload's type is the key of a drag: targets ask for active_drag<Card>(), so a drag of
// another type gives them null.
struct Card {
  std::string name;
};

// Four boxes of 100 by 40 px in a column: "card" covers y 0 to 40, "refuse" 40 to 80, "accept" 80
// to 120 and "files" 120 to 160. The tests aim at them by fixed coordinates, so a new height or
// order here moves their targets.
struct Board {
  std::vector<std::string> log;

  AnyElement render(Window&, Context<Board>& cx) {
    // Listeners get an App but no Board, so each one copies this lambda and reaches the log
    // through an update of the entity.
    auto record = [weak = cx.weak_entity()](App& app, std::string line) {
      (void)weak.update(app, [&](Board& b, Context<Board>&) { b.log.push_back(line); });
    };
    return div()
        .id("board")
        .size_full()
        .flex()
        .flex_col()
        .child(
            div()
                .id("card")
                .w(px(100))
                .h(px(40))
                .on_drag(Card{"ace"},
                         [](const Card& c, Window&, App&) {
                           // The id lets the test find the preview while it is drawn, and the text
                           // comes from the payload.
                           return AnyElement(
                               div().id("drag-preview").w(px(50)).h(px(20)).child(c.name));
                         })
                .on_click([record](const ClickEvent&, Window&, App& app) { record(app, "click"); }))
        .child(div().id("refuse").w(px(100)).h(px(40)).on_drop<Card>(
            [record](const Card& c, Window&, App& app) { record(app, "refused got " + c.name); },
            [](const Card&, Window&, App&) { return false; }))
        .child(div()
                   .id("accept")
                   .w(px(100))
                   .h(px(40))
                   .on_drag_move<Card>([record](const DragMoveEvent<Card>& e, Window&, App& app) {
                     // Runs for each move over the box during a Card drag, so the count of these
                     // lines follows the count of moves.
                     record(app, "over " + e.payload.name);
                   })
                   .on_drop<Card>([record](const Card& c, Window&, App& app) {
                     record(app, "drop " + c.name);
                   }))
        .child(div().id("files").w(px(100)).h(px(40)).on_drop<ExternalPaths>(
            [record](const ExternalPaths& p, Window&, App& app) {
              record(app, "files " + std::to_string(p.paths.size()));
            }));
  }
};

struct Fixture {
  Fixture() {
    w.emplace(h.open_window<Board>({400, 300}, [&](Window&, App& app) {
      board = app.new_entity<Board>([](Context<Board>&) { return Board{}; });
      return board;
    }));
  }
  // Empties the log as it reads it, so each check sees only the lines since the previous call.
  std::vector<std::string> log() {
    return board.update(h.app(),
                        [](Board& b, Context<Board>&) { return std::exchange(b.log, {}); });
  }
  // Presses the card at (50, 20) and moves `dx` to the right with the button held.
  void press_and_move(float dx) {
    w->mouse_down({50, 20});
    w->mouse_move({50 + dx, 20}, true);
  }
  // Declared first and so destroyed last, after the window and the entity handle that were made
  // from it.
  HeadlessApp h;
  Entity<Board> board;
  std::optional<HeadlessWindow> w;
};

TEST(Drag, StartsOnlyPastTheThresholdAndDrawsItsPreviewAtThePointer) {
  Fixture f;
  f.press_and_move(2);
  EXPECT_FALSE(f.w->window().has_active_drag());
  // 6 px from the press at x 50, where the 2 px move before it was too short to start a drag.
  f.w->mouse_move({56, 20}, true);
  ASSERT_TRUE(f.w->window().has_active_drag());
  ASSERT_NE(f.w->window().active_drag<Card>(), nullptr);
  EXPECT_EQ(f.w->window().active_drag<Card>()->name, "ace");
  EXPECT_EQ(f.w->window().active_drag<ExternalPaths>(), nullptr);
  // Held where it was pressed: 50 px into the card, 20 down.
  f.w->mouse_move({200, 150}, true);
  auto preview = f.w->find("drag-preview");
  ASSERT_TRUE(preview.has_value());
  // The card sits at the window's origin, so the press offset is (50, 20): 200 - 50 = 150 and 150
  // - 20 = 130.
  EXPECT_EQ(preview->bounds.origin, (Point{150, 130}));
  EXPECT_EQ(preview->text, "ace");
  // The release over no target ends it without a click.
  f.w->mouse_up({200, 150});
  EXPECT_FALSE(f.w->window().has_active_drag());
  EXPECT_FALSE(f.w->find("drag-preview").has_value());
  EXPECT_TRUE(f.log().empty());
  // A press and release without moving is still a click.
  f.w->mouse_down({50, 20});
  f.w->mouse_up({50, 20});
  EXPECT_THAT(f.log(), ElementsAre("click"));
}

TEST(Drag, OnlyAnAcceptingTargetGetsTheDrop) {
  Fixture f;
  f.press_and_move(6);
  f.w->mouse_move({50, 60}, true);  // over "refuse"
  f.w->mouse_up({50, 60});
  EXPECT_TRUE(f.log().empty());
  // A refused drop still ends the drag.
  EXPECT_FALSE(f.w->window().has_active_drag());

  f.press_and_move(6);
  f.w->mouse_move({50, 100}, true);  // over "accept"
  f.w->mouse_up({50, 100});
  // One "over" line, as only the move to y 100 entered the box; the earlier one stayed on the
  // card.
  EXPECT_THAT(f.log(), ElementsAre("over ace", "drop ace"));
}

TEST(Drag, EscapeAndLeavingTheWindowCancel) {
  Fixture f;
  f.press_and_move(6);
  ASSERT_TRUE(f.w->window().has_active_drag());
  EXPECT_TRUE(f.w->key_down("escape"));
  EXPECT_FALSE(f.w->window().has_active_drag());
  f.w->mouse_move({50, 100}, true);  // still held, but the drag is over
  // Released over "accept", so an empty log shows that the cancelled drag neither moved over it
  // nor dropped.
  f.w->mouse_up({50, 100});
  EXPECT_TRUE(f.log().empty());

  f.press_and_move(6);
  f.w->mouse_exit();
  EXPECT_FALSE(f.w->window().has_active_drag());
}

TEST(Drag, FilesFromOutsideArriveAsPaths) {
  Fixture f;
  f.w->drop_files({50, 100}, {"/tmp/a.png"});  // over "accept": not a Card target
  f.w->drop_files({50, 140}, {"/tmp/a.png", "/tmp/b.txt"});
  // One line for two drops: "accept" looks for a Card and finds none, while "files" at y 140 logs
  // the number of paths.
  EXPECT_THAT(f.log(), ElementsAre("files 2"));
  EXPECT_FALSE(f.w->window().has_active_drag());
}

}  // namespace
}  // namespace marvek::ui

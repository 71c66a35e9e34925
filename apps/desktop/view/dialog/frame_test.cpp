#include "view/dialog/frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "handlers/content_wheel.hpp"
#include "scrolling/scroll_area.hpp"
#include "ui/headless.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop::dialogs {
namespace {

using std::chrono::milliseconds;

// A dialog whose body holds two 100 px scroll columns of 300 px each ("a", then "b") above
// 600 px more, so that the body scrolls too.
struct TwoColumns {
  ui::WeakEntity<state::Desktop> desktop;
  ui::AnyElement render(ui::Window& window, ui::Context<TwoColumns>& cx) {
    ui::App& app = cx.app();
    auto column = [&](std::string_view id) {
      auto rows = ui::div();
      for (std::uint64_t i = 0; i < 10; ++i)
        rows = std::move(rows).child(
            ui::div().id(ui::ElementId(std::string(id) + "-row", i)).h(ui::px(30)));
      return handlers::route_column_wheel(
          scrolling::scroll_column(id, id, 100, window, std::move(rows)), id, window, desktop);
    };
    auto body = ui::div().child(column("a")).child(column("b")).child(ui::div().h(ui::px(600)));
    ui::AnyElement frame = *desktop.update(app, [&](state::Desktop& d, auto&) {
      // As the root view does before it draws its layers.
      auto& layers = d.root_view.layers;
      layers.last_overlay_focus_key = std::exchange(layers.overlay_focus_key, std::nullopt);
      return dialog_frame(d, window, app, desktop, FrameSpec{"two", "Two", "Two", 300},
                          std::move(body), [](state::Desktop&, ui::Window&, auto&) {});
    });
    return ui::div().relative().size_full().child(std::move(frame));
  }
};

class FrameWheel : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::kit::init(h_.app());
    w_.emplace(h_.open_window<TwoColumns>({400, 300}, [&](ui::Window&, ui::App& app) {
      desktop_ = app.new_entity<state::Desktop>(
          [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
      return app.new_entity<TwoColumns>(
          [&](ui::Context<TwoColumns>&) { return TwoColumns{desktop_.downgrade()}; });
    }));
    w_->draw();
  }
  // A pixel wheel step 10 px into the column, drawn after.
  void wheel(std::string_view column, float dy) {
    const auto area = w_->find(column);
    ASSERT_TRUE(area);
    w_->scroll({area->bounds.left() + 10, area->bounds.top() + 10}, {0, dy});
    w_->draw();
  }
  float body() { return desktop_.read(h_.app()).dialog_scroll.offset().y; }
  // How far the column's first row has scrolled up out of the column's top.
  float scrolled(std::string_view column) {
    return w_->find(column)->bounds.top() - w_->find(std::string(column) + "-row", 0)->bounds.top();
  }

  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> w_;
  ui::Entity<state::Desktop> desktop_;
};

TEST_F(FrameWheel, AGestureHandedToTheBodyKeepsItOverTheNextColumnUntilAPause) {
  wheel("a", -1000);  // the column takes the wheel while it can move
  EXPECT_FLOAT_EQ(scrolled("a"), 200);
  EXPECT_EQ(body(), 0);
  h_.advance_clock(milliseconds(600));
  wheel("a", -40);  // at its bottom: the body moves
  EXPECT_EQ(body(), -40);
  h_.advance_clock(milliseconds(100));
  wheel("b", -40);  // within 500 ms: still the body, though "b" could move
  EXPECT_EQ(body(), -80);
  EXPECT_FLOAT_EQ(scrolled("b"), 0);
  h_.advance_clock(milliseconds(501));
  wheel("b", -40);
  EXPECT_FLOAT_EQ(scrolled("b"), 40);
  EXPECT_EQ(body(), -80);
}

}  // namespace
}  // namespace marvek::desktop::dialogs

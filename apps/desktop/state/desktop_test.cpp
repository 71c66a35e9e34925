#include "state/desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/logging.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

struct Recorded {
  std::vector<std::string> calls;

  WindowControls controls(bool client_side) {
    WindowControls c;
    c.client_side = client_side;
    c.start_move = [this] { calls.push_back("move"); };
    c.start_resize = [this](ui_qt::ResizeEdge e) {
      calls.push_back("resize " + std::to_string(static_cast<int>(e)));
    };
    c.minimize = [this] { calls.push_back("minimize"); };
    c.toggle_maximize = [this] { calls.push_back("maximize"); };
    c.close = [this] { calls.push_back("close"); };
    c.maximized = [] { return false; };
    return c;
  }
};

ui::Entity<Desktop> open(ui::HeadlessApp& h, std::optional<ui::HeadlessWindow>& w,
                         WindowControls controls) {
  ui::Entity<Desktop> desktop;
  w.emplace(h.open_window<Desktop>({1280, 820}, [&](ui::Window& window, ui::App& app) {
    desktop = app.new_entity<Desktop>([&](ui::Context<Desktop>& cx) {
      return new_desktop({}, {}, std::nullopt, controls, window, cx);
    });
    return desktop;
  }));
  return desktop;
}

TEST(Desktop, TheTitleBarDrivesTheWindowAndTheWelcomeShows) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  open(h, w, r.controls(true));
  EXPECT_EQ(w->text("title"), "Marvek");
  EXPECT_EQ(w->text("welcome"), kWelcomeText);

  ASSERT_TRUE(w->click("window-minimize"));
  ASSERT_TRUE(w->click("window-maximize"));
  ASSERT_TRUE(w->click("window-close"));
  ASSERT_TRUE(w->click("title"));  // a press on the bar moves the window
  ASSERT_TRUE(w->click("title", std::nullopt, ui::MouseButton::Left, {}, 2));
  ASSERT_TRUE(w->click("resize-right"));
  ASSERT_TRUE(w->click("resize-bottom-left"));
  EXPECT_THAT(r.calls, ::testing::ElementsAre("minimize", "maximize", "close", "move", "maximize",
                                              "resize 3", "resize 6"));
}

TEST(Desktop, WithTheFramesOwnEdgesThereAreNoResizeZones) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  open(h, w, r.controls(false));
  EXPECT_FALSE(w->find("resize-right"));
  EXPECT_TRUE(w->find("window-close"));
}

TEST(Desktop, ItsTeardownIsLoggedOnceWhenTheStateGoes) {
  std::FILE* stream = std::tmpfile();
  log::install(*log::Filter::parse("marvek=debug"), false, stream);
  {
    ui::HeadlessApp h;
    Recorded r;
    std::optional<ui::HeadlessWindow> w;
    open(h, w, r.controls(true));
  }
  log::install(log::Filter::from_env(nullptr), false, stderr);
  std::rewind(stream);
  std::string text;
  char buffer[1024];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  std::fclose(stream);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("marvek::state: the desktop state was released"));
}

}  // namespace
}  // namespace marvek::desktop::state

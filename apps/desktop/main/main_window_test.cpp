/*
 * Checks the window's set-up at three levels: the icon and option functions called directly, the
 * key bindings in a headless window, and the whole launch step inside a running event loop. The
 * launch tests share a fixture holding the runtime, the application and the slot for a start-up
 * error, and they call open_main_window from the callback given to QtApplication::run. That call
 * blocks until the application quits, so a launch that failed to arrange its own ending would hang
 * the test instead of failing an expectation.
 */
#include "main/main_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <cmath>
#include <memory>
#include <utility>

#include "portal/portal_platform.hpp"
#include "state/desktop.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/headless.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/text/text_field.hpp"

namespace marvek::desktop::main {
namespace {

TEST(WindowIcon, SwapsToRgbaAndNeedsAFullIcon) {
  view::RenderedImage full{128, 128, std::vector<std::uint8_t>(kIconBytes, 0)};
  full.bgra[0] = 1;  // blue
  full.bgra[1] = 2;
  full.bgra[2] = 3;  // red
  full.bgra[3] = 4;
  auto icon = window_icon(full);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  EXPECT_EQ(icon->rgba.size(), kIconBytes);
  // Blue and red trade places while green and alpha stay, so 1, 2, 3, 4 comes out as 3, 2, 1, 4.
  EXPECT_EQ((std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{3, 2, 1, 4}));

  // One pixel is missing: 65,532 bytes instead of 65,536, though width and height still say 128.
  // The check therefore has to go by the byte count, not by the stated size.
  view::RenderedImage short_by_one{128, 128, std::vector<std::uint8_t>(kIconBytes - 4, 0)};
  EXPECT_FALSE(window_icon(short_by_one));
  EXPECT_FALSE(window_icon(fail(std::string("broken"))));

  // The built-in icon renders to exactly that size, not blank.
  ui_qt::offscreen_gui_application();
  auto rendered = view::app_icon_image(kIconEdge);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(rendered->bgra.size(), kIconBytes);
  EXPECT_TRUE(window_icon(std::move(*rendered)));
  // Empty SVG input is reported as a failure, not rendered as a blank picture.
  EXPECT_FALSE(view::render_svg({}, 128));
}

TEST(WindowOptions, DecorationsAndTheRest) {
  EXPECT_EQ(resolve_decorations(WindowDecorations::Auto, "xcb"), ui_qt::Decorations::Client);
  // Without a compositing manager the window manager draws the frame, unless asked otherwise.
  EXPECT_EQ(resolve_decorations(WindowDecorations::Auto, "xcb", false), ui_qt::Decorations::Server);
  // An explicit preference wins over both the platform and the missing compositing manager; only
  // Auto looks at them.
  EXPECT_EQ(resolve_decorations(WindowDecorations::Client, "xcb", false),
            ui_qt::Decorations::Client);
  EXPECT_EQ(resolve_decorations(WindowDecorations::Auto, "wayland"), ui_qt::Decorations::Server);
  EXPECT_EQ(resolve_decorations(WindowDecorations::Server, "xcb"), ui_qt::Decorations::Server);
  EXPECT_EQ(resolve_decorations(WindowDecorations::Client, "wayland"), ui_qt::Decorations::Client);

  ui_qt::offscreen_gui_application();
  // The runtime pointer stays null here, so working out the options must not depend on it.
  StartupItems items;
  items.autostart = true;
  const ui_qt::HostOptions o = window_options(items, "offscreen");
  EXPECT_EQ(o.size, (ui::Size{1280, 820}));
  EXPECT_EQ(o.min_size, (ui::Size{860, 520}));
  EXPECT_TRUE(o.centered);
  EXPECT_EQ(o.title, "Marvek");
  EXPECT_TRUE(o.start_minimized);
  EXPECT_TRUE(o.icon);
}

// A text field beside a focusable element that is no input.
struct Form {
  ui::Entity<ui::kit::TextField> field;
  ui::AnyElement render(ui::Window& window, ui::Context<Form>&) {
    return ui::div("form")
        .size_full()
        .flex()
        .flex_col()
        .child(ui::view(field))
        .child(ui::kit::focusable(window, "plain",
                                  [](const ui::ActivateEvent&, ui::Window&, ui::App&) {})
                   .child("plain"));
  }
};

TEST(KeyBindings, WordDeletionOnlyInsideAnInputAndZoomEverywhere) {
  ui::HeadlessApp h;
  bind_keys(h.app());
  int zoom_in = 0, zoom_out = 0, reset = 0;
  h.app().on_action<ZoomIn>([&](const ZoomIn&, ui::App&) { ++zoom_in; });
  h.app().on_action<ZoomOut>([&](const ZoomOut&, ui::App&) { ++zoom_out; });
  h.app().on_action<ResetZoom>([&](const ResetZoom&, ui::App&) { ++reset; });
  // Kept outside the builder so that the test can reach the field's text and caret after the
  // window has been built.
  ui::Entity<Form> form;
  ui::HeadlessWindow w = h.open_window<Form>({400, 200}, [&](ui::Window&, ui::App& app) {
    form = app.new_entity<Form>([&](ui::Context<Form>&) {
      Form f;
      f.field = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& cx) {
        return ui::kit::TextField(cx, {.id = "field"});
      });
      return f;
    });
    return form;
  });
  const auto text = [&] { return form.read(h.app()).field.read(h.app()).text(); };

  ASSERT_TRUE(w.click("field"));
  w.type("one two");
  EXPECT_TRUE(w.key_down("ctrl-w"));
  EXPECT_EQ(text(), "one ");
  // After ctrl-w the caret stands at the end of "one ", where alt-d has no word ahead to delete.
  // Moved to 0, it removes "one" and leaves the single space.
  form.read(h.app()).field.update(h.app(), [](ui::kit::TextField& f, auto& cx) {
    f.edit(cx, [](ui::TextModel& m) { m.move_to(0); });
  });
  EXPECT_TRUE(w.key_down("alt-d"));
  EXPECT_EQ(text(), " ");

  ASSERT_TRUE(w.click("plain"));
  // With the focus on the plain element the input's key context is absent, so neither key finds a
  // binding and the text stays as it was.
  EXPECT_FALSE(w.key_down("ctrl-w"));
  EXPECT_FALSE(w.key_down("alt-d"));
  EXPECT_EQ(text(), " ");

  // The focus is still outside the field, which shows that zooming needs no input context. Two of
  // the four keys, ctrl-= and ctrl-+, zoom in, hence the count of 2 below.
  for (const char* k : {"ctrl-=", "ctrl-+", "ctrl--", "ctrl-0"}) EXPECT_TRUE(w.key_down(k)) << k;
  EXPECT_EQ(zoom_in, 2);
  EXPECT_EQ(zoom_out, 1);
  EXPECT_EQ(reset, 1);
}

// The real application on the offscreen platform, its loop run by each test. Each test has an
// application of its own that goes before its runtime, as in the program: what the window leaves
// in the application (UI tasks whose first turn never came, the portal platform) refers to that
// runtime and must never run in a later test's loop.
class MainWindow : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests may use qt_ without
  // checking it. Quitting with the last window is switched off, as in the program, so the loop's
  // end has to come from what open_main_window sets up.
  void SetUp() override {
    ui_qt::offscreen_gui_application();
    ui_qt::AppOptions options;
    options.name = "marvek-offscreen";
    options.quit_when_last_window_closes = false;
    auto created = ui_qt::QtApplication::create(std::move(options));
    ASSERT_TRUE(created) << created.error().message();
    qt_ = std::move(*created);
  }

  StartupItems items(bool autostart) {
    StartupItems i;
    i.runtime = &runtime_;
    i.startup_error = error_;
    i.autostart = autostart;
    return i;
  }

  // Declared before qt_ on purpose: members are destroyed in reverse order, so the application
  // goes while the runtime still exists.
  runtime::Runtime runtime_;
  // Shared with the StartupItems, which are moved into open_main_window; this copy of the pointer
  // lets a test read the message after the loop has ended.
  StartupError error_ = std::make_shared<std::optional<std::string>>();
  std::unique_ptr<ui_qt::QtApplication> qt_;
};

TEST_F(MainWindow, AutostartOpensMinimisedAndClosingTheWindowEndsTheLoop) {
  // Both rounds use the same application, so the second also shows that its loop can run again
  // after a quit.
  for (bool autostart : {true, false}) {
    ui_qt::QtApplication& qt = *qt_;
    // Stays empty if the timer's callback never runs, and the comparison after the loop then
    // fails.
    std::optional<ui_qt::WindowState> seen;
    bool welcome = false;
    qt.run([&](ui_qt::QtApplication& q) {
      ui_qt::WindowHost* host = open_main_window(items(autostart), q);
      ASSERT_NE(host, nullptr);
      // The pickers go to the desktop portal, over the toolkit's platform.
      EXPECT_NE(dynamic_cast<portal::PortalPlatform*>(&q.app().platform()), nullptr);
      EXPECT_EQ(&q.app().background_executor(), &q.platform().background_executor());
      // The host is the timer's context object, so Qt drops the callback if the host is destroyed
      // first. Capturing locals by reference is sound because run does not return before the loop
      // has ended.
      QTimer::singleShot(50, host, [&, host] {
        seen = host->state();
        // Draws explicitly so that the inspected elements come from a frame made now, without
        // relying on a minimised window having painted itself.
        host->window()->draw();
        for (const ui::InspectedElement& e : host->window()->inspected()) {
          if (e.id.name() == "welcome") welcome = true;
        }
        host->close_window();
      });
      // Still ahead of the callback above, although written after it: a timer cannot fire until
      // this function has returned to the event loop.
      host->window()->set_inspection(true);
    });
    EXPECT_EQ(seen, autostart ? ui_qt::WindowState::Minimized : ui_qt::WindowState::Normal);
    EXPECT_TRUE(welcome);
    EXPECT_EQ(qt.open_windows(), 0u);
    EXPECT_FALSE(*error_);
  }
}

TEST_F(MainWindow, TheWindowOpensAtTheSavedZoom) {
  // The saved factor, and what the content scale makes of one it cannot use.
  const std::pair<float, float> cases[] = {{1.5f, 1.5f}, {std::nanf(""), 1.0f}, {7.0f, 5.0f}};
  for (const auto& [saved, scale] : cases) {
    ui_qt::QtApplication& qt = *qt_;
    std::optional<float> seen;
    qt.run([&](ui_qt::QtApplication& q) {
      StartupItems i = items(false);
      i.configuration.settings.settings.appearance.zoom = saved;
      ui_qt::WindowHost* host = open_main_window(std::move(i), q);
      ASSERT_NE(host, nullptr);
      // Read before the loop has handled any event, so the zoom must already be applied when
      // open_main_window returns. NaN falls back to 1 and 7 is cut to 5; NaN itself is only
      // printed, never compared, as it equals nothing.
      seen = host->window()->zoom();
      host->close_window();
    });
    EXPECT_EQ(seen, scale) << saved;
  }
}

TEST_F(MainWindow, AWindowThatCannotOpenQuitsWithTheMessage) {
  ui_qt::QtApplication& qt = *qt_;
  // The opener never builds, so no Desktop exists; the loop still ends.
  const WindowOpener refuse = [](ui_qt::QtApplication&, const ui_qt::HostOptions&,
                                 std::function<ui::Entity<ui::kit::Root>(ui::Window&, ui::App&)>)
      -> Result<ui_qt::WindowHost*, std::string> { return fail(std::string("no screen")); };
  qt.run([&](ui_qt::QtApplication& q) {
    EXPECT_EQ(open_main_window(items(false), q, refuse), nullptr);
  });
  // The opener supplies only "no screen"; open_main_window puts the rest in front of it.
  EXPECT_EQ(*error_, "could not open the desktop window: no screen");
  EXPECT_EQ(qt.open_windows(), 0u);
}

}  // namespace
}  // namespace marvek::desktop::main

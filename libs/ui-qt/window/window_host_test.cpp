/*
 * Drives WindowHost on Qt's offscreen platform: the tests send it Qt events by hand and compare
 * what the views log, or the window's size and state, with what is expected. open_sample() and
 * open_probe() open a window with a focused view and come back after its first presented frame.
 * The views write into vectors owned by the tests, which must therefore outlive the windows. The
 * application is shared, so each test closes the windows it opens.
 */
#include "ui-qt/window/window_host.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/testing/sample_view.hpp"

namespace marvek::ui_qt {
namespace {

using testing::SampleView;

// What a test needs of an opened window; reports points to the caller's own vector.
struct Opened {
  WindowHost* host;
  ui::Entity<SampleView> view;
  std::vector<std::string>* reports;
};

// The size argument overwrites the one in the options, so a test sets its size there.
Opened open_sample(std::vector<std::string>& reports, HostOptions options = {},
                   ui::Size size = testing::kSampleSize) {
  QtApplication& qt = offscreen_qt_application();
  options.size = size;
  ui::Entity<SampleView> view;
  WindowHost& host = qt.open_window<SampleView>(options, [&](ui::Window& w, ui::App& app) {
    view = app.new_entity<SampleView>([&](ui::Context<SampleView>& cx) {
      SampleView v;
      v.with_text = true;
      v.focus = cx.focus_handle();
      // Holds the caller's vector by reference; a line is added for each thing the view reports.
      v.report = [&reports](const std::string& line) { reports.push_back(line); };
      return v;
    });
    // Key events go to the focused element, so without this the view would hear none of them.
    view.read(app).focus.focus(w);
    return view;
  });
  // Waits for a real frame, so that tests start from a laid-out view. It is an EXPECT because a
  // fatal assertion cannot be used in a function that returns a value.
  EXPECT_TRUE(spin_until([&] { return host.frames_presented() > 0; }));
  return {&host, view, &reports};
}

// One full click, press and release at the same spot. The caller gives the time, so that click
// counting depends on the numbers in the test and not on how fast it runs.
void press(WindowHost& host, QPointF at, std::uint64_t time_ms) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Qt's list of held buttons describes the moment after the event: it has the left button on
    // the press and nothing on the release.
    QMouseEvent e(type, at, at, host.mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    e.setTimestamp(time_ms);
    QCoreApplication::sendEvent(&host, &e);
  }
}

TEST(WindowHost, OpensAtItsSizeAndDrawsNothingWhileIdle) {
  std::vector<std::string> reports;
  HostOptions options;
  options.title = "Sample";
  options.min_size = ui::Size{200, 120};
  Opened o = open_sample(reports, options);
  WindowHost& host = *o.host;
  // The sample size fits the screen and exceeds the minimum, so it comes through unchanged.
  EXPECT_EQ(host.size(), QSize(320, 200));
  EXPECT_EQ(host.minimumSize(), QSize(200, 120));
  EXPECT_EQ(host.title(), QStringLiteral("Sample"));
  ui::Window& w = *host.window();
  EXPECT_EQ(w.size(), testing::kSampleSize);

  // Idle: nothing asks for a frame, so none is drawn or presented.
  const std::uint64_t drawn = w.frame_count(), presented = host.frames_presented();
  // The condition is never met, so this runs the event loop for the full 500 ms, time enough for
  // an unwanted frame to show itself.
  spin_until([] { return false; }, 500);
  EXPECT_EQ(w.frame_count(), drawn);
  EXPECT_EQ(host.frames_presented(), presented);

  // Many requests before the next frame make one frame.
  for (int i = 0; i < 10; ++i) w.refresh();
  EXPECT_TRUE(spin_until([&] { return host.frames_presented() > presented; }));
  // Leaves time for a second frame, which would make the count below wrong.
  spin_until([] { return false; }, 100);
  EXPECT_EQ(w.frame_count(), drawn + 1);
  host.close_window();
}

// Asked for more than the screen has, the window opens at the screen's size, wholly on it, so
// that its title bar and controls can be reached; never below its minimum where the screen has
// room for that, and within the screen where it has not.
TEST(WindowHost, AWindowLargerThanItsScreenOpensWithinIt) {
  std::vector<std::string> reports;
  (void)offscreen_qt_application();
  // The application has to exist before its screens can be asked for, hence the call above.
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  HostOptions options;
  options.min_size = ui::Size{200, 120};
  Opened o = open_sample(
      reports, options,
      {static_cast<float>(area.width() + 400), static_cast<float>(area.height() + 300)});
  WindowHost& host = *o.host;
  // The excess of 400 by 300 is cut off, and a window as large as the area, once centred, has its
  // corner on the area's corner.
  EXPECT_EQ(host.size(), area.size());
  EXPECT_EQ(host.framePosition(), area.topLeft());
  EXPECT_EQ(host.window()->size(),
            (ui::Size{static_cast<float>(area.width()), static_cast<float>(area.height())}));
  host.close_window();

  // The minimum wins over a smaller size asked for.
  options.min_size = ui::Size{200, 160};
  Opened low = open_sample(reports, options, {300, 150});
  // Only the height is below the minimum: 150 rises to 160, while the width of 300 stays.
  EXPECT_EQ(low.host->size(), QSize(300, 160));
  EXPECT_EQ(low.host->minimumSize(), QSize(200, 160));
  low.host->close_window();

  // A minimum wider than the screen yields to it.
  options.min_size = ui::Size{static_cast<float>(area.width() + 100), 120};
  Opened wide = open_sample(reports, options, {static_cast<float>(area.width() + 400), 150});
  // The minimum width is first cut from 100 too many to the screen's width, then the asked width,
  // 400 too many, is cut to the same. The height of 150 fits and stays above its minimum of 120.
  EXPECT_EQ(wide.host->size(), QSize(area.width(), 150));
  EXPECT_EQ(wide.host->minimumSize(), QSize(area.width(), 120));
  EXPECT_EQ(wide.host->framePosition().x(), area.left());
  wide.host->close_window();
}

TEST(WindowHost, CountsClicksPastTwoAndTranslatesKeysAndFocus) {
  std::vector<std::string> reports;
  Opened o = open_sample(reports);
  WindowHost& host = *o.host;
  ui::Window& w = *host.window();
  // The button's bounds come from the inspected elements, which a frame drawn before this call
  // does not supply; hence the refresh and the wait for one more draw.
  w.set_inspection(true);
  const std::uint64_t drawn = w.frame_count();
  w.refresh();
  ASSERT_TRUE(spin_until([&] { return w.frame_count() > drawn; }));
  // Press the button three times in a row, then once more much later.
  const ui::Bounds b = [&] {
    for (const auto& e : w.inspected()) {
      if (e.id.name() == "sample-button") return e.bounds;
    }
    return ui::Bounds{};
  }();
  // Stops the test here, since clicks at the centre of empty bounds would miss the button and fail
  // for a misleading reason.
  ASSERT_FALSE(b.empty()) << "inspection is off";
  const QPointF at(b.center().x, b.center().y);
  // Gaps of 100 ms at one spot count up to 3; the press 9.8 seconds later starts again at 1.
  press(host, at, 10'000);
  press(host, at, 10'100);
  press(host, at, 10'200);
  press(host, at, 20'000);
  EXPECT_EQ(reports, (std::vector<std::string>{"click 1", "click 2", "click 3", "click 1"}));

  reports.clear();
  // Carries the control character that Ctrl+W produces as its text; the keystroke must still be
  // named by its letter.
  QKeyEvent ctrl_w(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"));
  QCoreApplication::sendEvent(&host, &ctrl_w);
  // The last argument marks an auto-repeat. Unlike a repeated modifier, a repeated key still
  // reaches the view.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
  QCoreApplication::sendEvent(&host, &repeat);
  EXPECT_EQ(reports, (std::vector<std::string>{"key ctrl-w", "key down"}));

  // Sent by hand, so that the check does not depend on when the platform activates a window.
  QFocusEvent in(QEvent::FocusIn);
  QCoreApplication::sendEvent(&host, &in);
  EXPECT_TRUE(w.is_active());
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(&host, &out);
  EXPECT_FALSE(w.is_active());
  host.close_window();
}

// Records what a focused element hears of keys and modifier changes.
struct ModifierProbe {
  ui::FocusHandle focus;
  std::vector<std::string>* log = nullptr;
  // The handlers copy the log pointer and not the view, so the vector has to live as long as they
  // can be called. Lines begin with "key", "up" or "held".
  ui::AnyElement render(ui::Window&, ui::Context<ModifierProbe>&) {
    return ui::div("probe")
        .size_full()
        .track_focus(focus)
        .on_key_down([out = log](const ui::KeyDownEvent& e, ui::Window&, ui::App&) {
          out->push_back("key " + e.keystroke.text());
        })
        .on_key_up([out = log](const ui::KeyUpEvent& e, ui::Window&, ui::App&) {
          out->push_back("up " + e.keystroke.text());
        })
        .on_modifiers_changed(
            [out = log](const ui::ModifiersChangedEvent& e, ui::Window&, ui::App&) {
              const ui::Modifiers& m = e.modifiers;
              // The names come in a fixed order, whatever the order of pressing; with no modifier
              // left the line is just "held".
              out->push_back(std::string("held") + (m.control ? " ctrl" : "") +
                             (m.shift ? " shift" : "") + (m.alt ? " alt" : "") +
                             (m.super ? " super" : ""));
            });
  }
};

// Like open_sample(), but with a view that logs releases and modifier changes too. The log must
// outlive the window.
WindowHost& open_probe(std::vector<std::string>& log) {
  QtApplication& qt = offscreen_qt_application();
  HostOptions options;
  options.size = testing::kSampleSize;
  WindowHost& host = qt.open_window<ModifierProbe>(options, [&](ui::Window& w, ui::App& app) {
    auto view = app.new_entity<ModifierProbe>([&](ui::Context<ModifierProbe>& cx) {
      return ModifierProbe{cx.focus_handle(), &log};
    });
    // Focused before the first frame, so the first event sent already reaches the probe.
    view.read(app).focus.focus(w);
    return view;
  });
  EXPECT_TRUE(spin_until([&] { return host.frames_presented() > 0; }));
  return host;
}

TEST(WindowHost, ABareModifierChangesTheHeldSetAndIsNoKey) {
  std::vector<std::string> log;
  WindowHost& host = open_probe(log);
  // This form of QKeyEvent carries no scan code, so the host remembers no names for these keys.
  const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                        bool repeat = false) {
    QKeyEvent e(type, key, mods, QString(), repeat);
    QCoreApplication::sendEvent(&host, &e);
  };
  send(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  send(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, true);  // held: no change
  // Qt's modifiers leave out the Shift being pressed, yet the line must read "held ctrl shift":
  // the host adds the key's own bit.
  send(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier);
  send(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  // The opposite case: the modifiers still contain the Control being released, and it must be gone
  // from "held shift".
  send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier);
  send(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(log, (std::vector<std::string>{"held ctrl", "held ctrl shift", "key ctrl-shift-k",
                                           "held shift", "held"}));
  host.close_window();
}

TEST(WindowHost, AKeyIsReleasedUnderTheNameItWasPressedWith) {
  std::vector<std::string> log;
  WindowHost& host = open_probe(log);
  const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods, quint32 scan) {
    // This form takes a native scan code, by which the host pairs a release with its press.
    QKeyEvent e(type, key, mods, scan, 0, 0);
    QCoreApplication::sendEvent(&host, &e);
  };
  // Press and release must share this code, and it may not be 0, since the host remembers no name
  // under 0.
  constexpr quint32 kEqualsKey = 21;
  // Ctrl+Shift+"=" types "+"; Shift goes up first, so the key itself now reports "=".
  send(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, kEqualsKey);
  send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier, 50);
  // The host finds "+" stored under the scan code, so the line is "up ctrl-+" although the event
  // says "=".
  send(QEvent::KeyRelease, Qt::Key_Equal, Qt::ControlModifier, kEqualsKey);
  // The name is forgotten with the release; and focus loss forgets a key still down.
  send(QEvent::KeyRelease, Qt::Key_Equal, Qt::ControlModifier, kEqualsKey);
  // Stored as "!", without Shift, because Shift went into making the symbol.
  send(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, 10);
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(&host, &out);
  // The focus loss emptied the stored names, so the release goes by its own key: "up 1". With the
  // name kept it would read "up !".
  send(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, 10);
  EXPECT_EQ(log, (std::vector<std::string>{"key ctrl-+", "held ctrl", "up ctrl-+",
                                           "up ctrl-=", "key !", "up 1"}));
  host.close_window();
}

TEST(WindowHost, ClientDecorationsAreFramelessAndReportTheWindowState) {
  std::vector<std::string> reports;
  HostOptions options;
  options.decorations = Decorations::Client;
  Opened o = open_sample(reports, options);
  WindowHost& host = *o.host;
  EXPECT_TRUE(host.flags().testFlag(Qt::FramelessWindowHint));
  std::vector<WindowState> states;
  // Set after the window has opened, so the list holds only the changes made below.
  host.on_state_changed([&](WindowState s) { states.push_back(s); });
  EXPECT_EQ(host.state(), WindowState::Normal);
  host.toggle_maximize();
  // The platform may report the new state later, so the test runs the event loop until it is
  // there.
  EXPECT_TRUE(spin_until([&] { return host.state() == WindowState::Maximized; }));
  host.toggle_maximize();
  EXPECT_TRUE(spin_until([&] { return host.state() == WindowState::Normal; }));
  // Exactly one report for each change, in order; a doubled signal would show here.
  EXPECT_EQ(states, (std::vector<WindowState>{WindowState::Maximized, WindowState::Normal}));
  // Minimised while maximised, it comes back maximised: the minimise adds to the state.
  host.toggle_maximize();
  EXPECT_TRUE(spin_until([&] { return host.state() == WindowState::Maximized; }));
  host.minimize();
  // The flags are read directly, since state() would answer Minimized and hide that the window is
  // still maximised.
  EXPECT_TRUE(host.windowStates().testFlag(Qt::WindowMinimized));
  EXPECT_TRUE(host.windowStates().testFlag(Qt::WindowMaximized));
  host.close_window();

  // The default options leave the frame to the window manager, so the hint must not be set.
  Opened server = open_sample(reports);
  EXPECT_FALSE(server.host->flags().testFlag(Qt::FramelessWindowHint));
  server.host->close_window();
}

TEST(WindowHost, ClosingRemovesTheWindowAndTellsTheApplication) {
  QtApplication& qt = offscreen_qt_application();
  std::vector<std::string> reports;
  // Compared with the count beforehand rather than with zero, as the shared application may hold
  // other windows.
  const std::size_t before = qt.app().windows().size();
  int closed = 0;
  qt.on_window_closed([&](QtApplication&) { ++closed; });
  Opened o = open_sample(reports);
  EXPECT_EQ(qt.app().windows().size(), before + 1);
  // The application finds the host again from its UI window.
  EXPECT_EQ(qt.host_of(*o.host->window()), o.host);
  o.host->close_window();
  // Checked without running the event loop: the window must be gone and the listener called by the
  // time close_window() returns.
  EXPECT_EQ(qt.app().windows().size(), before);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(qt.platform_name(), "offscreen");
}

}  // namespace
}  // namespace marvek::ui_qt

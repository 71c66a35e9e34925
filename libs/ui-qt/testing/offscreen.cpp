/*
 * Sets up Qt without a display and drives windows by hand. Queries, input and rendering all go
 * through settle(), which runs ready work and then draws if needed, so each sees the window's
 * current state.
 */
#include "ui-qt/testing/offscreen.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "ui-qt/app/qt_application.hpp"

namespace marvek::ui_qt {

QGuiApplication& offscreen_gui_application() {
  if (auto* existing = qobject_cast<QGuiApplication*>(QGuiApplication::instance())) {
    return *existing;
  }
  // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "marvek-offscreen";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The platform is chosen during construction, so the variable has to be set before this.
  static QGuiApplication* app = new QGuiApplication(argc, argv);  // lives for the process
  return *app;
}

QtApplication& offscreen_qt_application() {
  offscreen_gui_application();
  AppOptions options;
  options.name = "marvek-offscreen";
  options.quit_when_last_window_closes = false;
  // Created on the first call only and released from its owner, so it is never destroyed.
  static QtApplication* app = QtApplication::create(std::move(options))->release();
  return *app;
}

bool spin_until(const std::function<bool()>& done, int max_ms) {
  QElapsedTimer t;
  t.start();
  // A condition that already holds returns without running the event loop; otherwise it is tested
  // again about every 5 ms.
  while (!done() && t.elapsed() < max_ms) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// The comma expression makes the QGuiApplication first, since the text system's constructor
// queries the font database.
OffscreenApp::OffscreenApp(AssetSource assets)
    : text_((offscreen_gui_application(), std::make_shared<QtTextSystem>())),
      icons_(std::move(assets)),
      renderer_(*text_, icons_),
      app_(std::make_unique<ui::App>(executor_, text_)) {}

OffscreenApp::~OffscreenApp() { app_.reset(); }

void OffscreenWindow::settle() {
  h_->run_until_parked();
  if (window_->needs_draw()) window_->draw();
}

const ui::DisplayList& OffscreenWindow::display_list() {
  settle();
  return window_->display_list();
}

// The number must match too: without one, only elements that have no number are found. The first
// match wins.
std::optional<ui::FoundElement> OffscreenWindow::find(std::string_view id,
                                                      std::optional<std::uint64_t> number) {
  settle();
  for (const ui::InspectedElement& e : window_->inspected()) {
    if (e.id.name() != id || e.id.number() != number) continue;
    return ui::FoundElement{std::string(e.id.name()), e.id.number(), e.bounds, e.text, e.role,
                            std::string(e.label)};
  }
  return std::nullopt;
}

// Settles before, so the event meets the current layout, and after, so the caller sees its
// effects.
bool OffscreenWindow::dispatch(const ui::InputEvent& event) {
  settle();
  const bool handled = window_->dispatch_event(event);
  settle();
  return handled;
}

bool OffscreenWindow::click(std::string_view id, std::uint32_t click_count) {
  auto found = find(id);
  if (!found) return false;
  const ui::Point c = found->bounds.center();
  // Bounds are unscaled but events are not: a centre of (50, 20) at zoom 2 is clicked at (100,
  // 40).
  const ui::Point at{c.x * window_->zoom(), c.y * window_->zoom()};
  dispatch(ui::MouseMoveEvent{at, false, ui::MouseButton::Left, {}});
  dispatch(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, click_count});
  dispatch(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, click_count});
  return true;
}

QImage OffscreenWindow::render(float device_scale) {
  settle();
  QImage image = render_to_image(*window_, h_->renderer(), device_scale);
  // Ending the frame advances the text system's frame count, by which its cache entries age.
  h_->renderer().end_frame();
  h_->text_system().end_frame();
  return image;
}

}  // namespace marvek::ui_qt

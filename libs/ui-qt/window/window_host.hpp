#pragma once

// The platform window of one UI window: a QWindow with a backing store that draws the window's
// display list, and turns Qt's input into the UI layer's events.
//
// A frame is drawn only when the UI window asks for one (through requestUpdate, which Qt
// coalesces to the display's pace) or when the platform needs the content again (an expose);
// an idle window draws nothing.

#include <QAccessible>
#include <QBackingStore>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui-qt/ime/input_method.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui-qt/window/input_translation.hpp"
#include "ui/display_list.hpp"
#include "ui/window.hpp"

namespace marvek::ui_qt {

namespace accessibility {
class Bridge;
}

// Who draws the frame: the window manager or compositor (Server), or the views (Client: the
// window is frameless and the views draw a title bar that calls the decoration controls).
enum class Decorations : std::uint8_t { Server, Client };

enum class WindowState : std::uint8_t { Normal, Minimized, Maximized, FullScreen };

enum class ResizeEdge : std::uint8_t {
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight
};

struct HostOptions {
  ui::Size size{1024, 768};  // logical pixels
  std::optional<ui::Size> min_size;
  bool centered = true;  // on the screen it opens on
  std::string title;
  std::shared_ptr<const ui::Image> icon;
  bool start_minimized = false;
  // The reverse-domain application id (Wayland app id, X11 class through the desktop file name).
  std::string app_id;
  Decorations decorations = Decorations::Server;
  float zoom = 1;
};

class WindowHost final : public QWindow {
 public:
  WindowHost(ui::Window& window, Renderer& renderer, QtTextSystem& text,
             const HostOptions& options);
  ~WindowHost() override;

  // Null once the UI window has been closed.
  ui::Window* window() const { return window_; }
  const HostOptions& options() const { return options_; }
  // Forgets the UI window (it is being closed); no more frames or events reach it.
  void detach();

  // --- decorations for a client-side title bar
  void start_move();
  void start_resize(ResizeEdge edge);
  void minimize();
  void toggle_maximize();
  void close_window();
  WindowState state() const;
  bool active() const { return active_; }

  // --- what the application and the views listen to
  // Focus changes reach the UI window as activation (Window::set_active), pointer exits and
  // outside file drags as MouseExitedEvent and FileDropEvent.
  void on_state_changed(std::function<void(WindowState)> f) { state_listener_ = std::move(f); }
  // The platform closed the window (the user, the window manager, or close_window()).
  void on_closed(std::function<void(WindowHost&)> f) { closed_listener_ = std::move(f); }

  // Frames presented on screen; draws of the UI window are its frame_count().
  std::uint64_t frames_presented() const { return presented_; }

  // What assistive technology sees of the window, made when first asked for. While
  // accessibility is active the window inspects its frames for it.
  accessibility::Bridge& accessibility();
  // What the application's accessible object lists for this window.
  QAccessibleInterface* accessibleRoot() const override;
  void accessibility_changed();

  // The input method the window keeps in step with its focused input (tests put their own).
  void set_input_method(InputMethodPlatform& platform) { ime_.set_platform(platform); }

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void present();
  // Once the window manager's frame is known: a window that, framed, no longer fits its screen
  // is made smaller and placed with its frame inside it. True when it was.
  bool fit_frame_on_screen();
  void dispatch(const ui::InputEvent& event);
  void update_cursor();
  bool input_method_query(QInputMethodQueryEvent& query);
  bool input_method_event(const QInputMethodEvent& event);

  ui::Window* window_;
  Renderer* renderer_;
  QtTextSystem* text_;
  HostOptions options_;
  std::unique_ptr<QBackingStore> store_;
  ClickCounter clicks_;
  std::uint32_t last_click_count_ = 1;
  std::optional<Qt::CursorShape> cursor_;
  bool active_ = false;
  std::uint64_t presented_ = 0;
  std::function<void(WindowState)> state_listener_;
  bool dragging_files_ = false;
  std::function<void(WindowHost&)> closed_listener_;
  std::unique_ptr<accessibility::Bridge> accessibility_;
  std::unique_ptr<QAccessible::ActivationObserver> activation_;
  bool inspecting_for_accessibility_ = false;
  bool fit_frame_ = false;  // until the first exposure of a window the window manager frames
  InputMethodTracker ime_{qt_input_method()};
  // The key name of each key held down, by scan code, so that its release carries the same name.
  std::unordered_map<std::uint32_t, std::string> pressed_keys_;
};

}  // namespace marvek::ui_qt

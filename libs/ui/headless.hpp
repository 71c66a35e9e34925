#pragma once

// The headless harness: an application on a manual executor with the fixed-advance text
// system, and windows that tests drive by element id, with no display.
//
//   HeadlessApp h;
//   HeadlessWindow w = h.open_window<Sample>({800, 600}, [](Window&, App& app) { ... });
//   w.click("welcome-add-server");
//   EXPECT_EQ(w.text("status"), "Dialog open");

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/platform/recording_platform.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

struct FoundElement {
  std::string name;
  std::optional<std::uint64_t> number;
  Bounds bounds;  // logical pixels
  std::string text;
  Role role = Role::None;
  std::string label;
};

class HeadlessApp;

class HeadlessWindow {
 public:
  HeadlessWindow(HeadlessApp& harness, Window& window) : harness_(&harness), window_(&window) {}

  Window& window() const { return *window_; }
  // Runs ready work, then lays out and paints a frame.
  void draw();
  const DisplayList& display_list();
  void resize(Size size);

  // The first element with this id in paint order (drawing first when the window is stale).
  std::optional<FoundElement> find(std::string_view id,
                                   std::optional<std::uint64_t> number = std::nullopt);
  std::vector<FoundElement> find_all(std::string_view id);
  // The texts inside the element, or empty when there is no such element.
  std::string text(std::string_view id, std::optional<std::uint64_t> number = std::nullopt);

  // Pointer input at the element's centre; false when there is no such element.
  bool click(std::string_view id, std::optional<std::uint64_t> number = std::nullopt,
             MouseButton button = MouseButton::Left, Modifiers modifiers = {},
             std::uint32_t click_count = 1);
  bool double_click(std::string_view id, std::optional<std::uint64_t> number = std::nullopt);
  bool hover(std::string_view id, std::optional<std::uint64_t> number = std::nullopt);
  // Asks the element for an action as assistive technology would, with `data` (SetValue's
  // number); false without a handler.
  bool accessible_action(std::string_view id, AccessibleAction action,
                         std::optional<std::uint64_t> number = std::nullopt,
                         std::optional<double> data = std::nullopt);
  void mouse_move(Point position, bool left_pressed = false);
  // The pointer leaves the window.
  void mouse_exit();
  void mouse_down(Point position, MouseButton button = MouseButton::Left,
                  std::uint32_t click_count = 1);
  void mouse_up(Point position, MouseButton button = MouseButton::Left,
                std::uint32_t click_count = 1);
  void scroll(Point position, Point delta, bool in_lines = false);

  // A key in binding notation ("enter", "ctrl-shift-f"); returns whether it was handled.
  bool key_down(std::string_view keystroke);
  void key_up(std::string_view keystroke);
  // The held modifiers became `held` with no other key; returns whether it was handled.
  bool modifiers_changed(Modifiers held);
  // Each character as a key press that types it.
  void type(std::string_view text);

  // Files dragged in from outside: enter at `position`, then dropped there.
  void drop_files(Point position, std::vector<std::filesystem::path> paths);
  // What the desktop would report of the window.
  void set_active(bool active);
  void set_appearance(WindowAppearance appearance);

 private:
  void settle();
  Point to_window(Point content) const;
  HeadlessApp* harness_;
  Window* window_;
};

class HeadlessApp {
 public:
  HeadlessApp();
  ~HeadlessApp();
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  App& app() { return *app_; }
  ManualExecutor& executor() { return executor_; }
  FixedAdvanceTextSystem& text_system() { return *text_; }
  RecordingPlatform& platform() { return *platform_; }

  template <class V, class Build>
  HeadlessWindow open_window(Size size, Build&& build) {
    Window& w = app_->open_window<V>(WindowOptions{size, 1.0f}, std::forward<Build>(build));
    w.set_inspection(true);
    HeadlessWindow hw(*this, w);
    hw.draw();
    return hw;
  }

  void run_until_parked();
  // Moves the fake clock; windows that asked for a frame are drawn on the way.
  void advance_clock(Duration delay);

 private:
  ManualExecutor executor_;
  std::shared_ptr<FixedAdvanceTextSystem> text_;
  std::shared_ptr<RecordingPlatform> platform_;
  std::unique_ptr<App> app_;
};

}  // namespace marvek::ui

#pragma once

// The offscreen harness: the headless harness's manual executor and element queries, with the
// real Qt text system, icons and renderer on Qt's offscreen platform, so a test can check what
// the shaping measures and render a frame to an image.
//
//   OffscreenApp h(assets);
//   OffscreenWindow w = h.open_window<Sample>({320, 200}, build);
//   w.click("ok");
//   QImage frame = w.render();

#include <QGuiApplication>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui-qt/icons/icon_cache.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/headless.hpp"
#include "ui/window.hpp"

namespace marvek::ui_qt {

// The process's QGuiApplication, made on the offscreen platform when there is none yet.
QGuiApplication& offscreen_gui_application();

class QtApplication;
// One QtApplication for the process on the offscreen platform (it does not quit when its last
// window closes), for tests of window hosts.
QtApplication& offscreen_qt_application();

// Runs Qt's event loop until `done` returns true or `max_ms` have passed; returns done().
bool spin_until(const std::function<bool()>& done, int max_ms = 5000);

class OffscreenApp;

class OffscreenWindow {
 public:
  OffscreenWindow(OffscreenApp& harness, ui::Window& window) : h_(&harness), window_(&window) {}

  ui::Window& window() const { return *window_; }
  // Runs ready work and draws when the window asks for a frame.
  void settle();
  const ui::DisplayList& display_list();
  std::optional<ui::FoundElement> find(std::string_view id,
                                       std::optional<std::uint64_t> number = std::nullopt);
  // A press and release at the element's centre; false when there is no such element.
  bool click(std::string_view id, std::uint32_t click_count = 1);
  bool dispatch(const ui::InputEvent& event);
  // The frame as the window host would show it.
  QImage render(float device_scale = 1);

 private:
  OffscreenApp* h_;
  ui::Window* window_;
};

class OffscreenApp {
 public:
  explicit OffscreenApp(AssetSource assets = {});
  ~OffscreenApp();
  OffscreenApp(const OffscreenApp&) = delete;
  OffscreenApp& operator=(const OffscreenApp&) = delete;

  ui::App& app() { return *app_; }
  ui::ManualExecutor& executor() { return executor_; }
  QtTextSystem& text_system() { return *text_; }
  IconCache& icons() { return icons_; }
  Renderer& renderer() { return renderer_; }
  void run_until_parked() { executor_.run_until_parked(); }

  template <class V, class Build>
  OffscreenWindow open_window(ui::Size size, Build&& build, float zoom = 1) {
    ui::Window& w = app_->open_window<V>(ui::WindowOptions{size, zoom}, std::forward<Build>(build));
    w.set_inspection(true);
    OffscreenWindow ow(*this, w);
    ow.settle();
    return ow;
  }

 private:
  ui::ManualExecutor executor_;
  std::shared_ptr<QtTextSystem> text_;
  IconCache icons_;
  Renderer renderer_;
  std::unique_ptr<ui::App> app_;
};

}  // namespace marvek::ui_qt

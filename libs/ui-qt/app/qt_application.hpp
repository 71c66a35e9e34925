#pragma once

// The Qt application: QGuiApplication, the UI executor over its loop, the Qt text system, the
// icon cache and renderer, and the UI application on top; plus one WindowHost per open window.
//
//   auto qt = QtApplication::create(options);        // error text instead of Qt's abort
//   (*qt)->run([](QtApplication& q) { q.open_window<Root>(host_options, build); });

#include <QGuiApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui-qt/app/qt_error.hpp"
#include "ui-qt/app/qt_executor.hpp"
#include "ui-qt/icons/icon_cache.hpp"
#include "ui-qt/platform/qt_platform.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui-qt/window/window_host.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace marvek::ui_qt {

struct AppOptions {
  std::string name = "marvek";  // the application name Qt reports (X11 class)
  AssetSource assets;
  bool quit_when_last_window_closes = true;
};

class QtApplication {
 public:
  // Checks the platform first (check_platform()), so a missing display is an error value.
  static Result<std::unique_ptr<QtApplication>, QtError> create(AppOptions options);
  ~QtApplication();
  QtApplication(const QtApplication&) = delete;
  QtApplication& operator=(const QtApplication&) = delete;

  ui::App& app() { return *app_; }
  QtExecutor& executor() { return *executor_; }
  QtTextSystem& text_system() { return *text_; }
  IconCache& icons() { return *icons_; }
  Renderer& renderer() { return *renderer_; }
  QtPlatform& platform() { return *platform_; }

  // Runs the event loop; `launch` runs once, when the loop has started. Returns the exit code
  // that quit() or exit() set.
  int run(std::function<void(QtApplication&)> launch);
  void quit() { exit(0); }
  void exit(int code);

  // "xcb", "wayland", "offscreen", ...: what a caller resolves an automatic preference with.
  std::string platform_name() const;

  // Opens a UI window (build(Window&, App&) -> Entity<V>) and its platform window, and shows it.
  template <class V, class Build>
  WindowHost& open_window(const HostOptions& options, Build&& build) {
    ui::Window& w = app_->open_window<V>(ui::WindowOptions{options.size, options.zoom},
                                         std::forward<Build>(build));
    return attach(w, options);
  }
  WindowHost* host_of(const ui::Window& window) const;
  std::size_t open_windows() const { return hosts_.size(); }
  // Called whenever a window has closed, after it has gone.
  void on_window_closed(std::function<void(QtApplication&)> f) {
    closed_listeners_.push_back(std::move(f));
  }

 private:
  explicit QtApplication(AppOptions options);
  WindowHost& attach(ui::Window& window, const HostOptions& options);
  void closed(WindowHost& host);
  // While the window is not exposed, it is shown again twice, after 2 s and 6 s (X11 only).
  static void show_again_until_mapped(WindowHost& host);

  AppOptions options_;
  int argc_ = 1;
  std::string argv0_;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QGuiApplication> qt_;  // null when the process already had one
  std::unique_ptr<QtExecutor> executor_;
  std::unique_ptr<QtTextSystem> text_;
  std::unique_ptr<IconCache> icons_;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<QtPlatform> platform_;
  std::unique_ptr<ui::App> app_;
  std::vector<WindowHost*> hosts_;
  std::vector<std::function<void(QtApplication&)>> closed_listeners_;
};

}  // namespace marvek::ui_qt

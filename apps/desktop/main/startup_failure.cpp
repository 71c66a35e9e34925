/*
 * Runs a Qt application for a single window and blocks until its loop ends. show_startup_failure
 * fills a StartupFailureView with the reason, a focus handle and a close callback while the window
 * opens, and render builds the element tree from those fields. Key presses and the button share
 * one path: both reach the callback, which finds the window's host and closes it.
 */
#include "main/startup_failure.hpp"

#include <utility>

#include "assets/assets.hpp"
#include "main/main_window.hpp"
#include "ui-qt/app/qt_application.hpp"

namespace marvek::desktop::main {

namespace {

constexpr ui::Size kFailureWindowSize{520, 220};

}  // namespace

ui::AnyElement StartupFailureView::render(ui::Window&, ui::Context<StartupFailureView>& cx) {
  using namespace ui;
  // Captured by value in both handlers, because they run after render has returned. A view whose
  // close was never set ignores the request.
  auto closing = [](StartupFailureView& self, Window& w, Context<StartupFailureView>& inner) {
    if (self.close) self.close(w, inner.app());
  };
  return div()
      .id("startup-failure")
      .size_full()
      .flex()
      .flex_col()
      .gap(px(12))
      .padding(px(20))
      .bg(rgb(255, 255, 255))
      .text_color(rgb(31, 35, 40))
      .track_focus(focus)
      .on_key_down(cx.listener([closing](StartupFailureView& self, const KeyDownEvent& e,
                                         Window& w, Context<StartupFailureView>& inner) {
        // Enter or Escape counts only when pressed alone, so Ctrl+Enter does nothing.
        if (e.keystroke.modifiers.any()) return;
        if (e.keystroke.key == "enter" || e.keystroke.key == "escape") closing(self, w, inner);
      }))
      .child(div()
                 .id("startup-failure-title")
                 .text_size(px(17))
                 .font_weight(600)
                 .child(std::string(kStartupFailureTitle)))
      .child(div().id("startup-failure-reason").flex_grow().break_words().child(reason))
      .child(div().flex().flex_row().justify_end().child(
          div()
              .id("startup-failure-close")
              .padding_x(px(14))
              .padding_y(px(6))
              .rounded(px(6))
              .bg(rgb(59, 91, 219))
              .text_color(rgb(255, 255, 255))
              .cursor_pointer()
              .on_click(cx.listener([closing](StartupFailureView& self, const ClickEvent&,
                                              Window& w, Context<StartupFailureView>& inner) {
                closing(self, w, inner);
              }))
              .child("Close")));
}

void show_startup_failure(const std::string& reason) {
  ui_qt::AppOptions options;
  options.name = "marvek";
  options.assets = assets::asset_source();
  auto created = ui_qt::QtApplication::create(std::move(options));
  if (!created) return;
  ui_qt::QtApplication& qt = **created;
  const std::string platform = qt.platform_name();
  // These Qt platforms draw nothing a user could see, so the loop would wait for a close that
  // nobody can give.
  if (platform == "offscreen" || platform == "minimal") return;
  (void)qt.run([&reason](ui_qt::QtApplication& q) {
    ui_qt::HostOptions host;
    host.size = kFailureWindowSize;
    host.title = std::string(kStartupFailureTitle);
    host.app_id = std::string(kAppId);
    ui_qt::WindowHost& opened =
        q.open_window<StartupFailureView>(host, [&reason, &q](ui::Window& w, ui::App& app) {
          auto view = app.new_entity<StartupFailureView>([&](ui::Context<StartupFailureView>& cx) {
            StartupFailureView v;
            // The view holds its own copy of the text and does not depend on the caller's string.
            v.reason = reason;
            v.focus = cx.focus_handle();
            // The platform window closes, and the UI window with it.
            v.close = [&q](ui::Window& window, ui::App&) {
              if (ui_qt::WindowHost* shown = q.host_of(window)) shown->close_window();
            };
            return v;
          });
          // The key handler sits on the element that tracks this handle, so Enter and Escape work
          // without a click first.
          view.read(app).focus.focus(w);
          return view;
        });
    // Qt reports a platform window it could not make only through a missing handle.
    if (opened.handle() == nullptr) q.quit();
  });
}

}  // namespace marvek::desktop::main

// The backend's sample window for process tests. It reports on standard output, one line each:
// "ready <window id> <button x> <button y>" once the first frame is on screen, "click <count>",
// "key <keystroke>", "copied" after "c" filled the clipboard and the primary selection, and
// "closed" when the loop has ended. Without a display it prints the start-up error and exits
// with status 2.

#include <QTimer>
#include <cstdio>
#include <string>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/icons/assets.hpp"
#include "ui-qt/testing/sample_view.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace marvek;
  using ui_qt::testing::SampleView;
  ui_qt::AppOptions options;
  options.name = "marvek-ui-qt-sample";
  options.assets = ui_qt::table_assets(ui_qt::testing::sample_icons());
  auto created = ui_qt::QtApplication::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 2;
  }
  ui_qt::QtApplication& qt = **created;
  const int code = qt.run([](ui_qt::QtApplication& q) {
    ui_qt::HostOptions host_options;
    host_options.size = ui_qt::testing::kSampleSize;
    host_options.title = "Marvek sample";
    host_options.app_id = "org.marvek.Sample";
    ui_qt::WindowHost& host =
        q.open_window<SampleView>(host_options, [](ui::Window& w, ui::App& app) {
          auto view = app.new_entity<SampleView>([](ui::Context<SampleView>& cx) {
            SampleView v;
            v.with_text = true;
            v.focus = cx.focus_handle();
            v.report = say;
            return v;
          });
          view.read(app).focus.focus(w);
          w.intercept_keystrokes([](const ui::KeyDownEvent& e, ui::Window&, ui::App& a) {
            if (e.keystroke.key != "c" || e.keystroke.modifiers.any()) return false;
            a.write_to_clipboard(ui::ClipboardItem::plain("clipboard text"));
            a.write_to_primary("primary text");
            say("copied");
            return true;
          });
          return view;
        });
    ui::Window& window = *host.window();
    window.set_inspection(true);
    auto* poll = new QTimer(&host);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &host, &window] {
      if (host.frames_presented() == 0) return;
      for (const ui::InspectedElement& e : window.inspected()) {
        if (e.id.name() != "sample-button") continue;
        const ui::Point c = e.bounds.center();
        say("ready " + std::to_string(host.winId()) + " " + std::to_string(static_cast<int>(c.x)) +
            " " + std::to_string(static_cast<int>(c.y)));
        poll->stop();
        return;
      }
    });
    poll->start(10);
  });
  say("closed");
  return code;
}

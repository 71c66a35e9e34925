// The accessible sample form for the AT-SPI process test. It prints "ready" once its first frame
// is on screen and "status <text>" whenever the form's button changes the status; without a
// display it prints the start-up error and exits with status 2.

#include <QTimer>
#include <cstdio>
#include <string>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/accessible_form.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace marvek;
  using ui_qt::testing::AccessibleForm;
  ui_qt::AppOptions options;
  options.name = "marvek-ui-qt-accessible-sample";
  auto created = ui_qt::QtApplication::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 2;
  }
  ui_qt::QtApplication& qt = **created;
  ui::kit::init(qt.app());
  const int code = qt.run([](ui_qt::QtApplication& q) {
    ui_qt::HostOptions host_options;
    host_options.size = ui_qt::testing::kFormSize;
    host_options.title = "Accessible form";
    ui_qt::WindowHost& host =
        q.open_window<AccessibleForm>(host_options, [](ui::Window&, ui::App& app) {
          ui::Entity<AccessibleForm> form = AccessibleForm::make(app);
          form.update(app, [](AccessibleForm& f, ui::Context<AccessibleForm>&) {
            f.report = [](const std::string& status) { say("status " + status); };
          });
          return form;
        });
    auto* poll = new QTimer(&host);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &host] {
      if (host.frames_presented() == 0) return;
      say("ready");
      poll->stop();
    });
    poll->start(10);
  });
  return code;
}

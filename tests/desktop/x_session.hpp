#pragma once

// A private X server for the tests that use a real clipboard: Xvfb on a display nobody uses, this
// process's Qt on it through xcb, and xclip reading a selection while this process answers for it.

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "testing/processes.hpp"
#include "ui-qt/testing/offscreen.hpp"

namespace marvek::desktop::testing {

class XSession {
 public:
  // Xvfb picks a free display number and reports it on its output.
  XSession()
      : server_("/usr/bin/Xvfb",
                {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                {"PATH=/usr/bin:/bin"}) {
    for (int i = 0; i < 500 && server_.out().find('\n') == std::string::npos; ++i) server_.pump();
    const auto end = server_.out().find('\n');
    if (end != std::string::npos) display_ = ":" + server_.out().substr(0, end);
  }

  // Empty when Xvfb did not report a display.
  const std::string& display() const { return display_; }

  // This process's Qt on the display; one per process, since Qt keeps the arguments.
  std::unique_ptr<QGuiApplication> start_qt(const char* program) {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static std::string name;
    static char* argv[] = {nullptr, nullptr};
    static int argc = 1;
    name = program;
    argv[0] = name.data();
    return std::make_unique<QGuiApplication>(argc, argv);
  }

 private:
  Child server_;
  std::string display_;
};

// What xclip prints of a selection while this process keeps answering for it.
struct XclipRead {
  std::optional<int> code;
  std::string out;
};

inline XclipRead xclip_read(const std::string& display, const std::string& selection) {
  Child c("/usr/bin/xclip", {"-o", "-selection", selection},
          {"DISPLAY=" + display, "PATH=/usr/bin:/bin"});
  std::optional<sandbox::ExitStatus> status;
  ui_qt::spin_until(
      [&] {
        c.pump(std::chrono::milliseconds(1));
        status = c.process().try_wait();
        return status.has_value();
      },
      10000);
  for (int i = 0; i < 20; ++i) c.pump(std::chrono::milliseconds(1));
  XclipRead r;
  if (status && status->exited()) r.code = status->code();
  r.out = c.out();
  return r;
}

}  // namespace marvek::desktop::testing

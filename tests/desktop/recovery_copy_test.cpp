// The recovery key's "Copy" on a real X server (Xvfb): the key, and nothing else, is on the
// CLIPBOARD selection as xclip reads it, and "✓ Copied" shows meanwhile.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "actions/identity_actions.hpp"
#include "testing/processes.hpp"
#include "ui-qt/platform/qt_platform.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/qt_text_system.hpp"

namespace marvek::desktop {
namespace {

using testing::Child;

// What xclip prints of a selection while this process keeps answering for it.
struct Read {
  std::optional<int> code;
  std::string out;
};
Read xclip(const std::string& display, const std::string& selection) {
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
  Read r;
  if (status && status->exited()) r.code = status->code();
  r.out = c.out();
  return r;
}

TEST(RecoveryKeyCopyOnX, CopyPutsExactlyTheKeyOnTheClipboard) {
  // Xvfb picks a display number nobody uses and reports it.
  Child xvfb("/usr/bin/Xvfb",
             {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
             {"PATH=/usr/bin:/bin"});
  for (int i = 0; i < 500 && xvfb.out().find('\n') == std::string::npos; ++i) xvfb.pump();
  ASSERT_NE(xvfb.out().find('\n'), std::string::npos) << "Xvfb did not report its display";
  const std::string display = ":" + xvfb.out().substr(0, xvfb.out().find('\n'));
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "desktop_recovery_copy_test";
  static char* argv[] = {name, nullptr};
  auto gui = std::make_unique<QGuiApplication>(argc, argv);
  {
    auto platform = std::make_shared<ui_qt::QtPlatform>();
    ui::ManualExecutor executor;
    ui::App app(executor, std::make_shared<ui_qt::QtTextSystem>(), platform);
    const std::string key = "ZK4Q-7HMP-2WXD-R9TA-LC3E-VN8B";
    auto desktop = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.recovery_key = key;
      return d;
    });
    desktop.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      identity::copy_recovery_key(d, *d.recovery_key, cx);
    });
    executor.run_until_parked();
    EXPECT_TRUE(identity::recovery_key_copied(desktop.read(app)));

    const Read clipboard = xclip(display, "clipboard");
    EXPECT_EQ(clipboard.code, 0);
    EXPECT_EQ(clipboard.out, key);  // no newline, nothing around it
    const Read primary = xclip(display, "primary");
    EXPECT_NE(primary.code, 0);  // the selection is left alone
  }
  gui.reset();
}

}  // namespace
}  // namespace marvek::desktop

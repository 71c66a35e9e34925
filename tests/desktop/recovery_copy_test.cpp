// The recovery key's "Copy" on a real X server (Xvfb): the key, and nothing else, is on the
// CLIPBOARD selection as xclip reads it, and "✓ Copied" shows meanwhile.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "identity_handlers/identity.hpp"
#include "testing/processes.hpp"
#include "ui-qt/platform/qt_platform.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "x_session.hpp"

namespace marvek::desktop {
namespace {

using testing::xclip_read;
using testing::XclipRead;
using testing::XSession;

TEST(RecoveryKeyCopyOnX, CopyPutsExactlyTheKeyOnTheClipboard) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not report its display";
  const std::string display = x.display();
  auto gui = x.start_qt("desktop_recovery_copy_test");
  {
    auto platform = std::make_shared<ui_qt::QtPlatform>();
    ui::ManualExecutor executor;
    ui::App app(executor, std::make_shared<ui_qt::QtTextSystem>(), platform);
    const std::string key = "ZK4Q-7HMP-2WXD-R9TA-LC3E-VN8B";
    auto desktop = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.recovery_key = SecretText(std::string(key));
      return d;
    });
    desktop.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      marvek::identity::copy_recovery_key(d, cx);
    });
    executor.run_until_parked();
    EXPECT_EQ(marvek::identity::copy_label(desktop.read(app)), "✓ Copied");

    const XclipRead clipboard = xclip_read(display, "clipboard");
    EXPECT_EQ(clipboard.code, 0);
    EXPECT_EQ(clipboard.out, key);  // no newline, nothing around it
    const XclipRead primary = xclip_read(display, "primary");
    EXPECT_NE(primary.code, 0);  // the selection is left alone
  }
  gui.reset();
}

}  // namespace
}  // namespace marvek::desktop

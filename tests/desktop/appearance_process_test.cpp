// The built marvek on the offscreen platform with a desktop portal of our own on a private
// session bus: its window follows the portal's colour scheme, and without a bus it starts as
// before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../bus/bus_fixture.hpp"
#include "build_paths.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"

namespace marvek::desktop {
namespace {

using testing::Child;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kMarvek = std::string(MARVEK_BIN_DIR) + "/marvek";
constexpr std::string_view kDark =
    "a window follows the desktop's colour scheme appearance=\"dark\"";
constexpr std::string_view kLight =
    "a window follows the desktop's colour scheme appearance=\"light\"";
constexpr std::string_view kTeardown = "the desktop state was released";

class DesktopAppearance : public ::testing::Test {
 protected:
  std::unique_ptr<Child> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home_.path().string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + home_.path().string(),  // no session bus socket there
        "QT_QPA_PLATFORM=offscreen",
        "MARVEK_LOG=marvek=debug",
        "NO_COLOR=1",
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(kMarvek, std::vector<std::string>{}, std::move(env));
  }
  // SIGTERM ends it as a user's would: status 0 after one teardown.
  static void end(Child& app) {
    ASSERT_TRUE(app.signal(SIGTERM));
    const auto status = app.wait();
    ASSERT_TRUE(status) << app.err();
    EXPECT_TRUE(status->success()) << app.err();
    EXPECT_EQ(app.err().find(kTeardown), app.err().rfind(kTeardown)) << app.err();
    EXPECT_THAT(app.err(), HasSubstr(kTeardown));
  }

  marvek::testing::TempDir home_;
};

TEST_F(DesktopAppearance, TheWindowTurnsDarkWithThePortalAndFollowsItsChanges) {
  bus::test::PrivateBus bus;
  auto fake = bus::test::start_fake_portal(R"({"color_scheme": 1})");
  std::unique_ptr<Child> app = start({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  ASSERT_TRUE(app->wait_for_err(kDark)) << app->err();
  EXPECT_THAT(app->err(), Not(HasSubstr(kLight)));

  // 2 is "prefer light"; the watch keeps going after the first read.
  bus::test::control("SetColorScheme", std::uint32_t{2});
  ASSERT_TRUE(app->wait_for_err(kLight)) << app->err();
  end(*app);
}

TEST_F(DesktopAppearance, WithoutASessionBusTheWindowOpensAndTheWatchEnds) {
  std::unique_ptr<Child> app = start();
  ASSERT_TRUE(app->wait_for_err("the colour scheme is no longer watched")) << app->err();
  EXPECT_THAT(app->err(), Not(HasSubstr("follows the desktop's colour scheme")));
  EXPECT_THAT(app->err(), Not(HasSubstr("Error:")));
  end(*app);
}

}  // namespace
}  // namespace marvek::desktop

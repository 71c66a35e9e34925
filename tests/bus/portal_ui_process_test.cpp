// The file pickers and the colour scheme against the fake portal.

#include <gtest/gtest.h>

#include <mutex>

#include "base/runtime.hpp"
#include "bus/portal/file_chooser.hpp"
#include "bus_fixture.hpp"

namespace marvek::bus::portal {
namespace {

using namespace std::chrono_literals;

TEST(PortalUiProcess, OpenFileGivesTheChosenPathsAndCancelGivesNoAnswer) {
  test::PrivateBus bus;
  runtime::Runtime rt;
  {
    auto portal = test::start_fake_portal(
        R"({"uris": ["file:///tmp/a%20b.txt", "file:///tmp/c", "https://example.org/x"]})");
    OpenFileRequest request{"Attach files", "Attach", true, false};
    auto paths = rt.block_on(open_file(request));
    ASSERT_TRUE(paths) << paths.error().debug();
    EXPECT_EQ(*paths, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c"}));
    auto calls = test::portal_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(R"("accept_label": "Attach")"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(R"("multiple": true)"), std::string::npos) << calls[0];
    auto saved = rt.block_on(save_file(SaveFileRequest{"Save", "x.txt", "/tmp"}));
    ASSERT_TRUE(saved) << saved.error().debug();
    EXPECT_EQ(*saved, std::filesystem::path("/tmp/a b.txt"));
  }
  test::wait_for_name("org.freedesktop.portal.Desktop", false);
  auto portal = test::start_fake_portal(R"({"file_code": 1})");
  auto cancelled = rt.block_on(open_file(OpenFileRequest{}));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), PortalError::Kind::Cancelled);
}

TEST(PortalUiProcess, ColorSchemeIsReadAndWatched) {
  test::PrivateBus bus;
  auto portal = test::start_fake_portal(R"({"color_scheme": 1})");
  runtime::Runtime rt;
  auto [tx, rx] = sync::channel<ui::WindowAppearance>(8);
  auto sender = std::make_shared<sync::Sender<ui::WindowAppearance>>(std::move(tx));
  auto task =
      rt.spawn(watch_color_scheme([sender](ui::WindowAppearance a) { (void)sender->try_send(a); }));
  auto next = [&] {
    auto got = rt.block_on(runtime::with_deadline(runtime::recv(rx), 20s));
    if (!got || !*got) throw std::runtime_error("no appearance in time");
    return **got;
  };
  EXPECT_EQ(next(), ui::WindowAppearance::Dark);
  test::control("SetColorScheme", std::uint32_t{2});
  EXPECT_EQ(next(), ui::WindowAppearance::Light);
  test::control("SetColorScheme", std::uint32_t{1});
  EXPECT_EQ(next(), ui::WindowAppearance::Dark);
  task.cancel();
}

}  // namespace
}  // namespace marvek::bus::portal

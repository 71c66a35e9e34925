// The file pickers, the colour scheme and the portal's start against the fake portal.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "base/runtime.hpp"
#include "bus/portal/file_chooser.hpp"
#include "bus/portal/portal.hpp"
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
    // The calls checked below show "Attach" sent as accept_label and the first flag as multiple.
    OpenFileRequest request{"Attach files", "Attach", true, false};
    auto paths = rt.block_on(open_file(request));
    ASSERT_TRUE(paths) << paths.error().debug();
    // The https URI names no local file and is left out without failing the other two.
    EXPECT_EQ(*paths, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c"}));
    // Read before save_file runs, so that only the one OpenFile call is on record.
    auto calls = test::portal_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(R"("accept_label": "Attach")"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(R"("multiple": true)"), std::string::npos) << calls[0];
    auto saved = rt.block_on(save_file(SaveFileRequest{"Save", "x.txt", "/tmp"}));
    ASSERT_TRUE(saved) << saved.error().debug();
    // The answer is the first URI the portal returns, not the suggested folder and name joined to
    // "/tmp/x.txt".
    EXPECT_EQ(*saved, std::filesystem::path("/tmp/a b.txt"));
  }
  test::wait_for_name("org.freedesktop.portal.Desktop", false);
  auto portal = test::start_fake_portal(R"({"file_code": 1})");
  auto cancelled = rt.block_on(open_file(OpenFileRequest{}));
  ASSERT_FALSE(cancelled);
  // At this level a cancel is an error with a kind of its own; the picker platform is what turns
  // it into an empty answer.
  EXPECT_EQ(cancelled.error().kind(), PortalError::Kind::Cancelled);
}

TEST(PortalUiProcess, AMissingPortalOrChooserIsToldInPlainWords) {
  test::PrivateBus bus;
  runtime::Runtime rt;
  // No fake is running and this bus has no service it could start for the name, so the call finds
  // no portal.
  auto no_portal = rt.block_on(open_file(OpenFileRequest{}));
  ASSERT_FALSE(no_portal);
  EXPECT_EQ(chooser_error_text(no_portal.error()), "no desktop portal is running")
      << no_portal.error().debug();
  const struct {
    const char* error;
    const char* text;
  } cases[] = {
      {"org.freedesktop.DBus.Error.UnknownMethod", "the desktop portal has no file chooser"},
      {"org.freedesktop.DBus.Error.UnknownInterface", "the desktop portal has no file chooser"},
      // The portal's own failures keep its words.
      {"org.freedesktop.portal.Error.Failed", "org.freedesktop.portal.Error.Failed: no chooser"},
  };
  for (const auto& c : cases) {
    // The fake takes its configuration at start, so each case needs a new one. Doubled braces are
    // literal ones to fmt, giving {"file_error": "..."}.
    auto portal = test::start_fake_portal(fmt::format(R"({{"file_error": "{}"}})", c.error));
    auto picked = rt.block_on(save_file(SaveFileRequest{"Save", "x.txt", "/tmp"}));
    ASSERT_FALSE(picked) << c.error;
    EXPECT_EQ(chooser_error_text(picked.error()), c.text) << picked.error().debug();
    // The fake must be stopped before the wait below, which would otherwise time out; the wait
    // then keeps the next case from meeting this one's fake.
    portal.reset();
    test::wait_for_name("org.freedesktop.portal.Desktop", false);
  }
}

TEST(PortalUiProcess, ColorSchemeIsReadAndWatched) {
  test::PrivateBus bus;
  auto portal = test::start_fake_portal(R"({"color_scheme": 1})");
  runtime::Runtime rt;
  auto [tx, rx] = sync::channel<ui::WindowAppearance>(8);
  // The callback holds a share of the sender, which keeps the channel open for as long as the
  // callback exists.
  auto sender = std::make_shared<sync::Sender<ui::WindowAppearance>>(std::move(tx));
  auto task =
      rt.spawn(watch_color_scheme([sender](ui::WindowAppearance a) { (void)sender->try_send(a); }));
  auto next = [&] {
    // Both an expired deadline and a closed channel end in the exception, so a change that never
    // arrives fails the test instead of blocking it.
    auto got = rt.block_on(runtime::with_deadline(runtime::recv(rx), 20s));
    if (!got || !*got) throw std::runtime_error("no appearance in time");
    return **got;
  };
  // Nothing has changed yet: this first value is the setting read at the start, where 1 means
  // dark.
  EXPECT_EQ(next(), ui::WindowAppearance::Dark);
  // The explicit type matters, because sdbus-c++ derives the D-Bus signature from the C++ type,
  // and a plain 2 would go out as a signed integer.
  test::control("SetColorScheme", std::uint32_t{2});
  EXPECT_EQ(next(), ui::WindowAppearance::Light);
  test::control("SetColorScheme", std::uint32_t{1});
  EXPECT_EQ(next(), ui::WindowAppearance::Dark);
  // Ends the watcher while its runtime, the portal and the bus still exist.
  task.cancel();
}

TEST(PortalProcess, OpenStartsAPortalThatIsNotRunningYet) {
  const std::string name(kDesktopName);
  test::PrivateBus bus(
      {{name, {"/usr/bin/python3", std::string(MARVEK_SOURCE_DIR) + "/tests/bus/fake_portal.py"}}});
  // This asks the bus itself and not the portal, so the check does not start the service.
  ASSERT_FALSE(test::has_owner(name));
  runtime::Runtime rt;
  auto opened = rt.block_on([]() -> boost::asio::awaitable<Result<void, BusError>> {
    auto connection = Connection::open_session(co_await boost::asio::this_coro::executor);
    if (!connection) co_return fail(connection.error());
    std::shared_ptr<Connection> c = *connection;
    auto portal = co_await with_bus(c, Portal::open(c));
    if (!portal) co_return fail(portal.error());
    co_return Result<void, BusError>{};
  }());
  ASSERT_TRUE(opened) << opened.error().debug();
  // The bus started it; stop it before the bus goes.
  test::control("Exit");
  test::wait_for_name(name, false);
}

TEST(PortalProcess, ARequestAfterTheBusClosedFailsAsClosed) {
  test::PrivateBus bus;
  auto fake = test::start_fake_portal();
  runtime::Runtime rt;
  // The connection is taken by value so that the coroutine frame shares its ownership across
  // suspensions. The daemon is a reference and must outlive the coroutine, which block_on ensures.
  auto work = [](std::shared_ptr<Connection> c,
                 test::PrivateBus& daemon) -> boost::asio::awaitable<Result<void, PortalError>> {
    auto portal = co_await Portal::open(c);
    if (!portal) co_return fail(PortalError::bus(portal.error()));
    // Stopped only after the portal opened, so that the request fails and not the opening. The
    // fixture's destructor stops it again, which does nothing once the pid is cleared.
    daemon.stop();
    co_await (*portal)->gone();  // the pump has seen the connection close
    // With the closing already seen, this tests a request on a dead connection and not a race with
    // the daemon's exit.
    auto response = co_await (*portal)->request(
        "org.freedesktop.portal.FileChooser", "OpenFile",
        [](sdbus::MethodCall& m, const std::string&) { m << std::string() << std::string(); });
    if (!response) co_return fail(response.error());
    co_return Result<void, PortalError>{};
  };
  // The coroutine uses the lambda's captures, and the temporary lambda lives until the end of this
  // statement, so past block_on.
  auto requested = rt.block_on([&]() -> boost::asio::awaitable<Result<void, PortalError>> {
    auto connection = Connection::open_session(co_await boost::asio::this_coro::executor);
    if (!connection) co_return fail(PortalError::bus(connection.error()));
    std::shared_ptr<Connection> c = *connection;
    co_return co_await with_bus(c, work(c, bus));
  }());
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error().kind(), PortalError::Kind::Bus) << requested.error().debug();
  // The portal error wraps the bus error, and its kind tells a closed connection from other bus
  // failures.
  EXPECT_EQ(requested.error().bus_error().kind(), BusError::Kind::Closed);
}

}  // namespace
}  // namespace marvek::bus::portal

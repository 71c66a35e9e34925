// The global-shortcuts conversation against the fake portal.

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "bus/shortcuts/portal_task.hpp"
#include "bus_fixture.hpp"

namespace marvek::bus::shortcuts {
namespace {

using namespace std::chrono_literals;

// Runs portal_task on a real runtime against a fake portal process on a private bus, and checks
// the events that leave its channel. start() launches the portal with a JSON config and spawns the
// task with the sending end; the fixture keeps the receiving end, from which next() takes one
// event at a time. Tests steer the portal through test::control and read back the calls it logged.
// Each start() replaces the portal, receiver and task, so a test can run several conversations in
// turn.
class ShortcutsProcess : public ::testing::Test {
 protected:
  void start(const std::string& config, std::vector<ShortcutBinding> bindings) {
    portal_ = test::start_fake_portal(config);
    auto [tx, rx] = sync::channel<GlobalShortcutEvent>(kEventCapacity);
    rx_.emplace(std::move(rx));
    task_ = rt_.spawn(
        portal_task(std::move(bindings), std::move(tx),
                    std::make_shared<const PortalOptions>("org.marvek.Marvek", LogSink{})));
  }
  // The next event within 20 s; nothing when the task ended without one.
  std::optional<GlobalShortcutEvent> next() {
    // Two layers of optional meet here: an empty outer one means the 20 s ran out and throws,
    // while an empty inner one means the channel ended and is returned as nullopt.
    auto got = rt_.block_on(runtime::with_deadline(runtime::recv(*rx_), 20s));
    if (!got) throw std::runtime_error("no shortcut event in time");
    return std::move(*got);
  }
  // Asks the portal for its sessions over a new connection each round and returns the last one
  // listed. The deadline is checked after the query, so at least one query is made.
  std::string session() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto conn = test::connect();
      auto proxy = sdbus::createProxy(*conn, "org.freedesktop.portal.Desktop", "/control");
      std::vector<std::string> sessions;
      proxy->callMethod("Sessions").onInterface("org.marvek.FakePortal").storeResultsTo(sessions);
      if (!sessions.empty()) return sessions.back();
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no session");
      std::this_thread::sleep_for(20ms);
    }
  }
  // Consumes one event whatever it is. Another event or an ended channel gives a fixed text, so a
  // comparison fails readably instead of std::get throwing.
  std::string failure() {
    auto event = next();
    if (!event || !std::holds_alternative<Failed>(*event)) return "(no failure)";
    return std::get<Failed>(*event).text;
  }

  // Declared first, so the bus is built before the runtime, portal and task and destroyed after
  // them.
  test::PrivateBus bus_;
  runtime::Runtime rt_;
  std::unique_ptr<test::Process> portal_;
  std::optional<sync::Receiver<GlobalShortcutEvent>> rx_;
  runtime::Task<void> task_;
};

// In the tests below id 0 is push-to-talk, 1 is toggle-mute and 6 is search-all. The chord of id 1
// is deliberately not parseable.
const std::vector<ShortcutBinding> kBindings{{0, "ctrl-shift-f"}, {1, "not a chord!"}, {6, "f5"}};

TEST_F(ShortcutsProcess, VersionFailureAndRefusedSessionGiveTheirTexts) {
  start(R"({"no_version": true})", kBindings);
  const std::string version = failure();
  // Only the start is compared; the detail inside the parentheses is left open.
  EXPECT_TRUE(version.starts_with("global shortcuts portal unavailable (")) << version;
  // A bus name has one owner at a time, so the first portal goes before the second claims the same
  // name.
  portal_->stop();
  // Response code 1 is the portal's answer for a request the user cancelled.
  start(R"({"create_code": 1})", kBindings);
  const std::string text = failure();
  EXPECT_EQ(text, "global shortcuts portal unavailable (the request was cancelled)");
}

TEST_F(ShortcutsProcess, BindsThenForwardsOnlyItsOwnSessionFromThePortal) {
  // A forged Response from another connection comes first and must be ignored.
  start(R"({"bound": [["push-to-talk", "Press <Control><Shift>f"], ["search-all", ""]],
            "foreign_response": true})",
        kBindings);
  auto labels = next();
  ASSERT_TRUE(labels && std::holds_alternative<Labels>(*labels));
  // The portal's "Press <Control><Shift>f" is shortened to "Ctrl+Shift+F", and search-all shows
  // its own chord f5 as "F5". Id 1 is not among the bound shortcuts and gets no label.
  EXPECT_EQ(std::get<Labels>(*labels).labels, (LabelMap{{0, "Ctrl+Shift+F"}, {6, "F5"}}));

  auto calls = test::portal_calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], R"(["Register", "org.marvek.Marvek"])");
  const std::string& bind = calls.back();
  // The chord "ctrl-shift-f" goes out in the portal's own spelling, with upper-case modifiers and
  // the key as it is.
  EXPECT_NE(bind.find(R"(["push-to-talk", {"description": "Push to talk", )"
                      R"("preferred_trigger": "CTRL+SHIFT+f"}])"),
            std::string::npos)
      << bind;
  // A chord that cannot be parsed costs the shortcut its preferred trigger, not its registration.
  EXPECT_NE(bind.find(R"(["toggle-mute", {"description": "Toggle mute"}])"), std::string::npos)
      << bind;

  const sdbus::ObjectPath own(session());
  const sdbus::ObjectPath foreign("/org/freedesktop/portal/desktop/session/1_999/other");
  // Three signals that must be dropped go first: a foreign session, one with the last flag set,
  // and an id differing only in case. A leaked one would reach next() before Pressed{6}.
  test::control("Emit", std::string("Activated"), foreign, std::string("search-all"), false);
  test::control("Emit", std::string("Activated"), own, std::string("push-to-talk"), true);
  test::control("Emit", std::string("Activated"), own, std::string("Search-all"), false);
  test::control("Emit", std::string("Activated"), own, std::string("search-all"), false);
  EXPECT_EQ(next(), GlobalShortcutEvent(Pressed{6}));
  test::control("Emit", std::string("Deactivated"), own, std::string("search-all"), false);
  EXPECT_EQ(next(), GlobalShortcutEvent(Released{6}));
  // The change names one shortcut, but the event carries the whole map, so the label of id 0 must
  // still be in it.
  test::control("Changed", own, std::string("search-all"), std::string("Press <Alt>x"),
                std::string());
  EXPECT_EQ(next(), GlobalShortcutEvent(Labels{{{0, "Ctrl+Shift+F"}, {6, "Alt+X"}}}));

  // Quick taps: every release follows its press, so the key never stays held.
  test::control("Tap", own, std::string("search-all"), std::uint32_t{30});
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(next(), GlobalShortcutEvent(Pressed{6})) << i;
    ASSERT_EQ(next(), GlobalShortcutEvent(Released{6})) << i;
  }
}

TEST_F(ShortcutsProcess, CancellingDuringTheBindSendsNothing) {
  start(R"({"bind_hold": true})", kBindings);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits until the portal has logged BindShortcuts, so that the cancel falls while the held bind
  // is still unanswered.
  while (test::portal_calls().empty() ||
         test::portal_calls().back().find("BindShortcuts") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(20ms);
  }
  task_.cancel();
  // Once the task is gone its sender is too: the channel ends without an event.
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(ShortcutsProcess, PortalExitAndSessionClosedEachEndTheTask) {
  start(R"({"bound": []})", kBindings);
  ASSERT_TRUE(std::holds_alternative<Labels>(*next()));
  test::control("Exit");
  portal_->wait();
  EXPECT_EQ(failure(), kPortalClosed);

  // A fresh portal that keeps running, so that the closed session alone ends the task this time.
  start(R"({"bound": []})", kBindings);
  ASSERT_TRUE(std::holds_alternative<Labels>(*next()));
  test::control("CloseSession", sdbus::ObjectPath(session()));
  EXPECT_EQ(failure(), kPortalClosed);
}

TEST_F(ShortcutsProcess, ALostBusEndsTheTaskAndNoBusIsReported) {
  start(R"({"bound": []})", kBindings);
  ASSERT_TRUE(std::holds_alternative<Labels>(*next()));
  bus_.stop();
  EXPECT_EQ(failure(), kPortalClosed);

  // Points the whole process at a socket that does not exist. The task is then spawned by hand,
  // because start() would launch a fake portal as well.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/marvek-test-bus", 1);
  auto [tx, rx] = sync::channel<GlobalShortcutEvent>(kEventCapacity);
  rx_.emplace(std::move(rx));
  task_ =
      rt_.spawn(portal_task(kBindings, std::move(tx),
                            std::make_shared<const PortalOptions>("org.marvek.Marvek", LogSink{})));
  EXPECT_TRUE(failure().starts_with("no session bus ("));
}

}  // namespace
}  // namespace marvek::bus::shortcuts

// The notifier against python-dbusmock's notification server and the fake portal.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/runtime.hpp"
#include "bus/notify/notifier.hpp"
#include "bus_fixture.hpp"

namespace marvek::bus::notify {
namespace {

using test::Process;

constexpr const char* kAppId = "org.marvek.Marvek";

// The mutex guards events between the sink and the readers. The sink captures this, so a Log must
// outlive every notifier that holds its sink.
struct Log {
  std::mutex mutex;
  std::vector<LogEvent> events;
  LogSink sink() {
    return [this](const LogEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
  std::size_t count(const std::string& message) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& e : events) n += e.message == message;
    return n;
  }
};

// Returns only once the name is owned, so a notifier started afterwards finds the server. The
// server lives as long as the returned Process, so callers keep it in a local even when they never
// use it.
std::unique_ptr<Process> start_mock(const std::string& parameters = "") {
  std::vector<std::string> argv{"/usr/bin/python3", "-m",         "dbusmock",
                                "--session",        "--template", "notification_daemon"};
  if (!parameters.empty()) {
    argv.push_back("-p");
    argv.push_back(parameters);
  }
  auto p = std::make_unique<Process>(argv);
  test::wait_for_name("org.freedesktop.Notifications");
  return p;
}

using MockCall = sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>;

// Asks the mock for its whole record of (time, method, arguments) and keeps the arguments of one
// method. The order is kept, so index 0 is the first such call. The record lives in the mock's
// process, and a restarted server begins with an empty one.
std::vector<std::vector<sdbus::Variant>> mock_calls(const std::string& method) {
  auto conn = test::connect();
  auto proxy =
      sdbus::createProxy(*conn, "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
  std::vector<MockCall> calls;
  proxy->callMethod("GetCalls").onInterface("org.freedesktop.DBus.Mock").storeResultsTo(calls);
  std::vector<std::vector<sdbus::Variant>> out;
  for (const auto& c : calls) {
    if (c.get<1>() == method) out.push_back(c.get<2>());
  }
  return out;
}

// Delivers every request, then lets the notifier drain and end.
void deliver(std::vector<DesktopNotification> requests, LogSink log = {}) {
  // Nothing receives while the requests are queued and try_send does not wait, so a list longer
  // than the 16 slots would fail the assertion below.
  auto [tx, rx] = sync::channel<DesktopNotification>(16);
  {
    // Moving the sender into this block destroys it at the closing brace. That closes the channel
    // before the notifier starts, which lets it end after the queued requests; with the sender
    // still alive, block_on would not return.
    auto sender = std::move(tx);
    for (auto& r : requests) ASSERT_TRUE(sender.try_send(std::move(r)));
  }
  runtime::Runtime rt;
  // Returns when the notifier has ended, so callers can read the fakes' records at once without
  // polling.
  rt.block_on(
      run_notifier(std::move(rx), std::make_shared<const NotifierOptions>(kAppId, std::move(log))));
}

DesktopNotification request(std::string key, std::string title, std::string body = "b") {
  return {std::move(key), std::move(title), std::move(body), std::nullopt};
}

// A notifier that runs on a thread of its own while the test hands it requests one by one.
class RunningNotifier {
 public:
  // The receiver moves into the thread, which builds its own runtime there; the sender stays
  // behind for send(). Requests can thus be spaced around changes of the server, which deliver()
  // cannot do.
  RunningNotifier() {
    auto [tx, rx] = sync::channel<DesktopNotification>(16);
    sender_.emplace(std::move(tx));
    thread_ = std::thread([rx = std::move(rx)]() mutable {
      runtime::Runtime rt;
      rt.block_on(run_notifier(std::move(rx), std::make_shared<const NotifierOptions>(kAppId)));
    });
  }
  RunningNotifier(const RunningNotifier&) = delete;
  RunningNotifier& operator=(const RunningNotifier&) = delete;
  ~RunningNotifier() {
    // The sender must go before the join: closing the channel is what ends run_notifier, and
    // joining first would wait forever.
    sender_.reset();
    thread_.join();
  }
  void send(DesktopNotification r) { ASSERT_TRUE(sender_->try_send(std::move(r))); }

 private:
  std::optional<sync::Sender<DesktopNotification>> sender_;
  std::thread thread_;
};

// The Notify calls of the running server, once it has `count` of them.
std::vector<std::vector<sdbus::Variant>> wait_for_notify(std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto calls = mock_calls("Notify");
    // A surplus is returned too, not cut to `count`, so a caller can still notice a call too many
    // by checking the size.
    if (calls.size() >= count) return calls;
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("no Notify in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends the server that owns the notification name (the bus started it: not our child).
void kill_notification_server() {
  auto conn = test::connect();
  auto proxy = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::uint32_t pid = 0;
  // Asks the bus for the pid, as there is no Process object for a server the bus started.
  proxy->callMethod("GetConnectionUnixProcessID")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string("org.freedesktop.Notifications"))
      .storeResultsTo(pid);
  // kill() with pid 0 would signal the test's whole process group, so a pid that was never filled
  // in must stop here.
  ASSERT_GT(pid, 0u);
  kill(static_cast<pid_t>(pid), SIGTERM);
  // The signal only requests the exit. Without this wait, a following start_mock could take the
  // old owner of the name for its new server.
  test::wait_for_name("org.freedesktop.Notifications", false);
}

TEST(NotifierProcess, ServerCallsCarryCleanedTextsTheReplacesChainAndTheImage) {
  test::PrivateBus bus;
  auto mock = start_mock();
  auto with_image = request("b", "pic");
  // Two pixels in one row, four bytes each: 2 * 1 * 4 = 8 bytes.
  with_image.image = NotificationImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  deliver({request("a", "  " + std::string(200, 'x'), "<a & 'b'\r\n\t>\""), request("a", "second"),
           with_image});

  auto notify = mock_calls("Notify");
  ASSERT_EQ(notify.size(), 3u);
  const auto& first = notify[0];
  ASSERT_EQ(first.size(), 8u);
  // The arguments of Notify in order: application name, replaced id, icon, summary, body, actions,
  // hints, timeout.
  EXPECT_EQ(first[0].get<std::string>(), "Marvek");
  EXPECT_EQ(first[1].get<std::uint32_t>(), 0u);
  EXPECT_EQ(first[2].get<std::string>(), kAppId);
  // The two leading spaces are trimmed and the 200 characters cut to 120.
  EXPECT_EQ(first[3].get<std::string>(), std::string(120, 'x'));
  // The carriage return and the tab are dropped, the newline stays, and the five markup characters
  // become entities.
  EXPECT_EQ(first[4].get<std::string>(), "&lt;a &amp; &apos;b&apos;\n&gt;&quot;");
  EXPECT_TRUE(first[5].get<std::vector<std::string>>().empty());
  auto hints = first[6].get<std::map<std::string, sdbus::Variant>>();
  // Size first: operator[] on a map would insert a missing key. Two hints also means that a
  // request without an image sends no image-data.
  EXPECT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints["desktop-entry"].get<std::string>(), kAppId);
  EXPECT_EQ(hints["category"].get<std::string>(), "im.received");
  // -1 leaves the expiry time to the server.
  EXPECT_EQ(first[7].get<std::int32_t>(), -1);

  // The mock numbers from 1: the second request of key "a" replaces the first.
  EXPECT_EQ(notify[1][1].get<std::uint32_t>(), 1u);
  // Key "b" has no earlier notification, so it replaces nothing although id 1 is in use.
  EXPECT_EQ(notify[2][1].get<std::uint32_t>(), 0u);
  auto image_hints = notify[2][6].get<std::map<std::string, sdbus::Variant>>();
  // The image-data layout is width, height, row stride, alpha flag, bits per sample, channels,
  // pixels. Here the stride is 2 pixels * 4 channels = 8 bytes.
  auto image = image_hints["image-data"]
                   .get<sdbus::Struct<std::int32_t, std::int32_t, std::int32_t, bool, std::int32_t,
                                      std::int32_t, std::vector<std::uint8_t>>>();
  EXPECT_EQ(image.get<0>(), 2);
  EXPECT_EQ(image.get<1>(), 1);
  EXPECT_EQ(image.get<2>(), 8);
  EXPECT_TRUE(image.get<3>());
  EXPECT_EQ(image.get<4>(), 8);
  EXPECT_EQ(image.get<5>(), 4);
  EXPECT_EQ(image.get<6>(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The capabilities are asked once.
  EXPECT_EQ(mock_calls("GetCapabilities").size(), 1u);
}

TEST(NotifierProcess, ANewServerGetsNoIdsOfTheOldOneAndIsAskedForItsCapabilities) {
  // The first server is started by the bus for the first call, as a desktop's usually is (its
  // log goes to a file: the bus gives it no output to write to).
  test::PrivateBus bus({{"org.freedesktop.Notifications",
                         {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                          "notification_daemon", "--logfile", "/dev/null"}}});
  RunningNotifier notifier;
  notifier.send(request("a", "one"));
  notifier.send(request("a", "two"));
  {
    auto notify = wait_for_notify(2);
    // Its taking the name on activation forgets nothing.
    EXPECT_EQ(notify[1][1].get<std::uint32_t>(), 1u);
  }
  // The old server's records end with it, so the next wait_for_notify(2) counts only calls that
  // reached the new one.
  kill_notification_server();
  // The new server numbers from 1 again and renders no markup.
  auto mock = start_mock(R"({"capabilities": "body"})");
  // "b" goes first so that it takes id 1 on the new server. Had the notifier kept the old id of
  // "a", the request after this would carry 1 and overwrite "b".
  notifier.send(request("b", "three", "<b>"));
  notifier.send(request("a", "four"));
  auto notify = wait_for_notify(2);
  ASSERT_EQ(notify.size(), 2u);
  EXPECT_EQ(notify[0][1].get<std::uint32_t>(), 0u);
  // The old server's answer led to escaping; a raw "<b>" shows that the new server's capabilities
  // are used.
  EXPECT_EQ(notify[0][4].get<std::string>(), "<b>");
  // Not the old server's 1, which is "b"'s now.
  EXPECT_EQ(notify[1][1].get<std::uint32_t>(), 0u);
  EXPECT_EQ(mock_calls("GetCapabilities").size(), 1u);
}

TEST(NotifierProcess, ServerWithoutMarkupGetsTheBodyUnescaped) {
  test::PrivateBus bus;
  auto mock = start_mock(R"({"capabilities": "body"})");
  deliver({request("a", "t", "<a & 'b'\r\n>")});
  auto notify = mock_calls("Notify");
  ASSERT_EQ(notify.size(), 1u);
  // Only the escaping depends on the markup capability: the carriage return is removed here as
  // well.
  EXPECT_EQ(notify[0][4].get<std::string>(), "<a & 'b'\n>");
}

TEST(NotifierProcess, ServerThatCannotTellItsCapabilitiesGetsTheBodyEscaped) {
  test::PrivateBus bus;
  auto mock = start_mock();
  {
    auto conn = test::connect();
    auto proxy = sdbus::createProxy(*conn, "org.freedesktop.Notifications",
                                    "/org/freedesktop/Notifications");
    // Python that the mock runs on each GetCapabilities call. AddMethod puts it in place of the
    // template's method, and the failing calls are still recorded.
    const std::string code =
        "raise dbus.exceptions.DBusException('no', "
        "name='org.freedesktop.DBus.Error.UnknownMethod')\n";
    proxy->callMethod("AddMethod")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.freedesktop.Notifications"), std::string("GetCapabilities"),
                       std::string(""), std::string("as"), code);
  }
  // Two requests, because only a second one can show whether the failed question is asked again.
  deliver({request("a", "t", "<a & 'b'>"), request("b", "t", "<a & 'b'>")});
  auto notify = mock_calls("Notify");
  ASSERT_EQ(notify.size(), 2u);
  for (const auto& call : notify) {
    EXPECT_EQ(call[4].get<std::string>(), "&lt;a &amp; &apos;b&apos;&gt;");
  }
  // The failed answer stands, like a successful one.
  EXPECT_EQ(mock_calls("GetCapabilities").size(), 1u);
}

TEST(NotifierProcess, NoServerSwitchesToThePortalOnce) {
  test::PrivateBus bus;
  auto portal = test::start_fake_portal();
  Log log;
  auto with_image = request("k1", "one", "<x>\r\n");
  with_image.image = NotificationImage{1, 1, {1, 2, 3, 4}};
  deliver({with_image, request("k2", "two")}, log.sink());

  // Two requests but one switch: after the first finds no server, the second goes straight to the
  // portal.
  EXPECT_EQ(log.count("desktop notifications go through the notification portal"), 1u);
  EXPECT_EQ(log.count("desktop notification failed"), 0u);
  {
    // A scope of its own, since count() takes the same non-recursive mutex and would deadlock
    // while this lock is held.
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.events.at(0).value, "org.freedesktop.DBus.Error.ServiceUnknown");
  }
  auto calls = test::portal_calls();
  // Two calls: the request that met the missing server is sent again through the portal, not lost.
  ASSERT_EQ(calls.size(), 2u);
  // The portal body is cleaned but not escaped, so "<x>\r\n" becomes "<x>\n". The icon is the
  // themed application id, even though this request carried an image.
  EXPECT_EQ(calls[0], R"(["AddNotification", "k1", {"body": "<x>\n", "icon": ["themed", )"
                      R"(["org.marvek.Marvek"]], "priority": "normal", "title": "one"}])");
  EXPECT_NE(calls[1].find(R"("k2")"), std::string::npos);
}

TEST(NotifierProcess, ANoncharacterNeverStopsThePortalPath) {
  test::PrivateBus bus;
  auto portal = test::start_fake_portal();
  Log log;
  // U+FFFF, which the bus refuses in a string.
  deliver({request("k1",
                   "a\xef\xbf\xbf"
                   "b",
                   "c\xef\xbf\xbf"),
           request("k2", "two")},
          log.sink());
  EXPECT_EQ(log.count("desktop notification failed"), 0u);
  auto calls = test::portal_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find(R"("body": "c\ufffd")"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(R"("title": "a\ufffdb")"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(R"("k2")"), std::string::npos);
}

TEST(NotifierProcess, AnotherErrorKeepsServerMode) {
  test::PrivateBus bus;
  auto mock = start_mock();
  {
    auto conn = test::connect();
    auto proxy = sdbus::createProxy(*conn, "org.freedesktop.Notifications",
                                    "/org/freedesktop/Notifications");
    // The counter lives on the mock object between calls: the first Notify raises Busy, and each
    // later one returns id 7.
    const std::string code =
        "self.failed = getattr(self, 'failed', 0) + 1\n"
        "if self.failed == 1:\n"
        "    raise dbus.exceptions.DBusException('busy', name='org.example.Busy')\n"
        "ret = dbus.UInt32(7)\n";
    proxy->callMethod("AddMethod")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.freedesktop.Notifications"), std::string("Notify"),
                       std::string("susssasa{sv}i"), std::string("u"), code);
  }
  Log log;
  deliver({request("a", "one"), request("a", "two"), request("a", "three")}, log.sink());
  // Busy comes from a server that exists, so it costs one notification and does not cause the
  // switch to the portal.
  EXPECT_EQ(log.count("desktop notification failed"), 1u);
  EXPECT_EQ(log.count("desktop notifications go through the notification portal"), 0u);
  auto notify = mock_calls("Notify");
  ASSERT_EQ(notify.size(), 3u);
  // The failed request left no id behind; the second one's id is used by the third.
  EXPECT_EQ(notify[1][1].get<std::uint32_t>(), 0u);
  // The chain for "a" runs 0 (fails), 0 (gets 7), then 7.
  EXPECT_EQ(notify[2][1].get<std::uint32_t>(), 7u);
}

TEST(NotifierProcess, NoBusWarnsAndEnds) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/marvek-test-bus", 1);
  Log log;
  // tx stays alive throughout, unlike in deliver(), so block_on can return only if the notifier
  // gives up by itself.
  auto [tx, rx] = sync::channel<DesktopNotification>(16);
  runtime::Runtime rt;
  rt.block_on(
      run_notifier(std::move(rx), std::make_shared<const NotifierOptions>(kAppId, log.sink())));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(log.count("no session bus: desktop notifications are off"), 1u);
  // The receiver went with the task: producers find the channel closed.
  EXPECT_FALSE(tx.try_send(request("a", "t")));
}

}  // namespace
}  // namespace marvek::bus::notify

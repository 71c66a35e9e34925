/*
 * Opens the desktop state in a headless window and checks what its construction, its window frame
 * and its teardown do. Window actions and the state's own calls are replaced by lambdas that
 * append to string vectors, so a test compares one ordered list of what happened. The UI executor
 * is the test's own thread, so queued work moves on only inside run_until_parked, and tests that
 * wait for other threads alternate it with short sleeps. The logger and the colour theme outlive a
 * single test, so a test that changes them sets them again before it ends.
 */
#include "state/desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "certificates/tasks.hpp"
#include "log/logging.hpp"
#include "preferences/setters.hpp"
#include "testing/runtime.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

// The callbacks capture this object's address, so it must neither move nor die while a window made
// with its controls can still call them. The tests declare it before the window for that reason.
struct Recorded {
  std::vector<std::string> calls;

  WindowControls controls(bool client_side) {
    WindowControls c;
    c.client_side = client_side;
    c.start_move = [this] { calls.push_back("move"); };
    // The edge is recorded as its enumerator's number, so the expected "resize 2" and "resize 7"
    // further down depend on the order of ResizeEdge.
    c.start_resize = [this](ui_qt::ResizeEdge e) {
      calls.push_back("resize " + std::to_string(static_cast<int>(e)));
    };
    c.minimize = [this] { calls.push_back("minimize"); };
    c.toggle_maximize = [this] { calls.push_back("maximize"); };
    c.close = [this] { calls.push_back("close"); };
    // The window never counts as maximized here, even after "maximize" was recorded, so a second
    // toggle starts from the same state as the first.
    c.maximized = [] { return false; };
    return c;
  }
};

using marvek::desktop::testing::test_runtime;

// Fills `w` and returns the entity that the window's builder created. The builder captures locals
// by reference and moves the configuration, target and calls out of them, so it has to run exactly
// once and before this function returns.
ui::Entity<Desktop> open(ui::HeadlessApp& h, std::optional<ui::HeadlessWindow>& w,
                         WindowControls controls,
                         session::config::LoadedConfiguration configuration = {},
                         std::optional<core::connect::ConnectTarget> target = std::nullopt,
                         DesktopCalls calls = {}) {
  ui::Entity<Desktop> desktop;
  w.emplace(h.open_window<Desktop>({1280, 820}, [&](ui::Window& window, ui::App& app) {
    desktop = app.new_entity<Desktop>([&](ui::Context<Desktop>& cx) {
      return new_desktop({}, std::move(configuration), std::move(target), test_runtime(), controls,
                         window, cx, std::move(calls));
    });
    return desktop;
  }));
  return desktop;
}

// The id doubles as the name, and the address is the loopback. Connecting at start is switched
// off, so a test that wants a connection has to turn it on itself.
core::servers::ServerBookmark saved(std::string id, std::optional<core::servers::ServerIcon> icon) {
  core::servers::ServerBookmark b;
  b.id = std::move(id);
  b.name = b.id;
  b.host = "127.0.0.1";
  b.port = 64738;
  b.auto_connect = false;
  b.icon = std::move(icon);
  return b;
}

TEST(NewDesktop, WithoutSavedServersNothingIsSelectedAndNoStatusShows) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  std::vector<std::string> calls;
  DesktopCalls c;
  // Recorded although no selection is expected: a stray one would add "select" to the list and
  // break the exact match with "bindings" below.
  c.select_server_row = [&](Desktop&, std::size_t, ui::Window&, ui::Context<Desktop>&) {
    calls.push_back("select");
  };
  c.refresh_bindings = [&](Desktop&, ui::Context<Desktop>&) { calls.push_back("bindings"); };
  ui::Entity<Desktop> desktop = open(h, w, r.controls(true), {}, std::nullopt, std::move(c));
  const Desktop& d = desktop.read(h.app());
  EXPECT_TRUE(d.client.servers.empty());
  EXPECT_TRUE(d.server_extras.empty());
  EXPECT_FALSE(d.client.selected_server);
  EXPECT_FALSE(d.status_message);
  EXPECT_TRUE(d.client_handle);
  EXPECT_TRUE(d.client.handle);
  EXPECT_THAT(calls, ::testing::ElementsAre("bindings"));
  // The three tasks must still be pending after construction, since a finished one would no longer
  // deliver events or shortcuts.
  EXPECT_FALSE(d.client_event_task.done());
  EXPECT_FALSE(d.desktop_event_task.done());
  EXPECT_FALSE(d.shortcut_task.done());
  EXPECT_EQ(w->window().focused(), d.root_focus.id());
  EXPECT_TRUE(d.sidebar_focus_handle.is_tab_stop());  // Tab reaches the channel tree
  EXPECT_TRUE(d.timeline_focus.is_tab_stop());        // and the message list
  EXPECT_EQ(w->text("welcome-heading"), kWelcomeText);
  // Document links are checked against the servers' extras by default: with no server, no
  // link's element is current.
  ASSERT_TRUE(d.calls.resolve_link_target);
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(d.calls.resolve_link_target(DocumentLinkTarget{"s", 0, 0, 0, token}, d));
}

// The model comes from its own constructor: the saved order, the settings copy, and a first
// connection that fails ends as disconnected with its reason (it stayed "Connecting" before).
// A server marked "Connect when Marvek starts" connects at once, deafened.
TEST(NewDesktop, TheModelKeepsTheSavedOrderAndSettingsAndAFailedConnectionEnds) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  session::config::LoadedConfiguration configuration;
  configuration.bookmarks = {saved("b", std::nullopt), saved("a", std::nullopt)};
  configuration.bookmarks[0].port = 1;  // nothing listens on port 1 of the loopback
  configuration.bookmarks[0].username = "tester";
  configuration.bookmarks[0].auto_connect = true;
  configuration.settings.settings.send_typing = false;
  ui::Entity<Desktop> desktop = open(h, w, r.controls(true), std::move(configuration));
  // This reference shows the live state, so the waiting loop below sees the connection's changes
  // without reading the entity again.
  const Desktop& d = desktop.read(h.app());
  EXPECT_EQ(d.client.saved_order, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(d.client.send_typing);

  using EntryConnection = client::client::ServerEntry::Connection;
  // Nothing listens on the port, so the refusal may already have been applied.
  ASSERT_TRUE(d.client.servers[0].connection == EntryConnection::Connecting ||
              d.client.servers[0].status);
  EXPECT_TRUE(d.client.servers[0].self_deaf);
  EXPECT_EQ(d.client.servers[1].connection, EntryConnection::Disconnected);
  // Waits for the reason text, at most 1000 rounds of 10 ms, about ten seconds. The connection
  // ends on other threads, while its result is applied only when this thread runs the queue.
  for (int i = 0; i < 1000 && !d.client.servers[0].status; ++i) {
    h.run_until_parked();
    // Checked again after the queue has run, so a result that has just arrived costs no further
    // sleep.
    if (!d.client.servers[0].status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(d.client.servers[0].status);
  EXPECT_EQ(d.client.servers[0].connection, EntryConnection::Disconnected);
}

TEST(NewDesktop, AChosenCertificateFileAsksForItsPasswordInThePromptLayer) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<Desktop> desktop = open(h, w, r.controls(true));
  desktop.update(h.app(), [](Desktop& d, ui::Context<Desktop>& cx) {
    ::marvek::menus::ask_certificate_password(d, "/tmp/chosen.p12", cx);
  });
  EXPECT_EQ(desktop.read(h.app()).root_view.layers.prompt,
            std::string(::marvek::menus::kImportPasswordTitle));
}

TEST(NewDesktop, EveryServerGetsExtrasAndOnlyAGoodCachedIconDecodes) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  session::config::LoadedConfiguration configuration;
  // Two pixels are eight bytes: "AQIDBAUGBwg=" is 1..8.
  configuration.bookmarks.push_back(saved("good", core::servers::ServerIcon{2, 1, "AQIDBAUGBwg="}));
  // 2 by 2 pixels at four bytes each need 16 bytes, and this text decodes to 8.
  configuration.bookmarks.push_back(
      saved("short", core::servers::ServerIcon{2, 2, "AQIDBAUGBwg="}));
  // A row of 4097 pixels would take 16388 bytes, and "AAAA" decodes to three.
  configuration.bookmarks.push_back(saved("wide", core::servers::ServerIcon{4097, 1, "AAAA"}));
  configuration.bookmarks.push_back(saved("text", core::servers::ServerIcon{2, 1, "not base64!"}));
  configuration.bookmarks.push_back(saved("none", std::nullopt));
  ui::Entity<Desktop> desktop = open(h, w, r.controls(true), std::move(configuration));
  const Desktop& d = desktop.read(h.app());
  ASSERT_EQ(d.client.servers.size(), 5U);
  ASSERT_EQ(d.server_extras.size(), 5U);
  const ServerExtras* good = server_extras_entry(d, 0);
  ASSERT_TRUE(good && good->icon);
  EXPECT_EQ(good->icon->width, 2U);
  EXPECT_THAT(good->icon->rgba, ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  // Rows 1 to 4 must have an entry even though their icon is missing or refused, because the
  // extras are looked up by the server's row.
  for (std::size_t row = 1; row < 5; ++row) {
    const ServerExtras* extras = server_extras_entry(d, row);
    ASSERT_TRUE(extras) << row;
    EXPECT_FALSE(extras->icon) << row;
  }
  // With five servers, row 5 is the first one past the end, and the lookup answers it with null.
  EXPECT_EQ(server_extras_entry(d, 5), nullptr);
}

TEST(NewDesktop, TheLoadWarningsBecomeOneLineEach) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  session::config::LoadedConfiguration configuration;
  configuration.warnings = {"a", "b", "c"};
  ui::Entity<Desktop> desktop = open(h, w, r.controls(true), std::move(configuration));
  ASSERT_TRUE(desktop.read(h.app()).status_message);
  // The lines are joined by single newlines, with none after the last.
  EXPECT_EQ(desktop.read(h.app()).status_message->text, "a\nb\nc");
}

TEST(NewDesktop, TheFinishingCallsRunInOrderAndTheTargetOpensAfterRowZero) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  std::vector<std::string> calls;
  DesktopCalls c;
  c.apply_appearance = [&](Desktop&, ui::Window&, ui::Context<Desktop>&) {
    calls.push_back("appearance");
  };
  // This replaces the real selection, so it has to set selected_server itself. The link callback
  // reads that value to show which row was selected before it ran, and would print "-" if there
  // were none.
  c.select_server_row = [&](Desktop& d, std::size_t row, ui::Window&, ui::Context<Desktop>&) {
    d.client.selected_server = d.client.servers[row].id;
    calls.push_back("select " + std::to_string(row));
  };
  c.open_server_link = [&](Desktop& d, const core::connect::ConnectTarget& t, ui::Window&,
                           ui::Context<Desktop>&) {
    calls.push_back("open " + t.host + " after " + d.client.selected_server.value_or("-"));
  };
  c.refresh_bindings = [&](Desktop&, ui::Context<Desktop>&) { calls.push_back("bindings"); };
  c.refresh_server_icons = [&](Desktop&, ui::Context<Desktop>&) { calls.push_back("icons"); };
  session::config::LoadedConfiguration configuration;
  configuration.bookmarks.push_back(saved("first", std::nullopt));
  configuration.bookmarks.push_back(saved("second", std::nullopt));
  core::connect::ConnectTarget target;
  target.host = "voice.example";
  // Nothing runs the queue after this, so all five calls must have been made by the time the
  // window is open.
  open(h, w, r.controls(true), std::move(configuration), target, std::move(c));
  EXPECT_THAT(calls, ::testing::ElementsAre("appearance", "select 0",
                                            "open voice.example after first", "bindings", "icons"));
}

// The theme setting picks the colours the views draw, "System" following the window's
// appearance as it changes.
TEST(NewDesktop, TheThemeSettingAndTheWindowsAppearanceChooseTheColours) {
  using session::settings::Theme;
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  session::config::LoadedConfiguration configuration;
  configuration.settings.settings.appearance.theme = Theme::Dark;
  // Starts from the opposite of the configured theme, so the dark result below can only come from
  // the construction applying the setting.
  ui::set_light_theme(true);
  auto desktop = open(h, w, r.controls(true), std::move(configuration));
  EXPECT_FALSE(ui::light_theme());

  // Changes the setting the way the settings view would, then runs the queue so that any work it
  // left behind is done before the colours are read.
  const auto theme = [&](Theme t) {
    desktop.update(h.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      ::marvek::settings::set_theme(d, t, cx, &w->window());
    });
    h.run_until_parked();
  };
  theme(Theme::System);  // the window is light
  EXPECT_TRUE(ui::light_theme());
  w->set_appearance(ui::WindowAppearance::Dark);
  h.run_until_parked();
  EXPECT_FALSE(ui::light_theme());
  // The window is still dark here, so light colours show that a fixed theme wins over the window's
  // appearance. The next step checks the reverse, with a light window and the dark theme.
  theme(Theme::Light);
  EXPECT_TRUE(ui::light_theme());
  w->set_appearance(ui::WindowAppearance::Light);
  theme(Theme::Dark);
  EXPECT_FALSE(ui::light_theme());
  // The theme is shared by the whole test program, so it is left light for the tests that follow.
  ui::set_light_theme(true);
}

TEST(NewDesktop, AnUpdateThroughAReleasedHandleDoesNothing) {
  ui::HeadlessApp h;
  Recorded r;
  bool ran = false;
  ui::WeakEntity<Desktop> weak;
  {
    std::optional<ui::HeadlessWindow> w;
    // The strong handle is a temporary that goes at the end of this statement. From then on this
    // test holds only the weak one, and closing the window lets the state be released.
    weak = open(h, w, r.controls(true)).downgrade();
    h.app().close_window(w->window());
  }
  h.run_until_parked();
  // The callback must not run, and the failure comes back as a value that names the released
  // entity.
  auto outcome = weak.update(h.app(), [&](Desktop&, ui::Context<Desktop>&) { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ui::UiError::Kind::EntityReleased);
}

TEST(NewDesktop, TheRuntimesEventsReachTheBatchesThroughTheLoop) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  std::vector<std::string> seen;
  DesktopCalls c;
  c.apply_client_events = [&](Desktop&, std::vector<client::native::ClientEvent>&& batch,
                              ui::Context<Desktop>&) {
    for (const auto& e : batch) seen.push_back(e.text);
  };
  ui::Entity<Desktop> desktop = open(h, w, r.controls(true), {}, std::nullopt, std::move(c));
  client::native::ClientEvent event;
  event.kind = 2;
  event.text = "from the runtime";
  // Enters at the runtime's own channel, so the whole path is covered: the channel, the client
  // event loop, then the batch callback above. The wait below gives it about five seconds.
  ASSERT_TRUE(desktop.read(h.app()).client_handle->runtime()->events.try_send(std::move(event)));
  // The runtime's threads hand it across; the UI executor is this thread.
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    h.run_until_parked();
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("from the runtime"));
}

TEST(Desktop, TheTitleBarAndTheFrameDriveTheWindowAndTheWelcomeShows) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  open(h, w, r.controls(true));
  EXPECT_EQ(w->text("app-name"), "Marvek");
  EXPECT_EQ(w->text("welcome-heading"), kWelcomeText);

  ASSERT_TRUE(w->click("window-minimize"));
  ASSERT_TRUE(w->click("window-maximize"));
  // The callback only records the close, so the window stays open for the mouse steps that follow.
  ASSERT_TRUE(w->click("window-close"));
  // A press arms the bar and the next move starts the window move; a release disarms it.
  const ui::Bounds name = w->find("app-name")->bounds;
  // Two pixels inside the name's corner, which lies on the title bar. Taking the point from the
  // drawn bounds keeps the test independent of the layout.
  const ui::Point on_bar{name.origin.x + 2, name.origin.y + 2};
  w->mouse_down(on_bar);
  w->mouse_move({on_bar.x + 3, on_bar.y}, true);
  w->mouse_move({on_bar.x + 6, on_bar.y}, true);
  w->mouse_up(on_bar);
  ASSERT_TRUE(w->double_click("app-name"));
  // The shadow margin resizes: left edge, then the bottom-right corner.
  w->mouse_down({3, 400});
  w->mouse_up({3, 400});
  // Three pixels in from both the right and the bottom edge of the 1280 by 820 window, so the
  // press hits the corner and not a single side.
  w->mouse_down({1277, 817});
  w->mouse_up({1277, 817});
  // The two moves after one press give a single "move", because starting the window move uses up
  // the armed press. The second "maximize" comes from the double click.
  EXPECT_THAT(r.calls, ::testing::ElementsAre("minimize", "maximize", "close", "move", "maximize",
                                              "resize 2", "resize 7"));
}

TEST(Desktop, TheComposerGrowsAsFarAsTheWindowsHeightLeavesRoom) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  const ui::Entity<Desktop> desktop = open(h, w, r.controls(true));
  // Reads the limit from the composer itself, so the checks cover what reached it and not only
  // what the layout computed.
  const auto lines = [&] {
    return desktop.read(h.app()).composer.read(h.app()).options().max_lines;
  };
  w->draw();  // the layout works from the sizes the last frame measured
  EXPECT_EQ(lines(), 10u);
  // A short window leaves the timeline its least height and the composer what remains.
  w->resize({1280, 480});
  // The first drawing measures the new height and the second lays out from that measurement, so a
  // single one would still show the old limit.
  w->draw();
  w->draw();
  const std::uint64_t short_window = desktop.read(h.app()).root_view.composer_lines;
  // Only "fewer than ten" is fixed, so a change of font or spacing need not break the test. The
  // exact number just has to agree between the layout and the composer.
  EXPECT_LT(short_window, 10u);
  EXPECT_EQ(lines(), short_window);
  // Going back to the full height must give all ten lines again, so the limit may not only shrink.
  w->resize({1280, 820});
  w->draw();
  w->draw();
  EXPECT_EQ(lines(), 10u);
}

TEST(Desktop, WithThePlatformsFrameThereAreNoWindowButtonsOrEdges) {
  ui::HeadlessApp h;
  Recorded r;
  std::optional<ui::HeadlessWindow> w;
  open(h, w, r.controls(false));
  EXPECT_FALSE(w->find("window-close"));
  EXPECT_FALSE(w->find("window-surface"));
  EXPECT_EQ(w->text("app-name"), "Marvek");
  // The same press that records "resize 2" when the client draws the frame must do nothing here.
  w->mouse_down({3, 400});
  EXPECT_TRUE(r.calls.empty());
}

TEST(Desktop, ItsTeardownIsLoggedOnceWhenTheStateGoes) {
  std::FILE* stream = std::tmpfile();
  // Sends the log to a temporary file at debug level. The inner scope below then destroys the
  // window and the app, so the teardown line is written before the file is read.
  log::install(*log::Filter::parse("marvek=debug"), false, stream);
  {
    ui::HeadlessApp h;
    Recorded r;
    std::optional<ui::HeadlessWindow> w;
    open(h, w, r.controls(true));
  }
  // Moves the logger back to stderr before the stream is closed below, since it would otherwise
  // keep writing to a closed file.
  log::install(log::Filter::from_env(nullptr), false, stderr);
  std::rewind(stream);
  std::string text;
  char buffer[1024];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  std::fclose(stream);
  // One newline in the whole file means that the release is logged once and that nothing else was
  // logged at this level.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("marvek::state: the desktop state was released"));
}

}  // namespace
}  // namespace marvek::desktop::state

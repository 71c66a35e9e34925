// The built marvek as a user starts it: its exit statuses and log on standard error, and its
// window on Xvfb (a display it picks itself), ended by real signals sent to its pid.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Ran;
using namespace std::chrono_literals;

const std::string kMarvek = std::string(MARVEK_BIN_DIR) + "/marvek";
constexpr std::string_view kTeardown = "the desktop state was released";

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

std::size_t entries_below(const fs::path& folder) {
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

// A home of its own for each run, and no display unless a test adds one.
class DesktopProgram : public ::testing::Test {
 protected:
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home_.path().string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + home_.path().string(),
    };
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  Ran marvek(std::vector<std::string> args, std::vector<std::string> extra = {}) {
    return testing::run(kMarvek, std::move(args), env(std::move(extra)));
  }

  marvek::testing::TempDir home_;
};

TEST_F(DesktopProgram, AnEmptyProfileDirEndsBeforeAnyProfileFileExists) {
  const Ran r = marvek({"--profile-dir", ""});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: IoError(InvalidInput, \"cannot make an empty path absolute\")\n");
  EXPECT_EQ(entries_below(home_.path()), 0u);
}

TEST_F(DesktopProgram, ParseErrorsAndHelpStatuses) {
  EXPECT_EQ(marvek({"--window-decorations", "Server"}).code, 2);
  EXPECT_EQ(marvek({"sandbox-probe"}).code, 2);
  const Ran refused = marvek({"one", "mumble://user:s3cret@host"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_THAT(refused.err, Not(HasSubstr("s3cret")));
  const Ran help = marvek({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("render"));
  EXPECT_THAT(help.out, Not(HasSubstr("media-sandbox")));
  EXPECT_EQ(entries_below(home_.path()), 0u);  // nothing ran past the command line
}

TEST_F(DesktopProgram, AnInvalidUrlEndsAfterTheProfileWasOpenedAndMigrated) {
  // An enabled entry under the earlier name is moved on the way.
  const fs::path autostart = home_ / "config" / "autostart";
  fs::create_directories(autostart);
  std::ofstream(autostart / "marvuke.desktop") << "[Desktop Entry]\nExec=marvuke\n";

  const Ran r = marvek({"mumble://user:s3cret@"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: \"Enter a hostname or IP address and a port from 1 to 65535.\"\n");
  EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
  EXPECT_TRUE(fs::is_directory(home_ / "config" / "marvek"));
  EXPECT_FALSE(fs::exists(autostart / "marvuke.desktop"));
  EXPECT_TRUE(fs::exists(autostart / "org.marvek.Marvek.desktop"));

  // With a profile folder, even the default one, nothing is migrated.
  std::ofstream(autostart / "marvuke.desktop") << "[Desktop Entry]\n";
  const Ran with_dir = marvek({"--profile-dir", (home_ / "p").string(), "mumble://"});
  EXPECT_EQ(with_dir.code, 1);
  EXPECT_TRUE(fs::exists(autostart / "marvuke.desktop"));
  EXPECT_TRUE(fs::is_directory(home_ / "p"));
}

TEST_F(DesktopProgram, WithoutADisplayTheWindowCannotOpen) {
  const Ran r = marvek({});
  EXPECT_EQ(r.code, 1);  // an exit, not a crash
  EXPECT_THAT(r.err, HasSubstr("Error: \"could not open the desktop window: no display"));
}

TEST_F(DesktopProgram, TheLogFilterAndColours) {
  const std::string warning =
      "marvek: MARVEK_WINDOW_DECORATIONS is \"sideways\", not auto, server or client; using auto";
  const std::string bad = "MARVEK_WINDOW_DECORATIONS=sideways";

  const Ran plain = marvek({}, {bad, "NO_COLOR=1"});
  EXPECT_EQ(plain.code, 1);
  EXPECT_THAT(plain.err, HasSubstr(warning));
  EXPECT_THAT(plain.err, HasSubstr(" warning "));
  EXPECT_THAT(plain.err, Not(HasSubstr("\x1b[")));

  const Ran coloured = marvek({}, {bad});
  EXPECT_THAT(coloured.err, HasSubstr(warning));
  EXPECT_THAT(coloured.err, HasSubstr("\x1b["));
  EXPECT_THAT(marvek({}, {bad, "NO_COLOR="}).err, HasSubstr("\x1b["));

  // The option wins: the variable is not read at all.
  EXPECT_THAT(marvek({"--window-decorations", "server"}, {bad}).err,
              Not(HasSubstr("MARVEK_WINDOW_DECORATIONS")));

  // Another target only: the program's own events are off. An invalid filter: the default.
  EXPECT_THAT(marvek({}, {bad, "MARVEK_LOG=other=trace"}).err, Not(HasSubstr(warning)));
  EXPECT_THAT(marvek({}, {bad, "MARVEK_LOG=marvek=loud"}).err, HasSubstr(warning));
  EXPECT_THAT(marvek({}, {bad, "MARVEK_LOG=marvek=error"}).err, Not(HasSubstr(warning)));
}

// Holds the X selection by which a compositing manager announces itself, as one would; the
// program draws its own frame only while one runs.
class CompositingStandIn {
 public:
  explicit CompositingStandIn(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof(name) - 1, name), nullptr);
    if (atom != nullptr) selection_ = atom->atom;
    std::free(atom);
    hold(true);
  }
  ~CompositingStandIn() { xcb_disconnect(connection_); }
  CompositingStandIn(const CompositingStandIn&) = delete;
  CompositingStandIn& operator=(const CompositingStandIn&) = delete;

  // Takes or gives up the selection, with a round trip so that the server has done it.
  void hold(bool held) {
    const xcb_window_t owner = held ? window_ : xcb_window_t{XCB_WINDOW_NONE};
    xcb_set_selection_owner(connection_, owner, selection_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
};

// One Xvfb for the suite, on the display it reports itself, with a compositing manager's
// selection held.
class DesktopOnX : public DesktopProgram {
 protected:
  static void SetUpTestSuite() {
    server_ = new Child("/usr/bin/Xvfb",
                        {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                        {"PATH=/usr/bin:/bin"});
    for (int i = 0; i < 500 && server_->out().find('\n') == std::string::npos; ++i) {
      server_->pump();
    }
    const std::string& out = server_->out();
    ASSERT_NE(out.find('\n'), std::string::npos) << "Xvfb did not report its display";
    display_ = ":" + out.substr(0, out.find('\n'));
    compositing_ = new CompositingStandIn(display_);
  }
  static void TearDownTestSuite() {
    delete compositing_;
    compositing_ = nullptr;
    delete server_;  // killed by its pidfd
    server_ = nullptr;
  }

  std::vector<std::string> x_env(std::vector<std::string> extra = {}) const {
    extra.push_back("DISPLAY=" + display_);
    return env(std::move(extra));
  }
  Ran tool(const std::string& name, std::vector<std::string> args) {
    return testing::run("/usr/bin/" + name, std::move(args), x_env());
  }
  // Starts marvek and waits until its window is mapped; the window id.
  std::string start(std::unique_ptr<Child>& child, std::vector<std::string> args = {},
                    std::vector<std::string> extra = {}) {
    child = std::make_unique<Child>(kMarvek, std::move(args), x_env(std::move(extra)));
    const Ran found = tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Marvek$"});
    EXPECT_EQ(found.code, 0) << found.err << child->err();
    return found.out.substr(0, found.out.find('\n'));
  }

  static inline Child* server_ = nullptr;
  static inline CompositingStandIn* compositing_ = nullptr;
  static inline std::string display_;
};

TEST_F(DesktopOnX, TheWindowIsMappedCentredAtItsSizeWithItsTitleAndLimits) {
  std::unique_ptr<Child> app;
  const std::string id = start(app);
  ASSERT_FALSE(id.empty());
  const Ran geometry = tool("xdotool", {"getwindowgeometry", id});
  EXPECT_THAT(geometry.out, HasSubstr("Position: 320,130"));  // (1920 - 1280) / 2, (1080 - 820) / 2
  EXPECT_THAT(geometry.out, HasSubstr("Geometry: 1280x820"));
  EXPECT_THAT(tool("xwininfo", {"-id", id}).out, HasSubstr("Map State: IsViewable"));

  const Ran props = tool("xprop", {"-id", id, "WM_NAME", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS",
                                   "_NET_WM_ICON", "WM_CLASS"});
  EXPECT_THAT(props.out, HasSubstr("WM_NAME(STRING) = \"Marvek\""));
  // What a window manager holds the window to.
  EXPECT_THAT(props.out, HasSubstr("program specified minimum size: 860 by 520"));
  // auto on X11 with a compositing manager: the program draws its frame, so it asks for none.
  EXPECT_THAT(props.out, HasSubstr("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x1, 0x0"));
  EXPECT_THAT(props.out, HasSubstr("Icon (128 x 128)"));
  ASSERT_TRUE(app->signal(SIGTERM));
  EXPECT_TRUE(app->wait());
}

TEST_F(DesktopOnX, ServerSideDecorationsKeepTheFrame) {
  std::unique_ptr<Child> app;
  const std::string id = start(app, {"--window-decorations", "server"});
  ASSERT_FALSE(id.empty());
  EXPECT_THAT(tool("xprop", {"-id", id, "_MOTIF_WM_HINTS"}).out, Not(HasSubstr("0x2, 0x1, 0x0")));
  ASSERT_TRUE(app->signal(SIGTERM));
  EXPECT_TRUE(app->wait());
}

// Without a compositing manager the window could not be translucent around a frame of its own:
// auto leaves the frame to the window manager, and client still asks for none.
TEST_F(DesktopOnX, WithoutACompositingManagerTheWindowManagerDrawsTheFrame) {
  compositing_->hold(false);
  for (const bool client : {false, true}) {
    std::unique_ptr<Child> app;
    const std::string id =
        start(app, client ? std::vector<std::string>{"--window-decorations", "client"}
                          : std::vector<std::string>{});
    ASSERT_FALSE(id.empty());
    const std::string hints = tool("xprop", {"-id", id, "_MOTIF_WM_HINTS"}).out;
    EXPECT_EQ(hints.find("0x2, 0x1, 0x0") != std::string::npos, client) << hints;
    ASSERT_TRUE(app->signal(SIGTERM));
    EXPECT_TRUE(app->wait());
  }
  compositing_->hold(true);
}

TEST_F(DesktopOnX, EachTerminationSignalEndsWithStatusZeroAfterOneTeardown) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::unique_ptr<Child> app;
    const std::string id = start(app, {}, {"MARVEK_LOG=marvek=debug", "NO_COLOR=1"});
    ASSERT_FALSE(id.empty()) << signal;
    ASSERT_TRUE(app->signal(signal));
    const auto status = app->wait();
    ASSERT_TRUE(status) << signal;
    EXPECT_TRUE(status->exited()) << signal;
    EXPECT_EQ(status->code(), 0) << signal << app->err();
    EXPECT_EQ(count(app->err(), kTeardown), 1u) << signal << app->err();
  }

  // The default filter keeps the debug line out.
  std::unique_ptr<Child> quiet;
  ASSERT_FALSE(start(quiet).empty());
  ASSERT_TRUE(quiet->signal(SIGTERM));
  ASSERT_TRUE(quiet->wait());
  EXPECT_EQ(count(quiet->err(), kTeardown), 0u);
}

// Two copies on one profile undid each other's saved servers and threw each other off the
// servers they share; the second start is refused while the first runs.
TEST_F(DesktopOnX, ASecondStartOnTheSameProfileIsRefusedWhileTheFirstRuns) {
  std::unique_ptr<Child> first;
  ASSERT_FALSE(start(first).empty());
  // A copy started from a launcher shows why in a window of its own, and ends once it is closed.
  Child second(kMarvek, {}, x_env());
  const Ran shown =
      tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Marvek could not start$"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string id = shown.out.substr(0, shown.out.find('\n'));
  std::optional<sandbox::ExitStatus> status;
  // The first press may come before the window has drawn its button.
  for (int i = 0; i < 20 && !status; ++i) {
    (void)tool("xdotool", {"mousemove", "--window", id, "462", "170", "click", "1"});
    status = second.wait(500ms);
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited());
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(second.err(),
            fmt::format("Error: IoError(WouldBlock, \"Marvek is already running with the "
                        "profile in {}. Close it first.\")\n",
                        (home_ / "config" / "marvek").string()));
  ASSERT_TRUE(first->signal(SIGTERM));
  ASSERT_TRUE(first->wait());
  std::unique_ptr<Child> again;
  ASSERT_FALSE(start(again).empty());
  ASSERT_TRUE(again->signal(SIGTERM));
  EXPECT_TRUE(again->wait());
}

// A window's picture as ImageMagick's import reads it from the X server, kept as a PNG.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;  // 8-bit RGB rows

  std::array<std::uint8_t, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
            static_cast<std::uint8_t>(rgb[i + 2])};
  }
  std::string area(int x, int y, int w, int h) const {
    std::string out;
    for (int row = y; row < y + h; ++row) {
      out += rgb.substr((static_cast<std::size_t>(row) * width + x) * 3,
                        static_cast<std::size_t>(w) * 3);
    }
    return out;
  }
};

class DesktopOnXPictures : public DesktopOnX {
 protected:
  Picture shoot(const std::string& id, const std::string& name) {
    const fs::path png = fs::path(MARVEK_ARTEFACT_DIR) / (name + ".png");
    fs::create_directories(png.parent_path());
    const Ran taken = tool("import", {"-window", id, "png:" + png.string()});
    EXPECT_EQ(taken.code, 0) << taken.err;
    // P6, width, height, 255, then the rows.
    const Ran ppm = tool("convert", {png.string(), "-depth", "8", "ppm:-"});
    Picture p;
    std::size_t at = 0;
    std::array<int, 3> header{};
    for (int& field : header) {
      at = ppm.out.find_first_of("0123456789", ppm.out.find_first_of(" \n", at));
      if (at == std::string::npos) return p;
      std::size_t used = 0;
      field = std::stoi(ppm.out.substr(at), &used);
      at += used;
    }
    p.width = header[0];
    p.height = header[1];
    p.rgb = ppm.out.substr(at + 1);
    EXPECT_EQ(p.rgb.size(), static_cast<std::size_t>(p.width) * p.height * 3) << name;
    return p;
  }
  // Shoots until `ready` holds; the last picture either way.
  Picture shoot_until(const std::string& id, const std::string& name,
                      const std::function<bool(const Picture&)>& ready) {
    Picture p;
    for (int i = 0; i < 50; ++i) {
      p = shoot(id, name);
      if (p.rgb.size() == static_cast<std::size_t>(p.width) * p.height * 3 && p.width > 0 &&
          ready(p)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p;
  }
  void click(const std::string& id, int x, int y) {
    EXPECT_EQ(tool("xdotool", {"mousemove", "--window", id, std::to_string(x), std::to_string(y),
                               "click", "1"})
                  .code,
              0);
    // Away from the buttons, so that no hover colours the pictures.
    EXPECT_EQ(tool("xdotool", {"mousemove", "--window", id, "640", "500"}).code, 0);
  }
};

// The client-side frame: a 10 px shadow margin around the free window, a 36 px title bar, and
// 26 px buttons 4 px apart, 8 px from the bar's right end.
TEST_F(DesktopOnXPictures, TheMaximizeControlTogglesTheFrameAndShowsRestore) {
  std::unique_ptr<Child> app;
  const std::string id = start(app);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(tool("xdotool", {"mousemove", "--window", id, "640", "500"}).code, 0);
  // Drawn once the title bar (at y 20 inside the margin) differs from the margin's corner.
  const Picture free =
      shoot_until(id, "window_free", [](const Picture& p) { return p.at(640, 20) != p.at(2, 2); });
  ASSERT_EQ(free.width, 1280);
  ASSERT_NE(free.at(640, 20), free.at(2, 2));

  // "window-maximize" in the free bar: x 1206..1232, y 15..41.
  click(id, 1219, 28);
  const Picture maximized = shoot_until(
      id, "window_maximized", [](const Picture& p) { return p.at(2, 2) == p.at(640, 2); });
  // No margin: the title bar reaches the window's corner.
  EXPECT_EQ(maximized.at(2, 2), maximized.at(640, 2));
  EXPECT_EQ(maximized.at(2, 2), free.at(640, 20));
  // "window-restore" (x 1216..1242, y 5..31) shows another icon than the maximise button did.
  EXPECT_NE(maximized.area(1216, 5, 26, 26), free.area(1206, 15, 26, 26));

  click(id, 1229, 18);
  // The button's hover colour from the click may still show in the first restored frame.
  const Picture restored = shoot_until(id, "window_restored", [&](const Picture& p) {
    return p.at(2, 2) == free.at(2, 2) && p.area(1206, 15, 26, 26) == free.area(1206, 15, 26, 26);
  });
  EXPECT_EQ(restored.at(2, 2), free.at(2, 2));
  EXPECT_EQ(restored.area(1206, 15, 26, 26), free.area(1206, 15, 26, 26));
  ASSERT_TRUE(app->signal(SIGTERM));
  EXPECT_TRUE(app->wait());
}

TEST_F(DesktopOnXPictures, ThreeSavedServersGiveThreeTilesAndAClickSelectsTheSecond) {
  const fs::path profile = home_ / "three";
  fs::create_directories(profile / "config");
  std::ofstream file(profile / "config" / "servers.json");
  file << "[";
  const char* names[] = {"Alpha", "Bravo", "Charlie"};
  for (int i = 0; i < 3; ++i) {
    // Loopback hosts on a port nothing listens on: the connections fail at once.
    file << (i ? "," : "") << R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950)" << i
         << R"(","name":")" << names[i] << R"(","host":"127.0.0.1","port":9,"username":"tester"})";
  }
  file << "]";
  file.close();
  std::unique_ptr<Child> app;
  const std::string id = start(app, {"--profile-dir", profile.string()});
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(tool("xdotool", {"mousemove", "--window", id, "640", "500"}).code, 0);
  // The tiles' centres: the content starts at (11, 47), the rail's padding is 12 px and each
  // slot 64 px high; a selected tile is filled with the accent, the others are white.
  const std::array<std::uint8_t, 3> accent = {59, 91, 219};
  const auto tile = [](int n) { return 91 + 64 * n; };
  const Picture first = shoot_until(id, "three_servers",
                                    [&](const Picture& p) { return p.at(40, tile(0)) == accent; });
  ASSERT_EQ(first.width, 1280);
  EXPECT_EQ(first.at(40, tile(0)), accent);
  EXPECT_NE(first.at(40, tile(1)), accent);
  EXPECT_NE(first.at(40, tile(2)), accent);
  EXPECT_NE(first.at(40, tile(2)), first.at(40, tile(3)));  // a third tile, then the rail

  click(id, 53, tile(1));
  const Picture second = shoot_until(id, "three_servers_second",
                                     [&](const Picture& p) { return p.at(40, tile(1)) == accent; });
  EXPECT_EQ(second.at(40, tile(1)), accent);
  EXPECT_NE(second.at(40, tile(0)), accent);
  ASSERT_TRUE(app->signal(SIGTERM));
  EXPECT_TRUE(app->wait());
}

TEST_F(DesktopOnXPictures, TheWindowOpensAtTheSavedZoom) {
  const fs::path profile = home_ / "zoomed";
  fs::create_directories(profile / "config");
  std::ofstream(profile / "config" / "settings.json") << R"({"appearance": {"zoom": 1.5}})";
  std::unique_ptr<Child> app;
  const std::string id = start(app, {"--profile-dir", profile.string()});
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(tool("xdotool", {"mousemove", "--window", id, "640", "500"}).code, 0);
  // At 1.5 the margin is 15 px and the title bar 54 px: the bar's colour reaches y 60, where the
  // content (y 47 onwards at zoom 1) shows at y 80.
  const Picture zoomed = shoot_until(
      id, "window_zoomed", [](const Picture& p) { return p.at(640, 60) != p.at(640, 80); });
  ASSERT_EQ(zoomed.width, 1280);
  EXPECT_EQ(zoomed.at(640, 60), zoomed.at(640, 20));
  EXPECT_NE(zoomed.at(640, 80), zoomed.at(640, 20));
  ASSERT_TRUE(app->signal(SIGTERM));
  EXPECT_TRUE(app->wait());
}

#ifdef MARVEK_CURSOR_PROBE
// The pointer's cursor over the free window's shadow margin is a resize cursor, one for each
// direction, and the title bar's is neither.
TEST_F(DesktopOnX, TheMarginShowsResizeCursors) {
  std::unique_ptr<Child> app;
  const std::string id = start(app);
  ASSERT_FALSE(id.empty());
  // The cursor at (x, y) once it differs from `other` (the host sets it on a pointer move), or
  // the last one read.
  const auto cursor_at = [&](int x, int y, const std::string& other) {
    EXPECT_EQ(
        tool("xdotool", {"mousemove", "--window", id, std::to_string(x), std::to_string(y)}).code,
        0);
    Ran read;
    for (int i = 0; i < 30; ++i) {
      read = testing::run(MARVEK_CURSOR_PROBE, {}, x_env());
      EXPECT_EQ(read.code, 0) << read.err;
      if (read.out != other) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return read.out;
  };
  const std::string bar = cursor_at(640, 28, "");
  const std::string left = cursor_at(3, 410, bar);
  const std::string top = cursor_at(640, 3, left);
  EXPECT_FALSE(bar.empty());
  EXPECT_NE(left, bar);
  EXPECT_NE(top, bar);
  EXPECT_NE(top, left);
  EXPECT_EQ(cursor_at(640, 28, top), bar);
  ASSERT_TRUE(app->signal(SIGTERM));
  EXPECT_TRUE(app->wait());
}
#endif

TEST_F(DesktopOnX, TheTitleBarsCloseControlEndsTheProgram) {
  std::unique_ptr<Child> app;
  const std::string id = start(app, {}, {"MARVEK_LOG=marvek=debug"});
  ASSERT_FALSE(id.empty());
  // The title bar's close control: 20 px from the right edge, in the 36 px bar.
  EXPECT_EQ(tool("xdotool", {"mousemove", "--window", id, "1260", "18", "click", "1"}).code, 0);
  const auto status = app->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << app->err();
  EXPECT_EQ(count(app->err(), kTeardown), 1u);
}

}  // namespace
}  // namespace marvek::desktop

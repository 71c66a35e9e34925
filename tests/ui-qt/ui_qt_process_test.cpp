// The Qt backend on a real X server: Xvfb on a display it picks itself, the sample window driven
// with xdotool, its selections read with xclip, its frame captured with ImageMagick's import.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "build_paths.hpp"
#include "sandbox/process.hpp"
#include "support/temp_dir.hpp"
#include "ui-qt/app/compositing.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Spawned {
  sandbox::ChildProcess child;
  UniqueFd out;
  std::string buffer;
};

Spawned spawn(const std::string& program, std::vector<std::string> args,
              std::vector<std::string> env) {
  auto out = make_pipe();
  EXPECT_TRUE(out.has_value());
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  sandbox::Command command{program, std::move(args), std::move(env)};
  // Diagnostics of the child go where the test's own go.
  auto child = sandbox::spawn_process(command, null.get(), out->write.get(), STDERR_FILENO);
  EXPECT_TRUE(child.has_value()) << program;
  return {child ? std::move(*child) : sandbox::ChildProcess{}, std::move(out->read), {}};
}

// The next line of the child's output, or nothing when none came before the deadline.
std::optional<std::string> read_line(Spawned& s, std::chrono::milliseconds wait = 10s) {
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (const auto nl = s.buffer.find('\n'); nl != std::string::npos) {
      std::string line = s.buffer.substr(0, nl);
      s.buffer.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{s.out.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(s.out.get(), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    s.buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<sandbox::ExitStatus> wait_exit(Spawned& s, std::chrono::milliseconds wait = 10s) {
  const auto deadline = Clock::now() + wait;
  while (Clock::now() < deadline) {
    if (auto st = s.child.try_wait()) return st;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

struct Ran {
  int code = -1;
  std::string out;
};

class XServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Spawned(spawn(
        "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        {"PATH=/usr/bin:/bin"}));
    const auto number = read_line(*server_);
    ASSERT_TRUE(number.has_value()) << "Xvfb did not report its display";
    display_ = ":" + *number;
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr && server_->child.valid()) {
      (void)server_->child.kill();  // by its pidfd: only the server this suite started
      wait_exit(*server_);
    }
    delete server_;
    server_ = nullptr;
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "HOME=" + home_.path().string(),
            "XDG_RUNTIME_DIR=" + home_.path().string(), "QT_QPA_PLATFORM=xcb"};
  }

  // Runs a tool on the display and returns its status and output.
  Ran tool(const std::string& program, std::vector<std::string> args) {
    Spawned s = spawn("/usr/bin/" + program, std::move(args), env());
    Ran r;
    while (auto line = read_line(s, 10s)) r.out += *line + "\n";
    r.out += s.buffer;  // a last line without its line break
    if (auto st = wait_exit(s)) r.code = st->exited() ? st->code() : -1;
    return r;
  }

  // Starts the sample and waits for its window: the window id and the button's centre.
  void start_sample() {
    sample_ = spawn(std::string(MARVEK_BIN_DIR) + "/marvek-ui-qt-sample", {}, env());
    const auto ready = read_line(sample_);
    ASSERT_TRUE(ready.has_value()) << "the sample did not report its window";
    ASSERT_EQ(ready->rfind("ready ", 0), 0u) << *ready;
    std::sscanf(ready->c_str(), "ready %lu %d %d", &window_, &button_x_, &button_y_);
  }

  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
      auto l = read_line(sample_);
      if (!l) break;
      out.push_back(*l);
    }
    return out;
  }

  // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
  void request_close() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    auto atom = [&](const char* name) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
      const xcb_atom_t a = r->atom;
      std::free(r);
      return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window_);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // A round trip: the server has handled the event before the connection goes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }

  void TearDown() override {
    if (sample_.child.valid() && !sample_.child.try_wait()) {
      (void)sample_.child.kill();
      wait_exit(sample_);
    }
  }

  static inline Spawned* server_ = nullptr;
  static inline std::string display_;
  testing::TempDir home_;
  Spawned sample_;
  unsigned long window_ = 0;
  int button_x_ = 0, button_y_ = 0;
};

TEST_F(XServer, TheSampleWindowOpensAtItsSizeAndAScreenshotShowsItsFrame) {
  start_sample();
  const Ran geometry = tool("xdotool", {"getwindowgeometry", std::to_string(window_)});
  EXPECT_NE(geometry.out.find("Geometry: 320x200"), std::string::npos) << geometry.out;

  const std::string shot = (home_.path() / "shot.png").string();
  ASSERT_EQ(tool("import", {"-window", std::to_string(window_), shot}).code, 0);
  const QImage image(QString::fromStdString(shot));
  ASSERT_EQ(image.size(), QSize(320, 200));
  EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(236, 239, 244));    // the page
  EXPECT_EQ(QColor(image.pixel(44, 44)), QColor(255, 255, 255));  // inside the card

  // The shapes above the text match the offscreen golden.
  const std::string golden = std::string(MARVEK_UI_QT_TESTDATA) + "/sample_view_1x.png";
  const std::string a = (home_.path() / "a.png").string(), b = (home_.path() / "b.png").string();
  ASSERT_EQ(tool("convert", {shot, "-crop", "320x140+0+0", "+repage", "-alpha", "off", a}).code, 0);
  ASSERT_EQ(tool("convert", {golden, "-crop", "320x140+0+0", "+repage", "-alpha", "off", b}).code,
            0);
  const Ran diff = tool("compare", {"-metric", "AE", "-fuzz", "3%", a, b, "null:"});
  EXPECT_EQ(diff.code, 0) << "pixels differing: " << diff.out;
}

TEST_F(XServer, ClicksAndKeysFromXdotoolReachTheListeners) {
  start_sample();
  const std::string id = std::to_string(window_);
  ASSERT_EQ(tool("xdotool", {"mousemove", "--window", id, std::to_string(button_x_),
                             std::to_string(button_y_), "click", "1"})
                .code,
            0);
  EXPECT_EQ(lines(1), std::vector<std::string>{"click 1"});
  // Past the double-click interval, three quick presses count up from one.
  ASSERT_EQ(tool("xdotool", {"sleep", "1", "click", "--repeat", "3", "--delay", "60", "1"}).code,
            0);
  EXPECT_EQ(lines(3), (std::vector<std::string>{"click 1", "click 2", "click 3"}));

  ASSERT_EQ(tool("xdotool", {"windowfocus", "--sync", id}).code, 0);
  ASSERT_EQ(tool("xdotool", {"key", "--delay", "30", "ctrl+w", "Return", "a", "shift+a", "F4",
                             "Page_Down", "ctrl+minus"})
                .code,
            0);
  EXPECT_EQ(lines(7), (std::vector<std::string>{"key ctrl-w", "key enter", "key a", "key shift-a",
                                                "key f4", "key pagedown", "key ctrl--"}));
}

TEST_F(XServer, PrimarySelectionAndClipboardHoldWhatWasWritten) {
  start_sample();
  ASSERT_EQ(tool("xdotool", {"windowfocus", "--sync", std::to_string(window_)}).code, 0);
  ASSERT_EQ(tool("xdotool", {"key", "c"}).code, 0);
  EXPECT_EQ(lines(1), std::vector<std::string>{"copied"});
  EXPECT_EQ(tool("xclip", {"-o", "-selection", "primary"}).out, "primary text");
  EXPECT_EQ(tool("xclip", {"-o", "-selection", "clipboard"}).out, "clipboard text");
}

TEST_F(XServer, ClosingTheWindowEndsTheLoop) {
  start_sample();
  request_close();
  EXPECT_EQ(lines(1), std::vector<std::string>{"closed"});
  const auto status = wait_exit(sample_);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

// A real screen-reader client: pyatspi on an AT-SPI bus that the bus launcher starts on a
// private session bus (dbus-run-session), with the sample form showing through the bridge.
TEST_F(XServer, AScreenReaderFindsTheFormPressesItsButtonAndSeesTheFocusMove) {
  std::vector<std::string> e = env();
  e.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
  e.push_back("NO_AT_BRIDGE=0");
  Spawned client = spawn("/usr/bin/dbus-run-session",
                         {"--", "/usr/bin/python3", MARVEK_ATSPI_CLIENT,
                          std::string(MARVEK_BIN_DIR) + "/marvek-ui-qt-accessible-sample"},
                         e);
  std::vector<std::string> said;
  while (auto line = read_line(client, 40s)) {
    // The bus daemons started on the way say things of their own.
    const bool ours = line->rfind("button ", 0) == 0 || line->rfind("password ", 0) == 0 ||
                      line->rfind("sample ", 0) == 0 || line->rfind("focus ", 0) == 0 ||
                      *line == "done" || line->rfind("failed", 0) == 0;
    if (!ours) continue;
    said.push_back(*line);
    if (*line == "done" || line->rfind("failed", 0) == 0) break;
  }
  const std::vector<std::string> expected = {"button Add server", "password Password",
                                             "sample status Added a server", "focus Server name",
                                             "done"};
  EXPECT_EQ(said, expected);
  const auto status = wait_exit(client, 20s);
  if (!status) {
    (void)client.child.kill();  // by its pidfd: the session this test started
    wait_exit(client);
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

// A window manager that starts while the window is being shown may drop its map request: the
// window asks again, and draws its first frame once it is mapped.
TEST_F(XServer, AWindowWhoseMapRequestWasDroppedAsksAgain) {
  xcb_connection_t* wm = xcb_connect(display_.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(wm), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(wm)).data;
  const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  ASSERT_EQ(xcb_request_check(wm, xcb_change_window_attributes_checked(
                                      wm, screen->root, XCB_CW_EVENT_MASK, &redirect)),
            nullptr);
  sample_ = spawn(std::string(MARVEK_BIN_DIR) + "/marvek-ui-qt-sample", {}, env());
  int requests = 0;
  const auto deadline = Clock::now() + 20s;
  while (requests < 2 && Clock::now() < deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(wm);
    if (event == nullptr) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_MAP_REQUEST) {
      // The first is dropped, as by a manager still starting.
      const auto* map = reinterpret_cast<xcb_map_request_event_t*>(event);
      if (++requests == 2) xcb_map_window(wm, map->window);
    } else if (type == XCB_CONFIGURE_REQUEST) {
      const auto* c = reinterpret_cast<xcb_configure_request_event_t*>(event);
      const std::uint32_t values[] = {static_cast<std::uint32_t>(c->x),
                                      static_cast<std::uint32_t>(c->y), c->width, c->height};
      xcb_configure_window(wm, c->window,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           values);
    }
    xcb_flush(wm);
    std::free(event);
  }
  EXPECT_EQ(requests, 2);
  const auto ready = read_line(sample_);
  ASSERT_TRUE(ready.has_value()) << "the sample did not report its window";
  EXPECT_EQ(ready->rfind("ready ", 0), 0u) << *ready;
  xcb_disconnect(wm);
}

// The compositing manager's selection: nobody owns it on a bare X server; once a client takes
// it, the check sees one, and no longer once that client has gone.
TEST_F(XServer, ACompositingManagerIsSeenByItsSelection) {
  xcb_connection_t* asker = xcb_connect(display_.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(asker), 0);
  EXPECT_FALSE(ui_qt::x11_compositing_manager(asker, 0));

  xcb_connection_t* manager = xcb_connect(display_.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(manager), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(manager)).data;
  const xcb_window_t owner = xcb_generate_id(manager);
  xcb_create_window(manager, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const char name[] = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(manager, xcb_intern_atom(manager, 0, sizeof(name) - 1, name), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(manager, owner, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
  EXPECT_TRUE(ui_qt::x11_compositing_manager(asker, 0));
  EXPECT_FALSE(ui_qt::x11_compositing_manager(asker, 1));  // another screen's selection

  xcb_disconnect(manager);
  // The server drops the selection with the owner's window once it has read the disconnection.
  const auto deadline = Clock::now() + 5s;
  while (ui_qt::x11_compositing_manager(asker, 0) && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ui_qt::x11_compositing_manager(asker, 0));
  EXPECT_FALSE(ui_qt::x11_compositing_manager(nullptr, 0));
  xcb_disconnect(asker);
}

TEST(X11Display, ScreenNumbers) {
  const std::pair<std::string_view, int> cases[] = {{":0", 0}, {":1.2", 2}, {"host:10.1", 1},
                                                    {"", 0},   {":1.x", 0}, {"[::1]:3.4", 4}};
  for (const auto& [display, screen] : cases) {
    EXPECT_EQ(ui_qt::x11_screen_number(display), screen) << display;
  }
}

TEST(NoDisplay, TheStartUpCheckReportsAnErrorInsteadOfAborting) {
  testing::TempDir home;
  for (std::vector<std::string> env :
       {std::vector<std::string>{"PATH=/usr/bin:/bin"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb"}}) {
    env.push_back("HOME=" + home.path().string());
    auto err = make_pipe();
    ASSERT_TRUE(err.has_value());
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    auto child =
        sandbox::spawn_process({std::string(MARVEK_BIN_DIR) + "/marvek-ui-qt-sample", {}, env},
                               null.get(), null.get(), err->write.get());
    ASSERT_TRUE(child.has_value());
    err->write.reset();
    Spawned s{std::move(*child), std::move(err->read), {}};
    const auto line = read_line(s);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "no display is available: set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM");
    const auto status = wait_exit(s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited());  // not killed by Qt's abort
    EXPECT_EQ(status->code(), 2);
  }
}

}  // namespace
}  // namespace marvek

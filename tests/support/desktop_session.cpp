#include "support/desktop_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "support/processes.hpp"

namespace marvek::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class F>
bool poll_until(F&& done, std::chrono::milliseconds wait) {
  const auto deadline = clock::steady_now() + wait;
  while (!done()) {
    if (clock::steady_now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

std::optional<LoggedProcess> LoggedProcess::start(const std::string& program,
                                                  std::vector<std::string> args,
                                                  std::vector<std::string> env,
                                                  const fs::path& log) {
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto child = sandbox::spawn_process(sandbox::Command{program, std::move(args), std::move(env)},
                                      null_fd, log_fd, log_fd);
  ::close(log_fd);
  ::close(null_fd);
  if (!child) return std::nullopt;
  LoggedProcess p;
  p.child_ = std::move(*child);
  p.log_ = log;
  return p;
}

LoggedProcess::~LoggedProcess() {
  if (child_.valid() && !child_.try_wait()) (void)stop(SIGKILL, 5s);
}

std::string LoggedProcess::log() const { return read_file(log_); }

std::optional<sandbox::ExitStatus> LoggedProcess::stop(int signal, std::chrono::milliseconds wait) {
  const std::optional<pid_t> pid = child_.id();
  if (!pid) return child_.try_wait();
  // What it started, known before it ends: a daemon's own children (a bus launcher's bus) would
  // be left to init.
  const std::vector<pid_t> below = marvek::testing::descendants(*pid);
  ::kill(*pid, signal);
  std::optional<sandbox::ExitStatus> status;
  poll_until([&] { return (status = child_.try_wait()).has_value(); }, wait);
  if (!status) (void)child_.kill();
  for (pid_t p : below) {
    if (!marvek::testing::gone_or_zombie(p)) ::kill(p, SIGKILL);
  }
  if (!status) poll_until([&] { return child_.try_wait().has_value(); }, 5s);
  return status;
}

std::unique_ptr<DesktopSession> DesktopSession::start(std::string& error) {
  std::unique_ptr<DesktopSession> s(new DesktopSession());
  if (s->dir_.path().empty()) {
    error = "could not create a temporary folder";
    return nullptr;
  }
  fs::create_directories(s->dir() / "runtime");
  fs::create_directories(s->dir() / "home");
  fs::permissions(s->dir() / "runtime", fs::perms::owner_all);

  // Xvfb picks a free display and writes its number on a line of its own.
  if (!s->start_daemon("/usr/bin/Xvfb",
                       {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                       error)) {
    return nullptr;
  }
  const fs::path xvfb_log = s->dir() / "Xvfb.log";
  const auto display_line = [&]() -> std::optional<std::string> {
    std::istringstream lines(read_file(xvfb_log));
    std::string line;
    while (std::getline(lines, line) && !lines.eof()) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
    }
    return std::nullopt;
  };
  if (!poll_until([&] { return display_line().has_value(); }, 10s)) {
    error = "Xvfb did not report its display: " + read_file(xvfb_log);
    return nullptr;
  }
  s->display_ = ":" + *display_line();

  const std::string bus = (s->dir() / "bus").string();
  // The accessibility bus launcher and the registry are started here, and each is waited for
  // until it owns its name: a call to a name nobody owns yet would start another copy by bus
  // activation, a process of nobody's with no known pid.
  if (!s->start_daemon("/usr/bin/dbus-daemon",
                       {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus}, bus,
                       error) ||
      !s->start_daemon("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"}, {}, error)) {
    return nullptr;
  }
  if (!s->wait_for_name("--session", "org.a11y.Bus")) {
    error = "the accessibility bus launcher took no name: " + s->daemons_.back().log();
    return nullptr;
  }
  const std::optional<std::string> reply =
      s->output("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus",
                                       "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
  // method return ... \n   string "unix:path=...,guid=..."
  const std::size_t open = reply ? reply->find("string \"") : std::string::npos;
  const std::size_t close = open == std::string::npos ? open : reply->find('"', open + 8);
  if (close == std::string::npos) {
    error = "the accessibility bus has no address: " + reply.value_or("");
    return nullptr;
  }
  const std::string a11y_bus = "--bus=" + reply->substr(open + 8, close - open - 8);
  if (!s->start_daemon("/usr/libexec/at-spi2-registryd", {}, {}, error)) return nullptr;
  if (!s->wait_for_name(a11y_bus, "org.a11y.atspi.Registry")) {
    error = "the accessibility registry took no name: " + s->daemons_.back().log();
    return nullptr;
  }
  return s;
}

bool DesktopSession::start_daemon(const std::string& program, std::vector<std::string> args,
                                  const fs::path& ready, std::string& error) {
  const std::string name = fs::path(program).filename().string();
  auto p = LoggedProcess::start(program, std::move(args), env(), dir() / (name + ".log"));
  if (!p) {
    error = "could not start " + program;
    return false;
  }
  daemons_.push_back(std::move(*p));
  if (ready.empty()) return true;
  if (!poll_until([&] { return fs::exists(ready) || !daemons_.back().running(); }, 10s) ||
      !fs::exists(ready)) {
    error = program + " did not start: " + daemons_.back().log();
    return false;
  }
  return true;
}

DesktopSession::~DesktopSession() {
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) (void)it->stop(SIGTERM, 3s);
}

std::vector<std::string> DesktopSession::env(const std::optional<fs::path>& home) const {
  const fs::path h = home.value_or(dir() / "home");
  std::vector<std::string> e = {
      "PATH=/usr/bin:/bin",
      "HOME=" + h.string(),
      "XDG_RUNTIME_DIR=" + (dir() / "runtime").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir() / "bus").string(),
      "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
      "NO_AT_BRIDGE=0",
      "NO_COLOR=1",
  };
  if (!display_.empty()) e.push_back("DISPLAY=" + display_);
  if (home) {
    e.push_back("XDG_CONFIG_HOME=" + (h / "config").string());
    e.push_back("XDG_DATA_HOME=" + (h / "data").string());
    e.push_back("XDG_STATE_HOME=" + (h / "state").string());
    e.push_back("XDG_CACHE_HOME=" + (h / "cache").string());
  }
  return e;
}

bool DesktopSession::wait_for_name(const std::string& bus, const std::string& name) const {
  return poll_until(
      [&] {
        const auto reply =
            output("/usr/bin/dbus-send",
                   {bus, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:" + name});
        return reply && reply->find("boolean true") != std::string::npos;
      },
      10s);
}

std::optional<std::string> DesktopSession::output(const std::string& program,
                                                  std::vector<std::string> args) const {
  static int asked = 0;
  const fs::path out = dir() / ("output-" + std::to_string(++asked) + ".txt");
  auto p = LoggedProcess::start(program, std::move(args), env(), out);
  if (!p) return std::nullopt;
  std::optional<sandbox::ExitStatus> status;
  if (!poll_until([&] { return (status = p->exit_status()).has_value(); }, 10s)) {
    return std::nullopt;
  }
  std::string text = p->log();
  fs::remove(out);
  if (!status->success()) return std::nullopt;
  return text;
}

int DesktopSession::run(const std::string& program, std::vector<std::string> args) const {
  auto p = LoggedProcess::start(program, std::move(args), env(), dir() / "tools.log");
  if (!p) return -1;
  std::optional<sandbox::ExitStatus> status;
  if (!poll_until([&] { return (status = p->exit_status()).has_value(); }, 10s)) return -1;
  return status->exited() ? status->code() : -1;
}

std::unique_ptr<Marvek> Marvek::start(const DesktopSession& session, const fs::path& home,
                                      std::vector<std::string> args, std::string& error,
                                      std::vector<std::string> extra_env) {
  std::vector<std::string> env = session.env(home);
  // An extra variable replaces the session's of the same name; a name alone removes it.
  for (const std::string& extra : extra_env) {
    const std::size_t equals = extra.find('=');
    const std::string key = extra.substr(0, equals) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    if (equals != std::string::npos) env.push_back(extra);
  }
  fs::create_directories(home);
  static int started = 0;
  const fs::path log = session.dir() / ("marvek-" + std::to_string(++started) + ".log");
  auto p = LoggedProcess::start(std::string(MARVEK_PROGRAM), std::move(args), std::move(env), log);
  if (!p || !p->pid()) {
    error = "could not start " + std::string(MARVEK_PROGRAM);
    return nullptr;
  }
  const pid_t pid = *p->pid();
  return std::unique_ptr<Marvek>(new Marvek(std::move(*p), pid));
}

Marvek::~Marvek() { (void)terminate(); }

std::optional<sandbox::ExitStatus> Marvek::terminate() {
  if (!process_.running()) return process_.exit_status();
  return process_.stop(SIGTERM, 15s);
}

}  // namespace marvek::test

/*
 * Starts private desktop and sound setups for tests and measures the audio that passes through
 * them. A session brings up a virtual X display, then a message bus, then the accessibility bus
 * launcher and registry; the order matters because later programs find earlier ones through the
 * variables built by env(). Programs run through LoggedProcess write to log files, which also
 * serve as the channel for reading their answers. The sound half feeds tones into a virtual
 * microphone, captures what reaches a node and timestamps samples against a caller's origin. The
 * closing functions turn such recordings into tone counts and delays.
 */
#include "support/desktop_session.hpp"

#include <fcntl.h>
#include <opus/opus.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "build_paths.hpp"
#include "support/processes.hpp"

namespace marvek::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that can't be opened yields an empty string, so callers can poll a log that has no
// content yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The condition is tested before the clock, so it runs at least once even with a zero wait. Its
// own running time counts towards the wait, and a slow condition can overrun the deadline because
// it is never interrupted.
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
  // Append mode lets several runs share one log, as run() does with tools.log, and keeps earlier
  // text. Output and error streams get the same descriptor, so their lines are mixed in one file.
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

// A process still running here is killed outright, so leaving a scope early doesn't leave it
// behind. An object with no valid child is skipped.
LoggedProcess::~LoggedProcess() {
  if (child_.valid() && !child_.try_wait()) (void)stop(SIGKILL, 5s);
}

std::string LoggedProcess::log() const { return read_file(log_); }

// Returns the exit status only if the process ended within the given wait. An empty result for a
// process that was running means it ignored the signal for that long and was killed.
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
  // The descendants are dealt with only after the parent has had its chance to end them itself;
  // those already gone or zombies are left alone.
  for (pid_t p : below) {
    if (!marvek::testing::gone_or_zombie(p)) ::kill(p, SIGKILL);
  }
  // Collects the child after the forced kill so that it doesn't stay a zombie. The status is
  // dropped, since the caller is told only about an end in time.
  if (!status) poll_until([&] { return child_.try_wait().has_value(); }, 5s);
  return status;
}

std::unique_ptr<DesktopSession> DesktopSession::start(std::string& error) {
  // The session's daemons are other people's programs: on a loaded machine one of them now and
  // then fails to start (the registry once could not open a display that Xvfb had just
  // reported). A fresh session, with a new display and bus, is tried before the test fails.
  constexpr int kAttempts = 3;
  std::string failures;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string why;
    if (auto s = start_once(why)) return s;
    failures += "attempt " + std::to_string(attempt) + ": " + why + "\n";
  }
  error = failures;
  return nullptr;
}

// Each early return destroys the half-built session, whose destructor stops the daemons started so
// far. That is what lets start() try again from nothing.
std::unique_ptr<DesktopSession> DesktopSession::start_once(std::string& error) {
  std::unique_ptr<DesktopSession> s(new DesktopSession());
  if (s->dir_.path().empty()) {
    error = "could not create a temporary folder";
    return nullptr;
  }
  fs::create_directories(s->dir() / "runtime");
  fs::create_directories(s->dir() / "home");
  // The runtime directory must be accessible to its owner alone, as the XDG rules ask; programs
  // may refuse or complain about a wider mode.
  fs::permissions(s->dir() / "runtime", fs::perms::owner_all);

  // Xvfb picks a free display and writes its number on a line of its own.
  if (!s->start_daemon("/usr/bin/Xvfb",
                       {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                       error)) {
    return nullptr;
  }
  const fs::path xvfb_log = s->dir() / "Xvfb.log";
  // The display number arrives on standard output, which is the log, mixed with any warnings. Only
  // a line made wholly of digits is accepted.
  const auto display_line = [&]() -> std::optional<std::string> {
    std::istringstream lines(read_file(xvfb_log));
    std::string line;
    // Reaching end of file while reading a line means its newline is not written yet. If the log
    // holds "12" so far, the line is ignored until "12\n" is there, so a half-written number is
    // never taken for the display.
    while (std::getline(lines, line) && !lines.eof()) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
    }
    return std::nullopt;
  };
  if (!poll_until([&] { return display_line().has_value(); }, 10s)) {
    error = "Xvfb did not report its display: " + read_file(xvfb_log);
    return nullptr;
  }
  // From here on env() includes DISPLAY, so every program started later connects to this display.
  // Xvfb itself was started without it.
  s->display_ = ":" + *display_line();

  // This path must match the one env() puts in DBUS_SESSION_BUS_ADDRESS. It is also passed as the
  // ready file, so the launcher starts only once the bus socket exists.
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
  // The searched text is 8 characters long, so the address begins at open + 8. With the match at
  // 40 and the closing quote at 90, the address is the 42 characters from 48. A missing reply or
  // opening mark carries npos through to the single check below.
  const std::size_t close = open == std::string::npos ? open : reply->find('"', open + 8);
  if (close == std::string::npos) {
    error = "the accessibility bus has no address: " + reply.value_or("");
    return nullptr;
  }
  // Stored as a complete dbus-send option, so wait_for_name() can take either this or "--session"
  // as its bus.
  const std::string a11y_bus = "--bus=" + reply->substr(open + 8, close - open - 8);
  if (!s->start_daemon("/usr/libexec/at-spi2-registryd", {}, {}, error)) return nullptr;
  if (!s->wait_for_name(a11y_bus, "org.a11y.atspi.Registry")) {
    // The front daemon is Xvfb because it was started first, and the back one is the registry.
    // Both logs go into the message since the registry's failure may come from the display.
    error = "the accessibility registry took no name" +
            std::string(s->daemons_.front().running() ? "" : " (Xvfb has ended)") + ": " +
            s->daemons_.back().log() + "\nXvfb: " + read_file(xvfb_log);
    return nullptr;
  }
  return s;
}

// An empty ready path means no waiting here: the caller checks readiness in its own way. The log
// is named after the program's file name, which is how start_once() finds Xvfb.log.
bool DesktopSession::start_daemon(const std::string& program, std::vector<std::string> args,
                                  const fs::path& ready, std::string& error) {
  const std::string name = fs::path(program).filename().string();
  auto p = LoggedProcess::start(program, std::move(args), env(), dir() / (name + ".log"));
  if (!p) {
    error = "could not start " + program;
    return false;
  }
  // Stored before the readiness check, so a daemon that never becomes ready is still stopped with
  // the session and its log can be quoted.
  daemons_.push_back(std::move(*p));
  if (ready.empty()) return true;
  // The wait also ends when the process dies, which avoids sitting out the ten seconds. The second
  // check of the file then tells readiness from death.
  if (!poll_until([&] { return fs::exists(ready) || !daemons_.back().running(); }, 10s) ||
      !fs::exists(ready)) {
    error = program + " did not start: " + daemons_.back().log();
    return false;
  }
  return true;
}

// Stops in reverse order of starting, so the programs that use the bus and the display end before
// the bus and Xvfb do.
DesktopSession::~DesktopSession() {
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) (void)it->stop(SIGTERM, 3s);
}

// The daemons and tools use the session's own home. A caller that passes a home also gets the four
// XDG folders inside it, so separate homes keep separate settings and data.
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

// The question goes to the bus itself, which answers without activating the service asked about. A
// failed query counts as "not yet" and is repeated.
bool DesktopSession::wait_for_name(const std::string& bus, const std::string& name) const {
  return poll_until(
      [&] {
        const auto reply =
            output("/usr/bin/dbus-send",
                   {bus, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:" + name});
        return reply && reply->find("boolean true") != std::string::npos;
      },
      // Each check starts a process: on a loaded machine ten seconds can pass in a few of them.
      30s);
}

// Gives the combined output and error text of a program that succeeded. Failure to start, ten
// seconds without ending and an unsuccessful exit all give an empty result.
std::optional<std::string> DesktopSession::output(const std::string& program,
                                                  std::vector<std::string> args) const {
  // Logs are opened for appending, so each call needs a file of its own; a reused name could mix
  // in an earlier answer.
  static int asked = 0;
  const fs::path out = dir() / ("output-" + std::to_string(++asked) + ".txt");
  auto p = LoggedProcess::start(program, std::move(args), env(), out);
  if (!p) return std::nullopt;
  std::optional<sandbox::ExitStatus> status;
  // On a timeout, leaving the function destroys the process object, which kills the program. Its
  // output file then stays in the session folder.
  if (!poll_until([&] { return (status = p->exit_status()).has_value(); }, 10s)) {
    return std::nullopt;
  }
  std::string text = p->log();
  fs::remove(out);
  if (!status->success()) return std::nullopt;
  return text;
}

// Returns -1 when the program can't be started, runs over ten seconds or ends other than by
// exiting, so only values from 0 up are real exit codes.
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
    // The key keeps its equals sign so that "HOME" can't match a longer name beginning with it.
    // "DISPLAY=:5" removes the old DISPLAY entry and adds the new one; plain "DISPLAY" has no
    // equals sign, so the entry is removed and nothing added.
    const std::size_t equals = extra.find('=');
    const std::string key = extra.substr(0, equals) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    if (equals != std::string::npos) env.push_back(extra);
  }
  fs::create_directories(home);
  static int started = 0;
  // The counter gives each start its own log, even when a test starts the program twice with the
  // same home.
  const fs::path log = session.dir() / ("marvek-" + std::to_string(++started) + ".log");
  auto p = LoggedProcess::start(std::string(MARVEK_PROGRAM), std::move(args), std::move(env), log);
  if (!p || !p->pid()) {
    error = "could not start " + std::string(MARVEK_PROGRAM);
    return nullptr;
  }
  // Read before the process object is moved into the new Marvek.
  const pid_t pid = *p->pid();
  return std::unique_ptr<Marvek>(new Marvek(std::move(*p), pid));
}

Marvek::~Marvek() { (void)terminate(); }

// Can be called again after the process has ended: it then returns the known status without
// signalling. The destructor relies on this. An empty result after a stop means the 15 seconds ran
// out and the process was killed.
std::optional<sandbox::ExitStatus> Marvek::terminate() {
  if (!process_.running()) return process_.exit_status();
  return process_.stop(SIGTERM, 15s);
}

// Builds two paths: sound played into the sink "feed" comes out of the source "mic_feed", which
// becomes the default microphone, while the null sink "speaker" becomes the default output and can
// be recorded.
std::unique_ptr<SoundRig> SoundRig::start(std::string& error) {
  std::unique_ptr<SoundRig> rig(new SoundRig());
  auto& sound = rig->sound_;
  if (!sound.ready()) {
    error = "the headless PipeWire did not start";
    return nullptr;
  }
  if (sound.run("/usr/bin/pactl",
                {"load-module", "module-null-sink", "sink_name=speaker", "rate=48000"}) != 0) {
    error = "no null sink";
    return nullptr;
  }
  rig->loopback_ = sound.start_tool(
      "/usr/bin/pw-loopback",
      {"--capture-props=media.class=Audio/Sink node.name=feed audio.rate=48000 audio.channels=1",
       "--playback-props=media.class=Audio/Source node.name=mic_feed audio.rate=48000 "
       "audio.channels=1"});
  if (!rig->loopback_) {
    error = "pw-loopback did not start";
    return nullptr;
  }
  // The source can be listed a moment before the server takes it as the default: the whole
  // step is retried until it holds.
  const bool defaults = poll_until(
      [&] {
        return sound.run("/bin/sh", {"-c", "pactl list short sources | grep -q mic_feed"}) == 0 &&
               sound.run("/usr/bin/pactl", {"set-default-source", "mic_feed"}) == 0 &&
               sound.run("/usr/bin/pactl", {"set-default-sink", "speaker"}) == 0;
      },
      10s);
  if (!defaults) {
    error = "the microphone and speaker did not become the defaults";
    return nullptr;
  }
  return rig;
}

std::string SoundRig::runtime_env() const {
  return "XDG_RUNTIME_DIR=" + sound_.runtime_dir().string();
}

// The effect is split at white space into separate sox arguments, so "synth 2 sine 440" becomes
// four. Quotes have no special meaning. The result is the full path of a 48 kHz mono 16-bit file
// in the rig's runtime folder.
std::optional<std::string> SoundRig::make_sound(const std::string& name,
                                                const std::string& effect) {
  const std::string file = (sound_.runtime_dir() / name).string();
  std::vector<std::string> args = {"-n", "-r", "48000", "-c", "1", "-b", "16", file};
  std::istringstream words(effect);
  for (std::string word; words >> word;) args.push_back(word);
  if (sound_.run("/usr/bin/sox", std::move(args)) != 0) return std::nullopt;
  return file;
}

// Plays into "feed", so a program listening to the default microphone hears the file.
std::optional<sandbox::ChildProcess> SoundRig::play(const std::string& file) {
  return sound_.start_tool("/usr/bin/pw-play", {"--target", "feed", file});
}

// The capture property makes the tool take what is being played to the sink, where it would
// otherwise look for a source.
std::optional<sandbox::ChildProcess> SoundRig::record(const std::string& sink,
                                                      const std::string& file) {
  return sound_.start_tool("/usr/bin/pw-record",
                           {"--target", sink, "-P", "stream.capture.sink=true", "--rate", "48000",
                            "--channels", "1", "--format", "f32", file});
}

// Sox first strips the container and leaves bare 32-bit floats, which can be read straight into
// memory. A failed conversion gives an empty vector, the same as a recording without samples.
std::vector<float> SoundRig::read_recording(const std::string& file) {
  const std::string raw = file + ".raw";
  std::vector<float> samples;
  if (sound_.run("/usr/bin/sox",
                 {file, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", raw}) != 0) {
    return samples;
  }
  if (FILE* in = std::fopen(raw.c_str(), "rbe")) {
    float value = 0;
    while (std::fread(&value, sizeof value, 1, in) == 1) samples.push_back(value);
    std::fclose(in);
  }
  return samples;
}

void TimedAudio::append(const float* data, std::size_t n, double last_ms) {
  for (std::size_t i = 0; i < n; ++i) {
    samples.push_back(data[i]);
    // At 48 samples per millisecond, times are counted back from the last sample. For n = 481 and
    // last_ms = 100, the first sample is at 90 and the last at 100. Data at another rate would get
    // wrong times.
    at_ms.push_back(last_ms - static_cast<double>(n - 1 - i) / 48.0);
  }
}

std::unique_ptr<LiveCapture> LiveCapture::start(const SoundRig& rig, const std::string& node,
                                                std::chrono::steady_clock::time_point origin,
                                                std::string& error, bool source) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = "no pipe";
    return nullptr;
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const std::string runtime = rig.runtime_env();
  std::vector<std::string> args = {"--target",   node, "--latency", "128", "--rate", "48000",
                                   "--channels", "1",  "--format",  "f32", "-"};
  // Inserted after "--target" and its value. A sink needs the property to have its output
  // captured; a real source is recorded without it.
  if (!source) args.insert(args.begin() + 2, {"-P", "stream.capture.sink=true"});
  auto child = sandbox::spawn_process(
      sandbox::Command{"/usr/bin/pw-record", std::move(args), {runtime, "PATH=/usr/bin:/bin"}},
      null_fd, fds[1], null_fd);
  ::close(fds[1]);
  ::close(null_fd);
  if (!child) {
    ::close(fds[0]);
    error = "pw-record did not start";
    return nullptr;
  }
  std::unique_ptr<LiveCapture> capture(new LiveCapture());
  capture->child_ = std::move(*child);
  capture->read_fd_ = fds[0];
  // The thread holds a plain pointer to the capture. This works because the object stays at one
  // heap address and finish() joins the thread before it is destroyed. The descriptor is set
  // before the thread starts, as the thread reads it at once.
  capture->reader_ = std::thread([c = capture.get(), origin] {
    std::array<char, 4096> buffer{};
    std::string pending;
    bool header_checked = false;
    for (;;) {
      const ssize_t n = ::read(c->read_fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      // Taken right after the read, as the time of the newest sample in the chunk. Delay in the
      // tool or the pipe is therefore included in the timestamps.
      const double now =
          std::chrono::duration<double, std::milli>(clock::steady_now() - origin).count();
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      if (!header_checked) {
        // A WAV header, if the tool writes one, ends after the "data" chunk's size.
        if (pending.size() < 64) continue;
        // Skipping 8 bytes past the match drops the chunk's name and its 4-byte size: with "data"
        // at offset 36, samples start at 44. If the mark hasn't arrived, the bytes are kept and
        // searched again after the next read.
        if (pending.compare(0, 4, "RIFF") == 0) {
          const auto data = pending.find("data");
          if (data == std::string::npos) continue;
          pending.erase(0, data + 8);
        }
        header_checked = true;
      }
      // A read may end in the middle of a float. With 4098 bytes pending, 1024 samples are taken
      // and 2 bytes wait for the next read; dropping them would misalign everything after.
      const std::size_t whole = pending.size() / sizeof(float);
      std::vector<float> samples(whole);
      std::memcpy(samples.data(), pending.data(), whole * sizeof(float));
      pending.erase(0, whole * sizeof(float));
      c->heard_.append(samples.data(), samples.size(), now);
    }
  });
  return capture;
}

LiveCapture::~LiveCapture() { (void)finish(); }

// The process must end first: that closes the last write end of the pipe, and the reader then sees
// end of file. A tool that ignores the interrupt for five seconds is killed.
TimedAudio LiveCapture::finish() {
  if (child_.valid() && !child_.try_wait()) {
    if (const auto pid = child_.id()) ::kill(*pid, SIGINT);
    (void)poll_until([&] { return child_.try_wait().has_value(); }, 5s);
    (void)child_.kill();
  }
  // Joining before closing keeps the thread from reading a closed or reused descriptor, and makes
  // it the last writer of heard_ before the result is taken. A second call, such as the
  // destructor's, returns empty audio.
  if (reader_.joinable()) reader_.join();
  if (read_fd_ >= 0) ::close(std::exchange(read_fd_, -1));
  return std::exchange(heard_, {});
}

// Counts whole 100 ms windows holding the tone; 12,000 samples give two windows and the remaining
// 2,400 are ignored.
std::size_t loud_windows(const std::vector<float>& samples, double hz) {
  constexpr std::size_t kWindow = 4'800;
  std::size_t loud = 0;
  for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    const double e = energy_at(samples.data() + at, kWindow, hz);
    // The energy at 1234 Hz stands for background, so loud broadband noise isn't counted as a
    // tone. With e = 50, a background of 0.3 passes (50 > 30) and 1 does not (50 < 100). A tone at
    // 1234 Hz itself can never count.
    const double off = energy_at(samples.data() + at, kWindow, 1'234.0);
    loud += e > 10.0 && e > 100.0 * off;
  }
  return loud;
}

// Encodes 20 ms packets of 960 samples with one encoder, whose state carries over, so they belong
// in order. A failed encoding ends the loop and returns the packets made so far.
std::vector<Bytes> opus_frames(const std::vector<float>& pcm) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
  std::vector<Bytes> frames;
  if (encoder == nullptr) return frames;
  std::array<float, 960> frame{};
  for (std::size_t at = 0; at < pcm.size(); at += frame.size()) {
    // Clearing the frame pads a short last one with silence: 1,000 samples make two packets, the
    // second with 40 real samples and 920 zeros.
    frame.fill(0.0f);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                std::min(frame.size(), pcm.size() - at), frame.begin());
    Bytes out(1'000);
    const int n = opus_encode_float(encoder, frame.data(), 960, out.data(), 1'000);
    if (n <= 0) break;
    out.resize(static_cast<std::size_t>(n));
    frames.push_back(std::move(out));
  }
  opus_encoder_destroy(encoder);
  return frames;
}

// Peaks at 0.3 of full scale, which leaves headroom, and starts at phase zero. Half a second gives
// 24,000 samples.
std::vector<float> sine(double hz, double seconds) {
  std::vector<float> pcm(static_cast<std::size_t>(seconds * 48'000.0));
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<float>(
        0.3 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48'000.0));
  }
  return pcm;
}

// Each period starts with the tone and ends in silence. With on_ms 100, period_ms 500 and count 3,
// the result has 72,000 samples and beeps start at 0, 24,000 and 48,000. on_ms must not exceed
// period_ms, as the last tone has to fit in the last period.
std::vector<float> beeps(double hz, int on_ms, int period_ms, int count) {
  std::vector<float> pcm(static_cast<std::size_t>(period_ms * count) * 48, 0.0f);
  const std::vector<float> tone = sine(hz, on_ms / 1000.0);
  for (int b = 0; b < count; ++b) {
    std::ranges::copy(tone, pcm.begin() + static_cast<std::ptrdiff_t>(b * period_ms) * 48);
  }
  return pcm;
}

VoiceDecoder::VoiceDecoder() {
  int error = 0;
  decoder_ = opus_decoder_create(48'000, 1, &error);
}

VoiceDecoder::~VoiceDecoder() {
  if (decoder_ != nullptr) opus_decoder_destroy(static_cast<OpusDecoder*>(decoder_));
}

std::vector<float> VoiceDecoder::decode(ByteView opus) {
  // Room for 120 ms at 48 kHz, the longest an Opus packet can last, so any valid packet fits.
  std::vector<float> pcm(5'760);
  if (decoder_ == nullptr) return {};
  const int n = opus_decode_float(static_cast<OpusDecoder*>(decoder_), opus.data(),
                                  static_cast<opus_int32>(opus.size()), pcm.data(),
                                  static_cast<int>(pcm.size()), 0);
  // A decoding error is a negative count and becomes an empty result, as does a decoder that could
  // not be created.
  pcm.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return pcm;
}

namespace {

// The loudest sample of each 1 ms from `origin_ms` on, `bins` of them.
std::vector<double> envelope(const TimedAudio& audio, double origin_ms, std::size_t bins) {
  std::vector<double> out(bins, 0.0);
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    // With an origin of 100, a sample at 103.7 falls in bin 3. Rounding down, not towards zero,
    // keeps a sample just before the origin out of bin 0.
    const double bin = std::floor(audio.at_ms[i] - origin_ms);
    if (bin < 0 || bin >= static_cast<double>(bins)) continue;
    auto& slot = out[static_cast<std::size_t>(bin)];
    slot = std::max(slot, static_cast<double>(std::abs(audio.samples[i])));
  }
  return out;
}

}  // namespace

// Finds each beep's start in mouth and the shift at which ear matches it best, in whole
// milliseconds. Both recordings must use the same time origin, or the difference between origins
// is added to every delay.
std::vector<double> beep_delays_ms(const TimedAudio& mouth, const TimedAudio& ear,
                                   double max_lag_ms) {
  std::vector<double> delays;
  if (mouth.samples.empty() || ear.samples.empty()) return delays;
  const double origin = std::min(mouth.at_ms.front(), ear.at_ms.front());
  const double end = std::max(mouth.at_ms.back(), ear.at_ms.back());
  // The extra bin holds the final partial millisecond: a span of 999.6 gives 1,000 bins, the last
  // with index 999.
  const auto bins = static_cast<std::size_t>(end - origin) + 1;
  const std::vector<double> m = envelope(mouth, origin, bins);
  const std::vector<double> e = envelope(ear, origin, bins);
  const double peak = *std::ranges::max_element(m);
  if (peak <= 0) return delays;
  const double threshold = 0.3 * peak;
  constexpr std::size_t kQuiet = 100, kBefore = 5, kAfter = 60;
  const auto max_lag = static_cast<std::size_t>(max_lag_ms);
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < bins; ++i) {
    if (m[i] < threshold) {
      ++quiet;
      continue;
    }
    // A beep counts only after 100 quiet bins, so dips within a tone don't start a new one. The
    // other limits keep the indexes below in range: the largest, i + 59 + max_lag, stays under
    // bins.
    const bool onset = quiet >= kQuiet && i >= kBefore && i + kAfter + max_lag < bins;
    quiet = 0;
    if (!onset) continue;
    double best = 0, best_lag = -1;
    for (std::size_t lag = 0; lag <= max_lag; ++lag) {
      double sum = 0;
      for (std::size_t k = i - kBefore; k < i + kAfter; ++k) sum += m[k] * e[k + lag];
      // If mouth starts at bin 500 and ear at 530, the overlap is greatest at lag 30. Ties keep
      // the smallest lag. When ear is silent over the whole range, no sum exceeds zero and the
      // beep adds no delay, so the result can be shorter than the number of beeps.
      if (sum > best) best = sum, best_lag = static_cast<double>(lag);
    }
    if (best_lag >= 0) delays.push_back(best_lag);
  }
  return delays;
}

// Picks an actual value by nearest rank, without interpolation: for ten values, 0.5 gives the
// fifth smallest and 0.95 the tenth. An empty list gives 0, which looks like a perfect delay, so
// callers should check the count too.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  // The clamp makes a fraction of 0 return the smallest value; without it, rank 0 minus 1 would
  // wrap around.
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace marvek::test

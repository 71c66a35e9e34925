// Figures of the built marvek as a user starts it: the time from its start to its first frame
// on the X server, its resident memory after a minute idle with one server connected, and the
// CPU it uses over ten idle seconds. Accessibility is off, as for most users; the first frame is
// the first picture of the window whose title bar differs from its shadow margin, read with
// XGetImage every millisecond. Also the mouth-to-ear delay of voice both ways through a private
// PipeWire and a real mumble-server, against a second client that talks and listens.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "media/headless_pipewire.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "session/udp/voice_packet.hpp"
#include "support/desktop_session.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/window_reader.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace marvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's own variables for a plain start: no accessibility.
const std::vector<std::string> kPlain = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"};

class Display {
 public:
  explicit Display(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool valid() const { return display_ != nullptr; }

  // A viewable top-level window titled "Marvek" (the window manager's frame is absent here).
  std::optional<Window> find_window() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == "Marvek" &&
            XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  std::optional<unsigned long> pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return value;
  }

 private:
  ::Display* display_;
};

// Resident memory (kB) and CPU ticks of a process and everything it started.
struct Usage {
  long rss_kb = 0;
  long own_rss_kb = 0;
  long ticks = 0;
  long own_ticks = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  std::vector<pid_t> all = {pid};
  for (pid_t p : marvek::testing::descendants(pid)) all.push_back(p);
  for (pid_t p : all) {
    std::ifstream status("/proc/" + std::to_string(p) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) {
        const long kb = std::stol(line.substr(6));
        u.rss_kb += kb;
        if (p == pid) u.own_rss_kb = kb;
      }
    }
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13; ++i) rest >> field;
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    u.ticks += utime + stime;
    if (p == pid) u.own_ticks = utime + stime;
  }
  return u;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  std::string error;
  auto session = DesktopSession::start(error);
  if (!session) return state.SkipWithError(error.c_str());
  Display x(session->display());
  if (!x.valid()) return state.SkipWithError("cannot open the display");
  double mapped_ms = 0;
  for (auto _ : state) {
    marvek::testing::TempDir home;
    const auto start = clock::steady_now();
    auto app = Marvek::start(*session, home.path(), {}, error, kPlain);
    if (!app) return state.SkipWithError(error.c_str());
    std::optional<Window> window;
    bool drawn = false;
    while (!drawn && clock::steady_now() - start < 20s) {
      if (!window) {
        window = x.find_window();
        if (window)
          mapped_ms +=
              std::chrono::duration<double, std::milli>(clock::steady_now() - start).count();
      } else {
        const auto bar = x.pixel(*window, 640, 20);
        const auto margin = x.pixel(*window, 2, 2);
        drawn = bar && margin && *bar != *margin;
      }
      if (!drawn) std::this_thread::sleep_for(1ms);
    }
    const auto elapsed = clock::steady_now() - start;
    if (!drawn) return state.SkipWithError("the window drew nothing in 20 s");
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    (void)app->terminate();
  }
  state.counters["mapped_ms"] = benchmark::Counter(mapped_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One minute idle with one server connected, then ten seconds of CPU; with no sound server (0)
// or a private headless PipeWire (1).
void BM_IdleConnected(benchmark::State& state) {
  std::string error;
  std::optional<marvek::testing::HeadlessPipeWire> sound;
  std::vector<std::string> plain = kPlain;
  if (state.range(0) == 1) {
    sound.emplace();
    if (!sound->ready()) return state.SkipWithError("the headless PipeWire did not start");
    // Its sockets are in its runtime folder; the session bus stays the desktop session's.
    plain.push_back("XDG_RUNTIME_DIR=" + sound->runtime_dir().string());
  }
  auto session = DesktopSession::start(error);
  if (!session) return state.SkipWithError(error.c_str());
  auto reader = WindowReader::start(*session, error);
  if (!reader) return state.SkipWithError(error.c_str());
  auto server = MumbleServer::start({}, error);
  if (!server) return state.SkipWithError(error.c_str());
  marvek::testing::TempDir home;
  const std::string url = "mumble://alice@127.0.0.1:" + std::to_string(server->port()) + "/";
  {
    // The certificate is trusted once through the window, then the program starts plainly.
    auto app = Marvek::start(*session, home.path(), {url}, error);
    if (!app) return state.SkipWithError(error.c_str());
    const bool prompted = reader->wait_until(
        app->pid(),
        [](const WindowTree& t) {
          return t.find("push button", "Trust certificate and connect") != nullptr;
        },
        30s);
    if (!prompted) return state.SkipWithError("no certificate prompt");
    if (!reader->act(*reader->last().find("push button", "Trust certificate and connect"),
                     "Press")) {
      return state.SkipWithError("the trust button did not press");
    }
    const bool joined = reader->wait_until(
        app->pid(),
        [](const WindowTree& t) {
          return t.find_if([](const AccessibleNode& n) {
            return n.role == "push button" && n.name.rfind("alice", 0) == 0;
          }) != nullptr;
        },
        30s);
    if (!joined) return state.SkipWithError("did not connect");
    (void)app->terminate();
  }
  for (auto _ : state) {
    const std::size_t authenticated_before = server->log().size();
    auto app = Marvek::start(*session, home.path(), {url}, error, plain);
    if (!app) return state.SkipWithError(error.c_str());
    const auto deadline = clock::steady_now() + 30s;
    while (server->log().substr(authenticated_before).find("Authenticated") == std::string::npos) {
      if (clock::steady_now() > deadline) return state.SkipWithError("did not connect again");
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(60s);
    const Usage idle = usage_of(app->pid());
    std::this_thread::sleep_for(10s);
    const Usage later = usage_of(app->pid());
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    state.counters["rss_mb"] = static_cast<double>(idle.own_rss_kb) / 1024.0;
    state.counters["rss_with_workers_mb"] = static_cast<double>(idle.rss_kb) / 1024.0;
    const auto percent = [&](long ticks) {
      return 100.0 * static_cast<double>(ticks) / ticks_per_second / 10.0;
    };
    state.counters["idle_cpu_percent"] = percent(later.own_ticks - idle.own_ticks);
    state.counters["idle_cpu_with_workers_percent"] = percent(later.ticks - idle.ticks);
    (void)app->terminate();
  }
}
BENCHMARK(BM_IdleConnected)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Mouth-to-ear delays both ways, by cross-correlating 100 ms beeps (one every 600 ms for 9 s):
// marvek's microphone (its source, captured as it gives the sound) against the second
// client's decoded packets stamped on arrival; and the second client's frames, stamped when
// sent, against marvek's speaker as it plays. The ear's first sample of a frame is its arrival.
void BM_MouthToEar(benchmark::State& state) {
  namespace proto = session::proto;
  constexpr std::uint16_t kTunnel = proto::type_number(proto::ControlMessageType::UDPTunnel);
  constexpr std::uint16_t kPing = proto::type_number(proto::ControlMessageType::Ping);
  std::string error;
  auto rig = SoundRig::start(error);
  if (!rig) return state.SkipWithError(error.c_str());
  const auto mic_beeps =
      rig->make_sound("beeps.wav", "synth 0.1 sine 1000 vol 0.5 pad 0 0.5 repeat 14");
  if (!mic_beeps) return state.SkipWithError("sox made no beeps");
  auto session = DesktopSession::start(error);
  if (!session) return state.SkipWithError(error.c_str());
  auto reader = WindowReader::start(*session, error);
  if (!reader) return state.SkipWithError(error.c_str());
  auto server = MumbleServer::start({}, error);
  if (!server) return state.SkipWithError(error.c_str());
  auto peer = MumbleClient::connect(server->port(), error);
  if (!peer || !peer->login("bob")) return state.SkipWithError("the second client did not log in");
  auto pinged = clock::steady_now();
  const auto keep_alive = [&] {
    if (clock::steady_now() - pinged < 5s) return;
    pinged = clock::steady_now();
    (void)peer->send(kPing, proto::wire::encode(proto::Ping{}));
  };
  marvek::testing::TempDir home;
  const std::string url = "mumble://alice@127.0.0.1:" + std::to_string(server->port()) + "/";
  auto app = Marvek::start(*session, home.path(), {url}, error, {rig->runtime_env()});
  if (!app) return state.SkipWithError(error.c_str());
  const auto step = [&](std::string_view role, std::string_view name) {
    if (!reader->wait_until(
            app->pid(), [&](const WindowTree& t) { return t.find(role, name) != nullptr; }, 30s,
            keep_alive)) {
      return false;
    }
    return reader->act(*reader->last().find(role, name), "Press");
  };
  if (!step("push button", "Trust certificate and connect"))
    return state.SkipWithError("no certificate prompt");
  if (!step("push button", "Unmute")) return state.SkipWithError("voice did not join");
  if (!reader->wait_until(
          app->pid(), [](const WindowTree& t) { return t.find("push button", "Mute"); }, 10s))
    return state.SkipWithError("did not unmute");

  std::vector<double> out_delays, in_delays;
  for (auto _ : state) {
    const auto origin = clock::steady_now();
    const auto ms_since = [&] {
      return std::chrono::duration<double, std::milli>(clock::steady_now() - origin).count();
    };
    // Out: marvek's microphone to the second client.
    {
      auto mouth = LiveCapture::start(*rig, "mic_feed", origin, error, true);
      if (!mouth) return state.SkipWithError(error.c_str());
      auto player = rig->play(*mic_beeps);
      if (!player) return state.SkipWithError("pw-play did not start");
      VoiceDecoder decoder;
      TimedAudio ear;
      const auto until = clock::steady_now() + 10s;
      while (clock::steady_now() < until) {
        keep_alive();
        auto frame = peer->read(5ms);
        if (!frame || frame->type != kTunnel) continue;
        const double arrived = ms_since();
        const auto voice = session::udp::classify_voice_packet(frame->body);
        if (const auto* audio = std::get_if<session::udp::Audio>(&voice)) {
          const std::vector<float> pcm = decoder.decode(audio->opus_data);
          ear.append(pcm.data(), pcm.size(), arrived + static_cast<double>(pcm.size()) / 48.0);
        }
      }
      const auto delays = beep_delays_ms(mouth->finish(), ear);
      out_delays.insert(out_delays.end(), delays.begin(), delays.end());
    }
    // In: the second client to marvek's speaker.
    {
      auto ear = LiveCapture::start(*rig, "speaker", origin, error);
      if (!ear) return state.SkipWithError(error.c_str());
      const std::vector<float> pcm = beeps(1000.0, 100, 600, 15);
      const std::vector<Bytes> frames = opus_frames(pcm);
      TimedAudio mouth;
      auto next = clock::steady_now() + 200ms;
      for (std::size_t k = 0; k < frames.size(); ++k) {
        while (clock::steady_now() < next) {
          keep_alive();
          (void)peer->read(1ms);  // what marvek sends is not listened to here
        }
        // Frame numbers count 10 ms: a 20 ms frame takes two, as every client numbers them.
        const auto packet =
            session::udp::encode_audio(0, 0, {frames[k], 2 * k, k + 1 == frames.size()});
        if (!packet || !peer->send(kTunnel, *packet)) return state.SkipWithError("send failed");
        mouth.append(pcm.data() + k * 960, std::min<std::size_t>(960, pcm.size() - k * 960),
                     ms_since());
        next += 20ms;
      }
      const auto drain = clock::steady_now() + 1s;
      while (clock::steady_now() < drain) (void)peer->read(5ms);
      const auto delays = beep_delays_ms(mouth, ear->finish());
      in_delays.insert(in_delays.end(), delays.begin(), delays.end());
    }
  }
  state.counters["out_p50_ms"] = percentile(out_delays, 0.5);
  state.counters["out_p95_ms"] = percentile(out_delays, 0.95);
  state.counters["out_beeps"] = static_cast<double>(out_delays.size());
  state.counters["in_p50_ms"] = percentile(in_delays, 0.5);
  state.counters["in_p95_ms"] = percentile(in_delays, 0.95);
  state.counters["in_beeps"] = static_cast<double>(in_delays.size());
  (void)app->terminate();
}
BENCHMARK(BM_MouthToEar)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace marvek::test

BENCHMARK_MAIN();

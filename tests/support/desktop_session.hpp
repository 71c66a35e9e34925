#pragma once

// What an end-to-end test needs to run the built marvek as a user would: an X display of its own
// (Xvfb), a private session bus with the accessibility bus on it (so that the window can be read
// over AT-SPI), and the program itself with a home of its own. Every process is stopped by its
// pid when its value is dropped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "media/headless_pipewire.hpp"
#include "sandbox/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_energy.hpp"

namespace marvek::test {

// A started program whose output goes to a log file; killed by its pidfd when dropped.
class LoggedProcess {
 public:
  static std::optional<LoggedProcess> start(const std::string& program,
                                            std::vector<std::string> args,
                                            std::vector<std::string> env,
                                            const std::filesystem::path& log);
  LoggedProcess(LoggedProcess&&) noexcept = default;
  LoggedProcess& operator=(LoggedProcess&&) noexcept = default;
  ~LoggedProcess();

  // The pid while the process has not been reaped.
  std::optional<pid_t> pid() const { return child_.id(); }
  bool running() const { return child_.valid() && !child_.try_wait(); }
  std::optional<sandbox::ExitStatus> exit_status() const { return child_.try_wait(); }
  std::string log() const;
  // Sends `signal` and waits up to `wait` for the end; then kills the process and what it
  // started. The exit status, or nothing when it had to be killed.
  std::optional<sandbox::ExitStatus> stop(int signal, std::chrono::milliseconds wait);

 private:
  LoggedProcess() = default;
  sandbox::ChildProcess child_;
  std::filesystem::path log_;
};

class DesktopSession {
 public:
  // On failure returns null and puts the reason in `error`.
  static std::unique_ptr<DesktopSession> start(std::string& error);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return display_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The environment of a program on this display and bus; HOME and the XDG folders below `home`
  // when given.
  std::vector<std::string> env(const std::optional<std::filesystem::path>& home = {}) const;
  // Runs a tool (xdotool, ...) on the display; its exit status, -1 when it ran past 10 s.
  int run(const std::string& program, std::vector<std::string> args) const;
  // Runs a tool on the display; its output (standard output and error) when it ended with 0.
  std::optional<std::string> output(const std::string& program,
                                    std::vector<std::string> args) const;

 private:
  DesktopSession() = default;
  static std::unique_ptr<DesktopSession> start_once(std::string& error);
  bool start_daemon(const std::string& program, std::vector<std::string> args,
                    const std::filesystem::path& ready, std::string& error);
  // Until `name` has an owner on the bus ("--session" or "--bus=ADDRESS"), at most 30 s.
  bool wait_for_name(const std::string& bus, const std::string& name) const;
  marvek::testing::TempDir dir_;
  std::string display_;
  std::vector<LoggedProcess> daemons_;  // stopped last first
};

// The built marvek on a session, with its home and arguments; `extra_env` adds to or replaces
// the session's variables ("NAME=value"), or removes one ("NAME").
class Marvek {
 public:
  static std::unique_ptr<Marvek> start(const DesktopSession& session,
                                       const std::filesystem::path& home,
                                       std::vector<std::string> args, std::string& error,
                                       std::vector<std::string> extra_env = {});
  ~Marvek();

  pid_t pid() const { return pid_; }
  bool running() const { return process_.running(); }
  std::string log() const { return process_.log(); }
  // SIGTERM, as a desktop ends a program; the exit status, or nothing when it had to be killed.
  std::optional<sandbox::ExitStatus> terminate();

 private:
  explicit Marvek(LoggedProcess process, pid_t pid) : process_(std::move(process)), pid_(pid) {}
  LoggedProcess process_;
  pid_t pid_;
};

// Sound for a session: a private headless PipeWire whose default microphone ("mic_feed") gives
// what is played into the sink "feed", and whose default speaker is the null sink "speaker".
class SoundRig {
 public:
  static std::unique_ptr<SoundRig> start(std::string& error);
  SoundRig(const SoundRig&) = delete;
  SoundRig& operator=(const SoundRig&) = delete;

  marvek::testing::HeadlessPipeWire& sound() { return sound_; }
  // The variable that points marvek at this sound server.
  std::string runtime_env() const;
  // A 48 kHz mono file made by sox from `effect` ("synth 60 sine 440 vol 0.5").
  std::optional<std::string> make_sound(const std::string& name, const std::string& effect);
  // Plays a file into the microphone until it ends or the handle is dropped.
  std::optional<sandbox::ChildProcess> play(const std::string& file);
  // Records a sink ("speaker", or "feed" for what the microphone gives) into a file.
  std::optional<sandbox::ChildProcess> record(const std::string& sink, const std::string& file);
  // A recording as 48 kHz mono samples.
  std::vector<float> read_recording(const std::string& file);

 private:
  SoundRig() = default;
  marvek::testing::HeadlessPipeWire sound_;
  std::optional<sandbox::ChildProcess> loopback_;
};

// 48 kHz mono samples, each with the steady time (ms from a common origin) it was spoken or
// heard.
struct TimedAudio {
  std::vector<float> samples;
  std::vector<double> at_ms;
  // `n` samples of which the last is at `last_ms`.
  void append(const float* data, std::size_t n, double last_ms);
};

// A sink's output as it is heard: pw-record's raw samples on a pipe, each chunk stamped when it
// arrives (a small node latency keeps that stamp within a few ms of the sound).
class LiveCapture {
 public:
  // `node` is a sink ("speaker", "feed") or, with `source`, a source ("mic_feed").
  static std::unique_ptr<LiveCapture> start(const SoundRig& rig, const std::string& node,
                                            std::chrono::steady_clock::time_point origin,
                                            std::string& error, bool source = false);
  ~LiveCapture();
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;
  // Stops the recorder and returns what it heard.
  TimedAudio finish();

 private:
  LiveCapture() = default;
  sandbox::ChildProcess child_;
  int read_fd_ = -1;
  std::thread reader_;
  TimedAudio heard_;
};

// The 100 ms windows of `samples` in which `hz` is loud and far above an off frequency.
std::size_t loud_windows(const std::vector<float>& samples, double hz);
// 20 ms Opus frames at 48 kHz of `pcm` (padded with silence to whole frames).
std::vector<Bytes> opus_frames(const std::vector<float>& pcm);
// A sine at `hz` (amplitude 0.3) for `seconds`.
std::vector<float> sine(double hz, double seconds);
// Beeps of `hz`: `on_ms` of sine every `period_ms`, `count` times, silence between.
std::vector<float> beeps(double hz, int on_ms, int period_ms, int count);

// Decodes one speaker's Opus frames, in order, to 48 kHz mono samples.
class VoiceDecoder {
 public:
  VoiceDecoder();
  ~VoiceDecoder();
  VoiceDecoder(const VoiceDecoder&) = delete;
  VoiceDecoder& operator=(const VoiceDecoder&) = delete;
  // The decoded samples; empty when the frame does not decode.
  std::vector<float> decode(ByteView opus);

 private:
  void* decoder_ = nullptr;
};

// Mouth-to-ear delays (ms) by cross-correlation: for each beep that starts in `mouth` (its
// envelope rising after at least 100 ms of quiet), the lag of at most `max_lag_ms` at which the
// envelopes of `mouth` and `ear` around it match best, in 1 ms steps.
std::vector<double> beep_delays_ms(const TimedAudio& mouth, const TimedAudio& ear,
                                   double max_lag_ms = 500);
// The value below which `fraction` of `values` lie (nearest rank); 0 for none.
double percentile(std::vector<double> values, double fraction);

}  // namespace marvek::test

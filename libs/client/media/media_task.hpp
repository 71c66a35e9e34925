#pragma once

// The media task: the one owner of the live media worker. It starts, configures, feeds and
// restarts the worker, routes microphone packets to the servers that may carry them, hands
// received voice to the worker, plays sound cues and reports the worker's status lines, devices,
// measurements and statistics to the desktop.
//
// The route half (the route table, the transmit plan, packet routing and sounds) is in
// routes.cpp; the loop, the worker's life cycle, its events, settings and push-to-talk in
// media_task.cpp. Nothing of the state is shared: it meets drivers, desktop and worker only
// through channels.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "client/media/helpers.hpp"
#include "client/media/worker_session.hpp"
#include "client/native/runtime.hpp"

namespace marvek::client::media {

using native::MediaControl;
using native::MediaInputs;
using native::PlaybackFrame;

inline constexpr std::uint32_t kDefaultBitrate = 128'000;
inline constexpr std::uint8_t kDefaultLoss = 1;
inline constexpr std::size_t kMaxPendingSounds = 4;
inline constexpr std::chrono::seconds kPendingSoundAge{2};
inline constexpr std::chrono::milliseconds kPlanCoalescing{30};
inline constexpr std::chrono::milliseconds kStopCheck{100};
inline constexpr std::chrono::seconds kHintFreshFor{60};
inline constexpr std::chrono::seconds kStartFailureDelay{3};
inline constexpr std::chrono::seconds kWorkerEndedDelay{2};
// A started worker reports its audio status within milliseconds; one that has said nothing for
// this long hangs, and is replaced as one that ended.
inline constexpr std::chrono::seconds kStartCheck{15};
inline constexpr std::chrono::milliseconds kStatusEndDelay{200};
inline constexpr std::chrono::milliseconds kReconnectingDelay{2'000};
inline constexpr std::uint8_t kPushToTalkPressedSound = 8;
inline constexpr std::uint8_t kPushToTalkReleasedSound = 9;

inline constexpr std::string_view kStartingAudio = "Starting audio…";
inline constexpr std::string_view kWorkerRestarting = "Audio worker restarting…";
inline constexpr std::string_view kReconnectingPrefix = "Audio reconnecting";

// Client event kinds of the task.
inline constexpr std::uint8_t kServerNoticeEvent = 7;
inline constexpr std::uint8_t kMicrophoneHeldEvent = 8;
inline constexpr std::uint8_t kAudioDevicesEvent = 21;
inline constexpr std::uint8_t kAudioMeasurementEvent = 22;
inline constexpr std::uint8_t kVoiceStatisticsEvent = 23;

// The three bytes of an Opus silence frame, sent as the terminator of a transmission.
inline constexpr std::array<std::uint8_t, 3> kTerminatorFrame{0xF8, 0xFF, 0xFE};

// A one-shot sound player: audio settings, audio host hint, volume, sound.
using PlaySound =
    std::function<void(AudioSettings, std::optional<std::string>, float, std::uint8_t)>;

struct MediaTaskOptions {
  MediaWorkerStart start_worker;
  runtime::Clock* clock = nullptr;  // the real clock when null
  // Spawns play_sound_task; tests record instead.
  PlaySound play_sound;
  // The loop's first source of each round; a fresh random one when empty.
  std::optional<std::uint32_t> seed;
};

struct PendingSound {
  std::uint8_t sound = 0;
  Instant queued{};
};

// The task's state and steps. Tests drive the steps directly; run() is the loop.
class MediaTask {
 public:
  MediaTask(std::unique_ptr<MediaInputs> inputs, MediaTaskOptions options);

  boost::asio::awaitable<void> run();

  // ---- Route steps (routes.cpp) ----
  // Applies the message, then the transmit-set and plan-time steps.
  void apply_control(MediaControl message);
  // The plan timer: clears the plan time and applies the transmit plan.
  void apply_plan();
  void route_packet(ipc::media::event::Packet packet);
  void forward_voice(PlaybackFrame frame);

  // ---- Worker steps (media_task.cpp) ----
  boost::asio::awaitable<void> start_worker();
  // By reference: GCC 12 may relocate a coroutine's by-value parameters bitwise, which breaks
  // short strings.
  boost::asio::awaitable<void> handle_event(MediaEvent& event);
  boost::asio::awaitable<void> worker_ended();
  void stop_check_expired();
  // A started worker that has sent no event since kStartCheck: replaced as one that ended.
  boost::asio::awaitable<void> start_check_expired();
  boost::asio::awaitable<void> tell_status_due();
  void settings_changed();
  void push_to_talk_changed();

  // ---- State, read by tests ----
  std::optional<MediaWorker> worker;
  std::optional<MediaWorkerTask> retiring;
  std::uint64_t token = 0;
  Instant restart_at{};
  std::optional<Instant> plan_at;
  std::optional<std::pair<Instant, std::uint64_t>> stop_check;
  // Until the running worker's first event: when it is taken for hung.
  std::optional<Instant> start_check;
  std::uint32_t configured_bitrate = kDefaultBitrate;
  std::uint8_t configured_loss = kDefaultLoss;
  bool audio_wanted = false;
  bool targets_exist = false;
  bool transmitting = false;
  AudioSettings audio;
  bool push_to_talk_held = false;
  bool terminated = true;
  std::string status_text;
  // Voice routes that joined while a worker runs: they are told its last status line, which
  // the others heard when it came.
  std::vector<std::string> status_due;
  std::optional<std::string> host_hint;
  Instant hint_fresh_until{};
  RouteTable routes;
  std::vector<QueuedSound> sound_queue;
  std::vector<PendingSound> pending_sounds;
  std::uint32_t next_slot = 0;
  bool ended = false;

 private:
  Instant now() const { return clock_->now(); }
  std::optional<std::string> fresh_hint() const;
  std::size_t count_targets() const;
  bool any_target() const { return count_targets() > 0; }
  // Send, or drop the worker and restart it at once when its queue is full.
  void send_or_restart(MediaCommand command);
  // Offered when at least 65 command slots are free.
  void offer_when_roomy(MediaCommand command);
  ipc::media::command::Configure configure(std::uint32_t bitrate, std::uint8_t loss) const;
  // Drops the worker and sets the restart time `table` from now. The table's delays are the only
  // back-off: a sound server that comes back is used at the next restart.
  void stop_worker(std::chrono::milliseconds table);
  void set_transmitting(bool on);
  void play_queued_sounds(bool starts, bool stops);
  boost::asio::awaitable<void> broadcast_notice(const std::string& text);
  boost::asio::awaitable<void> hold_routes();
  bool sound_effects() const;
  float sound_volume() const;

  // The stop check's or the start check's time, whichever comes first.
  std::optional<Instant> first_check() const;
  boost::asio::awaitable<void> wait_any();
  // The control source of one round: false when nothing was ready. Outside the loop's coroutine,
  // whose frame GCC 12 fails to compile with a control item in it.
  bool take_control();
  // Forwards every playback frame already waiting, in the order it was queued.
  void forward_waiting_playback();

  std::unique_ptr<MediaInputs> in_;
  MediaTaskOptions options_;
  runtime::Clock* clock_;
  std::minstd_rand rng_;
  std::optional<std::optional<MediaControl>> control_stash_;
  std::optional<std::optional<PlaybackFrame>> playback_stash_;
  bool playback_closed_ = false;
  native::Settings settings_;
};

// The runtime's media task: `options` as given, its clock the real one when none is given.
boost::asio::awaitable<void> run_media_task(std::unique_ptr<MediaInputs> inputs,
                                            MediaTaskOptions options);

// The program's media task body: the live worker found by `worker_path` (next to the program
// when empty) in its sandbox, one-shot sounds as detached tasks on `rt`. `rt` and `clock` must
// outlive the task.
native::MediaTaskBody program_media_task(
    runtime::Runtime& rt, runtime::Clock& clock,
    std::function<Result<std::filesystem::path, IoError>(std::string_view)> worker_path);

}  // namespace marvek::client::media

/*
 * Runs a live voice session as a loop on one thread: run_loop asks LiveLoop::prepare how long to
 * wait, takes a message from the channel and passes it to handle, which applies it and then does a
 * round of audio work. Captured blocks go through the aligner and the capture chain into the
 * capture queue, and leave as encoded packets; received voice goes through the mixer, joined by
 * sounds and monitoring, to the playout. Opening and closing a microphone happens on detached
 * threads whose results come back as messages. An opening takes the session's connection away, so
 * a null connection means that its result is still awaited.
 */
#include "media-worker/live/loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "core/audio/settings.hpp"
#include "media-worker/dsp/system_stages.hpp"
#include "media-worker/host/system_layer.hpp"
#include "media-worker/live/status.hpp"
#include "media-worker/restart/restart.hpp"

namespace marvek::media_worker::live {

namespace media = ipc::media;

namespace {

constexpr std::size_t kBlock = 480;
// Ten blocks of kBlock samples. When capture feeds the monitor faster than playback drains it,
// process_capture drops the oldest samples, which bounds the delay of the monitored voice.
constexpr std::size_t kMonitorLimit = 4'800;

// The level of a played or reference block as the far-end detector sees it: the per-frame
// maximum of the channels, each clamped to 1, mean square, in dB with a floor of -100.
template <class Frame, class Pick>
float block_level_db(std::span<const Frame> frames, Pick&& peak) {
  // An empty block reports the floor, which also keeps the division below from dividing by zero.
  if (frames.empty()) return -100.0F;
  double sum = 0.0;
  for (const auto& f : frames) {
    const double p = std::min(1.0, peak(f));
    sum += p * p;
  }
  // The lower bound keeps log10 away from zero: silence gives 1e-12, so -120 dB, which the last
  // line raises to -100. A steady peak of 0.1 has a mean square of 0.01 and gives -20 dB; because
  // of the clamp above, no block exceeds 0 dB.
  const double mean = std::max(sum / static_cast<double>(frames.size()), 1e-12);
  return static_cast<float>(std::max(10.0 * std::log10(mean), -100.0));
}

// A NaN or an infinity becomes silence, and the rest is held within float's range so that a later
// narrowing to float cannot overflow.
double finite_output(double value) {
  if (!std::isfinite(value)) return 0.0;
  constexpr double kMax = std::numeric_limits<float>::max();
  return std::clamp(value, -kMax, kMax);
}

}  // namespace

// The layer is shared by pointer with the reopen function, so copies of it use the same layer and
// keep it alive after this call returns.
LoopDevices system_devices(std::shared_ptr<const timing::AudioTiming> timing) {
  auto layer = std::make_shared<host::SystemDeviceLayer>();
  LoopDevices devices;
  devices.connect = [timing](LoopSender sender, bool capture, const media::AudioSettings& settings,
                             const std::optional<std::string>& backend, host::StreamNames names,
                             std::uint64_t attempt) {
    return host::connect_audio_host(std::move(sender), capture, settings, backend, names, timing,
                                    attempt);
  };
  devices.reopen = [timing, layer](host::AudioStartup& startup, LoopSender sender,
                                   const media::AudioSettings& settings, host::StreamNames names,
                                   std::uint64_t attempt) {
    // The job is taken on the calling thread, before the new thread exists. The thread then owns
    // the moved job and holds no reference to startup, which the loop may reset while the opening
    // still runs.
    auto job = restart::take_restart_job(startup, std::move(sender), settings.input_device,
                                         settings.output_device, names, timing, attempt, layer);
    std::thread(restart::reopen_capture, std::move(job)).detach();
  };
  // The thread owns both the stream and the sender, so the caller goes on without waiting for the
  // close. The token travels along so that the release can be matched to the command that asked
  // for it.
  devices.close = [](capture::CaptureStream stream, LoopSender sender, std::uint64_t token) {
    std::thread(restart::close_capture,
                restart::AudioCloseJob{std::move(stream), std::move(sender), token})
        .detach();
  };
  devices.stages = &dsp::system_stages();
  return devices;
}

namespace {

// Owns the codec encoder and forwards to it, so that the loop knows only the FrameEncoder
// interface and can run with another implementation.
class OpusFrameEncoder final : public FrameEncoder {
 public:
  explicit OpusFrameEncoder(codec::OpusEncoder encoder) : encoder_(std::move(encoder)) {}
  Result<std::size_t, std::string> encode(std::span<const float> pcm,
                                          std::span<std::uint8_t> out) override {
    return encoder_.encode(pcm, out);
  }
  void set_bitrate(std::int32_t bitrate) override { encoder_.set_bitrate(bitrate); }
  void set_packet_loss(std::int32_t percent) override { encoder_.set_packet_loss(percent); }
  void reset() override { encoder_.reset(); }

 private:
  codec::OpusEncoder encoder_;
};

}  // namespace

std::unique_ptr<FrameEncoder> opus_frame_encoder(codec::OpusEncoder encoder) {
  return std::make_unique<OpusFrameEncoder>(std::move(encoder));
}

// The order of the members matters: clock_ must be initialised before next_connect_ reads it, and
// bank_ before sounds_ is made from it. With next_connect_ set to the present, the first start is
// due as soon as audio is wanted.
LiveLoop::LiveLoop(LoopSender self, EventSink events, LoopDevices devices,
                   std::unique_ptr<FrameEncoder> encoder,
                   std::shared_ptr<const timing::AudioTiming> timing,
                   std::function<Instant()> clock, int err_fd)
    : self_(std::move(self)),
      events_(std::move(events)),
      devices_(std::move(devices)),
      encoder_(std::move(encoder)),
      timing_(std::move(timing)),
      clock_(std::move(clock)),
      err_fd_(err_fd),
      next_connect_(clock_()),
      last_remove_idle_(next_connect_),
      bank_(sounds::synthesize_sounds()),
      sounds_(bank_),
      last_review_(next_connect_),
      last_stats_line_(next_connect_) {}

// The result of the write is dropped on purpose: a diagnostic line that cannot be written must not
// end the session. Setting last_stats_line_ restarts the ten-second spacing that review keeps.
void LiveLoop::write_stats_line() {
  if (!timing_->enabled()) return;
  const auto line = stats_.line(static_cast<long>(::getpid()));
  (void)!::write(err_fd_, line.data(), line.size());
  last_stats_line_ = clock_();
}

// A failed write becomes a frame error; once it comes out of prepare or handle, run_loop returns
// it and the session is over.
LiveLoop::Status LiveLoop::send(media::MediaEvent event) {
  if (auto written = events_(event); !written) {
    return fail(MediaWorkerError::frame(std::move(written).error()));
  }
  return {};
}

LiveLoop::Status LiveLoop::send_status(bool ready, std::string text) {
  return send(media::event::Status{ready, std::move(text)});
}

host::StreamNames LiveLoop::stream_names() const {
  if (test_mode_) return {"Microphone test", "Audio test"};
  return {"Microphone", "Voice chat"};
}

// When the session's graph already has a noise suppressor, the chain's own is switched off so that
// the voice is not suppressed twice. Only the copy changes: settings_ stays as configured, which
// the comparison in configure relies on.
media::AudioSettings LiveLoop::chain_settings() const {
  auto settings = settings_;
  if (session_ && session_->graph.noise_suppressor) settings.noise_suppression = false;
  return settings;
}

namespace {

// A session keeps its microphone's configuration while no microphone runs and none is being
// opened: the connection is home and an input device was chosen.
bool keeps_microphone_config(const host::AudioStartup& startup) {
  return !startup.microphone && startup.connection != nullptr && startup.input != nullptr;
}

// A session with no input device has no microphone to wait for: a mute is released
// at once. (While an opening runs the connection is away, and its result answers the mute.)
bool lacks_input_device(const host::AudioStartup& startup) {
  return !startup.microphone && startup.connection != nullptr && startup.input == nullptr;
}

}  // namespace

LiveLoop::Status LiveLoop::send_devices() {
  auto devices = host::devices_event(*session_);
  // The reference belongs to the running microphone, so this is sent again after each install.
  if (session_->microphone) devices.echo_reference = session_->microphone->reference_output_name;
  return send(std::move(devices));
}

LiveLoop::Status LiveLoop::send_ready_status() {
  // Says nothing while a microphone is wanted but its opening is still out; install_microphone or
  // microphone_opened reports once the result is in.
  if (!microphone_off_ && !session_->microphone && !keeps_microphone_config(*session_)) return {};
  return send_status(true, status_text(*session_, microphone_off_));
}

// Needs session_->microphone to be set, since the microphone's reference decides the channel
// count. Echo handling and channel count are given to the chain only at creation, so a change in
// either means a new chain; any other change of settings is applied to the running one.
LiveLoop::Status LiveLoop::prepare_chain() {
  const auto& mic = *session_->microphone;
  const bool echo_active =
      std::holds_alternative<media::echo_state::Own>(session_->echo_cancellation);
  std::uint32_t channels = 1;
  if (mic.reference) {
    channels = mic.reference->out_channels;
  } else if (mic.own_playback_reference) {
    channels = 2;  // the playback's copy is stereo, whatever the device
  }
  // The chain takes one or two reference channels: a six-channel output gives 2, a reported 0
  // gives 1.
  channels = std::clamp<std::uint32_t>(channels, 1, 2);
  if (chain_ && chain_->echo_active() == echo_active && chain_->reference_channels() == channels) {
    // A gain stage that cannot be made leaves the chain running without it.
    (void)chain_->reconfigure(chain_settings());
    return {};
  }
  // The old chain goes before the new one is made. If creation fails, chain_ stays empty, and
  // audio_work then skips the capture side.
  chain_.reset();
  auto made =
      chain::CaptureChain::create(chain_settings(), echo_active, channels, *devices_.stages);
  if (!made) return fail(MediaWorkerError::text(std::move(made).error()));
  chain_.emplace(std::move(*made));
  return {};
}

LiveLoop::Status LiveLoop::start_audio() {
  // Raised before the attempt, so that even a failed one uses up its number and late messages can
  // be told apart by it.
  ++connect_attempt_;
  auto started = devices_.connect(self_, !microphone_off_, settings_, backend_, stream_names(),
                                  connect_attempt_);
  // A failed start is not an error of the loop: session_ stays empty, the user gets the reason,
  // and prepare tries again once next_connect_ is reached, two seconds later.
  if (!started) {
    next_connect_ = clock_() + kRetryAfterFailedStart;
    return send_status(false, "Audio reconnecting: " + std::move(started).error());
  }
  timing_->stage("pipeline_ready");
  timing_->stage_first_capture();
  session_.emplace(std::move(*started));
  session_attempt_ = connect_attempt_;
  // A device reported back to an earlier session no longer matters, as this start has just looked
  // for the devices itself.
  chosen_back_ = false;
  playback_aligner_.reset();
  // Made even when no microphone runs, because one opened later in this session may need the
  // playback as its echo reference.
  if (auto& played = session_->playback; played.echo.valid() && played.echo_timing.valid()) {
    // What is played is copied in stereo (a mono device's channel twice).
    playback_aligner_.emplace(std::move(played.echo), std::move(played.echo_timing), 2);
  }
  if (session_->microphone) {
    auto microphone = std::move(*session_->microphone);
    session_->microphone.reset();
    // Installing sends the devices and the ready status itself, which is why only the branch
    // without a microphone sends them here.
    if (auto installed = install_microphone(std::move(microphone)); !installed) {
      // The chain could not be built: this start failed like any other.
      session_.reset();
      playback_aligner_.reset();
      next_connect_ = clock_() + kRetryAfterFailedStart;
      return send_status(false, "Audio reconnecting: " + installed.error().message());
    }
  } else {
    MARVEK_TRY_VOID(send_devices());
    MARVEK_TRY_VOID(send_ready_status());
  }
  // The review interval, its counters and the first-review mark begin anew, so that nothing
  // measured in the previous session is judged as part of this one.
  last_review_ = clock_();
  first_review_ = true;
  counters_ = {};
  return {};
}

// Used both for a starting session and for a reopened microphone. The microphone goes into the
// session first because prepare_chain reads it there; if the chain fails, it is taken out again
// and the caller decides whether the session survives.
LiveLoop::Status LiveLoop::install_microphone(capture::CaptureStream microphone) {
  session_->microphone.emplace(std::move(microphone));
  if (auto ready = prepare_chain(); !ready) {
    session_->microphone.reset();
    return ready;
  }
  auto& mic = *session_->microphone;
  // The markers tie sample positions to capture times for this one stream, so they are replaced
  // with every microphone, and the position count below restarts at 0 with them.
  capture_markers_.emplace(std::move(mic.timing));
  aligner_.reset();
  if (mic.reference) {
    aligner_.emplace(std::move(mic.reference->samples), std::move(mic.reference->timing),
                     std::clamp<std::uint32_t>(mic.reference->out_channels, 1, 2));
  } else if (mic.own_playback_reference && playback_aligner_) {
    // Played while no microphone listened: no echo of it can come.
    playback_aligner_->skip_waiting();
  }
  capture_position_ = 0;
  newest_capture_ns_.reset();
  previous_position_.reset();
  previous_time_ns_.reset();
  MARVEK_TRY_VOID(send_devices());
  return send_ready_status();
}

// Gives one of three waits. A running session gets kRunningWait, so audio work continues without
// messages; a pending start gets the time left, so 0.5 s after a failed start about 1.5 s; with no
// audio wanted, or while deafened without a session, there is no limit and only a message wakes
// the loop.
Result<std::optional<std::chrono::nanoseconds>, MediaWorkerError> LiveLoop::prepare() {
  if (audio_wanted_ && !deafened_ && !session_ && clock_() >= next_connect_) {
    MARVEK_TRY_VOID(start_audio());
  }
  if (session_) return std::optional<std::chrono::nanoseconds>(kRunningWait);
  if (audio_wanted_ && !deafened_) {
    const auto now = clock_();
    // A due time that has passed since the check above gives zero rather than a negative wait.
    return std::optional<std::chrono::nanoseconds>(
        now >= next_connect_ ? std::chrono::nanoseconds(0) : next_connect_ - now);
  }
  return std::optional<std::chrono::nanoseconds>();
}

// The message is applied before the audio work, so a mute or a new token takes effect before
// another block is captured or sent in this iteration. Without a message only the audio work is
// done.
LiveLoop::Flow LiveLoop::handle(std::optional<LoopMessage> message) {
  if (message) {
    struct Visitor {
      LiveLoop& loop;
      Flow operator()(loop_message::Command& c) const { return loop.apply(std::move(c.command)); }
      Flow operator()(loop_message::StreamFailed& m) const {
        MARVEK_TRY_VOID(loop.stream_failed(m));
        return std::optional<LoopEnd>();
      }
      Flow operator()(loop_message::MicrophoneClosed& m) const {
        MARVEK_TRY_VOID(loop.send(media::event::MicrophoneReleased{m.token}));
        return std::optional<LoopEnd>();
      }
      Flow operator()(loop_message::InputClosed&) const { return loop.shut_down(); }
      Flow operator()(loop_message::RestartDone& m) const {
        MARVEK_TRY_VOID(loop.microphone_opened(std::move(m)));
        return std::optional<LoopEnd>();
      }
      // With a session started by attempt 3 and a reopen numbered 4, generations 3 and 4 count,
      // while a 2 left over from an earlier session is ignored.
      Flow operator()(loop_message::ChosenDeviceBack& m) const {
        // From this session's start or one of its reopens; a later session than the one that
        // stood in has looked for the device itself.
        if (loop.session_ && m.generation >= loop.session_attempt_) loop.chosen_back_ = true;
        return std::optional<LoopEnd>();
      }
    };
    auto flow = std::visit(Visitor{*this}, *message);
    // An error or an end stops here, before any more audio is touched.
    if (!flow || *flow) return flow;
  }
  // Not while a microphone opening has the connection, nor while deafened, when no audio
  // would start again.
  if (chosen_back_ && session_ && session_->connection != nullptr && !deafened_) {
    MARVEK_TRY_VOID(start_afresh());
  }
  // Also reached just after start_afresh or a stream failure has dropped the session; the next
  // prepare starts a new one when it is due.
  if (!session_) return std::optional<LoopEnd>();
  MARVEK_TRY_VOID(audio_work());
  return std::optional<LoopEnd>();
}

LiveLoop::Flow LiveLoop::apply(media::MediaCommand command) {
  using Nothing = std::optional<LoopEnd>;
  if (auto* t = std::get_if<media::command::Transmit>(&command)) {
    MARVEK_TRY_VOID(transmit(*t));
    return Nothing();
  }
  if (auto* c = std::get_if<media::command::Configure>(&command)) return configure(std::move(*c));
  if (auto* p = std::get_if<media::command::PushToTalk>(&command)) {
    // Only recorded here; the next captured block hands it to the chain.
    ptt_pressed_ = p->pressed;
    return Nothing();
  }
  if (auto* v = std::get_if<media::command::Voice>(&command)) {
    // Transmit emptied the mixer on deafening, and dropping voice here keeps it empty, so no old
    // speech plays when the user hears again.
    if (deafened_) return Nothing();
    const mixer::VoicePacket packet{v->sender_session, v->slot,          v->frame_number,
                                    v->opus_data,      v->is_terminator, v->volume_adjustment};
    // A packet the mixer refuses with an error ends the session, since the failure goes up to
    // run_loop.
    if (auto received = mixer_.receive(packet, clock_()); !received) {
      return fail(MediaWorkerError::text(std::move(received).error()));
    }
    return Nothing();
  }
  if (auto* r = std::get_if<media::command::RemoveStream>(&command)) {
    mixer_.remove_slot(r->slot);
    return Nothing();
  }
  if (auto* m = std::get_if<media::command::SilenceStream>(&command)) {
    mixer_.silence({m->sender_session, m->slot});
    return Nothing();
  }
  if (auto* a = std::get_if<media::command::AudioTest>(&command)) return audio_test(*a);
  if (auto* s = std::get_if<media::command::PlaySound>(&command)) {
    sounds_.queue_sound(s->kind.value, s->volume, clock_());
    return Nothing();
  }
  if (std::holds_alternative<media::command::Stop>(command)) return shut_down();
  // StartMeasurement: only with a microphone to listen.
  if (session_ && session_->microphone) echo_test_.start();
  return Nothing();
}

// Applies mute, deafen and token together. An off command is answered with MicrophoneReleased: at
// once when no microphone is open, after the close when one runs, and through microphone_opened
// when an opening is still out. token_ is replaced only at the end, so the change can be seen
// until then.
LiveLoop::Status LiveLoop::transmit(const media::command::Transmit& command) {
  deafened_ = command.deafened;
  const bool off = command.muted || command.deafened;
  timing_->stage(off ? "set_state_muted" : "set_state_unmuted");
  // Under a new token, older voice is stale: the queue is emptied here and samples waiting in a
  // running microphone are discarded below. The position advances by the discarded count, so that
  // it still matches the markers.
  const bool token_changed = command.token != token_;
  if (token_changed || off) clear_capture_queues();
  if (command.deafened) mixer_.clear();
  if (off && packets_open_) MARVEK_TRY_VOID(send_terminator(command.token));
  if (!session_) {
    if (off) MARVEK_TRY_VOID(send(media::event::MicrophoneReleased{command.token}));
    microphone_off_ = off;
  } else if (off) {
    if (session_->microphone) {
      auto microphone = std::move(*session_->microphone);
      session_->microphone.reset();
      forget_microphone_state();
      devices_.close(std::move(microphone), self_, command.token);
      // Set before the status is sent, because the status text depends on it.
      microphone_off_ = true;
      MARVEK_TRY_VOID(send_ready_status());
    } else if (keeps_microphone_config(*session_) || lacks_input_device(*session_)) {
      MARVEK_TRY_VOID(send(media::event::MicrophoneReleased{command.token}));
    }
    microphone_off_ = true;
  } else {
    // If an opening is already out, the connection is away and this is false, so a second one is
    // not begun; clearing microphone_off_ is then enough for microphone_opened to keep the result.
    if (!session_->microphone && keeps_microphone_config(*session_)) {
      ++connect_attempt_;
      devices_.reopen(*session_, self_, settings_, stream_names(), connect_attempt_);
    } else if (session_->microphone && token_changed) {
      // Nothing captured before the new token may be sent.
      capture_position_ +=
          session_->microphone->samples.discard(session_->microphone->samples.available());
    }
    microphone_off_ = false;
  }
  token_ = command.token;
  // The first Transmit is what lets prepare start audio, even if it mutes: the session then runs
  // for playback alone.
  audio_wanted_ = true;
  return {};
}

LiveLoop::Flow LiveLoop::configure(media::command::Configure command) {
  timing_->stage("configure");
  // These bounds also keep payload_limit between 15 and 640 bytes, within the packet buffer of
  // send_due_frame.
  bitrate_ = std::clamp<std::uint32_t>(command.bitrate, 6'000, 256'000);
  encoder_->set_bitrate(static_cast<std::int32_t>(bitrate_));
  encoder_->set_packet_loss(std::clamp<std::int32_t>(command.packet_loss, 1, 30));
  // Normalised before the comparisons below, so that two spellings of the same settings do not
  // count as a change.
  core::audio::normalize_settings(command.settings);
  // Devices are not swapped under a running session: the process leaves instead. Without a session
  // the new devices are just stored for the next start.
  if (session_ && !core::audio::devices_equal(command.settings, settings_)) {
    MARVEK_TRY_VOID(send_status(false, "Switching audio devices…"));
    return std::optional<LoopEnd>(LoopEnd::ExitNow);
  }
  if (command.settings != settings_) {
    clear_capture_queues();
    // Voice captured under the old settings is not continued under the new ones: the open run of
    // packets is closed before the settings change.
    if (packets_open_) MARVEK_TRY_VOID(send_terminator(token_));
    settings_ = std::move(command.settings);
    // A gain stage that cannot be made leaves the chain running without it.
    if (chain_) (void)chain_->reconfigure(chain_settings());
  }
  // Read only by start_audio, so a new backend waits for the next start.
  backend_ = std::move(command.backend);
  return std::optional<LoopEnd>();
}

LiveLoop::Flow LiveLoop::audio_test(const media::command::AudioTest& command) {
  // Equality here means a conflict, since the two flags have opposite senses: a test that wants
  // the microphone (true) while it is off (true) cannot go on with this session, nor can one
  // without it while it is on.
  if (audio_wanted_ && session_ && command.microphone == microphone_off_) {
    MARVEK_TRY_VOID(send_status(false, "Restarting audio…"));
    return std::optional<LoopEnd>(LoopEnd::ExitNow);
  }
  clear_capture_queues();
  microphone_off_ = !command.microphone;
  monitor_ = command.monitor;
  if (!monitor_) monitor_queue_.clear();
  // Nothing in the loop clears this again. From here on process_capture reports levels and queues
  // no voice.
  test_mode_ = true;
  audio_wanted_ = true;
  // A deafened loop would not start audio, so the test lifts it.
  deafened_ = false;
  return std::optional<LoopEnd>();
}

LiveLoop::Status LiveLoop::stream_failed(const loop_message::StreamFailed& message) {
  // A failure marked for this check counts only if it comes from the microphone now installed; one
  // from a stream already closed or replaced must not tear down a healthy session.
  if (message.stale_check && (!session_ || !session_->microphone ||
                              session_->microphone->generation != message.stream_generation)) {
    return {};
  }
  clear_capture_queues();
  if (packets_open_) MARVEK_TRY_VOID(send_terminator(token_));
  forget_microphone_state();
  session_.reset();
  playback_aligner_.reset();
  // The session is dropped as a whole, playback included, and started again after one second.
  // chain_ is kept, and prepare_chain reuses it if it still fits.
  next_connect_ = clock_() + kRetryAfterStreamFailure;
  return send_status(false, "Audio reconnecting: " + message.text);
}

LiveLoop::Status LiveLoop::microphone_opened(loop_message::RestartDone done) {
  auto& outcome = *done.outcome;
  // With the connection home or no session at all, no opening is awaited. The microphone that
  // arrived has no place and is closed off the loop thread.
  if (!session_ || session_->connection != nullptr) {
    // The result of an earlier opening.
    if (outcome.microphone) devices_.close(std::move(*outcome.microphone), self_, token_);
    return {};
  }
  // Comes before every branch below: it brings the connection home, and the status and later
  // reopenings depend on that.
  restart::return_job(*session_, std::move(outcome.job));
  if (outcome.chosen_back) {
    // A fresh start opens the chosen microphone, with the echo route worked out for it.
    if (microphone_off_) MARVEK_TRY_VOID(send(media::event::MicrophoneReleased{token_}));
    return start_afresh();
  }
  if (!outcome.microphone) {
    const auto line = "microphone unavailable: " + outcome.microphone.error() + "\n";
    (void)!::write(err_fd_, line.data(), line.size());
    if (microphone_off_) MARVEK_TRY_VOID(send(media::event::MicrophoneReleased{token_}));
    return send_ready_status();
  }
  // Muted while the opening ran. No release is sent here, because closing the stream leads to
  // MicrophoneClosed, which sends it with the current token.
  if (microphone_off_) {
    devices_.close(std::move(*outcome.microphone), self_, token_);
    return {};
  }
  if (auto installed = install_microphone(std::move(*outcome.microphone)); !installed) {
    // The chain could not be built: the session goes on without the microphone.
    const auto line = "microphone unavailable: " + installed.error().message() + "\n";
    (void)!::write(err_fd_, line.data(), line.size());
    return send_ready_status();
  }
  return {};
}

// Does not connect by itself: with next_connect_ set to now, the next prepare starts audio without
// the delay that follows a failure. The open run of packets is closed first, so that it does not
// hang until the new session speaks.
LiveLoop::Status LiveLoop::start_afresh() {
  clear_capture_queues();
  if (packets_open_) MARVEK_TRY_VOID(send_terminator(token_));
  forget_microphone_state();
  session_.reset();
  playback_aligner_.reset();
  chosen_back_ = false;
  next_connect_ = clock_();
  return {};
}

LiveLoop::Flow LiveLoop::shut_down() {
  write_stats_line();
  // Open audio streams make this an immediate exit; without a session there is nothing to leave
  // behind and the loop simply returns.
  if (session_) return std::optional<LoopEnd>(LoopEnd::ExitNow);
  return std::optional<LoopEnd>(LoopEnd::Return);
}

void LiveLoop::clear_capture_queues() { queue_.clear(); }

// Needs a session. Null means that capture runs without a reference, and then process_capture
// never waits for one and produce_playback measures the far end itself.
reference::ReferenceAligner* LiveLoop::active_aligner() {
  if (aligner_) return &*aligner_;
  const auto& mic = session_->microphone;
  if (mic && mic->own_playback_reference && playback_aligner_) return &*playback_aligner_;
  return nullptr;
}

// Both belong to the microphone that is going. A leftover aligner_ would be preferred by
// active_aligner and would hide the playback reference from the next microphone.
void LiveLoop::forget_microphone_state() {
  capture_markers_.reset();
  aligner_.reset();
}

// Closes a run of packets. The queue is emptied first so that no older frame follows the
// terminator, and the encoder is reset so that the next run does not build on this one.
LiveLoop::Status LiveLoop::send_terminator(std::uint64_t token) {
  clear_capture_queues();
  MARVEK_TRY_VOID(send(media::event::Packet{token, frame_number_, Bytes{0xF8, 0xFF, 0xFE}, true}));
  // The same step of 2 that send_due_frame takes for a frame, so the numbering runs on across
  // runs.
  frame_number_ += 2;
  packets_open_ = false;
  encoder_->reset();
  return {};
}

// Needs a session. Playback is filled before the capture work, and the review comes between them,
// so its verdict on echo already applies to the blocks captured in this round.
LiveLoop::Status LiveLoop::audio_work() {
  produce_playback();
  MARVEK_TRY_VOID(review());
  if (session_->microphone && chain_) {
    MARVEK_TRY_VOID(process_capture());
    MARVEK_TRY_VOID(send_due_frame());
  }
  // Also while muted: a listener's departed speakers must not fill the stream map.
  const auto now = clock_();
  if (now - last_remove_idle_ > kReviewInterval) {
    mixer_.remove_idle(now);
    last_remove_idle_ = now;
  }
  return {};
}

void LiveLoop::produce_playback() {
  auto& playout = session_->playback.playout;
  if (!playout.has_room(kBlock)) return;
  const bool mono = session_->playback.format.channels == 1;
  const auto& mic = session_->microphone;
  // An aligned reference measures the far end at the capture's time; without one, what is
  // played is measured here.
  const bool reference_reaches_capture = mic && active_aligner() != nullptr;
  // The target is a fill level in whole blocks. With a target of 3, so 1,440 frames, and 1,000
  // queued, one block brings the fill to 1,480 and the loop stops. The check for room ends the
  // loop when the target is larger than the playout can hold.
  const auto target = static_cast<std::size_t>(voice_review_.playout_target()) * kBlock;
  std::array<playback::StereoFrame, kBlock> mixed{};
  std::array<double, kBlock> extra{};
  while (playout.capacity() - playout.free_slots() < target && playout.has_room(kBlock)) {
    mixed.fill({});
    // The buffers are reused, and the sources below add to extra, so the previous block must be
    // wiped.
    extra.fill(0.0);
    mixer_.mix(mixed);
    if (monitor_) {
      // A monitor queue shorter than a block leaves the rest of it silent instead of waiting.
      for (std::size_t i = 0; i < kBlock && !monitor_queue_.empty(); ++i) {
        extra[i] += monitor_queue_.front();
        monitor_queue_.pop_front();
      }
    }
    echo_test_.render(extra);
    sounds_.mix_sounds(extra, clock_());
    for (std::size_t i = 0; i < kBlock; ++i) {
      auto& f = mixed[i];
      if (mono) {
        // The two sides are averaged, while extra is already mono and is added in full: left 0.6,
        // right 0.2 and extra 0.1 give 0.5 on both sides.
        const double m = finite_output((f.left + f.right) / 2.0 + extra[i]);
        f = {m, m};
      } else {
        f = {finite_output(f.left + extra[i]), finite_output(f.right + extra[i])};
      }
      (void)playout.push(f);
    }
    if (!reference_reaches_capture) {
      const float level = block_level_db(std::span<const playback::StereoFrame>(mixed),
                                         [](const playback::StereoFrame& f) {
                                           return std::max(std::abs(f.left), std::abs(f.right));
                                         });
      // A steady peak of about 0.0032 lies at the threshold. Each louder block sets the hold to
      // its full length again, and process_capture counts it down by one for each captured block.
      if (level > kFarEndLevelDb) {
        counters_.far_end_active = true;
        far_end_hold_ = kFarEndHoldBlocks;
      }
    }
  }
}

LiveLoop::Status LiveLoop::review() {
  const auto now = clock_();
  if (now - last_review_ < kReviewInterval) return {};
  last_review_ = now;
  std::uint32_t underruns = 0;
  // Reads and clears in one step, so an underrun counted in between is not lost.
  if (session_->playback.underruns) underruns = session_->playback.underruns->exchange(0);
  // Underruns while the streams were starting say nothing about the connection; they have been
  // cleared from the counter above but are not judged.
  if (first_review_) underruns = 0;
  first_review_ = false;
  stats_.add_underruns(underruns);
  if (timing_->enabled() && now - last_stats_line_ >= std::chrono::seconds(10)) {
    write_stats_line();
  }
  std::optional<float> likelihood;
  // Without echo handling there is no likelihood, and the review is told so by an empty value
  // rather than a zero.
  if (chain_ && chain_->echo_active())
    likelihood = chain_->echo_statistics().residual_echo_likelihood;
  if (auto stats = voice_review_.review(counters_, underruns, likelihood)) {
    MARVEK_TRY_VOID(send(*stats));
  }
  return {};
}

LiveLoop::Status LiveLoop::process_capture() {
  auto& mic = *session_->microphone;
  reference::ChainReferenceSink sink(*chain_);
  CaptureBlock block{};
  CaptureBlock raw{};
  // Chosen once for the round, as nothing in the loop below changes the microphone.
  reference::ReferenceAligner* const aligner = active_aligner();
  // Only whole blocks are taken; a remainder stays in the stream for the next round.
  while (mic.samples.available() >= kBlockSamples) {
    if (aligner != nullptr) {
      // The aligner works on copies of the hold and the flag, which are written back below even
      // when it asks to wait.
      reference::FarEndActivity far_end{far_end_hold_, counters_.far_end_active};
      const reference::CaptureBlock at{capture_position_, previous_position_, previous_time_ns_,
                                       mic.samples.available()};
      const auto aligned = aligner->align(*capture_markers_, at, &sink, far_end);
      // Blocks fed before a wait are consumed: their far-end measure counts now or never.
      far_end_hold_ = far_end.hold_blocks;
      counters_.far_end_active = far_end.active;
      // The block has not been popped and the position has not moved, so the next round asks again
      // for the same block.
      if (aligned == reference::Alignment::Wait) break;
    }
    (void)mic.samples.pop_into(std::span<float>(block));
    // The chain works on block in place; clipping and the echo test need the samples as they were
    // captured.
    raw = block;
    const auto position = capture_position_;
    capture_position_ += kBlockSamples;
    const auto time = capture_markers_->time_of(position);
    previous_position_ = position;
    previous_time_ns_ = time;
    stats_.capture_block(position, time);
    newest_capture_ns_ = time;
    if (!first_processed_) {
      first_processed_ = true;
      timing_->stage("first_processed_pcm");
    }
    timing_->stage_first_capture();

    // Taken before the hold is counted down, so that the chain, the counters and the guard all
    // judge this block by the same state.
    const bool far_end = far_end_hold_ != 0;
    chain_->far_end_active = far_end;
    if (!far_end) chain_->gain_frozen = false;
    const auto result =
        chain_->process_block(block, ptt_pressed_, far_end && voice_review_.echo_guard());

    // One or two samples near full scale may be stray peaks; from three on, the block counts as
    // clipped.
    const auto clipped =
        std::count_if(raw.begin(), raw.end(), [](float x) { return std::abs(x) >= 0.985F; });
    ++counters_.capture_blocks;
    if (clipped >= 3) ++counters_.clipped_blocks;
    // Kept from before the countdown for the guard below. After a hold of 30 with no further
    // far-end sound, 30 blocks count as far end but only the first 29 pass the test for at least
    // 2.
    const auto hold_before = far_end_hold_;
    if (far_end) {
      ++counters_.far_end_blocks;
      if (result.speech_probability >= 0.8F) ++counters_.far_end_speech_blocks;
    }
    if (far_end_hold_ > 0) --far_end_hold_;

    ++processed_blocks_;
    // One level for ten blocks keeps the test display moving without an event for each block.
    if (test_mode_ && processed_blocks_ % 10 == 0) {
      MARVEK_TRY_VOID(send(
          media::event::Level{result.level_db, result.speech_probability, result.transmitting}));
    }
    if (auto echo = echo_test_.capture(raw, block, result.transmitting)) {
      MARVEK_TRY_VOID(send(*echo));
    }
    if (monitor_ && result.transmitting) {
      monitor_queue_.insert(monitor_queue_.end(), block.begin(), block.end());
      while (monitor_queue_.size() > kMonitorLimit) monitor_queue_.pop_front();
    }
    if (processed_blocks_ % 200 == 0 && chain_->echo_active()) {
      const auto stats = chain_->echo_statistics();
      auto to_float = [](std::optional<double> v) -> std::optional<float> {
        if (!v) return std::nullopt;
        return static_cast<float>(*v);
      };
      MARVEK_TRY_VOID(
          send(media::event::EchoStats{to_float(stats.echo_return_loss),
                                       to_float(stats.residual_echo_likelihood), stats.delay_ms}));
    }

    // Such a block has been measured, and monitored if asked, but must not reach the queue that
    // feeds the encoder.
    if (test_mode_ || microphone_off_) continue;
    if (result.transmitting && !first_open_gate_) {
      first_open_gate_ = true;
      timing_->stage("first_open_gate");
    }
    // True in every mode other than voice activity. In voice activity it needs both the review's
    // echo guard and a far-end hold with more than its last block left.
    const bool guard = settings_.transmit != media::TransmitMode::VoiceActivity ||
                       (voice_review_.echo_guard() && hold_before >= 2);
    queue_.push(block, result.transmitting, guard);
  }
  return {};
}

// Sends at most one frame in a round, and only when the queue says that one is due.
LiveLoop::Status LiveLoop::send_due_frame() {
  auto frame = queue_.take_due_frame(clock_());
  if (!frame) return {};
  if (frame->late) {
    ++late_packets_;
    stats_.add_late_packet();
  }
  std::array<std::uint8_t, 960> out{};
  // The limit follows the bitrate: 128,000 / 400 allows 320 bytes of the 960-byte buffer.
  auto encoded = encoder_->encode(frame->samples, std::span(out).first(payload_limit(bitrate_)));
  if (encoded) {
    if (!first_packet_) {
      first_packet_ = true;
      timing_->stage("first_packet");
    }
    MARVEK_TRY_VOID(send(media::event::Packet{
        token_, frame_number_,
        Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*encoded)),
        frame->terminator}));
    // Stays true until a terminator goes out; transmit, configure and the session resets read it
    // to know whether a run still has to be closed.
    packets_open_ = !frame->terminator;
    if (frame->terminator) {
      encoder_->reset();
    } else if (newest_capture_ns_) {
      // Measured from the session's capture start, so that it can be set against the capture time
      // of the newest block.
      const auto now_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(clock_() - session_->capture_start)
              .count();
      stats_.send_delay(now_ns, queue_.queued(), *newest_capture_ns_);
    }
  }
  // Advances even when encoding failed, so a lost frame leaves a gap in the numbering instead of
  // shifting the ones after it.
  frame_number_ += 2;
  return {};
}

Result<LoopEnd, MediaWorkerError> run_loop(LiveLoop& loop, LoopReceiver& messages) {
  for (;;) {
    auto limit = loop.prepare();
    if (!limit) return fail(std::move(limit).error());
    std::optional<LoopMessage> message;
    if (*limit) {
      // Running out of time gives no message, and handle is still called, which is what keeps the
      // audio going between messages.
      auto got = messages.receive_for(**limit);
      message = std::move(got.message);
      // A closed channel is turned into a message, so that it takes the same path through
      // shut_down as a Stop command.
      if (got.closed) message = loop_message::InputClosed{};
    } else {
      message = messages.receive();
      if (!message) message = loop_message::InputClosed{};
    }
    auto flow = loop.handle(std::move(message));
    if (!flow) return fail(std::move(flow).error());
    if (*flow) return **flow;
  }
}

}  // namespace marvek::media_worker::live

/*
 * Runs the media task as one coroutine loop that owns all of its state, so its steps need no
 * locks. Each round handles at most one ready source, and when none is ready the loop sleeps until
 * one may be, then polls again. A worker that is stopped leaves its writer task in retiring, and
 * the next worker starts only when that has finished, audio is wanted and restart_at has come.
 * Status lines, device lists and measurements from the worker go out as one event per route, while
 * settings and key changes go in as commands. A command that finds the queue full costs the worker
 * its place.
 */
#include "client/media/media_task.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/never.hpp"
#include "client/client/update_records.hpp"
#include "sandbox/sandbox.hpp"
#include "session/settings/normalize.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::media {

namespace asio = boost::asio;
namespace cmd = ipc::media::command;
namespace ev = ipc::media::event;
namespace upd = client::update;

namespace {

// Lets a source that does not exist at the moment still fill its place in the fixed group of
// wait_any, without ever winning the race.
asio::awaitable<void> ready_or_never(std::optional<sync::WaitPoint> point) {
  if (!point) co_return co_await never();
  co_await runtime::ready(std::move(*point));
}

// A stashed item first, else one already queued. Outer none: nothing ready; inner none: ended.
template <class T>
std::optional<std::optional<T>> poll(session::connection::Receiver<T>& receiver,
                                     std::optional<std::optional<T>>& stash) {
  // An item that wait_any took out of the channel is older than what is still queued, so it must
  // go first to keep the order. The exchange empties the stash, so the item is handed out once.
  if (stash) return std::exchange(stash, std::nullopt);
  // An empty try_receive is reported as nothing ready. The end of a stream therefore reaches the
  // caller only through the stash, where wait_any puts it.
  if (auto item = receiver.try_receive()) return std::optional<std::optional<T>>(std::move(item));
  return std::nullopt;
}

// Devices "a" and "b" give "a\nb". An empty list gives none, not an empty string.
std::optional<std::string> joined_ids(const std::vector<ipc::media::AudioDevice>& devices) {
  if (devices.empty()) return std::nullopt;
  std::string out;
  for (const auto& device : devices) {
    if (!out.empty()) out += '\n';
    out += device.id;
  }
  return out;
}

std::optional<std::string> echo_text(const ipc::media::EchoCancellationState& state) {
  if (std::holds_alternative<ipc::media::echo_state::Own>(state)) return "own";
  if (const auto* up = std::get_if<ipc::media::echo_state::Upstream>(&state)) return up->name;
  return std::nullopt;
}

}  // namespace

// The clock and the random source read options_, not the parameter, which has been moved from by
// then. This depends on options_ being declared before them in the class.
MediaTask::MediaTask(std::unique_ptr<MediaInputs> inputs, MediaTaskOptions options)
    : in_(std::move(inputs)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? options_.clock : &runtime::steady_clock()),
      rng_(options_.seed ? *options_.seed : std::random_device{}()) {
  settings_ = in_->settings.get();
  audio = session::settings::normalize_settings(settings_.audio);
  push_to_talk_held = in_->voice_keys.get().push_to_talk_held;
  // A restart time of now makes the first start due as soon as audio is wanted.
  restart_at = now();
  // The hint window starts out closed, since now is not before itself. A status that is not ready
  // opens it.
  hint_fresh_until = now();
}

// The host hint is passed on only during the kHintFreshFor after a status that was not ready.
// Outside that window the worker is configured without one, although host_hint keeps its value.
std::optional<std::string> MediaTask::fresh_hint() const {
  if (now() < hint_fresh_until) return host_hint;
  return std::nullopt;
}

bool MediaTask::sound_effects() const { return settings_.sound_effects; }
float MediaTask::sound_volume() const { return settings_.sound_volume; }

cmd::Configure MediaTask::configure(std::uint32_t bitrate, std::uint8_t loss) const {
  return cmd::Configure{bitrate, loss, media_config(audio), fresh_hint()};
}

// With no worker the delay is ignored and the restart becomes due now. A device change during the
// 3 s wait after a failed start therefore brings the next attempt forward.
void MediaTask::stop_worker(std::chrono::milliseconds table) {
  start_check.reset();
  if (!worker) {
    restart_at = now();
    return;
  }
  abandon_media_worker(worker, retiring);
  // The token moves on with each abandoned worker, so tokens used with the old one stay below
  // those of the next.
  ++token;
  restart_at = now() + table;
}

// For commands the worker must not miss. True means that the queue was full and the worker was
// abandoned, so a new one is due at once. With no worker the command is dropped, which is harmless
// for settings and key state because start_worker sends both afresh.
void MediaTask::send_or_restart(MediaCommand command) {
  if (send_media_command(worker, retiring, token, restart_at, now(), std::move(command))) {
    restart_at = now();
  }
}

// For commands that may be lost, such as sound cues. They are skipped when space is short, so they
// cannot fill the queue and cost the worker its place.
void MediaTask::offer_when_roomy(MediaCommand command) {
  if (worker && roomy(worker->commands)) (void)worker->commands.offer(std::move(command));
}

namespace {

ClientEvent notice_event(const std::string& id, const VoiceRoute& route, const std::string& text) {
  ClientEvent event;
  event.kind = kServerNoticeEvent;
  event.generation = route.server_handle;
  event.server_id = id;
  event.text = text;
  event.update = client::ClientUpdate{upd::VoiceStatus{id, text, route.server_handle}};
  return event;
}

}  // namespace

asio::awaitable<void> MediaTask::broadcast_notice(const std::string& text) {
  status_due.clear();  // every route hears this line
  // The sends below may suspend while this iterator is live. That holds only because steps that
  // change the routes run in the same loop, which is waiting here too.
  for (const auto& [id, route] : routes) {
    if (!route.voice_allowed) continue;
    // A failed send ends the whole broadcast, as all routes share this one event channel.
    if (!co_await in_->events.send(notice_event(id, route, text))) co_return;
  }
}

asio::awaitable<void> MediaTask::tell_status_due() {
  // The list is taken out before the first send, so each id is told at most once, even if the loop
  // below returns early.
  const std::vector<std::string> due = std::exchange(status_due, {});
  for (const std::string& id : due) {
    const auto route = routes.find(id);
    // The route may have left since it was listed. Without a worker the stored line is out of
    // date, and the next worker's status reaches the route by broadcast.
    if (route == routes.end() || !route->second.voice_allowed || !worker) continue;
    if (!co_await in_->events.send(notice_event(id, route->second, status_text))) co_return;
  }
}

asio::awaitable<void> MediaTask::hold_routes() {
  co_await stop_transmitting(routes, in_->events, targets_exist);
}

// ---- Worker life cycle ----

asio::awaitable<void> MediaTask::start_worker() {
  ++token;
  const std::string starting(kStartingAudio);
  co_await broadcast_notice(starting);
  // The loop stands still while the worker starts; control messages and voice frames wait in their
  // channels until then.
  auto started = co_await options_.start_worker();
  if (!started) {
    // No worker is set on this path, so the Restart source tries again after kStartFailureDelay
    // for as long as audio is wanted.
    restart_at = now() + kStartFailureDelay;
    const std::string text = started.error().message();
    co_await broadcast_notice(text);
    co_return;
  }
  worker.emplace(std::move(*started));
  start_check = now() + kStartCheck;
  (void)worker->commands.offer(configure(configured_bitrate, configured_loss));
  (void)worker->commands.offer(cmd::Transmit{token, !targets_exist, false});
  // The key is read again because it may have changed during the start. Storing the same value
  // below keeps push_to_talk_changed from sending it twice.
  const bool held = in_->voice_keys.get().push_to_talk_held;
  (void)worker->commands.offer(cmd::PushToTalk{held});
  push_to_talk_held = held;
  // Mirrors the Transmit command above, whose second field is the inverse: true there means idle.
  transmitting = targets_exist;
  // A pending stop check concerned the previous worker and would otherwise end this one.
  stop_check.reset();
  const Instant at = now();
  // The waiting sounds are cleared whether or not they play. With a limit of 2 s, one queued 1.9 s
  // ago still plays and one queued exactly 2 s ago does not.
  for (const PendingSound& pending : std::exchange(pending_sounds, {})) {
    if (at - pending.queued >= kPendingSoundAge || !sound_effects()) continue;
    offer_when_roomy(cmd::PlaySound{ipc::media::SoundKind{pending.sound}, sound_volume()});
  }
}

asio::awaitable<void> MediaTask::worker_ended() {
  // The worker is dropped before the first suspension, so whatever runs after the sends already
  // finds it gone and the restart time set.
  stop_worker(kWorkerEndedDelay);
  co_await hold_routes();
  const std::string restarting(kWorkerRestarting);
  co_await broadcast_notice(restarting);
}

asio::awaitable<void> MediaTask::start_check_expired() {
  start_check.reset();
  co_await worker_ended();
}

// The worker did not confirm in time that it released the microphone. It is replaced with no delay
// and no notice, unlike one that ended by itself.
void MediaTask::stop_check_expired() {
  stop_check.reset();
  stop_worker(std::chrono::milliseconds(0));
}

// The event belongs to the caller's frame and must outlive the suspensions here. A packet is moved
// out of it; device lists and statistics are copied into one event per route.
asio::awaitable<void> MediaTask::handle_event(MediaEvent& event) {
  if (auto* status = std::get_if<ev::Status>(&event)) {
    // Kept beyond this event because tell_status_due repeats it to routes that join later.
    status_text = status->text;
    if (!status->ready) {
      hint_fresh_until = now() + kHintFreshFor;
      // A text that begins with kReconnectingPrefix waits 2 s before the restart, and any other
      // text 200 ms. The worker is dropped first, then the routes are held, and the status line
      // goes out last.
      stop_worker(status_text.starts_with(kReconnectingPrefix) ? kReconnectingDelay
                                                               : kStatusEndDelay);
      co_await hold_routes();
    }
    co_await broadcast_notice(status_text);
  } else if (auto* packet = std::get_if<ev::Packet>(&event)) {
    route_packet(std::move(*packet));
  } else if (auto* devices = std::get_if<ev::Devices>(&event)) {
    if (devices->output) {
      // The hint is the part before the first colon: "x:y:z" gives "x". An output without a colon
      // leaves the earlier hint in place.
      const std::size_t colon = devices->output->find(':');
      if (colon != std::string::npos) host_hint = devices->output->substr(0, colon);
    }
    // The update carries these seven values by position, so their order is part of its meaning.
    const std::array<std::optional<std::string>, 7> fields{joined_ids(devices->inputs),
                                                           joined_ids(devices->outputs),
                                                           devices->input,
                                                           devices->output,
                                                           echo_text(devices->echo_cancellation),
                                                           devices->noise_suppression_upstream,
                                                           devices->echo_reference};
    for (const auto& [id, route] : routes) {
      if (!route.voice_allowed) continue;
      ClientEvent out;
      out.kind = kAudioDevicesEvent;
      out.generation = route.server_handle;
      out.server_id = id;
      out.update = client::ClientUpdate{upd::AudioDevices{id, fields, route.server_handle}};
      out.media = event;
      if (!co_await in_->events.send(std::move(out))) break;
    }
  } else if (const auto* measurement = std::get_if<ev::EchoStats>(&event)) {
    // Unlike the other reports, this one goes to routes without voice permission as well, and
    // try_send drops it when the channel is full, so a measurement cannot hold up the loop.
    for (const auto& [id, route] : routes) {
      ClientEvent out;
      out.kind = kAudioMeasurementEvent;
      out.generation = route.server_handle;
      out.server_id = id;
      out.update = client::ClientUpdate{upd::AudioMeasurement{
          id,
          {measurement->echo_return_loss, measurement->residual_echo_likelihood},
          route.server_handle}};
      (void)in_->events.try_send(std::move(out));
    }
  } else if (const auto* stats = std::get_if<ev::VoiceStats>(&event)) {
    // The model keeps the two flags; the whole report rides along for the desktop.
    const std::uint32_t health = (stats->clipping ? 1U : 0U) | (stats->echo_guard ? 2U : 0U);
    // Clipping adds 1 and the echo guard 2, so health runs from 0 to 3, with 3 when both are set.
    for (const auto& [id, route] : routes) {
      if (!route.voice_allowed) continue;
      ClientEvent out;
      out.kind = kVoiceStatisticsEvent;
      out.generation = route.server_handle;
      out.server_id = id;
      out.update = client::ClientUpdate{upd::AudioHealth{id, health, route.server_handle}};
      out.media = event;
      if (!co_await in_->events.send(std::move(out))) break;
    }
  } else if (const auto* released = std::get_if<ev::MicrophoneReleased>(&event)) {
    // A report for an older token does not settle the check. While token 5 is awaited, 4 leaves
    // the check running, and 5 or 6 clears it.
    if (stop_check && released->token >= stop_check->second) stop_check.reset();
  }
  // Level and EchoResult are not the task's.
}

// ---- Settings and push-to-talk ----

void MediaTask::settings_changed() {
  // A closed watch may still hold a value that was not read. That value is applied first, and the
  // task ends only once nothing new is left.
  if (in_->settings.closed() && !in_->settings.has_changed()) {
    ended = true;
    return;
  }
  settings_ = in_->settings.get();
  AudioSettings next = session::settings::normalize_settings(settings_.audio);
  // Other devices need a new worker, while any other audio change is sent to the running one. In
  // both branches audio is replaced first, since configure and the next start read it.
  if (!session::settings::devices_equal(next, audio)) {
    audio = std::move(next);
    stop_worker(std::chrono::milliseconds(0));
  } else if (next != audio) {
    audio = std::move(next);
    send_or_restart(configure(configured_bitrate, configured_loss));
  }
}

void MediaTask::push_to_talk_changed() {
  if (in_->voice_keys.closed() && !in_->voice_keys.has_changed()) {
    ended = true;
    return;
  }
  const bool held = in_->voice_keys.get().push_to_talk_held;
  // The watch also changes for other key state, so an unchanged push-to-talk key must send nothing
  // and play no cue.
  if (held == push_to_talk_held) return;
  push_to_talk_held = held;
  send_or_restart(cmd::PushToTalk{held});
  // The cue is heard only when the key really opens or closes a transmission: a worker runs, a
  // target exists and push-to-talk is the chosen mode. The worker is tested again because the send
  // above may just have dropped it.
  if (worker && targets_exist && audio.transmit == session::settings::TransmitMode::PushToTalk &&
      sound_effects()) {
    offer_when_roomy(cmd::PlaySound{
        ipc::media::SoundKind{held ? kPushToTalkPressedSound : kPushToTalkReleasedSound},
        sound_volume()});
  }
}

// ---- The loop ----

bool MediaTask::take_control() {
  auto item = poll(in_->control, control_stash_);
  if (!item) return false;
  // An inner empty item means that the control stream has ended, and the task ends with it. The
  // end of the playback stream merely stops that source.
  if (*item) {
    apply_control(std::move(**item));
  } else {
    ended = true;
  }
  return true;
}

// Drains until poll finds nothing, the stashed frame first. Once the stream has ended, the flag
// keeps later calls and wait_any away from it.
void MediaTask::forward_waiting_playback() {
  while (!playback_closed_) {
    auto frame = poll(in_->voice_packets, playback_stash_);
    if (!frame) return;
    if (!*frame) {
      playback_closed_ = true;
      return;
    }
    forward_voice(std::move(**frame));
  }
}

asio::awaitable<void> MediaTask::run() {
  enum Source : unsigned {
    Control,
    Plan,
    Playback,
    SettingsWatch,
    KeyWatch,
    Retiring,
    StopCheck,
    Restart,
    WorkerEvents,
    kSources
  };
  while (!ended) {
    bool handled = false;
    // A random start keeps one busy source from starving those behind it. With first = 7 the order
    // is 7, 8, 0, 1 and so on, and the first source that is ready ends the round.
    const unsigned first = static_cast<unsigned>(rng_() % kSources);
    for (unsigned k = 0; k < kSources && !handled && !ended; ++k) {
      switch ((first + k) % kSources) {
        case Control:
          if (take_control()) {
            handled = true;
            // Applying a control message may list routes that need the status line. The sends can
            // suspend, so they happen here and not in the plain function take_control.
            if (!status_due.empty()) co_await tell_status_due();
          }
          break;
        case Plan:
          if (plan_at && now() >= *plan_at) {
            handled = true;
            apply_plan();
          }
          break;
        case Playback:
          if (!playback_closed_) {
            if (auto frame = poll(in_->voice_packets, playback_stash_)) {
              handled = true;
              if (*frame) {
                forward_voice(std::move(**frame));
              } else {
                playback_closed_ = true;
              }
            }
          }
          break;
        case SettingsWatch:
          if (in_->settings.has_changed() || in_->settings.closed()) {
            handled = true;
            settings_changed();
          }
          break;
        case KeyWatch:
          if (in_->voice_keys.has_changed() || in_->voice_keys.closed()) {
            handled = true;
            push_to_talk_changed();
          }
          break;
        case Retiring:
          // Either sign of completion is enough. Until retiring is reset, the Restart source below
          // cannot start the next worker.
          if (retiring && (retiring->finished.try_acquire() || retiring->task.done())) {
            handled = true;
            retiring.reset();
          }
          break;
        case StopCheck:
          // When both checks are due the stop check goes first, and its stop_worker clears the
          // start check too.
          if (stop_check && worker && now() >= stop_check->first) {
            handled = true;
            stop_check_expired();
          } else if (start_check && worker && now() >= *start_check) {
            handled = true;
            co_await start_check_expired();
          }
          break;
        case Restart:
          // All four conditions matter: restart_at alone may have passed long ago while the old
          // worker's task is still finishing.
          if (audio_wanted && !worker && !retiring && now() >= restart_at) {
            handled = true;
            co_await start_worker();
          }
          break;
        case WorkerEvents:
          if (worker) {
            auto event = worker->events.try_recv();
            if (event) {
              handled = true;
              // Any event shows that the worker is alive, even a kind that handle_event ignores.
              start_check.reset();
              co_await handle_event(*event);
            } else if (event.error().kind() == sync::ChannelError::Kind::Closed) {
              // Only Closed counts as the end of the worker. Other errors leave the round
              // unhandled, and the loop goes on to the next source.
              handled = true;
              co_await worker_ended();
            }
          }
          break;
        default:
          break;
      }
    }
    if (!handled && !ended) {
      co_await wait_any();
      // Cancellation of the task is looked at after a wait and ends the loop by the same flag as a
      // closed input.
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) ended = true;
    }
  }
  // Everything else is dropped in place with the task: the worker session (closing its command
  // queue), the retiring task's handle and the routes (closing every voice link).
}

std::optional<Instant> MediaTask::first_check() const {
  // With the stop check due in 100 ms and the start check in 15 s, the wait ends after 100 ms.
  if (stop_check && start_check) return std::min(stop_check->first, *start_check);
  if (stop_check) return stop_check->first;
  return start_check;
}

asio::awaitable<void> MediaTask::wait_any() {
  const auto executor = co_await asio::this_coro::executor;
  // The restart timer is armed only when a restart is possible. Otherwise a restart_at in the past
  // would wake the loop at once, again and again, with nothing to do.
  const bool restart_due = audio_wanted && !worker && !retiring;
  std::optional<sync::WaitPoint> retiring_point;
  if (retiring) retiring_point = retiring->finished.ready();
  std::optional<sync::WaitPoint> event_point;
  if (worker) event_point = worker->events.readable();
  // The first operation to finish cancels the others, and the group completes when all have
  // stopped. Positions 0 and 2 are used below, so control and playback must keep their places. A
  // closed playback stream is passed as null, because it would otherwise complete at once each
  // time and make the loop spin.
  auto [order, e0, control, e1, e2, playback, e3, settings, e4, keys, e5, e6, e7, e8] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, receive_or_never(&in_->control), asio::deferred),
          asio::co_spawn(executor, sleep_or_never(*clock_, plan_at), asio::deferred),
          asio::co_spawn(executor,
                         receive_or_never(playback_closed_ ? nullptr : &in_->voice_packets),
                         asio::deferred),
          asio::co_spawn(executor, changed_or_never(&in_->settings), asio::deferred),
          asio::co_spawn(executor, changed_or_never(&in_->voice_keys), asio::deferred),
          asio::co_spawn(executor, ready_or_never(std::move(retiring_point)), asio::deferred),
          asio::co_spawn(executor, sleep_or_never(*clock_, worker ? first_check() : std::nullopt),
                         asio::deferred),
          asio::co_spawn(executor,
                         sleep_or_never(*clock_, restart_due ? std::optional<Instant>(restart_at)
                                                             : std::nullopt),
                         asio::deferred),
          asio::co_spawn(executor, ready_or_never(std::move(event_point)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)settings, (void)keys, (void)e1, (void)e3, (void)e4, (void)e5, (void)e6, (void)e7, (void)e8;
  const std::size_t winner = order[0];
  // A receive that lost the race keeps what it took; only the winner's empty result means that
  // its stream ended. Watches, timers and the worker's queue are seen again by the next poll.
  if (!e0 && (control || winner == 0)) control_stash_.emplace(std::move(control));
  // Moving in an empty result leaves the stash set with an empty item inside, which poll returns
  // as the end of the stream.
  if (!e2 && (playback || winner == 2)) playback_stash_.emplace(std::move(playback));
}

asio::awaitable<void> run_media_task(std::unique_ptr<MediaInputs> inputs,
                                     MediaTaskOptions options) {
  // The task object lives in this coroutine's frame, so its state is destroyed when run returns or
  // the coroutine is dropped.
  MediaTask task(std::move(inputs), std::move(options));
  co_await task.run();
}

native::MediaTaskBody program_media_task(
    runtime::Runtime& rt, runtime::Clock& clock,
    std::function<Result<std::filesystem::path, IoError>(std::string_view)> worker_path) {
  // The returned body holds rt and clock by reference and may be called long after this function
  // has returned.
  return [&rt, &clock, worker_path = std::move(worker_path)](std::unique_ptr<MediaInputs> inputs) {
    auto located = worker_path ? worker_path(sandbox::workers::kMedia)
                               : sandbox::worker_path(sandbox::workers::kMedia);
    // A missing worker shows when the task first starts it.
    std::filesystem::path worker =
        located ? *located : std::filesystem::path(std::string(sandbox::workers::kMedia));
    MediaTaskOptions options;
    options.start_worker = sandboxed_media_worker_start(rt, std::move(worker), clock);
    options.clock = &clock;
    // The start function is copied into the player before options is moved away below, so one-shot
    // sounds start their own worker in the same way as the task.
    options.play_sound = [&rt, &clock, start = options.start_worker](
                             AudioSettings audio, std::optional<std::string> hint, float volume,
                             std::uint8_t sound) {
      // The job sits on the heap, so its strings keep their address while only the pointer moves
      // into the coroutine.
      auto job =
          std::make_unique<SoundJob>(SoundJob{std::move(audio), std::move(hint), volume, sound});
      // Detached, so a sound can play on after the media task has ended.
      rt.spawn(play_sound_task(std::move(job), start, &clock)).detach();
    };
    return run_media_task(std::move(inputs), std::move(options));
  };
}

}  // namespace marvek::client::media

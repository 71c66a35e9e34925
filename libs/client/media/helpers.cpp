/*
 * Holds the steps a media task takes around its worker: deciding whether voice passes, handing
 * over commands, giving up a worker that falls behind, thinning queued sounds and muting routes
 * when audio stops. The caller owns the worker, the retiring task, the token and the restart time
 * and passes them by reference, so these functions change its state in place. Playing a single
 * sound instead starts a separate worker and keeps it only for that call.
 */
#include "client/media/helpers.hpp"

#include <algorithm>
#include <utility>

#include "client/client/update_records.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::media {

namespace asio = boost::asio;
namespace cmd = ipc::media::command;

bool push_to_talk_gate(const AudioSettings& audio, const VoiceShortcutState& keys, Instant now) {
  if (audio.transmit != session::settings::TransmitMode::PushToTalk || keys.push_to_talk_held) {
    return true;
  }
  if (!keys.push_to_talk_released_at) return false;
  // With a release at 1000 ms and a delay of 200 ms, voice passes up to and including 1300 ms, the
  // last 100 ms being the fixed tail.
  const Instant until = *keys.push_to_talk_released_at +
                        std::chrono::milliseconds(audio.ptt_release_ms) + kPushToTalkTail;
  return now <= until;
}

void abandon_media_worker(std::optional<MediaWorker>& worker,
                          std::optional<MediaWorkerTask>& retiring) {
  if (!worker) return;
  // Moving out of an optional leaves it engaged, so the reset is needed for callers to see that no
  // worker is left. The remaining parts of the session end with this function.
  MediaWorker session = std::move(*worker);
  worker.reset();
  session.commands.close();
  retiring = std::move(session.task);
}

bool send_media_command(std::optional<MediaWorker>& worker,
                        std::optional<MediaWorkerTask>& retiring, std::uint64_t& token,
                        Instant& restart_at, Instant now, MediaCommand command) {
  if (!worker) return false;
  // Only a full queue counts against the worker; with a closed one the command is lost but the
  // worker stays in place.
  if (worker->commands.offer(std::move(command)) != CommandOffer::Full) return false;
  abandon_media_worker(worker, retiring);
  ++token;
  restart_at = now;
  return true;
}

void compact_sound_queue(std::vector<QueuedSound>& queue, bool keep_unmuted, bool keep_muted) {
  constexpr std::uint8_t kMuted = static_cast<std::uint8_t>(native::SoundCue::Muted);
  constexpr std::uint8_t kUnmuted = static_cast<std::uint8_t>(native::SoundCue::Unmuted);
  const auto holds = [&](std::uint8_t s) {
    return std::any_of(queue.begin(), queue.end(),
                       [s](const QueuedSound& q) { return q.sound == s; });
  };
  // Decided on the whole queue before the loop, so the order of the two cues does not matter. With
  // 5, 4, 4 queued and only `keep_muted` set, one 4 remains; with neither flag set, both cues go.
  const bool both = holds(kMuted) && holds(kUnmuted);
  std::vector<QueuedSound> kept;
  for (const QueuedSound& entry : queue) {
    if (both && entry.sound == kUnmuted && !keep_unmuted) continue;
    if (both && entry.sound == kMuted && !keep_muted) continue;
    // Only the sound is compared, so the first entry's `standalone` value survives.
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const QueuedSound& k) { return k.sound == entry.sound; });
    if (!seen) kept.push_back(entry);
  }
  queue = std::move(kept);
}

asio::awaitable<void> stop_transmitting(RouteTable& routes, EventSender& events,
                                        bool targets_exist) {
  if (!targets_exist) co_return;
  for (auto& [server_id, route] : routes) {
    // Muting below makes this test fail next time, so a second call does not report the same route
    // again. The route is already muted while its event waits to be sent.
    if (!route.can_receive_microphone()) continue;
    route.held = true;
    route.mute = true;
    ClientEvent event;
    event.kind = 8;
    event.generation = route.server_handle;
    event.server_id = server_id;
    event.update =
        client::ClientUpdate{client::update::MicrophoneStopped{server_id, route.server_handle}};
    // A failed send ends the walk, and the routes after this one keep their state.
    if (!co_await events.send(std::move(event))) co_return;
  }
}

ipc::media::AudioSettings media_config(const AudioSettings& audio) {
  ipc::media::AudioSettings out;
  // The enums are converted by number, so both sides must give each mode the same value.
  out.transmit = static_cast<ipc::media::TransmitMode>(audio.transmit);
  out.vad_sensitivity = audio.vad_sensitivity;
  out.noise_suppression = audio.noise_suppression;
  out.echo_cancellation = static_cast<ipc::media::EchoMode>(audio.echo_cancellation);
  out.automatic_gain = audio.automatic_gain;
  out.input_device = audio.input_device;
  out.output_device = audio.output_device;
  out.ptt_release_ms = audio.ptt_release_ms;
  for (const auto& [device, mode] : audio.device_overrides) {
    out.device_overrides.emplace(device, static_cast<ipc::media::EchoMode>(mode));
  }
  return out;
}

namespace {

// The first status line, reading past every other event; whether it was an information line
// (none when the worker ended first).
asio::awaitable<std::optional<bool>> first_status(sync::Receiver<MediaEvent>& events) {
  for (;;) {
    std::optional<MediaEvent> event = co_await runtime::recv(events);
    if (!event) co_return std::nullopt;
    if (const auto* status = std::get_if<ipc::media::event::Status>(&*event)) {
      co_return std::optional<bool>(status->ready);
    }
  }
}

}  // namespace

asio::awaitable<void> play_sound_task(std::unique_ptr<SoundJob> job, MediaWorkerStart start,
                                      runtime::Clock* clock) {
  auto started = co_await start();
  if (!started) co_return;
  MediaWorker session = std::move(*started);
  (void)session.commands.offer(cmd::Configure{kSoundOnlyBitrate, kSoundOnlyLoss,
                                              media_config(job->audio), std::move(job->hint)});
  (void)session.commands.offer(cmd::Transmit{0, true, false});
  (void)session.commands.offer(cmd::PlaySound{ipc::media::SoundKind{job->sound}, job->volume});
  // The limit starts after the commands are offered, so the time taken to start the worker is not
  // part of it.
  const Instant until = clock->now() + kSoundWorkerLimit;
  // The result is empty at the deadline, holds an empty value when the worker ended first, and
  // otherwise holds the ready flag. Only a true flag earns the extra wait, so a status after 4 s
  // ends the worker at about 5.2 s.
  auto status =
      co_await runtime::with_deadline(first_status(session.events), until - clock->now(), *clock);
  if (status && *status && **status) co_await clock->sleep_for(kSoundFinish);
  // Dropping the session ends it: the worker is killed and shut down.
}

}  // namespace marvek::client::media

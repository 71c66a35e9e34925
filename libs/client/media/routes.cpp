// The route half of the media task: the route table, the transmit-set and plan-time steps, the
// transmit plan, microphone packet routing, received voice and sound cues.

#include <algorithm>
#include <utility>

#include "client/media/media_task.hpp"

namespace marvek::client::media {

namespace cmd = ipc::media::command;

std::size_t MediaTask::count_targets() const {
  return static_cast<std::size_t>(std::count_if(routes.begin(), routes.end(), [](const auto& r) {
    return r.second.can_receive_microphone();
  }));
}

// Arms the stop check on the change from on to off, with the current token, so apply_control
// raises the token before it calls this. A check already waiting keeps its deadline and token.
void MediaTask::set_transmitting(bool on) {
  if (transmitting && !on && !stop_check) stop_check.emplace(now() + kStopCheck, token);
  transmitting = on;
}

// Applies one message to the route table and settles at once what cannot wait, such as closing the
// microphone. Opening it, the bitrate and the queued sounds are left to apply_plan at plan_at.
void MediaTask::apply_control(MediaControl message) {
  if (message.kind == MediaControl::Kind::Silence) {
    // No route changes, so no plan: the worker drops what it holds of that sender at once.
    // The sender's voice queued before the mute goes first, or it would start a fresh stream
    // after the silence and play.
    forward_waiting_playback();
    const auto found = routes.find(message.server_id);
    // A deaf route has no streams left to silence, and a message with an old handle must not touch
    // the route that replaced it.
    if (worker && found != routes.end() && found->second.server_handle == message.generation &&
        !found->second.deaf) {
      (void)worker->commands.offer(cmd::SilenceStream{found->second.slot, message.session});
    }
    return;
  }
  const bool before = any_target();
  bool changed = false;
  switch (message.kind) {
    case MediaControl::Kind::Register: {
      VoiceRoute route;
      route.server_handle = message.generation;
      if (message.link) route.packets = std::move(*message.link);
      route.revision = message.revision;
      route.bitrate = message.bitrate;
      route.loss = message.loss;
      route.voice_allowed = message.voice_allowed;
      route.mute = message.self_mute;
      route.deaf = message.self_deaf;
      // A registration gets a new slot even for a known server, so its streams are not mixed with
      // those of the earlier one.
      route.slot = ++next_slot;
      bool replaced_target = false;
      if (auto old = routes.find(message.server_id); old != routes.end()) {
        replaced_target = old->second.can_receive_microphone();
        const std::uint32_t old_slot = old->second.slot;
        routes.erase(old);  // drops the old packet sender
        send_or_restart(cmd::RemoveStream{old_slot});
      }
      changed = route.can_receive_microphone() || replaced_target;
      if (route.voice_allowed && worker && !status_text.empty()) {
        status_due.push_back(message.server_id);
      }
      routes.insert_or_assign(message.server_id, std::move(route));
      break;
    }
    case MediaControl::Kind::Update: {
      auto found = routes.find(message.server_id);
      if (found != routes.end() && found->second.server_handle == message.generation) {
        VoiceRoute& route = found->second;
        // Read before the new values go in: a route that was a target needs a new token even if it
        // now stops being one. One that becomes a target here raises no token.
        changed = route.can_receive_microphone();
        // The worker forgets a deafened server's streams before the route says so.
        if (message.self_deaf && !route.deaf) send_or_restart(cmd::RemoveStream{route.slot});
        if (message.voice_allowed && !route.voice_allowed && worker && !status_text.empty()) {
          status_due.push_back(message.server_id);
        }
        // A held route counts as muted whatever the message says, and the hold ends once one of
        // these conditions fails.
        route.held = message.voice_allowed && route.held && !message.self_deaf &&
                     !message.self_mute && message.bitrate >= VoiceRoute::kMinBitrate;
        route.revision = message.revision;
        route.bitrate = message.bitrate;
        route.loss = message.loss;
        route.voice_allowed = message.voice_allowed;
        route.deaf = message.self_deaf;
        route.mute = message.self_mute || route.held;
      }
      if (message.cue != native::SoundCue::None) {
        // The flag true lets the sound play even with no worker; the Sound messages below pass
        // false and are then lost unless audio is wanted.
        sound_queue.push_back({static_cast<std::uint8_t>(message.cue), true});
      }
      break;
    }
    case MediaControl::Kind::ServerEnded: {
      auto found = routes.find(message.server_id);
      if (found != routes.end() && found->second.server_handle == message.generation) {
        changed = found->second.can_receive_microphone();
        const std::uint32_t slot = found->second.slot;
        routes.erase(found);
        send_or_restart(cmd::RemoveStream{slot});
      }
      break;
    }
    case MediaControl::Kind::Sound:
      sound_queue.push_back({message.sound, false});
      break;
    case MediaControl::Kind::MuteSound:
      sound_queue.push_back({message.sound, true});
      break;
    case MediaControl::Kind::Silence:
      break;  // handled above
  }

  if (changed) {
    // Packets made for the earlier set of targets now fail the token check in route_packet.
    ++token;
    // Counts as 0 while closed, so this step may close the microphone but not open it. When the
    // sole target drops out, the count is 0 too: the worker is muted and set_transmitting starts
    // the stop check.
    const std::size_t targets = transmitting ? count_targets() : 0;
    if (worker) (void)worker->commands.offer(cmd::Transmit{token, targets == 0, false});
    set_transmitting(targets > 0);
  }

  const Instant at = now();
  if (!before && !targets_exist && any_target()) {
    plan_at = at;
  } else if (!plan_at || (changed && before && *plan_at <= at)) {
    // A plan still waiting keeps its time, so a burst of messages ends in one plan; one already
    // due is put off if a target changes again. Sound messages need a plan too, as it plays their
    // queue.
    plan_at = at + kPlanCoalescing;
  }
}

void MediaTask::apply_plan() {
  plan_at.reset();
  std::size_t targets = 0;
  std::uint32_t lowest = kDefaultBitrate;
  std::uint8_t highest = kDefaultLoss;
  bool wanted = false;
  for (const auto& [id, route] : routes) {
    // A route that may hear voice keeps the worker even when it is no target for the microphone.
    if (route.voice_allowed && !route.deaf) wanted = true;
    if (!route.can_receive_microphone()) continue;
    // The first target overwrites the default, which would otherwise take part: 72,000 and 40,000
    // give 40,000, and losses of 5 and 10 give 10.
    lowest = targets == 0 ? route.bitrate : std::min(lowest, route.bitrate);
    highest = targets == 0 ? route.loss : std::max(highest, route.loss);
    ++targets;
  }
  const bool have_targets = targets > 0;
  if (!wanted) {
    stop_worker(std::chrono::milliseconds(0));
  } else {
    if (have_targets != transmitting) {
      if (worker) (void)worker->commands.offer(cmd::Transmit{token, !have_targets, false});
      set_transmitting(have_targets);
    }
    if (lowest != configured_bitrate || highest != configured_loss) {
      // The values are recorded as configured just below, so a lost Configure would not be sent
      // again; hence no plain offer.
      send_or_restart(configure(lowest, highest));
    }
  }
  // Worked out before targets_exist is overwritten. audio_wanted is likewise stored before the
  // sounds are played, since that step reads it.
  const bool starts = !targets_exist && have_targets;
  const bool stops = targets_exist && !have_targets;
  configured_bitrate = lowest;
  configured_loss = highest;
  audio_wanted = wanted;
  targets_exist = have_targets;
  play_queued_sounds(starts, stops);
}

void MediaTask::play_queued_sounds(bool starts, bool stops) {
  std::vector<QueuedSound> queue = std::exchange(sound_queue, {});
  compact_sound_queue(queue, starts, stops);
  for (const QueuedSound& entry : queue) {
    if (worker) {
      if (sound_effects()) {
        offer_when_roomy(cmd::PlaySound{ipc::media::SoundKind{entry.sound}, sound_volume()});
      }
    } else if (audio_wanted) {
      if (pending_sounds.size() < kMaxPendingSounds) pending_sounds.push_back({entry.sound, now()});
    } else if (entry.standalone && sound_effects() && options_.play_sound) {
      options_.play_sound(audio, fresh_hint(), sound_volume(), entry.sound);
    }
  }
}

void MediaTask::route_packet(ipc::media::event::Packet packet) {
  if (packet.token != token) return;
  // A key change not yet handled is handled first, so the remembered state stays right.
  if (in_->voice_keys.has_changed()) push_to_talk_changed();
  const VoiceShortcutState keys = in_->voice_keys.get();
  if (keys.transmission_held()) return;
  bool terminator = packet.is_terminator;
  if (!push_to_talk_gate(audio, keys, now())) {
    // Once the gate closes, the first packet becomes a terminator and the rest are dropped: three
    // packets yield one sent frame.
    if (terminated) return;
    terminated = true;
    packet.opus_data.assign(kTerminatorFrame.begin(), kTerminatorFrame.end());
    terminator = true;
  } else {
    // Notes when the worker itself ended the stream, so a gate that closes later sends no second
    // terminator.
    terminated = packet.is_terminator;
  }
  for (auto& [id, route] : routes) {
    if (!route.can_receive_microphone()) continue;
    (void)route.packets.try_send(VoicePacket{packet.opus_data, route.revision, terminator});
  }
}

void MediaTask::forward_voice(PlaybackFrame frame) {
  // Voice gives way when the queue fills, leaving slots for commands that may not be lost.
  if (!worker || !roomy(worker->commands)) return;
  auto found = routes.find(frame.server_id);
  if (found == routes.end()) return;
  const VoiceRoute& route = found->second;
  // A late frame for a deafened server would otherwise start again a stream that was just removed.
  if (route.server_handle != frame.generation || !route.voice_allowed || route.deaf) return;
  (void)worker->commands.offer(cmd::Voice{frame.session, route.slot, frame.sequence,
                                          std::move(frame.opus), frame.terminator, frame.gain});
}

}  // namespace marvek::client::media

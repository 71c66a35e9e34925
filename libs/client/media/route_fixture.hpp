/*
 * Steps a MediaTask by hand in the calling thread, so that tests need neither sleeps nor polling.
 * Control messages are applied by direct calls; their effects wait in the worker's command queue,
 * the event channel, the voice links or the list of played sounds until the test reads them. Work
 * the task puts off until plan_at is not done by itself: a test calls run_plan for it, and
 * attach_worker first if it expects commands.
 */
#pragma once

// A media task whose steps a test calls directly, on channels of an io_context that never runs,
// with a ManualClock and, when attached, a session whose command queue the test reads.

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/media/media_task.hpp"

namespace marvek::client::media::testing {

struct PlayedSound {
  std::uint8_t sound = 0;
  float volume = 0;
  std::optional<std::string> hint;
};

struct RouteFixture {
  // Declared first so that it outlives the channels, which are built on its executor.
  boost::asio::io_context context;
  runtime::ManualClock clock;
  native::SharedSlot<native::Settings> settings;
  native::SharedSlot<VoiceShortcutState> keys{VoiceShortcutState{}};
  session::connection::Sender<MediaControl> control;
  session::connection::Sender<PlaybackFrame> playback;
  session::connection::Receiver<ClientEvent> events;
  // Shared with the callback the task holds, so recording does not depend on the order in which
  // members are destroyed.
  std::shared_ptr<std::vector<PlayedSound>> played = std::make_shared<std::vector<PlayedSound>>();
  std::unique_ptr<MediaTask> task;
  std::optional<MediaCommandReceiver> worker_commands;
  std::optional<sync::Sender<MediaEvent>> worker_events;

  explicit RouteFixture(native::Settings initial = {}) : settings(std::move(initial)) {
    auto [c_tx, c_rx] = session::connection::make_channel<MediaControl>(context.get_executor(), 64);
    auto [p_tx, p_rx] =
        session::connection::make_channel<PlaybackFrame>(context.get_executor(), 64);
    auto [e_tx, e_rx] = session::connection::make_channel<ClientEvent>(context.get_executor(), 512);
    control = std::move(c_tx);
    playback = std::move(p_tx);
    events = std::move(e_rx);
    auto inputs = std::make_unique<MediaInputs>(MediaInputs{
        std::move(c_rx), std::move(p_rx), std::move(e_tx), settings.subscribe(), keys.subscribe()});
    MediaTaskOptions options;
    options.clock = &clock;
    options.play_sound = [played = played](AudioSettings, std::optional<std::string> hint,
                                           float volume, std::uint8_t sound) {
      played->push_back({sound, volume, std::move(hint)});
    };
    task = std::make_unique<MediaTask>(std::move(inputs), std::move(options));
  }

  // Gives the task a running worker whose commands the test reads.
  void attach_worker(std::size_t capacity = kCommandSlots) {
    // A small capacity lets a test fill the queue and see what is dropped or forces a restart.
    auto [commands, rx] = media_command_queue(capacity);
    auto [e_tx, e_rx] = sync::channel<MediaEvent>(kEventSlots);
    // Just the queue ends with an empty task; the opposite ends, kept below, let the test play the
    // worker.
    task->worker.emplace(
        MediaWorker{std::move(commands), std::move(e_rx), std::nullopt, MediaWorkerTask{}});
    worker_commands.emplace(std::move(rx));
    worker_events.emplace(std::move(e_tx));
  }

  // Commands are taken out, so a later call gives just the newer ones; without a worker the result
  // is empty.
  std::vector<MediaCommand> drain() {
    std::vector<MediaCommand> out;
    if (!worker_commands) return out;
    while (auto command = worker_commands->try_recv()) out.push_back(std::move(*command));
    return out;
  }

  std::vector<ClientEvent> client_events() {
    std::vector<ClientEvent> out;
    while (auto event = events.try_receive()) out.push_back(std::move(*event));
    return out;
  }

  // Registers a server and returns its voice link's receiving end.
  session::connection::Receiver<VoicePacket> add_server(const std::string& id, std::uint64_t handle,
                                                        std::uint32_t bitrate,
                                                        std::uint8_t loss = 1, bool mute = false,
                                                        bool deaf = false) {
    auto [tx, rx] = session::connection::make_channel<VoicePacket>(context.get_executor(),
                                                                   native::kVoiceLinkCapacity);
    MediaControl message;
    message.kind = MediaControl::Kind::Register;
    message.generation = handle;
    message.server_id = id;
    message.link = std::move(tx);
    message.revision = 1;
    message.bitrate = bitrate;
    message.loss = loss;
    message.voice_allowed = true;
    message.self_mute = mute;
    message.self_deaf = deaf;
    task->apply_control(std::move(message));
    // A structured binding is not moved implicitly on return, so without std::move this would ask
    // for a copy.
    return std::move(rx);
  }

  // Builds the message without applying it, so a test can alter it or choose the moment. An update
  // replaces mute and deaf as well, so both must be stated even when unchanged.
  static MediaControl update(const std::string& id, std::uint64_t handle, std::uint32_t bitrate,
                             bool mute, bool deaf, native::SoundCue cue = native::SoundCue::None) {
    MediaControl message;
    message.kind = MediaControl::Kind::Update;
    message.generation = handle;
    message.server_id = id;
    message.revision = 2;
    message.bitrate = bitrate;
    message.loss = 1;
    message.voice_allowed = true;
    message.self_mute = mute;
    message.self_deaf = deaf;
    message.cue = cue;
    return message;
  }

  void run_plan() {
    // Moves time to the due moment and no further; a plan already due needs no step. With no plan
    // pending, one is still applied at the present time.
    if (task->plan_at && *task->plan_at > clock.now()) clock.advance(*task->plan_at - clock.now());
    task->apply_plan();
  }
};

}  // namespace marvek::client::media::testing

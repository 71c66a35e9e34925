/*
 * Starts the tasks of one native client, joins them with channels and offers the functions that
 * change its settings, key states and jobs. Start-up keeps the sending ends in the client and
 * moves the receiving ends into the tasks that read them, while the event receiver goes to the
 * caller. Shared state sits in slots, which writers publish or update and the media and preview
 * tasks subscribe to. Storage requests pass through a forwarder that turns them into supervisor
 * commands, and the supervisor's results return as client events. Content and crypto jobs run
 * detached and report, if at all, through the events channel.
 */
#include "client/native/runtime.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <limits>
#include <utility>

#include "client/media/media_task.hpp"
#include "client/native/crypto/requests.hpp"
#include "client/native/link_preview/pipeline.hpp"
#include "client/native/render/chat_render.hpp"
#include "client/native/render/content_jobs.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::client::native {

namespace {

namespace asio = boost::asio;

}  // namespace

// Receives and discards requests until the channel closes, so senders do not stall on a full queue
// when this body takes the place of real storage.
asio::awaitable<void> run_storage_task_stand_in(std::unique_ptr<StorageInputs> inputs) {
  for (;;) {
    std::optional<StorageRequest> request = co_await inputs->requests.receive();
    if (!request) break;
  }
}

// Reads a kind 7 request as an acknowledgement: the payload must be exactly the nonce followed by
// eight bytes, or the result is empty and the caller tries store_command instead.
std::optional<storage::AcknowledgeSent> acknowledgement_from(const StorageRequest& request) {
  constexpr std::size_t kNonce = std::tuple_size_v<storage::Nonce>;
  if (request.kind != 7 || request.payload.size() != kNonce + 8) return std::nullopt;
  storage::AcknowledgeSent ack;
  std::copy_n(request.payload.begin(), kNonce, ack.nonce.begin());
  std::uint64_t sequence = 0;
  for (std::size_t i = kNonce; i < request.payload.size(); ++i) {
    // The eight bytes are big-endian, most significant first: six zero bytes followed by 0x01 and
    // 0x2C give 1 * 256 + 44 = 300.
    sequence = (sequence << 8) | request.payload[i];
  }
  // The local history keeps sequence numbers as i64; a larger one names no stored message.
  if (sequence > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  ack.seq = static_cast<std::int64_t>(sequence);
  return ack;
}

namespace {

asio::awaitable<void> forward_storage_requests(connection::Receiver<StorageRequest> requests,
                                               storage::CommandSender commands) {
  for (;;) {
    std::optional<StorageRequest> request = co_await requests.receive();
    if (!request) break;
    std::optional<storage::StorageCommand> command;
    if (std::optional<storage::AcknowledgeSent> ack = acknowledgement_from(*request)) {
      command = *ack;
    } else {
      command = store_command(std::move(*request));
    }
    // A request that maps to no command is skipped and the loop goes on; only a closed channel on
    // either side ends it.
    if (!command) continue;
    // The runtime's own producers wait for room on the supervisor's queue.
    if (!co_await commands.send(std::move(*command))) break;
  }
}

}  // namespace

// Runs storage as three coroutines: a forwarder for incoming requests, a relay for outgoing
// history events and the supervisor itself. The first two are spawned before the supervisor is
// awaited, because that wait lasts as long as the supervisor runs. Each member of the inputs is
// moved out once and must not be read again here.
asio::awaitable<void> run_storage_task(std::unique_ptr<StorageInputs> inputs) {
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(
      executor,
      forward_storage_requests(std::move(inputs->requests), std::move(inputs->command_sender)),
      asio::detached);
  // What the supervisor forwards after storing reaches the desktop as its chat events.
  auto history_events = connection::make_channel<ClientEvent>(executor, kClientEventCapacity);
  asio::co_spawn(executor,
                 relay_history_events(std::move(history_events.second), std::move(inputs->events)),
                 asio::detached);
  co_await storage::run_storage_supervisor(std::move(inputs->history), std::move(inputs->commands),
                                           std::move(history_events.first),
                                           std::move(inputs->options));
}

// Discards media controls until their channel closes. The client constructor also uses this
// function's address as a marker for the default hook.
asio::awaitable<void> run_media_task_stand_in(std::unique_ptr<MediaInputs> inputs) {
  for (;;) {
    std::optional<MediaControl> item = co_await inputs->control.receive();
    if (!item) break;
  }
}

ClientRuntime::ClientRuntime(runtime::Runtime& rt, const session::layout::Profile& p, Settings s,
                             NativeHooks h)
    : runtime_handle(&rt),
      profile(p),
      settings(std::move(s)),
      audio(AudioAdjustments{}),
      voice_shortcuts(VoiceShortcutState{}),
      flags(RuntimeFlags{}),
      session_choices(SessionAudioChoices{}),
      link_preview(std::nullopt, kPreviewSlotStep),
      hooks(std::move(h)) {
  // Empty hooks get the program's own tasks, so code that starts them later can call them without
  // checking.
  if (!hooks.server_task) hooks.server_task = run_server_task;
  if (!hooks.storage_task) hooks.storage_task = run_storage_task;
  if (hooks.clock == nullptr) hooks.clock = &runtime::steady_clock();
  // The default body stands for the program's media task, which needs the runtime and clock.
  using Body = asio::awaitable<void> (*)(std::unique_ptr<MediaInputs>);
  const Body* body = hooks.media_task.target<Body>();
  if (!hooks.media_task || (body != nullptr && *body == &run_media_task_stand_in)) {
    hooks.media_task = media::program_media_task(rt, *hooks.clock, hooks.worker_path);
  }
}

ClientRuntime::~ClientRuntime() = default;

std::pair<std::shared_ptr<ClientRuntime>, EventReceiver> start_native_client(
    runtime::Runtime& rt, const session::layout::Profile& profile, Settings settings,
    NativeHooks hooks) {
  std::shared_ptr<ClientRuntime> client(
      new ClientRuntime(rt, profile, std::move(settings), std::move(hooks)));
  // The client keeps a reference to itself, which can be set only now that the shared pointer
  // owning it exists.
  client->self = client;
  const asio::any_io_executor executor = rt.executor();

  auto [events, event_receiver] =
      connection::make_channel<ClientEvent>(executor, kClientEventCapacity);
  auto [storage, storage_receiver] =
      connection::make_channel<StorageRequest>(executor, kStorageRequestCapacity);
  auto [chat, chat_receiver] =
      connection::make_channel<ChatRenderEntry>(executor, kChatRenderCapacity);
  // The senders are stored before any task is spawned, since the inputs built below copy them from
  // the client.
  client->events = std::move(events);
  client->storage = std::move(storage);
  client->chat_render = std::move(chat);

  auto [commands, command_receiver] =
      connection::make_channel<storage::StorageCommand>(executor, storage::kCommandCapacity);
  // A copy stays with the client, because the original sender moves into the storage inputs for
  // the forwarder.
  client->storage_commands = commands;
  storage::SupervisorOptions supervisor;
  // The supervisor's pages are rendered by the content worker that renders received messages.
  supervisor.start_render = [&rt, events = client->events, worker = locate_content_worker(*client)](
                                storage::RenderReceiver jobs) {
    rt.spawn(history_render_task(std::move(jobs), events, worker_batches(worker))).detach();
  };
  // The task must not keep the runtime alive: the runtime owns it.
  std::weak_ptr<ClientRuntime> weak = client;
  // Once the client is gone the lock fails and no connection counts as current, so late results
  // are treated as outdated.
  supervisor.is_current = [weak](std::string_view server_id, std::uint64_t generation) {
    const std::shared_ptr<ClientRuntime> owner = weak.lock();
    return owner != nullptr && is_current_connection(*owner, server_id, generation);
  };
  auto storage_inputs = std::make_unique<StorageInputs>(
      StorageInputs{profile.history, std::move(storage_receiver), client->events,
                    std::move(command_receiver), std::move(commands), std::move(supervisor)});
  client->storage_task = rt.spawn(client->hooks.storage_task(std::move(storage_inputs)));
  client->chat_render_task =
      rt.spawn(chat_render_task(std::move(chat_receiver), client->storage, client->events,
                                worker_batches(locate_content_worker(*client))));

  // A missing worker shows when the service first starts it, not here.
  auto worker = client->hooks.worker_path ? client->hooks.worker_path(kCryptoWorker)
                                          : sandbox::worker_path(kCryptoWorker);
  // If no worker path is found, the bare worker name serves as the path, so the service always has
  // something to try.
  client->identity = std::make_shared<const IdentityService>(IdentityService{
      profile.keys, worker ? *worker : std::filesystem::path(std::string(kCryptoWorker))});
  // The identity must be set first, as the launcher takes both the key store and the worker path
  // from it.
  client->crypto = session::crypto::start_crypto_worker(
      rt,
      session::crypto::CryptoWorkerLauncher{client->identity->crypto_store,
                                            client->identity->worker},
      true);

  // Controls have an unbounded channel, so try_send does not fail for lack of room; voice packets
  // are limited to a fixed capacity.
  auto [media, media_receiver] = connection::make_channel<MediaControl>(executor, kUnbounded);
  auto [voice, voice_receiver] =
      connection::make_channel<PlaybackFrame>(executor, kVoicePacketCapacity);
  client->media_control = std::move(media);
  client->voice_packets = std::move(voice);
  auto media_inputs = std::make_unique<MediaInputs>(
      MediaInputs{std::move(media_receiver), std::move(voice_receiver), client->events,
                  client->settings.subscribe(), client->voice_shortcuts.subscribe()});
  client->media_task = rt.spawn(client->hooks.media_task(std::move(media_inputs)));

  auto preview_inputs = std::make_unique<PreviewTaskInputs>(PreviewTaskInputs{
      client->link_preview.subscribe(), client->events,
      client->hooks.preview_pipeline ? client->hooks.preview_pipeline
                                     : real_preview_pipeline(rt.blocking_executor()),
      client->hooks.clock});
  rt.spawn(link_preview_task(std::move(preview_inputs))).detach();

  client->history = std::make_shared<HistoryCoordinator>();
  client->jobs = std::make_shared<JobState>();
  // The pool has to exist before the client is returned, since each content job started later
  // receives this pointer.
  client->content_permits = ContentPermits::create();
  return {std::move(client), std::move(event_receiver)};
}

// ---- Slot writers ----

void publish_client_settings(ClientRuntime& rt, Settings settings) {
  rt.settings.publish(std::move(settings));
}

void publish_audio_adjustments(ClientRuntime& rt, AudioAdjustments adjustments) {
  rt.audio.publish(std::move(adjustments));
}

void publish_shared_triple(ClientRuntime& rt, SessionAudioChoices choices) {
  rt.session_choices.publish(std::move(choices));
}

// Only the change from held to released stamps the time. A second release finds the key already
// up, so it keeps the first stamp and reports no change to the slot.
void set_push_to_talk(ClientRuntime& rt, bool held) {
  const auto now = rt.hooks.clock->now();
  rt.voice_shortcuts.update([&](VoiceShortcutState& state) {
    if (state.push_to_talk_held && !held) state.push_to_talk_released_at = now;
    const bool changed = state.push_to_talk_held != held;
    state.push_to_talk_held = held;
    return changed;
  });
}

void set_push_to_mute(ClientRuntime& rt, bool held) {
  rt.voice_shortcuts.update([&](VoiceShortcutState& state) {
    const bool changed = state.push_to_mute_held != held;
    state.push_to_mute_held = held;
    return changed;
  });
}

namespace {

// A push-to-talk release's tail ends with the hold: the press was made while nothing was sent.
bool release_audio_test_hold(VoiceShortcutState& state) {
  if (!state.audio_test_held) return false;
  state.audio_test_held = false;
  // If push-to-talk is still held there is no tail to cancel, and the release time is left as it
  // is.
  if (!state.push_to_talk_held) state.push_to_talk_released_at.reset();
  return true;
}

}  // namespace

void set_audio_test_hold(ClientRuntime& rt, bool held) {
  rt.voice_shortcuts.update([&](VoiceShortcutState& state) {
    if (!held) return release_audio_test_hold(state);
    // The exchange returns the old value: the first hold gives false and reports a change, a
    // repeated hold gives true and reports none.
    return !std::exchange(state.audio_test_held, true);
  });
}

// Registers a new audio check and returns its number. The latest number owns the hold, and the
// caller must pass it to end_audio_check.
std::uint64_t begin_audio_check(ClientRuntime& rt) {
  std::uint64_t check = 0;
  // Readers have nothing to do about a registration.
  rt.voice_shortcuts.update([&](VoiceShortcutState& state) {
    check = ++state.audio_check;
    return false;
  });
  return check;
}

void end_audio_check(ClientRuntime& rt, std::uint64_t check) {
  rt.voice_shortcuts.update([&](VoiceShortcutState& state) {
    // A check that ends late cannot release a newer one's hold: if check 3 ends after check 4
    // began, the numbers differ and nothing changes.
    return state.audio_check == check && release_audio_test_hold(state);
  });
}

void set_runtime_flag(ClientRuntime& rt, bool on) {
  rt.flags.update([&](RuntimeFlags& flags) {
    const bool changed = flags.second != on;
    flags.second = on;
    return changed;
  });
}

ModelSettings model_settings_from(const Settings& settings) {
  // The values are matched by position, so their order here must follow the fields of the target
  // type; the same holds for the media settings below.
  return ModelSettings{settings.nicknames,
                       settings.friends,
                       settings.notifications,
                       settings.friend_notifications,
                       settings.send_typing,
                       settings.audio.transmit == session::settings::TransmitMode::PushToTalk};
}

MediaSettings media_settings_from(const Settings& settings) {
  const session::settings::AudioSettings& audio = settings.audio;
  return MediaSettings{audio.input_device,
                       audio.output_device,
                       audio.noise_suppression,
                       audio.automatic_gain,
                       audio.echo_cancellation != session::settings::EchoMode::Off,
                       audio.transmit == session::settings::TransmitMode::PushToTalk};
}

// ---- Media ----

void send_media_control(ClientRuntime& rt, std::int32_t value) {
  // The media task plays one sound byte; anything else would be a different sound.
  if (value < 0 || value > 0xFF) return;
  MediaControl item;
  item.kind = MediaControl::Kind::MuteSound;
  // The range test above keeps this cast exact; without it 256 would wrap to 0 and play another
  // sound.
  item.sound = static_cast<std::uint8_t>(value);
  (void)rt.media_control.try_send(std::move(item));
}

// ---- Crypto worker ----

void spawn_crypto_request(ClientRuntime& rt, session::crypto::CryptoRequest request) {
  // Without a crypto worker the request is dropped and no event reports it.
  if (!rt.crypto) return;
  auto inputs = std::make_unique<CryptoRequestInputs>(
      CryptoRequestInputs{std::move(request), *rt.crypto, rt.events});
  rt.runtime_handle->spawn(crypto_request_task(std::move(inputs))).detach();
}

// ---- Content jobs ----

std::optional<std::filesystem::path> locate_content_worker(const ClientRuntime& rt) {
  // A hook is asked again on each call, and its failure is final: the search below is not tried as
  // a fallback.
  if (rt.hooks.worker_path) {
    auto path = rt.hooks.worker_path(sandbox::workers::kContent);
    if (!path) return std::nullopt;
    return std::move(*path);
  }
  // The search runs once per process and its result is kept, a failure included, so a worker
  // installed later is not found until restart. Initialising a local static is thread-safe, so
  // concurrent first calls are fine.
  static const std::optional<std::filesystem::path> located =
      []() -> std::optional<std::filesystem::path> {
    auto path = sandbox::worker_path(sandbox::workers::kContent);
    if (!path) return std::nullopt;
    return std::move(*path);
  }();
  return located;
}

// Returns at once; the rendered text or its failure arrives as an event marked with the given
// server, generation and target. The strings are moved into the coroutine, which outlives this
// call.
void start_render_job(ClientRuntime& rt, std::string server_id, std::uint64_t generation,
                      std::uint32_t target_kind, std::uint32_t target_id, std::string text) {
  rt.runtime_handle
      ->spawn(render_text_task(std::move(text), std::move(server_id), generation, target_kind,
                               target_id, rt.content_permits, rt.events, locate_content_worker(rt)))
      .detach();
}

// Shares the permit pool with the text jobs, so a running image can make a text wait and the other
// way round.
void start_content_job(ClientRuntime& rt, std::string server_id, std::uint64_t generation,
                       std::string key, Bytes image) {
  rt.runtime_handle
      ->spawn(process_image_task(std::move(image), std::move(server_id), std::move(key), generation,
                                 rt.content_permits, rt.events, locate_content_worker(rt)))
      .detach();
}

}  // namespace marvek::client::native

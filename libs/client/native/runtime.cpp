#include "client/native/runtime.hpp"

#include "sandbox/sandbox.hpp"

namespace marvek::client::native {

namespace {

namespace asio = boost::asio;

// Stand-ins for the chat render and link-preview tasks: they hold their
// inputs and end once those close.
// Each item lands in a named variable: built by GCC 12, `while (co_await r.receive())` crashed
// at random in the frame.
asio::awaitable<void> chat_render_task(connection::Receiver<ChatRenderEntry> entries,
                                       EventSender events) {
  (void)events;
  for (;;) {
    std::optional<ChatRenderEntry> entry = co_await entries.receive();
    if (!entry) break;
  }
}

asio::awaitable<void> link_preview_task(SlotReader<std::optional<PreviewTarget>> wanted) {
  for (;;) {
    const bool changed = co_await wanted.changed();
    if (!changed) break;
    wanted.mark_seen();
  }
}

}  // namespace

asio::awaitable<void> run_storage_task_stand_in(std::unique_ptr<StorageInputs> inputs) {
  for (;;) {
    std::optional<StorageRequest> request = co_await inputs->requests.receive();
    if (!request) break;
  }
}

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
      link_preview(std::nullopt),
      hooks(std::move(h)) {
  if (!hooks.server_task) hooks.server_task = run_server_task;
  if (!hooks.media_task) hooks.media_task = run_media_task_stand_in;
  if (!hooks.storage_task) hooks.storage_task = run_storage_task_stand_in;
  if (hooks.clock == nullptr) hooks.clock = &runtime::steady_clock();
}

ClientRuntime::~ClientRuntime() = default;

std::pair<std::shared_ptr<ClientRuntime>, EventReceiver> start_native_client(
    runtime::Runtime& rt, const session::layout::Profile& profile, Settings settings,
    NativeHooks hooks) {
  std::shared_ptr<ClientRuntime> client(
      new ClientRuntime(rt, profile, std::move(settings), std::move(hooks)));
  const asio::any_io_executor executor = rt.executor();

  auto [events, event_receiver] =
      connection::make_channel<ClientEvent>(executor, kClientEventCapacity);
  auto [storage, storage_receiver] =
      connection::make_channel<StorageRequest>(executor, kStorageRequestCapacity);
  auto [chat, chat_receiver] =
      connection::make_channel<ChatRenderEntry>(executor, kChatRenderCapacity);
  client->events = std::move(events);
  client->storage = std::move(storage);
  client->chat_render = std::move(chat);

  auto storage_inputs = std::make_unique<StorageInputs>(
      StorageInputs{profile.history, std::move(storage_receiver), client->events});
  client->storage_task = rt.spawn(client->hooks.storage_task(std::move(storage_inputs)));
  client->chat_render_task = rt.spawn(chat_render_task(std::move(chat_receiver), client->events));

  // A missing worker shows when the service first starts it, not here.
  auto worker = client->hooks.worker_path ? client->hooks.worker_path(kCryptoWorker)
                                          : sandbox::worker_path(kCryptoWorker);
  client->identity = std::make_shared<const IdentityService>(IdentityService{
      profile.keys, worker ? *worker : std::filesystem::path(std::string(kCryptoWorker))});

  auto [media, media_receiver] = connection::make_channel<MediaControl>(executor, kUnbounded);
  auto [voice, voice_receiver] =
      connection::make_channel<PlaybackFrame>(executor, kVoicePacketCapacity);
  client->media_control = std::move(media);
  client->voice_packets = std::move(voice);
  auto media_inputs = std::make_unique<MediaInputs>(
      MediaInputs{std::move(media_receiver), std::move(voice_receiver), client->events});
  client->media_task = rt.spawn(client->hooks.media_task(std::move(media_inputs)));

  rt.spawn(link_preview_task(client->link_preview.subscribe())).detach();

  client->history = std::make_shared<HistoryCoordinator>();
  client->jobs = std::make_shared<JobState>();
  return {std::move(client), std::move(event_receiver)};
}

// ---- Slot writers ----

void publish_client_settings(ClientRuntime& rt, Settings settings) {
  rt.settings.publish(std::move(settings));
}

void publish_audio_adjustments(ClientRuntime& rt, AudioAdjustments adjustments) {
  rt.audio.publish(std::move(adjustments));
}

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

void set_runtime_flag(ClientRuntime& rt, bool on) {
  rt.flags.update([&](RuntimeFlags& flags) {
    const bool changed = flags.second != on;
    flags.second = on;
    return changed;
  });
}

ModelSettings model_settings_from(const Settings& settings) {
  return ModelSettings{settings.nicknames,
                       settings.friends,
                       settings.notifications,
                       settings.friend_notifications,
                       settings.send_typing,
                       settings.audio.transmit == session::settings::TransmitMode::PushToTalk};
}

// ---- Media ----

void send_media_control(ClientRuntime& rt, std::int32_t value) {
  // The media task plays one sound byte; anything else would be a different sound.
  if (value < 0 || value > 0xFF) return;
  MediaControl item;
  item.kind = MediaControl::Kind::MuteSound;
  item.sound = static_cast<std::uint8_t>(value);
  (void)rt.media_control.try_send(std::move(item));
}

}  // namespace marvek::client::native

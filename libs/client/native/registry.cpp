#include <optional>

#include "client/native/runtime.hpp"

namespace marvek::client::native {

namespace {

// Ends the connection of a removed entry: its pending history requests go, its task is aborted
// and the media task forgets the server. Called under the registry mutex.
void end_connection(ClientRuntime& rt, std::string_view server_id, ServerRegistryEntry& entry) {
  rt.history->forget_connection(server_id, entry.generation);
  entry.task.cancel();
  MediaControl ended;
  ended.kind = MediaControl::Kind::ServerEnded;
  ended.generation = entry.generation;
  ended.server_id = std::string(server_id);
  (void)rt.media_control.try_send(std::move(ended));
}

}  // namespace

Result<std::uint64_t, DeliveryError> connect_server(ClientRuntime& rt,
                                                    const ServerConnectRequest& server,
                                                    std::optional<SecretBytes> password,
                                                    bool self_deaf) {
  // Dropped after the mutex: the old entry's senders and task handle.
  std::optional<ServerRegistryEntry> replaced;
  std::lock_guard lock(rt.registry.mutex);
  auto& entries = rt.registry.entries;
  auto existing = entries.find(server.server_id);
  if (existing == entries.end() && entries.size() >= kMaxServers) {
    return fail(DeliveryError::server_limit());
  }
  if (existing != entries.end()) {
    replaced.emplace(std::move(existing->second));
    entries.erase(existing);
    end_connection(rt, server.server_id, *replaced);
  }

  const std::uint64_t generation = rt.generations.fetch_add(1) + 1;
  const boost::asio::any_io_executor executor = rt.runtime_handle->executor();
  auto [commands, command_receiver] =
      connection::make_channel<SessionCommand>(executor, kCommandCapacity);
  auto [signals, signal_receiver] =
      connection::make_channel<std::uint8_t>(executor, kSignalCapacity);
  SharedSlot<VoiceState> voice_state(VoiceState{false, true, self_deaf});
  auto cell = std::make_shared<session::connection::VoiceIntentCell>();

  auto inputs = std::unique_ptr<ServerTaskInputs>(new ServerTaskInputs{
      rt.profile,
      rt.identity,
      rt.events,
      rt.storage,
      rt.chat_render,
      rt.media_control,
      rt.voice_packets,
      rt.history,
      rt.settings.subscribe(),
      rt.audio.subscribe(),
      rt.session_choices.subscribe(),
      rt.voice_shortcuts.subscribe(),
      rt.flags.subscribe(),
      voice_state.subscribe(),
      std::move(command_receiver),
      std::move(signal_receiver),
      cell,
      server.server_id,
      server,
      password ? std::optional<SecretBytes>(password->clone()) : std::nullopt,
      self_deaf,
      generation,
      rt.runtime_handle,
      rt.hooks.clock,
      rt.hooks.tls_options,
      [weak = rt.self](std::string_view id, std::uint64_t g) {
        const std::shared_ptr<ClientRuntime> runtime = weak.lock();
        return runtime && is_current_connection(*runtime, id, g);
      },
  });
  runtime::Task<void> task = rt.runtime_handle->spawn(rt.hooks.server_task(std::move(inputs)));

  entries.emplace(
      server.server_id,
      ServerRegistryEntry{std::move(cell), std::move(commands), std::move(voice_state),
                          std::move(signals), std::move(task), generation, std::move(password)});
  return generation;
}

void disconnect_server(ClientRuntime& rt, std::string_view server_id) {
  std::optional<ServerRegistryEntry> removed;
  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  if (found == rt.registry.entries.end()) return;
  removed.emplace(std::move(found->second));
  rt.registry.entries.erase(found);
  end_connection(rt, server_id, *removed);
}

void send_server_signal(ClientRuntime& rt, std::string_view server_id, std::uint8_t cue) {
  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  if (found != rt.registry.entries.end()) (void)found->second.signals.try_send(cue);
}

bool is_current_connection(ClientRuntime& rt, std::string_view server_id,
                           std::uint64_t generation) {
  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  return found != rt.registry.entries.end() && found->second.generation == generation;
}

}  // namespace marvek::client::native

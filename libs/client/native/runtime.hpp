#pragma once

// The client runtime: the record the desktop creates once, holding the channels between the
// desktop and the runtime's long-lived tasks, the shared slots, and the registry of connected
// servers with their connection generations. Every operation here is called from the desktop's
// UI thread and returns without waiting; the tasks run on the runtime's two threads.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/secret.hpp"
#include "client/native/delivery_error.hpp"
#include "client/native/link_preview/task.hpp"
#include "client/native/records.hpp"
#include "client/native/render/content_permits.hpp"
#include "client/native/slot.hpp"
#include "client/native/state.hpp"
#include "client/native/storage/supervisor.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/request_state.hpp"
#include "session/crypto/worker_session.hpp"
#include "session/profile/layout.hpp"
#include "session/settings/record.hpp"
#include "session/tls/connect.hpp"

namespace marvek::client::native {

using session::connection::SessionCommand;
using Settings = session::settings::ClientSettings;

// What the client model hands connect_server: the server id first, then what the server's
// driver needs to open a session.
struct ServerConnectRequest {
  std::string server_id;
  std::string host;
  std::uint16_t port = 0;
  std::string user_name;
  std::optional<std::string> certificate_sha256;
  std::vector<std::string> tokens;
  std::optional<std::uint32_t> last_channel;
};

// Everything one server's task is started with; boxed (the task is a coroutine).
struct ServerTaskInputs {
  session::layout::Profile profile;
  std::shared_ptr<const IdentityService> identity;
  EventSender events;
  connection::Sender<StorageRequest> storage;
  connection::Sender<ChatRenderEntry> chat_render;
  connection::Sender<MediaControl> media_control;
  connection::Sender<PlaybackFrame> voice_packets;
  std::shared_ptr<HistoryCoordinator> history;
  SlotReader<Settings> settings;
  SlotReader<AudioAdjustments> audio;
  // The desktop's per-run choices for users without a certificate hash.
  SlotReader<SessionAudioChoices> session_choices;
  SlotReader<VoiceShortcutState> voice_shortcuts;
  SlotReader<RuntimeFlags> flags;
  SlotReader<VoiceState> voice_state;
  connection::Receiver<SessionCommand> commands;
  connection::Receiver<std::uint8_t> signals;
  session::connection::SharedVoiceIntent voice_intent;
  std::string server_id;
  ServerConnectRequest request;
  std::optional<SecretBytes> password;  // the login's password, as UTF-8
  bool self_deaf = false;
  std::uint64_t generation = 0;
  // Where the server's connections run, the clock their waits and back-off run on, and the
  // TLS options (tests give their own roots).
  runtime::Runtime* runtime = nullptr;
  runtime::Clock* clock = nullptr;
  session::tls::ConnectOptions tls_options;
  // Whether the registry still holds (server id, generation): what work spawned by the driver
  // checks before it hands anything on. Empty: always current.
  std::function<bool(std::string_view, std::uint64_t)> is_current;
};

using ServerTaskBody =
    std::function<boost::asio::awaitable<void>(std::unique_ptr<ServerTaskInputs>)>;

// The per-server task of the program (client/native/server/server_task.hpp).
boost::asio::awaitable<void> run_server_task(std::unique_ptr<ServerTaskInputs> inputs);

// The media task's inputs; boxed like every task's.
struct MediaInputs {
  connection::Receiver<MediaControl> control;
  connection::Receiver<PlaybackFrame> voice_packets;
  EventSender events;
  SlotReader<Settings> settings;
  SlotReader<VoiceShortcutState> voice_keys;
};

using MediaTaskBody = std::function<boost::asio::awaitable<void>(std::unique_ptr<MediaInputs>)>;

// Until the media task exists: takes every control item and ends when that channel closes.
boost::asio::awaitable<void> run_media_task_stand_in(std::unique_ptr<MediaInputs> inputs);

// The storage supervision task's inputs.
struct StorageInputs {
  std::filesystem::path history;
  connection::Receiver<StorageRequest> requests;
  EventSender events;
  // The local history supervisor's queue, and a sender onto it for what `requests` carries.
  storage::CommandReceiver commands;
  storage::CommandSender command_sender;
  // Its worker host, clock and session check (the runtime's registry).
  storage::SupervisorOptions options;
};

using StorageTaskBody = std::function<boost::asio::awaitable<void>(std::unique_ptr<StorageInputs>)>;

// Until the storage supervision task exists: takes every request and ends when that channel
// closes.
boost::asio::awaitable<void> run_storage_task_stand_in(std::unique_ptr<StorageInputs> inputs);

// The program's storage task: the local history supervisor on `commands`. The older storage
// requests still reach it: an acknowledgement (kind 7: the own message's 16-byte nonce, then the
// 64-bit big-endian sequence number) becomes `AcknowledgeSent`, and the rest become what
// `store_command` makes of them (a received message, a confirmed change, a server page's
// messages or changes, a search); others are taken and dropped. What the supervisor forwards
// reaches the desktop through `relay_history_events`; the pages it reads back go to the history
// render task that `start_native_client` gives it.
boost::asio::awaitable<void> run_storage_task(std::unique_ptr<StorageInputs> inputs);

// The `AcknowledgeSent` a storage request stands for, if it is a well-formed acknowledgement.
std::optional<storage::AcknowledgeSent> acknowledgement_from(const StorageRequest& request);

struct ServerRegistryEntry {
  session::connection::SharedVoiceIntent voice_intent;
  connection::Sender<SessionCommand> commands;
  SharedSlot<VoiceState> voice_state;
  connection::Sender<std::uint8_t> signals;
  runtime::Task<void> task;
  std::uint64_t generation = 0;
  // Kept for the connection's login; wiped when the entry goes.
  std::optional<SecretBytes> password;
};

// The connected servers, at most kMaxServers. The mutex is held for one lookup, removal or
// insertion and never across an await.
struct ServerRegistry {
  std::mutex mutex;
  std::map<std::string, ServerRegistryEntry, std::less<>> entries;
};

class ClientRuntime;

// Whose callback an action scope answers: either kind carries the own user and its authority.
struct CallbackAuthority {
  enum class Kind : std::uint8_t { Menu, Dialog };
  Kind kind = Kind::Menu;
  std::uint32_t own_session = 0;
  std::uint64_t own_authority = 0;
  friend bool operator==(const CallbackAuthority&, const CallbackAuthority&) = default;
};

// The outcome of the action-scope check for one command.
struct Unscoped {};
struct ScopedCommand {
  std::uint64_t generation = 0;
  SessionCommand command;  // the authorized command wrapping the original
  // The scope's callback authority, which authority-bound sends compare with their metadata.
  std::optional<CallbackAuthority> callback;
};
using Authorization = std::variant<DeliveryError, Unscoped, ScopedCommand>;
using Authorize =
    std::function<Authorization(const ClientRuntime&, std::string_view, const SessionCommand&)>;

// The seams of the runtime that later parts fill and tests replace.
struct NativeHooks {
  // The body of every per-server task.
  ServerTaskBody server_task = run_server_task;
  MediaTaskBody media_task = run_media_task_stand_in;
  StorageTaskBody storage_task = run_storage_task;
  // Replaces the thread's action-scope check (tests of delivery alone); empty in the desktop.
  Authorize authorize;
  // Where push-to-talk release times come from, and what the per-server tasks wait on.
  runtime::Clock* clock = nullptr;
  // Handed to every connection attempt; tests give their own roots.
  session::tls::ConnectOptions tls_options;
  // The link-preview fetch pipeline; the real one (`real_preview_pipeline`) when empty.
  PreviewPipeline preview_pipeline;
  // Locates a worker program; sandbox::worker_path (next to the program) when empty.
  std::function<Result<std::filesystem::path, IoError>(std::string_view)> worker_path;
};

class ClientRuntime {
 public:
  ClientRuntime(const ClientRuntime&) = delete;
  ClientRuntime& operator=(const ClientRuntime&) = delete;
  ~ClientRuntime();

  runtime::Runtime* runtime_handle;
  session::layout::Profile profile;
  std::shared_ptr<const IdentityService> identity;
  // The one crypto worker session's handle, made at the start; its clones go to the tasks that
  // ask the worker.
  std::optional<session::crypto::CryptoWorkerHandle> crypto;
  EventSender events;
  connection::Sender<StorageRequest> storage;
  connection::Sender<ChatRenderEntry> chat_render;
  std::shared_ptr<HistoryCoordinator> history;
  SharedSlot<Settings> settings;
  SharedSlot<AudioAdjustments> audio;
  SharedSlot<VoiceShortcutState> voice_shortcuts;
  SharedSlot<RuntimeFlags> flags;
  // The desktop's choices for users without a stored key (never saved).
  SharedSlot<SessionAudioChoices> session_choices;
  connection::Sender<MediaControl> media_control;
  connection::Sender<PlaybackFrame> voice_packets;
  SharedSlot<std::optional<PreviewTarget>> link_preview;
  std::shared_ptr<JobState> jobs;
  runtime::Task<void> storage_task;
  runtime::Task<void> chat_render_task;
  runtime::Task<void> media_task;
  ServerRegistry registry;
  std::atomic<std::uint64_t> generations{0};
  // Shared by the content jobs of operations 11 and 12.
  std::shared_ptr<ContentPermits> content_permits;
  // The runtime itself, for the checks of tasks that may outlive it.
  std::weak_ptr<ClientRuntime> self;

  NativeHooks hooks;
  // The local history supervisor's queue (capacity 128); released first, so the supervisor
  // reaps its worker when the runtime goes.
  storage::CommandSender storage_commands;

 private:
  friend std::pair<std::shared_ptr<ClientRuntime>, EventReceiver> start_native_client(
      runtime::Runtime&, const session::layout::Profile&, Settings, NativeHooks);
  ClientRuntime(runtime::Runtime& rt, const session::layout::Profile& p, Settings s, NativeHooks h);
};

inline constexpr std::string_view kCryptoWorker = "marvek-crypto-worker";

// Creates the channels, spawns the long-lived tasks and returns the runtime with the receiving
// end of the client event channel. Never fails.
std::pair<std::shared_ptr<ClientRuntime>, EventReceiver> start_native_client(
    runtime::Runtime& rt, const session::layout::Profile& profile, Settings settings,
    NativeHooks hooks = {});

// ---- Slot writers ----

void publish_client_settings(ClientRuntime& rt, Settings settings);
void publish_audio_adjustments(ClientRuntime& rt, AudioAdjustments adjustments);
// The session volumes and session mutes, replaced together.
void publish_shared_triple(ClientRuntime& rt, SessionAudioChoices choices);
// Releasing records the release time; only a change of the flag counts.
void set_push_to_talk(ClientRuntime& rt, bool held);
void set_push_to_mute(ClientRuntime& rt, bool held);
// The local audio test's hold, set while the settings window runs a test. Releasing it drops a
// push-to-talk release's tail, which belongs to a press the hold kept off the air.
void set_audio_test_hold(ClientRuntime& rt, bool held);
// A check task registers when it starts and ends with its number: the end releases the hold
// unless a later check has registered since, so the hold never outlives the check holding it.
std::uint64_t begin_audio_check(ClientRuntime& rt);
void end_audio_check(ClientRuntime& rt, std::uint64_t check);
// Sets the second runtime flag.
void set_runtime_flag(ClientRuntime& rt, bool on);

// ---- Server registry ----

// Registers the server under a new connection generation and starts its task; an entry of the
// same server is ended first.
Result<std::uint64_t, DeliveryError> connect_server(ClientRuntime& rt,
                                                    const ServerConnectRequest& server,
                                                    std::optional<SecretBytes> password,
                                                    bool self_deaf);
void disconnect_server(ClientRuntime& rt, std::string_view server_id);
// Offers one sound cue to the server's driver; dropped when it does not fit.
void send_server_signal(ClientRuntime& rt, std::string_view server_id, std::uint8_t cue);
// Whether the registry still holds the server under that connection generation.
bool is_current_connection(ClientRuntime& rt, std::string_view server_id, std::uint64_t generation);

// ---- Content jobs ----

// The content worker next to the program (or the hooks' choice), located once; none when it
// cannot be located.
std::optional<std::filesystem::path> locate_content_worker(const ClientRuntime& rt);
// Operation 11: renders one text for a target of the connection; the outcome comes back as
// client event 24. Returns at once.
void start_render_job(ClientRuntime& rt, std::string server_id, std::uint64_t generation,
                      std::uint32_t target_kind, std::uint32_t target_id, std::string text);
// Operation 12: turns one image into a checked document for a texture key; client event 25
// when it succeeds, nothing otherwise. Returns at once.
void start_content_job(ClientRuntime& rt, std::string server_id, std::uint64_t generation,
                       std::string key, Bytes image);

// ---- Crypto worker ----

// Carries one request of the desktop's to the crypto worker in a task of its own and posts the
// outcome as client event 1; returns at once.
void spawn_crypto_request(ClientRuntime& rt, session::crypto::CryptoRequest request);

// Puts a sound byte for the media task; a value that is not one byte is dropped.
void send_media_control(ClientRuntime& rt, std::int32_t value);

}  // namespace marvek::client::native

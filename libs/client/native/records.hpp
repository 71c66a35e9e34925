#pragma once

// What the client runtime's channels carry and the shared records it hands its tasks. The tasks
// that read most of these (storage supervision, chat rendering, media, link previews, history)
// are stand-ins for now: the records hold what the runtime itself fills in, and the channels,
// their bounds and their owners are the real ones.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "client/client/update_records.hpp"
#include "client/native/history/coordinator.hpp"
#include "client/native/storage/commands.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/events.hpp"

namespace marvek::client::native {

namespace connection = session::connection;

inline constexpr std::size_t kClientEventCapacity = 512;
inline constexpr std::size_t kStorageRequestCapacity = 128;
inline constexpr std::size_t kChatRenderCapacity = 64;
inline constexpr std::size_t kVoicePacketCapacity = 1'024;
// The media control channel never refuses an item; a deque grows as needed.
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t kCommandCapacity = 32;
inline constexpr std::size_t kSignalCapacity = 8;
inline constexpr std::size_t kMaxServers = 8;

// A record the desktop's event pump applies itself rather than through the client model. Its
// contents belong to the desktop; the runtime only hands it across.
struct PumpRecord {
  std::string text;
  friend bool operator==(const PumpRecord&, const PumpRecord&) = default;
};

// The runtime's record to the desktop; the kind byte comes first. The server events of a
// connection carry its generation and server id. Kind 0 holds any update whole; kinds 3 to 26
// hold the one update kind their number stands for, built by the task that reports it.
struct ClientEvent {
  std::uint8_t kind = 0;
  std::uint64_t generation = 0;
  std::string server_id;
  std::optional<connection::SessionEvent> event;  // kind 2
  std::string text;
  std::optional<marvek::client::client::ClientUpdate> update;  // kinds 0 and 3 to 26
  std::optional<PumpRecord> record;                            // kind 1
  std::optional<storage::HistoryEvent> history;                // kind 27
};

// A search of the local history: the servers' history keys, optionally one conversation's key,
// and the query text.
struct SearchRequest {
  std::vector<std::string> server_keys;
  std::optional<std::string> conversation_key;
  std::string query;
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// A request to the storage supervision task; a search carries its request.
struct StorageRequest {
  std::uint8_t kind = 0;
  std::string server_id;
  std::uint64_t generation = 0;
  Bytes payload;
  std::optional<SearchRequest> search;
};

// A received message or edit waiting for its body to be rendered.
struct ChatRenderEntry {
  std::string server_id;
  std::uint64_t generation = 0;
  std::string body;
  // Who sent it, as filed in the local history, and when (Unix ms).
  std::string author;
  std::int64_t time_ms = 0;
  // Ties the record to the connection attempt that received it.
  std::string connection_key;
  bool server_history = false;
};

// One encoded 20 ms capture frame from the media task for one server, made under a voice
// revision.
struct VoicePacket {
  Bytes opus;
  std::uint64_t revision = 0;
  bool terminator = false;
};

inline constexpr std::size_t kVoiceLinkCapacity = 64;

// What the sound cues of a voice-state change are.
enum class SoundCue : std::uint8_t {
  Muted = 4,
  Unmuted = 5,
  Deafened = 6,
  Undeafened = 7,
  None = 0xFF
};

// An item for the media task. A driver registers its server's voice link when the server has
// synchronised (Register, with the link's sending end), reports every voice-state change
// (Update), and the server's end (ServerEnded); Sound and MuteSound carry one sound byte.
struct MediaControl {
  enum class Kind : std::uint8_t {
    Register = 0,
    Update = 1,
    ServerEnded = 2,
    Sound = 3,
    MuteSound = 4
  };
  Kind kind = Kind::ServerEnded;
  std::uint64_t generation = 0;
  std::string server_id;
  std::uint8_t sound = 0;
  // Register and Update: the server's voice state.
  std::optional<connection::Sender<VoicePacket>> link;  // Register only
  SoundCue cue = SoundCue::None;                        // Update only
  std::uint64_t revision = 0;
  std::uint32_t bitrate = 0;
  std::uint8_t loss = 0;
  bool voice_allowed = false;
  bool self_mute = false;
  bool self_deaf = false;
};

// One received voice frame for playback.
struct PlaybackFrame {
  std::string server_id;
  Bytes opus;
  std::uint64_t sequence = 0;
  std::uint64_t generation = 0;
  std::uint32_t session = 0;
  float gain = 1.0F;
  bool terminator = false;
};

// The link preview the composer wants fetched now, if any.
struct PreviewRequest {
  std::uint64_t number = 0;
  std::string server_id;
  std::string link;
  friend bool operator==(const PreviewRequest&, const PreviewRequest&) = default;
};

// What the link-preview slot holds: the request with the content worker it is to run in,
// located when it was stored.
struct PreviewTarget {
  PreviewRequest request;
  std::filesystem::path content_worker;
  friend bool operator==(const PreviewTarget&, const PreviewTarget&) = default;
};

// What the content-rendering jobs share.
struct JobState {
  std::mutex mutex;
};

// The identity service the runtime starts once and hands every connection.
struct IdentityService {
  std::filesystem::path crypto_store;
  std::filesystem::path worker;
};

using EventSender = connection::Sender<ClientEvent>;
using EventReceiver = connection::Receiver<ClientEvent>;

}  // namespace marvek::client::native

#pragma once

// What the client runtime's channels carry and the shared records it hands its tasks. The tasks
// that read most of these (storage supervision, chat rendering, media, link previews, history)
// are stand-ins for now: the records hold what the runtime itself fills in, and the channels,
// their bounds and their owners are the real ones.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "client/client/update_records.hpp"
#include "client/native/history/coordinator.hpp"
#include "client/native/storage/commands.hpp"
#include "ipc/host.hpp"
#include "ipc/media/live.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/history.hpp"
#include "link-preview/card/card.hpp"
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

// What one of the desktop's own crypto worker requests came back with: the reply as the worker
// sent it, or the display text of the failure.
using CryptoOutcome = std::variant<ipc::records::crypto::CryptoReply, std::string>;

// A record the desktop's event pump applies itself rather than through the client model. Its
// contents belong to the desktop; the runtime only hands it across.
struct PumpRecord {
  std::string text;
  std::optional<CryptoOutcome> crypto;  // a crypto request's outcome
  friend bool operator==(const PumpRecord&, const PumpRecord&) = default;
};

using ipc::records::Document;

// Where a conversation's messages live in the local history: the server's history key and the
// conversation's storage key.
struct HistoryPlacement {
  std::string server;
  std::string channel;
  friend bool operator==(const HistoryPlacement&, const HistoryPlacement&) = default;
};

// One message of a rendered history page, as the timeline shows it.
struct TimelineMessage {
  std::optional<std::uint64_t> seq;
  std::optional<std::uint64_t> server_seq;
  std::optional<std::uint64_t> edited_ms;
  std::string display_name;
  std::string text;
  std::uint64_t sent_ms = 0;
  Document document;
  std::optional<std::uint32_t> author_id;
  std::uint64_t deleted_ms = 0;
  // None when not deleted, else whether the deletion was a moderation (reason 1).
  std::optional<bool> deletion;
  std::uint16_t flags = 0;
  friend bool operator==(const TimelineMessage&, const TimelineMessage&) = default;
};

// An edit or deletion a recovered page carries for a message already shown.
struct HistoryEdit {
  std::string text;
  Document document;
  std::uint64_t edited_ms = 0;
  friend bool operator==(const HistoryEdit&, const HistoryEdit&) = default;
};
struct HistoryDeletion {
  std::uint64_t deleted_ms = 0;
  bool moderated = false;  // delete reason 1
  friend bool operator==(const HistoryDeletion&, const HistoryDeletion&) = default;
};
struct HistoryChange {
  HistoryKey conversation{};
  std::optional<HistoryPlacement> placement;
  std::uint64_t target = 0;
  std::variant<HistoryEdit, HistoryDeletion> change;
  friend bool operator==(const HistoryChange&, const HistoryChange&) = default;
};

// A rendered page for the desktop (client events 10 and 12), with both continuation cursors.
struct HistoryPageReady {
  std::uint32_t request_kind = 0;
  PageContext context;
  std::vector<TimelineMessage> messages;
  std::optional<std::uint64_t> earlier;
  std::optional<std::uint64_t> later;
  friend bool operator==(const HistoryPageReady&, const HistoryPageReady&) = default;
};

// The edits and deletions a recovery page brought, with the page's summary.
struct RecoveredChanges {
  PageContext context;
  bool recovery = false;
  std::vector<HistoryChange> changes;
  std::uint64_t newest = 0;
  std::size_t encoded_length = 0;
  std::uint64_t head = 0;
  friend bool operator==(const RecoveredChanges&, const RecoveredChanges&) = default;
};

// A local history page with its rows rendered (client event 10).
struct LocalPageReady {
  storage::RenderJob page;
  // One per row: none for a row whose body is not shown.
  std::vector<std::optional<Document>> documents;
};

// The outcome of one link-preview fetch: a card, nothing to show, or a failure kind.
namespace preview_outcome {
struct Card {
  ::marvek::link_preview::card::LinkPreviewCard card;
};
struct Nothing {};
struct Failed {
  std::uint8_t kind = 0;
};
}  // namespace preview_outcome
using PreviewOutcome =
    std::variant<preview_outcome::Card, preview_outcome::Nothing, preview_outcome::Failed>;

// A fetched preview for the desktop (client event 0), with the request number it answers.
struct PreviewReady {
  std::uint64_t number = 0;
  PreviewOutcome outcome;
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
  // Kinds 21 and 23: the media worker's report whole, beside the model's summary in `update`.
  std::optional<ipc::media::MediaEvent> media;
  // The page request a history page or its failure answers (kinds 10, 12 and 17).
  std::optional<PageContext> page_context;
  std::optional<HistoryPageReady> page;       // kinds 10 and 12 of a server page
  std::optional<LocalPageReady> local_page;   // kind 10 of a local page
  std::optional<RecoveredChanges> recovered;  // kind 0 with a recovery batch
  // Kind 24: the rendered text or the failure; kind 25: the checked image document.
  std::optional<Result<ipc::host::Rendered, ipc::host::WorkerError>> rendered;
  std::optional<Document> document;
  std::optional<PreviewReady> preview;  // kind 0 with a link-preview result
};

// A search of the local history: the servers' history keys, optionally one conversation's key,
// and the query text; its results come back with the token.
struct SearchRequest {
  std::vector<std::string> server_keys;
  std::optional<std::string> conversation_key;
  std::string query;
  std::uint64_t token = 0;
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// An edit or deletion of one message of a server conversation, as the server confirmed it.
struct MessageChangeItem {
  HistoryKey conversation{};
  std::uint64_t target = 0;
  std::optional<std::string> content;  // none: a deletion
  std::uint64_t time_ms = 0;
  bool moderated = false;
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
  // The body's format: 0 Markdown, 1 markup.
  std::uint8_t format = 0;
  // Set for an edit (with its new text) or a deletion (without) of a stored message, which is
  // applied to the local history instead of stored.
  std::optional<MessageChangeItem> change;
  // Where a received message belongs (storage/chat_handover.hpp); none for a change.
  std::shared_ptr<ChatOrigin> origin;
};

// A request to the storage supervision task; a search carries its request.
struct StorageRequest {
  std::uint8_t kind = 0;
  std::string server_id;
  std::uint64_t generation = 0;
  Bytes payload;
  std::optional<SearchRequest> search;
  // Kind 0 (store a received message) and kind 4 (apply a confirmed change): the item with its
  // rendered body, when it could be rendered.
  std::optional<ChatRenderEntry> entry;
  std::optional<Document> document;
  // Kind 5: server messages for the local history; kind 6: edits and deletions to apply.
  std::vector<ipc::records::ServerHistoryMessage> history;
  std::vector<HistoryChange> changes;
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
// (Update), and the server's end (ServerEnded); Sound and MuteSound carry one sound byte;
// Silence names a sender whose voice was played until the user muted it for themselves.
struct MediaControl {
  enum class Kind : std::uint8_t {
    Register = 0,
    Update = 1,
    ServerEnded = 2,
    Sound = 3,
    MuteSound = 4,
    Silence = 5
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
  std::uint32_t session = 0;  // Silence only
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

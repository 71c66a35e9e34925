#pragma once

// The completions of attaching and of file transfer, run as updates of the Desktop when the
// platform's file chooser, the path checks or a transfer worker answer: the chooser's failure
// in the attach note, each transfer's worker events folded into its offer or download, and a
// waiting download started at the place the user chose. Failures the user sees are one
// sentence: the attach note of the offer's conversation, or the download's state.
//
// The offers and downloads are held beside the Desktop (`TransferEntries`, kept by the program's
// offer call, transfer/offers); the steps that module owns (announcing an offer, the receive
// job) are hooks there.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "attachments/records.hpp"
#include "base/sync/channel.hpp"
#include "ipc/transfer/transfer_protocol.hpp"
#include "state/desktop.hpp"
#include "transfer/offer_key.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::compose {

// A chooser that went away without answering.
inline constexpr std::string_view kChooserNoAnswer = "the desktop portal gave no answer";
inline constexpr std::string_view kWorkerStopped = "The transfer worker stopped.";
inline constexpr std::string_view kOfferFailed = "Could not offer {}: {}";
inline constexpr std::size_t kSanitizedNameChars = 200;
inline constexpr std::size_t kTransferControlCapacity = 4;
inline constexpr std::size_t kTransferUpdateCapacity = 32;

// The platform's file chooser failed: with a server selected, the attach note of the selected
// conversation names the error; redraws.
void apply_chooser_failure(state::Desktop& desktop, std::string_view error,
                           ui::Context<state::Desktop>& cx);

// At most 200 characters of a peer's text, without C0 and C1 controls (invalid UTF-8 replaced).
std::string sanitize_name(std::string_view text);

// One update of a transfer, in order: the worker's own events, then its end (an error text when
// a download failed) and a received file that could not be written to its place.
namespace update {
using ipc::transfer::event::Code;
using ipc::transfer::event::Data;
using ipc::transfer::event::Failed;
using ipc::transfer::event::Finished;
using ipc::transfer::event::Progress;
using ipc::transfer::event::Started;
struct Ended {
  std::optional<std::string> text;
  friend bool operator==(const Ended&, const Ended&) = default;
};
struct NotSaved {
  std::string text;
  friend bool operator==(const NotSaved&, const NotSaved&) = default;
};
}  // namespace update
using TransferUpdate =
    std::variant<update::Code, update::Started, update::Progress, update::Data, update::Finished,
                 update::Failed, update::Ended, update::NotSaved>;

using ControlSender = sync::Sender<ipc::transfer::TransferRequest>;
using ControlReceiver = sync::Receiver<ipc::transfer::TransferRequest>;

struct ReceiverProgress {
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ReceiverProgress&, const ReceiverProgress&) = default;
};

struct OfferEntry {
  std::uint64_t id = 0;
  std::string name;
  attachments::Target conversation;
  std::uint64_t size = 0;
  // None for the built-in rendezvous server.
  std::optional<std::string> rendezvous;
  bool direct = true;
  std::optional<std::string> code;
  std::vector<std::string> codes;
  std::map<std::uint32_t, ReceiverProgress> receivers;
  std::uint32_t completed = 0;
  std::optional<std::string> last_error;
  // The last error was the worker's own, of no receiver (the rendezvous server out of reach):
  // the next code it announces shows it past.
  bool worker_error = false;
  bool ended = false;
  // Ended because relay-only privacy was switched on while it could still connect directly.
  bool stopped_for_relay_only = false;
  bool announced = false;
  // A composer's file until the worker reports its first code, when the offer task takes a
  // staged copy over: given back to its composer if the offer fails first, else (a staged copy)
  // discarded when it stops.
  std::optional<attachments::Attachment> file;
  std::optional<ControlSender> control;
  ui::Task<void> task;
  // The runtime task that reads the worker's events.
  runtime::Task<void> worker;
};

// A download's state; the alternative's index is its number.
namespace download {
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
struct Receiving {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Receiving&, const Receiving&) = default;
};
// Copying the staging file to a newly chosen place.
struct Saving {
  friend bool operator==(const Saving&, const Saving&) = default;
};
struct Saved {
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The file arrived but could not be written to its place; the staging file stays.
struct SaveFailed {
  std::string text;
  friend bool operator==(const SaveFailed&, const SaveFailed&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
}  // namespace download
using DownloadState =
    std::variant<download::Starting, download::Receiving, download::Saving, download::Saved,
                 download::Failed, download::SaveFailed, download::Cancelled>;

struct DownloadEntry {
  std::uint64_t id = 0;
  DownloadState state;
  transfer::OfferMessageKey message;
  std::filesystem::path target;
  // The file at `target` existed when the save dialog answered, which asked the user to replace
  // it: the saved file takes its place.
  bool replace = false;
  // The code of the offer it was started for.
  std::optional<std::string> code;
  // The staging file in the profile's cache.
  std::filesystem::path partial;
  bool direct = true;
  std::optional<ControlSender> control;
  // Shared with the download task: set by a cancel, it stops the copy to the target.
  std::shared_ptr<std::atomic<bool>> cancelled;
  ui::Task<void> task;
  runtime::Task<void> worker;
};

struct TransferEntries;

// The transfer module's steps: an offer's announcement or withdrawal (queued, no duplicates),
// and the copy of a download's staging file to a new place, reporting on the given sender.
struct TransferHooks {
  std::function<void(state::Desktop&, TransferEntries&, std::uint64_t,
                     ui::Context<state::Desktop>&)>
      queue_offer_notice;
  std::function<void(state::Desktop&, const DownloadEntry&, sync::Sender<TransferUpdate>)>
      start_resave;
};

struct TransferEntries {
  std::vector<OfferEntry> offers;
  std::vector<DownloadEntry> downloads;
  // The last id handed out, to offers and downloads alike; the first is 1.
  std::uint64_t next_transfer_id = 0;
  // Offers whose announcement or withdrawal is due, oldest first, each at most once; when the
  // last message went out, and the one pending timer that posts again.
  std::deque<std::uint64_t> notice_queue;
  std::optional<ui::Instant> last_notice;
  ui::Task<void> notice_timer;
  TransferHooks hooks;
  // Stops the workers still running and deletes the staging files kept for a new place: nothing
  // reaches them once the entries go.
  ~TransferEntries();
};

// One update for transfer `id`: the offers are searched first, then the downloads; an id in
// neither is ignored. Redraws.
void apply_transfer_update(state::Desktop& desktop, TransferEntries& entries, std::uint64_t id,
                           TransferUpdate update, ui::Context<state::Desktop>& cx);

// A composer's attachment that could not be offered (a staged copy, a prepared original found
// nowhere else, or a file of the user's) goes back to the composer of its conversation, as it
// was there (an image keeps its source, so another quality can prepare it again), in front of
// what was attached since; without that conversation a staged copy is discarded.
void give_back_unoffered(state::Desktop& desktop, const attachments::Target& conversation,
                         attachments::Attachment attachment);

// Ends an offer once: its control channel, task and receivers go; with an error the attach
// note of its conversation says "Could not offer {name}: {error}", the staged copy it still
// holds is given back and the offer is stopped; an announced offer queues its notice.
void end_offer(state::Desktop& desktop, TransferEntries& entries, std::uint64_t id,
               std::optional<std::string> error, ui::Context<state::Desktop>& cx);

// Sends Stop on the entry's control channel and closes it; an offer is marked ended once, and
// an announced one queues its withdrawal; a download is cancelled, and its task cleans up.
void stop_transfer(state::Desktop& desktop, TransferEntries& entries, std::uint64_t id,
                   ui::Context<state::Desktop>& cx);

// Sends Stop on a download's control channel and closes it, and nothing more: its task ends the
// download as the worker's last events say, so a file whose bytes are all in is still saved.
void stop_download_worker(TransferEntries& entries, std::uint64_t id);

// Follows the updates of transfer `id` on the UI executor until the channel closes and drains,
// the entries or the Desktop are gone, or the entry drops the task.
ui::Task<void> follow_transfer(state::Desktop& desktop, std::weak_ptr<TransferEntries> entries,
                               std::uint64_t id, sync::Receiver<TransferUpdate> updates,
                               ui::Context<state::Desktop>& cx);

// Whether saving at `chosen`, a path the save dialog answered with, replaces a file there: the
// dialog asks the user before it gives a file that exists.
bool replace_confirmed(const std::filesystem::path& chosen);

// The save dialog's path for a download whose file could not be written: the staging file is
// copied there (Saving) and followed. Nothing for a download in any other state.
void resave_at_chosen_place(state::Desktop& desktop,
                            const std::shared_ptr<TransferEntries>& entries, std::uint64_t id,
                            std::filesystem::path path, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::compose

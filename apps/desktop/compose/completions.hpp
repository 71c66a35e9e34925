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
#include "ui/ui.hpp"

namespace marvek::desktop::compose {

// The platform's chooser answers nothing when it failed; the error itself is in its log.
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
// a download failed) and the name a download's sender offered.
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
struct OfferedName {
  std::string name;
  friend bool operator==(const OfferedName&, const OfferedName&) = default;
};
}  // namespace update
using TransferUpdate =
    std::variant<update::Code, update::Started, update::Progress, update::Data, update::Finished,
                 update::Failed, update::Ended, update::OfferedName>;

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
  bool ended = false;
  bool announced = false;
  std::optional<ControlSender> control;
  ui::Task<void> task;
  // The runtime task that reads the worker's events.
  runtime::Task<void> worker;
};

// A download's state; the alternative's index is its number (1 receiving, 2 started at a chosen
// place, 3 saved, 4 failed, 5 waiting for a save location, 6 stopped).
namespace download {
struct Asked {
  friend bool operator==(const Asked&, const Asked&) = default;
};
struct Receiving {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Receiving&, const Receiving&) = default;
};
struct Started {
  friend bool operator==(const Started&, const Started&) = default;
};
struct Saved {
  std::filesystem::path target;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Waiting {
  std::string name;
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace download
using DownloadState =
    std::variant<download::Asked, download::Receiving, download::Started, download::Saved,
                 download::Failed, download::Waiting, download::Stopped>;

struct DownloadEntry {
  std::uint64_t id = 0;
  DownloadState state;
  std::filesystem::path target;
  std::string code;
  std::optional<ControlSender> control;
  ui::Task<void> task;
  runtime::Task<void> worker;
};

struct TransferEntries;

// The transfer module's steps: an offer's announcement or withdrawal (queued, no duplicates),
// and the receive job of a download (the worker run with its code and target) given the
// control channel's receiving end and the sending end of the download's updates.
struct TransferHooks {
  std::function<void(state::Desktop&, TransferEntries&, std::uint64_t,
                     ui::Context<state::Desktop>&)>
      queue_offer_notice;
  std::function<void(state::Desktop&, const DownloadEntry&, ControlReceiver,
                     sync::Sender<TransferUpdate>)>
      start_receive;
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
};

// One update for transfer `id`: the offers are searched first, then the downloads; an id in
// neither is ignored. Redraws.
void apply_transfer_update(state::Desktop& desktop, TransferEntries& entries, std::uint64_t id,
                           TransferUpdate update, ui::Context<state::Desktop>& cx);

// Ends an offer once: its control channel, task and receivers go; with an error the attach
// note of its conversation says "Could not offer {name}: {error}" and the offer is stopped; an
// announced offer queues its notice.
void end_offer(state::Desktop& desktop, TransferEntries& entries, std::uint64_t id,
               std::optional<std::string> error, ui::Context<state::Desktop>& cx);

// Sends Stop on the entry's control channel and closes it; an offer is marked ended once, and
// an announced one queues its withdrawal; a download is stopped (state 6).
void stop_transfer(state::Desktop& desktop, TransferEntries& entries, std::uint64_t id,
                   ui::Context<state::Desktop>& cx);

// Follows the updates of transfer `id` on the UI executor until the channel closes and drains,
// the entries or the Desktop are gone, or the entry drops the task.
ui::Task<void> follow_transfer(state::Desktop& desktop, std::weak_ptr<TransferEntries> entries,
                               std::uint64_t id, sync::Receiver<TransferUpdate> updates,
                               ui::Context<state::Desktop>& cx);

// The save dialog's path for a download waiting for one (state 5): it starts there (state 2)
// with a new control channel, its receive job and the task that follows it. Nothing for any
// other download.
void start_at_chosen_place(state::Desktop& desktop, const std::shared_ptr<TransferEntries>& entries,
                           std::uint64_t id, std::filesystem::path path,
                           ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::compose

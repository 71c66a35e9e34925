#pragma once

// Downloading an offered file: the save dialog's place, a transfer worker
// without a file, and a runtime task that writes the worker's bytes to a
// staging file in the profile's cache, checks their count against what the
// sender announced and copies the file to its place. The worker itself never
// touches the user's files.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/sync/channel.hpp"
#include "compose/completions.hpp"
#include "core/message_text.hpp"
#include "sandbox/host.hpp"
#include "session/workers/transfer.hpp"
#include "state/desktop.hpp"
#include "transfer/offer_key.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::transfer {

inline constexpr std::string_view kStagingFolder = "downloads";
inline constexpr std::string_view kDifferentRendezvous =
    "This file uses a different rendezvous server. Configure that server "
    "before downloading in "
    "relay-only mode.";
inline constexpr std::string_view kCannotWrite = "Cannot write {}: {}";
inline constexpr std::string_view kDidNotStart = "The transfer did not start.";
inline constexpr std::string_view kGarbage = "The transfer worker sent garbage.";
inline constexpr std::string_view kMoreData = "More data arrived than was offered.";
inline constexpr std::string_view kEndedEarly = "The transfer ended early.";
inline constexpr std::string_view kDownloadStopped = "The transfer stopped.";
inline constexpr std::string_view kCannotSave = "Cannot save {}: {}";
inline constexpr std::string_view kFolderDisconnected =
    "Cannot save {}: the folder is disconnected";

// Removes the staging files in the cache's staging folder that a run which
// ended without its quit (killed, crashed) left behind, since no later run can
// reach them; those of this process, and of one still running (another
// profile on the same cache), stay. Returns how many went.
std::size_t remove_stale_staging(const std::filesystem::path& cache);

// What the worker may accept of an offer of n bytes: n + n/16 + 1024,
// saturating.
std::uint64_t allowed_size(std::uint64_t offered);
// HOME's (else USERPROFILE's) "Downloads" when it is a folder, else that home;
// without either, TMPDIR or "/tmp".
std::filesystem::path downloads_dir(const sandbox::Host& host = sandbox::system_host());

// One download per offer message: an earlier one of the same key is replaced.
// Nothing without a code; a foreign rendezvous server in relay-only mode is
// refused with a status.
void start_download(state::Desktop& desktop,
                    const std::shared_ptr<compose::TransferEntries>& entries,
                    const sandbox::Host& host, OfferMessageKey key,
                    core::message_text::FileOffer offer, std::filesystem::path target,
                    ui::Context<state::Desktop>& cx, bool replace = false);

// The runtime task of one download; file work runs on `pool`. It ends with
// Ended (a failure's text, the staging file deleted) or with finish_download's
// update; a second Started, or one above the place's `allowed`, fails it. Once
// the place's `cancelled` is set (a cancelled or replaced download) the copy to
// the target stops and the staging file is deleted.
// Where a download is staged and saved. The tasks take it boxed: GCC 12 relocates by-value
// coroutine parameters bitwise, which breaks a path's short string.
struct DownloadPlace {
  std::filesystem::path partial;
  std::filesystem::path target;
  // Set by a cancel or a replacing download (none: never cancelled). The copy to the target
  // stops only for it: when the program quits, the copy of a file already received runs to its
  // end, as the runtime waits for blocking work, so the file is kept.
  std::shared_ptr<std::atomic<bool>> cancelled;
  // The most bytes the worker may announce: allowed_size of the offer's size (a re-save receives
  // nothing).
  std::uint64_t allowed = 0;
  // The user confirmed replacing the file at `target` (see DownloadEntry::replace).
  bool replace = false;
};
boost::asio::awaitable<void> download_task(sync::Receiver<session::workers::TransferEvent> events,
                                           sync::Sender<compose::TransferUpdate> updates,
                                           std::shared_ptr<const DownloadPlace> place,
                                           boost::asio::thread_pool::executor_type pool);
// Copies the staging file to a new `target` (never over an existing file; with
// `replace`, which the user confirmed, it takes an existing file's place at once
// when the copy is complete) and deletes it; a failed copy leaves the staging
// file and no target (an existing one untouched). Blocking.
// `stopped`, asked before the copy and between its chunks, ends it as a failed
// copy ends.
compose::TransferUpdate finish_download(const std::filesystem::path& partial,
                                        const std::filesystem::path& target,
                                        const std::function<bool()>& stopped = {},
                                        bool replace = false);
boost::asio::awaitable<void> resave_task(std::shared_ptr<const DownloadPlace> place,
                                         sync::Sender<compose::TransferUpdate> updates,
                                         boost::asio::thread_pool::executor_type pool);

}  // namespace marvek::desktop::transfer

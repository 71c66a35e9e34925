#pragma once

// The Desktop's background services: one task on the async runtime each, started with copies of
// everything it needs, its blocking steps on the runtime's blocking pool, its untrusted bytes
// parsed by a sandboxed content worker, and ending with exactly one DesktopEvent on the Desktop
// event channel (waiting for room; dropped when the Desktop is gone), or none for an icon refresh
// that another one already covers. A service never touches the Desktop.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "ipc/host/content_host.hpp"
#include "jobs/icon_fetch.hpp"
#include "services/content_worker.hpp"
#include "state/desktop_event.hpp"

namespace marvek::desktop::services {

using EventSender = sync::Sender<state::DesktopEvent>;

// The icon fetches of one program. A fetch may wait on an unanswering host for up to a minute,
// so only one at a time holds a blocking-pool thread: the other three stay free for file jobs,
// attachments and downloads, while icons, checked weekly at most, just wait their turn. A server
// whose fetch for the same host is under way is not fetched again until that one ends.
class IconFetches {
 public:
  static constexpr std::size_t kPermits = 1;
  IconFetches();
  // Marks the server and host as being fetched; false when they already are.
  bool begin(const std::string& server_id, const std::string& host);
  void end(const std::string& server_id, const std::string& host);
  // Waits for a permit; false when none can be had.
  boost::asio::awaitable<bool> acquire();
  void release();

 private:
  explicit IconFetches(std::pair<sync::Sender<char>, sync::Receiver<char>> permits);

  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> running_;
  sync::Sender<char> slots_;  // one item per permit taken
  sync::Receiver<char> taken_;
};

// The program's one set of icon fetches.
std::shared_ptr<IconFetches> program_icon_fetches();

// What every service reads besides its own inputs. The defaults are the program's; tests point
// them elsewhere.
struct ServiceContext {
  runtime::Runtime* runtime = nullptr;  // its blocking pool runs the jobs
  std::optional<std::filesystem::path> worker = content_worker_location();
  ipc::host::Timings timings;
  std::function<std::optional<Bytes>(std::string)> fetch_icon;  // empty: fetch_server_icon
  std::shared_ptr<IconFetches> icon_fetches = program_icon_fetches();
};

// The attachment permits of one Desktop: at most two preparations at once, the others waiting
// for a permit. Once closed, waiting and later preparations fail with "semaphore closed".
class AttachmentPermits {
 public:
  static constexpr std::size_t kPermits = 2;
  AttachmentPermits();
  // Waits for a permit; false once closed.
  boost::asio::awaitable<bool> acquire();
  void release();
  void close();

 private:
  std::mutex mutex_;
  std::optional<sync::Sender<char>> slots_;  // one item per permit taken
  std::optional<sync::Receiver<char>> taken_;
};

struct IconRefresh {
  std::string server_id;
  std::string host;
};
// ServerIcon with the icon document's first block, or none when nothing usable came back.
// Sends nothing when the same server and host are being fetched already: that fetch reports.
boost::asio::awaitable<void> refresh_server_icon(ServiceContext context, IconRefresh request,
                                                 EventSender events);

struct ViewerImage {
  std::string source;  // a data: URL
  std::uint64_t request_id = 0;
};
// ContentReply for the request with the whole document, or none.
boost::asio::awaitable<void> render_viewer_image(ServiceContext context, ViewerImage request,
                                                 EventSender events);

inline constexpr std::size_t kAttachmentLimit = 8'388'608;

struct AttachmentJob {
  std::uint64_t attachment_id = 0;
  std::variant<std::filesystem::path, Bytes> source;
  std::filesystem::path staging_path;
  std::uint8_t mode = 4;  // 0..2 re-encode to fit, 3 strip metadata, 4 unchanged
  std::uint32_t limit = 0;
  std::shared_ptr<AttachmentPermits> permits;
};
// AttachmentProcessed with the fit, the staged file or the failure text.
boost::asio::awaitable<void> process_attachment(ServiceContext context, AttachmentJob job,
                                                EventSender events);

// Writes the bytes to the staging file on the blocking pool.
boost::asio::awaitable<Result<void, std::string>> store_attachment(ServiceContext context,
                                                                   std::filesystem::path path,
                                                                   Bytes bytes);

// Update(InstallFailed) with "this installation does not update itself".
boost::asio::awaitable<void> run_update_install(ServiceContext context,
                                                state::AvailableUpdate update, EventSender events);

struct ThumbnailJob {
  state::LinkPreviewCard card;
  ipc::records::PreviewJob request;
};
// LinkPreview with the card and the checked thumbnail, or none.
boost::asio::awaitable<void> render_preview_thumbnail(ServiceContext context, ThumbnailJob job,
                                                      EventSender events);

// The checks of replies the services accept.
std::optional<state::RgbaImage> checked_thumbnail(const ipc::records::PreviewOutcome& outcome);
// What is wrong with a fit, if anything: it must keep the byte limit and carry canonical Base64
// in its image tag (else the worker's answer is invalid), and preview with an image block ("the
// thumbnail is missing") that decodes ("the thumbnail is invalid").
std::optional<std::string> fitted_reply_problem(const ipc::records::content_reply::Fitted& fitted,
                                                std::uint32_t limit);
// A stripped file no longer than the Base64 of what was sent, and canonical Base64.
std::optional<Bytes> stripped_bytes(const ipc::records::content_reply::Stripped& stripped,
                                    std::size_t sent);

}  // namespace marvek::desktop::services

/*
 * Runs the desktop's background jobs as coroutines: server icons, viewer images, attachments,
 * update installs and link preview thumbnails. Blocking work goes to the runtime's pool through
 * one wrapper, and image work goes to the content worker as single requests whose replies are
 * checked before use. A job ends by sending one event, with an empty or failed result when a step
 * did not succeed, so the receiver can settle its pending entry; an icon refresh already under way
 * is the exception and sends nothing. Permit classes built on bounded channels limit how many jobs
 * run at once, and scope guards give the permits back.
 */
#include "services/services.hpp"

#include <exception>

#include "document/image.hpp"
#include "ipc/base64.hpp"
#include "ipc/host.hpp"
#include "ipc/host/preview_call.hpp"
#include "jobs/file_jobs.hpp"

namespace marvek::desktop::services {
namespace {

namespace records = ipc::records;
namespace event = state::desktop_event;
using ipc::host::WorkerError;
using state::Block;

// Sends the service's one event; a Desktop that is gone drops it.
boost::asio::awaitable<void> report(EventSender& events, state::DesktopEvent e) {
  // Callers pass their own by-value sender by reference, which stays alive because they await this
  // coroutine before returning.
  auto sending = runtime::send(events, std::move(e));
  (void)co_await std::move(sending);
}

// A rejection carries its own reason, which is shown as it is; other kinds fall back to the
// error's general message.
std::string worker_failure(const WorkerError& error) {
  if (error.kind() == WorkerError::Kind::Rejected) return error.reason();
  return error.message();
}

std::string panic_text(const std::exception& e) { return e.what(); }

// Runs `fn` on the blocking pool; an exception becomes its text.
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>, std::string>> blocking(runtime::Runtime& rt,
                                                                               F fn) {
  using R = std::invoke_result_t<F&>;
  // Exceptions are caught inside the job, on the pool's side. When fn itself returns a Result, the
  // value is nested: the outer error is an exception's text, the inner one is fn's own failure,
  // and callers must check both.
  auto guarded = [fn = std::move(fn)]() mutable -> Result<R, std::string> {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(panic_text(e));
    } catch (...) {
      return fail(std::string("the job failed"));
    }
  };
  auto pending = rt.run_blocking(std::move(guarded));
  co_return co_await std::move(pending);
}

// Dereferences context.worker without a check, so callers test it first. The context is held by
// reference and must outlive the await.
boost::asio::awaitable<Result<records::ContentReply, WorkerError>> one_request(
    const ServiceContext& context, records::ContentRequest request) {
  auto pending =
      ipc::host::run_single_request(*context.worker, std::move(request), context.timings);
  co_return co_await std::move(pending);
}

// The Base64 text inside an image tag of the fit, unescaped and unwrapped.
std::optional<std::string> tag_base64(std::string_view message) {
  // Only these two exact openings and the exact ending below are accepted; another attribute,
  // order or image type makes the whole message invalid.
  constexpr std::string_view kPng = "<img src=\"data:image/png;base64,";
  constexpr std::string_view kJpeg = "<img src=\"data:image/jpeg;base64,";
  std::string_view rest;
  if (message.starts_with(kPng)) {
    rest = message.substr(kPng.size());
  } else if (message.starts_with(kJpeg)) {
    rest = message.substr(kJpeg.size());
  } else {
    return std::nullopt;
  }
  constexpr std::string_view kEnd = "\" />";
  if (!rest.ends_with(kEnd)) return std::nullopt;
  rest.remove_suffix(kEnd.size());
  // For example, AB%2FC%3D becomes AB/C=, and line feeds are dropped. Other characters are copied
  // unchecked, since the caller decodes the result and so finds bad ones.
  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '\n') continue;
    if (c == '%') {
      // Near the end substr yields fewer than three characters, which match no code, so a cut-off
      // escape is refused. The comparison is case-sensitive: %2f is refused too.
      const std::string_view code = rest.substr(i, 3);
      if (code == "%2B") {
        out += '+';
      } else if (code == "%2F") {
        out += '/';
      } else if (code == "%3D") {
        out += '=';
      } else {
        return std::nullopt;
      }
      // Skips two characters here and the third through the loop's own increment.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// The channel works as a counting semaphore: a value in it is a permit in use, and its capacity is
// the number of permits.
AttachmentPermits::AttachmentPermits() {
  auto [tx, rx] = sync::channel<char>(kPermits);
  slots_.emplace(std::move(tx));
  taken_.emplace(std::move(rx));
}

// Returns true once a permit is held; the caller must then call release exactly once. False means
// the permits were closed, and nothing is to be released.
boost::asio::awaitable<bool> AttachmentPermits::acquire() {
  std::optional<sync::Sender<char>> mine;
  {
    std::lock_guard lock(mutex_);
    if (!taken_) co_return false;
    // The sender is copied under the lock and used after it is dropped. Waiting with the mutex
    // held would block release, the very call that makes room.
    mine = *slots_;
  }
  auto sending = runtime::send(*mine, char{1});
  auto sent = co_await std::move(sending);
  co_return sent.has_value();
}

// Taking any one value out frees one slot, as the values are interchangeable. Calling it without a
// permit would free a slot that another job still counts on. After close it does nothing.
void AttachmentPermits::release() {
  std::lock_guard lock(mutex_);
  if (taken_) (void)taken_->try_recv();
}

void AttachmentPermits::close() {
  std::lock_guard lock(mutex_);
  // Dropping the receiver makes later acquire calls return false at the check, and leaves a send
  // still waiting with nobody to receive it.
  taken_.reset();
}

// Delegates so that both ends of one channel can initialise their members from a single pair.
IconFetches::IconFetches() : IconFetches(sync::channel<char>(kPermits)) {}

IconFetches::IconFetches(std::pair<sync::Sender<char>, sync::Receiver<char>> permits)
    : slots_(std::move(permits.first)), taken_(std::move(permits.second)) {}

// True for the first caller of a server and host pair, false while that pair is still running.
// Only a caller that got true may call end.
bool IconFetches::begin(const std::string& server_id, const std::string& host) {
  std::lock_guard lock(mutex_);
  return running_.emplace(server_id, host).second;
}

void IconFetches::end(const std::string& server_id, const std::string& host) {
  std::lock_guard lock(mutex_);
  running_.erase({server_id, host});
}

// Waits without the mutex, as release needs it to free a slot. The receiver lives as long as this
// object, so there is no closed state to test first.
boost::asio::awaitable<bool> IconFetches::acquire() {
  auto sending = runtime::send(slots_, char{1});
  auto sent = co_await std::move(sending);
  co_return sent.has_value();
}

void IconFetches::release() {
  std::lock_guard lock(mutex_);
  (void)taken_.try_recv();
}

// One instance for the whole process, so contexts that use it share the same permits and the same
// set of running refreshes.
std::shared_ptr<IconFetches> program_icon_fetches() {
  static const std::shared_ptr<IconFetches> fetches = std::make_shared<IconFetches>();
  return fetches;
}

// Fetches the icon, lets the worker render it and reports the first block. A failed step leaves
// the item empty, and the event is still sent.
boost::asio::awaitable<void> refresh_server_icon(ServiceContext context, IconRefresh request,
                                                 EventSender events) {
  IconFetches& fetches = *context.icon_fetches;
  // A duplicate leaves without an event; the refresh already running reports for the same pair.
  // The guard below is created only after begin succeeds, so a duplicate never ends the other's
  // entry.
  if (!fetches.begin(request.server_id, request.host)) co_return;
  // Ended however the refresh ends, so that a later refresh fetches again.
  struct Running {
    IconFetches& fetches;
    // Refers to the coroutine's own parameter and is read when the guard is destroyed, so the
    // request's strings must not be moved out earlier; the event below copies them.
    const IconRefresh& request;
    ~Running() { fetches.end(request.server_id, request.host); }
  } running{fetches, request};

  auto fetch = context.fetch_icon;
  if (!fetch) fetch = [](std::string host) { return fetch_server_icon(std::move(host)); };
  std::optional<Bytes> fetched;
  auto acquiring = fetches.acquire();
  if (co_await std::move(acquiring)) {
    // The permit covers the fetch alone: this scope closes before the worker is asked, so
    // rendering does not keep other fetches waiting.
    struct Held {
      IconFetches& fetches;
      ~Held() { fetches.release(); }
    } held{fetches};
    auto fetching =
        blocking(*context.runtime, [fetch, host = request.host] { return fetch(host); });
    auto result = co_await std::move(fetching);
    if (result) fetched = std::move(*result);
  }
  std::optional<Block> item;
  if (fetched && context.worker) {
    records::ContentRequest icon = records::content_request::Icon{ipc::base64::encode(*fetched)};
    auto asking = one_request(context, std::move(icon));
    auto reply = co_await std::move(asking);
    if (reply) {
      auto document = ipc::host::check_render_reply(std::move(*reply));
      if (document && !document->blocks.empty()) item = std::move(document->blocks.front());
    }
  }
  state::DesktopEvent done = event::ServerIcon{request.server_id, request.host, std::move(item)};
  auto reporting = report(events, std::move(done));
  co_await std::move(reporting);
}

boost::asio::awaitable<void> render_viewer_image(ServiceContext context, ViewerImage request,
                                                 EventSender events) {
  // Empty means that no valid document came back, while a present but empty list means a valid
  // document without blocks.
  std::optional<std::vector<Block>> items;
  if (context.worker) {
    records::ContentRequest data = records::content_request::DataUrl{std::move(request.source)};
    auto asking = one_request(context, std::move(data));
    auto reply = co_await std::move(asking);
    if (reply) {
      auto document = ipc::host::check_render_reply(std::move(*reply));
      if (document) items = std::move(document->blocks);
    }
  }
  state::DesktopEvent done = event::ContentReply{request.request_id, std::move(items)};
  auto reporting = report(events, std::move(done));
  co_await std::move(reporting);
}

boost::asio::awaitable<Result<void, std::string>> store_attachment(ServiceContext context,
                                                                   std::filesystem::path path,
                                                                   Bytes bytes) {
  auto writing =
      blocking(*context.runtime, [path = std::move(path), bytes = std::move(bytes)]() mutable {
        return attachments::write_staged_file(std::move(path), std::move(bytes));
      });
  auto written = co_await std::move(writing);
  // The outer error is the text of an exception; otherwise the result of the write itself, success
  // or failure, is passed on.
  if (!written) co_return fail(std::move(written).error());
  co_return std::move(*written);
}

namespace {

// Gets the bytes, then follows the mode: up to 2 asks the worker for a fitted image and stores
// nothing, 3 strips metadata and then stores, 4 stores the bytes as they came. Both parameters are
// references into the caller's frame, and the job's bytes are moved out, so a job can be prepared
// only once.
boost::asio::awaitable<state::AttachmentOutcome> prepare(const ServiceContext& context,
                                                         AttachmentJob& job) {
  using state::attachment_outcome::Failed;
  using state::attachment_outcome::Fitted;
  using state::attachment_outcome::Staged;
  if (!context.worker) co_return Failed{"images need the content worker, which is missing"};

  Bytes bytes;
  const bool from_file = std::holds_alternative<std::filesystem::path>(job.source);
  if (from_file) {
    auto reading = blocking(*context.runtime, [path = std::get<std::filesystem::path>(job.source)] {
      return read_limited_file(path);
    });
    auto read = co_await std::move(reading);
    // First an exception's text, then the read's own error; only after both checks does the double
    // dereference below reach the bytes.
    if (!read) co_return Failed{std::move(read).error()};
    if (!*read) co_return Failed{std::move(*read).error()};
    bytes = std::move(**read);
  } else {
    bytes = std::move(std::get<Bytes>(job.source));
  }
  // Mode 4 is exempt from this limit. The check comes before encoding, so an oversized image is
  // never turned into Base64 or sent to the worker.
  if (job.mode != 4 && bytes.size() > kAttachmentLimit) co_return Failed{"it is larger than 8 MB"};

  if (job.mode <= 2) {
    records::ContentRequest fit = records::content_request::FitImage{
        ipc::base64::encode(bytes), job.limit, static_cast<records::FitSize>(job.mode)};
    auto asking = one_request(context, std::move(fit));
    auto reply = co_await std::move(asking);
    if (!reply) co_return Failed{worker_failure(reply.error())};
    auto* fitted = std::get_if<records::content_reply::Fitted>(&*reply);
    // A reply of another kind counts as an invalid response, even though the request itself
    // succeeded.
    if (fitted == nullptr) co_return Failed{worker_failure(WorkerError::invalid_response())};
    if (auto problem = fitted_reply_problem(*fitted, job.limit)) co_return Failed{*problem};
    co_return Fitted{std::move(fitted->message), std::move(fitted->preview)};
  }
  if (job.mode == 3) {
    // Remembered as the upper bound for the stripped reply, because bytes is replaced further
    // down.
    const std::size_t sent = bytes.size();
    records::ContentRequest strip =
        records::content_request::StripMetadata{ipc::base64::encode(bytes)};
    auto asking = one_request(context, std::move(strip));
    auto reply = co_await std::move(asking);
    if (!reply) co_return Failed{worker_failure(reply.error())};
    auto* stripped = std::get_if<records::content_reply::Stripped>(&*reply);
    std::optional<Bytes> clean;
    if (stripped != nullptr) clean = stripped_bytes(*stripped, sent);
    if (!clean) co_return Failed{worker_failure(WorkerError::invalid_response())};
    bytes = std::move(*clean);
  }
  // A copy is handed over because the outcome below reports the same path again.
  std::filesystem::path target = job.staging_path;
  auto storing = store_attachment(context, std::move(target), std::move(bytes));
  auto stored = co_await std::move(storing);
  if (!stored) co_return Failed{std::move(stored).error()};
  co_return Staged{job.staging_path};
}

}  // namespace

boost::asio::awaitable<void> process_attachment(ServiceContext context, AttachmentJob job,
                                                EventSender events) {
  // This outcome stands when the job has no permits object or the permits were closed before one
  // was obtained.
  state::AttachmentOutcome outcome = state::attachment_outcome::Failed{"semaphore closed"};
  bool permitted = false;
  if (job.permits) {
    auto acquiring = job.permits->acquire();
    permitted = co_await std::move(acquiring);
  }
  if (permitted) {
    // Given back however the preparation ends.
    struct Held {
      // Released at the end of the block, before the event is sent, so a slow receiver does not
      // hold back the next attachment.
      AttachmentPermits& permits;
      ~Held() { permits.release(); }
    } held{*job.permits};
    auto preparing = prepare(context, job);
    outcome = co_await std::move(preparing);
  }
  state::DesktopEvent done = event::AttachmentProcessed{job.attachment_id, std::move(outcome)};
  auto reporting = report(events, std::move(done));
  co_await std::move(reporting);
}

boost::asio::awaitable<void> run_update_install(ServiceContext context,
                                                state::AvailableUpdate update, EventSender events) {
  // The job takes the update and a sender of its own and uses neither.
  auto installing =
      blocking(*context.runtime, [update = std::move(update), sender = events]() mutable {
        auto unused = std::move(sender);
        return install_update_job(std::move(update));
      });
  auto ran = co_await std::move(installing);
  // The job's returned text and an exception's text are treated alike: both become the message of
  // the event.
  std::string text = ran ? std::move(*ran) : std::move(ran).error();
  state::update_report::InstallFailed failed{std::move(text)};
  state::DesktopEvent done = event::Update{state::UpdateReport{std::move(failed)}};
  auto reporting = report(events, std::move(done));
  co_await std::move(reporting);
}

boost::asio::awaitable<void> render_preview_thumbnail(ServiceContext context, ThumbnailJob job,
                                                      EventSender events) {
  // Stays empty without a worker, after a failed call or when the reply is refused; the card is
  // sent back in each case.
  std::optional<state::RgbaImage> image;
  if (context.worker) {
    // fetch_preview checks the request, takes its gate without waiting (Busy when taken) and
    // runs the call as a task of its own.
    auto pending =
        ipc::host::fetch_preview(*context.worker, std::move(job.request), context.timings);
    auto reply = co_await std::move(pending);
    if (reply) image = checked_thumbnail(*reply);
  }
  state::DesktopEvent done = event::LinkPreview{std::move(job.card), std::move(image)};
  auto reporting = report(events, std::move(done));
  co_await std::move(reporting);
}

// Accepts pixels only if format, dimensions and data length agree. The order matters: the sides
// are bounded before they are multiplied, and the text's length is compared before decoding, so a
// reply of the wrong size costs no decoding work.
std::optional<state::RgbaImage> checked_thumbnail(const records::PreviewOutcome& outcome) {
  const auto* pixels = std::get_if<records::preview_outcome::Pixels>(&outcome);
  if (pixels == nullptr || pixels->format != records::kPreviewFormat) return std::nullopt;
  const std::uint64_t w = pixels->width;
  const std::uint64_t h = pixels->height;
  if (w < 1 || w > ipc::host::limits::kCardWidth || h < 1 || h > ipc::host::limits::kCardHeight)
    return std::nullopt;
  if (w * h > ipc::host::limits::kCardPixels) return std::nullopt;
  // Four bytes per pixel: 2 by 3 pixels need 24 bytes, which is 32 characters of Base64.
  const std::size_t bytes = static_cast<std::size_t>(w * h * 4);
  if (pixels->rgba.size() != ipc::base64::encoded_length(bytes)) return std::nullopt;
  const auto decoded = ipc::base64::decode(pixels->rgba);
  if (!decoded || decoded->size() != bytes) return std::nullopt;
  // The image keeps the Base64 text; the decoded bytes served only for the check.
  return state::RgbaImage{pixels->rgba, pixels->width, pixels->height};
}

// Returns the text to show the user, or nothing when the reply is usable. The limit applies to the
// whole message, tag and escapes included, not only to the image data.
std::optional<std::string> fitted_reply_problem(const records::content_reply::Fitted& fitted,
                                                std::uint32_t limit) {
  const auto text = tag_base64(fitted.message);
  if (fitted.message.size() > limit || !text || text->empty() || !ipc::base64::decode(*text)) {
    return worker_failure(WorkerError::invalid_response());
  }
  const auto* preview = std::get_if<records::block::Image>(&fitted.preview);
  if (preview == nullptr) return std::string("the thumbnail is missing");
  // Decoded here just to learn whether width, height and data fit together; the resulting image is
  // dropped.
  if (document::decode_rgba_image(preview->width, preview->height, preview->rgba) == nullptr) {
    return std::string("the thumbnail is invalid");
  }
  return std::nullopt;
}

std::optional<Bytes> stripped_bytes(const records::content_reply::Stripped& stripped,
                                    std::size_t sent) {
  // Stripping may not make the image larger: for 300 bytes sent, more than 400 characters are
  // refused before decoding. Text that is not valid Base64 also gives an empty result.
  if (stripped.data.size() > ipc::base64::encoded_length(sent)) return std::nullopt;
  return ipc::base64::decode(stripped.data);
}

}  // namespace marvek::desktop::services

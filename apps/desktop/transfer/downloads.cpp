/*
 * Downloads an offered file into a staging file in the cache and copies it to its target only once
 * it is whole. The start function runs on the Desktop, launches a transfer worker and adds an
 * entry; the download task then turns the worker's events into checked writes and progress
 * updates. Blocking file work of the tasks goes to a thread pool. When only the final copy fails,
 * the staging file is kept so that the resave task can repeat that copy without a new transfer.
 * Staging names carry the process id, which lets a later run clear what an ended process left.
 */
#include "transfer/downloads.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "base/runtime.hpp"
#include "transfer/offers.hpp"
#include "transfer/tasks.hpp"

namespace marvek::desktop::transfer {

namespace {

namespace fs = std::filesystem;
using compose::DownloadEntry;
namespace update = compose::update;
namespace download = compose::download;

// Compares before adding, since the unsigned sum would wrap round to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// 'a' gives 26 and '0' gives 52. The padding sign gives -1, so the decoder must deal with it
// before calling this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; none for anything else.
std::optional<std::string> decode_base64(std::string_view text) {
  // An empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // Padding counts only in the last two places of the last group; anywhere else the sign falls
      // through to the lookup and fails the whole text.
      if (c == '=' && last && i >= 2) {
        v[i] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[i] = sextet(c);
      if (v[i] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, which is 0x4D6100; one padding
    // sign drops the last byte and leaves "Ma".
    const std::uint32_t n =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Every byte written; an interrupted write is tried again. 0 or the error
// number.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than it was given, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Fails with EEXIST when the name is taken, so an existing file is never opened or cut short. The
// descriptor passed in is changed only on success.
int create_exclusive(const fs::path& path, UniqueFd& out) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  out.reset(fd);
  return 0;
}

// The staging file while the download task has it: deleted unless kept.
struct StagingFile {
  fs::path path;
  UniqueFd fd;
  // Set when the path is not this task's to delete: it belongs to someone else, or it is needed
  // for another try at saving.
  bool keep = false;
  explicit StagingFile(fs::path p) : path(std::move(p)) {}
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  // Also runs when a cancelled task's coroutine is destroyed while it waits, so no separate
  // cleanup is needed for that path.
  ~StagingFile() {
    fd.reset();
    if (!keep) ::unlink(path.c_str());
  }
};

// A new file beside `target` for a copy that replaces it, under a name no other file has.
int create_beside(const fs::path& target, fs::path& made, UniqueFd& out) {
  for (int attempt = 0;; ++attempt) {
    // The copy has to be in the target's own folder because rename cannot cross file systems. For
    // "a.png" and process 4242 the first name is ".a.png.4242-0.saving".
    made = target.parent_path() /
           fmt::format(".{}.{}-{}.saving", target.filename().string(), ::getpid(), attempt);
    const int e = create_exclusive(made, out);
    // Only a taken name leads to another attempt, up to 100 names; success and other errors return
    // at once.
    if (e != EEXIST || attempt == 99) return e;
  }
}

// Returns 0 or an error number, ECANCELED when stopped. The staging file is deleted only after
// full success, so after a failure the copy can be tried again.
int copy_to_target(const fs::path& partial, const fs::path& target,
                   const std::function<bool()>& stopped, bool replace) {
  const auto stop = [&] { return stopped && stopped(); };
  if (stop()) return ECANCELED;
  UniqueFd in(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  UniqueFd out;
  // Replacing, the copy is written beside the file and renamed over it once whole, so a failed
  // copy leaves the old file as it was.
  fs::path written = target;
  // Without replace, an existing target ends the copy here with EEXIST, before the cleanup below
  // could delete a file this call did not make.
  if (const int e = replace ? create_beside(target, written, out) : create_exclusive(target, out))
    return e;
  std::array<char, 64 * 1024> buffer{};
  int failed = 0;
  for (;;) {
    // Asked before each block of at most 64 KiB, so a cancelled copy of a large file ends soon.
    if (stop()) {
      failed = ECANCELED;
      break;
    }
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = errno;
      break;
    }
    if (n == 0) break;
    if ((failed = write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)})) != 0) break;
  }
  // The data is flushed before the rename, so the old file is not given up for a copy that is not
  // yet on disk.
  if (failed == 0 && ::fsync(out.get()) != 0) failed = errno;
  // Some file systems report a failed write only at close, so its result counts too. Releasing the
  // descriptor first keeps the destructor from closing it again.
  if (failed == 0 && ::close(out.release()) != 0) failed = errno;
  if (failed == 0 && written != target && ::rename(written.c_str(), target.c_str()) != 0)
    failed = errno;
  if (failed != 0) {
    out.reset();
    ::unlink(written.c_str());
    return failed;
  }
  ::unlink(partial.c_str());
  return 0;
}

}  // namespace

// Returns how many files were removed; a missing staging folder gives 0.
std::size_t remove_stale_staging(const fs::path& cache) {
  std::error_code error;
  fs::directory_iterator it(cache / kStagingFolder, error);
  std::size_t removed = 0;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // "{pid}-{id}.part", as downloads name them.
    const std::string name = it->path().filename().string();
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || !name.ends_with(".part")) continue;
    const std::string_view pid_text(name.data(), dash);
    // In "4242-7.part" the dash is at 4 and the length is 11, so the id has 11 - 4 - 1 - 5 = 1
    // character. The ending holds no dash, so the length cannot go below zero.
    const std::string_view id_text(name.data() + dash + 1, name.size() - dash - 1 - 5);
    // At most ten digits, which covers a 32-bit process id and cannot overflow a 64-bit long in
    // the conversion below.
    const auto digits = [](std::string_view t) {
      return !t.empty() && t.size() <= 10 &&
             std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid_text) || !digits(id_text)) continue;
    const long pid = std::stol(std::string(pid_text));
    // Zero and negative numbers would make kill ask about process groups. This process's own files
    // are left alone because its downloads may be using them.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) continue;
    // Signal 0 only asks whether the process exists. Being refused permission also means that it
    // exists, so only ESRCH counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    std::error_code ignored;
    if (it->is_regular_file(ignored) && fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

// The offered size plus a sixteenth plus 1024 bytes: 16000 allows 16000 + 1000 + 1024 = 18024.
// Near the top of the range it stays at the maximum.
std::uint64_t allowed_size(std::uint64_t offered) {
  return saturating_add(saturating_add(offered, offered / 16), 1024);
}

// An empty variable counts as unset. A home without a Downloads folder gives the home itself, and
// the temporary folder is used only when no home is known.
fs::path downloads_dir(const sandbox::Host& host) {
  std::optional<std::string> home = host.env("HOME");
  if (!home || home->empty()) home = host.env("USERPROFILE");
  if (home && !home->empty()) {
    const fs::path downloads = fs::path(*home) / "Downloads";
    std::error_code error;
    if (fs::is_directory(downloads, error)) return downloads;
    return fs::path(*home);
  }
  std::optional<std::string> tmp = host.env("TMPDIR");
  return tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
}

// An offer without a code is ignored, and a rendezvous refused by the relay-only setting only sets
// the status line. Other problems still add an entry, in the failed state, so the reason shows at
// the message.
void start_download(state::Desktop& d, const std::shared_ptr<compose::TransferEntries>& entries,
                    const sandbox::Host& host, OfferMessageKey key,
                    core::message_text::FileOffer offer, fs::path target,
                    ui::Context<state::Desktop>& cx, bool replace) {
  if (!offer.code) return;
  const TransferEndpoints endpoints = wormhole_endpoints(d.settings, host);
  const std::string rendezvous =
      offer.relay_url.value_or(std::string(session::settings::kDefaultRendezvous));
  // Checked before a worker is started or an earlier download of the same message is touched, so a
  // refusal leaves that one running.
  if (d.settings.relay_only && rendezvous != endpoints.rendezvous) {
    d.status_message = state::StatusMessage{std::string(kDifferentRendezvous)};
    cx.notify();
    return;
  }
  // Holds the first problem met; the steps after it are skipped once it is set.
  std::optional<std::string> failure;
  const fs::path staging = d.profile.dirs.cache / kStagingFolder;
  std::error_code error;
  fs::create_directories(staging, error);
  // Replaces the mode even when the folder already existed, so only the owner can read files still
  // being received.
  if (!error) fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) failure = fmt::format(kCannotWrite, staging.string(), error.message());
  std::optional<session::workers::TransferWorker> worker;
  if (!failure && d.runtime == nullptr) failure = fmt::format(kTransferUnavailable, "no runtime");
  if (!failure) {
    auto started = session::workers::start_transfer_worker_blocking(*d.runtime, std::nullopt,
                                                                    {&host, nullptr});
    if (started) {
      worker.emplace(std::move(*started));
    } else {
      failure = fmt::format(kTransferUnavailable, started.error().message());
    }
  }
  // One download per offer message; a staging file left for a new place goes
  // with its entry.
  std::erase_if(entries->downloads, [&](const DownloadEntry& e) {
    if (e.message != key) return false;
    // The running task shares this flag and asks it during its copy, which runs on a pool thread
    // that destroying the entry does not stop.
    if (e.cancelled) e.cancelled->store(true);
    // In this state the task has ended and left the staging file behind, so nobody else would
    // delete it.
    if (std::holds_alternative<download::SaveFailed>(e.state)) {
      std::error_code ignored;
      fs::remove(e.partial, ignored);
    }
    return true;
  });
  const std::uint64_t id = ++entries->next_transfer_id;
  DownloadEntry entry;
  entry.id = id;
  entry.message = std::move(key);
  // Copied and not moved, because the target is moved into the task's place further down.
  entry.target = target;
  entry.replace = replace;
  entry.code = offer.code;
  // The process id and a number that grows with each transfer keep names apart; the stale file
  // cleanup relies on this exact form.
  entry.partial = staging / fmt::format("{}-{}.part", ::getpid(), id);
  entry.direct = endpoints.direct;
  if (worker) {
    const std::uint64_t allowed = allowed_size(offer.size);
    // Does not wait for room, as this runs on the Desktop's side; a request that cannot be queued
    // counts as a failed start.
    auto sent = worker->requests.try_send(ipc::transfer::request::Receive{
        *offer.code, allowed, rendezvous, endpoints.relay, endpoints.direct});
    if (!sent) {
      failure = std::string(kDidNotStart);
    } else {
      entry.control = worker->requests;
      auto [tx, rx] = sync::channel<compose::TransferUpdate>(compose::kTransferUpdateCapacity);
      entry.cancelled = std::make_shared<std::atomic<bool>>(false);
      entry.worker = d.runtime->spawn(
          download_task(std::move(worker->events), std::move(tx),
                        std::make_shared<const DownloadPlace>(DownloadPlace{
                            entry.partial, std::move(target), entry.cancelled, allowed, replace}),
                        d.runtime->blocking_executor()));
      entry.task = compose::follow_transfer(d, entries, id, std::move(rx), cx);
    }
    worker.reset();
  }
  entry.state = download::Starting{};
  if (failure) entry.state = download::Failed{compose::sanitize_name(*failure)};
  entries->downloads.push_back(std::move(entry));
  cx.notify();
}

// Ends in one of three ways: a failure message with the staging file deleted, a saved target, or a
// failed save that keeps the staging file. The loop trusts neither the order nor the sizes of the
// worker's events.
boost::asio::awaitable<void> download_task(sync::Receiver<session::workers::TransferEvent> events,
                                           sync::Sender<compose::TransferUpdate> updates,
                                           std::shared_ptr<const DownloadPlace> place,
                                           boost::asio::thread_pool::executor_type pool) {
  namespace event = ipc::transfer::event;
  // These references stay valid across each wait because the coroutine holds its own shared
  // pointer to the place.
  const fs::path& partial = place->partial;
  const fs::path& target = place->target;
  StagingFile staging(partial);
  std::optional<std::string> failure;
  if (const int e = co_await runtime::run_blocking(
          pool, [&] { return create_exclusive(staging.path, staging.fd); })) {
    staging.keep = e == EEXIST;  // someone else's file
    failure = fmt::format(kCannotWrite, partial.string(), error_text(e));
  }
  bool started = false;
  bool complete = false;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  while (!failure && !complete) {
    std::optional<session::workers::TransferEvent> next = co_await runtime::recv(events);
    if (!next) {
      // The event channel closed before the worker said it had finished.
      failure = std::string(kDownloadStopped);
    } else if (auto* s = std::get_if<event::Started>(&*next)) {
      // One file, no larger than the offer allows: the worker faces the network, and what it
      // announces is what the cache disk takes.
      if (started) {
        failure = std::string(kGarbage);
      } else if (s->size > place->allowed) {
        failure = std::string(kMoreData);
      } else {
        started = true;
        // Read before the event is moved into the update on the next line.
        expected = s->size;
        compose::TransferUpdate update(std::move(*s));
        (void)co_await runtime::send(updates, std::move(update));
      }
    } else if (auto* p = std::get_if<event::Progress>(&*next)) {
      compose::TransferUpdate update(*p);
      (void)co_await runtime::send(updates, std::move(update));
    } else if (auto* data = std::get_if<event::Data>(&*next)) {
      std::optional<std::string> bytes = decode_base64(data->base64);
      if (!bytes) {
        failure = std::string(kGarbage);
      } else if (!started || bytes->size() > expected - received) {
        // With 100 bytes announced and 90 received, 10 more are taken and 11 are refused. The
        // subtraction cannot wrap, since received grows only by amounts that passed this test.
        failure = std::string(kMoreData);
      } else {
        received += bytes->size();
        if (const int e = co_await runtime::run_blocking(
                pool, [&] { return write_all(staging.fd.get(), *bytes); })) {
          failure = fmt::format(kCannotWrite, partial.string(), error_text(e));
        }
      }
    } else if (std::holds_alternative<event::Finished>(*next)) {
      // The byte count must match exactly. An announced size of 0 followed by the finish is
      // complete and gives an empty file.
      if (started && received == expected) {
        complete = true;
      } else {
        failure = std::string(kEndedEarly);
      }
    } else if (auto* f = std::get_if<event::Failed>(&*next)) {
      failure = std::move(f->message);
    }
  }
  if (!failure) {
    // Flushed and closed before the copy reads the file again by its path, so write errors held
    // back until now still fail the download.
    const int e = co_await runtime::run_blocking(pool, [&] {
      if (::fsync(staging.fd.get()) != 0) return errno;
      return ::close(staging.fd.release()) != 0 ? errno : 0;
    });
    if (e != 0) failure = fmt::format(kCannotWrite, partial.string(), error_text(e));
  }
  if (failure) {
    // Closed on the pool because closing can block; the staging object then deletes the file as
    // the coroutine ends.
    co_await runtime::run_blocking(pool, [&] { staging.fd.reset(); });
    compose::TransferUpdate ended(update::Ended{std::move(failure)});
    (void)co_await runtime::send(updates, std::move(ended));
    co_return;
  }
  // From here the staging file is finish_download's: kept when the copy fails.
  staging.keep = true;
  // A cancelled or replaced download stops its copy; with nobody to hear the result, nothing
  // could save the staging file later, so it goes.
  const auto abandoned = [cancelled = place->cancelled] { return cancelled && cancelled->load(); };
  compose::TransferUpdate result = co_await runtime::run_blocking(
      pool, [&] { return finish_download(partial, target, abandoned, place->replace); });
  // Decided before the last wait: a replaced download's task is cancelled there, and the
  // staging file must not outlive it.
  staging.keep = !abandoned();
  const bool heard = (co_await runtime::send(updates, std::move(result))).has_value();
  // A failed save with no receiver would leave a file no entry knows of, so it is deleted. After a
  // successful copy the file is already gone and neither value matters.
  staging.keep = staging.keep && heard;
}

// An end without a message means saved. A failed copy is reported as not saved, which differs from
// a failed download in that the received data is still whole.
compose::TransferUpdate finish_download(const fs::path& partial, const fs::path& target,
                                        const std::function<bool()>& stopped, bool replace) {
  const int e = copy_to_target(partial, target, stopped, replace);
  if (e == 0) return update::Ended{};
  // Linux gives this error for a mounted folder whose file system process has gone away, so it has
  // a message of its own.
  if (e == ENOTCONN) return update::NotSaved{fmt::format(kFolderDisconnected, target.string())};
  return update::NotSaved{fmt::format(kCannotSave, target.string(), error_text(e))};
}

// Repeats only the copy from the kept staging file, to the target in the given place. It passes no
// stop function, so once begun the copy runs to its end; if it fails again the staging file stays.
boost::asio::awaitable<void> resave_task(std::shared_ptr<const DownloadPlace> place,
                                         sync::Sender<compose::TransferUpdate> updates,
                                         boost::asio::thread_pool::executor_type pool) {
  compose::TransferUpdate result = co_await runtime::run_blocking(
      pool, [&] { return finish_download(place->partial, place->target, {}, place->replace); });
  (void)co_await runtime::send(updates, std::move(result));
}

}  // namespace marvek::desktop::transfer

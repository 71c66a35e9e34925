/*
 * Runs one file transfer, or one standing offer, driven by request frames on standard input and
 * reported as event frames on the event output. `run` reads the first request, starts a watcher
 * for a later stop, then goes to `run_receive` or `run_offer`. Work happens on detached threads,
 * while the main thread waits for a stop and ends the process without joining them. The output
 * lock ties it together: whoever holds it decides which event is the last one, so a final event
 * and its exit status agree.
 */
#include "transfer-worker/main/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/utf8.hpp"
#include "ipc/base64.hpp"
#include "wormhole/code/code.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"

namespace marvek::transfer_worker::main {

namespace {

namespace transfer = ipc::transfer;
namespace event = ipc::transfer::event;
using wormhole::WormholeError;
using namespace std::chrono_literals;

// Recursive because `receive` and `run_receive` hold the lock while they call `write_event`, which
// takes it again on the same thread. A plain mutex would block there.
std::recursive_mutex& output_lock() {
  static std::recursive_mutex m;
  return m;
}

// `_exit` skips static destructors and exit handlers, so detached threads that are still running
// never meet destroyed globals.
[[noreturn]] void exit_now(int status) { ::_exit(status); }

void print_error_line(std::string_view text) {
  const std::string line = "Error: " + std::string(text) + "\n";
  (void)write_all(STDERR_FILENO, as_bytes(line));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One request, nothing at a clean end before a frame, or the frame error.
Result<std::optional<transfer::TransferRequest>, ipc::WorkerFrameError> read_request(FdSource& in) {
  // The payload has two layers: the outer result is a frame error, the inner optional is empty at
  // a clean end of input. The outer one must be tested first.
  auto payload = ipc::framing::read_frame_or_end(in, transfer::kTransferFrameLimit);
  if (!payload) return fail(std::move(payload).error());
  if (!*payload) return std::optional<transfer::TransferRequest>();
  auto frame = transfer::decode_request_frame(**payload);
  if (!frame) return fail(std::move(frame).error());
  return std::optional<transfer::TransferRequest>(std::move(frame->message));
}

// Completes when the watcher stops: a Stop, the end of input or an unreadable frame.
std::shared_future<void> start_stop_watcher() {
  auto stop = std::make_shared<std::promise<void>>();
  std::shared_future<void> signal = stop->get_future().share();
  std::thread([stop] {
    FdSource in(STDIN_FILENO);
    for (;;) {
      // An Offer or Receive that arrives here is read and dropped, and the watcher goes on. Only
      // the three endings named above complete the signal.
      auto request = read_request(in);
      if (!request || !*request) break;
      if (std::holds_alternative<transfer::request::Stop>(**request)) break;
    }
    stop->set_value();
  }).detach();
  return signal;
}

wormhole::AppConfig app_config(
    std::string rendezvous,
    std::chrono::milliseconds rendezvous_silence = wormhole::mailbox::kSilenceLimit) {
  wormhole::AppConfig config;
  config.rendezvous = std::move(rendezvous);
  config.rendezvous_silence = rendezvous_silence;
  config.app_versions = json::Value::object();
  config.app_versions["abilities"] = json::Value::array({"transfer-v1"});
  return config;
}

// Writes Progress at the first call, at the end, and at most every 250 ms between.
class ProgressPacer {
 public:
  explicit ProgressPacer(std::uint32_t transfer_number) : transfer_(transfer_number) {}
  void operator()(std::uint64_t done, std::uint64_t total) {
    const auto now = clock::steady_now();
    // An empty `last_` lets the first call through, and `done == total` passes whatever the time.
    // With calls at 0, 100 and 300 ms, the second is dropped and the third is written, since 300
    // ms have passed since the last written event.
    if (last_ && done != total && now - *last_ < 250ms) return;
    last_ = now;
    write_event(event::Progress{transfer_, done, total});
  }

 private:
  std::uint32_t transfer_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// ---- receiving ----

// Set once the download is cancelled: its thread then writes nothing more.
std::atomic<bool> receive_cancelled{false};
// Set under the output lock once Finished is written.
std::atomic<bool> receive_finished{false};

Result<void, std::string> receive(const transfer::request::Receive& request) {
  auto relays = relay_hints(request.relay);
  if (!relays) return fail(std::move(relays).error());
  auto code = wormhole::code::parse(request.code);
  if (!code) return fail(std::string("This is not a wormhole code."));
  // An empty rendezvous falls back to the public server.
  std::string rendezvous = request.rendezvous.empty()
                               ? std::string("ws://relay.magic-wormhole.io:4000/v1")
                               : request.rendezvous;
  // Joining only claims the code's session; a wrong code can still surface in `establish`, so both
  // results are turned into user text.
  auto w = wormhole::Wormhole::join(app_config(std::move(rendezvous)), *code);
  if (!w) return fail(wormhole_error_text(w.error(), false));
  if (auto e = w->establish(); !e) return fail(wormhole_error_text(e.error(), false));
  wormhole::transfer::Receiver receiver(*w, {*relays, request.direct, 30'000ms});
  auto offer = receiver.request_offer();
  if (!offer) return fail(transfer_error_text(offer.error()));
  // Checked before Started is written and before any data is accepted, so the other side gets a
  // rejection and the reader sees only a Failed event.
  if (offer->size > request.max_bytes) {
    receiver.reject();
    return fail(std::string("The file is larger than its offer said."));
  }
  write_event(event::Started{0, std::string(first_chars(offer->name, kLongestName)), offer->size});
  DataSink sink(offer->size);
  ProgressPacer pacer(0);
  auto done = receiver.accept(
      [&](std::uint64_t d, std::uint64_t t) {
        // The flag keeps progress quiet after a cancel, while `DataSink::write` tests the same
        // flag to break off the transfer itself.
        if (!receive_cancelled.load()) pacer(d, t);
      },
      sink);
  if (!done) return fail(transfer_error_text(done.error()));
  // The check, the Finished event and the flag form one step under the lock. A stop therefore
  // finds either a finished download or one that can no longer write Finished.
  std::lock_guard lock(output_lock());
  if (sink.remaining() != 0 || receive_cancelled.load()) return fail(std::string("Cancelled."));
  write_event(event::Finished{0});
  receive_finished = true;
  return {};
}

int run_receive(const transfer::request::Receive& request, std::shared_future<void> stop) {
  auto result = std::make_shared<std::promise<Result<void, std::string>>>();
  auto outcome = result->get_future();
  // The thread owns a copy of the request and a share of the promise, so neither depends on the
  // caller's stack frame.
  std::thread([request, result] { result->set_value(receive(request)); }).detach();
  for (;;) {
    // The outcome is looked at before the stop, so a download that is already done keeps its own
    // result. The 20 ms wait also paces the loop and bounds how long a stop goes unnoticed between
    // rounds.
    if (outcome.wait_for(20ms) == std::future_status::ready) {
      auto r = outcome.get();
      if (r) return 0;
      write_event(event::Failed{0u, r.error()});
      return 1;
    }
    if (stop.wait_for(0ms) == std::future_status::ready) {
      // The flag stops the receiving thread at its next write; holding the output keeps it from
      // writing after this.
      receive_cancelled = true;
      // The lock is never released: `exit_now` ends the process while it is held. If `receive` won
      // the race and wrote Finished, the status is 0 and no Failed event follows.
      std::lock_guard lock(output_lock());
      if (receive_finished.load()) exit_now(0);
      write_event(event::Failed{0u, "Cancelled."});
      exit_now(1);
    }
  }
}

// ---- offering ----

constexpr std::chrono::milliseconds kWithdrawPatience{1'000};

// Runs on its own thread for one receiver. Both ways out lower `state.active`, which `serve_offer`
// counts against its limit; a new early return must do the same. The shared pointer keeps the
// session alive for as long as the send runs.
void send(std::uint32_t n, OfferState& state, std::shared_ptr<wormhole::Wormhole> w) {
  struct stat st {};
  if (::fstat(state.file.get(), &st) != 0) {
    write_event(
        event::Failed{n, transfer_error_text(WormholeError::io(IoError::from_errno(errno)))});
    --state.active;
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  write_event(event::Started{n, state.name, size});
  const int fd = state.file.get();
  // `pread` takes the offset as an argument and leaves the descriptor's own position alone, so
  // several sends can read the one shared file at once. An interrupted call is repeated, and 0
  // means the end of the file.
  auto read_at = [fd](std::uint64_t offset,
                      std::span<std::uint8_t> out) -> Result<std::size_t, IoError> {
    for (;;) {
      const ssize_t got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fail(IoError::from_errno(errno));
    }
  };
  ProgressPacer pacer(n);
  wormhole::transfer::TransitConfig transit{state.relays, state.direct, 30'000ms};
  transit.idle = state.transit_idle;
  transit.answer = state.answer_patience;
  auto result =
      wormhole::transfer::send_file(*w, transit, read_at, state.name, size,
                                    [&](std::uint64_t d, std::uint64_t t) { pacer(d, t); });
  if (result) {
    write_event(event::Finished{n});
  } else {
    write_event(event::Failed{n, transfer_error_text(result.error())});
  }
  --state.active;
}

// Takes the result of opening the file rather than the file, so that a failed open is reported as
// an event once the request has been read. After the serving thread starts, the only way out is a
// stop, which ends with status 0.
int run_offer(const transfer::request::Offer& request, Result<UniqueFd, IoError> opened,
              std::shared_future<void> stop) {
  auto relays = relay_hints(request.relay);
  if (!relays) {
    write_event(event::Failed{0u, relays.error()});
    return 1;
  }
  if (!opened) {
    write_event(event::Failed{0u, "Cannot read the file: " + opened.error().message()});
    return 1;
  }
  // The state lives until the process ends: detached sends use it.
  auto* state = new OfferState;
  state->file = std::move(*opened);
  state->name = request.name;
  state->relays = std::move(*relays);
  state->direct = request.direct;
  state->rendezvous = request.rendezvous;
  std::thread([state] {
    static const std::atomic<bool> never{false};
    serve_offer(
        *state, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, never);
  }).detach();
  stop.wait();
  // Held until the process ends, so no other thread can announce a code or a result during the
  // withdrawal.
  std::lock_guard lock(output_lock());
  std::optional<OfferState::WaitingCode> waiting;
  {
    // `serve_offer` writes no event while it holds `waiting_lock`, so taking it inside the output
    // lock cannot deadlock. The copy lets the network call below run without it.
    std::lock_guard held(state->waiting_lock);
    waiting = state->waiting;
  }
  // A code left claimed would let a receiver that comes later exchange keys with nobody and
  // wait; the desktop gives the worker two seconds to end.
  if (waiting) {
    (void)wormhole::Wormhole::withdraw(app_config(state->rendezvous), waiting->side,
                                       waiting->nameplate, kWithdrawPatience);
  }
  exit_now(0);
}

Result<UniqueFd, IoError> open_offered(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(IoError::from_errno(errno));
  return UniqueFd(fd);
}

}  // namespace

DataSink::DataSink(std::uint64_t size) : remaining_(size) { buffer_.reserve(kFlushThreshold); }

Result<void, IoError> DataSink::write(ByteView bytes) {
  if (receive_cancelled.load()) return fail(IoError(IoErrorKind::Other, "Cancelled."));
  // Compared with what is left rather than with a running sum, so the subtraction below cannot
  // wrap. With 10 bytes offered and 6 written, a further 5 is refused whole and nothing of it is
  // buffered.
  if (bytes.size() > remaining_) {
    return fail(IoError(IoErrorKind::Other, "more data than the offer announced"));
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  remaining_ -= bytes.size();
  if (buffer_.size() >= kFlushThreshold) flush();
  return {};
}

// Sends what is still below the threshold. It does not judge whether the file is complete;
// `receive` does that through `remaining()`.
Result<void, IoError> DataSink::finish() {
  flush();
  return {};
}

void DataSink::flush() {
  // Cuts the buffer into slices: 600,000 bytes leave as 262,144, 262,144 and 75,712. An empty
  // buffer writes no event.
  for (std::size_t at = 0; at < buffer_.size(); at += kFlushThreshold) {
    const std::size_t n = std::min(kFlushThreshold, buffer_.size() - at);
    write_event(event::Data{ipc::base64::encode(ByteView(buffer_.data() + at, n))});
  }
  buffer_.clear();
}

namespace {
std::atomic<int> event_fd{STDOUT_FILENO};
}  // namespace

void set_event_output(int fd) { event_fd = fd; }

void write_event(const transfer::TransferEvent& e) {
  std::lock_guard lock(output_lock());
  auto frame = transfer::encode_event_frame(e);
  // An event that cannot be encoded counts as a failed write. Since failure ends the process,
  // callers have no result to check.
  if (!frame || !write_all(event_fd.load(), ByteView(*frame))) exit_now(1);
}

// `state` must outlive the send threads, which hold a reference to it. `stop` is tested again
// after each long wait, before the next event or step.
void serve_offer(OfferState& state, const SleepFn& sleep, const std::atomic<bool>& stop) {
  std::uint32_t failures = 0;
  std::uint32_t peers = 0;
  // With four sends running the loop waits, and only this loop raises `active`, so there are never
  // more than four at once.
  while (!stop.load()) {
    while (state.active.load() > 3) sleep(500ms);
    if (failures != 0) {
      // The wait doubles with each consecutive failure: 10 s after one, 20 s after two, and 320 s
      // from the sixth on, where the cap also keeps the shift small.
      sleep(std::chrono::duration_cast<std::chrono::milliseconds>(5s) *
            (1u << std::min(failures, 6u)));
    }
    if (stop.load()) return;
    auto w =
        wormhole::Wormhole::allocate(app_config(state.rendezvous, state.rendezvous_silence), 2);
    if (stop.load()) return;
    if (!w) {
      ++failures;
      write_event(event::Failed{std::nullopt, wormhole_error_text(w.error(), true)});
      continue;
    }
    {
      // Recorded before the code is announced, so a stop that comes right after the announcement
      // finds a code to withdraw.
      std::lock_guard lock(state.waiting_lock);
      state.waiting = OfferState::WaitingCode{w->side(), w->code().nameplate};
    }
    write_event(event::Code{w->code().text()});
    auto established = w->establish(state.version_patience);
    {
      std::lock_guard lock(state.waiting_lock);
      // Cleared on success and failure alike: from here on a stop no longer tries to give this
      // code back.
      state.waiting.reset();
    }
    if (stop.load()) return;
    if (!established) {
      const WormholeError& e = established.error();
      // A wrong code or a silent receiver counts like a server failure, so repeated wrong attempts
      // get ever longer waits between codes.
      ++failures;
      write_event(event::Failed{std::nullopt, wormhole_error_text(e, true)});
      continue;
    }
    failures = 0;
    // Sends are numbered from 1; the failures `run_offer` reports itself carry 0, and those of
    // this loop carry no number.
    ++peers;
    // Raised here and not in the thread, so the next round already counts a send whose thread has
    // not run yet.
    ++state.active;
    auto shared = std::make_shared<wormhole::Wormhole>(std::move(*w));
    std::thread([n = peers, &state, shared] { send(n, state, shared); }).detach();
  }
}

std::string wormhole_error_text(const WormholeError& error, bool offering) {
  switch (error.kind()) {
    case WormholeError::Kind::Rendezvous:
      return "Cannot reach the magic-wormhole server.";
    case WormholeError::Kind::WrongCode:
      return offering ? "Someone tried a wrong code." : "The code is wrong.";
    case WormholeError::Kind::NameplateUnclaimed:
      return "This code has been used or has expired.";
    default:
      return error.message();
  }
}

std::string transfer_error_text(const WormholeError& error) {
  switch (error.kind()) {
    // This text comes from the other side, so control characters are dropped and its length is
    // capped before it is shown.
    case WormholeError::Kind::Peer: {
      std::string cleaned;
      std::size_t chars = 0;
      const std::string& text = error.text();
      for (std::size_t i = 0; i < text.size() && chars < 200;) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps a sequence cut off at the end of the text from reaching past it.
        len = std::min(len, text.size() - i);
        const std::string_view ch(text.data() + i, len);
        // Advanced before the skips below, so a dropped character cannot stall the loop; it does
        // not count towards the 200 either.
        i += len;
        if (c < 0x20 || c == 0x7F) continue;
        // U+0080..U+009F are C2 80..C2 9F.
        if (len == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) continue;
        cleaned += ch;
        ++chars;
      }
      return "The other side stopped: " + cleaned;
    }
    case WormholeError::Kind::Transit:
      return "Could not connect to the other side.";
    case WormholeError::Kind::Rendezvous:
    case WormholeError::Kind::WrongCode:
    case WormholeError::Kind::NameplateUnclaimed:
      return wormhole_error_text(error, false);
    default:
      return error.message();
  }
}

Result<std::vector<wormhole::transit::RelayHint>, std::string> relay_hints(std::string_view relay) {
  // A URL starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  const std::size_t colon = relay.find(':');
  // `colon > 0` guarantees that `relay[0]` exists, and the last test refuses a scheme with nothing
  // behind it, such as "tcp:".
  bool url = colon != std::string_view::npos && colon > 0 &&
             std::isalpha(static_cast<unsigned char>(relay[0])) && colon + 1 < relay.size();
  for (std::size_t i = 0; url && i < colon; ++i) {
    const auto c = static_cast<unsigned char>(relay[i]);
    url = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  // Refuses spaces and control characters anywhere. The cast makes bytes from 0x80 up compare as
  // large, where a signed `char` would be negative and fail.
  for (char c : relay) url = url && static_cast<unsigned char>(c) > ' ';
  if (!url) return fail(std::string("The transit relay address is invalid."));
  auto hint = wormhole::transit::parse_relay_url(relay);
  if (!hint) return fail(hint.error().message());
  return std::vector<wormhole::transit::RelayHint>{std::move(*hint)};
}

int run(std::span<const char* const> args) {
  // Guards an empty argument list, where the subtraction would wrap to a huge count.
  const std::size_t count = args.size() > 0 ? args.size() - 1 : 0;
  bool offer_mode = false;
  std::optional<Result<UniqueFd, IoError>> opened;
  if (count == 2 && std::strcmp(args[1], "--file") == 0) {
    offer_mode = true;
    // Opened before any request is read; the outcome is kept, and `run_offer` reports a failure.
    opened = open_offered(args[2]);
  } else if (count != 0) {
    print_error_line(quoted(kUsage));
    return 1;
  }
  std::optional<transfer::TransferRequest> first;
  {
    FdSource in(STDIN_FILENO);
    auto request = read_request(in);
    if (!request) {
      print_error_line(request.error().debug());
      return 1;
    }
    if (!*request) return 0;
    first = std::move(**request);
  }
  if (std::holds_alternative<transfer::request::Stop>(*first)) return 0;
  // Started only after the first request has been read whole, because both read standard input.
  std::shared_future<void> stop = start_stop_watcher();
  const auto* offer = std::get_if<transfer::request::Offer>(&*first);
  const auto* download = std::get_if<transfer::request::Receive>(&*first);
  // Command line and request must agree: `--file` with a Receive is refused, and so is an Offer
  // without it. With Stop handled above, what is not an Offer is taken as a Receive below, so a
  // new request kind needs its own branch first.
  if ((offer != nullptr) != offer_mode) {
    write_event(event::Failed{0u, "an offer needs a file, a download none"});
    return 1;
  }
  if (offer != nullptr) return run_offer(*offer, std::move(*opened), stop);
  return run_receive(*download, stop);
}

}  // namespace marvek::transfer_worker::main

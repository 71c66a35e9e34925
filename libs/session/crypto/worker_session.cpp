/*
 * Keeps one sandboxed crypto worker process and feeds it jobs one at a time. `start_crypto_worker`
 * creates the job channel and the shared generation counter and spawns the session loop; the loop
 * takes a job, starts a worker if none is running, sends one request frame, reads one reply frame
 * under a deadline and answers the job's reply slot. A failed exchange stops the worker, so a late
 * reply cannot be taken for the answer to a later request, and the next job starts a new one. The
 * loop ends, stopping the worker, once the channel yields no more jobs.
 */
#include "session/crypto/worker_session.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "ipc/framing_asio.hpp"
#include "sandbox/process.hpp"

namespace marvek::session::crypto {
namespace {

namespace asio = boost::asio;
namespace rec = ipc::records::crypto;
namespace result = rec::call_result;
using Socket = asio::local::stream_protocol::socket;

inline constexpr std::size_t kMaxSignal = 16'384;
inline constexpr std::size_t kMaxBatchItems = 96;
// Over a whole batch of full signals this bound is the tightest: eight make 131,072 bytes and fit,
// nine make 147,456 and do not.
inline constexpr std::size_t kMaxBatchSignals = 134'400;

// Action kinds, by their place in `CallAction`.
inline constexpr std::size_t kOpenLink = 0;
// These are compared with `index()` in `stale_call` and `call_result_fits`, so they must change
// together with the order of the variant's alternatives.
inline constexpr std::size_t kAdmit = 1;
inline constexpr std::size_t kPublish = 2;
inline constexpr std::size_t kSubscribe = 3;
inline constexpr std::size_t kPeerLeft = 4;
inline constexpr std::size_t kTick = 5;
inline constexpr std::size_t kKeyMessage = 6;
inline constexpr std::size_t kSendDirect = 7;
inline constexpr std::size_t kAttachEndpoint = 8;
inline constexpr std::size_t kEndCall = 9;

// Requests go out on the socket, which is the worker's descriptor 0; the worker writes its
// replies to its standard output, so they are read from that pipe.
struct RunningWorker {
  sandbox::ChildProcess child;
  std::unique_ptr<asio::readable_pipe> output;
  std::unique_ptr<Socket> socket;
};

ConnectionError system_error() { return ConnectionError::io(IoError::last_os_error()); }

// Every early return closes what was opened so far through the owning descriptors. On success the
// worker's ends close here as well, so that its exit can show up as end of file on the pipe.
Result<RunningWorker, ConnectionError> start_worker(const CryptoWorkerLauncher& launcher,
                                                    const sandbox::Host& host,
                                                    const asio::any_io_executor& executor) {
  sandbox::Command command = MARVEK_TRY(crypto_worker_command(launcher, host));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(system_error());
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  // Only our end: the flag belongs to the open file, which the worker's end does not share.
  const int flags = ::fcntl(ours.get(), F_GETFL);
  // `send_with_descriptor` calls `sendmsg` directly and relies on EAGAIN to suspend; on a blocking
  // socket a full buffer would hold up the executor's thread.
  if (flags < 0 || ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(system_error());
  }
  auto output = make_pipe();
  if (!output) return fail(ConnectionError::io(std::move(output).error()));
  const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return fail(system_error());
  // A group of its own: a stop during the sandbox's start must reach the process it has just
  // forked, which would otherwise run on and hold the store lock against the next worker.
  auto child = sandbox::spawn_process(command, theirs.get(), output->write.get(), null.get(),
                                      sandbox::ProcessGroup::Own);
  if (!child) return fail(ConnectionError::io(std::move(child).error()));
  RunningWorker worker{std::move(*child), std::make_unique<asio::readable_pipe>(executor),
                       std::make_unique<Socket>(executor)};
  boost::system::error_code ec;
  worker.socket->assign(asio::local::stream_protocol(), ours.get(), ec);
  // A successful assign takes over the descriptor, so `ours` gives it up only then; releasing it
  // earlier would leak it on failure, and not releasing it at all would close it twice.
  if (!ec) {
    (void)ours.release();
    worker.output->assign(output->read.get(), ec);
  }
  // A worker that cannot be reached is dropped here, which kills it; the reaper collects it.
  if (ec) return fail(ConnectionError::io(IoError::from_error_code(ec)));
  (void)output->read.release();
  return worker;
}

asio::awaitable<void> stop_worker(std::optional<RunningWorker>& slot) {
  if (!slot) co_return;
  // The slot is empty before the first suspension, so it never names a worker that is being
  // stopped; the local keeps the child until `stop_child` is done.
  RunningWorker worker = std::move(*slot);
  slot.reset();
  boost::system::error_code ignored;
  worker.socket->close(ignored);
  worker.output->close(ignored);
  co_await sandbox::stop_child(worker.child);
}

// The frame's first byte with the descriptor attached, so that the worker takes it with the
// request it belongs to.
asio::awaitable<Result<void, IoError>> send_with_descriptor(Socket& socket, std::uint8_t first,
                                                            int descriptor) {
  if (descriptor < 0) {
    co_return fail(IoError(IoErrorKind::InvalidInput, "invalid crypto worker descriptor"));
  }
  for (;;) {
    // One byte is the smallest payload that can carry a descriptor on a stream socket, and it
    // cannot be sent in part, so the caller knows that exactly one byte of the frame is gone.
    iovec io{&first, 1};
    // The macros treat this buffer as a `cmsghdr`, hence the alignment. CMSG_SPACE includes
    // trailing padding while CMSG_LEN below does not: on 64-bit Linux 24 and 20 bytes for one int.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    // Without MSG_NOSIGNAL a worker that has gone would raise SIGPIPE in this process; with it the
    // call fails with EPIPE, the broken pipe that `never_received` looks for.
    const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL);
    if (sent > 0) co_return Result<void, IoError>{};
    if (sent == 0) {
      co_return fail(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return fail(IoError::last_os_error());
    auto [ec] = co_await socket.async_wait(Socket::wait_write, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail(IoError::from_error_code(ec));
  }
}

// A frame may carry a secret (a link code out, a recovery key back): wiped on every way out.
struct WipeOnExit {
  Bytes& bytes;
  // The capacity rather than the size, since bytes of an earlier, longer content may lie past the
  // end.
  ~WipeOnExit() { secure_wipe(bytes.data(), bytes.capacity()); }
};

// A write that found the worker's end of the socket closed: the frame was never there whole for
// the worker to take.
bool never_received(const IoError& error) { return error.kind() == IoErrorKind::BrokenPipe; }

// One request and its reply; every failure here stops the worker. `unsent` is set when the
// request cannot have reached the worker.
asio::awaitable<CryptoResult> exchange(RunningWorker& worker, const CryptoRequest& request,
                                       const std::optional<UniqueFd>& descriptor, std::uint64_t id,
                                       bool& unsent) {
  auto frame = ipc::framing::encode_frame(id, request, ipc::framing::limits::kCryptoRequest);
  if (!frame) co_return fail(ConnectionError::from_frame_error(frame.error()));
  // Declared after the buffer, so it runs before the buffer is freed, on the error returns below
  // too.
  const WipeOnExit wipe_frame{*frame};
  ByteView rest(*frame);
  if (descriptor) {
    // The job keeps its descriptor, since only the number is lent here, so a second attempt can
    // send it again.
    auto sent = co_await send_with_descriptor(*worker.socket, rest[0], descriptor->get());
    if (!sent) {
      unsent = never_received(sent.error());
      co_return fail(ConnectionError::io(std::move(sent).error()));
    }
    rest = rest.subspan(1);
  }
  auto written = co_await ipc::framing::async_write_frame(*worker.socket, rest);
  if (!written) {
    unsent = never_received(written.error());
    co_return fail(ConnectionError::io(std::move(written).error()));
  }
  const std::size_t limit = std::holds_alternative<rec::request::Call>(request)
                                ? ipc::framing::limits::kCryptoCallReply
                                : ipc::framing::limits::kCryptoReply;
  auto payload = co_await ipc::framing::async_read_frame(*worker.output, limit);
  if (!payload) co_return fail(ConnectionError::from_frame_error(payload.error()));
  const WipeOnExit wipe_payload{*payload};
  auto decoded = ipc::framing::decode_frame<CryptoReply>(*payload);
  if (!decoded) co_return fail(ConnectionError::from_frame_error(decoded.error()));
  // Ids rise with each attempt, so a reply to request 7 cannot pass for the answer to request 8.
  if (decoded->request_id != id) {
    co_return fail(ConnectionError::worker("crypto worker protocol mismatch"));
  }
  // An Error reply from the worker fits any request and is returned as a value: a refusal by the
  // worker does not stop it.
  if (!reply_fits_request(request, decoded->message)) {
    co_return fail(ConnectionError::worker("crypto worker call response mismatch"));
  }
  co_return std::move(decoded->message);
}

// A call link or endpoint attachment for another call than the current one.
bool stale_call(const CryptoRequest& request, const CounterCell& counter) {
  const auto* call = std::get_if<rec::request::Call>(&request);
  if (call == nullptr) return false;
  const std::size_t action = call->action.index();
  // Other call actions pass whatever the counter says, so an action of kind kEndCall for
  // generation 4 still reaches the worker when the counter is at 5, while a kOpenLink for 4 is
  // refused.
  if (action != kOpenLink && action != kAttachEndpoint) return false;
  return call->generation != counter->load(std::memory_order_acquire);
}

std::optional<std::uint64_t> action_peer(const rec::CallAction& action) {
  if (const auto* a = std::get_if<rec::call_action::Subscribe>(&action)) return a->peer;
  if (const auto* a = std::get_if<rec::call_action::KeyMessage>(&action)) return a->peer;
  if (const auto* a = std::get_if<rec::call_action::SendDirect>(&action)) return a->peer;
  return std::nullopt;
}

bool signal_fits(const Bytes& signal) { return !signal.empty() && signal.size() <= kMaxSignal; }

bool batch_fits(const result::Batch& batch) {
  // A tick with nothing to send must answer with result 6 instead of an empty batch.
  if (batch.items.empty() || batch.items.size() > kMaxBatchItems) return false;
  std::size_t total = 0;
  for (const result::BatchItem& item : batch.items) {
    if (item.peer == 0 || !signal_fits(item.data)) return false;
    total += item.data.size();
  }
  return total <= kMaxBatchSignals;
}

bool call_result_fits(const rec::request::Call& call, const rec::reply::CallReply& reply) {
  if (reply.generation != call.generation) return false;
  const std::size_t action = call.action.index();
  const std::optional<std::uint64_t> peer = action_peer(call.action);
  const auto echoes = [&](std::uint64_t p) { return peer && *peer == p; };
  switch (reply.result.index()) {
    case 0:
      return action == kOpenLink;
    case 1: {
      const auto& admission = std::get<result::Admission>(reply.result);
      return action == kAdmit && admission.host_proof.has_value() == admission.create.has_value();
    }
    case 2: {
      const auto& send = std::get<result::Send>(reply.result);
      return (action == kSubscribe || action == kKeyMessage || action == kSendDirect) &&
             echoes(send.peer) && signal_fits(send.data);
    }
    case 3:
      return action == kKeyMessage && echoes(std::get<result::Confirmed>(reply.result).peer);
    case 4: {
      const auto& direct = std::get<result::DirectSignal>(reply.result);
      return action == kKeyMessage && echoes(direct.peer) && signal_fits(direct.data);
    }
    case 5:
      return action == kTick && batch_fits(std::get<result::Batch>(reply.result));
    case 6:
      // Opening a link, admitting and sending direct are left out: each needs a result of its own
      // kind, so this one is a mismatch for them.
      return action == kPublish || action == kSubscribe || action == kPeerLeft || action == kTick ||
             action == kKeyMessage || action == kAttachEndpoint || action == kEndCall;
    default:
      return false;
  }
}

}  // namespace

Result<sandbox::Command, ConnectionError> crypto_worker_command(
    const CryptoWorkerLauncher& launcher, const sandbox::Host& host) {
  // Done on each start, so a new worker finds its directory even if it was removed in between.
  if (auto made = files::ensure_private_dir(launcher.data_dir); !made) {
    return fail(ConnectionError::io(std::move(made).error()));
  }
  auto command =
      sandbox::build_command(launcher.worker_path, sandbox::spec::Crypto{launcher.data_dir}, host);
  if (!command) {
    return fail(ConnectionError::io(IoError(IoErrorKind::Other, command.error().message())));
  }
  return std::move(*command);
}

bool reply_fits_request(const CryptoRequest& request, const CryptoReply& reply) {
  const auto* call = std::get_if<rec::request::Call>(&request);
  const auto* call_reply = std::get_if<rec::reply::CallReply>(&reply);
  // Outside calls just the family is tested: any reply but a CallReply passes.
  if (call == nullptr) return call_reply == nullptr;
  if (std::holds_alternative<rec::reply::Error>(reply)) return true;
  return call_reply != nullptr && call_result_fits(*call, *call_reply);
}

// A requester that stopped waiting is no error for the session, so the result of the send is
// dropped.
void deliver_worker_reply(sync::OneshotSender<CryptoResult> slot, CryptoResult outcome) {
  (void)std::move(slot).send(std::move(outcome));
}

asio::awaitable<void> run_crypto_worker_session(std::unique_ptr<CryptoWorkerLauncher> launcher,
                                                sync::Receiver<CryptoJob> requests,
                                                CounterCell counter, bool socket,
                                                CryptoSessionOptions options) {
  (void)socket;  // the socket transport is the only one
  // Host and clock are borrowed by a detached task, so those passed in must outlive the session.
  const sandbox::Host& host = options.host != nullptr ? *options.host : sandbox::system_host();
  runtime::Clock& clock = options.clock != nullptr ? *options.clock : runtime::steady_clock();
  const auto executor = co_await asio::this_coro::executor;
  std::optional<RunningWorker> worker;
  // Kept across restarts, so a new worker does not see ids that an earlier one was given.
  std::uint64_t last_id = 0;
  for (;;) {
    std::optional<CryptoJob> job = co_await runtime::recv(requests);
    if (!job) break;
    // Tested when the job leaves the queue, not when it was queued, and before a worker is started
    // for it.
    if (stale_call(job->request, counter)) {
      deliver_worker_reply(std::move(job->reply),
                           fail(ConnectionError::worker("stale call generation")));
      continue;
    }
    // A worker that ended while idle (killed from outside) counts as none.
    if (worker && worker->child.try_wait()) co_await stop_worker(worker);
    bool unsent = false;
    const auto attempt = [&]() -> asio::awaitable<CryptoResult> {
      if (!worker) {
        auto started = start_worker(*launcher, host, executor);
        if (!started) co_return fail(std::move(started).error());
        worker.emplace(std::move(*started));
      }
      last_id += 1;
      unsent = false;
      auto step = exchange(*worker, job->request, job->descriptor, last_id, unsent);
      // The deadline covers writing and reading but not the start of the worker, which happened
      // above.
      auto bounded = co_await runtime::with_deadline(std::move(step), options.deadline, clock);
      CryptoResult outcome =
          bounded ? std::move(*bounded)
                  : CryptoResult(fail(ConnectionError::timeout("waiting for the crypto worker")));
      // After a timeout the worker may still write its reply; stopping it discards that along with
      // the pipe.
      if (!outcome) co_await stop_worker(worker);
      co_return outcome;
    };
    CryptoResult outcome = co_await attempt();
    // The worker ended just before the write: a fresh one gets the request, once. A request the
    // worker may have read is never sent again.
    if (!outcome && unsent) outcome = co_await attempt();
    deliver_worker_reply(std::move(job->reply), std::move(outcome));
  }
  co_await stop_worker(worker);
}

CryptoWorkerHandle start_crypto_worker(runtime::Runtime& rt, CryptoWorkerLauncher launcher,
                                       bool socket, CryptoSessionOptions options) {
  auto [sender, receiver] = sync::channel<CryptoJob>(kCryptoJobCapacity);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto boxed = std::make_unique<CryptoWorkerLauncher>(std::move(launcher));
  // Nobody waits for the task; closing the job channel is what ends it.
  rt.spawn(
        run_crypto_worker_session(std::move(boxed), std::move(receiver), counter, socket, options))
      .detach();
  return CryptoWorkerHandle{std::move(sender), std::move(counter)};
}

}  // namespace marvek::session::crypto

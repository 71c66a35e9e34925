#pragma once

// The desktop's crypto worker session: the one task that owns the crypto worker process and
// carries every crypto request of the program to it. The worker starts lazily, in the crypto
// sandbox, with a Unix stream socket as its descriptor 0 (so a request may carry a descriptor)
// and a pipe as its standard output, where it writes its replies; one request and one reply at
// a time under a deadline, and any failed exchange stops the worker, whose replacement the next
// request starts. A worker found ended before a request (killed while idle) is replaced first, and
// a request whose write found the worker gone, so that it never received it, goes once to a fresh
// worker. Request ids grow over the whole life of the session.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/oneshot.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"
#include "sandbox/host.hpp"
#include "sandbox/sandbox.hpp"
#include "session/connection/error.hpp"

namespace marvek::session::crypto {

using CryptoRequest = ipc::records::crypto::CryptoRequest;
using CryptoReply = ipc::records::crypto::CryptoReply;
using CryptoResult = Result<CryptoReply, ConnectionError>;

inline constexpr std::size_t kCryptoJobCapacity = 64;
inline constexpr std::chrono::seconds kCryptoExchangeDeadline{60};

// One request on its way to the worker. `reply` receives exactly one value; `descriptor` (only
// for attaching a call's media endpoint) travels with the request's first byte and is closed
// when the job is done, sent or not. A descriptor that is present but not open fails the
// exchange.
struct CryptoJob {
  CryptoRequest request;
  sync::OneshotSender<CryptoResult> reply;
  std::optional<UniqueFd> descriptor;
};

// The current call generation; the session compares call-link and endpoint requests with it and
// never changes it.
using CounterCell = std::shared_ptr<std::atomic<std::uint64_t>>;

// Cloned freely; the session ends once every clone is gone.
struct CryptoWorkerHandle {
  sync::Sender<CryptoJob> requests;
  CounterCell counter;
};

// Where the worker's store lives and which program is the worker.
struct CryptoWorkerLauncher {
  std::filesystem::path data_dir;
  std::filesystem::path worker_path;
};

// The sandboxed command of the crypto kind for the launcher's worker, after making `data_dir`
// (and its missing parents) with mode 0700. A failure is Io: the directory's I/O error, or an
// error whose text is the sandbox launcher's own.
Result<sandbox::Command, ConnectionError> crypto_worker_command(
    const CryptoWorkerLauncher& launcher, const sandbox::Host& host = sandbox::system_host());

// Whether a reply may answer the request: anything but a call result for other requests; for a
// call request the error reply, or a call result that echoes its generation and fits its action.
bool reply_fits_request(const CryptoRequest& request, const CryptoReply& reply);

// Puts the outcome in the job's slot; nothing happens when its caller stopped waiting.
void deliver_worker_reply(sync::OneshotSender<CryptoResult> slot, CryptoResult outcome);

// The seams tests replace: the clock and length of the exchange deadline, and the system the
// launcher reads.
struct CryptoSessionOptions {
  runtime::Clock* clock = nullptr;  // none: the steady clock
  std::chrono::steady_clock::duration deadline = kCryptoExchangeDeadline;
  const sandbox::Host* host = nullptr;  // none: the system
};

// The session task: serves jobs in queue order until the channel is closed and drained, then
// stops the worker it runs. `socket` is always true (the socket transport is the only one). The
// launcher arrives boxed: see the GCC 12 note on coroutine parameters that hold strings.
boost::asio::awaitable<void> run_crypto_worker_session(
    std::unique_ptr<CryptoWorkerLauncher> launcher, sync::Receiver<CryptoJob> requests,
    CounterCell counter, bool socket, CryptoSessionOptions options = {});

// Creates the job channel and the counter cell and spawns the session on the runtime.
CryptoWorkerHandle start_crypto_worker(runtime::Runtime& rt, CryptoWorkerLauncher launcher,
                                       bool socket, CryptoSessionOptions options = {});

}  // namespace marvek::session::crypto

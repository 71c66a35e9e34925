#pragma once

// The desktop's own crypto worker requests (the status, the recovery key): one task per request
// carries it to the crypto worker session and posts the outcome as client event 1, so the
// desktop never waits on the worker.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "client/native/records.hpp"
#include "session/crypto/worker_session.hpp"

namespace marvek::client::native {

// What one request's task owns; boxed (the task is a coroutine and the request holds strings).
struct CryptoRequestInputs {
  session::crypto::CryptoRequest request;
  session::crypto::CryptoWorkerHandle crypto;
  EventSender events;
};

// The outcome of one request: the reply as the worker sent it, or the display text of the
// failure ("worker failed: " and the worker's error reply among them). A call request never
// reaches the worker: calls go through the call signalling path.
boost::asio::awaitable<CryptoOutcome> ask_crypto_worker(CryptoRequestInputs& inputs);

// The task: asks, then sends the outcome as client event 1, waiting for room; a closed event
// channel drops it.
boost::asio::awaitable<void> crypto_request_task(std::unique_ptr<CryptoRequestInputs> inputs);

}  // namespace marvek::client::native

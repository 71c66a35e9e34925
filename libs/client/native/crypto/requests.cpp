/*
 * Carries one request to the crypto worker and turns whatever happens into a CryptoOutcome, which
 * the task then posts as an event.
 */
#include "client/native/crypto/requests.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/runtime.hpp"

namespace marvek::client::native {
namespace {

namespace rec = ipc::records::crypto;
using session::ConnectionError;
using session::crypto::CryptoJob;
using session::crypto::CryptoResult;

CryptoOutcome worker_failure(std::string text) {
  return ConnectionError::worker(std::move(text)).message();
}

}  // namespace

boost::asio::awaitable<CryptoOutcome> ask_crypto_worker(CryptoRequestInputs& inputs) {
  if (std::holds_alternative<rec::request::Call>(inputs.request)) {
    co_return worker_failure("use the call signaling interface");
  }
  auto [slot, reply] = sync::oneshot<CryptoResult>();
  // Moves the request out of inputs, so the same inputs cannot be asked twice.
  CryptoJob job{std::move(inputs.request), std::move(slot), std::nullopt};
  auto queued = co_await runtime::send(inputs.crypto.requests, std::move(job));
  if (!queued) co_return worker_failure("the crypto worker is gone");
  std::optional<CryptoResult> answer = co_await runtime::recv(reply);
  // Failures are peeled off in layers: no answer means the reply slot was dropped, an error result
  // is a failed exchange, and an Error reply is the worker's own refusal.
  if (!answer) co_return worker_failure("the crypto worker is gone");
  if (!*answer) co_return answer->error().message();
  if (auto* refused = std::get_if<rec::reply::Error>(&**answer)) {
    co_return worker_failure(std::move(refused->message));
  }
  co_return std::move(**answer);
}

// Owning the inputs keeps them alive while the coroutine is suspended, as ask_crypto_worker holds
// only a reference.
boost::asio::awaitable<void> crypto_request_task(std::unique_ptr<CryptoRequestInputs> inputs) {
  CryptoOutcome outcome = co_await ask_crypto_worker(*inputs);
  ClientEvent event;
  event.kind = 1;
  event.record = PumpRecord{{}, std::move(outcome)};
  (void)co_await inputs->events.send(std::move(event));
}

}  // namespace marvek::client::native

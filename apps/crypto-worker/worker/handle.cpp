#include "crypto-worker/worker/handle.hpp"

#include "crypto-worker/main/scrub.hpp"
#include "crypto-worker/worker/dispatch.hpp"
#include "crypto-worker/worker/limits.hpp"

namespace marvek::crypto_worker::worker {

marvek::ipc::records::crypto::CryptoReply handle_request(
    state::CryptoWorker& worker, marvek::ipc::records::crypto::CryptoRequest request) {
  // What a move leaves behind (a short link code stays in its string's inline buffer) is
  // scrubbed here; the moved values are scrubbed by whoever holds them last.
  const main::ScrubOnExit<marvek::ipc::records::crypto::CryptoRequest> scrub_request(request);
  if (auto label = check_request_limits(request)) {
    return marvek::ipc::records::crypto::error_reply(std::string(kOutOfBounds) +
                                                     std::string(*label));
  }
  auto reply = dispatch_request(worker, std::move(request));
  if (!reply) return marvek::ipc::records::crypto::error_reply(std::move(reply).error());
  marvek::ipc::records::crypto::CryptoReply answer = std::move(*reply);
  main::scrub_secrets(*reply);
  return answer;
}

}  // namespace marvek::crypto_worker::worker

#include "crypto-worker/worker/handle.hpp"

#include "crypto-worker/worker/dispatch.hpp"
#include "crypto-worker/worker/limits.hpp"

namespace marvek::crypto_worker::worker {

marvek::ipc::records::crypto::CryptoReply handle_request(
    state::CryptoWorker& worker, marvek::ipc::records::crypto::CryptoRequest request) {
  if (auto label = check_request_limits(request)) {
    return marvek::ipc::records::crypto::error_reply(std::string(kOutOfBounds) +
                                                     std::string(*label));
  }
  auto reply = dispatch_request(worker, std::move(request));
  if (!reply) return marvek::ipc::records::crypto::error_reply(std::move(reply).error());
  return std::move(*reply);
}

}  // namespace marvek::crypto_worker::worker

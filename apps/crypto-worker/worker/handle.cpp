#include "crypto-worker/worker/handle.hpp"

#include "crypto-worker/worker/limits.hpp"

namespace marvek::crypto_worker::worker {

marvek::ipc::records::crypto::CryptoReply handle_request(
    state::CryptoWorker&, marvek::ipc::records::crypto::CryptoRequest request) {
  if (auto label = check_request_limits(request)) {
    return marvek::ipc::records::crypto::error_reply(std::string(kOutOfBounds) +
                                                     std::string(*label));
  }
  // The handlers are not part of this worker yet; each request still gets its one reply.
  return marvek::ipc::records::crypto::error_reply(std::string(kUnsupported));
}

}  // namespace marvek::crypto_worker::worker

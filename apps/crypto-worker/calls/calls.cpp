#include "crypto-worker/calls/calls.hpp"

namespace marvek::crypto_worker::calls {

marvek::ipc::records::crypto::CryptoReply attach_media_endpoint(state::CryptoWorker&, std::uint64_t,
                                                                UniqueFd endpoint) {
  // No call can be opened yet, so there is nothing to attach the endpoint to.
  endpoint.reset();
  return marvek::ipc::records::crypto::error_reply(std::string(kNoOpenCall));
}

}  // namespace marvek::crypto_worker::calls

/*
 * Replies to every request with the worker's kUnsupported text; both parameters are unnamed, so
 * neither state nor request is read.
 */
#include "crypto-worker/mls/conversations.hpp"

#include "crypto-worker/worker/handle.hpp"

namespace marvek::crypto_worker::mls {

ipc::records::crypto::CryptoReply handle_conversation_request(state::CryptoWorker&,
                                                              ipc::records::crypto::CryptoRequest) {
  return ipc::records::crypto::error_reply(std::string(worker::kUnsupported));
}

}  // namespace marvek::crypto_worker::mls

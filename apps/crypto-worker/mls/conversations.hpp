#pragma once

// The end-to-end conversation requests (kinds 22 to 35), handed over whole; the service writes
// the reply itself, its error texts included. Until the group code exists every one of them is
// answered "unsupported request".

#include "crypto-worker/state/state.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::mls {

ipc::records::crypto::CryptoReply handle_conversation_request(
    state::CryptoWorker& worker, ipc::records::crypto::CryptoRequest request);

}  // namespace marvek::crypto_worker::mls

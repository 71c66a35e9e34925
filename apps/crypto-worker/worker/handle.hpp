#pragma once

// The one way a decoded request is answered: its field bounds first, then its handler. Every
// request gets exactly one reply; failures are the error reply.

#include "crypto-worker/state/state.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::worker {

inline constexpr std::string_view kUnsupported = "unsupported request";

marvek::ipc::records::crypto::CryptoReply handle_request(
    state::CryptoWorker& worker, marvek::ipc::records::crypto::CryptoRequest request);

}  // namespace marvek::crypto_worker::worker

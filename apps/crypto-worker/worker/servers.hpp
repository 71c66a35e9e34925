#pragma once

// The requests that open a server's key-transparency log and audit it.

#include "crypto-worker/trust/log.hpp"
#include "crypto-worker/worker/dispatch.hpp"

namespace marvek::crypto_worker::worker {

DispatchResult open_server(state::CryptoWorker& worker, const trust::KtCalls& kt,
                           ipc::records::crypto::request::OpenServer request);
DispatchResult audit_server(state::CryptoWorker& worker, const trust::KtCalls& kt,
                            ipc::records::crypto::request::Audit request);

}  // namespace marvek::crypto_worker::worker

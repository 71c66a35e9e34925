#pragma once

// The requests that keep this device's own entry on a server's log honest: binding the identity
// to the account, checking a value the server is about to publish, and monitoring the account's own
// label and the user's name or registration number there.

#include <cstdint>
#include <string_view>

#include "crypto-worker/trust/log.hpp"
#include "crypto-worker/worker/dispatch.hpp"

namespace marvek::crypto_worker::worker {

inline constexpr std::uint64_t kRenewAheadSeconds = 2'592'000;  // 30 days
inline constexpr std::string_view kCannotSign =
    "this device cannot sign for the identity (no device-signing key)";

DispatchResult bind_account(state::CryptoWorker& worker, const trust::KtCalls& kt,
                            const ipc::records::crypto::request::BindAccount& request);
DispatchResult check_publication(state::CryptoWorker& worker,
                                 const ipc::records::crypto::request::CheckPublication& request);
DispatchResult monitor_own_account(state::CryptoWorker& worker, const trust::KtCalls& kt,
                                   const ipc::records::crypto::request::MonitorOwnAccount& request);
DispatchResult monitor_own_name(state::CryptoWorker& worker, const trust::KtCalls& kt,
                                const ipc::records::crypto::request::MonitorOwnName& request);

}  // namespace marvek::crypto_worker::worker

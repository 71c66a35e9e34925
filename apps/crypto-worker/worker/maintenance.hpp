#pragma once

// The requests that keep a server's record between the big checks: which checks are due, the
// newest head to pass on, a head passed on by someone else, clearing the alarm and forgetting the
// server.

#include "crypto-worker/trust/log.hpp"
#include "crypto-worker/worker/dispatch.hpp"

namespace marvek::crypto_worker::worker {

inline constexpr std::size_t kMaxDueContacts = 64;
inline constexpr std::uint64_t kDayMs = 86'400'000;

DispatchResult due_checks(state::CryptoWorker& worker,
                          const ipc::records::crypto::request::DueChecks& request);
DispatchResult newest_head(state::CryptoWorker& worker, const trust::KtCalls& kt,
                           const ipc::records::crypto::request::NewestHead& request);
DispatchResult gossiped_head(state::CryptoWorker& worker, const trust::KtCalls& kt,
                             const ipc::records::crypto::request::GossipedHead& request);
DispatchResult clear_server_alarm(state::CryptoWorker& worker,
                                  const ipc::records::crypto::request::ClearServerAlarm& request);
DispatchResult forget_server(state::CryptoWorker& worker,
                             const ipc::records::crypto::request::ForgetServer& request);

}  // namespace marvek::crypto_worker::worker

#pragma once

// The one entry through which every decoded request reaches its handler, chosen by the request's
// kind. A handler returns its reply or the error text it chose; the dispatcher adds nothing.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "crypto-worker/state/state.hpp"
#include "crypto-worker/trust/log.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::worker {

using DispatchResult = Result<ipc::records::crypto::CryptoReply, std::string>;
using RequestHandler =
    std::function<DispatchResult(state::CryptoWorker&, ipc::records::crypto::CryptoRequest&&)>;
inline constexpr std::size_t kRequestKinds =
    std::variant_size_v<ipc::records::crypto::CryptoRequest>;
using HandlerTable = std::array<RequestHandler, kRequestKinds>;

inline constexpr std::string_view kNotConnected =
    "not connected to this server's key-transparency log";

// The worker's handler of every kind.
const HandlerTable& request_handlers();
// The same handlers, with the server requests checking logs through `kt`, which must outlive
// the table.
HandlerTable make_request_handlers(const trust::KtCalls& kt);

DispatchResult dispatch_request(state::CryptoWorker& worker,
                                ipc::records::crypto::CryptoRequest request,
                                const HandlerTable& handlers = request_handlers());

}  // namespace marvek::crypto_worker::worker

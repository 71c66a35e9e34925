#pragma once

// The call requests' side of the worker that the request loop reaches directly: attaching the
// RTC media endpoint, whose descriptor arrives beside its request.

#include <cstdint>

#include "base/fd.hpp"
#include "crypto-worker/state/state.hpp"
#include "ipc/records/crypto_reply.hpp"

namespace marvek::crypto_worker::calls {

inline constexpr std::string_view kNoOpenCall = "no open call";

// Takes the descriptor over. Without an open call of that generation the descriptor is closed
// and the answer is the error "no open call".
marvek::ipc::records::crypto::CryptoReply attach_media_endpoint(state::CryptoWorker& worker,
                                                                std::uint64_t generation,
                                                                UniqueFd endpoint);

}  // namespace marvek::crypto_worker::calls

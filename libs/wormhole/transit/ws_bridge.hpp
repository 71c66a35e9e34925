#pragma once

// A relay reached over WebSocket ("ws://", or "wss://" over TLS): the transit stream rides in
// binary messages. The bridge gives the transit code a plain socket: one end of a socket pair,
// whose other end a thread of the bridge's own pumps to and from the WebSocket until either side
// closes.

#include <atomic>
#include <chrono>

#include "base/fd.hpp"
#include "wormhole/transit/hints.hpp"

namespace marvek::wormhole::transit {

// The local end, or an invalid descriptor when the relay cannot be reached, fails the TLS
// handshake or its certificate check, or refuses the WebSocket handshake, or when the
// connection and its handshakes have not completed by `deadline` or before `stop` is set.
UniqueFd open_ws_bridge(const RelayHint& relay, std::chrono::steady_clock::time_point deadline,
                        const std::atomic<bool>& stop);

}  // namespace marvek::wormhole::transit

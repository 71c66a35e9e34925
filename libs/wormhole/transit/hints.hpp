#pragma once

// Transit hints: where a peer can be reached directly, and the relays both sides may use. The
// `transit` message of the file exchange carries a side's abilities and hints.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "wormhole/error/wormhole_error.hpp"

namespace marvek::wormhole::transit {

struct TcpHint {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const TcpHint&, const TcpHint&) = default;
};

// A relay from a URL: "tcp:HOST:PORT" (or "tcp://HOST:PORT"), "ws://HOST:PORT/PATH" (the
// transit stream in binary WebSocket messages) or "wss://HOST:PORT/PATH" (the same over TLS, the
// relay's certificate checked against the system's authorities and HOST).
struct RelayHint {
  enum class Scheme : std::uint8_t { Tcp, Ws, Wss };
  Scheme scheme = Scheme::Tcp;
  TcpHint address;
  std::string path;  // ws and wss only
  friend bool operator==(const RelayHint&, const RelayHint&) = default;
};

// InvalidRelay with a description for an unknown scheme or for a missing host or port.
Result<RelayHint, WormholeError> parse_relay_url(std::string_view url);

struct Abilities {
  bool direct = true;
  bool relay = true;
};

// What one side announced.
struct PeerTransit {
  Abilities abilities{false, false};
  std::vector<TcpHint> direct;
  std::vector<RelayHint> relays;
};

json::Value transit_message(const Abilities& abilities, const std::vector<TcpHint>& direct,
                            const std::vector<RelayHint>& relays);
// Reads the value of a `transit` key; hints of unknown types are skipped, at most 64 of each kind
// are kept.
Result<PeerTransit, WormholeError> parse_transit(const json::Value& value);

}  // namespace marvek::wormhole::transit

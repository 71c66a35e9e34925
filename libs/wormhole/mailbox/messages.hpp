#pragma once

// The rendezvous server's messages to a client, read from their JSON text, and the client's
// commands written as JSON. Unknown message types and keys are ignored as the protocol asks;
// a known type with a missing or mistyped key is a protocol error.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "wormhole/error/wormhole_error.hpp"

namespace marvek::wormhole::mailbox {

// Largest server message read: peer bodies are hex, so this bounds a peer message at 256 KiB.
inline constexpr std::size_t kMaxServerMessage = 512 * 1024;

namespace server {
struct Welcome {
  std::string error;  // empty unless the server refuses every client
};
struct Allocated {
  std::string nameplate;
};
struct Claimed {
  std::string mailbox;
};
struct Nameplates {
  std::vector<std::string> ids;
};
struct Released {};
struct Closed {};
struct Ack {};
struct Message {
  std::string side;
  std::string phase;
  Bytes body;
};
struct Error {
  std::string error;
  std::string orig_type;  // the type of the command it answers, when the server copied it
};
struct Other {
  std::string type;
};
}  // namespace server

using ServerMessage = std::variant<server::Welcome, server::Allocated, server::Claimed,
                                   server::Nameplates, server::Released, server::Closed,
                                   server::Ack, server::Message, server::Error, server::Other>;

Result<ServerMessage, WormholeError> parse_server_message(std::string_view text);

// Hex of bytes, lower case, and its strict reading (even length, hex digits only).
std::string to_hex(ByteView bytes);
Result<Bytes, WormholeError> from_hex(std::string_view text);

// A command: `fields` plus "type" and a random "id".
std::string command(std::string_view type, json::Value fields = json::Value::object());

}  // namespace marvek::wormhole::mailbox

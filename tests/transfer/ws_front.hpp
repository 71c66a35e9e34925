#pragma once

// The WebSocket front of a transit relay (ws_relay.py): each WebSocket client it accepts gets a
// TCP connection to the relay, over TLS when a certificate is given.

#include <optional>
#include <string>
#include <vector>

#include "wormhole_peers.hpp"

namespace marvek::session::workers {

// Starts the front of the relay on `relay_port` on a free port (`port`), with its output in
// `log`; over TLS with `dir`/`tls_name`.pem and .key when `tls_name` is given.
inline bool start_ws_front(std::optional<Child>& front, int& port, int relay_port,
                           const fs::path& dir, const fs::path& log,
                           const std::string& tls_name = {}) {
  const auto argv = [&](int listen_port) {
    std::vector<std::string> out{"/usr/bin/python3",
                                 std::string(MARVEK_SOURCE_DIR) + "/tests/transfer/ws_relay.py",
                                 std::to_string(listen_port), std::to_string(relay_port)};
    if (!tls_name.empty()) {
      out.push_back((dir / (tls_name + ".pem")).string());
      out.push_back((dir / (tls_name + ".key")).string());
    }
    return out;
  };
  return start_listening(front, port, argv, log, dir);
}

}  // namespace marvek::session::workers

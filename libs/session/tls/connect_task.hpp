#pragma once

// The task of one connection attempt from start to end: TLS, the downgrade check of a plain
// Mumble server, the Connected report, the UDP voice path, the frame reader and the connection
// loop; after a failed loop the short search for a late Reject and the version rewrite.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "core/servers.hpp"
#include "session/config/server_records.hpp"
#include "session/connection/error.hpp"
#include "session/connection/login.hpp"
#include "session/connection/loop.hpp"
#include "session/tls/connect.hpp"

namespace marvek::session::connection {

struct ConnectRequest {
  core::servers::ServerBookmark target;  // host, port and pin
  config::ClientIdentity identity;
  bool force_tcp = false;
  // User name, password, tokens, the security record and the local flags.
  LoginInputs login;
  CommandReceiver commands;
  EventSender events;
  tls::ConnectOptions tls_options;  // tests give their own roots
  // What the previous connection to this server left: the channel to return to after ServerSync
  // and the extension chat sends it never saw acknowledged.
  std::optional<std::uint32_t> pending_rejoin;
  std::vector<CarriedSend> carried_sends;
  // Unix milliseconds at which the server's last control frame arrived, written as each one is
  // handled; may be empty.
  std::shared_ptr<std::atomic<std::uint64_t>> last_heard_ms;
};

// Nothing after a clean end (the command stream ended), else the one error of the attempt. The
// request travels boxed: strings inside coroutine arguments are unsafe on GCC 12.
boost::asio::awaitable<Result<void, ConnectionError>> connect(
    std::unique_ptr<ConnectRequest> request, runtime::Clock& clock = runtime::steady_clock());

}  // namespace marvek::session::connection

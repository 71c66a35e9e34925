#pragma once

// The extension reply router: the loop offers every frame here before the server-event handler.
// Replies meant for the identity service go to it; the rest come back to the loop.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/connection/frame_reader.hpp"

namespace marvek::session::connection {
// The connection's link to its identity service, on servers that name a key-transparency log.
struct KeyTransparencySession;
}  // namespace marvek::session::connection

namespace marvek::session::proto {

// Nothing: consumed (delivered to the identity service or dropped). Otherwise the frame, for the
// server-event handler. An error is a protocol violation.
boost::asio::awaitable<Result<std::optional<connection::ControlFrame>, ConnectionError>>
route_extension_reply(connection::KeyTransparencySession* identity, bool hello_seen,
                      connection::ControlFrame frame);

}  // namespace marvek::session::proto

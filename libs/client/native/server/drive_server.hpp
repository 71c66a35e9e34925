#pragma once

// The driver of one session of one server: it reads the security record and the identity,
// starts the connection attempt, relays the desktop's commands to it, applies the events that
// concern the runtime (voice state, talking users, carried sends, chat render queue, media
// task) and forwards the rest to the desktop, until the attempt ends.

#include <boost/asio/awaitable.hpp>

#include "client/native/runtime.hpp"
#include "client/native/server/outcome.hpp"

namespace marvek::client::native {

boost::asio::awaitable<DriverOutcome> drive_server(ServerTaskInputs& inputs,
                                                   SessionCarryOver& carry);

}  // namespace marvek::client::native

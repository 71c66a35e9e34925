#pragma once

// Turning what a server's connection reported into what the client model applies: a server
// event for the dispatcher, a record the desktop's event pump applies itself, or nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "client/client/update.hpp"
#include "session/connection/events.hpp"

namespace marvek::client::client {

// Dropped once its contents are released.
struct NoOutcome {};
// An identity report for the server it names; the event pump applies it.
struct IdentityRecord {
  std::string server_id;
  std::uint64_t generation = 0;
  std::unique_ptr<session::identity::IdentityReport> report;
};
// An end-to-end event, kept whole for the event pump.
struct EndToEndRecord {
  std::string server_id;
  std::uint64_t generation = 0;
  std::unique_ptr<session::connection::SessionEvent> event;
};
using SessionOutcome = std::variant<NoOutcome, IdentityRecord, EndToEndRecord, ClientUpdate>;

using WallClock = std::function<std::int64_t()>;

// The outcome of one session event of the server's connection of that generation. Every field
// moves across unchanged; only LegacyCodec gains the wall-clock time, from `clock`
// (core::time::now_unix_ms when empty).
SessionOutcome classify_session_event(std::string server_id, std::uint64_t generation,
                                      session::connection::SessionEvent event,
                                      const WallClock& clock = {});

}  // namespace marvek::client::client

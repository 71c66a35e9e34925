#pragma once

// Turning what a server's connection reported into what the client model applies: a server
// event for the dispatcher, a record the desktop's event pump applies itself, or nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "client/client/update.hpp"
#include "client/native/records.hpp"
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

// The record of a client event of kind 1, for the event pump.
struct PumpEventRecord {
  std::unique_ptr<native::PumpRecord> record;
};
using ClientOutcome =
    std::variant<NoOutcome, PumpEventRecord, IdentityRecord, EndToEndRecord, ClientUpdate>;

using WallClock = std::function<std::int64_t()>;

// The outcome of one session event of the server's connection of that generation. Every field
// moves across unchanged; only LegacyCodec gains the wall-clock time, from `clock`
// (core::time::now_unix_ms when empty).
SessionOutcome classify_session_event(std::string server_id, std::uint64_t generation,
                                      session::connection::SessionEvent event,
                                      const WallClock& clock = {});

// The outcome of one client event: kind 0 gives the update it holds, kind 1 its pump record,
// kind 2 its session event classified as above, kinds 3 to 26 the update of their kind. An event
// that lacks what its kind carries (or carries another update kind) is dropped.
ClientOutcome classify_client_event(native::ClientEvent event, const WallClock& clock = {});

}  // namespace marvek::client::client

#pragma once

// Small operations of the client model that several of its parts call.

#include <cstdint>
#include <vector>

#include "client/client/model.hpp"
#include "client/permissions.hpp"
#include "session/connection/commands.hpp"

namespace marvek::client::client {

// These live beside the connection and the settings; the model calls them under its own name.
using permissions::can_write_to;
using session::connection::request_client_id;

// One user of a server as the model knows it: valid while the user map holds that session with
// that same non-zero authority.
struct ReceiverAuthority {
  std::uint32_t session = 0;
  std::uint64_t authority = 0;
  friend bool operator==(const ReceiverAuthority&, const ReceiverAuthority&) = default;
};

// What an authority-bound send proves it addresses: the connection, the own user, the request
// and the receivers, in the order the model produced them.
struct SendMetadata {
  std::uint64_t generation = 0;
  std::uint32_t own_session = 0;
  std::uint64_t own_authority = 0;
  std::uint64_t request_id = 0;
  std::vector<ReceiverAuthority> first;
  std::vector<ReceiverAuthority> second;
  friend bool operator==(const SendMetadata&, const SendMetadata&) = default;
};

// Ends what the desktop shows for the server's own target, telling it so when anything was
// shown.
void end_own_target_items(ServerEntry& entry, std::vector<ConnectionNotice>& notices);

// The metadata for a send on the entry's current connection; the own values are 0 while the
// own user is unknown. The caller sets the request id.
SendMetadata capture_send_metadata(const ServerEntry& entry, std::vector<ReceiverAuthority> first,
                                   std::vector<ReceiverAuthority> second);

}  // namespace marvek::client::client

#pragma once

// The daemon's channel and ban state read back in one snapshot: the channel tree with every
// channel's rules and groups, the links, the bans and the next registration number.

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

// Seven queries, each read whole, then assembled; rows naming a missing channel or group are
// dropped. Changes nothing.
Result<ipc::server::StateSnapshot, StorageError> load_server_state(ServerDatabase& database);

}  // namespace marvek::storage::server

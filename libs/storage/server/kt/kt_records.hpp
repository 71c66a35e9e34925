#pragma once

// The key-transparency directory: opaque byte keys and values, base64 text on the wire. Reads
// keep a running count of the reply's encoded size and stop before it would pass the reply
// frame limit, so no request reads more into memory than one reply can carry.

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

inline constexpr std::size_t kKtKeyLimit = 1'024;
inline constexpr std::size_t kKtValueLimit = 4'194'304;
inline constexpr std::size_t kKtBatchLimit = 100'000;  // keys, entries or scanned records

// The first byte string after every string that begins with `prefix`: trailing 255 bytes
// dropped and the last remaining byte raised by one. None when nothing is left.
std::optional<Bytes> prefix_successor(ByteView prefix);

// One value per key, in request order.
Result<std::vector<std::optional<std::string>>, StorageError> kt_get(
    ServerDatabase& database, const std::vector<std::string>& keys);
// Every record whose key begins with the prefix, by key.
Result<std::vector<ipc::server::KtEntry>, StorageError> kt_scan(ServerDatabase& database,
                                                                const std::string& prefix);
// One transaction; an empty value deletes its key.
Result<void, StorageError> kt_write(ServerDatabase& database,
                                    const std::vector<ipc::server::KtEntry>& entries);

}  // namespace marvek::storage::server

#pragma once

// The channels a registered user listens to besides their own, each with its playback volume.
// The volume travels as a 32-bit float and is stored widened exactly to 64 bits.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

inline constexpr std::int64_t kListenersPerUser = 4'096;

// Inserts the pair or gives it the new volume; a volume that is not finite is refused.
Result<void, StorageError> save_listener(ServerDatabase& database, std::uint32_t user_id,
                                         std::uint32_t channel, float volume);
Result<void, StorageError> remove_listener(ServerDatabase& database, std::uint32_t user_id,
                                           std::uint32_t channel);
// The user's first 4,096 listeners by channel; channels outside u32 are skipped.
Result<std::vector<ipc::server::ListenerEntry>, StorageError> list_listeners(
    ServerDatabase& database, std::uint32_t user_id);

// Round to nearest, as IEEE narrowing does, without the undefined cast of an out-of-range value.
float narrow_volume(double stored) noexcept;

}  // namespace marvek::storage::server

/*
 * Stores, removes and lists a user's listened channels, one row for each pair of user and channel.
 * Volumes are widened to double on the way in and go through narrow_volume on the way out, which
 * copes with stored numbers that no float can hold.
 */
#include "storage/server/listeners/channel_listeners.hpp"

#include <cmath>
#include <limits>

#include "storage/server/columns.hpp"

namespace marvek::storage::server {

namespace {

constexpr std::string_view kSaveListener =
    "INSERT INTO channel_listeners (user_id, channel, volume) VALUES ($1, $2, $3) ON CONFLICT "
    "(user_id, channel) DO UPDATE SET volume = excluded.volume";
constexpr std::string_view kRemoveListener =
    "DELETE FROM channel_listeners WHERE user_id = $1 AND channel = $2";
// Sorting before the limit makes the kept rows the lowest channel numbers.
constexpr std::string_view kListListeners =
    "SELECT channel, volume FROM channel_listeners WHERE user_id = $1 ORDER BY channel LIMIT $2";

}  // namespace

// A stored 1e39 gives infinity, while a value less than half a step above the largest float gives
// that float. The sign is put back at the end.
float narrow_volume(double stored) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Half a unit in the last place above the largest float: from there on (the tie included, as
  // the largest float's last digit is odd) the nearest value is the infinity.
  constexpr double kOverflow = kMax + 0x1p103;
  if (std::isfinite(stored) && std::fabs(stored) > kMax) {
    const float out = std::fabs(stored) >= kOverflow ? std::numeric_limits<float>::infinity()
                                                     : std::numeric_limits<float>::max();
    return stored < 0 ? -out : out;
  }
  // Everything left is within float range, an infinity or a NaN, and the cast is defined for all
  // of these.
  return static_cast<float>(stored);
}

Result<void, StorageError> save_listener(ServerDatabase& database, std::uint32_t user_id,
                                         std::uint32_t channel, float volume) {
  // NaN and the infinities are turned away before a connection is leased.
  if (!std::isfinite(volume)) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(user_id), int_value(channel),
                               sql::Value(static_cast<double>(volume))};
  return execute(*lease, kSaveListener, params);
}

// A pair that is not stored simply matches no row.
Result<void, StorageError> remove_listener(ServerDatabase& database, std::uint32_t user_id,
                                           std::uint32_t channel) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(user_id), int_value(channel)};
  return execute(*lease, kRemoveListener, params);
}

Result<std::vector<ipc::server::ListenerEntry>, StorageError> list_listeners(
    ServerDatabase& database, std::uint32_t user_id) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(user_id), int_value(kListenersPerUser)};
  auto rows = MARVEK_TRY(query(*lease, kListListeners, params));
  std::vector<ipc::server::ListenerEntry> listeners;
  listeners.reserve(rows.size());
  for (auto& row : rows) {
    const Columns c(lease->backend(), row);
    const std::int64_t channel = MARVEK_TRY(c.integer(0));
    const double volume = MARVEK_TRY(c.real(1));
    // A cast would wrap such a number onto another channel: 4294967297 would become 1. The row was
    // already counted by LIMIT, so skipping it shortens the list.
    if (channel < 0 || channel > std::int64_t{4294967295}) continue;
    listeners.push_back({static_cast<std::uint32_t>(channel), narrow_volume(volume)});
  }
  return listeners;
}

}  // namespace marvek::storage::server

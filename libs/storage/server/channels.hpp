#pragma once

// The channel tree's writes: a whole channel with its rules and groups, a channel's removal
// (its subtree and everything hanging off it go with it through the schema's cascades) and the
// links between channels, kept once per pair with the smaller id first.

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

// Byte limits of the channel fields; the limit itself is allowed.
inline constexpr std::size_t kChannelNameLimit = 1'024;
inline constexpr std::size_t kDescriptionLimit = 8'388'608;
inline constexpr std::size_t kConversationIdLimit = 64;
inline constexpr std::size_t kGroupNameLimit = 1'024;
// All descriptions together: the whole state is handed back in one reply, so what the channels'
// other fields, rules, groups, links and bans need is left of the reply's limit.
inline constexpr std::size_t kDescriptionsTotalLimit = ipc::server::kStoreFrameLimit - 1'048'576;

// One transaction: the channel row is updated in place (its links, listeners and sub-channels
// stay), then its rules and groups are replaced whole. Any failure leaves the channel as it was;
// a description that would take all of them past kDescriptionsTotalLimit is refused.
Result<void, StorageError> save_channel(ServerDatabase& database,
                                        const ipc::server::ChannelRecord& channel);
Result<void, StorageError> remove_channel(ServerDatabase& database, std::uint32_t id);
Result<void, StorageError> link_channels(ServerDatabase& database, std::uint32_t a,
                                         std::uint32_t b);
Result<void, StorageError> unlink_channels(ServerDatabase& database, std::uint32_t a,
                                           std::uint32_t b);

}  // namespace marvek::storage::server

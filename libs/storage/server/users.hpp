#pragma once

// Registered users, their profile texts, the ban list and the next registration number.

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"

namespace marvek::storage::server {

// Byte limits; the limit itself is allowed.
inline constexpr std::size_t kUserTextLimit = 1'024;         // name, account and the two hashes
inline constexpr std::size_t kProfileTextLimit = 8'388'608;  // a comment or a texture
// A user's comment and texture together: both go back in one reply.
inline constexpr std::size_t kProfileTotalLimit = ipc::server::kStoreFrameLimit - 65'536;
inline constexpr std::size_t kBanTextLimit = 1'024;          // a ban's name, hash and reason
inline constexpr std::int64_t kUsersPerPage = 1'000;

// The users with ids above `after` (all when absent), by id, at most one page.
Result<std::vector<ipc::server::RegisteredUser>, StorageError> list_users(
    ServerDatabase& database, std::optional<std::uint32_t> after);
// Inserts or updates the user; an existing user keeps its comment and texture.
Result<void, StorageError> save_user(ServerDatabase& database,
                                     const ipc::server::RegisteredUser& user);
Result<void, StorageError> remove_user(ServerDatabase& database, std::uint32_t id);
Result<void, StorageError> set_user_comment(ServerDatabase& database, std::uint32_t id,
                                            const std::string& comment);
Result<void, StorageError> set_user_texture(ServerDatabase& database, std::uint32_t id,
                                            const std::string& texture);
// Two empty texts for a user that does not exist.
Result<ipc::server::reply::UserProfile, StorageError> get_user_profile(ServerDatabase& database,
                                                                       std::uint32_t id);
// One transaction: the old list stays whole unless the new one is written whole.
Result<void, StorageError> replace_bans(ServerDatabase& database,
                                        const std::vector<ipc::server::BanRecord>& bans);
// Keeps the larger of the stored and the given number.
Result<void, StorageError> raise_next_user_id(ServerDatabase& database, std::uint32_t value);

}  // namespace marvek::storage::server

/*
 * Reads the channel and ban tables over one leased connection and builds a snapshot from them.
 * Channels come first and are indexed by their stored id; rules, groups and group members are then
 * attached through that index, with groups before members because a member needs its group in
 * place. The row readers take columns by position, so each depends on the column order of its
 * query. Numbers outside their target range are saturated or replaced by a default, while a column
 * that cannot be read fails the whole load.
 */
#include "storage/server/state.hpp"

#include <limits>
#include <unordered_map>

#include "storage/server/columns.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::AclEntry;
using ipc::server::BanRecord;
using ipc::server::ChannelLink;
using ipc::server::ChannelRecord;
using ipc::server::GroupRecord;
using ipc::server::HistoryVisibility;
using ipc::server::StateSnapshot;

// channel_of reads these columns as 0 to 8, so a column added in the middle shifts the indexes
// after it.
constexpr std::string_view kChannels =
    "SELECT id, parent, name, description, position, max_users, inherit_acl, conversation_id, "
    "history_visibility FROM channels ORDER BY id";
// The rules of a channel are appended in row order, so priority reaches the snapshot as the
// position in acls; the number itself is not selected.
constexpr std::string_view kAcls =
    "SELECT channel, apply_here, apply_subs, user_id, group_name, grant_flags, deny_flags FROM "
    "channel_acls ORDER BY channel, priority";
constexpr std::string_view kGroups =
    "SELECT channel, name, inherit, inheritable FROM channel_groups ORDER BY channel, name";
// The rows of one group arrive sorted by user, which fixes the order of its add and remove lists.
constexpr std::string_view kMembers =
    "SELECT channel, name, user_id, added FROM channel_group_members ORDER BY channel, name, "
    "user_id";
constexpr std::string_view kLinks = "SELECT a, b FROM channel_links ORDER BY a, b";
// Without an ORDER BY the order of the bans is up to the database.
constexpr std::string_view kBans =
    "SELECT address, mask, name, hash, reason, start, duration, private_address FROM bans";
constexpr std::string_view kNextUserId = "SELECT value FROM server_meta WHERE key = 'next_user_id'";

// The exact texts of the since-access rule; anything else (the column's default 'all' among
// them) means members.
HistoryVisibility visibility(std::string_view stored) {
  return stored == "since_access" || stored == "since_joining" ? HistoryVisibility::SinceAccess
                                                               : HistoryVisibility::Members;
}

// Keeps an absent number absent, so that no parent or no user does not turn into id 0.
std::optional<std::uint32_t> saturate(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return saturate_u32(*value);
}

// A position that does not fit becomes 0 and is not clamped: 3000000000 gives 0, not 2147483647.
std::int32_t position_of(std::int64_t stored) {
  return stored >= std::numeric_limits<std::int32_t>::min() &&
                 stored <= std::numeric_limits<std::int32_t>::max()
             ? static_cast<std::int32_t>(stored)
             : 0;
}

// The same idea for a mask, with 128 as the fallback: 24 stays 24, while 300 and -1 both give 128.
std::uint8_t mask_of(std::int64_t stored) {
  return stored >= 0 && stored <= 255 ? static_cast<std::uint8_t>(stored) : 128;
}

Result<ChannelRecord, StorageError> channel_of(const Columns& c) {
  ChannelRecord channel;
  channel.id = saturate_u32(MARVEK_TRY(c.integer(0)));
  channel.parent = saturate(MARVEK_TRY(c.optional_integer(1)));
  channel.name = MARVEK_TRY(c.text(2));
  channel.description = MARVEK_TRY(c.text(3));
  channel.position = position_of(MARVEK_TRY(c.integer(4)));
  channel.max_users = saturate_u32(MARVEK_TRY(c.integer(5)));
  channel.inherit_acl = MARVEK_TRY(c.boolean(6));
  channel.conversation_id = MARVEK_TRY(c.text(7));
  channel.history_visibility = visibility(MARVEK_TRY(c.text(8)));
  return channel;
}

// Column 0 is skipped here; it holds the channel id, which channel_at reads to find the owner.
Result<AclEntry, StorageError> acl_of(const Columns& c) {
  AclEntry acl;
  acl.apply_here = MARVEK_TRY(c.boolean(1));
  acl.apply_subs = MARVEK_TRY(c.boolean(2));
  acl.user_id = saturate(MARVEK_TRY(c.optional_integer(3)));
  acl.group_name = MARVEK_TRY(c.optional_text(4));
  acl.grant_flags = saturate_u32(MARVEK_TRY(c.integer(5)));
  acl.deny_flags = saturate_u32(MARVEK_TRY(c.integer(6)));
  return acl;
}

Result<BanRecord, StorageError> ban_of(const Columns& c) {
  BanRecord ban;
  ban.address = MARVEK_TRY(c.optional_text(0));
  ban.mask = mask_of(MARVEK_TRY(c.integer(1)));
  ban.name = MARVEK_TRY(c.text(2));
  ban.hash = MARVEK_TRY(c.text(3));
  ban.reason = MARVEK_TRY(c.text(4));
  ban.start = MARVEK_TRY(c.integer(5));
  ban.duration = saturate_u32(MARVEK_TRY(c.integer(6)));
  ban.private_address = MARVEK_TRY(c.boolean(7));
  return ban;
}

}  // namespace

Result<StateSnapshot, StorageError> load_server_state(ServerDatabase& database) {
  auto lease = MARVEK_TRY(database.acquire());
  sql::Connection& connection = *lease;
  // Columns needs the backend to read a row's values, so it goes along with each row.
  const sql::Backend backend = connection.backend();
  auto channel_rows = MARVEK_TRY(query(connection, kChannels));
  auto acl_rows = MARVEK_TRY(query(connection, kAcls));
  auto group_rows = MARVEK_TRY(query(connection, kGroups));
  auto member_rows = MARVEK_TRY(query(connection, kMembers));
  auto link_rows = MARVEK_TRY(query(connection, kLinks));
  auto ban_rows = MARVEK_TRY(query(connection, kBans));
  auto meta_rows = MARVEK_TRY(query(connection, kNextUserId));

  StateSnapshot snapshot;
  // With no stored row, next_user_id keeps the snapshot's default.
  if (!meta_rows.empty()) {
    snapshot.next_user_id = saturate_u32(MARVEK_TRY(Columns(backend, meta_rows[0]).integer(0)));
  }

  // By the stored id, before saturation: two ids beyond u32 must not meet in one entry.
  std::unordered_map<std::int64_t, std::size_t> by_id;
  by_id.reserve(channel_rows.size());
  snapshot.channels.reserve(channel_rows.size());
  for (auto& row : channel_rows) {
    const Columns c(backend, row);
    const std::int64_t stored = MARVEK_TRY(c.integer(0));
    // The size before the push is the index that the new channel will get. An index stays right
    // while the vector grows, which a pointer might not.
    by_id.emplace(stored, snapshot.channels.size());
    snapshot.channels.push_back(MARVEK_TRY(channel_of(c)));
  }
  // Gives null for an unknown channel and an error for an unreadable id. The pointer leads into
  // snapshot.channels, so no channel may be added once this is in use.
  const auto channel_at = [&](const Columns& c) -> Result<ChannelRecord*, StorageError> {
    const auto found = by_id.find(MARVEK_TRY(c.integer(0)));
    return found == by_id.end() ? nullptr : &snapshot.channels[found->second];
  };

  for (auto& row : acl_rows) {
    const Columns c(backend, row);
    ChannelRecord* channel = MARVEK_TRY(channel_at(c));
    // The rule is decoded before the null test, so an unreadable column fails the load even when
    // the row's channel is missing.
    AclEntry acl = MARVEK_TRY(acl_of(c));
    if (channel != nullptr) channel->acls.push_back(std::move(acl));
  }
  for (auto& row : group_rows) {
    const Columns c(backend, row);
    ChannelRecord* channel = MARVEK_TRY(channel_at(c));
    GroupRecord group;
    group.name = MARVEK_TRY(c.text(1));
    group.inherit = MARVEK_TRY(c.boolean(2));
    group.inheritable = MARVEK_TRY(c.boolean(3));
    if (channel != nullptr) channel->groups.push_back(std::move(group));
  }
  for (auto& row : member_rows) {
    const Columns c(backend, row);
    ChannelRecord* channel = MARVEK_TRY(channel_at(c));
    const std::string name = MARVEK_TRY(c.text(1));
    const std::uint32_t user = saturate_u32(MARVEK_TRY(c.integer(2)));
    const bool added = MARVEK_TRY(c.boolean(3));
    if (channel == nullptr) continue;
    // Group names are compared within the one channel, since two channels may each have a group of
    // the same name. If no name matches, the loop runs out and the member is dropped.
    for (GroupRecord& group : channel->groups) {
      if (group.name != name) continue;
      (added ? group.add : group.remove).push_back(user);
      break;
    }
  }

  snapshot.links.reserve(link_rows.size());
  for (auto& row : link_rows) {
    const Columns c(backend, row);
    // Both ends are saturated like the channel ids, so a link still names its channels by the
    // numbers in the snapshot.
    snapshot.links.push_back(ChannelLink{saturate_u32(MARVEK_TRY(c.integer(0))),
                                         saturate_u32(MARVEK_TRY(c.integer(1)))});
  }
  snapshot.bans.reserve(ban_rows.size());
  for (auto& row : ban_rows) snapshot.bans.push_back(MARVEK_TRY(ban_of(Columns(backend, row))));
  return snapshot;
}

}  // namespace marvek::storage::server

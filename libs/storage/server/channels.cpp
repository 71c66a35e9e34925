/*
 * Writes the channel tree's changes to the server store. Saving a channel checks the field sizes
 * first, then does everything in one transaction: the channel's row, the total size of the
 * descriptions, the removal of the old rules and groups, and the new ones in their order.
 * Returning before the commit drops the transaction, so no step is kept alone. Removing a channel
 * and adding or dropping a link are single statements without a transaction of their own; both
 * link functions sort their two ids the same way first.
 */
#include "storage/server/channels.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/server/columns.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::AclEntry;
using ipc::server::ChannelRecord;
using ipc::server::GroupRecord;
using ipc::server::HistoryVisibility;

// Updates on conflict instead of replacing: a replace would delete the old row first, and with it
// whatever cascades from the channel.
constexpr std::string_view kUpsertChannel =
    "INSERT INTO channels (id, parent, name, description, position, max_users, inherit_acl, "
    "conversation_id, history_visibility) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON "
    "CONFLICT (id) DO UPDATE SET parent = excluded.parent, name = excluded.name, description = "
    "excluded.description, position = excluded.position, max_users = excluded.max_users, "
    "inherit_acl = excluded.inherit_acl, conversation_id = excluded.conversation_id, "
    "history_visibility = excluded.history_visibility";
constexpr std::string_view kDeleteAcls = "DELETE FROM channel_acls WHERE channel = $1";
constexpr std::string_view kDeleteMembers = "DELETE FROM channel_group_members WHERE channel = $1";
constexpr std::string_view kDeleteGroups = "DELETE FROM channel_groups WHERE channel = $1";
constexpr std::string_view kInsertAcl =
    "INSERT INTO channel_acls (channel, priority, apply_here, apply_subs, user_id, group_name, "
    "grant_flags, deny_flags) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
constexpr std::string_view kInsertGroup =
    "INSERT INTO channel_groups (channel, name, inherit, inheritable) VALUES ($1, $2, $3, $4)";
// A member row that conflicts with one already written is skipped instead of failing the whole
// save.
constexpr std::string_view kInsertMember =
    "INSERT INTO channel_group_members (channel, name, user_id, added) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT DO NOTHING";
constexpr std::string_view kDeleteChannel = "DELETE FROM channels WHERE id = $1";
// Linking an already linked pair changes nothing and still succeeds.
constexpr std::string_view kInsertLink =
    "INSERT INTO channel_links (a, b) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr std::string_view kDeleteLink = "DELETE FROM channel_links WHERE a = $1 AND b = $2";

// Any value other than SinceAccess is stored as "members".
std::string_view visibility_text(HistoryVisibility visibility) {
  return visibility == HistoryVisibility::SinceAccess ? "since_access" : "members";
}

// Only inserts, so the caller must have emptied the channel's rules, groups and members, and must
// hold a transaction: a name over the limit can turn up after earlier rows are already written.
Result<void, StorageError> write_rules(sql::Connection& c, const ChannelRecord& channel) {
  const sql::Value id = int_value(channel.id);
  for (std::size_t i = 0; i < channel.acls.size(); ++i) {
    const AclEntry& acl = channel.acls[i];
    if (acl.group_name && acl.group_name->size() > kGroupNameLimit) {
      return fail(StorageError::invalid_message());
    }
    // The rule's place in the list becomes its priority, so the first is stored with 0, the second
    // with 1, and the order survives the round trip. A missing user or group name is bound as
    // NULL.
    const sql::Value params[] = {id,
                                 int_value(static_cast<std::int64_t>(i)),
                                 bool_value(acl.apply_here),
                                 bool_value(acl.apply_subs),
                                 optional_value(acl.user_id),
                                 optional_value(acl.group_name),
                                 int_value(acl.grant_flags),
                                 int_value(acl.deny_flags)};
    MARVEK_TRY_VOID(execute(c, kInsertAcl, params));
  }
  for (const GroupRecord& group : channel.groups) {
    if (group.name.size() > kGroupNameLimit) return fail(StorageError::invalid_message());
    // Members refer to their group by channel and name, not by a generated key, so the group's row
    // goes in before them.
    const sql::Value params[] = {id, sql::Value(group.name), bool_value(group.inherit),
                                 bool_value(group.inheritable)};
    MARVEK_TRY_VOID(execute(c, kInsertGroup, params));
    // Both lists go to one table, told apart by the flag: add {5} and remove {7} give the rows (5,
    // 1) and (7, 0). The added users come first, so where two rows conflict the added one stays.
    // The pairs hold pointers, which spares copying the lists.
    for (const auto& [users, added] :
         {std::pair{&group.add, true}, std::pair{&group.remove, false}}) {
      for (const std::uint32_t user : *users) {
        const sql::Value member[] = {id, sql::Value(group.name), int_value(user),
                                     bool_value(added)};
        MARVEK_TRY_VOID(execute(c, kInsertMember, member));
      }
    }
  }
  return {};
}

// The pair with the smaller id first, as the table keeps it.
std::pair<std::uint32_t, std::uint32_t> ordered(std::uint32_t a, std::uint32_t b) {
  // Both (7, 3) and (3, 7) give (3, 7). Equal ids are passed on as they are.
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

Result<void, StorageError> save_channel(ServerDatabase& database, const ChannelRecord& channel) {
  // Sizes are counted in bytes and checked before a connection is taken, so an oversized record
  // costs no lease.
  if (channel.name.size() > kChannelNameLimit || channel.description.size() > kDescriptionLimit ||
      channel.conversation_id.size() > kConversationIdLimit) {
    return fail(StorageError::invalid_message());
  }
  auto lease = MARVEK_TRY(database.acquire());
  // Declared after the lease and so destroyed before it: an unfinished transaction ends while its
  // connection is still held.
  auto transaction = MARVEK_TRY(sql::Transaction::begin(*lease).map_error(storage_error));
  sql::Connection& c = transaction.connection();
  const sql::Value id = int_value(channel.id);
  const sql::Value row[] = {id,
                            optional_value(channel.parent),
                            sql::Value(channel.name),
                            sql::Value(channel.description),
                            int_value(channel.position),
                            int_value(channel.max_users),
                            bool_value(channel.inherit_acl),
                            sql::Value(channel.conversation_id),
                            sql::Value(std::string(visibility_text(channel.history_visibility)))};
  MARVEK_TRY_VOID(execute(c, kUpsertChannel, row));
  // Summed after the upsert, so the total holds the new text and no longer the old one: replacing
  // 5 MB by 6 MB adds just 1 MB. An empty description can't raise the total, so the scan is
  // skipped.
  if (!channel.description.empty()) {
    const std::string total = fmt::format("SELECT COALESCE(SUM({}), 0) FROM channels",
                                          byte_length(c.backend(), "description"));
    MARVEK_TRY_VOID(check_byte_total(c, total, {}, kDescriptionsTotalLimit));
  }
  // The old rows must go before the new ones are written, or rules dropped from the record would
  // stay in force beside them. Members go before the groups they name.
  for (const std::string_view statement : {kDeleteAcls, kDeleteMembers, kDeleteGroups}) {
    MARVEK_TRY_VOID(execute(c, statement, std::span(&id, 1)));
  }
  MARVEK_TRY_VOID(write_rules(c, channel));
  return transaction.commit().map_error(storage_error);
}

// The count of deleted rows is discarded by execute(), so an id that isn't there counts as
// success.
Result<void, StorageError> remove_channel(ServerDatabase& database, std::uint32_t id) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(id)};
  return execute(*lease, kDeleteChannel, params);
}

Result<void, StorageError> link_channels(ServerDatabase& database, std::uint32_t a,
                                         std::uint32_t b) {
  const auto [low, high] = ordered(a, b);
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(low), int_value(high)};
  return execute(*lease, kInsertLink, params);
}

Result<void, StorageError> unlink_channels(ServerDatabase& database, std::uint32_t a,
                                           std::uint32_t b) {
  // Must sort as link_channels() does: a stored pair (3, 7) would not match a = 7 and b = 3, and
  // the call would still report success.
  const auto [low, high] = ordered(a, b);
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(low), int_value(high)};
  return execute(*lease, kDeleteLink, params);
}

}  // namespace marvek::storage::server

/*
 * Stores and reads registered users, their profile texts, the ban list and the next user number.
 * Each function leases a connection for its own duration and binds its values as parameters. A
 * change that fits in one statement runs by itself; a profile text and the ban list take several,
 * so they run in a transaction that is committed as the last step. Texts over their limit are
 * refused with the same invalid-message error, and the limits count bytes, not characters.
 */
#include "storage/server/users.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "storage/server/columns.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::BanRecord;
using ipc::server::RegisteredUser;

// Pages by id rather than by offset, so users added or removed between two calls do not shift the
// next page.
constexpr std::string_view kListUsers =
    "SELECT id, account, name, password_hash, certificate_hash, last_channel, last_active FROM "
    "users WHERE id > $1 ORDER BY id LIMIT $2";
// Saving an existing id replaces the listed columns. The comment and texture are not among them,
// so a save leaves the profile as it was.
constexpr std::string_view kUpsertUser =
    "INSERT INTO users (id, name, name_key, password_hash, certificate_hash, last_channel, "
    "last_active, account) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO UPDATE "
    "SET name = excluded.name, name_key = excluded.name_key, password_hash = "
    "excluded.password_hash, certificate_hash = excluded.certificate_hash, last_channel = "
    "excluded.last_channel, last_active = excluded.last_active, account = excluded.account";
constexpr std::string_view kDeleteUser = "DELETE FROM users WHERE id = $1";
// An id with no row matches nothing, so this adds no user. In this statement and the next, $1 is
// the id and $2 the text, which lets set_profile_text bind both alike.
constexpr std::string_view kSetComment = "UPDATE users SET comment = $2 WHERE id = $1";
constexpr std::string_view kSetTexture = "UPDATE users SET texture = $2 WHERE id = $1";
constexpr std::string_view kProfile = "SELECT comment, texture FROM users WHERE id = $1";
constexpr std::string_view kDeleteBans = "DELETE FROM bans";
// The flag is bound as an integer and compared: PostgreSQL's boolean column takes no integer,
// and the comparison gives SQLite its 1 or 0.
constexpr std::string_view kInsertBan =
    "INSERT INTO bans (address, mask, name, hash, reason, start, duration, private_address) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8 <> 0)";
// The stored number never goes down: with 9 stored, 5 leaves 9 and 12 gives 12. The comparison
// happens inside the statement, so no separate read is needed before the write.
constexpr std::string_view kRaiseNextUserId =
    "INSERT INTO server_meta (key, value) VALUES ('next_user_id', $1) ON CONFLICT (key) DO "
    "UPDATE SET value = CASE WHEN excluded.value > server_meta.value THEN excluded.value ELSE "
    "server_meta.value END";

// An absent text is within any limit, and so is one of exactly the limit.
bool over(const std::optional<std::string>& text, std::size_t limit) {
  return text && text->size() > limit;
}

Result<RegisteredUser, StorageError> user_of(const Columns& c) {
  RegisteredUser user;
  user.id = saturate_u32(MARVEK_TRY(c.integer(0)));
  user.account = MARVEK_TRY(c.optional_text(1));
  user.name = MARVEK_TRY(c.text(2));
  user.password_hash = MARVEK_TRY(c.optional_text(3));
  user.certificate_hash = MARVEK_TRY(c.optional_text(4));
  // An absent channel stays absent instead of becoming channel 0.
  if (auto channel = MARVEK_TRY(c.optional_integer(5))) user.last_channel = saturate_u32(*channel);
  user.last_active = MARVEK_TRY(c.optional_integer(6));
  return user;
}

// Shared by the comment and the texture, which have a limit each and a limit on their sum. The new
// text is written first and the sum is then measured in the database, because the other text is
// known just there. The commit is reached only when the sum passes.
Result<void, StorageError> set_profile_text(ServerDatabase& database, std::string_view statement,
                                            std::uint32_t id, const std::string& text) {
  // Checked before the lease, so an oversized text takes no connection from the pool.
  if (text.size() > kProfileTextLimit) return fail(StorageError::invalid_message());
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(sql::Transaction::begin(*lease).map_error(storage_error));
  sql::Connection& c = transaction.connection();
  const sql::Value params[] = {int_value(id), sql::Value(text)};
  MARVEK_TRY_VOID(execute(c, statement, params));
  // COALESCE matters because NULL plus a number is NULL in SQL: a user with a comment and no
  // texture would have no total to compare. The way to count bytes depends on the backend, so the
  // query is built here.
  const std::string total = fmt::format("SELECT {} + {} FROM users WHERE id = $1",
                                        byte_length(c.backend(), "COALESCE(comment, '')"),
                                        byte_length(c.backend(), "COALESCE(texture, '')"));
  // The total query has just $1, so the span passes the id and leaves out the text.
  MARVEK_TRY_VOID(check_byte_total(c, total, std::span(params, 1), kProfileTotalLimit));
  return transaction.commit().map_error(storage_error);
}

}  // namespace

// Returns one page of at most kUsersPerPage users, in rising id order. The caller passes the last
// id it got to receive the next page: after 41 the page starts at the first id above 41. An empty
// result means that no higher id exists.
Result<std::vector<RegisteredUser>, StorageError> list_users(ServerDatabase& database,
                                                             std::optional<std::uint32_t> after) {
  auto lease = MARVEK_TRY(database.acquire());
  // The query asks for ids above the bound, so -1 is what lets user 0 onto the first page.
  const sql::Value params[] = {int_value(after ? std::int64_t{*after} : -1),
                               int_value(kUsersPerPage)};
  auto rows = MARVEK_TRY(query(*lease, kListUsers, params));
  std::vector<RegisteredUser> users;
  users.reserve(rows.size());
  for (auto& row : rows) users.push_back(MARVEK_TRY(user_of(Columns(lease->backend(), row))));
  return users;
}

Result<void, StorageError> save_user(ServerDatabase& database, const RegisteredUser& user) {
  // Four texts are checked before a connection is leased; the three optional ones go through
  // over(), which lets absent ones pass.
  if (user.name.size() > kUserTextLimit || over(user.password_hash, kUserTextLimit) ||
      over(user.certificate_hash, kUserTextLimit) || over(user.account, kUserTextLimit)) {
    return fail(StorageError::invalid_message());
  }
  auto lease = MARVEK_TRY(database.acquire());
  // The order follows $1 to $8 of the upsert, not the fields of RegisteredUser. The third value is
  // the lower-case name stored as name_key, computed here so that it changes together with the
  // name.
  const sql::Value params[] = {int_value(user.id),
                               sql::Value(user.name),
                               sql::Value(unicode::to_lower_text(user.name)),
                               optional_value(user.password_hash),
                               optional_value(user.certificate_hash),
                               optional_value(user.last_channel),
                               optional_value(user.last_active),
                               optional_value(user.account)};
  return execute(*lease, kUpsertUser, params);
}

// Removing an id that has no row deletes nothing, which SQL does not treat as an error.
Result<void, StorageError> remove_user(ServerDatabase& database, std::uint32_t id) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(id)};
  return execute(*lease, kDeleteUser, params);
}

Result<void, StorageError> set_user_comment(ServerDatabase& database, std::uint32_t id,
                                            const std::string& comment) {
  return set_profile_text(database, kSetComment, id, comment);
}

Result<void, StorageError> set_user_texture(ServerDatabase& database, std::uint32_t id,
                                            const std::string& texture) {
  return set_profile_text(database, kSetTexture, id, texture);
}

// An unknown id gives an empty profile rather than an error, so a caller cannot tell it from a
// user with two empty texts.
Result<ipc::server::reply::UserProfile, StorageError> get_user_profile(ServerDatabase& database,
                                                                       std::uint32_t id) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(id)};
  auto rows = MARVEK_TRY(query(*lease, kProfile, params));
  ipc::server::reply::UserProfile profile;
  if (!rows.empty()) {
    const Columns c(lease->backend(), rows[0]);
    profile.comment = MARVEK_TRY(c.text(0));
    profile.texture = MARVEK_TRY(c.text(1));
  }
  return profile;
}

// The given list becomes the whole ban list: old rows are deleted and new ones inserted in one
// transaction. An empty list therefore clears the table.
Result<void, StorageError> replace_bans(ServerDatabase& database,
                                        const std::vector<BanRecord>& bans) {
  auto lease = MARVEK_TRY(database.acquire());
  auto transaction = MARVEK_TRY(sql::Transaction::begin(*lease).map_error(storage_error));
  sql::Connection& c = transaction.connection();
  MARVEK_TRY_VOID(execute(c, kDeleteBans));
  for (const BanRecord& ban : bans) {
    // The limits are checked ban by ban, after the delete and perhaps some inserts. If the third
    // ban is too long, the function returns before the commit, so the first two are not committed.
    if (ban.name.size() > kBanTextLimit || ban.hash.size() > kBanTextLimit ||
        ban.reason.size() > kBanTextLimit) {
      return fail(StorageError::invalid_message());
    }
    const sql::Value params[] = {optional_value(ban.address), int_value(ban.mask),
                                 sql::Value(ban.name),        sql::Value(ban.hash),
                                 sql::Value(ban.reason),      int_value(ban.start),
                                 int_value(ban.duration),     bool_value(ban.private_address)};
    MARVEK_TRY_VOID(execute(c, kInsertBan, params));
  }
  return transaction.commit().map_error(storage_error);
}

// Passing a number at or below the stored one changes nothing, so repeating a call does no harm.
Result<void, StorageError> raise_next_user_id(ServerDatabase& database, std::uint32_t value) {
  auto lease = MARVEK_TRY(database.acquire());
  const sql::Value params[] = {int_value(value)};
  return execute(*lease, kRaiseNextUserId, params);
}

}  // namespace marvek::storage::server

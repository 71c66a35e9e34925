/*
 * Each case takes a freshly migrated store, drives the server storage operations on it and
 * compares what comes back, through the same operations or by plain SQL. Values that the
 * operations would not write themselves go in as raw statements, and raw queries show what was
 * really stored. The state is read as one comparable snapshot, so a case can keep the one from
 * before a refused write and compare it afterwards. Cases assert exact row counts, so each needs a
 * store with nothing left over from another. The list macro at the end names the cases for the
 * including test file to run.
 */
#pragma once

// The state load and the channel, user and ban writes checked the same way on both engines: the
// SQLite unit tests and the PostgreSQL peer tests run these cases on a freshly migrated store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "ipc/base64.hpp"
#include "storage/server/channels.hpp"
#include "storage/server/database.hpp"
#include "storage/server/kt/kt_records.hpp"
#include "storage/server/listeners/channel_listeners.hpp"
#include "storage/server/state.hpp"
#include "storage/server/users.hpp"

namespace marvek::storage::testing {

using ipc::server::AclEntry;
using ipc::server::BanRecord;
using ipc::server::ChannelLink;
using ipc::server::ChannelRecord;
using ipc::server::GroupRecord;
using ipc::server::HistoryVisibility;
using ipc::server::RegisteredUser;
using ipc::server::StateSnapshot;

// Runs statements on a connection that is given back before the operations run (SQLite's pool
// holds one).
inline void script(server::ServerDatabase& db, const std::string& sql) {
  // The lease lasts until this function returns, which frees the connection for the next call.
  // ASSERT_TRUE leaves only this helper: after a failed script the test is marked as failed, but
  // the calling case runs on.
  auto lease = db.acquire();
  ASSERT_TRUE(lease) << lease.error().debug();
  auto run = (*lease)->execute_script(sql);
  ASSERT_TRUE(run) << run.error().debug();
}

// Reads past load() and its conversions, so a case sees the stored text and integers themselves.
// The rows are returned by value and the lease ends with the call. A failure is recorded and gives
// no rows.
inline std::vector<sql::Row> rows(server::ServerDatabase& db, const std::string& sql) {
  auto lease = db.acquire();
  EXPECT_TRUE(lease) << lease.error().debug();
  if (!lease) return {};
  auto got = (*lease)->query(sql);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? std::move(*got) : std::vector<sql::Row>{};
}

// A failed query gives -1, which no real count equals, so a check for 0 rows cannot pass by
// accident.
inline std::int64_t count(server::ServerDatabase& db, const std::string& table) {
  const auto got = rows(db, "SELECT COUNT(*) FROM " + table);
  return got.empty() ? -1 : std::get<std::int64_t>(got.at(0).at(0));
}

// Rows that the foreign keys would refuse, written the way another program could have.
inline void script_without_foreign_keys(server::ServerDatabase& db, const std::string& sql) {
  // Both settings belong to one connection, so switching off, writing and switching back go in a
  // single script on a single lease. The joining semicolons are added here, so sql needs none at
  // its end. On PostgreSQL the replica role keeps the foreign key triggers from firing.
  const bool sqlite = db.backend() == sql::Backend::Sqlite;
  script(db,
         (sqlite ? "PRAGMA foreign_keys = OFF;" : "SET session_replication_role = replica;") + sql +
             (sqlite ? ";PRAGMA foreign_keys = ON;" : ";SET session_replication_role = DEFAULT;"));
}

// After a failed load this returns a default snapshot, which is also what an empty store loads as.
// The recorded EXPECT_TRUE failure is what tells the two apart.
inline StateSnapshot load(server::ServerDatabase& db) {
  auto loaded = server::load_server_state(db);
  EXPECT_TRUE(loaded) << loaded.error().debug();
  return loaded ? std::move(*loaded) : StateSnapshot{};
}

// Lets one search match both engines, which write "foreign key" in different case in their
// messages. The cast to unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char may hold.
inline std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Evaluates expr once and demands a refusal with exactly this message, so an error raised by the
// database does not pass for a limit. ASSERT_FALSE returns from the enclosing function, which must
// therefore return void. Commas in expr are fine inside the parentheses of a call, but a bare
// braced list would be split into several macro arguments.
#define MARVEK_EXPECT_LIMIT(expr)                                                               \
  do {                                                                                          \
    auto marvek_limited_ = (expr);                                                              \
    ASSERT_FALSE(marvek_limited_);                                                              \
    EXPECT_EQ(marvek_limited_.error().message(), "history message exceeds the storage limits"); \
  } while (false)

// Success is asserted, not just expected: the case stops at the first failed write, since its
// later checks build on it. It can be used only in functions that return void.
#define MARVEK_EXPECT_OK(expr)                             \
  do {                                                     \
    auto marvek_ok_ = (expr);                              \
    ASSERT_TRUE(marvek_ok_) << marvek_ok_.error().debug(); \
  } while (false)

// Derives the conversation from the id, so channels built here do not collide on it: channel(3,
// ...) gets "conv-3". A case that copies a record to a new id has to change conversation_id too.
// The other fields keep the defaults of the record.
inline ChannelRecord channel(std::uint32_t id, std::optional<std::uint32_t> parent,
                             std::string name) {
  ChannelRecord c;
  c.id = id;
  c.parent = parent;
  c.name = name;
  c.conversation_id = "conv-" + std::to_string(id);
  return c;
}

// With std::nullopt as the group the rule names neither a user nor a group until the caller sets
// user_id.
inline AclEntry rule(std::uint32_t grant, std::optional<std::string> group = "all") {
  return AclEntry{true, false, std::nullopt, std::move(group), grant, 0};
}

inline void LoadingAnEmptyStore(server::ServerDatabase& db) {
  EXPECT_EQ(load(db), StateSnapshot{});
  // A value outside the u32 range loads as 4294967295, the largest id, whether it lies below or
  // above the range.
  script(db, "INSERT INTO server_meta (key, value) VALUES ('next_user_id', -1)");
  EXPECT_EQ(load(db).next_user_id, 4294967295u);
  script(db, "UPDATE server_meta SET value = 12");
  EXPECT_EQ(load(db).next_user_id, 12u);
}

inline void LoadingConvertsEveryColumn(server::ServerDatabase& db) {
  // Nearly every number here sits on or just past the edge of the type it is loaded into, and the
  // rows are inserted out of order, so both the conversions and the sorting show in the snapshot.
  script(db,
         "INSERT INTO channels (id, parent, name, description, position, max_users, inherit_acl, "
         "conversation_id) VALUES (0, NULL, 'Root', 'top', 3000000000, -5, 0, 'c0');"
         "INSERT INTO channels (id, parent, name, position, max_users, conversation_id, "
         "history_visibility) VALUES (7, 0, 'Seven', -3, 4294967295, 'c7', 'since_joining'),"
         " (8, 7, 'Eight', 2147483647, 4294967294, 'c8', 'Since_access'),"
         " (9, 0, 'Nine', -2147483648, 0, 'c9', 'since_access');"
         "INSERT INTO channel_acls VALUES (7, 10, 1, 0, NULL, 'all', 1, 2),"
         " (7, 2, 0, 1, 42, NULL, 4294967296, -1);"
         "INSERT INTO channel_groups VALUES (7, 'g', 1, 0), (7, 'a', 0, 1);"
         "INSERT INTO channel_group_members VALUES (7, 'g', 5, 1), (7, 'g', 3, 0);"
         "INSERT INTO channel_links VALUES (7, 9);"
         "INSERT INTO bans (address, mask, name, hash, reason, start, duration, private_address)"
         " VALUES ('10.0.0.1', 300, 'n', 'h', 'r', -7, 5000000000, TRUE);"
         "INSERT INTO bans (address, mask, name, hash, reason, start, duration)"
         " VALUES (NULL, -1, '', '', '', 0, 60)");
  // Orphans: a rule and a group of a missing channel, a member of a missing group.
  script_without_foreign_keys(db,
                              "INSERT INTO channel_acls VALUES (99, 0, 1, 1, NULL, 'x', 1, 1);"
                              "INSERT INTO channel_groups VALUES (99, 'g', 1, 1);"
                              "INSERT INTO channel_group_members VALUES (7, 'missing', 1, 1),"
                              " (99, 'g', 1, 1)");
  const StateSnapshot s = load(db);
  // Only channels 0, 7, 8 and 9 exist. The orphan rows for channel 99 must neither make the load
  // fail nor create a channel.
  ASSERT_EQ(s.channels.size(), 4u);
  const ChannelRecord& root = s.channels[0];
  EXPECT_EQ(root.id, 0u);
  EXPECT_EQ(root.parent, std::nullopt);
  EXPECT_EQ(root.description, "top");
  // 3000000000 does not fit a signed 32-bit position and loads as 0, not as the nearest limit.
  // This differs from max_users below, where -5 becomes 4294967295.
  EXPECT_EQ(root.position, 0);
  EXPECT_EQ(root.max_users, 4294967295u);
  EXPECT_FALSE(root.inherit_acl);
  EXPECT_EQ(root.history_visibility, HistoryVisibility::Members);  // the default 'all'
  const ChannelRecord& seven = s.channels[1];
  EXPECT_EQ(seven.parent, 0u);
  EXPECT_EQ(seven.position, -3);
  EXPECT_EQ(seven.max_users, 4294967295u);
  EXPECT_TRUE(seven.inherit_acl);
  // The stored text 'since_joining' loads as the same value as 'since_access'.
  EXPECT_EQ(seven.history_visibility, HistoryVisibility::SinceAccess);
  EXPECT_EQ(s.channels[2].position, 2147483647);
  EXPECT_EQ(s.channels[2].max_users, 4294967294u);
  EXPECT_EQ(s.channels[2].history_visibility, HistoryVisibility::Members);  // case matters
  EXPECT_EQ(s.channels[3].position, -2147483648);
  EXPECT_EQ(s.channels[3].history_visibility, HistoryVisibility::SinceAccess);
  // The rule inserted with 10 in its second column comes after the one with 2, so rules are
  // ordered by that number and not by insertion. 4294967296 and -1 both become 4294967295;
  // wrapping would have turned the first into 0.
  EXPECT_EQ(seven.acls,
            (std::vector<AclEntry>{{false, true, 42u, std::nullopt, 4294967295u, 4294967295u},
                                   {true, false, std::nullopt, "all", 1, 2}}));
  // Groups come back by name, "a" before "g". The last column of a member row picks the list: 5
  // with a 1 goes into the first, 3 with a 0 into the second. The member of the group 'missing'
  // appears nowhere.
  EXPECT_EQ(seven.groups,
            (std::vector<GroupRecord>{{"a", false, true, {}, {}}, {"g", true, false, {5}, {3}}}));
  EXPECT_TRUE(root.acls.empty());
  EXPECT_EQ(s.links, (std::vector<ChannelLink>{{7, 9}}));
  ASSERT_EQ(s.bans.size(), 2u);
  std::vector<BanRecord> bans = s.bans;
  // The case does not rely on the order in which bans load, so it sorts a copy by duration before
  // comparing.
  std::sort(bans.begin(), bans.end(), [](auto& l, auto& r) { return l.duration > r.duration; });
  // The masks 300 and -1 both load as 128, and the duration 5000000000 is cut to 4294967295, while
  // the negative start is kept as it is.
  EXPECT_EQ(bans[0], (BanRecord{"10.0.0.1", true, 128, "n", "h", "r", -7, 4294967295u}));
  EXPECT_EQ(bans[1], (BanRecord{std::nullopt, false, 128, "", "", "", 0, 60}));
}

inline void SavingAChannelReplacesItsRulesAndGroups(server::ServerDatabase& db) {
  ChannelRecord root = channel(0, std::nullopt, "Root");
  root.acls = {rule(1), rule(2), rule(3)};
  root.groups = {GroupRecord{"g", true, true, {5, 5, 6}, {5}}};
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  EXPECT_EQ(count(db, "channel_group_members"), 3);  // the repeated 5 once, and 5 removed

  // The second save changes every kind of field at once and has fewer rules and other groups, so a
  // rule, group or member left from the first save would show up in the comparison.
  root.name = "Renamed";
  root.description = "about";
  root.position = -4;
  root.max_users = 4294967295u;
  root.inherit_acl = true;
  root.history_visibility = HistoryVisibility::SinceAccess;
  root.acls = {rule(9, std::nullopt), rule(8)};
  // The largest u32 has to survive the trip through a signed 64-bit column, and must not be
  // confused with an absent user.
  root.acls[0].user_id = 4294967295u;
  root.groups = {GroupRecord{"h", false, true, {}, {7}}, GroupRecord{"b", true, false, {1}, {}}};
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  const StateSnapshot s = load(db);
  ASSERT_EQ(s.channels.size(), 1u);
  ChannelRecord expected = root;
  std::swap(expected.groups[0], expected.groups[1]);  // loaded by name
  EXPECT_EQ(s.channels[0], expected);
  const auto priorities = rows(db, "SELECT priority FROM channel_acls ORDER BY priority");
  // Priorities are positions in the list. The first save used three of them; a leftover rule would
  // appear here as an extra row.
  EXPECT_EQ(priorities, (std::vector<sql::Row>{{std::int64_t{0}}, {std::int64_t{1}}}));
  EXPECT_EQ(rows(db, "SELECT history_visibility FROM channels"),
            (std::vector<sql::Row>{{std::string("since_access")}}));

  // Empty lists mean that the channel has none, not that the stored ones are to be kept.
  root.acls.clear();
  root.groups.clear();
  root.history_visibility = HistoryVisibility::Members;
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  for (const char* table : {"channel_acls", "channel_groups", "channel_group_members"}) {
    EXPECT_EQ(count(db, table), 0) << table;
  }
  EXPECT_EQ(rows(db, "SELECT history_visibility FROM channels"),
            (std::vector<sql::Row>{{std::string("members")}}));
}

inline void AFailedSaveChangesNothing(server::ServerDatabase& db) {
  ChannelRecord root = channel(0, std::nullopt, "Root");
  root.acls = {rule(1), rule(2)};
  root.groups = {GroupRecord{"g", true, true, {5}, {}}};
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  const StateSnapshot before = load(db);

  // The new name and the new rule are valid on their own; only the group name of 1025 bytes is too
  // long. Comparing whole snapshots shows that the valid parts were not written either.
  ChannelRecord changed = root;
  changed.name = "Changed";
  changed.acls = {rule(7)};
  changed.groups = {GroupRecord{std::string(1025, 'g'), true, true, {}, {}}};
  MARVEK_EXPECT_LIMIT(server::save_channel(db, changed));
  EXPECT_EQ(load(db), before);
  changed.groups.clear();
  // The first rule is acceptable and the second is not, so a list must be refused as a whole.
  changed.acls.push_back(rule(8, std::string(1025, 'a')));
  MARVEK_EXPECT_LIMIT(server::save_channel(db, changed));
  EXPECT_EQ(load(db), before);
  // Exactly 1024 bytes are accepted for the group of a rule, the name of a group and the name of a
  // channel, which together with the 1025 above fixes the limit from both sides.
  changed.acls = {rule(8, std::string(1024, 'a'))};
  changed.groups = {GroupRecord{std::string(1024, 'g'), true, true, {}, {}}};
  changed.name = std::string(1024, 'n');
  MARVEK_EXPECT_OK(server::save_channel(db, changed));
  EXPECT_EQ(load(db).channels.at(0), changed);

  ChannelRecord child = channel(1, 0, "Child");
  child.conversation_id = std::string(64, 'x');
  MARVEK_EXPECT_OK(server::save_channel(db, child));
  EXPECT_EQ(load(db).channels.at(1).conversation_id, std::string(64, 'x'));
  using Change = void (*)(ChannelRecord&);
  // Each change takes one field one byte past its limit: 64 for the conversation, 1024 for the
  // name and 8 MiB (8,388,608) for the description. The record is rebuilt on each turn so that
  // only one field is too long.
  for (const Change over :
       {Change([](ChannelRecord& c) { c.conversation_id.assign(65, 'y'); }),
        Change([](ChannelRecord& c) { c.name.assign(1025, 'n'); }),
        Change([](ChannelRecord& c) { c.description.assign(8'388'609, 'd'); })}) {
    ChannelRecord bad = channel(2, 0, "Bad");
    over(bad);
    MARVEK_EXPECT_LIMIT(server::save_channel(db, bad));
  }
  // Root and Child only: none of the three refused saves of channel 2 left a row.
  EXPECT_EQ(count(db, "channels"), 2);

  // A child before its parent, then the parent and the child.
  auto orphan = server::save_channel(db, channel(4, 3, "Orphan"));
  // This refusal comes from the engine, which the message prefix shows, unlike the limit refusals
  // above. The same record is accepted below once channel 3 exists.
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().message().starts_with("error returned from database: "))
      << orphan.error().message();
  EXPECT_NE(lowered(orphan.error().message()).find("foreign key"), std::string::npos)
      << orphan.error().message();
  MARVEK_EXPECT_OK(server::save_channel(db, channel(3, 0, "Parent")));
  MARVEK_EXPECT_OK(server::save_channel(db, channel(4, 3, "Orphan")));
  // A conversation used by another channel.
  ChannelRecord taken = channel(5, 0, "Taken");
  taken.conversation_id = "conv-3";
  auto unique = server::save_channel(db, taken);
  ASSERT_FALSE(unique);
  EXPECT_TRUE(unique.error().message().starts_with("error returned from database: "));
  // Channels 0, 1, 3 and 4 are stored; the refused channel 5 is not.
  EXPECT_EQ(count(db, "channels"), 4);
}

inline void LinksAndRemovingASubtree(server::ServerDatabase& db) {
  ChannelRecord root = channel(0, std::nullopt, "Root");
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  ChannelRecord top = channel(1, 0, "Top");
  top.acls = {rule(1)};
  top.groups = {GroupRecord{"g", true, true, {5}, {6}}};
  MARVEK_EXPECT_OK(server::save_channel(db, top));
  // Builds the chain 1 - 2 - 3 below the root, with rules and groups on every level, so that
  // removing channel 1 has something to clear at each depth. Channel 7 stays outside the chain.
  ChannelRecord mid = top;
  mid.id = 2;
  mid.parent = 1;
  mid.conversation_id = "conv-2";
  MARVEK_EXPECT_OK(server::save_channel(db, mid));
  ChannelRecord leaf = mid;
  leaf.id = 3;
  leaf.parent = 2;
  leaf.conversation_id = "conv-3";
  MARVEK_EXPECT_OK(server::save_channel(db, leaf));
  MARVEK_EXPECT_OK(server::save_channel(db, channel(7, 0, "Seven")));

  MARVEK_EXPECT_OK(server::link_channels(db, 7, 3));
  MARVEK_EXPECT_OK(server::link_channels(db, 3, 7));
  MARVEK_EXPECT_OK(server::link_channels(db, 0, 2));
  MARVEK_EXPECT_OK(server::link_channels(db, 7, 7));
  // A link is stored once with the smaller id first: 7 to 3 and 3 to 7 both give {3, 7}, and the
  // repeat is no error. A channel may also be linked to itself.
  EXPECT_EQ(load(db).links, (std::vector<ChannelLink>{{0, 2}, {3, 7}, {7, 7}}));
  MARVEK_EXPECT_OK(server::unlink_channels(db, 7, 7));
  MARVEK_EXPECT_OK(server::unlink_channels(db, 9, 8));  // never linked
  EXPECT_EQ(load(db).links, (std::vector<ChannelLink>{{0, 2}, {3, 7}}));
  auto missing = server::link_channels(db, 7, 4000000000u);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("error returned from database: "));

  script(db,
         "INSERT INTO users (id, name, name_key) VALUES (5, 'u', 'u');"
         "INSERT INTO channel_listeners (user_id, channel) VALUES (5, 3), (5, 7)");
  // A second save of a channel keeps its links, listeners and sub-channels.
  leaf.name = "Leaf";
  // The save has to update the channel row in place. Deleting and inserting it again would take
  // along the rows that refer to it.
  MARVEK_EXPECT_OK(server::save_channel(db, leaf));
  top.name = "Top again";
  MARVEK_EXPECT_OK(server::save_channel(db, top));
  EXPECT_EQ(count(db, "channel_listeners"), 2);
  EXPECT_EQ(count(db, "channels"), 5);
  EXPECT_EQ(load(db).links.size(), 2u);

  // Takes channels 2 and 3 along with 1, including their rules, groups and members.
  MARVEK_EXPECT_OK(server::remove_channel(db, 1));
  for (const char* table : {"channel_acls", "channel_groups", "channel_group_members"}) {
    EXPECT_EQ(count(db, table), 0) << table;
  }
  EXPECT_EQ(rows(db, "SELECT id FROM channels ORDER BY id"),
            (std::vector<sql::Row>{{std::int64_t{0}}, {std::int64_t{7}}}));
  // Both remaining links, {0, 2} and {3, 7}, had one end in the removed subtree, so they go
  // although channels 0 and 7 stay.
  EXPECT_EQ(count(db, "channel_links"), 0);
  EXPECT_EQ(rows(db, "SELECT channel FROM channel_listeners"),
            (std::vector<sql::Row>{{std::int64_t{7}}}));
  // Removing a channel that is already gone succeeds.
  MARVEK_EXPECT_OK(server::remove_channel(db, 1));
}

inline RegisteredUser user(std::uint32_t id, std::string name) {
  RegisteredUser u;
  u.id = id;
  u.name = std::move(name);
  return u;
}

inline void UsersPageByKey(server::ServerDatabase& db) {
  // 2500 users make two full pages of 1000, one of 500 and then an empty one.
  script(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
         "INSERT INTO users (id, name, name_key) SELECT i, 'u' || i, 'u' || i FROM n");
  std::optional<std::uint32_t> after;
  std::vector<std::size_t> sizes;
  for (int page = 0; page < 4; ++page) {
    auto listed = server::list_users(db, after);
    ASSERT_TRUE(listed) << listed.error().debug();
    sizes.push_back(listed->size());
    if (listed->empty()) break;
    // Each page starts right after the last id of the previous one: 1, then 1001, then 2001. This
    // needs the ids to be compared as numbers; as text, 10 would come before 2.
    EXPECT_EQ(listed->front().id, (after ? *after : 0u) + 1);
    after = listed->back().id;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500, 0}));

  script(db,
         "INSERT INTO users (id, name, name_key, account, password_hash, certificate_hash, "
         "last_channel, last_active) VALUES (5000000000, 'big', 'big', 'acc', 'pw', 'cert', "
         "-1, -9)");
  // Starting after 2500 leaves only the new row. Its id of 5000000000 and its last channel of -1
  // both load as 4294967295, while the last active time keeps its -9.
  auto big = server::list_users(db, 2500);
  ASSERT_TRUE(big) << big.error().debug();
  EXPECT_EQ(
      *big,
      (std::vector<RegisteredUser>{{4294967295u, "acc", "big", "pw", "cert", 4294967295u, -9}}));
  auto first = server::list_users(db, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at(0), (RegisteredUser{1, std::nullopt, "u1", std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt}));
}

inline void SavingUsersFoldsTheirNames(server::ServerDatabase& db) {
  MARVEK_EXPECT_OK(server::save_user(db, user(1, "Σίσυφος")));
  // Both spellings lower to "σίσυφος", including the final ς that a capital Σ becomes at the end
  // of a word, so the second name collides with the first. Lowering letter by letter would end it
  // in σ and let both in.
  auto collision = server::save_user(db, user(2, "ΣΊΣΥΦΟΣ"));
  ASSERT_FALSE(collision);
  EXPECT_TRUE(collision.error().message().starts_with("error returned from database: "))
      << collision.error().message();
  // Names are lowered but not case folded: ß stays ß and does not become "ss", so these two names
  // can exist side by side.
  MARVEK_EXPECT_OK(server::save_user(db, user(3, "Straße")));
  MARVEK_EXPECT_OK(server::save_user(db, user(4, "STRASSE")));
  EXPECT_EQ(rows(db, "SELECT id, name_key FROM users ORDER BY id"),
            (std::vector<sql::Row>{{std::int64_t{1}, std::string("σίσυφος")},
                                   {std::int64_t{3}, std::string("straße")},
                                   {std::int64_t{4}, std::string("strasse")}}));

  // A re-save changes the record and keeps the profile.
  MARVEK_EXPECT_OK(server::set_user_comment(db, 3, "hello"));
  // The texture starts with a byte that is not printable text. The escape ends before the p, which
  // is not a hexadecimal digit.
  MARVEK_EXPECT_OK(server::set_user_texture(db, 3, "\x01picture"));
  RegisteredUser full{3, "acc", "Street", "pw", "cert", 7, 1700000000000};
  MARVEK_EXPECT_OK(server::save_user(db, full));
  // Ids after 2 start with 3, so the first entry of the page is the user just saved.
  EXPECT_EQ(server::list_users(db, 2).value().at(0), full);
  EXPECT_EQ(rows(db, "SELECT name_key FROM users WHERE id = 3"),
            (std::vector<sql::Row>{{std::string("street")}}));
  EXPECT_EQ(server::get_user_profile(db, 3).value(),
            (ipc::server::reply::UserProfile{"hello", "\x01picture"}));
  // An account already taken.
  RegisteredUser same_account{9,           "acc", "Other", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt};
  EXPECT_FALSE(server::save_user(db, same_account));

  MARVEK_EXPECT_OK(server::save_user(db, user(10, std::string(1024, 'n'))));
  MARVEK_EXPECT_LIMIT(server::save_user(db, user(11, std::string(1025, 'n'))));
  // The accepted save is removed again before the refused one, so a row for user 12 at the end
  // could only come from a refused save.
  for (auto field : {&RegisteredUser::account, &RegisteredUser::password_hash,
                     &RegisteredUser::certificate_hash}) {
    RegisteredUser u = user(12, "twelve");
    u.*field = std::string(1024, 'x');
    MARVEK_EXPECT_OK(server::save_user(db, u));
    MARVEK_EXPECT_OK(server::remove_user(db, 12));
    u.*field = std::string(1025, 'x');
    MARVEK_EXPECT_LIMIT(server::save_user(db, u));
  }
  // Users 1, 3, 4 and 10 are left.
  EXPECT_EQ(count(db, "users"), 4);
}

inline void ProfilesAndRemovingUsers(server::ServerDatabase& db) {
  // A user who does not exist has an empty profile, and setting a comment for one succeeds without
  // creating a row.
  EXPECT_EQ(server::get_user_profile(db, 5).value(), (ipc::server::reply::UserProfile{}));
  MARVEK_EXPECT_OK(server::set_user_comment(db, 5, "nobody"));
  EXPECT_EQ(count(db, "users"), 0);

  MARVEK_EXPECT_OK(server::save_user(db, user(5, "Five")));
  MARVEK_EXPECT_OK(server::set_user_texture(db, 5, std::string(8'388'608, 't')));
  // One byte past 8 MiB is refused, and the texture stored before it stays, as the read below
  // shows.
  MARVEK_EXPECT_LIMIT(server::set_user_texture(db, 5, std::string(8'388'609, 'u')));
  MARVEK_EXPECT_LIMIT(server::set_user_comment(db, 5, std::string(8'388'609, 'c')));
  EXPECT_EQ(server::get_user_profile(db, 5).value().texture, std::string(8'388'608, 't'));
  MARVEK_EXPECT_OK(server::set_user_texture(db, 5, ""));

  ChannelRecord root = channel(0, std::nullopt, "Root");
  root.acls = {AclEntry{true, true, 5u, std::nullopt, 1, 0}};
  root.groups = {GroupRecord{"g", true, true, {5}, {}}};
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  MARVEK_EXPECT_OK(server::raise_next_user_id(db, 6));
  script(db, "INSERT INTO channel_listeners (user_id, channel) VALUES (5, 0)");
  // The second removal finds no user and still succeeds.
  MARVEK_EXPECT_OK(server::remove_user(db, 5));
  MARVEK_EXPECT_OK(server::remove_user(db, 5));
  EXPECT_EQ(count(db, "channel_listeners"), 0);
  EXPECT_EQ(count(db, "users"), 0);
  const StateSnapshot s = load(db);
  // Removing the user clears the listener, but the rule and the group member that name user 5 stay
  // in the channel. The next user id stays at 6 as well.
  EXPECT_EQ(s.channels.at(0), root);
  EXPECT_EQ(s.next_user_id, 6u);
}

// The whole state and a whole profile go back in one reply each: writes that would take them past
// it are refused, counted in bytes.
inline void WritesKeepTheStateAndProfilesWithinOneReply(server::ServerDatabase& db) {
  // Each é is two bytes in UTF-8, so n characters take 2n bytes. This makes a limit counted in
  // characters give a different answer from one counted in bytes.
  const auto e_acute = [](std::size_t n) {
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) s += "\xc3\xa9";
    return s;
  };
  constexpr std::size_t kMiB = 1'048'576;
  ChannelRecord root = channel(0, std::nullopt, "Root");
  root.description = std::string(7 * kMiB, 'd');
  MARVEK_EXPECT_OK(server::save_channel(db, root));
  ChannelRecord child = channel(1, 0, "Child");
  child.description = e_acute(7 * kMiB / 4);  // 3.5 MiB
  MARVEK_EXPECT_OK(server::save_channel(db, child));
  const StateSnapshot before = load(db);
  ChannelRecord more = channel(2, 0, "More");
  more.description = e_acute(kMiB / 2);  // 1 MiB, in half as many characters
  // The descriptions would come to 7 + 3.5 + 1 = 11.5 MiB and are refused. Counted in characters
  // they would be only 7 + 1.75 + 0.5 = 9.25 Mi, less than the 10.5 MiB already accepted.
  MARVEK_EXPECT_LIMIT(server::save_channel(db, more));
  EXPECT_EQ(load(db), before);
  // Making room lets it in.
  child.description = "short";
  // The shorter description frees 3.5 MiB, which leaves about 7 + 1 = 8 MiB. The old size of a
  // channel must not count when that channel is saved again.
  MARVEK_EXPECT_OK(server::save_channel(db, child));
  MARVEK_EXPECT_OK(server::save_channel(db, more));
  EXPECT_EQ(load(db).channels.size(), 3u);

  MARVEK_EXPECT_OK(server::save_user(db, user(5, "Five")));
  MARVEK_EXPECT_OK(server::set_user_texture(db, 5, std::string(7 * kMiB, 't')));
  // The comment of 5 MiB is within the limit for a single field; it is the sum with the texture,
  // 12 MiB, that is refused. The 4 MiB comment below makes 11 MiB and fits.
  MARVEK_EXPECT_LIMIT(server::set_user_comment(db, 5, e_acute(5 * kMiB / 2)));
  EXPECT_EQ(server::get_user_profile(db, 5).value().comment, "");
  MARVEK_EXPECT_OK(server::set_user_comment(db, 5, e_acute(2 * kMiB)));
  EXPECT_EQ(server::get_user_profile(db, 5).value().comment, e_acute(2 * kMiB));
}

inline void BansAndTheNextUserId(server::ServerDatabase& db) {
  const std::vector<BanRecord> first = {
      {"192.0.2.1", false, 24, "a", "h1", "spam", 100, 60},
      {std::nullopt, true, 0, std::string(1024, 'n'), std::string(1024, 'h'),
       std::string(1024, 'r'), -1, 4294967295u}};
  MARVEK_EXPECT_OK(server::replace_bans(db, first));
  auto sorted = [](std::vector<BanRecord> bans) {
    std::sort(bans.begin(), bans.end(), [](auto& l, auto& r) { return l.start < r.start; });
    return bans;
  };
  EXPECT_EQ(sorted(load(db).bans), sorted(first));
  for (auto over : {&BanRecord::name, &BanRecord::hash, &BanRecord::reason}) {
    // The first two bans are valid and the third is not. The stored list must remain whole, so the
    // old bans may not be lost when the new ones are refused.
    std::vector<BanRecord> bad = {first[0], first[0], first[0]};
    bad[2].*over = std::string(1025, 'x');
    MARVEK_EXPECT_LIMIT(server::replace_bans(db, bad));
    EXPECT_EQ(sorted(load(db).bans), sorted(first));
  }
  MARVEK_EXPECT_OK(server::replace_bans(db, {}));
  EXPECT_TRUE(load(db).bans.empty());

  MARVEK_EXPECT_OK(server::raise_next_user_id(db, 10));
  // The value only ever goes up: raising it to 5 after 10 succeeds and changes nothing.
  MARVEK_EXPECT_OK(server::raise_next_user_id(db, 5));
  EXPECT_EQ(load(db).next_user_id, 10u);
  MARVEK_EXPECT_OK(server::raise_next_user_id(db, 11));
  EXPECT_EQ(load(db).next_user_id, 11u);
  MARVEK_EXPECT_OK(server::raise_next_user_id(db, 4294967295u));
  EXPECT_EQ(rows(db, "SELECT value FROM server_meta"),
            (std::vector<sql::Row>{{std::int64_t{4294967295}}}));
}

inline std::vector<ipc::server::ListenerEntry> listeners(server::ServerDatabase& db,
                                                         std::uint32_t user_id) {
  auto listed = server::list_listeners(db, user_id);
  EXPECT_TRUE(listed) << listed.error().debug();
  return listed ? std::move(*listed) : std::vector<ipc::server::ListenerEntry>{};
}

inline void ListenersKeepTheirVolumesExactly(server::ServerDatabase& db) {
  // One channel more than the 4096 listeners that a list returns, so that the limit can be reached
  // at the end of the case.
  script(db,
         "INSERT INTO users (id, name, name_key) VALUES (1, 'a', 'a'), (2, 'b', 'b');"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4097) "
         "INSERT INTO channels (id, name, conversation_id) SELECT i, 'c' || i, 'c' || i FROM n");
  MARVEK_EXPECT_OK(server::save_listener(db, 1, 3, 0.1f));
  MARVEK_EXPECT_OK(server::save_listener(db, 1, 2, 0.0f));
  MARVEK_EXPECT_OK(server::save_listener(db, 1, 1, 2.0f));
  MARVEK_EXPECT_OK(server::save_listener(db, 1, 1, -1.0f));  // the second volume wins
  // Values that are not finite are refused on saving. The volume of 0.1 already stored for channel
  // 3 must survive all three attempts.
  for (const float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    MARVEK_EXPECT_LIMIT(server::save_listener(db, 1, 3, bad));
  }
  // Listeners come back by channel, although they were saved in the order 3, 2, 1.
  EXPECT_EQ(listeners(db, 1),
            (std::vector<ipc::server::ListenerEntry>{{1, -1.0f}, {2, 0.0f}, {3, 0.1f}}));
  // Widened exactly, not through a decimal text.
  EXPECT_EQ(rows(db, "SELECT volume FROM channel_listeners WHERE channel = 3"),
            (std::vector<sql::Row>{{static_cast<double>(0.1f)}}));
  EXPECT_TRUE(listeners(db, 2).empty());
  EXPECT_TRUE(listeners(db, 77).empty());

  // User 9 and channel 5000 do not exist, so the engine itself refuses both rows.
  for (const auto& [user, channel_id] : {std::pair{9u, 1u}, std::pair{1u, 5000u}}) {
    auto refused = server::save_listener(db, user, channel_id, 1.0f);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("error returned from database: "));
  }
  MARVEK_EXPECT_OK(server::remove_listener(db, 1, 2));
  MARVEK_EXPECT_OK(server::remove_listener(db, 1, 2));
  EXPECT_EQ(listeners(db, 1).size(), 2u);

  // A double that no float holds comes back as the nearest float; channels outside u32 are
  // skipped; the 4,097th row is left out.
  script(db,
         "INSERT INTO channels (id, name, conversation_id) VALUES (-1, 'neg', 'neg'), "
         "(5000000000, 'big', 'big');"
         "INSERT INTO channel_listeners (user_id, channel, volume) VALUES (2, -1, 1), "
         "(2, 5000000000, 1), (2, 7, 0.1), (2, 8, 1e300), (2, 9, -1e300)");
  EXPECT_EQ(listeners(db, 2), (std::vector<ipc::server::ListenerEntry>{
                                  {7, 0.1f},
                                  {8, std::numeric_limits<float>::infinity()},
                                  {9, -std::numeric_limits<float>::infinity()}}));
  script(db,
         "DELETE FROM channel_listeners;"
         "INSERT INTO channel_listeners (user_id, channel, volume) SELECT 1, id, 0.5 FROM "
         "channels WHERE id BETWEEN 1 AND 4097");
  const auto all = listeners(db, 1);
  ASSERT_EQ(all.size(), 4096u);
  EXPECT_EQ(all.front(), (ipc::server::ListenerEntry{1, 0.5f}));
  EXPECT_EQ(all.back().channel, 4096u);
}

// Spells keys and values as bytes, because order and prefixes of the records follow the decoded
// bytes and not the base64 text. An empty list gives the empty string.
inline std::string b64(std::initializer_list<int> bytes) {
  Bytes raw;
  for (int b : bytes) raw.push_back(static_cast<std::uint8_t>(b));
  return ipc::base64::encode(raw);
}

inline std::vector<std::string> scanned_keys(server::ServerDatabase& db,
                                             const std::string& prefix) {
  auto scanned = server::kt_scan(db, prefix);
  EXPECT_TRUE(scanned) << scanned.error().debug();
  std::vector<std::string> keys;
  if (scanned) {
    for (const auto& e : *scanned) keys.push_back(e.key);
  }
  return keys;
}

inline void KeyTransparencyRecords(server::ServerDatabase& db) {
  using ipc::server::KtEntry;
  const std::string value = b64({0, 9, 255});
  std::vector<KtEntry> batch;
  // The keys test the edges of a prefix scan: the empty key, keys that extend one another, and
  // keys that end in 255, the largest byte.
  for (auto key : {b64({}), b64({1}), b64({1, 0}), b64({1, 255}), b64({1, 255, 7}), b64({2}),
                   b64({255, 255}), b64({255, 255, 0})}) {
    batch.push_back({key, value});
  }
  batch.push_back({b64({2}), b64({42})});  // the later entry wins
  MARVEK_EXPECT_OK(server::kt_write(db, batch));
  EXPECT_EQ(count(db, "kt_records"), 8);
  auto got = server::kt_get(db, {b64({2}), b64({3}), b64({1}), b64({2}), b64({})});
  ASSERT_TRUE(got) << got.error().debug();
  // Answers stand in the order of the request, one for each key asked: the repeated {2} is
  // answered twice, the missing {3} gives nullopt, and the empty key is a record like the others.
  EXPECT_EQ(*got, (std::vector<std::optional<std::string>>{b64({42}), std::nullopt, value,
                                                           b64({42}), value}));
  EXPECT_EQ(server::kt_get(db, {}).value(), std::vector<std::optional<std::string>>{});

  // The last byte cannot be raised past 255, so the end of the range after {1, 255} carries over
  // to {2}, a stored key that must not appear. The prefix {255, 255} below has no upper end at
  // all.
  EXPECT_EQ(scanned_keys(db, b64({1, 255})),
            (std::vector<std::string>{b64({1, 255}), b64({1, 255, 7})}));
  EXPECT_EQ(scanned_keys(db, b64({255, 255})),
            (std::vector<std::string>{b64({255, 255}), b64({255, 255, 0})}));
  // The prefix works on bytes: {1} is "AQ==" and {1, 0} is "AQA=", so as text the first is not a
  // prefix of the second.
  EXPECT_EQ(scanned_keys(db, b64({1})),
            (std::vector<std::string>{b64({1}), b64({1, 0}), b64({1, 255}), b64({1, 255, 7})}));
  EXPECT_EQ(scanned_keys(db, b64({})).size(), 8u);
  EXPECT_EQ(scanned_keys(db, b64({})).front(), b64({}));
  EXPECT_TRUE(scanned_keys(db, b64({3})).empty());
  const std::string long_key = ipc::base64::encode(Bytes(1024, 1));
  EXPECT_TRUE(scanned_keys(db, long_key).empty());
  MARVEK_EXPECT_LIMIT(server::kt_scan(db, ipc::base64::encode(Bytes(1025, 1))));

  // Refused text: unpadded, non-zero unused bits, outside the alphabet, or too long once
  // decoded. A batch with one of them writes nothing.
  const std::vector<std::string> not_base64 = {"AQ", "AR==", "AQ-_", "A===", "AQ==\n"};
  for (const std::string& bad : not_base64) {
    MARVEK_EXPECT_LIMIT(server::kt_get(db, {b64({1}), bad}));
    MARVEK_EXPECT_LIMIT(server::kt_scan(db, bad));
    // The valid record for {7} comes first, so writing entries one by one without undoing them
    // would leave it behind. The count of 8 after the refusals rules that out.
    MARVEK_EXPECT_LIMIT(server::kt_write(db, {{b64({7}), value}, {bad, value}}));
    MARVEK_EXPECT_LIMIT(server::kt_write(db, {{b64({7}), value}, {b64({8}), bad}}));
  }
  const std::string too_long = ipc::base64::encode(Bytes(1025, 1));
  MARVEK_EXPECT_LIMIT(server::kt_get(db, {too_long}));
  MARVEK_EXPECT_LIMIT(server::kt_write(db, {{b64({7}), value}, {too_long, value}}));
  MARVEK_EXPECT_LIMIT(server::kt_write(
      db, {{b64({7}), value}, {b64({8}), ipc::base64::encode(Bytes(4'194'305, 1))}}));
  EXPECT_EQ(count(db, "kt_records"), 8);
  // The limit is on keys asked for, not on different keys: this request repeats a single one
  // 100,001 times.
  MARVEK_EXPECT_LIMIT(server::kt_get(db, std::vector<std::string>(100'001, b64({1}))));

  // An empty value deletes, also a key that was never there; no entries is an empty commit.
  MARVEK_EXPECT_OK(server::kt_write(db, {{b64({1}), ""}, {b64({9}), ""}, {long_key, value}}));
  MARVEK_EXPECT_OK(server::kt_write(db, {}));
  EXPECT_EQ(server::kt_get(db, {b64({1}), long_key}).value(),
            (std::vector<std::optional<std::string>>{std::nullopt, value}));
  // 4 MiB is the largest value accepted; the write above with one byte more was refused.
  const std::string big = ipc::base64::encode(Bytes(4'194'304, 0xAB));
  MARVEK_EXPECT_OK(server::kt_write(db, {{b64({5}), big}}));
  EXPECT_EQ(server::kt_get(db, {b64({5})}).value().at(0), big);
}

// A scan answers at most 100,000 records, and no read holds more than one reply can carry.
inline void KeyTransparencyReadsStopAtTheirLimits(server::ServerDatabase& db) {
  // The numbers are padded to six digits so that byte order equals numeric order, with 000001
  // first and 100000 last. The rows go in by SQL, each with the one-byte value 1.
  script(db, db.backend() == sql::Backend::Sqlite
                 ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "100000) INSERT INTO kt_records SELECT CAST(printf('%06d', i) AS BLOB), "
                   "X'01' FROM n"
                 : "INSERT INTO kt_records SELECT convert_to(lpad(i::text, 6, '0'), 'UTF8'), "
                   "'\\x01'::bytea FROM generate_series(1, 100000) i");
  auto all = server::kt_scan(db, "");
  ASSERT_TRUE(all) << all.error().debug();
  ASSERT_EQ(all->size(), 100'000u);
  EXPECT_EQ(all->front().key, ipc::base64::encode(Bytes{'0', '0', '0', '0', '0', '1'}));
  EXPECT_EQ(all->back().value, b64({1}));
  // One more record makes 100,001, and the scan of everything is refused rather than cut short. A
  // narrower prefix still works.
  MARVEK_EXPECT_OK(server::kt_write(db, {{b64({200}), b64({1})}}));
  MARVEK_EXPECT_LIMIT(server::kt_scan(db, ""));
  EXPECT_EQ(server::kt_scan(db, b64({'0', '0', '0', '0', '0', '1'})).value().size(), 1u);
  // With the table cleared, the four records that follow are far below the record limit, so only
  // their size can cause a refusal.
  script(db, "DELETE FROM kt_records");

  const std::string big = ipc::base64::encode(Bytes(4'194'304, 0xCD));
  for (int k = 1; k <= 4; ++k) MARVEK_EXPECT_OK(server::kt_write(db, {{b64({k}), big}}));
  auto two = server::kt_get(db, {b64({1}), b64({2})});  // 11,184,816 bytes of text: one reply
  ASSERT_TRUE(two) << two.error().debug();
  EXPECT_EQ(two->size(), 2u);
  // Each value is 5,592,408 bytes as base64, so three make 16,777,224 and no longer fit. Size is
  // counted over the whole answer, for reads by key and for scans alike.
  MARVEK_EXPECT_LIMIT(server::kt_get(db, {b64({1}), b64({2}), b64({3})}));
  MARVEK_EXPECT_LIMIT(server::kt_get(db, {b64({1}), b64({2}), b64({3}), b64({4})}));
  MARVEK_EXPECT_LIMIT(server::kt_scan(db, ""));
  EXPECT_EQ(server::kt_scan(db, b64({3})).value().size(), 1u);
}

// Applies X to the name of each case, so a test file can define X to wrap a case in a test for its
// engine. A new case is run through this list only once its name is added here.
#define MARVEK_SERVER_STATE_CASES(X)             \
  X(LoadingAnEmptyStore)                         \
  X(LoadingConvertsEveryColumn)                  \
  X(SavingAChannelReplacesItsRulesAndGroups)     \
  X(AFailedSaveChangesNothing)                   \
  X(LinksAndRemovingASubtree)                    \
  X(UsersPageByKey)                              \
  X(SavingUsersFoldsTheirNames)                  \
  X(ProfilesAndRemovingUsers)                    \
  X(WritesKeepTheStateAndProfilesWithinOneReply) \
  X(BansAndTheNextUserId)                        \
  X(ListenersKeepTheirVolumesExactly)            \
  X(KeyTransparencyRecords)                      \
  X(KeyTransparencyReadsStopAtTheirLimits)

}  // namespace marvek::storage::testing

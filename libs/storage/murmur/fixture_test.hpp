/*
 * Two schema scripts and a few helpers build the databases that the reader is tested on. Each
 * script creates one generation's tables and virtual servers 1 and 2; a test appends its own SQL
 * and passes the whole to write_database, which runs it on a real SQLite file.
 * copy_mid_transaction derives a second file with a hot journal from such a database. Captured
 * sits at the other end of the import: its callback stores what the reader emits, and its lookups
 * let a test ask for a kind of record or for the order of kinds.
 */
#pragma once

// Small Murmur databases written by our own SQL for the reader's tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/murmur/stream.hpp"
#include "storage/sql/sqlite.hpp"

namespace marvek::storage::murmur::testing {

// The tables of the legacy generation with the columns the reader selects.
inline constexpr std::string_view kLegacyTables = R"(
CREATE TABLE servers (server_id INTEGER PRIMARY KEY);
CREATE TABLE meta (keystring TEXT PRIMARY KEY, value TEXT);
CREATE TABLE config (server_id INTEGER, key TEXT, value TEXT);
CREATE TABLE channels (server_id INTEGER, channel_id INTEGER, parent_id INTEGER, name TEXT,
                       inheritacl INTEGER);
CREATE TABLE channel_info (server_id INTEGER, channel_id INTEGER, key INTEGER, value TEXT);
CREATE TABLE users (server_id INTEGER, user_id INTEGER, name TEXT, pw TEXT, salt TEXT,
                    kdfiterations INTEGER, lastchannel INTEGER, texture BLOB, last_active DATE);
CREATE TABLE user_info (server_id INTEGER, user_id INTEGER, key INTEGER, value TEXT);
CREATE TABLE groups (group_id INTEGER PRIMARY KEY, server_id INTEGER, name TEXT,
                     channel_id INTEGER, inherit INTEGER, inheritable INTEGER);
CREATE TABLE group_members (group_id INTEGER, server_id INTEGER, user_id INTEGER,
                            addit INTEGER);
CREATE TABLE acl (server_id INTEGER, channel_id INTEGER, priority INTEGER, user_id INTEGER,
                  group_name TEXT, apply_here INTEGER, apply_sub INTEGER, grantpriv INTEGER,
                  revokepriv INTEGER);
CREATE TABLE channel_links (server_id INTEGER, channel_id INTEGER, link_id INTEGER);
CREATE TABLE bans (server_id INTEGER, base BLOB, mask INTEGER, name TEXT, hash TEXT,
                   reason TEXT, start DATE, duration INTEGER);
INSERT INTO servers VALUES (1), (2);
)";

// The tables of the 1.6 generation, from its table and column names.
inline constexpr std::string_view kTables16 = R"(
CREATE TABLE virtual_servers (server_id INTEGER PRIMARY KEY);
CREATE TABLE meta (meta_key TEXT PRIMARY KEY, meta_value TEXT);
CREATE TABLE config (server_id INTEGER, config_name TEXT, config_value TEXT);
CREATE TABLE channels (server_id INTEGER, channel_id INTEGER, parent_id INTEGER,
                       channel_name TEXT, inherit_acl INTEGER);
CREATE TABLE channel_properties (server_id INTEGER, channel_id INTEGER, property_key INTEGER,
                                 property_value TEXT);
CREATE TABLE users (server_id INTEGER, user_id INTEGER, user_name TEXT, password_hash TEXT,
                    salt TEXT, kdf_iterations INTEGER, last_channel_id INTEGER, texture BLOB,
                    last_active DATE);
CREATE TABLE user_properties (server_id INTEGER, user_id INTEGER, property_key INTEGER,
                              property_value TEXT);
CREATE TABLE groups (group_id INTEGER, server_id INTEGER, group_name TEXT, channel_id INTEGER,
                     inherit INTEGER, is_inheritable INTEGER);
CREATE TABLE group_members (group_id INTEGER, server_id INTEGER, user_id INTEGER,
                            add_to_group INTEGER);
CREATE TABLE access_control_lists (server_id INTEGER, channel_id INTEGER, priority INTEGER,
    affected_user_id INTEGER, affected_group_id INTEGER, affected_meta_group_id INTEGER,
    access_token TEXT, group_modifiers TEXT, apply_in_current_channel INTEGER,
    apply_in_sub_channels INTEGER, granted_privilege_flags INTEGER,
    revoked_privilege_flags INTEGER);
CREATE TABLE channel_links (server_id INTEGER, first_channel_id INTEGER,
                            second_channel_id INTEGER);
CREATE TABLE bans (server_id INTEGER, ipv6_base_address TEXT, prefix_length INTEGER,
                   banned_user_name TEXT, banned_user_cert_hash TEXT, reason TEXT,
                   start_date DATE, duration INTEGER);
CREATE TABLE channel_listeners (server_id INTEGER, user_id INTEGER, channel_id INTEGER,
                                volume_adjustment REAL, enabled INTEGER);
INSERT INTO virtual_servers VALUES (1), (2);
INSERT INTO meta VALUES ('schema_version', '10');
)";

// Runs `script` on the database at `path`, which may already exist: a second call then adds to the
// file or changes it, and this is how a test commits from another connection during an import. The
// connection is local, so it is closed again before the caller goes on. A failed ASSERT leaves
// this helper but not the test that called it.
inline void write_database(const std::filesystem::path& path, const std::string& script) {
  sql::SqliteOptions options;
  options.path = path;
  // Without this the first call for a new path would have no file to open.
  options.create_if_missing = true;
  auto connection = sql::SqliteConnection::open(options);
  ASSERT_TRUE(connection) << connection.error().message();
  auto done = (*connection)->execute_script(script);
  ASSERT_TRUE(done) << done.error().message();
}

// Copies the database at `path` to `copy` in the middle of a transaction running `changes`, with
// a one-page cache so that they are spilled into the file before any commit: the copy holds
// uncommitted pages and the hot journal a Murmur stopped at that moment leaves beside it. The
// original is rolled back.
inline void copy_mid_transaction(const std::filesystem::path& path, const std::string& changes,
                                 const std::filesystem::path& copy) {
  // `create_if_missing` is not set here, since `path` has to be a database that an earlier
  // write_database call made. Neither `copy` nor its journal may exist yet, because copy_file
  // without options throws when its target does.
  sql::SqliteOptions options;
  options.path = path;
  auto connection = sql::SqliteConnection::open(options);
  ASSERT_TRUE(connection) << connection.error().message();
  // The cache size is set before BEGIN so that it already holds for the first change. The changes
  // must touch more pages than the cache keeps, or nothing is written to the file before the copy.
  auto begun = (*connection)->execute_script("PRAGMA cache_size = 1; BEGIN; " + changes);
  ASSERT_TRUE(begun) << begun.error().message();
  // Both copies are made while the transaction is open, because in SQLite's default journal mode
  // the journal is deleted when the transaction ends.
  std::filesystem::copy_file(path, copy);
  // SQLite finds a journal by its name, the database's file name followed by "-journal", so the
  // copy's journal must be named after the copy.
  std::filesystem::copy_file(path.string() + "-journal", copy.string() + "-journal");
  auto rolled_back = (*connection)->execute_script("ROLLBACK;");
  ASSERT_TRUE(rolled_back) << rolled_back.error().message();
}

// The records an emit was handed.
struct Captured {
  // In the order of emission, so front() is the first record of a run and back() the last.
  std::vector<MurmurRecord> records;
  // The callback holds a pointer to this object, so the Captured must stay where it is and outlive
  // the import that calls it. It accepts whatever it is handed, so an import never fails on its
  // account.
  Emit emit() {
    return [this](const MurmurRecord& r) -> Result<void, std::string> {
      records.push_back(r);
      return {};
    };
  }
  // Finds the earliest record of kind K, or null when there is none. The pointer leads into
  // `records`, so a later emit may leave it dangling when the vector grows.
  template <class K>
  const K* first() const {
    for (const auto& r : records) {
      if (const auto* k = std::get_if<K>(&r.kind)) return k;
    }
    return nullptr;
  }
  // The variant index of each record in order: a run that emitted the variant's first three kinds
  // once each gives {0, 1, 2}.
  std::vector<std::size_t> kinds() const {
    std::vector<std::size_t> all;
    for (const auto& r : records) all.push_back(r.kind.index());
    return all;
  }
};

}  // namespace marvek::storage::murmur::testing

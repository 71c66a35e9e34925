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

inline void write_database(const std::filesystem::path& path, const std::string& script) {
  sql::SqliteOptions options;
  options.path = path;
  options.create_if_missing = true;
  auto connection = sql::SqliteConnection::open(options);
  ASSERT_TRUE(connection) << connection.error().message();
  auto done = (*connection)->execute_script(script);
  ASSERT_TRUE(done) << done.error().message();
}

// The records an emit was handed.
struct Captured {
  std::vector<MurmurRecord> records;
  Emit emit() {
    return [this](const MurmurRecord& r) -> Result<void, std::string> {
      records.push_back(r);
      return {};
    };
  }
  template <class K>
  const K* first() const {
    for (const auto& r : records) {
      if (const auto* k = std::get_if<K>(&r.kind)) return k;
    }
    return nullptr;
  }
  std::vector<std::size_t> kinds() const {
    std::vector<std::size_t> all;
    for (const auto& r : records) all.push_back(r.kind.index());
    return all;
  }
};

}  // namespace marvek::storage::murmur::testing

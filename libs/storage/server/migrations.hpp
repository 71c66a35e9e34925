#pragma once

// The server-state schema: six migrations per dialect, recorded in `_marvekd_migrations`, apart
// from the local history's bookkeeping so that both schemas can share one database.

#include <span>
#include <string_view>

#include "storage/sql/connection.hpp"
#include "storage/sql/migrate.hpp"

namespace marvek::storage::server {

inline constexpr sql::MigrationTable kServerMigrationTable{
    "_marvekd_migrations", sql::MigrationTable::Checksum::Binary, std::nullopt};

std::span<const sql::Migration> server_migrations(sql::Backend backend);

}  // namespace marvek::storage::server

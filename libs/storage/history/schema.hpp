#pragma once

// The history schema: four migrations per backend.

#include <span>

#include "storage/sql/migrate.hpp"

namespace marvek::storage::history {

std::span<const sql::Migration> sqlite_migrations();
std::span<const sql::Migration> postgres_migrations();

}  // namespace marvek::storage::history

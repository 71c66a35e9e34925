/*
 * Opens the file through SQLite, counts the tables listed in sqlite_master and hands the count
 * with the server id to `emit` in a Notes record. A failure to open or to query returns its
 * message before anything is emitted.
 */
#include "storage/murmur/reader.hpp"

#include <fmt/format.h>

#include "storage/sql/sqlite.hpp"

namespace marvek::storage::murmur {

Result<void, std::string> read_murmur_database(const std::filesystem::path& path,
                                               std::int64_t server_id, const Emit& emit) {
  sql::SqliteOptions options;
  options.path = path;
  options.immutable = true;
  options.pragmas = {{"temp_store", "MEMORY"}, {"trusted_schema", "OFF"}};
  auto connection = sql::SqliteConnection::open(options);
  if (!connection) return fail(connection.error().message());
  auto tables = (*connection)->query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  if (!tables) return fail(tables.error().message());
  // A result without rows, or a first cell that as_int does not take as an integer, counts as zero
  // tables.
  const std::int64_t count = tables->empty() ? 0 : sql::as_int(tables->front().front()).value_or(0);
  (void)emit(MurmurRecord{Notes{{fmt::format(
      "reader: opened the database ({} tables) for virtual server {}", count, server_id)}}});
  return fail(std::string("the Murmur import is not built yet"));
}

}  // namespace marvek::storage::murmur

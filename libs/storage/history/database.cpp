/*
 * Turns a database choice into an open HistoryPool that lends out its one connection.
 * select_and_open takes a file path straight to open_sqlite, or reads a credential file, checks
 * and trims its text, and lets classify_url decide between open_sqlite and open_postgres. Both
 * openers run their backend's migrations before they build the pool, so callers get a connection
 * whose schema is current. Failures below select_and_open are StorageErrors, which it wraps in
 * OpenError.
 */
#include "storage/history/database.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "storage/history/schema.hpp"

namespace marvek::storage::history {

// The pool keeps ownership of the lent connection, so the pointer must not outlive it. Only the
// PostgreSQL side is checked at each call, and a failed check is returned in place of a pointer.
Result<sql::Connection*, StorageError> HistoryPool::acquire() {
  if (auto* postgres = std::get_if<1>(&connection_)) {
    if (auto checked = (*postgres)->check(); !checked) {
      return fail(StorageError::sql(std::move(checked).error()));
    }
    return static_cast<sql::Connection*>(postgres->get());
  }
  return static_cast<sql::Connection*>(std::get<0>(connection_).get());
}

// Each case reads the payload that the factory for that kind stored; std::get would throw on a
// mismatch.
std::string OpenError::message() const {
  switch (kind_) {
    case Kind::Selection:
      return "select exactly one database configuration";
    case Kind::Io:
      return io_error().message();
    case Kind::Storage:
      return storage_error().message();
  }
  return {};
}

std::string OpenError::debug() const {
  switch (kind_) {
    case Kind::Selection:
      return fmt::format("\"{}\"", message());
    case Kind::Io:
      return io_error().debug();
    case Kind::Storage:
      return storage_error().debug();
  }
  return {};
}

Result<HistoryPool, StorageError> open_sqlite(sql::SqliteOptions options) {
  options.pragmas.insert(
      options.pragmas.begin(),
      {{"foreign_keys", "ON"}, {"trusted_schema", "OFF"}, {"cache_size", "-512"}});
  options.busy_timeout = std::chrono::seconds(5);
  auto connection = sql::SqliteConnection::open(options);
  if (!connection) return fail(StorageError::sql(std::move(connection).error()));
  if (auto migrated = sql::run_migrations(**connection, sqlite_migrations()); !migrated) {
    return fail(StorageError::migration(std::move(migrated).error()));
  }
  return HistoryPool(std::move(*connection));
}

Result<HistoryPool, StorageError> open_postgres(std::string_view url) {
  auto connection = sql::PostgresConnection::connect(url);
  if (!connection) return fail(StorageError::sql(std::move(connection).error()));
  if (auto migrated = sql::run_migrations(**connection, postgres_migrations()); !migrated) {
    return fail(StorageError::migration(std::move(migrated).error()));
  }
  return HistoryPool(std::move(*connection));
}

Result<DatabaseUrl, StorageError> classify_url(std::string_view trimmed) {
  if (trimmed.starts_with("sqlite:")) {
    auto options = sql::parse_sqlite_url(trimmed);
    if (!options) return fail(StorageError::sql(std::move(options).error()));
    // Creating a file needs write access, so a read-only URL keeps its own setting.
    if (!options->read_only) options->create_if_missing = true;
    return DatabaseUrl(std::move(*options));
  }
  if (trimmed.starts_with("postgres://") || trimmed.starts_with("postgresql://")) {
    return DatabaseUrl(std::string(trimmed));
  }
  return fail(StorageError::unsupported_database());
}

Result<HistoryPool, OpenError> select_and_open(
    const std::optional<std::filesystem::path>& database,
    const std::optional<std::filesystem::path>& database_url_file) {
  // Equal flags mean both or neither were given.
  if (database.has_value() == database_url_file.has_value()) return fail(OpenError::selection());
  const auto storage = [](StorageError e) { return OpenError::storage(std::move(e)); };
  if (database) {
    sql::SqliteOptions options;
    options.path = *database;
    options.create_if_missing = true;
    // Only a plain path asks for WAL here; a URL keeps the journal mode its options came with.
    options.journal_mode = "wal";
    return open_sqlite(std::move(options)).map_error(storage);
  }
  auto bytes = files::read_limited(*database_url_file, std::numeric_limits<std::size_t>::max());
  if (!bytes) return fail(OpenError::io(std::move(bytes).error()));
  // The URL can hold a password: no copy of it outlives the open.
  std::string text(bytes->begin(), bytes->end());
  secure_wipe(bytes->data(), bytes->size());
  // Holds a reference, so it wipes text itself on every return below. It is declared after text
  // and is therefore destroyed before it.
  struct Wipe {
    std::string& s;
    ~Wipe() { secure_wipe(s.data(), s.size()); }
  } wipe{text};
  if (!is_valid_utf8(text)) {
    return fail(
        OpenError::io(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  auto url = classify_url(unicode::trim_white_space(text));
  if (!url) return fail(OpenError::storage(std::move(url).error()));
  if (auto* sqlite = std::get_if<sql::SqliteOptions>(&*url)) {
    return open_sqlite(std::move(*sqlite)).map_error(storage);
  }
  std::string& postgres = std::get<std::string>(*url);
  auto opened = open_postgres(postgres).map_error(storage);
  // classify_url made this string as a copy, which the guard on text does not reach. It is wiped
  // after the connect has used it, whether or not that succeeded.
  secure_wipe(postgres.data(), postgres.size());
  return opened;
}

}  // namespace marvek::storage::history

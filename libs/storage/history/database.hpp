#pragma once

// Selecting and opening the history database: a SQLite file, or the SQLite or PostgreSQL URL in
// a credential file. The URL and the file's content never appear in any error.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/sql/migrate.hpp"
#include "storage/sql/postgres.hpp"
#include "storage/sql/sqlite.hpp"

namespace marvek::storage::history {

// The open history database. The worker serves one request at a time, so each backend keeps a
// single connection; a PostgreSQL connection that the server dropped is re-established before
// it is lent out again.
class HistoryPool {
 public:
  explicit HistoryPool(std::unique_ptr<sql::SqliteConnection> sqlite)
      : connection_(std::move(sqlite)) {}
  explicit HistoryPool(std::unique_ptr<sql::PostgresConnection> postgres)
      : connection_(std::move(postgres)) {}

  sql::Backend backend() const noexcept {
    return connection_.index() == 0 ? sql::Backend::Sqlite : sql::Backend::Postgres;
  }
  Result<sql::Connection*, StorageError> acquire();

 private:
  std::variant<std::unique_ptr<sql::SqliteConnection>, std::unique_ptr<sql::PostgresConnection>>
      connection_;
};

// Why the database could not be selected or opened.
class OpenError {
 public:
  enum class Kind : std::uint8_t { Selection, Io, Storage };

  static OpenError selection() { return OpenError(Kind::Selection); }
  static OpenError io(IoError error) {
    OpenError e(Kind::Io);
    e.payload_ = std::move(error);
    return e;
  }
  static OpenError storage(StorageError error) {
    OpenError e(Kind::Storage);
    e.payload_ = std::move(error);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const IoError& io_error() const { return std::get<IoError>(payload_); }
  const StorageError& storage_error() const { return std::get<StorageError>(payload_); }

  std::string message() const;
  std::string debug() const;

 private:
  explicit OpenError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::variant<std::monostate, IoError, StorageError> payload_;
};

// Opens a SQLite database with the history's connection settings (after the options' journal
// mode: foreign keys on, schema not trusted, a 512 KiB page cache, 5 s busy timeout) and
// migrates it.
Result<HistoryPool, StorageError> open_sqlite(sql::SqliteOptions options);
Result<HistoryPool, StorageError> open_postgres(std::string_view url);

// What the URL in a credential file opens: SQLite options or a PostgreSQL URL.
using DatabaseUrl = std::variant<sql::SqliteOptions, std::string>;
// The URL text after trimming: `sqlite:` (create-if-missing turned on), `postgres://` or
// `postgresql://`; anything else is UnsupportedDatabase.
Result<DatabaseUrl, StorageError> classify_url(std::string_view trimmed);

// Exactly one of the two must be given.
Result<HistoryPool, OpenError> select_and_open(
    const std::optional<std::filesystem::path>& database,
    const std::optional<std::filesystem::path>& database_url_file);

}  // namespace marvek::storage::history

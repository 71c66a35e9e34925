#pragma once

// SQLite connections and the `sqlite:` URL rules.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/sql/connection.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace marvek::storage::sql {

struct SqliteOptions {
  std::filesystem::path path;  // ignored when in_memory
  bool in_memory = false;
  bool read_only = false;
  bool create_if_missing = false;
  // Read-only, and the file is taken never to change: SQLite then takes no locks and makes no
  // journal, WAL index or lock files beside it, so it can read a file it may not write beside.
  bool immutable = false;
  std::optional<std::string> journal_mode;  // absent: the database's own
  // Further `PRAGMA name = value` statements, run in order after the journal mode.
  std::vector<std::pair<std::string, std::string>> pragmas;
  std::chrono::milliseconds busy_timeout{5000};
};

// A `sqlite:` URL: "sqlite:" then an optional "//", a percent-encoded path (":memory:" or
// nothing for a private in-memory database) and optional `?key=value&...` parameters: `mode`
// (ro, rw, rwc, memory) and `journal_mode` (delete, truncate, persist, memory, wal, off). Errors
// never repeat the URL.
Result<SqliteOptions, SqlError> parse_sqlite_url(std::string_view url);

// A `file:` URI naming the path exactly: every byte but letters, digits, "-._~" and "/" is
// percent-encoded (a leading "//" too, which would otherwise be read as an authority).
std::string file_uri(std::string_view path);

class SqliteConnection final : public Connection {
 public:
  static Result<std::unique_ptr<SqliteConnection>, SqlError> open(const SqliteOptions& options);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  Backend backend() const noexcept override { return Backend::Sqlite; }
  Result<void, SqlError> execute_script(std::string_view sql) override;
  Result<std::vector<Row>, SqlError> query(std::string_view sql,
                                           std::span<const Value> params = {}) override;
  Result<std::int64_t, SqlError> execute(std::string_view sql,
                                         std::span<const Value> params = {}) override;

  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  Result<sqlite3_stmt*, SqlError> prepared(std::string_view sql);
  Result<void, SqlError> bind(sqlite3_stmt* statement, std::span<const Value> params);
  SqlError last_error() const;

  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, StatementDeleter>> statements_;
};

}  // namespace marvek::storage::sql

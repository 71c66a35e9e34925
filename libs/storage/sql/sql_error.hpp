#pragma once

// The errors of the SQL layer: a database failure, and a failure of the versioned migrations.

#include <cstdint>
#include <optional>
#include <string>

namespace marvek::storage::sql {

class SqlError {
 public:
  enum class Kind : std::uint8_t {
    Sqlite,      // a SQLite call failed; code is its extended result code
    Postgres,    // a PostgreSQL call failed; the text is the server's or libpq's
    Connection,  // a PostgreSQL connection could not be made or was lost
    Url,         // the database URL breaks the layer's rules
  };

  static SqlError sqlite(int code, std::string text) {
    return SqlError(Kind::Sqlite, code, std::move(text));
  }
  static SqlError postgres(std::string sqlstate, std::string text) {
    SqlError e(Kind::Postgres, 0, std::move(text));
    e.sqlstate_ = std::move(sqlstate);
    return e;
  }
  static SqlError connection(std::string text) {
    return SqlError(Kind::Connection, 0, std::move(text));
  }
  static SqlError url(std::string text) { return SqlError(Kind::Url, 0, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  int code() const noexcept { return code_; }
  const std::string& sqlstate() const noexcept { return sqlstate_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const SqlError&, const SqlError&) = default;

 private:
  SqlError(Kind kind, int code, std::string text)
      : kind_(kind), code_(code), text_(std::move(text)) {}
  Kind kind_;
  int code_;
  std::string text_;
  std::string sqlstate_;
};

class MigrateError {
 public:
  enum class Kind : std::uint8_t {
    Execute,   // a statement of the run failed (payload: the SQL error)
    Dirty,     // a migration is recorded as not applied successfully
    Unknown,   // the database records a version this program does not know
    Modified,  // a recorded checksum differs from the migration's text
  };

  // `version` is 0 for a statement of the bookkeeping rather than of a migration.
  static MigrateError execute(std::int64_t version, SqlError error) {
    MigrateError e(Kind::Execute, version);
    e.sql_.emplace(std::move(error));
    return e;
  }
  static MigrateError dirty(std::int64_t version, std::string table) {
    MigrateError e(Kind::Dirty, version);
    e.table_ = std::move(table);
    return e;
  }
  static MigrateError unknown(std::int64_t version) { return MigrateError(Kind::Unknown, version); }
  static MigrateError modified(std::int64_t version) {
    return MigrateError(Kind::Modified, version);
  }

  Kind kind() const noexcept { return kind_; }
  std::int64_t version() const noexcept { return version_; }
  const SqlError& sql_error() const { return *sql_; }

  std::string message() const;
  std::string debug() const;

 private:
  MigrateError(Kind kind, std::int64_t version) : kind_(kind), version_(version) {}
  Kind kind_;
  std::int64_t version_;
  std::optional<SqlError> sql_;
  std::string table_;
};

}  // namespace marvek::storage::sql

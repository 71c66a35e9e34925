#pragma once

// The error of the history store and of opening its database. Its message is what a failed
// history request carries back to the desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "storage/sql/sql_error.hpp"

namespace marvek::storage {

class StorageError {
 public:
  enum class Kind : std::uint8_t {
    Sql,
    Migration,
    InvalidMessage,
    InvalidSearch,
    UnsupportedDatabase,
    Lock,
  };

  static StorageError sql(sql::SqlError error) {
    StorageError e(Kind::Sql);
    e.payload_ = std::move(error);
    return e;
  }
  static StorageError migration(sql::MigrateError error) {
    StorageError e(Kind::Migration);
    e.payload_ = std::move(error);
    return e;
  }
  static StorageError invalid_message() { return StorageError(Kind::InvalidMessage); }
  static StorageError invalid_search() { return StorageError(Kind::InvalidSearch); }
  static StorageError unsupported_database() { return StorageError(Kind::UnsupportedDatabase); }
  static StorageError lock(std::string text) {
    StorageError e(Kind::Lock);
    e.payload_ = std::move(text);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const sql::SqlError& sql_error() const { return std::get<sql::SqlError>(payload_); }
  const sql::MigrateError& migrate_error() const { return std::get<sql::MigrateError>(payload_); }

  std::string message() const;
  // The variant name, with the payload in parentheses for Sql, Migration and Lock.
  std::string debug() const;

 private:
  explicit StorageError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::variant<std::monostate, sql::SqlError, sql::MigrateError, std::string> payload_;
};

}  // namespace marvek::storage

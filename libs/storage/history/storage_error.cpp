/*
 * Renders a StorageError as text for users and for logs, choosing by kind and reading the payload
 * that the matching factory stored, since std::get throws on any other.
 */
#include "storage/history/storage_error.hpp"

#include <fmt/format.h>

namespace marvek::storage {

std::string StorageError::message() const {
  switch (kind_) {
    case Kind::Sql:
      return sql_error().message();
    case Kind::Migration:
      return migrate_error().message();
    case Kind::InvalidMessage:
      return "history message exceeds the storage limits";
    case Kind::InvalidSearch:
      return "the search exceeds the storage limits";
    case Kind::UnsupportedDatabase:
      return "expected a sqlite:, postgres:, or postgresql: database URL";
    case Kind::Lock:
      return "cannot lock the database: " + std::get<std::string>(payload_);
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; this return
  // serves only a value outside the enumerators.
  return {};
}

std::string StorageError::debug() const {
  switch (kind_) {
    case Kind::Sql:
      return fmt::format("Sql({})", sql_error().debug());
    case Kind::Migration:
      return fmt::format("Migration({})", migrate_error().debug());
    case Kind::InvalidMessage:
      return "InvalidMessage";
    case Kind::InvalidSearch:
      return "InvalidSearch";
    case Kind::UnsupportedDatabase:
      return "UnsupportedDatabase";
    case Kind::Lock:
      // The text is put between quotes as it is, without escaping.
      return fmt::format("Lock(\"{}\")", std::get<std::string>(payload_));
  }
  return {};
}

}  // namespace marvek::storage

#include "storage/sql/sql_error.hpp"

#include <fmt/format.h>

namespace marvek::storage::sql {

namespace {
// Rust-like quoting for debug forms: quotes and backslashes escaped, controls as \u{..}.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}
}  // namespace

std::string SqlError::message() const {
  switch (kind_) {
    case Kind::Sqlite:
      return fmt::format("error returned from database: ({}) {}", code_, text_);
    case Kind::Postgres:
      return fmt::format("error returned from database: {}", text_);
    case Kind::Connection:
      return fmt::format("cannot connect to the database: {}", text_);
    case Kind::Url:
      return fmt::format("invalid database URL: {}", text_);
  }
  return text_;
}

std::string SqlError::debug() const {
  switch (kind_) {
    case Kind::Sqlite:
      return fmt::format("Sqlite {{ code: {}, message: {} }}", code_, quoted(text_));
    case Kind::Postgres:
      return fmt::format("Postgres {{ code: {}, message: {} }}", quoted(sqlstate_), quoted(text_));
    case Kind::Connection:
      return fmt::format("Connection({})", quoted(text_));
    case Kind::Url:
      return fmt::format("Url({})", quoted(text_));
  }
  return text_;
}

std::string MigrateError::message() const {
  switch (kind_) {
    case Kind::Execute:
      if (version_ == 0) return fmt::format("while executing migrations: {}", sql_->message());
      return fmt::format("while executing migration {}: {}", version_, sql_->message());
    case Kind::Dirty:
      return fmt::format(
          "migration {} is partially applied; repair the database and remove its row from {}",
          version_, table_);
    case Kind::Unknown:
      return fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations",
          version_);
    case Kind::Modified:
      return fmt::format("migration {} was previously applied but has been modified", version_);
  }
  return {};
}

std::string MigrateError::debug() const {
  switch (kind_) {
    case Kind::Execute:
      return fmt::format("Execute {{ version: {}, error: {} }}", version_, sql_->debug());
    case Kind::Dirty:
      return fmt::format("Dirty({})", version_);
    case Kind::Unknown:
      return fmt::format("Unknown({})", version_);
    case Kind::Modified:
      return fmt::format("Modified({})", version_);
  }
  return {};
}

}  // namespace marvek::storage::sql

#include "storage/sql/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace marvek::storage::sql {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string, SqlError> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return fail(SqlError::url("a percent escape in the SQLite URL is cut short"));
    }
    const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return fail(SqlError::url("a percent escape in the SQLite URL is bad"));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) {
    return fail(SqlError::url("the SQLite URL holds a NUL byte"));
  }
  return out;
}

constexpr std::array<std::string_view, 6> kJournalModes = {"delete", "truncate", "persist",
                                                           "memory", "wal",      "off"};

}  // namespace

Result<SqliteOptions, SqlError> parse_sqlite_url(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite:";
  if (!url.starts_with(kScheme)) return fail(SqlError::url("not a sqlite: URL"));
  url.remove_prefix(kScheme.size());
  if (url.starts_with("//")) url.remove_prefix(2);
  const std::size_t question = url.find('?');
  const std::string_view path = url.substr(0, question);
  SqliteOptions options;
  if (path.empty() || path == ":memory:") {
    options.in_memory = true;
  } else {
    options.path = MARVEK_TRY(percent_decode(path));
  }
  std::string_view query = question == std::string_view::npos ? "" : url.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = MARVEK_TRY(percent_decode(pair.substr(0, eq)));
    const std::string value =
        eq == std::string_view::npos ? "" : MARVEK_TRY(percent_decode(pair.substr(eq + 1)));
    if (key == "mode") {
      if (value == "ro") {
        options.read_only = true;
      } else if (value == "rw") {
        options.create_if_missing = false;
      } else if (value == "rwc") {
        options.create_if_missing = true;
      } else if (value == "memory") {
        options.in_memory = true;
      } else {
        return fail(SqlError::url("unknown mode in the SQLite URL"));
      }
    } else if (key == "journal_mode") {
      std::string lower;
      for (char c : value) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (std::find(kJournalModes.begin(), kJournalModes.end(), lower) == kJournalModes.end()) {
        return fail(SqlError::url("unknown journal mode in the SQLite URL"));
      }
      options.journal_mode = lower;
    } else {
      return fail(SqlError::url("unknown parameter in the SQLite URL"));
    }
  }
  return options;
}

void SqliteConnection::StatementDeleter::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

std::string file_uri(std::string_view path) {
  std::string out = "file:";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' ||
                       (c == '/' && !(i == 0 && path.size() > 1 && path[1] == '/'));
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<std::unique_ptr<SqliteConnection>, SqlError> SqliteConnection::open(
    const SqliteOptions& options) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  }
  if (options.in_memory) flags |= SQLITE_OPEN_MEMORY;
  std::string path = options.in_memory ? ":memory:" : options.path.string();
  if (options.immutable && !options.in_memory) {
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY |
            SQLITE_OPEN_URI;
    path = file_uri(path) + "?immutable=1";
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
  if (rc != SQLITE_OK) {
    if (db == nullptr) return fail(SqlError::sqlite(rc, sqlite3_errstr(rc)));
    return fail(connection->last_error());
  }
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  if (options.journal_mode) {
    MARVEK_TRY_VOID(
        connection->execute_script(fmt::format("PRAGMA journal_mode = {}", *options.journal_mode)));
  }
  for (const auto& [name, value] : options.pragmas) {
    MARVEK_TRY_VOID(connection->execute_script(fmt::format("PRAGMA {} = {}", name, value)));
  }
  return connection;
}

SqliteConnection::~SqliteConnection() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

SqlError SqliteConnection::last_error() const {
  return SqlError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<void, SqlError> SqliteConnection::execute_script(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string what = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(SqlError::sqlite(sqlite3_extended_errcode(db_), std::move(what)));
  }
  return {};
}

Result<sqlite3_stmt*, SqlError> SqliteConnection::prepared(std::string_view sql) {
  const std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) {
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return it->second.get();
  }
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  if (statement == nullptr) return fail(SqlError::sqlite(SQLITE_MISUSE, "empty statement"));
  statements_.emplace(key, std::unique_ptr<sqlite3_stmt, StatementDeleter>(statement));
  return statement;
}

Result<void, SqlError> SqliteConnection::bind(sqlite3_stmt* statement,
                                              std::span<const Value> params) {
  const int declared = sqlite3_bind_parameter_count(statement);
  int bound = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string name = fmt::format("${}", i + 1);
    const int index = sqlite3_bind_parameter_index(statement, name.c_str());
    if (index == 0) continue;  // a statement need not use every parameter
    ++bound;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(params[i])) {
      rc = sqlite3_bind_null(statement, index);
    } else if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(statement, index, *n);
    } else if (const auto* d = std::get_if<double>(&params[i])) {
      rc = sqlite3_bind_double(statement, index, *d);
    } else if (const auto* b = std::get_if<Bytes>(&params[i])) {
      // An empty blob by its own call: a blob without data would bind NULL.
      rc = b->empty()
               ? sqlite3_bind_zeroblob(statement, index, 0)
               : sqlite3_bind_blob64(statement, index, b->data(), b->size(), SQLITE_TRANSIENT);
    } else {
      const std::string& text = std::get<std::string>(params[i]);
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(last_error());
  }
  if (bound != declared) {
    return fail(SqlError::sqlite(SQLITE_RANGE, "a statement parameter has no value"));
  }
  return {};
}

Result<std::vector<Row>, SqlError> SqliteConnection::query(std::string_view sql,
                                                           std::span<const Value> params) {
  sqlite3_stmt* statement = MARVEK_TRY(prepared(sql));
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); }
  } reset{statement};
  MARVEK_TRY_VOID(bind(statement, params));
  std::vector<Row> rows;
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(last_error());
    const int columns = sqlite3_column_count(statement);
    Row& row = rows.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
          row.emplace_back(nullptr);
          break;
        case SQLITE_INTEGER:
          row.emplace_back(std::int64_t{sqlite3_column_int64(statement, c)});
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(statement, c));
          break;
        case SQLITE_BLOB: {
          const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
          const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
          row.emplace_back(data == nullptr ? Bytes() : Bytes(data, data + size));
          break;
        }
        default: {
          const auto* text = sqlite3_column_text(statement, c);
          const int size = sqlite3_column_bytes(statement, c);
          row.emplace_back(
              std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
        }
      }
    }
  }
  return rows;
}

Result<std::int64_t, SqlError> SqliteConnection::execute(std::string_view sql,
                                                         std::span<const Value> params) {
  MARVEK_TRY_VOID(query(sql, params));
  return std::int64_t{sqlite3_changes64(db_)};
}

}  // namespace marvek::storage::sql

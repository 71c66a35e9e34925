/*
 * Decides whether a file can be imported and then drives the whole import. The raw header is read
 * first, then SQLite opens the file and checks its structure, and the catalogue of tables and
 * columns picks the schema that later steps take their names from. Source is emitted after these
 * checks pass, so a refused file yields no records. The table readers then share one
 * ImportContext, whose notes go out near the end. The data version taken before and after the
 * reading must match before Done is emitted.
 */
#include "storage/murmur/run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "base/utf8.hpp"
#include "storage/murmur/context.hpp"
#include "storage/murmur/schema.hpp"
#include "storage/murmur/tables.hpp"
#include "storage/sql/sqlite.hpp"

namespace marvek::storage::murmur {

namespace {

// An SQLite file starts with a header of 100 bytes; a shorter file cannot be a database with
// content.
constexpr std::size_t kHeaderSize = 100;
// Ids past the first 1000 in server_id order are not listed, so such a server is reported as not
// in the database.
constexpr std::size_t kServerIds = 1000;
// The longest part of a quick_check report that is quoted, in characters as first_chars counts
// them.
constexpr std::size_t kCheckReport = 200;

// Looks at the raw bytes before SQLite is involved, so that a foreign file or one in WAL mode gets
// a text of its own instead of a general SQLite error.
Result<void, std::string> check_header(const std::filesystem::path& path) {
  const std::string name = path.string();
  const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  std::array<unsigned char, kHeaderSize> header{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the header is full. An
  // interrupted read is repeated; end of file leaves `got` short, and the test below then refuses
  // the file.
  while (got < header.size()) {
    const ssize_t n = ::read(fd.get(), header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The 15 characters and the terminating NUL make up the 16 signature bytes, and sizeof compares
  // the NUL too.
  static constexpr char kSignature[16] = "SQLite format 3";
  if (got < kHeaderSize || std::memcmp(header.data(), kSignature, sizeof kSignature) != 0) {
    return fail(fmt::format("{} is not an SQLite database", name));
  }
  // Bytes 18 and 19 are the file format's write and read versions: 1 stands for a rollback
  // journal, 2 for WAL. A value other than 1 in either byte is refused with the WAL text.
  if (header[18] != 1 || header[19] != 1) {
    return fail(fmt::format(
        "{0} uses SQLite's write-ahead log (Murmur's sqlite_wal); with Murmur stopped, run "
        "sqlite3 {0} 'PRAGMA journal_mode=DELETE' and import again",
        name));
  }
  return {};
}

// Read-only and never created, but not immutable: SQLite must take its shared lock and look for a
// hot journal, or a Murmur that is running or stopped mid-transaction would be read torn or with
// changes it never committed. A hot journal cannot be rolled back read-only (nor opened under the
// confinement, which SQLite also counts as hot), so such a file fails instead.
Result<std::unique_ptr<sql::SqliteConnection>, std::string> open_database(
    const std::filesystem::path& path) {
  sql::SqliteOptions options;
  options.path = path;
  options.read_only = true;
  // These are set for this connection before it reads tables. Turning off memory mapping makes a
  // failing disk read come back as an SQLite error rather than a signal, and cell_size_check finds
  // malformed pages earlier. The heap limit is 1 GiB and holds for all of SQLite in the process.
  options.pragmas = {
      {"foreign_keys", "OFF"},          {"query_only", "ON"}, {"trusted_schema", "OFF"},
      {"cell_size_check", "ON"},        {"mmap_size", "0"},   {"temp_store", "MEMORY"},
      {"hard_heap_limit", "1073741824"}};
  auto connection = sql::SqliteConnection::open(options);
  if (!connection) {
    return fail(fmt::format("cannot open {}: {}", path.string(), connection.error().message()));
  }
  // The functions are added before the connection is handed out, so each later statement on it can
  // use them.
  if (auto registered = register_functions((*connection)->handle()); !registered) {
    return fail(fmt::format("cannot open {}: {}", path.string(), registered.error().message()));
  }
  return std::move(*connection);
}

// The argument 1 stops quick_check at its first problem, and a sound file gives the single row
// "ok". The check is the first full walk over the file, so a hot journal that cannot be rolled
// back also ends here, with SQLite's error behind the same prefix.
Result<void, std::string> check_integrity(sqlite3* db) {
  auto statement = Statement::prepare(db, "PRAGMA quick_check(1)");
  if (!statement)
    return fail(fmt::format("the database is damaged: {}", statement.error().message()));
  auto rows = statement->run({});
  if (!rows) return fail(fmt::format("the database is damaged: {}", rows.error().message()));
  std::vector<std::string> lines;
  for (const auto& row : *rows) {
    const auto text = row.empty() ? Decoded<std::string>::absent() : read_text(row[0]);
    lines.push_back(text.has_value() ? text.value : std::string());
  }
  // No rows at all count as damage, as does any first line other than "ok". An undecodable line
  // was stored as an empty string and so fails here too.
  if (!lines.empty() && lines.front() == "ok") return {};
  const std::string joined = fmt::format("{}", fmt::join(lines, "; "));
  return fail(
      fmt::format("the database is damaged (quick_check: {})", first_chars(joined, kCheckReport)));
}

Result<Catalogue, std::string> read_catalogue(sqlite3* db) {
  auto tables = Statement::prepare(
      db, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'");
  if (!tables) return fail(tables.error().message());
  auto names = tables->run({});
  if (!names) return fail(names.error().message());
  // Prepared once and run again for each table with another name bound.
  auto columns = Statement::prepare(db, "SELECT name, hidden FROM pragma_table_xinfo($1)");
  if (!columns) return fail(columns.error().message());
  Catalogue catalogue;
  for (const auto& row : *names) {
    const auto name = row.empty() ? Decoded<std::string>::absent() : read_text(row[0]);
    // A table whose name does not decode as text is left out, so it counts as absent later.
    if (!name.has_value()) continue;
    catalogue.columns.try_emplace(name.value);
  }
  for (auto& [table, set] : catalogue.columns) {
    // The table name is only ever bound as a value.
    const std::array<sql::Value, 1> param{table};
    auto rows = columns->run(param);
    if (!rows) return fail(rows.error().message());
    for (const auto& row : *rows) {
      if (row.size() < 2) continue;
      if (const auto column = read_text(row[0]); column.has_value()) set.insert(column.value);
      // A flag that cannot be read counts as hidden, so doubt leads to a refusal. The column's
      // name was still added above.
      if (const auto hidden = read_integer(row[1]); !hidden.has_value() || hidden.value != 0) {
        catalogue.hidden.insert(table);
      }
    }
  }
  return catalogue;
}

// Tells the generations apart by the columns of `users`. The order matters: a table with both pw
// and the newer names is legacy. password_hash without user_name matches neither and falls through
// to the errors. The pointer is to a constant and is not null on success.
Result<const MurmurSchema*, std::string> choose_schema(const Catalogue& catalogue) {
  if (catalogue.has_column("users", "pw")) return &kSchemaLegacy;
  if (catalogue.has_column("users", "password_hash") &&
      catalogue.has_column("users", "user_name")) {
    return &kSchema16;
  }
  if (catalogue.has_table("players")) {
    return fail(std::string(
        "this database is from Murmur before 1.2.4; start it once with Murmur 1.5 to upgrade it, "
        "then import"));
  }
  return fail(std::string("this is not a Murmur database (no users table)"));
}

Result<void, std::string> check_tables(const MurmurSchema& s, const Catalogue& catalogue) {
  // The order carries meaning: the first 11 tables are required, while the last two, listeners and
  // meta, may be missing. It also decides which table is named when several are at fault.
  const std::array<std::string_view, 13> tables = {s.servers_table,
                                                   s.channels_table,
                                                   s.users_table,
                                                   s.config_table,
                                                   s.channel_properties_table,
                                                   s.user_properties_table,
                                                   kGroupsTable,
                                                   kGroupMembersTable,
                                                   s.acl_table(),
                                                   s.links_table,
                                                   kBansTable,
                                                   kListenersTable,
                                                   s.meta_table};
  // Runs over all 13 names and before the search for missing tables, so an optional table that
  // exists must pass as well. Hidden columns in tables outside this list do not matter.
  for (const auto table : tables) {
    if (catalogue.hidden.contains(table)) {
      return fail(fmt::format(
          "the table {} has hidden or generated columns; this is not a database Murmur wrote",
          table));
    }
  }
  // Indexes 0 to 10 run from the servers table to bans. A new required table belongs before the
  // listeners, and this bound must grow with it.
  for (std::size_t i = 0; i < 11; ++i) {
    if (!catalogue.has_table(tables[i]))
      return fail(fmt::format("the table {} is missing", tables[i]));
  }
  return {};
}

// Zero stands for an unknown version: no meta table or key column, no matching row, a value that
// is not text, or text that is not an integer. So ' 7 ' gives 7 and '7a' gives 0, and neither
// stops the import.
Result<std::int64_t, std::string> schema_version(sqlite3* db, const MurmurSchema& s,
                                                 const Catalogue& catalogue) {
  if (!catalogue.has_column(s.meta_table, s.meta_key)) return std::int64_t{0};
  // Table and column names cannot be bound, so they are formatted in from the schema constants;
  // the key is bound as a value.
  auto statement =
      Statement::prepare(db, fmt::format("SELECT {} FROM {} WHERE {} = $1",
                                         capped_text_expr(s.meta_value), s.meta_table, s.meta_key));
  if (!statement) return fail(statement.error().message());
  const std::array<sql::Value, 1> param{std::string(s.version_key)};
  auto rows = statement->run(param, 1);
  if (!rows) return fail(rows.error().message());
  if (rows->empty() || rows->front().empty()) return std::int64_t{0};
  const auto* text = std::get_if<std::string>(&rows->front().front());
  if (text == nullptr) return std::int64_t{0};
  const auto value = read_integer(Cell{*text});
  return value.has_value() ? value.value : 0;
}

// Ids that do not read as integers are skipped. The list serves both the search for the requested
// server and the Source record.
Result<std::vector<std::int64_t>, std::string> server_ids(sqlite3* db, const MurmurSchema& s) {
  auto statement =
      Statement::prepare(db, fmt::format("SELECT {} FROM {} ORDER BY server_id LIMIT {}",
                                         capped_expr("server_id"), s.servers_table, kServerIds));
  if (!statement) return fail(statement.error().message());
  auto rows = statement->run({});
  if (!rows) return fail(rows.error().message());
  std::vector<std::int64_t> ids;
  for (const auto& row : *rows) {
    if (row.empty()) continue;
    if (const auto id = read_integer(row[0]); id.has_value()) ids.push_back(id.value);
  }
  return ids;
}

// The connection's count of commits made by others: the rows are read in pages, each under a
// lock of its own, so a Murmur that writes in between would give a stream of mixed states.
Result<std::int64_t, std::string> data_version(sqlite3* db) {
  // The number means something only in comparison with another one from the same connection; equal
  // numbers mean that no other connection committed in between.
  auto statement = Statement::prepare(db, "PRAGMA data_version");
  if (!statement) return fail(statement.error().message());
  auto rows = statement->run({});
  if (!rows) return fail(rows.error().message());
  if (rows->empty() || rows->front().empty()) return std::int64_t{0};
  const auto version = read_integer(rows->front().front());
  return version.has_value() ? version.value : 0;
}

}  // namespace

Result<void, std::string> import_murmur(const std::filesystem::path& path, std::int64_t server_id,
                                        const Emit& emit) {
  MARVEK_TRY_VOID(check_header(path));
  const auto connection = MARVEK_TRY(open_database(path));
  // Borrowed from `connection`, which must outlive `context` and all statements made on the
  // handle.
  sqlite3* db = connection->handle();
  MARVEK_TRY_VOID(check_integrity(db));
  // Taken before the catalogue is read, so that a change to the tables after the schema checks
  // also counts as a change during the reading.
  const std::int64_t first_version = MARVEK_TRY(data_version(db));
  const Catalogue catalogue = MARVEK_TRY(read_catalogue(db));
  const MurmurSchema& schema = *MARVEK_TRY(choose_schema(catalogue));
  MARVEK_TRY_VOID(check_tables(schema, catalogue));
  const std::int64_t version = MARVEK_TRY(schema_version(db, schema, catalogue));
  std::vector<std::int64_t> ids = MARVEK_TRY(server_ids(db, schema));
  if (std::find(ids.begin(), ids.end(), server_id) == ids.end()) {
    return fail(fmt::format("virtual server {} is not in this database (it has [{}])", server_id,
                            fmt::join(ids, ", ")));
  }
  // The first record of a run. The ids are moved away here, so the search and its error text have
  // to come before.
  MARVEK_TRY_VOID(emit(MurmurRecord{Source{std::string(schema.label), version, std::move(ids)}}));

  ImportContext context;
  context.server_id = server_id;
  context.db = db;
  context.emit = emit;
  MARVEK_TRY_VOID(read_tables(context, schema, catalogue));
  // Compared after the last table has been read. The records already emitted cannot be taken back,
  // so a receiver knows a complete import by its Done.
  if (MARVEK_TRY(data_version(db)) != first_version) {
    return fail(std::string(
        "the database changed while it was read (is Murmur running?); stop Murmur and import "
        "again"));
  }
  // The readers collect notes in the context, so they can go out only now; a run that failed
  // earlier emits none of them.
  MARVEK_TRY_VOID(emit_batched(emit, MurmurRecord{Notes{std::move(context.notes)}}));
  return emit(MurmurRecord{Done{}});
}

}  // namespace marvek::storage::murmur

/*
 * Tests the import from the raw header to Done, and below it the paged reader, the limits of
 * ImportContext and the cell decoders. Most import tests write a database into a temporary
 * directory, run it through import or error_of and compare the exact error text or the captured
 * records. Two of them interfere from outside, with a copied hot journal and with a commit during
 * the read. Paged goes below import_murmur and calls read_paged on a small table of its own while
 * counting statements.
 */
#include "storage/murmur/run.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <set>

#include "storage/murmur/context.hpp"
#include "storage/murmur/fixture_test.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::murmur {
namespace {

using marvek::testing::TempDir;
using testing::Captured;
using testing::copy_mid_transaction;
using testing::kLegacyTables;
using testing::write_database;

// `got` belongs to the caller, so the records emitted before a failure can still be examined.
Result<void, std::string> import(const std::filesystem::path& path, Captured& got,
                                 std::int64_t server = 1) {
  return import_murmur(path, server, got.emit());
}

// An unexpected success is recorded as a failure and gives an empty string, so that error() is not
// called on a result that holds none.
std::string error_of(const std::filesystem::path& path, std::int64_t server = 1) {
  Captured got;
  auto result = import(path, got, server);
  EXPECT_FALSE(result) << path;
  return result ? std::string() : result.error();
}

// Opening for both reading and writing keeps the rest of the file; output alone would truncate it.
// The file must already exist, since this mode does not create one.
void patch(const std::filesystem::path& path, std::size_t at, std::string_view bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(MurmurRun, TheHeaderDecidesBeforeSqliteOpensTheFile) {
  TempDir dir;
  const auto path = dir / "murmur.sqlite";
  // One byte short of the 100 header bytes, so the length alone is enough to refuse it.
  std::ofstream(path) << std::string(99, 'x');
  EXPECT_EQ(error_of(path), path.string() + " is not an SQLite database");
  std::filesystem::remove(path);
  write_database(path, std::string(kLegacyTables));
  // Changes byte 14 alone, from '3' to '4'. The 15 characters are written without a terminator,
  // and the NUL at byte 15 stays in place.
  patch(path, 0, "SQLite format 4");
  EXPECT_EQ(error_of(path), path.string() + " is not an SQLite database");
  // The signature is restored first; otherwise it would hide the answer to the version bytes
  // changed next.
  patch(path, 0, "SQLite format 3");
  // Version 2 in bytes 18 and 19 marks a WAL database, though the file was written with a rollback
  // journal.
  patch(path, 18, "\x02\x02");
  const std::string p = path.string();
  EXPECT_EQ(error_of(path), p +
                                " uses SQLite's write-ahead log (Murmur's sqlite_wal); with "
                                "Murmur stopped, run sqlite3 " +
                                p + " 'PRAGMA journal_mode=DELETE' and import again");
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(error_of(missing), "cannot read " + missing + ": No such file or directory");
}

TEST(MurmurRun, ADamagedDatabaseGivesItsCutQuickCheckReport) {
  TempDir dir;
  // A NULL in a column that the schema, rewritten afterwards, declares NOT NULL: quick_check
  // names the table, whose name is longer than the report may be.
  const std::string table(250, 't');
  const auto path = dir / "murmur.sqlite";
  // SQLite would not store a NULL under NOT NULL, so the row goes in first and the declaration is
  // changed afterwards in the schema table, which writable_schema permits.
  write_database(path, std::string(kLegacyTables) + "CREATE TABLE " + table +
                           " (a TEXT); INSERT INTO " + table +
                           " VALUES (NULL); PRAGMA writable_schema = ON; UPDATE sqlite_schema "
                           "SET sql = 'CREATE TABLE " +
                           table + " (a TEXT NOT NULL)' WHERE name = '" + table + "';");
  // The cut falls at 200 characters: "NULL value in " takes 14 and leaves 186 of the 250 in the
  // name. The closing parenthesis is added after the cut.
  EXPECT_EQ(error_of(path),
            "the database is damaged (quick_check: NULL value in " + table.substr(0, 186) + ")");

  // Garbage over the cell pointers of a page in the middle of a table.
  write_database(dir / "pages.sqlite",
                 std::string(kLegacyTables) +
                     "CREATE TABLE filler (a TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                     "SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO filler SELECT "
                     "printf('%0100d', i) FROM n;");
  // With pages of 4096 bytes this is byte 8 of page 21, where the cell pointers of a leaf page
  // begin. The 64 bytes overwrite 32 pointers with 0x7f7f, or 32639, far beyond the end of the
  // page.
  patch(dir / "pages.sqlite", 4096 * 20 + 8, std::string(64, '\x7f'));
  const std::string error = error_of(dir / "pages.sqlite");
  EXPECT_TRUE(error.starts_with("the database is damaged (quick_check: ")) << error;
}

// A Murmur stopped in the middle of a transaction leaves uncommitted pages in the file and the
// journal that undoes them beside it; the reader can neither roll it back nor read around it.
TEST(MurmurRun, AFileWithAHotJournalIsRefusedWithoutItsUncommittedRows) {
  TempDir dir;
  const auto path = dir / "murmur.sqlite";
  write_database(path, std::string(kLegacyTables) +
                           "INSERT INTO users VALUES (1, 2, 'bob', NULL, NULL, NULL, NULL, NULL, "
                           "NULL);");
  const auto crashed = dir / "crashed.sqlite";
  // The marker is written first; the 3000 rows after it need so many pages that the changed users
  // page is pushed out of the cache into the file.
  copy_mid_transaction(path,
                       "UPDATE users SET name = 'UNCOMMITTED' WHERE user_id = 2;"
                       "CREATE TABLE filler (a TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                       "SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO filler SELECT "
                       "printf('%0100d', i) FROM n;",
                       crashed);
  {
    std::ifstream in(crashed, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Guards the premise: without the uncommitted name in the raw bytes, the refusal below would
    // say nothing about spilled pages.
    ASSERT_NE(bytes.find("UNCOMMITTED"), std::string::npos) << "the changes were not spilled";
  }
  Captured got;
  auto result = import(crashed, got);
  ASSERT_FALSE(result);
  // 776 is SQLite's extended code for a hot journal that needs a rollback on a read-only
  // connection.
  EXPECT_EQ(result.error(),
            "the database is damaged: error returned from database: (776) attempt to write a "
            "readonly database");
  EXPECT_TRUE(got.records.empty());
  // The journal stays for Murmur to roll back.
  EXPECT_TRUE(std::filesystem::exists(crashed.string() + "-journal"));

  // The original was rolled back after the copy, so it imports with the committed name.
  Captured committed;
  ASSERT_TRUE(import(path, committed));
  ASSERT_NE(committed.first<Users>(), nullptr);
  EXPECT_EQ(committed.first<Users>()->items.at(0).name, "bob");
  EXPECT_EQ(committed.records.back(), MurmurRecord{Done{}});
}

// Each refused script must give its exact text and no records at all, which shows that the checks
// come before Source.
TEST(MurmurRun, TheSchemaGenerationAndTablesAreChecked) {
  TempDir dir;
  struct Case {
    std::string script;
    std::string error;  // empty: the import succeeds
  };
  const std::string legacy(kLegacyTables);
  // Some cases depend on order. With hidden columns in both servers and meta, servers is named
  // because it comes first in the list of tables. The listeners table is optional, yet it is
  // checked once it exists. A users table with password_hash alone does not make a 1.6 database,
  // as user_name is missing.
  const std::vector<Case> cases = {
      {"CREATE TABLE players (server_id INTEGER);",
       "this database is from Murmur before 1.2.4; start it once with Murmur 1.5 to upgrade it, "
       "then import"},
      {"CREATE TABLE other (a INTEGER);", "this is not a Murmur database (no users table)"},
      {"CREATE TABLE users (password_hash TEXT);",
       "this is not a Murmur database (no users table)"},
      {legacy + "DROP TABLE bans;", "the table bans is missing"},
      {legacy + "CREATE TABLE channel_listeners (server_id INTEGER, a INTEGER, b INTEGER AS (a));",
       "the table channel_listeners has hidden or generated columns; this is not a database "
       "Murmur wrote"},
      {legacy + "DROP TABLE meta; CREATE TABLE meta (keystring TEXT, value TEXT, v AS (1)); "
                "DROP TABLE servers; CREATE TABLE servers (server_id INTEGER, x AS (2));",
       "the table servers has hidden or generated columns; this is not a database Murmur wrote"},
      {legacy, ""},
  };
  // Each case gets a file of its own, because write_database would otherwise run the script on the
  // tables of the case before.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto path = dir / ("case" + std::to_string(i));
    write_database(path, cases[i].script);
    Captured got;
    auto result = import(path, got);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result) << i;
      EXPECT_EQ(result.error(), cases[i].error) << i;
      EXPECT_TRUE(got.records.empty());
    }
  }
}

TEST(MurmurRun, SourceCarriesTheGenerationVersionAndServers) {
  TempDir dir;
  const std::string legacy(kLegacyTables);
  struct Case {
    std::string script;
    Source source;
  };
  // The version is read leniently: blanks around 7 are ignored, while '7a' and a missing meta
  // table both give 0. The integer 6 is stored as text because the column is declared TEXT, and it
  // is still read as 6.
  const std::vector<Case> cases = {
      {legacy + "INSERT INTO meta VALUES ('version', ' 7 ');", {"legacy", 7, {1, 2}}},
      {legacy + "INSERT INTO meta VALUES ('version', '7a');", {"legacy", 0, {1, 2}}},
      {legacy + "DROP TABLE meta;", {"legacy", 0, {1, 2}}},
      // "pw" wins over the newer column names.
      {legacy + "ALTER TABLE users ADD COLUMN password_hash TEXT; ALTER TABLE users ADD COLUMN "
                "user_name TEXT; INSERT INTO meta VALUES ('version', 6);",
       {"legacy", 6, {1, 2}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto path = dir / ("case" + std::to_string(i));
    write_database(path, cases[i].script);
    Captured got;
    ASSERT_TRUE(import(path, got)) << i;
    ASSERT_FALSE(got.records.empty());
    EXPECT_EQ(got.records.front(), MurmurRecord{cases[i].source}) << i;
    EXPECT_EQ(got.records.back(), MurmurRecord{Done{}});
  }
  const auto path = dir / "case0";
  // Uses the first case's file again, where only servers 1 and 2 exist.
  EXPECT_EQ(error_of(path, 9), "virtual server 9 is not in this database (it has [1, 2])");
  // An empty servers table is no error of its own; the missing server is reported with an empty
  // list.
  write_database(dir / "none", legacy + "DELETE FROM servers;");
  EXPECT_EQ(error_of(dir / "none"), "virtual server 1 is not in this database (it has [])");
}

// A Murmur writing while its database is read would give records of two states: the run fails
// instead of ending with Done.
TEST(MurmurRun, ACommitByAnotherConnectionDuringTheReadFailsTheRun) {
  TempDir dir;
  const auto path = dir / "murmur.sqlite";
  write_database(path,
                 std::string(kLegacyTables) +
                     "INSERT INTO channels VALUES (1, 0, NULL, 'Root', 1), (1, 1, 0, 'a', 1);");
  std::vector<MurmurRecord> records;
  // The callback runs in the middle of the import, so the write falls between two reads. It
  // commits through a connection of its own, which can succeed only while the reader holds no lock
  // on the file.
  auto result = import_murmur(path, 1, [&](const MurmurRecord& r) -> Result<void, std::string> {
    if (std::holds_alternative<Channels>(r.kind))
      write_database(path, "UPDATE channels SET name = 'b' WHERE channel_id = 1;");
    records.push_back(r);
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the database changed while it was read (is Murmur running?); stop Murmur and import "
            "again");
  // The records read before the commit were already handed over; the missing Done is what marks
  // them as incomplete.
  ASSERT_FALSE(records.empty());
  EXPECT_FALSE(std::holds_alternative<Done>(records.back().kind));
}

// An error from a table reader reaches the caller with the table's name in front, and the notes
// gathered until then are dropped.
TEST(MurmurRun, AFailingPageQueryEndsTheRunWithoutNotes) {
  TempDir dir;
  const auto path = dir / "murmur.sqlite";
  // Channel 4 without a parent adds a note; the links table lacks a column the query names.
  write_database(path, std::string(kLegacyTables) +
                           "INSERT INTO config VALUES (1, 'k', 'v');"
                           "INSERT INTO channels VALUES (1, 0, NULL, 'Root', 1), "
                           "(1, 4, NULL, 'x', 1);"
                           "DROP TABLE channel_links;"
                           "CREATE TABLE channel_links (server_id INTEGER, channel_id INTEGER);");
  Captured got;
  auto result = import(path, got);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "reading channel_links: error returned from database: (1) no such column: link_id");
  // Three records went out before the failing query, beginning with Source at index 0. The note on
  // channel 4 was still waiting in the context for the end of the run.
  EXPECT_EQ(got.kinds(), (std::vector<std::size_t>{0, 1, 2}));
}

// The paged reader on its own, with the statements SQLite starts counted.
struct Paged {
  // Declared before `connection` so that it is destroyed after it: the database is closed before
  // its directory goes.
  TempDir dir;
  std::unique_ptr<sql::SqliteConnection> connection;
  // Holds the raw handle of `connection` and is used without import_murmur, so the constructor
  // fills in what read_paged needs.
  ImportContext context;
  int statements = 0;

  // Server 1 gets `rows` rows with v counting from 1, and server 2 gets one row with v = 0. A
  // reader that ignored the server would hand over that extra row and break the sequence.
  explicit Paged(std::int64_t rows)
      : Paged(
            "CREATE TABLE t (server_id INTEGER, v INTEGER);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
            "i < " +
            std::to_string(rows) +
            ") INSERT INTO t SELECT 1, i FROM n;"
            "INSERT INTO t VALUES (2, 0);") {}

  explicit Paged(const std::string& script) {
    const auto path = dir / "rows.sqlite";
    write_database(path, script);
    sql::SqliteOptions options;
    options.path = path;
    options.immutable = true;
    connection = std::move(sql::SqliteConnection::open(options).value());
    // Done before the trace is installed, so that nothing but the reading under test is counted.
    EXPECT_TRUE(register_functions(connection->handle()));
    context.server_id = 1;
    context.db = connection->handle();
    // SQLite calls this when a statement starts to run, so the count is of queries and not of
    // rows. It keeps the address of this object, which therefore must not move while the
    // connection is open.
    sqlite3_trace_v2(
        context.db, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void*) {
          ++static_cast<Paged*>(self)->statements;
          return 0;
        },
        this);
  }
};

// Counting queries shows the page size from outside, and counting rows and notes shows the limit
// per table.
TEST(MurmurRun, PagesOf32RowsAndAtMost200000RowsPerTable) {
  struct Case {
    std::int64_t rows;
    int statements;
    std::int64_t handled;
    std::size_t notes;
  };
  // A full page does not tell whether more rows follow, so 32 rows take a second query and 31 do
  // not. 200000 rows fill 6250 pages and need one more query to find the end; with 200001 rows
  // that same query finds a row too many and leads to the note.
  for (const Case c : {Case{32, 2, 32, 0}, Case{31, 1, 31, 0}, Case{1, 1, 1, 0},
                       Case{200'000, 6251, 200'000, 0}, Case{200'001, 6251, 200'000, 1}}) {
    Paged paged(c.rows);
    std::int64_t handled = 0, last = 0;
    const std::array<std::string, 1> columns = {capped_expr("v")};
    ASSERT_TRUE(paged.context.read_paged("t", columns, [&](std::span<const Cell> row) {
      const auto v = read_integer(row[0]);
      // Each value must be the one before plus 1, so a row that is skipped, repeated or out of
      // order at a page boundary fails here.
      EXPECT_EQ(v.value, last + 1);
      last = v.value;
      ++handled;
    }));
    EXPECT_EQ(handled, c.handled) << c.rows;
    EXPECT_EQ(paged.statements, c.statements) << c.rows;
    ASSERT_EQ(paged.context.notes.size(), c.notes) << c.rows;
    if (c.notes > 0) {
      EXPECT_EQ(paged.context.notes[0], "t: more than 200000 rows; the rest is ignored");
    }
  }
}

// A column declared as rowid shadows the real rowid: its text values sort above every integer,
// so each page asks for rows above a number and gets the same rows again.
TEST(MurmurRun, PagingRefusesARowidThatDoesNotGrow) {
  struct Case {
    std::string rowid_column, rowid_value;
    std::int64_t handled;  // the rows handed over, each once
    bool read;
  };
  // With '001' to '040' the first page of 32 rows is handed over, and the second starts again at
  // '001' and is refused. With '5' in every row the second row already fails to grow. The real
  // rowids 3, 6, 9 and so on have gaps but grow, so all 40 rows arrive in two pages.
  const Case cases[] = {
      {"rowid", "printf('%03d', i)", 32, false},
      {"rowid", "'5'", 1, false},
      // The same name declared as the real rowid pages as usual.
      {"rowid INTEGER PRIMARY KEY", "i * 3", 40, true},
  };
  for (const auto& c : cases) {
    Paged paged("CREATE TABLE t (server_id INTEGER, " + c.rowid_column +
                ", v INTEGER);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                "INSERT INTO t SELECT 1, " +
                c.rowid_value + ", i FROM n;");
    std::int64_t handled = 0;
    std::set<std::int64_t> seen;
    const std::array<std::string, 1> columns = {capped_expr("v")};
    auto read = paged.context.read_paged("t", columns, [&](std::span<const Cell> row) {
      // v differs in every row, so a failed insert means that a row was handed over twice.
      EXPECT_TRUE(seen.insert(read_integer(row[0]).value).second) << c.rowid_value;
      ++handled;
    });
    EXPECT_EQ(handled, c.handled) << c.rowid_value;
    if (c.read) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read) << c.rowid_value;
      EXPECT_EQ(read.error(), "reading t: no rowid");
    }
    EXPECT_TRUE(paged.context.notes.empty());
  }
}

TEST(MurmurRun, NotesAndTheBlobBudgetAreBounded) {
  ImportContext context;
  // The first 10000 notes are kept, n0 to n9999. The other five leave a single closing line
  // between them, which makes 10001.
  for (int i = 0; i < 10'005; ++i) context.add_note("n" + std::to_string(i));
  ASSERT_EQ(context.notes.size(), 10'001u);
  EXPECT_EQ(context.notes[9'999], "n9999");
  EXPECT_EQ(context.notes.back(), "further notes omitted");

  ImportContext budget;
  // The budget may be used up exactly: all but one byte and then the last byte are both accepted.
  EXPECT_TRUE(budget.accept_blob("a", kBlobBudget - 1));
  EXPECT_TRUE(budget.accept_blob("a", 1));
  EXPECT_EQ(budget.blob_bytes, kBlobBudget);
  // An empty blob needs no room, so it passes even when the budget is spent.
  EXPECT_TRUE(budget.accept_blob("b", 0));
  EXPECT_FALSE(budget.accept_blob("channel 3: name", 1));
  // Guards against overflow: a plain sum of kBlobBudget and SIZE_MAX would wrap to kBlobBudget - 1
  // and seem to fit.
  EXPECT_FALSE(budget.accept_blob("c", SIZE_MAX));
  // Refused blobs add a note but nothing to the total.
  EXPECT_EQ(budget.blob_bytes, kBlobBudget);
  EXPECT_EQ(budget.notes, (std::vector<std::string>{
                              "channel 3: name: over the import's total of 256 MiB of blobs; "
                              "ignored",
                              "c: over the import's total of 256 MiB of blobs; ignored"}));
}

TEST(MurmurRun, TheDecodersAreLenientAndNeverFail) {
  using D = Decoded<std::int64_t>;
  struct IntCase {
    Cell cell;
    Outcome outcome;
    std::int64_t value;
  };
  // NULL is absent rather than malformed. A double must be whole and not too large: 3.0 gives 3,
  // while 12.5 and 9e15 are refused. Text may have blanks around it, Unicode ones included, and
  // one sign; it must then be digits within the 64-bit range, so the smallest value passes and one
  // above the largest does not. A blob is refused even when its byte is a digit.
  const std::vector<IntCase> ints = {
      {nullptr, Outcome::Absent, 0},
      {std::int64_t{-3}, Outcome::Value, -3},
      {3.0, Outcome::Value, 3},
      {12.5, Outcome::Malformed, 0},
      {9e15, Outcome::Malformed, 0},
      {-8.99e15, Outcome::Value, -8'990'000'000'000'000},
      {std::string(" 12 "), Outcome::Value, 12},
      {std::string("\u00a0+7\u3000"), Outcome::Value, 7},
      {std::string("-9223372036854775808"), Outcome::Value, INT64_MIN},
      {std::string("9223372036854775808"), Outcome::Malformed, 0},
      {std::string("12x"), Outcome::Malformed, 0},
      {std::string("+"), Outcome::Malformed, 0},
      {std::string("+-1"), Outcome::Malformed, 0},
      {std::string(""), Outcome::Malformed, 0},
      {Blob{"1"}, Outcome::Malformed, 0}};
  for (const auto& c : ints) {
    const D d = read_integer(c.cell);
    EXPECT_EQ(d.outcome, c.outcome) << c.cell.index();
    // The value is compared only when there is one; for the other outcomes just the outcome
    // counts.
    if (d.has_value()) {
      EXPECT_EQ(d.value, c.value);
    }
  }
  // Numbers are accepted as text, and a whole double loses its fraction: 100.0 becomes "100".
  EXPECT_EQ(read_text(2.5).value, "2.5");
  EXPECT_EQ(read_text(100.0).value, "100");
  EXPECT_EQ(read_text(std::int64_t{-4}).value, "-4");
  // A blob passes as text if its bytes are valid UTF-8. The byte 0xff cannot occur in UTF-8, and a
  // lone 0xc3 lacks the byte that must follow it, so both are malformed.
  EXPECT_EQ(read_text(Blob{"h\xc3\xa9"}).value, "h\xc3\xa9");
  EXPECT_EQ(read_text(Blob{"\xff"}).outcome, Outcome::Malformed);
  EXPECT_EQ(read_text(std::string("\xc3")).outcome, Outcome::Malformed);
  struct BoolCase {
    Cell cell;
    Outcome outcome;
    bool value;
  };
  // Words count regardless of case and of blanks around them, and an integer other than 0 is true,
  // so 2 is too. An unknown word is malformed rather than false.
  for (const BoolCase& c :
       {BoolCase{std::string("TRUE"), Outcome::Value, true},
        BoolCase{std::string(" false "), Outcome::Value, false},
        BoolCase{std::int64_t{0}, Outcome::Value, false},
        BoolCase{std::int64_t{2}, Outcome::Value, true}, BoolCase{nullptr, Outcome::Absent, false},
        BoolCase{std::string("maybe"), Outcome::Malformed, false},
        BoolCase{std::string(" 1 "), Outcome::Value, true}}) {
    const auto d = read_boolean(c.cell);
    EXPECT_EQ(d.outcome, c.outcome);
    if (d.has_value()) {
      EXPECT_EQ(d.value, c.value);
    }
  }
  EXPECT_EQ(read_float(std::string(" 0.5 ")).value, 0.5);
  EXPECT_EQ(read_float(std::int64_t{2}).value, 2.0);
  EXPECT_EQ(read_float(std::string("x")).outcome, Outcome::Malformed);
  EXPECT_EQ(read_float(Blob{"1"}).outcome, Outcome::Malformed);
  // The length is given because the NUL would otherwise end the string at once. Bytes are passed
  // on without a UTF-8 check, but an integer is not turned into bytes.
  EXPECT_EQ(read_bytes(Blob{std::string("\0\xff", 2)}).value, std::string("\0\xff", 2));
  EXPECT_EQ(read_bytes(std::int64_t{1}).outcome, Outcome::Malformed);
}

}  // namespace
}  // namespace marvek::storage::murmur

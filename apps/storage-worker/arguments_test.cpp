/*
 * Checks the parser from both sides: command lines that must be refused, help, and valid ones with
 * the record they produce. Every case goes through parse(), which supplies the program name, so
 * the tables list only the arguments that follow it. Output is captured around the call because
 * the parser prints its messages itself.
 */
#include "storage-worker/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::storage_worker {
namespace {

// The program name is given as a full path, of which parse_arguments keeps only the last component
// for its texts.
std::variant<Arguments, ExitNow> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "/usr/lib/marvek/marvek-storage-worker");
  return parse_arguments(args);
}

TEST(StorageWorkerArguments, RefusedCommandLinesExitWithTwo) {
  // The cases cover a missing or doubled source, options excluded by --read-murmur, options
  // without the one they need, an empty path, stray arguments and a server id that is not a
  // number.
  const std::vector<std::vector<const char*>> refused = {
      {},
      {"--database", "a", "--database-url-file", "b"},
      {"--read-murmur", "m", "--database", "a"},
      {"--read-murmur", "m", "--database-url-file", "b"},
      {"--read-murmur", "m", "--server"},
      {"--read-murmur", "m", "--check-database"},
      {"--database", "a", "--murmur-server-id", "3"},
      {"--database", "a", "--operator-lock"},
      {"--database", ""},
      {"--database", "a", "extra"},
      {"--database", "a", "-d"},
      {"--read-murmur", "m", "--murmur-server-id", "x"},
      {"--check-database"},
  };
  for (const auto& args : refused) {
    // The joined arguments serve only to identify the failing case in the assertion messages.
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    // Capture must end before the assertions, since ASSERT_TRUE leaves the test at once on
    // failure.
    testing::internal::CaptureStderr();
    const auto result = parse(args);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<ExitNow>(result)) << line;
    EXPECT_EQ(std::get<ExitNow>(result).status, 2) << line;
    EXPECT_NE(err.find("marvek-storage-worker"), std::string::npos) << line << err;
  }
}

TEST(StorageWorkerArguments, HelpExitsWithZero) {
  for (const char* flag : {"--help", "-h"}) {
    testing::internal::CaptureStdout();
    const auto result = parse({flag});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(std::holds_alternative<ExitNow>(result));
    EXPECT_EQ(std::get<ExitNow>(result).status, 0);
    // Checks option names, value names and description text, so a dropped type_name or help string
    // is noticed.
    for (const char* name : {"--database", "DATABASE_URL_FILE", "--read-murmur", "MURMUR_SERVER_ID",
                             "--operator-lock", "Never put credentials"}) {
      EXPECT_NE(out.find(name), std::string::npos) << name;
    }
  }
}

TEST(StorageWorkerArguments, ValidCommandLinesGiveTheirRecord) {
  const auto history = parse({"--database", "/data/history.sqlite3"});
  ASSERT_TRUE(std::holds_alternative<Arguments>(history));
  const Arguments& h = std::get<Arguments>(history);
  EXPECT_EQ(h.database, std::filesystem::path("/data/history.sqlite3"));
  EXPECT_FALSE(h.database_url_file || h.read_murmur || h.server || h.check_database);

  const auto server =
      parse({"--server", "--database-url-file", "u", "--operator-lock", "--check-database"});
  ASSERT_TRUE(std::holds_alternative<Arguments>(server));
  const Arguments& s = std::get<Arguments>(server);
  EXPECT_TRUE(s.server && s.operator_lock && s.check_database);
  EXPECT_EQ(s.database_url_file, std::filesystem::path("u"));

  const auto murmur = parse({"--read-murmur", "m.sqlite"});
  ASSERT_TRUE(std::holds_alternative<Arguments>(murmur));
  // Without the option, the record keeps its default id of 1.
  EXPECT_EQ(std::get<Arguments>(murmur).murmur_server_id, 1);
  // The equals sign keeps the negative number in the same argument as its option.
  const auto other = parse({"--read-murmur", "m.sqlite", "--murmur-server-id=-9"});
  ASSERT_TRUE(std::holds_alternative<Arguments>(other));
  EXPECT_EQ(std::get<Arguments>(other).murmur_server_id, -9);
}

}  // namespace
}  // namespace marvek::storage_worker

/*
 * Turns the command line into an Arguments record or an exit status. The options and their mutual
 * constraints are declared first, then the parser enforces them all in one call. Flags and the
 * server id are written straight into the record, while the three paths go through local strings
 * and are copied only if their option was given.
 */
#include "storage-worker/arguments.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

namespace marvek::storage_worker {

namespace {

// A validator reports success by returning an empty string, so any other text is the error
// message. Without this check, an explicitly empty path would still count as a chosen database
// source.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("the value is empty") : ""; }, "");

}  // namespace

std::variant<Arguments, ExitNow> parse_arguments(std::span<const char* const> argv) {
  const std::string program =
      argv.empty() ? "marvek-storage-worker" : std::filesystem::path(argv[0]).filename().string();
  CLI::App app(
      "marvek's storage worker: receives requests on its inherited standard input and answers "
      "on its standard output",
      program);
  std::string database, database_url_file, read_murmur;
  Arguments args;

  CLI::Option_group* config = app.add_option_group("database-config");
  CLI::Option* database_option =
      config
          ->add_option("--database", database,
                       "A local SQLite path selected by the trusted supervisor")
          ->type_name("DATABASE")
          ->check(kNotEmpty);
  CLI::Option* url_option =
      config
          ->add_option("--database-url-file", database_url_file,
                       "A credential file containing a SQLite or PostgreSQL URL. Never put "
                       "credentials in argv")
          ->type_name("DATABASE_URL_FILE")
          ->check(kNotEmpty);
  CLI::Option* murmur_option =
      config
          ->add_option("--read-murmur", read_murmur,
                       "Read this Murmur database (read-only, untrusted) for `marvekd "
                       "--import-murmur`, write it to stdout as frames and exit")
          ->type_name("READ_MURMUR")
          ->check(kNotEmpty);
  // Exactly one option of the group must be present: neither "--check-database" alone nor
  // "--database a --database-url-file b" parses.
  config->require_option(1);

  CLI::Option* check_option =
      app.add_flag("--check-database", args.check_database,
                   "Connect, apply checked migrations, and exit without entering the IPC loop");
  CLI::Option* server_option = app.add_flag(
      "--server", args.server,
      "Serve `marvekd`'s server state (channels, ACLs, users, bans) instead of history");
  app.add_option("--murmur-server-id", args.murmur_server_id, "The Murmur virtual server to read")
      ->type_name("MURMUR_SERVER_ID")
      ->needs(murmur_option);
  app.add_flag("--operator-lock", args.operator_lock,
               "With `--server`: take the operator lock before opening the database; if another "
               "process holds it, answer every request with `Held` instead")
      ->needs(server_option);
  // The group already rules out a second source; the exclusions for --server and --check-database
  // are needed here because those flags sit outside it.
  murmur_option->excludes(database_option)
      ->excludes(url_option)
      ->excludes(server_option)
      ->excludes(check_option);

  // A refusal is shown with the usage, which names the program.
  app.failure_message(CLI::FailureMessage::help);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // Help also arrives as a ParseError, with exit code 0. The parser's various nonzero codes are
    // folded into 2.
    const int code = app.exit(e, std::cout, std::cerr);
    return ExitNow{code == 0 ? 0 : 2};
  }
  // The count, not the string's content, tells whether an option was given, so unused paths stay
  // nullopt and run() can select its mode by them.
  if (database_option->count() > 0) args.database = database;
  if (url_option->count() > 0) args.database_url_file = database_url_file;
  if (murmur_option->count() > 0) args.read_murmur = read_murmur;
  return args;
}

}  // namespace marvek::storage_worker

#pragma once

// The storage worker's command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>

namespace marvek::storage_worker {

struct Arguments {
  std::optional<std::filesystem::path> database;
  std::optional<std::filesystem::path> database_url_file;
  bool check_database = false;
  bool server = false;
  std::optional<std::filesystem::path> read_murmur;
  std::int64_t murmur_server_id = 1;
  bool operator_lock = false;
};

// The process should end at once with this status: 0 after the help text, 2 after a refused
// command line (the parser has written its message then).
struct ExitNow {
  int status = 0;
};

// Parses argv (argv[0] names the program in the texts). Help goes to standard output, errors
// with the usage to standard error.
std::variant<Arguments, ExitNow> parse_arguments(std::span<const char* const> argv);

}  // namespace marvek::storage_worker

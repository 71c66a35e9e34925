#pragma once

// The program's log: one process-wide logger on spdlog writing to standard error, a filter of
// "target=level" directives (from MARVEK_LOG, else "marvek=info"), and events with a target
// (a module path such as `marvek::state`), a message and named fields.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marvek::desktop::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// The program's targets.
inline constexpr std::string_view kMarvek = "marvek";
inline constexpr std::string_view kState = "marvek::state";

inline constexpr std::string_view kFilterVariable = "MARVEK_LOG";
inline constexpr std::string_view kDefaultFilter = "marvek=info";

// Comma-separated directives: "level" (every target), "target" (all of its levels) or
// "target=level". A target covers itself and the module paths below it ("marvek" covers
// "marvek::state", not "marvekx"); the longest matching target decides, and a target that none
// covers is off unless a bare level says otherwise.
class Filter {
 public:
  // The whole text, or nothing when a directive does not parse.
  static std::optional<Filter> parse(std::string_view text);
  // The directives that parse; the others are left out.
  static Filter parse_lenient(std::string_view text);
  // MARVEK_LOG when it is set, valid UTF-8 and parses; else "marvek=info", leniently.
  static Filter from_env(const char* value);

  bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::optional<std::string> target;
    Level level;
  };
  static std::optional<Directive> parse_directive(std::string_view text);
  std::vector<Directive> directives_;
};

// A named value written after the message: error="…".
struct Field {
  std::string_view name;
  std::string value;
};

// The line as it is written, without time stamp and level: "target: message name=\"value\"".
std::string format_event(std::string_view target, std::string_view message,
                         const std::vector<Field>& fields);

// Installs the process-wide logger: standard error (or `stream`, for tests), colour escapes
// exactly when `colour` holds. Replaces an earlier one.
void install(Filter filter, bool colour, std::FILE* stream = stderr);
// The logger from the environment: MARVEK_LOG, and colour unless NO_COLOR is non-empty.
void install_from_env();

bool enabled(std::string_view target, Level level);
void event(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields = {});

inline void info(std::string_view target, std::string_view message,
                 const std::vector<Field>& fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 const std::vector<Field>& fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  const std::vector<Field>& fields = {}) {
  event(Level::Debug, target, message, fields);
}

}  // namespace marvek::desktop::log

/*
 * Parses directive text into a filter and writes the events that pass it through one spdlog
 * logger. Filter and logger sit together in a process-wide `State` behind a mutex; `install`
 * replaces both, while `enabled` and `event` read them. Until `install` has run there is no
 * logger, and events are dropped silently.
 */
#include "log/logging.hpp"

#include <fmt/format.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/utf8.hpp"

namespace marvek::desktop::log {
namespace {

// A name's index is cast to `Level`, so the order must match the enum. The names must stay lower
// case, because the comparison folds just the input.
constexpr std::array<std::string_view, 6> kLevelNames = {"trace", "debug", "info",
                                                         "warn",  "error", "off"};

std::optional<Level> parse_level(std::string_view text) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    const std::string_view name = kLevelNames[i];
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return static_cast<Level>(i);
    }
  }
  if (text == "warning" || text == "WARNING") return Level::Warn;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == ':' || c == '-';
    if (!word) return false;
  }
  return true;
}

// "marvek" covers "marvek" and "marvek::…".
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum spd_level(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

// One mutex covers both fields, so a reader cannot pair a new filter with an old logger.
struct State {
  std::mutex mutex;
  Filter filter = Filter::parse_lenient(kDefaultFilter);
  std::shared_ptr<spdlog::logger> logger;
};

State& state() {
  static State* s = new State();  // never destroyed: threads may log while the process exits
  return *s;
}

}  // namespace

std::optional<Filter::Directive> Filter::parse_directive(std::string_view text) {
  text = trim(text);
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    // The level is tried first because "debug" would also pass as a target name. A bare "marvek"
    // becomes that target at Trace, which lets all its levels through.
    if (auto level = parse_level(text)) return Directive{std::nullopt, *level};
    if (valid_target(text)) return Directive{std::string(text), Level::Trace};
    return std::nullopt;
  }
  const std::string_view target = trim(text.substr(0, eq));
  // The split is at the first "=", so in "marvek=info=x" the level text is "info=x" and the
  // directive is refused.
  const auto level = parse_level(trim(text.substr(eq + 1)));
  if (!level || !valid_target(target)) return std::nullopt;
  return Directive{std::string(target), *level};
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t pos = 0;
  // The last part sets `comma` to the size and `pos` one past it, which ends the loop. For "a,b"
  // the parts start at 0 and 2, then `pos` is 4.
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string_view part = text.substr(pos, comma - pos);
    pos = comma + 1;
    // Empty parts are allowed, so a trailing comma is harmless and an empty text gives a filter
    // without directives, which enables nothing.
    if (trim(part).empty()) continue;
    auto directive = parse_directive(part);
    if (!directive) return std::nullopt;
    filter.directives_.push_back(std::move(*directive));
  }
  return filter;
}

Filter Filter::parse_lenient(std::string_view text) {
  Filter filter;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    // Empty parts need no check here: `parse_directive` refuses them.
    if (auto directive = parse_directive(text.substr(pos, comma - pos))) {
      filter.directives_.push_back(std::move(*directive));
    }
    pos = comma + 1;
  }
  return filter;
}

Filter Filter::from_env(const char* value) {
  if (value != nullptr && is_valid_utf8(value)) {
    if (auto filter = parse(value)) return std::move(*filter);
  }
  return parse_lenient(kDefaultFilter);
}

bool Filter::enabled(std::string_view target, Level level) const {
  if (level == Level::Off) return false;
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (d.target) {
      if (!covers(*d.target, target)) continue;
      // A target displaces a bare level whatever their order. Between targets the longer wins, and
      // `<=` lets the later of two equal ones win. For "marvek::state", 13 characters beat the 6
      // of "marvek".
      if (best == nullptr || !best->target || best->target->size() <= d.target->size()) best = &d;
    } else if (best == nullptr || !best->target) {
      best = &d;
    }
  }
  // Off is the highest level and events at Off were refused above, so a directive "marvek=off"
  // lets nothing through.
  return best != nullptr && level >= best->level;
}

std::string format_event(std::string_view target, std::string_view message,
                         const std::vector<Field>& fields) {
  std::string line = fmt::format("{}: {}", target, message);
  // `{:?}` quotes and escapes the value, so a line break inside it does not split the log line.
  for (const Field& f : fields) line += fmt::format(" {}={:?}", f.name, f.value);
  return line;
}

void install(Filter filter, bool colour, std::FILE* stream) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      stream, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("marvek", std::move(sink));
  // The literal Z is correct because the pattern's time type is UTC.
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  // spdlog's own level is opened fully so that `Filter` alone decides; its default, info, would
  // drop debug events.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.logger = std::move(logger);
}

void install_from_env() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  install(Filter::from_env(std::getenv(std::string(kFilterVariable).c_str())), colour);
}

bool enabled(std::string_view target, Level level) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.logger != nullptr && s.filter.enabled(target, level);
}

void event(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields) {
  // The copied pointer keeps the logger alive if `install` replaces it meanwhile, and lets
  // formatting and writing run outside the lock.
  std::shared_ptr<spdlog::logger> logger;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.logger == nullptr || !s.filter.enabled(target, level)) return;
    logger = s.logger;
  }
  // The line is passed as an argument to "{}", so braces in a message are not read as format
  // fields.
  logger->log(spd_level(level), "{}", format_event(target, message, fields));
}

}  // namespace marvek::desktop::log

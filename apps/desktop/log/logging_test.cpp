/*
 * Tests the filter on its own, then the written output by installing the real logger on a
 * temporary file. The logger is process-wide, so `captured` puts one on standard error back before
 * it closes that file.
 */
#include "log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvek::desktop::log {
namespace {

TEST(LogFilter, TheDefaultShowsTheProgramsInfoAndNothingElse) {
  // A null pointer is what `getenv` gives for an unset variable.
  const Filter f = Filter::from_env(nullptr);
  EXPECT_TRUE(f.enabled("marvek", Level::Info));
  EXPECT_TRUE(f.enabled("marvek::state", Level::Warn));
  EXPECT_FALSE(f.enabled("marvek", Level::Debug));
  EXPECT_FALSE(f.enabled("marvekish", Level::Error));  // a prefix only at "::"
  EXPECT_FALSE(f.enabled("other", Level::Error));
}

TEST(LogFilter, DirectivesTable) {
  struct Case {
    const char* filter;
    const char* target;
    Level level;
    bool enabled;
  };
  // The row with "marvek::state=off" first shows that the longer target wins regardless of order.
  // The last row shows that level names ignore case, while its target is matched in the case it
  // was written in.
  const std::vector<Case> cases = {
      {"marvek=debug", "marvek::state", Level::Debug, true},
      {"marvek=debug", "marvek", Level::Trace, false},
      {"marvek=info,marvek::state=debug", "marvek::state", Level::Debug, true},
      {"marvek=info,marvek::state=debug", "marvek::notify", Level::Debug, false},
      {"marvek::state=off,marvek=info", "marvek::state", Level::Error, false},
      {"warn", "anything", Level::Warn, true},
      {"warn", "anything", Level::Info, false},
      {"warn,marvek=trace", "marvek", Level::Trace, true},
      {"marvek", "marvek::state", Level::Trace, true},
      {"marvek=off", "marvek", Level::Error, false},
      {"Marvek=INFO", "Marvek", Level::Info, true},
  };
  for (const Case& c : cases) {
    auto f = Filter::parse(c.filter);
    // Ends the test before the dereference below if a row's filter does not parse.
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->enabled(c.target, c.level), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, AnInvalidVariableFallsBackToTheDefault) {
  // In turn: an unknown level, an empty target, a space in a target, a second "=" that ends up in
  // the level, and a byte outside the characters a target may have.
  for (const char* bad : {"marvek=loud", "=info", "a b", "marvek=info=x", "\xff"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
    const Filter f = Filter::from_env(bad);
    EXPECT_TRUE(f.enabled("marvek", Level::Info)) << bad;
    EXPECT_FALSE(f.enabled("marvek", Level::Debug)) << bad;
  }
  // Lenient parsing keeps what parses.
  const Filter f = Filter::parse_lenient("bogus=loud,marvek=debug");
  EXPECT_TRUE(f.enabled("marvek", Level::Debug));
}

std::string captured(bool colour, const std::function<void()>& emit) {
  std::FILE* stream = std::tmpfile();
  install(*Filter::parse("marvek=info"), colour, stream);
  emit();
  install(Filter::from_env(nullptr), false, stderr);  // the captured stream is closed next
  // Writing left the position at the end; the C library also requires a repositioning between
  // writing and reading one stream.
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  std::fclose(stream);
  return text;
}

TEST(Log, EventsCarryTargetMessageAndFields) {
  // Two of the four events pass "marvek=info": the debug one is below the level, and no directive
  // covers "other". Hence the two line breaks counted below.
  const std::string text = captured(false, [] {
    warn(kMarvek, "could not migrate the old login entry", {{"error", "HOME is not set"}});
    debug(kMarvek, "hidden");
    info("other", "hidden too");
    info(kState, "shown");
  });
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "marvek: could not migrate the old login entry error=\"HOME is not set\""));
  EXPECT_THAT(text, ::testing::HasSubstr("marvek::state: shown"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("hidden")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\x1b[")));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // The stream is a file, not a terminal, so this shows that the flag alone turns the escapes on.
  const std::string coloured = captured(true, [] { warn(kMarvek, "w"); });
  EXPECT_THAT(coloured, ::testing::HasSubstr("\x1b["));
}

// The value's quotes and line break must come out as backslash escapes inside the added quotes.
TEST(Log, FieldValuesAreQuoted) {
  EXPECT_EQ(format_event("marvek", "m", {{"reason", "a \"b\"\n"}}),
            "marvek: m reason=\"a \\\"b\\\"\\n\"");
}

}  // namespace
}  // namespace marvek::desktop::log

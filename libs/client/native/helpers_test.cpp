/*
 * Checks the helpers against fixed inputs, mostly as tables of cases run through one loop. Host
 * names come from in-memory callables, so the results do not depend on the machine's environment
 * or files. The counter and initializer tests call the same object twice, because what they check
 * is the state left by the first call.
 */
#include "client/native/helpers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::client::native {
namespace {

namespace cmd = session::connection::command;

// Each callable holds its own copy of the value, so the source stays valid after the arguments are
// gone.
HostNameSource source(std::optional<std::string> variable, std::optional<std::string> file) {
  return HostNameSource{[variable] { return variable; }, [file] { return file; }};
}

TEST(ClientName, FromTheVariableOrTheFile) {
  // Sixty characters exceed the limit of 48, so the expected name keeps only the first 48.
  const std::string sixty(60, 'h');
  // 47 ASCII letters then "é" and more: the cut falls after the 48th character, not inside it.
  const std::string accented = std::string(47, 'a') + "\xC3\xA9\xC3\xA9zz";
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> file;
    std::string expected;
  };
  // The rows separate two kinds of bad variable: one that is missing or not UTF-8 falls through to
  // the file, while one that is empty or has an inner control character goes straight to the
  // fallback, even with a good file at hand.
  const Case cases[] = {
      {"  box  ", std::nullopt, "Marvek on box"},
      {sixty, std::nullopt, "Marvek on " + sixty.substr(0, 48)},
      {accented, std::nullopt, "Marvek on " + std::string(47, 'a') + "\xC3\xA9"},
      {"bo\tx", "file-host", "Marvek (linux)"},
      {"bo\nx\n", std::nullopt, "Marvek (linux)"},
      {"b\xC2\x85ox", std::nullopt, "Marvek (linux)"},  // U+0085 inside is a control character
      {"", "file-host", "Marvek (linux)"},              // set but empty: no fallback to the file
      {std::nullopt, "file-host\n", "Marvek on file-host"},
      {"\xFF", "file-host", "Marvek on file-host"},  // not text: the file is read instead
      {std::nullopt, std::nullopt, "Marvek (linux)"},
      {std::nullopt, "   \n", "Marvek (linux)"},
  };
  for (const Case& c : cases) {
    // The message names both inputs, since the loop would otherwise not show which row failed.
    EXPECT_EQ(client_name(source(c.variable, c.file)), c.expected)
        << c.variable.value_or("<unset>") << " / " << c.file.value_or("<none>");
  }
}

TEST(TakeChars, CountsCharactersNotBytes) {
  // Two characters here are three bytes, as "é" takes two; the emoji below is one character of
  // four bytes.
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("\xF0\x9F\x8E\x89x", 1), "\xF0\x9F\x8E\x89");
  // Asking for more characters than there are returns the whole text.
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("", 3), "");
}

TEST(SmallHelpers, AuthorsAndEncryptionStatus) {
  // The name is shown although the author is marked deleted.
  EXPECT_EQ(author_display_name(MessageAuthor{"Ann", true}), "Ann");
  EXPECT_EQ(author_display_name(MessageAuthor{"", true}), "Deleted user");
  EXPECT_EQ(author_display_name(MessageAuthor{"", false}), "Unknown");
  EXPECT_EQ(author_display_name(std::nullopt), "Unknown");

  using Form = EncryptionState::Form;
  struct Case {
    EncryptionState state;
    std::string text;
    std::uint8_t level;
  };
  // The state's initializers follow its field order: form, detail, waiting flag, text, value. Only
  // the first row sets the last two, to show that they pass through unchanged.
  const Case cases[] = {
      {{Form::Custom, "Own words", false, "x", 9}, "Own words", 2},
      {{Form::NotEncrypted, "", false, {}, 0}, "Not end-to-end encrypted", 1},
      {{Form::Encrypted, "", true, {}, 0}, "End-to-end encrypted; waiting for history keys", 3},
      {{Form::EncryptedConfirmed, "", false, {}, 0},
       "End-to-end encrypted; every device confirmed by key transparency",
       3},
      {{Form::Attention, "new device", false, {}, 0},
       "End-to-end encrypted; needs attention: new device",
       2},
  };
  for (const Case& c : cases) {
    const EncryptionStatus status = encryption_status(c.state);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.level, c.level);
    EXPECT_EQ(status.copied_text, c.state.text);
    EXPECT_EQ(status.value, c.state.value);
  }
}

TEST(SmallHelpers, EndOfTransmissionFramesAdvanceByTwo) {
  std::uint64_t counter = 10;
  // std::get throws if the command holds another alternative, so this also checks the kind of
  // command.
  const auto first = std::get<cmd::SendVoiceFrame>(end_of_transmission_frame(counter).value);
  const auto second = std::get<cmd::SendVoiceFrame>(end_of_transmission_frame(counter).value);
  EXPECT_EQ(first.frame_number, 10u);
  EXPECT_EQ(second.frame_number, 12u);
  EXPECT_EQ(counter, 14u);
  EXPECT_EQ(first.opus, (Bytes{0xF8, 0xFF, 0xFE}));
  EXPECT_TRUE(first.terminator);
  EXPECT_EQ(first.first, 0.0F);
  EXPECT_EQ(first.second, 1.0F);
  EXPECT_EQ(first.target_id, 0u);
}

TEST(SmallHelpers, LazyGlobalRunsItsInitializerOnce) {
  int runs = 0;
  LazyGlobal<std::pair<int, int>> value([&]() -> std::optional<std::pair<int, int>> {
    ++runs;
    return std::pair{1, 2};
  });
  // The first call runs the initializer and the second must return the stored pair, which leaves
  // the run count at 1.
  EXPECT_EQ(value.get(), (std::pair{1, 2}));
  EXPECT_EQ(value.get(), (std::pair{1, 2}));
  EXPECT_EQ(runs, 1);
  // An initializer that gives none is a valid outcome and is returned as such.
  LazyGlobal<int> nothing([] { return std::optional<int>(); });
  EXPECT_EQ(nothing.get(), std::nullopt);
}

}  // namespace
}  // namespace marvek::client::native

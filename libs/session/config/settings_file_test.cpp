/*
 * Runs the settings and voice-quality readers and writers against real files in a temporary
 * profile, and the nickname rules against a plain map. The file tests write raw text into the
 * config folder, load it, and compare the error kind, the message with its position, or the
 * resulting values. Two of them save as well, to show which values reach the disk and that a
 * refused save leaves nothing behind.
 */
#include "session/config/settings_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session;
using namespace marvek::session::layout::testing;

// Each test gets a fresh root and profile; the config folder is created up front because the tests
// put files straight into it.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = layout::profile_paths(layout::profile_dir_layout(root_.path()));
    fs::create_directories(profile_.config);
  }
  fs::path C(std::string_view name) const { return profile_.config / name; }
  TempDir root_;
  layout::Profile profile_;
};

TEST_F(SettingsFile, VoiceQualityReadsOnlyItsOwnRecord) {
  struct Case {
    std::string text;
    IoErrorKind kind;
    std::string message;
  };
  // The positions point at where the reader noticed the problem: column 14 is the closing brace,
  // while 44 and 38 are the closing quotes of the repeated and the unknown key.
  const std::vector<Case> cases = {
      {R"({"version": 2, "voice_bitrate": 64000})", IoErrorKind::Other, "version 2 is not known"},
      {R"({"version": 1})", IoErrorKind::InvalidData,
       "missing field `voice_bitrate` at line 1 column 14"},
      {R"({"version": 1, "voice_bitrate": 1, "version": 1})", IoErrorKind::InvalidData,
       "duplicate field `version` at line 1 column 44"},
      {R"({"version": 1, "voice_bitrate": 1, "x": 1})", IoErrorKind::InvalidData,
       "unknown field `x`, expected `version` or `voice_bitrate` at line 1 column 38"},
      {R"({"version": 1,)", IoErrorKind::UnexpectedEnd, "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    put(C("voice-quality.json"), c.text);
    auto read = config::read_voice_quality(profile_.config);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind(), c.kind) << c.text;
    EXPECT_TRUE(read.error().message().starts_with(c.message)) << read.error().message();
  }
  put(C("voice-quality.json"), R"({"version": 1, "voice_bitrate": 1})");
  EXPECT_EQ(*config::read_voice_quality(profile_.config), std::optional<std::uint32_t>(1))
      << "the reader does not clamp";
  // One byte over the 4,096 limit; the size is refused before the text is parsed, so the message
  // is not one about JSON.
  put(C("voice-quality.json"), std::string(4097, ' '));
  EXPECT_EQ(config::read_voice_quality(profile_.config).error().message(),
            "configuration exceeds its size limit");
}

TEST_F(SettingsFile, SettingsThatAreNoRecordFailToLoad) {
  const std::vector<std::pair<std::string, IoErrorKind>> cases = {
      {"[]", IoErrorKind::InvalidData},
      {R"({"force_tcp": true} x)", IoErrorKind::InvalidData},
      {R"({"force_tcp": )", IoErrorKind::UnexpectedEnd},
      {R"({"colour": 1})", IoErrorKind::InvalidData},
  };
  for (const auto& [text, kind] : cases) {
    put(C("settings.json"), text);
    auto loaded = config::load_settings(profile_, json::Value::object());
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().kind(), kind) << text << ": " << loaded.error().message();
  }
  // All four kinds of JSON white space may follow the object, unlike the stray x in the cases
  // above.
  put(C("settings.json"), "{\"force_tcp\": true}\r\n\t ");
  EXPECT_TRUE(config::load_settings(profile_, json::Value::object())->settings.force_tcp);
}

TEST_F(SettingsFile, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
  put(C("settings.json"), R"({"force_tcp": true, "enter_sends": false, "force_tcp": false,)"
                          R"( "audio": {"noise_suppression": false, "noise_suppression": true}})");
  auto loaded = config::load_settings(profile_, json::Value::object());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->settings.force_tcp);
  EXPECT_FALSE(loaded->settings.enter_sends);
  EXPECT_TRUE(loaded->settings.audio.noise_suppression);
  const json::Value& user = loaded->managed.user_value;
  // Five members were written, two of them nested; at the top level force_tcp, enter_sends and
  // audio remain, and force_tcp stays in front although its value came third.
  ASSERT_EQ(user.size(), 3U);
  EXPECT_EQ(user.begin().key(), "force_tcp");
  EXPECT_EQ(user["force_tcp"], false);

  // Only the last value is checked, and a refusal still names where it lies.
  put(C("settings.json"), R"({"force_tcp": 1, "force_tcp": false})");
  EXPECT_TRUE(config::load_settings(profile_, json::Value::object()));
  // Column 34 is the 1 of the second force_tcp, so the position belongs to the value that counts,
  // not to the key's first place.
  put(C("settings.json"), R"({"force_tcp": true, "force_tcp": 1})");
  auto refused = config::load_settings(profile_, json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid type: integer `1`, expected a boolean at line 1 column 34");
  put(C("settings.json"), "{\"force_tcp\": true,\n \"force_tcp\": false,\n \"colour\": 1}");
  refused = config::load_settings(profile_, json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("unknown field `colour`, expected one of "))
      << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with(" at line 3 column 9"))
      << refused.error().message();
}

TEST_F(SettingsFile, ManagedKeysKeepTheUsersOwnValueOrNone) {
  put(C("settings.json"), R"({"audio": {"noise_suppression": false}})");
  const json::Value managed =
      json::parse(R"({"audio": {"noise_suppression": true}, "check_updates": false})").value();
  auto loaded = config::load_settings(profile_, managed);
  ASSERT_TRUE(loaded);
  // The managed true wins in memory, yet the save below has to write the user's false again.
  EXPECT_TRUE(loaded->settings.audio.noise_suppression);
  ASSERT_TRUE(config::save_settings(profile_, loaded->settings, *loaded));
  const auto written = json::parse(contents(C("settings.json"))).value();
  EXPECT_EQ(written["audio"]["noise_suppression"], false);
  EXPECT_FALSE(written.contains("check_updates")) << "the user never set it";
}

TEST_F(SettingsFile, OversizedSettingsWriteNeitherFile) {
  auto loaded = config::load_settings(profile_, json::Value::object());
  auto settings = loaded->settings;
  // Differs from the default of 128,000, so a save that checked the size too late would already
  // have created voice-quality.json.
  settings.voice_bitrate = 80'000;
  // Each key is padded with zeros to 100 characters, so the keys alone take 2,000,000 bytes, well
  // over the limit of 1,048,576.
  for (int i = 0; i < 20'000; ++i) {
    settings.friends[fmt::format("{:0100}", i)] = "x";
  }
  EXPECT_EQ(config::save_settings(profile_, settings, *loaded).error().message(),
            "settings exceed 1 MiB");
  EXPECT_TRUE(names_in(profile_.config).empty());
}

TEST(Nicknames, AreCleanedAndBounded) {
  EXPECT_EQ(config::sanitize_nickname("\t" + std::string(70, 'a')), std::string(64, 'a'));
  EXPECT_EQ(config::sanitize_nickname("  Ann  "), "Ann");
  // The last two bytes are U+0085 in UTF-8, a control character outside ASCII that must be dropped
  // as well.
  EXPECT_EQ(config::sanitize_nickname("\x01\x7f\xc2\x85"), "");

  std::map<std::string, std::string> nicknames;
  EXPECT_FALSE(config::set_nickname(nicknames, "k", "\x01\x02"));
  EXPECT_FALSE(config::set_nickname(nicknames, "", "Ann"));
  EXPECT_FALSE(config::set_nickname(nicknames, std::string(129, 'k'), "Ann"));
  EXPECT_TRUE(config::set_nickname(nicknames, std::string(128, 'k'), "Ann"));
  EXPECT_TRUE(nicknames.size() == 1);
  // Adds 1,023 names to the one stored above, which fills the map to exactly 1,024; after that
  // "new" is refused while "1" can still be changed.
  for (int i = 1; i < 1024; ++i)
    ASSERT_TRUE(config::set_nickname(nicknames, fmt::format("{}", i), "x"));
  EXPECT_FALSE(config::set_nickname(nicknames, "new", "Bob"));
  EXPECT_TRUE(config::set_nickname(nicknames, "1", "Bob"));
  EXPECT_EQ(nicknames.at("1"), "Bob");
  EXPECT_FALSE(config::set_nickname(nicknames, "1", " ")) << "an empty text never removes one";
  EXPECT_EQ(nicknames.at("1"), "Bob");
}

}  // namespace

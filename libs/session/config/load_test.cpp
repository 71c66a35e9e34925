/*
 * Runs the whole configuration load on real files in a temporary profile and checks the settings,
 * the bookmarks and the exact warnings. A test writes the user's and the administrator's files,
 * calls load() as a start would, and often saves and looks at the disk again, because loading and
 * saving must agree on which values belong to whom. The helpers write managed files as JSON text,
 * so malformed input takes the same path as valid input.
 */
#include "session/config/load.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session/config/servers.hpp"
#include "session/config/settings_file.hpp"
#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session;
using namespace marvek::session::layout::testing;
using config::LoadedConfiguration;
using Kind = layout::VoiceQualityState::Kind;

// The number fills the first group in hexadecimal: 1 gives 00000001-0000-4000-8000-000000000000,
// and 100 starts with 00000064.
std::string uuid(int n) { return fmt::format("{:08x}-0000-4000-8000-000000000000", n); }

// A managed.json server entry.
std::string managed_server(int n, std::string_view host = "voice.example.org",
                           std::string_view extra = "") {
  // `extra` goes in right after the last field, so it must bring its own leading comma, as in `,
  // "port": 1234`. Doubled braces are fmt's way of writing a single one.
  return fmt::format(R"({{"id": "{}", "host": "{}", "username": "ann"{}}})", uuid(n), host, extra);
}

// Both parts are inserted as raw JSON, so a test can pass settings of the wrong type. Without
// servers the list is written as [].
std::string managed_file(std::string_view settings, std::vector<std::string> servers = {}) {
  std::string list;
  for (const auto& s : servers) list += (list.empty() ? "" : ", ") + s;
  return fmt::format(R"({{"settings": {}, "servers": [{}]}})", settings, list);
}

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile sits in a folder of its own below the root, which leaves room beside it for the
    // system's files.
    profile_ = layout::profile_paths(layout::profile_dir_layout(root_ / "profile"));
    for (const auto& dir :
         {profile_.dirs.config, profile_.dirs.data, profile_.dirs.state, profile_.dirs.cache}) {
      fs::create_directories(dir);
    }
  }
  fs::path C(std::string_view name) const { return profile_.config / name; }
  // A system managed.json, as the profile opening finds it below XDG_CONFIG_DIRS.
  void system_file(std::string_view text) {
    // The system's managed-voice-quality.json is looked for in this same folder, so tests that
    // need one write it here.
    const fs::path path = root_ / "xdg" / "marvek" / "managed.json";
    put(path, text);
    profile_.system_config_file = path;
  }
  // Reads everything from disk again, so a second call in a test stands for the next start.
  LoadedConfiguration load() { return config::load_configuration(profile_); }

  TempDir root_;
  layout::Profile profile_;
};

TEST_F(StartUp, AFreshProfileGivesDefaultsAndCreatesNothing) {
  auto notices = std::make_shared<layout::ProfileNotices>();
  // Stands for a warning from the opening of the profile, which the load must hand on ahead of its
  // own.
  notices->warnings.push_back("from the opening");
  profile_.notices = notices;
  const LoadedConfiguration loaded = load();
  EXPECT_EQ(loaded.settings.settings, config::default_settings());
  EXPECT_TRUE(loaded.settings.managed.paths.empty());
  EXPECT_TRUE(loaded.bookmarks.empty());
  EXPECT_EQ(loaded.warnings, std::vector<std::string>{"from the opening"});
  EXPECT_EQ(config::voice_quality_state(profile_)->kind, Kind::Absent);
  // Loading writes nothing: the folder stays empty until the first save.
  EXPECT_TRUE(names_in(profile_.config).empty());

  // Saving the defaults writes settings.json alone; another bitrate adds voice-quality.json.
  ASSERT_TRUE(config::save_settings(profile_, loaded.settings.settings, loaded.settings));
  // The unchanged bitrate is left out of the save, so no voice-quality.json appears.
  EXPECT_EQ(names_in(profile_.config), std::vector<std::string>{"settings.json"});
  auto changed = loaded.settings.settings;
  changed.voice_bitrate = 96'000;
  ASSERT_TRUE(config::save_settings(profile_, changed, loaded.settings));
  EXPECT_EQ(contents(C("voice-quality.json")),
            "{\n  \"version\": 1,\n  \"voice_bitrate\": 96000\n}");
  // The bitrate has one home. If settings.json held it as well, the two files could disagree at
  // the next start.
  EXPECT_EQ(contents(C("settings.json")).find("voice_bitrate"), std::string::npos);
  // The save also updates the state kept with the profile, so that state matches the disk without
  // another load.
  EXPECT_EQ(*config::voice_quality_state(profile_),
            (layout::VoiceQualityState{Kind::Present, 96'000}));
  // And it is what the next start takes.
  EXPECT_EQ(load().settings.settings.voice_bitrate, 96'000U);
}

TEST_F(StartUp, UnreadableFilesAreSetAsideWithTheirNotices) {
  put(C("settings.json"), R"({"force_tcp": "yes"})");
  put(C("servers.json"), "[");
  put(C("voice-quality.json"), R"({"version": 2, "voice_bitrate": 64000})");
  // This managed file is valid, which shows that its values still apply when the user's files fall
  // back.
  put(C("managed.json"), managed_file(R"({"force_tcp": true})"));
  const LoadedConfiguration loaded = load();
  // The warnings come in the order of the load: settings, voice quality, servers.
  ASSERT_EQ(loaded.warnings.size(), 3U);
  EXPECT_EQ(loaded.warnings[0],
            "settings.json could not be read (invalid type: string \"yes\", expected a boolean at "
            "line 1 column 19). It was renamed to settings.json.invalid, and Marvek started with "
            "default settings.");
  EXPECT_EQ(loaded.warnings[1],
            "voice-quality.json could not be read (version 2 is not known); the voice bitrate "
            "stays at 128 kb/s until you choose one. No other setting is affected.");
  EXPECT_EQ(loaded.warnings[2],
            "servers.json could not be read (EOF while parsing a list at line 1 column 1). It was "
            "renamed to servers.json.invalid, and Marvek started with no saved servers.");
  // The renamed file keeps the user's text unchanged, so it can still be repaired by hand.
  EXPECT_EQ(contents(C("settings.json.invalid")), R"({"force_tcp": "yes"})");
  EXPECT_EQ(contents(C("servers.json.invalid")), "[");
  // The defaults with the managed values laid over them.
  auto expected = config::default_settings();
  expected.force_tcp = true;
  EXPECT_EQ(loaded.settings.settings, expected);
  EXPECT_EQ(config::voice_quality_state(profile_)->kind, Kind::Unreadable);

  // An unreadable voice-quality file is left to an explicit choice of the bitrate.
  auto changed = loaded.settings.settings;
  changed.voice_bitrate = 72'000;
  // The changed bitrate is not written here: a general save must not overwrite a file that could
  // not be read, which may come from a newer version.
  ASSERT_TRUE(config::save_settings(profile_, changed, loaded.settings));
  EXPECT_EQ(contents(C("voice-quality.json")), R"({"version": 2, "voice_bitrate": 64000})");
  // Choosing the bitrate directly does replace the unreadable file, and the next load takes the
  // new value without trouble.
  ASSERT_TRUE(config::save_voice_quality(profile_, 72'000));
  EXPECT_EQ(load().settings.settings.voice_bitrate, 72'000U);
}

TEST_F(StartUp, SystemAndUserManagedFilesAreLaidOverTheUsersOwn) {
  // Server 1 is in both managed files under different hosts, server 2 only in this one.
  system_file(managed_file(R"({"force_tcp": true, "audio": {"noise_suppression": false}})",
                           {managed_server(1, "system.example.org"), managed_server(2)}));
  put(C("managed.json"),
      managed_file(R"({"force_tcp": false, "link_previews": {"mode": "off"}})",
                   {managed_server(1, "user.example.org", R"(, "name": "Ours")")}));
  // The user's noise_suppression disagrees with the managed value, while enter_sends is managed by
  // nobody.
  put(C("settings.json"), R"({"audio": {"noise_suppression": true}, "enter_sends": false})");
  const LoadedConfiguration loaded = load();
  EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
  const auto& settings = loaded.settings.settings;
  EXPECT_FALSE(settings.force_tcp) << "the user-level file wins";
  EXPECT_FALSE(settings.audio.noise_suppression) << "only the system file sets it";
  EXPECT_FALSE(settings.enter_sends) << "the user's own";
  EXPECT_TRUE(config::is_managed_key(loaded.settings.managed, "audio.noise_suppression"));
  // "link_previews" is left out of managed settings, so setting it neither counts as managed nor
  // gives a warning.
  EXPECT_FALSE(config::is_managed_key(loaded.settings.managed, "link_previews"));
  ASSERT_EQ(loaded.bookmarks.size(), 2U);
  EXPECT_EQ(loaded.bookmarks[0].host, "user.example.org") << "replaced in its place";
  EXPECT_EQ(loaded.bookmarks[0].name, "Ours");
  EXPECT_EQ(loaded.bookmarks[1].id, uuid(2));
  EXPECT_TRUE(loaded.bookmarks[0].managed && loaded.bookmarks[1].managed);

  // A save keeps the managed values out of the user's file and the user's own in it.
  auto changed = settings;
  // A change to something unmanaged, so that the save has a reason to write settings.json.
  changed.sidebar_width = 300;
  ASSERT_TRUE(config::save_settings(profile_, changed, loaded.settings));
  const std::string written = contents(C("settings.json"));
  // The managed false is in force, yet the user's own true stays in the file and would apply again
  // if the administrator dropped the setting.
  EXPECT_NE(written.find("\"noise_suppression\": true"), std::string::npos) << written;
  // The user never set force_tcp, so the managed value must not appear in the file as if it were
  // the user's choice.
  EXPECT_EQ(written.find("force_tcp"), std::string::npos) << written;
}

TEST_F(StartUp, AnInvalidManagedFileIsIgnoredWhole) {
  std::vector<std::string> sixty_a, sixty_b;
  // The ids are 0 to 59 and 100 to 159, with none in common. Each file alone is within the limit
  // of 100; together they make 120.
  for (int i = 0; i < 60; ++i) {
    sixty_a.push_back(managed_server(i));
    sixty_b.push_back(managed_server(100 + i));
  }
  const std::string tcp = R"({"force_tcp": true})";
  struct Case {
    std::string system, user, warning;
  };
  // Needed in the expected texts, because an error found within one file starts with that file's
  // path. The limit over both files belongs to neither and has no path.
  const fs::path user_path = C("managed.json");
  const std::vector<Case> cases = {
      {managed_file(tcp, sixty_a), managed_file("{}", sixty_b), "more than 100 managed servers"},
      {"", managed_file(tcp, {managed_server(1), managed_server(1)}),
       user_path.string() + ": two servers have the same id"},
      {"", managed_file(R"({"force_tcp": 1})"),
       user_path.string() + ": settings: invalid type: integer `1`, expected a boolean"},
      {"", R"({"settings": {}, "colour": 1})",
       user_path.string() +
           ": unknown field `colour`, expected `settings` or `servers` at line 1 column 25"},
      {"", " \n", user_path.string() + ": EOF while parsing a value at line 2 column 0"},
  };
  for (const Case& c : cases) {
    // An empty string stands for no system file at all.
    if (!c.system.empty()) system_file(c.system);
    put(user_path, c.user);
    const LoadedConfiguration loaded = load();
    ASSERT_EQ(loaded.warnings.size(), 1U) << c.user;
    EXPECT_EQ(loaded.warnings[0],
              "The system configuration is invalid, so Marvek ignored it: " + c.warning + ".");
    // The first two cases carry a valid force_tcp of true. It stays off because one problem
    // discards the settings and servers of every managed file.
    EXPECT_FALSE(loaded.settings.settings.force_tcp);
    EXPECT_TRUE(loaded.bookmarks.empty());
    // Forgets the system file, so the next case does not load this one's as well.
    profile_.system_config_file.reset();
  }
}

TEST_F(StartUp, ManagedVoiceQualityAboveTheMaximumIsClamped) {
  // The managed.json itself manages nothing, but its path is what leads the load to the bitrate
  // file beside it.
  system_file(managed_file("{}"));
  put(root_ / "xdg" / "marvek" / "managed-voice-quality.json",
      R"({"version": 1, "voice_bitrate": 300000})");
  const LoadedConfiguration loaded = load();
  EXPECT_TRUE(loaded.warnings.empty());
  // 300,000 is above the maximum and becomes 256,000 without a warning; only a file that cannot be
  // read or understood gives one.
  EXPECT_EQ(loaded.settings.settings.voice_bitrate, 256'000U);
  EXPECT_TRUE(config::is_managed_key(loaded.settings.managed, "voice_bitrate"));
  // A save writes no voice-quality.json of its own.
  ASSERT_TRUE(config::save_settings(profile_, loaded.settings.settings, loaded.settings));
  // The bitrate in force is the administrator's, and writing it down as the user's would keep it
  // alive after the management ended.
  EXPECT_FALSE(present(C("voice-quality.json")));
}

TEST_F(StartUp, AnOlderBitrateMovesToItsOwnFileWhenTheBitrateIsManaged) {
  put(C("managed-voice-quality.json"), R"({"version": 1, "voice_bitrate": 96000})");
  // A settings.json that still holds the bitrate itself, at 300,000 and so above the maximum.
  put(C("settings.json"), R"({"voice_bitrate": 300000, "force_tcp": true})");
  const LoadedConfiguration loaded = load();
  EXPECT_EQ(loaded.settings.settings.voice_bitrate, 96'000U);
  ASSERT_TRUE(config::save_settings(profile_, loaded.settings.settings, loaded.settings));
  // The user's own 300,000 is moved, clamped to 256,000, and not the managed 96,000 that is in
  // force. Dropping it would lose the user's choice for the day the bitrate is no longer managed.
  EXPECT_EQ(*config::read_voice_quality(profile_.config), std::optional<std::uint32_t>(256'000));
  EXPECT_EQ(contents(C("settings.json")).find("voice_bitrate"), std::string::npos);
  EXPECT_EQ(*config::voice_quality_state(profile_),
            (layout::VoiceQualityState{Kind::Present, 256'000}));
  // An existing file is never replaced by it.
  ASSERT_TRUE(config::save_voice_quality(profile_, 80'000));
  *config::voice_quality_state(profile_) = {};
  // The state was just reset and no longer records the 80,000, yet the old value from the loaded
  // settings must not replace the file.
  ASSERT_TRUE(config::save_settings(profile_, loaded.settings.settings, loaded.settings));
  EXPECT_EQ(*config::read_voice_quality(profile_.config), std::optional<std::uint32_t>(80'000));
}

TEST_F(StartUp, ABadManagedVoiceQualityLeavesTheBitrateToTheUser) {
  system_file(managed_file(R"({"force_tcp": true})"));
  const fs::path bad = root_ / "xdg" / "marvek" / "managed-voice-quality.json";
  // The required bitrate is missing, so the file is invalid, not merely without a setting.
  put(bad, R"({"version": 1})");
  put(C("managed-voice-quality.json"), R"({"version": 1, "voice_bitrate": 96000})");
  put(C("voice-quality.json"), R"({"version": 1, "voice_bitrate": 10})");
  const LoadedConfiguration loaded = load();
  // One warning only: the load stops at the system's file, so the valid 96,000 in the user's
  // folder is never used.
  ASSERT_EQ(loaded.warnings.size(), 1U);
  EXPECT_EQ(loaded.warnings[0],
            "The system configuration's managed-voice-quality.json is invalid, so the voice "
            "bitrate is yours to choose: " +
                bad.string() + ": missing field `voice_bitrate` at line 1 column 14.");
  EXPECT_TRUE(loaded.settings.settings.force_tcp) << "the other managed settings still apply";
  // The stored 10 is raised to the minimum of 64,000.
  EXPECT_EQ(loaded.settings.settings.voice_bitrate, 64'000U) << "the user's, clamped";
}

TEST_F(StartUp, ManagedServersKeepWhatWasLearnedOfTheSameAddress) {
  // Saved: a bookmark that the system configuration now manages, one that it no longer does,
  // and the caches beside them.
  std::vector<config::ServerBookmark> saved(3);
  // Servers 1 and 2 are saved as managed and server 3 as the user's own. All three carry the same
  // learned values, so any difference after the load comes from the managed file.
  for (int i = 0; i < 3; ++i) {
    saved[i].id = uuid(i + 1);
    saved[i].name = "saved";
    saved[i].host = "voice.example.org";
    saved[i].port = 64738;
    saved[i].username = "bob";
    saved[i].managed = i < 2;
    saved[i].cached_channels = {{0, std::nullopt, "Root", 0}};
    saved[i].last_channel = 7;
    saved[i].certificate_sha256 = std::string(64, 'a');
  }
  ASSERT_TRUE(config::write_servers(profile_, saved));
  // Server 1 keeps its address, server 2 is no longer listed, and server 3 becomes managed under
  // another port.
  put(C("managed.json"),
      managed_file(
          "{}", {managed_server(1), managed_server(3, "voice.example.org", R"(, "port": 1234)")}));
  const LoadedConfiguration loaded = load();
  // Server 2 is gone: it was managed before and no file lists it now.
  ASSERT_EQ(loaded.bookmarks.size(), 2U);
  EXPECT_EQ(loaded.bookmarks[0].id, uuid(1));
  // The managed entry names no port, and 64738 still counts as the same address, so what was
  // learned is kept.
  EXPECT_EQ(loaded.bookmarks[0].cached_channels, saved[0].cached_channels);
  EXPECT_EQ(loaded.bookmarks[0].last_channel, std::optional<std::uint32_t>(7));
  EXPECT_EQ(loaded.bookmarks[0].certificate_sha256, saved[0].certificate_sha256);
  EXPECT_EQ(loaded.bookmarks[0].username, "ann") << "from the managed entry";
  // Server 3 was replaced by its id even though the user had made it, so there is no second
  // bookmark for it.
  EXPECT_EQ(loaded.bookmarks[1].id, uuid(3));
  EXPECT_TRUE(loaded.bookmarks[1].cached_channels.empty()) << "another port";
  // The certificate learned on port 64738 says nothing about the server on 1234, so it is not
  // carried over.
  EXPECT_FALSE(loaded.bookmarks[1].certificate_sha256);
}

}  // namespace

/*
 * Runs open_profile and find_system_config against real temporary folders and checks what is on
 * disk, the returned paths and the exact notices. The OpenProfile tests that open a profile pass
 * an explicit folder, which leaves out the earlier-name merge; the OpenXdg tests go through XDG
 * variables from a made-up environment whose HOME is a temporary folder. Several tests open the
 * same profile again, because a second start has to find nothing left to do.
 */
#include "session/profile/open.hpp"

#include <gtest/gtest.h>

#include <map>

#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session::layout;
using namespace marvek::session::layout::testing;
using Texts = std::vector<std::string>;

// The map is captured by value because the lookup outlives this call. A name missing from it reads
// as unset, which keeps the process's own variables out.
Environment environment(std::map<std::string, std::string> variables) {
  Environment out;
  out.variable = [variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  // No password entry is offered, so HOME from the map is the one source of a home folder.
  out.password_home = [] { return std::optional<std::string>(); };
  return out;
}

std::string archived(const fs::path& archive) {
  return "The experimental Marvuke end-to-end identity was archived at " + archive.native() +
         ". Marvek uses a new crypto namespace and creates a new end-to-end identity; the Mumble "
         "certificate and local chat history are preserved.";
}

// A home folder with XDG_CONFIG_DIRS pointing at a folder of the test.
class OpenXdg : public ::testing::Test {
 protected:
  OpenOptions options(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> variables = {{"HOME", home_.path().native()},
                                                    {"XDG_CONFIG_DIRS", (home_ / "etc").native()}};
    // `extra` is applied last and overrides the defaults; a test can redirect XDG_CONFIG_DIRS or
    // add XDG_DATA_HOME without losing HOME.
    for (auto& [key, value] : extra) variables[key] = value;
    OpenOptions out;
    out.environment = environment(variables);
    return out;
  }
  fs::path home(std::string_view relative) const { return home_ / relative; }

  TempDir home_;
};

TEST(OpenProfile, AFreshProfileFolder) {
  TempDir dir;
  const fs::path root = dir / "p";
  auto profile = open_profile(root);
  ASSERT_TRUE(profile) << profile.error().debug();
  EXPECT_EQ(profile->dirs, profile_dir_layout(root));
  EXPECT_EQ(profile->config_dir(), root / "config");
  EXPECT_EQ(profile->layout(), current_layout(profile->dirs));
  EXPECT_FALSE(profile->system_config_file);
  EXPECT_EQ(*profile->notices, ProfileNotices{});
  for (const char* folder : {"config", "data", "data/history"}) {
    EXPECT_EQ(mode_of(root / folder), 0700u) << folder;
  }
  // The state and cache folders are made by their writers.
  EXPECT_FALSE(present(root / "state"));
  // Exactly these two names: the lock file of the start and the marker. The marker carries its
  // meaning by existing, hence the empty contents below.
  EXPECT_EQ(names_in(root / "config"), (Texts{"identity.lock", "marvek-namespace-v1"}));
  EXPECT_EQ(contents(root / "config" / "marvek-namespace-v1"), "");

  auto again = open_profile(root);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->notices, ProfileNotices{});
}

TEST(OpenProfile, TheNamespaceStepArchivesOnceAndRenamesPolicyFiles) {
  TempDir dir;
  const ProfileDirs dirs = profile_dir_layout(dir.path());
  put(dirs.data / "keys" / "store", "old keys");
  put(dirs.data / "marvuke-policy.json", "policy");
  auto profile = open_profile(dir.path());
  ASSERT_TRUE(profile) << profile.error().debug();
  EXPECT_EQ(profile->notices->warnings, Texts{archived(dirs.data / "keys.marvuke-v1")});
  EXPECT_EQ(profile->notices->info,
            (Texts{"Moved " + (dirs.data / "keys").native() + " to " +
                       (dirs.data / "keys.marvuke-v1").native() + ".",
                   "Moved " + (dirs.data / "marvuke-policy.json").native() + " to " +
                       (dirs.data / "marvek-policy.json").native() + "."}));
  EXPECT_EQ(contents(dirs.data / "keys.marvuke-v1" / "store"), "old keys");

  // With the marker in place, a policy file of the earlier name stays as it is.
  put(dirs.data / "marvuke-policy.json", "again");
  // This stands for the new identity that a run would have made; the marker is what tells it apart
  // from the archived one, since both use the folder name "keys".
  put(dirs.data / "keys" / "store", "new keys");
  auto later = open_profile(dir.path());
  ASSERT_TRUE(later);
  EXPECT_EQ(*later->notices, ProfileNotices{});
  EXPECT_EQ(contents(dirs.data / "marvuke-policy.json"), "again");
  EXPECT_EQ(contents(dirs.data / "keys" / "store"), "new keys");
}

TEST(OpenProfile, AResetConfigurationFolderKeepsTheCurrentKeys) {
  TempDir dir;
  const ProfileDirs dirs = profile_dir_layout(dir.path());
  ASSERT_TRUE(open_profile(dir.path()));
  put(dirs.data / "keys" / "store", "current keys");
  // Two rounds show that the data marker outlives a repeated reset: each round deletes the
  // configuration folder with its marker, and the start recreates that marker without archiving
  // the keys.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    std::filesystem::remove_all(dirs.config);
    auto again = open_profile(dir.path());
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(*again->notices, ProfileNotices{});
    EXPECT_EQ(contents(dirs.data / "keys" / "store"), "current keys");
    EXPECT_FALSE(present(dirs.data / "keys.marvuke-v1"));
    EXPECT_TRUE(present(dirs.config / kNamespaceMarker));
  }
}

// The data folder's own marker, written before the migration, is not more than the history: a
// history that cannot move keeps the earlier layout in use instead of a new, empty history.
TEST(OpenProfile, AHistoryThatCannotMoveStaysInUseBesideTheMarker) {
  // Two ways to block the move: a folder named like a side file of the database, or a plain file
  // where the history folder would go. Either way the start succeeds and the history path falls
  // back to the data folder.
  for (const bool history_is_a_file : {false, true}) {
    SCOPED_TRACE(history_is_a_file);
    TempDir dir;
    const ProfileDirs dirs = profile_dir_layout(dir.path());
    put(dirs.data / "history.sqlite3", "db");
    if (history_is_a_file) {
      put(dirs.data / "history", "in the way");
    } else {
      fs::create_directories(dirs.data / "history.sqlite3-wal");
    }
    auto profile = open_profile(dir.path());
    ASSERT_TRUE(profile) << profile.error().debug();
    EXPECT_TRUE(present(dirs.data / kNamespaceMarker));
    EXPECT_EQ(profile->history, dirs.data);
    for (const std::string& warning : profile->notices->warnings) {
      EXPECT_EQ(warning.find("holds more than the history"), std::string::npos) << warning;
    }
    EXPECT_EQ(contents(dirs.data / "history.sqlite3"), "db");
  }
}

TEST(OpenProfile, ArchivingMeetsAnArchive) {
  for (const bool identical : {true, false}) {
    SCOPED_TRACE(identical);
    TempDir dir;
    const ProfileDirs dirs = profile_dir_layout(dir.path());
    put(dirs.data / "keys" / "store", "k");
    // An archive with the same contents lets the source go, while different contents stop the
    // start with both sides kept.
    put(dirs.data / "keys.marvuke-v1" / "store", identical ? "k" : "other");
    auto profile = open_profile(dir.path());
    if (identical) {
      ASSERT_TRUE(profile) << profile.error().debug();
      EXPECT_FALSE(present(dirs.data / "keys"));
      EXPECT_EQ(profile->notices->warnings, Texts{archived(dirs.data / "keys.marvuke-v1")});
    } else {
      ASSERT_FALSE(profile);
      EXPECT_EQ(profile.error(),
                IoError(IoErrorKind::Other,
                        "Rename conflict: " + (dirs.data / "keys").native() + " differs from " +
                            (dirs.data / "keys.marvuke-v1").native() +
                            ". Both were retained; resolve this before starting Marvek."));
      EXPECT_EQ(contents(dirs.data / "keys" / "store"), "k");
      // The error came before the marker was written, so the next start meets the same conflict
      // instead of taking "k" for the current identity.
      EXPECT_FALSE(present(dirs.config / kNamespaceMarker));
    }
  }
}

TEST_F(OpenXdg, EarlierNameFoldersAreMergedIn) {
  const fs::path old_config = home(".config/marvuke");
  const fs::path old_data = home(".local/share/marvuke");
  put(old_config / "settings.json", "{}");
  put(old_config / "identity.lock", "");
  put(old_config / "marvuke-policy.json", "p");
  put(old_config / "themes" / "dark.json", "t");
  put(old_data / "history" / "history.sqlite3", "db");
  put(old_data / "keys" / "store", "old keys");
  put(home(".cache/marvuke/icons.json"), "i");

  auto profile = open_profile(std::nullopt, options());
  ASSERT_TRUE(profile) << profile.error().debug();
  const fs::path config = home(".config/marvek");
  const fs::path data = home(".local/share/marvek");
  EXPECT_EQ(profile->config_dir(), config);
  EXPECT_EQ(profile->history, data / "history");
  EXPECT_EQ(contents(config / "settings.json"), "{}");
  // The merge renames the earlier policy file; the migration then takes it to the data folder.
  EXPECT_EQ(contents(data / "marvek-policy.json"), "p");
  EXPECT_EQ(contents(config / "themes" / "dark.json"), "t");
  EXPECT_EQ(contents(data / "history" / "history.sqlite3"), "db");
  EXPECT_EQ(contents(data / "keys.marvuke-v1" / "store"), "old keys");
  EXPECT_EQ(contents(home(".cache/marvek/icons.json")), "i");
  // Made by the recursive call of merge_legacy_dir, which prepares its target folder through
  // private_dir.
  EXPECT_EQ(mode_of(config / "themes"), 0700u);
  // The older base folders stay, holding their lock files and nothing else.
  EXPECT_EQ(names_in(old_config), Texts{"identity.lock"});
  EXPECT_TRUE(names_in(old_data).empty());
  EXPECT_EQ(profile->notices->warnings, Texts{archived(data / "keys.marvuke-v1")});
  EXPECT_EQ(profile->notices->info.front(), "Moved " + (old_data / "keys").native() + " to " +
                                                (data / "keys.marvuke-v1").native() + ".");
  // Seven: the archived keys, three files from the configuration folder (policy, settings, theme),
  // the database, the icons, and the security records moved by the migration. Keys come first
  // because archiving precedes the merge, and the migration's entry comes last because its notices
  // are appended.
  ASSERT_EQ(profile->notices->info.size(), 7u);
  EXPECT_EQ(profile->notices->info[1], "Moved " + (old_config / "marvuke-policy.json").native() +
                                           " to " + (config / "marvek-policy.json").native() + ".");
  EXPECT_EQ(profile->notices->info.back(), "The servers' security records moved from " +
                                               (config / "marvek-policy.json").native() + " to " +
                                               (data / "marvek-policy.json").native() + ".");

  auto again = open_profile(std::nullopt, options());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->notices, ProfileNotices{});
}

TEST_F(OpenXdg, AFolderInsideTheKeysFolderIsRefusedBeforeAnythingIsMade) {
  const std::string data_home = home("d").native();
  // The configuration folder becomes d/marvek/keys/marvek, inside the keys folder d/marvek/keys of
  // the data folder d/marvek.
  auto profile = open_profile(
      std::nullopt,
      options({{"XDG_DATA_HOME", data_home}, {"XDG_CONFIG_HOME", data_home + "/marvek/keys"}}));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message(),
            data_home + "/marvek/keys/marvek lies inside " + data_home +
                "/marvek/keys, which a sandboxed worker may write; set the XDG variables to "
                "folders apart from each other");
  EXPECT_TRUE(names_in(home_.path()).empty());
}

// A folder that cannot be made names itself: the system's text alone does not say which of the
// XDG variables is wrong.
TEST_F(OpenXdg, AFolderThatCannotBeMadeIsNamedInTheError) {
  put(home("plain"), "not a folder");
  // With XDG_CONFIG_HOME the making of plain/marvek fails. With XDG_DATA_HOME the configuration
  // folder is made and the failure comes later, when the search for earlier keys reads
  // plain/marvuke/keys and gets ENOTDIR, which entry_exists does not take for absent.
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    SCOPED_TRACE(variable);
    auto profile = open_profile(std::nullopt, options({{variable, home("plain").native()}}));
    ASSERT_FALSE(profile);
    // The first path that fails lies inside the variable's folder.
    const std::string& message = profile.error().message();
    EXPECT_TRUE(message.starts_with(home("plain").native() + "/")) << message;
    EXPECT_TRUE(message.ends_with(": Not a directory")) << message;
  }
}

TEST_F(OpenXdg, ConfigurationAndDataMayCoincide) {
  // Both markers are then the same file; creating it a second time would fail on O_EXCL, so
  // success shows that open_profile skips the second one.
  const std::string shared = home("shared").native();
  auto profile =
      open_profile(std::nullopt, options({{"XDG_DATA_HOME", shared}, {"XDG_CONFIG_HOME", shared}}));
  ASSERT_TRUE(profile) << profile.error().debug();
  EXPECT_EQ(profile->config_dir(), home("shared/marvek"));
  EXPECT_EQ(profile->policy_dir, home("shared/marvek"));
}

TEST_F(OpenXdg, TheSystemConfigurationIsTheFirstReadableCandidate) {
  put(home("b/marvuke/managed.json"), "{}");
  put(home("c/marvek/managed.json"), "{}");
  fs::create_directories(home("a/marvek"));
  const std::string a = home("a").native(), b = home("b").native(), c = home("c").native();
  struct Case {
    std::optional<std::string> dirs;
    std::optional<fs::path> expected;
  };
  // First case: b wins over c although b holds the earlier name, because entry order comes before
  // folder name. Second: the relative and the empty entry are skipped. Third: a has no file, and
  // /etc/xdg is not tried once the variable is set.
  const Case cases[] = {
      {a + ":" + b + ":" + c, home("b/marvuke/managed.json")},
      {"relative::" + c, home("c/marvek/managed.json")},
      {a, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(find_system_config(environment({{"XDG_CONFIG_DIRS", *k.dirs}})), k.expected)
        << *k.dirs;
  }
  // Unset or empty: only /etc/xdg, which names its product folders.
  const auto fallback = find_system_config(environment({{"XDG_CONFIG_DIRS", ""}}));
  // The result depends on the machine: a file under /etc/xdg may or may not exist, so only the
  // prefix is checked, and "marv" fits both folder names.
  if (fallback) {
    EXPECT_TRUE(fallback->native().starts_with("/etc/xdg/marv"));
  }

  auto profile = open_profile(std::nullopt, options({{"XDG_CONFIG_DIRS", b}}));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->system_config_file, home("b/marvuke/managed.json"));
}

TEST(OpenProfile, CopiesShareTheProtectedNames) {
  Profile first;
  // The copy shares the set instead of getting its own, so an insert through one profile is seen
  // by the other. The last check rules out a set that already held both names.
  Profile second = first;
  second.protected_files->insert("settings.json");
  EXPECT_TRUE(first.protected_files->contains("settings.json"));
  EXPECT_FALSE(first.protected_files->contains("servers.json"));
}

}  // namespace

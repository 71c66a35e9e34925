/*
 * Checks how the four profile folders are derived, which combinations of them are refused, and how
 * a folder is listed. xdg_dirs reads its variables and the password home through an Environment,
 * so fake() can feed it made-up values and the real HOME plays no part. The resulting ProfileDirs
 * then go to check_layout, or to profile_paths for the single file paths. Two tests build real
 * folders under the system's temporary folder; the others create nothing on disk.
 */
#include "session/profile/layout.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace {

using namespace marvek;
using namespace marvek::session::layout;
namespace fs = std::filesystem;

// Both lambdas capture by value, so the Environment stays usable after the arguments are gone. A
// name missing from the map reads as nullopt, while one mapped to "" reads as an empty string, so
// a case can tell unset from empty.
Environment fake(std::map<std::string, std::string> variables,
                 std::optional<std::string> password_home = std::nullopt) {
  Environment environment;
  environment.variable = [variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  environment.password_home = [password_home] { return password_home; };
  return environment;
}

// A base folder comes from its own variable when that holds an absolute path, otherwise from the
// home folder plus a fixed subfolder, and the product name is appended last. In the second case
// "/" gives /marvek, while "relative/dir" is passed over and gives /h/.local/share/marvek.
TEST(Layout, XdgDirsFollowTheVariablesOrTheHomeFolder) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> password_home;
    // In the order config, data, state, cache.
    ProfileDirs expected;
  };
  const Case cases[] = {
      {{{"HOME", "/h"}},
       std::nullopt,
       {"/h/.config/marvek", "/h/.local/share/marvek", "/h/.local/state/marvek",
        "/h/.cache/marvek"}},
      // Empty and relative values are ignored; "/" is a folder like any other.
      {{{"HOME", "/h/"},
        {"XDG_CONFIG_HOME", ""},
        {"XDG_DATA_HOME", "relative/dir"},
        {"XDG_STATE_HOME", "/"},
        {"XDG_CACHE_HOME", "/c//x/"}},
       std::nullopt,
       {"/h/.config/marvek", "/h/.local/share/marvek", "/marvek", "/c//x/marvek"}},
      // A relative HOME stays relative.
      {{{"HOME", "home"}},
       std::nullopt,
       {"home/.config/marvek", "home/.local/share/marvek", "home/.local/state/marvek",
        "home/.cache/marvek"}},
      // Without HOME the password database gives the home folder.
      {{{"HOME", ""}, {"XDG_DATA_HOME", "/d"}},
       "/pw",
       {"/pw/.config/marvek", "/d/marvek", "/pw/.local/state/marvek", "/pw/.cache/marvek"}},
  };
  for (const auto& c : cases) {
    auto dirs = xdg_dirs("marvek", fake(c.variables, c.password_home));
    // An assertion that ends the test, because the next line dereferences the result.
    ASSERT_TRUE(dirs) << dirs.error().debug();
    EXPECT_EQ(*dirs, c.expected) << dirs->config << " " << dirs->data << " " << dirs->state << " "
                                 << dirs->cache;
  }

  // All four variables are usable here and the call still fails: a home folder is required even
  // when no path is built from it. The password home is an empty string, which counts as having
  // none.
  auto none = xdg_dirs("marvek", fake({{"XDG_CONFIG_HOME", "/a"},
                                       {"XDG_DATA_HOME", "/b"},
                                       {"XDG_STATE_HOME", "/c"},
                                       {"XDG_CACHE_HOME", "/d"}},
                                      std::string()));
  EXPECT_EQ(none.error(), IoError(IoErrorKind::Other, "could not find the home directory"));

  // The folder name is a parameter, so the older product folder is located by the same rules as
  // the current one.
  EXPECT_EQ(xdg_dirs(kOlderProductFolder, fake({{"HOME", "/h"}}))->config, "/h/.config/marvuke");
}

// The four folders are siblings with fixed names, so none can lie inside another, whatever the
// profile folder is. A relative profile folder stays relative in each derived path.
TEST(Layout, AnExplicitProfileFolderHoldsTheFourFoldersAndAlwaysPasses) {
  const ProfileDirs dirs = profile_dir_layout("rel/p");
  EXPECT_EQ(dirs, (ProfileDirs{"rel/p/config", "rel/p/data", "rel/p/state", "rel/p/cache"}));
  EXPECT_TRUE(check_layout(dirs));
  EXPECT_TRUE(check_layout(profile_dir_layout("/")));

  const Profile profile = profile_paths(dirs);
  EXPECT_EQ(profile.config, "rel/p/config");
  EXPECT_EQ(profile.dirs, dirs);
  EXPECT_EQ(profile.history, "rel/p/data/history");
  EXPECT_EQ(profile.identity, "rel/p/data/identity");
  EXPECT_EQ(profile.keys, "rel/p/data/keys");
  EXPECT_EQ(profile.policy_dir, "rel/p/data");
  EXPECT_EQ(profile.update_state, "rel/p/state/update-state.json");
  EXPECT_FALSE(profile.caches_in_servers_file);
}

// The refused cases run into data/history or data/keys. Whole path components are compared, not
// string prefixes: /d/marvek/history2 passes although its text begins with /d/marvek/history.
TEST(Layout, FoldersInsideAWorkerWritableFolderAreRefused) {
  // The inner path is expected as its variable spelled it, doubled separators included, with the
  // product name appended.
  const auto message = [](std::string_view inner, std::string_view outer) {
    return std::string(inner) + " lies inside " + std::string(outer) +
           ", which a sandboxed worker may write; set the XDG variables to folders apart from "
           "each other";
  };
  struct Case {
    std::map<std::string, std::string> variables;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/d"}}, ""},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/d/marvek/history"}},
       message("/d/marvek/history/marvek", "/d/marvek/history")},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/d/marvek/keys/"}},
       message("/d/marvek/keys/marvek", "/d/marvek/keys")},
      // ".." is not resolved, "." and repeated separators do not count.
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/d/marvek/history/../s"}},
       message("/d/marvek/history/../s/marvek", "/d/marvek/history")},
      {{{"XDG_DATA_HOME", "/d/"}, {"XDG_STATE_HOME", "//d/./marvek//history"}},
       message("//d/./marvek//history/marvek", "/d/marvek/history")},
      // The configuration folder is reported before the state folder.
      {{{"XDG_DATA_HOME", "/d"},
        {"XDG_STATE_HOME", "/d/marvek/history"},
        {"XDG_CONFIG_HOME", "/d/marvek/history"}},
       message("/d/marvek/history/marvek", "/d/marvek/history")},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/d/marvek/history2"}}, ""},
      // Bytes that are not UTF-8 are shown as U+FFFD.
      {{{"XDG_DATA_HOME", "/d\xff"}, {"XDG_CACHE_HOME", "/d\xff/marvek/keys"}},
       message("/d\xEF\xBF\xBD/marvek/keys/marvek", "/d\xEF\xBF\xBD/marvek/keys")},
  };
  for (const auto& c : cases) {
    auto variables = c.variables;
    // xdg_dirs needs a home folder in any case, and /h keeps the folders without a variable clear
    // of /d.
    variables["HOME"] = "/h";
    auto dirs = xdg_dirs("marvek", fake(variables));
    ASSERT_TRUE(dirs);
    auto checked = check_layout(*dirs);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.expected;
      EXPECT_EQ(checked.error(), IoError(IoErrorKind::Other, c.expected));
    }
  }
}

// The state folder is reached through a link whose target lies in data/history, but its spelled
// path, state/marvek under the root, does not. The check goes by the spelled path and accepts it.
TEST(Layout, ALinkIntoAWorkerFolderIsNotFollowed) {
  std::string pattern = (fs::temp_directory_path() / "marvek-layout-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and pattern names
  // the real folder only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "d/marvek/history/s");
  fs::create_directory_symlink(root / "d/marvek/history/s", root / "state");
  auto dirs = xdg_dirs("marvek", fake({{"HOME", "/h"},
                                       {"XDG_DATA_HOME", (root / "d").string()},
                                       {"XDG_STATE_HOME", (root / "state").string()}}));
  EXPECT_TRUE(check_layout(*dirs));
  fs::remove_all(root);
}

// Names compare as unsigned bytes: "B" (0x42) comes before "a" (0x61), "a" before the longer "ab",
// and the 0xFF byte last. That last name is not valid UTF-8 and must come back unchanged.
TEST(Layout, SortedDirEntriesListsRawNamesInByteOrder) {
  std::string pattern = (fs::temp_directory_path() / "marvek-layout-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  for (const char* name : {"b", "a", "ab", "\xff", "B"}) std::ofstream(root / name) << "x";
  fs::create_directory(root / "dir");
  EXPECT_EQ(*sorted_dir_entries(root),
            (std::vector<std::string>{"B", "a", "ab", "b", "dir", "\xff"}));
  // A missing folder is an error and not an empty list.
  EXPECT_EQ(sorted_dir_entries(root / "missing").error().kind(), IoErrorKind::NotFound);
  fs::remove_all(root);
}

}  // namespace

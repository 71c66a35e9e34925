/*
 * Checks the startup profile helpers against real files in temporary folders: absolute paths, the
 * one-time record, the move of cached data out of an older servers.json, and the running lock. The
 * two opening tests start from the same older file and differ in whether the cache folder can be
 * created. The lock test plays two program copies with two RunningLock objects in one process.
 */
#include "main/startup_profile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session/config/caches.hpp"
#include "session/config/servers.hpp"
#include "session/profile/test_support.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using session::layout::testing::contents;
using session::layout::testing::put;
using session::layout::testing::TempDir;

TEST(StartupProfile, MadeAbsoluteLexicallyAndRecordedOnce) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(make_absolute("p/../q"), cwd / "p/../q");  // ".." stays, no link is resolved
  EXPECT_EQ(make_absolute("/a/b"), std::filesystem::path("/a/b"));
  auto empty = make_absolute("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "cannot make an empty path absolute");

  StartupProfile record;
  // Local objects are used instead of process(), so that nothing recorded here reaches another
  // test.
  EXPECT_FALSE(record.recorded());
  // Recording no folder is a valid record, distinct from never having recorded: the outer optional
  // is set while the inner one stays empty.
  ASSERT_TRUE(record.record(std::nullopt));
  auto again = record.record(std::filesystem::path("/x"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the startup profile was already recorded");
  const auto kept = record.recorded();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);  // the first record (no folder) stays
}

// Written into the older file as the server's id, and used below as the key under which its caches
// must turn up.
constexpr std::string_view kServerId = "00000001-0000-4000-8000-000000000000";

// servers.json as an older version wrote it, with the channel tree, icon and last channel inside.
std::string older_servers_file() {
  // The text is a fmt format string, so literal JSON braces are doubled and the lone {} takes the
  // server id.
  return fmt::format(R"([
  {{
    "id": "{}",
    "name": "Home",
    "host": "voice.example.org",
    "port": 64738,
    "username": "ann",
    "certificate_sha256": null,
    "cached_channels": [
      {{"id": 0, "parent": null, "name": "Root", "position": 0}},
      {{"id": 4, "parent": 0, "name": "Lobby", "position": 1}}
    ],
    "tokens": [],
    "auto_connect": true,
    "icon": {{"width": 1, "height": 1, "rgba": "AAAA"}},
    "icon_checked_ms": 5,
    "last_channel": 4,
    "managed": false
  }}
])",
                     kServerId);
}

TEST(StartupProfile, OpeningMovesTheCachesOutOfAnOlderServersFile) {
  TempDir root;
  const fs::path servers = root.path() / "config" / "servers.json";
  put(servers, older_servers_file());

  auto profile = open_startup_profile(root.path());
  ASSERT_TRUE(profile) << profile.error().message();
  // False means that the caches have left servers.json; the next check reads the file itself to
  // confirm it.
  EXPECT_FALSE(profile->caches_in_servers_file);
  EXPECT_FALSE(session::config::servers_file_holds_metadata(*profile)) << contents(servers);
  const auto caches = session::config::load_caches(profile->dirs);
  ASSERT_EQ(caches.channels.count(std::string(kServerId)), 1U);
  // Root and Lobby, the two entries of cached_channels.
  EXPECT_EQ(caches.channels.at(std::string(kServerId)).size(), 2U);
  ASSERT_EQ(caches.icons.count(std::string(kServerId)), 1U);
  // The last_channel value of the older file, which is Lobby's id.
  EXPECT_EQ(caches.last_channels.at(std::string(kServerId)), 4U);
  const std::string moved = fmt::format(
      "The channel trees and server icons moved from servers.json to {}, the last channels to {}.",
      profile->dirs.cache.string(), profile->dirs.state.string());
  // Counted instead of searched for, so that a notice given twice fails as well.
  EXPECT_EQ(std::count(profile->notices->info.begin(), profile->notices->info.end(), moved), 1)
      << fmt::format("{}", fmt::join(profile->notices->info, "\n"));
}

TEST(StartupProfile, CachesThatCannotBeWrittenStayInServersFileForTheRun) {
  TempDir root;
  const fs::path servers = root.path() / "config" / "servers.json";
  put(servers, older_servers_file());
  // A plain file takes the place of the cache folder, so no folder can be made there and writing
  // the caches has to fail.
  put(root.path() / "cache", "not a folder");

  auto profile = open_startup_profile(root.path());
  // A failed move is no reason to refuse the profile: opening succeeds and the problem shows up as
  // a warning.
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_TRUE(profile->caches_in_servers_file);
  // The older file must be unchanged byte for byte, as it still holds the only copy of the caches.
  EXPECT_EQ(contents(servers), older_servers_file());
  const auto& warnings = profile->notices->warnings;
  ASSERT_EQ(warnings.size(), 1U) << fmt::format("{}", fmt::join(warnings, "\n"));
  EXPECT_TRUE(warnings[0].starts_with(
      "servers.json keeps its channel trees, icons and last channels for now: could not write "))
      << warnings[0];
}

// Two copies on one profile overwrote each other's files and threw each other off the servers.
TEST(RunningLock, ASecondCopyOnTheProfileIsRefusedUntilTheFirstLetsGo) {
  TempDir root;
  // take() creates the lock file but no folders, so the temporary root itself serves as the
  // configuration folder.
  const fs::path config = root.path();
  RunningLock first;
  RunningLock second;
  // Two objects in one process conflict just as two processes would, because each take() opens the
  // file anew and flock treats separate opens as separate holders.
  ASSERT_TRUE(first.take(config));
  EXPECT_EQ(fs::status(config / RunningLock::kFileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto refused = second.take(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::WouldBlock);
  EXPECT_EQ(refused.error().message(),
            fmt::format("Marvek is already running with the profile in {}. Close it first.",
                        config.string()));
  // A restart lets go before it starts the new copy, and takes the lock back if that failed.
  first.release();
  ASSERT_TRUE(second.take(config));
  // Now the roles are swapped: first still remembers the folder after release(), tries it again
  // and is refused while second holds the lock.
  EXPECT_FALSE(first.take_again());
  second.release();
  EXPECT_TRUE(first.take_again());
  // A link in the lock's place is not followed.
  TempDir other;
  fs::create_symlink(config / RunningLock::kFileName, other.path() / RunningLock::kFileName);
  EXPECT_FALSE(RunningLock().take(other.path()));
}

}  // namespace
}  // namespace marvek::desktop

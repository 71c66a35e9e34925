/*
 * Runs migrate_files on real files in a temporary profile and compares the notices, the returned
 * layout and what is left on disk. The fixture creates the four folders and a start-up lock file,
 * a test puts files at the earlier places, and each run() stands for one start. Most notices are
 * compared word for word as whole lists, which fixes the order of the moves along with the texts.
 * The last test checks the two name predicates without a profile.
 */
#include "session/profile/migrate.hpp"

#include <gtest/gtest.h>

#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session::layout;
using namespace marvek::session::layout::testing;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

class Migrate : public ::testing::Test {
 protected:
  // The lock file alone makes migrate_files go past its early return, so a test that adds no
  // earlier files still reaches the locked part.
  void SetUp() override {
    dirs_ = profile_dir_layout(root_.path());
    for (const fs::path* folder : {&dirs_.config, &dirs_.data, &dirs_.state, &dirs_.cache}) {
      fs::create_directories(*folder);
    }
    // The opener leaves its start-up lock file behind.
    put(C("identity.lock"), "");
  }

  // C and D build paths under the configuration and data folders; c and d give the same paths as
  // strings, for use in expected notices.
  fs::path C(std::string_view name) const { return dirs_.config / name; }
  fs::path D(std::string_view name) const { return dirs_.data / name; }
  std::string c(std::string_view name) const { return C(name).native(); }
  std::string d(std::string_view name) const { return D(name).native(); }
  std::string data() const { return dirs_.data.native(); }

  // The default options wait up to 30 seconds for the lock, so a test that holds it has to pass a
  // shorter wait.
  Migration run(MigrationOptions options = {}) {
    return migrate_files(dirs_, profile_paths(dirs_), options);
  }

  TempDir root_;
  ProfileDirs dirs_;
};

// The backups are written as 2 then 1 but must move as 1 then 2, which shows the sorting in
// identity_backups. The three history files share one notice.
TEST_F(Migrate, EverythingMovesFromTheEarlierPlacesInOrder) {
  put(D("history.sqlite3"), "db");
  put(D("history.sqlite3-wal"), "wal");
  put(D("history.sqlite3-shm"), "shm");
  put(C("identity.json"), "id");
  put(C("identity.2.json.bak"), "id2");
  put(C("identity.1.json.bak"), "id1");
  put(C("marvek-policy.json"), "policy");
  put(C("update-state.json"), "update");

  const Migration result = run();
  EXPECT_EQ(result.notices.info,
            (Texts{
                "The history moved from " + data() + " to " + d("history") + ".",
                "The identity (certificate and private key) moved from " + c("identity.json") +
                    " to " + d("identity/identity.json") + ".",
                "An earlier identity moved from " + c("identity.1.json.bak") + " to " +
                    d("identity/identity.1.json.bak") + ".",
                "An earlier identity moved from " + c("identity.2.json.bak") + " to " +
                    d("identity/identity.2.json.bak") + ".",
                "The servers' security records moved from " + c("marvek-policy.json") + " to " +
                    d("marvek-policy.json") + ".",
                "The update check's state moved from " + c("update-state.json") + " to " +
                    (dirs_.state / "update-state.json").native() + ".",
            }));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(result.notices.warnings.empty()) << result.notices.warnings.front();
  EXPECT_EQ(result.layout, current_layout(dirs_));
  EXPECT_EQ(contents(D("history/history.sqlite3-wal")), "wal");
  EXPECT_EQ(contents(D("identity/identity.2.json.bak")), "id2");
  // The folder receives a private key, so only its owner may enter it.
  EXPECT_EQ(mode_of(D("identity")), 0700u);
  EXPECT_EQ(contents(dirs_.state / "update-state.json"), "update");
  // The start-up lock file is never deleted: a waiting instance holds a lock on it.
  EXPECT_TRUE(present(C("identity.lock")));
  EXPECT_EQ(names_in(dirs_.config), Texts{"identity.lock"});
}

// The first run moves the whole folder. The second finds keys/store with "k" at the new place and
// "older" at the earlier one, which is a conflict: both stay as they are, and the layout names the
// new place.
TEST_F(Migrate, KeysMoveOrConflict) {
  put(C("marvuke-identity/store"), "k");
  Migration moved = run();
  EXPECT_EQ(moved.notices.info, Texts{"The end-to-end keys moved from " + c("marvuke-identity") +
                                      " to " + d("keys") + "."});
  EXPECT_EQ(contents(D("keys/store")), "k");

  put(C("marvuke-identity/store"), "older");
  Migration conflict = run();
  EXPECT_TRUE(conflict.notices.info.empty());
  EXPECT_EQ(conflict.notices.warnings,
            Texts{"The end-to-end keys is in " + d("keys") +
                  ", and an older copy that differs from it is in " + c("marvuke-identity") +
                  ". Marvek uses the first and leaves the other alone."});
  EXPECT_EQ(conflict.layout.keys_dir, D("keys"));
  EXPECT_EQ(contents(C("marvuke-identity/store")), "older");
}

// move_history stops at the database already in data/history, and choose_history_dir then returns
// that folder without a word, so exactly one warning is expected.
TEST_F(Migrate, TwoHistoriesStayApart) {
  put(D("history.sqlite3"), "earlier");
  put(D("history/history.sqlite3"), "current");
  const Migration result = run();
  EXPECT_EQ(result.notices.warnings,
            Texts{"There is a history in " + d("history") + " and an earlier one in " + data() +
                  ". Marvek uses the first and leaves the earlier one alone."});
  EXPECT_EQ(result.layout.history_dir, D("history"));
  EXPECT_EQ(contents(D("history.sqlite3")), "earlier");
}

// A folder in place of the -wal file makes the first move fail, so the database never leaves the
// data folder. The unrelated file then rules out the data folder as history folder, and a new
// history starts.
TEST_F(Migrate, AHistoryThatCannotMoveBesideOtherFilesStartsANewOne) {
  put(D("history.sqlite3"), "db");
  fs::create_directories(D("history.sqlite3-wal"));  // not a file: its move fails
  put(D("unrelated.txt"), "x");
  put(C("identity.json"), "id");
  const Migration result = run();
  // One warning comes from move_history and one from resolve_layout. choose_history_dir runs
  // twice, but its text appears once because migrate_files discards the notices of the first call.
  EXPECT_EQ(result.notices.warnings,
            (Texts{"The history stays in " + data() + ": " + d("history.sqlite3-wal") +
                       " could not be moved (it is not a regular file).",
                   "The history in " + data() +
                       " could not be moved, and the folder now holds more than the history, so "
                       "the storage worker may not have it. Marvek keeps a new history in " +
                       d("history") +
                       " and leaves the earlier one where it is; quit every other Marvek and "
                       "start it again to move it."}));
  EXPECT_EQ(result.layout.history_dir, D("history"));
  // Everything else still moves.
  EXPECT_EQ(result.layout.identity_dir, D("identity"));
  EXPECT_EQ(contents(D("identity/identity.json")), "id");
}

// The same failed move without an unrelated file: the data folder holds only the database, its
// -wal entry and the empty history folder, all of which count as history. It therefore remains the
// history folder, and the identity may not move either.
TEST_F(Migrate, AHistoryThatCannotMoveAloneKeepsTheWholeEarlierLayout) {
  put(D("history.sqlite3"), "db");
  fs::create_directories(D("history.sqlite3-wal"));
  put(C("identity.json"), "id");
  const Migration result = run();
  // The first warning is the one about the failed move; the count must hold before index 1 is
  // read.
  ASSERT_EQ(result.notices.warnings.size(), 2u);
  EXPECT_EQ(result.notices.warnings[1],
            "Marvek could not move the history out of " + data() +
                ", so everything else stays where it was until it can.");
  // The final true says that servers.json keeps its data as well.
  EXPECT_EQ(result.layout, (DataLayout{dirs_.data, dirs_.config, C("marvuke-identity"),
                                       dirs_.config, C("update-state.json"), true}));
  EXPECT_EQ(contents(C("identity.json")), "id");
}

// The contents differ, so the move ends in a conflict and neither file is touched. resolve_layout
// returns to the configuration folder only when the new place has no identity.json, so the new one
// is used.
TEST_F(Migrate, ADifferentIdentityAtTheDestinationWins) {
  put(C("identity.json"), "older");
  put(D("identity/identity.json"), "newer");
  const Migration result = run();
  EXPECT_EQ(result.notices.warnings,
            Texts{"The identity (certificate and private key) is in " +
                  d("identity/identity.json") + ", and an older copy that differs from it is in " +
                  c("identity.json") + ". Marvek uses the first and leaves the other alone."});
  EXPECT_EQ(result.layout.identity_dir, D("identity"));
  EXPECT_EQ(contents(C("identity.json")), "older");
}

// The contents are copied to the new place and the link is removed, while the file it pointed to
// stays. This has to be a warning, since a private key remains outside the profile.
TEST_F(Migrate, ALinkedIdentityIsCopiedAndTheUserToldWhereTheOriginalIs) {
  put(root_ / "dotfiles/identity.json", "id");
  fs::create_symlink(root_ / "dotfiles/identity.json", C("identity.json"));
  const Migration result = run();
  const std::string target = (root_ / "dotfiles/identity.json").native();
  EXPECT_EQ(result.notices.warnings,
            Texts{"The identity (certificate and private key) was a link at " + c("identity.json") +
                  " to " + target + ". Marvek copied it to " + d("identity/identity.json") +
                  " and removed the link; the original is still at " + target +
                  ", so remove it if it should not be there (a dotfiles repository, for "
                  "example)."});
  EXPECT_EQ(contents(D("identity/identity.json")), "id");
  EXPECT_EQ(contents(root_ / "dotfiles/identity.json"), "id");
}

// Leftovers are removed from the data, history, identity and state folders only, and only if the
// name has the leading dot as well. x.moving lacks the dot, and the configuration folder is not
// visited, so both of those entries survive.
TEST_F(Migrate, LeftoversOfInterruptedCopiesGoWithoutFollowingLinks) {
  put(root_ / "outside/precious", "keep");
  put(D(".history.sqlite3.u.moving"), "partial");
  put(D("history/.tree.u.moving/inner/f"), "partial");
  put(D("identity/.moving"), "");
  fs::create_directories(dirs_.state);
  // Deleting through this link would destroy outside/precious; only the link itself may go.
  fs::create_directory_symlink(root_ / "outside", dirs_.state / ".linked.moving");
  put(D("x.moving"), "user file");
  put(C(".config-is-not-cleaned.moving"), "");

  const Migration result = run();
  EXPECT_TRUE(result.notices.info.empty());
  // No keys folder appears: moving keys that do not exist creates nothing.
  EXPECT_EQ(names_in(dirs_.data), (Texts{"history", "identity", "x.moving"}));
  EXPECT_TRUE(names_in(D("history")).empty());
  EXPECT_TRUE(names_in(D("identity")).empty());
  EXPECT_TRUE(names_in(dirs_.state).empty());
  EXPECT_EQ(contents(root_ / "outside/precious"), "keep");
  EXPECT_TRUE(present(C(".config-is-not-cleaned.moving")));
}

// Two handles conflict even in one process, so held plays the part of another running instance.
TEST_F(Migrate, AHeldLockLeavesEverythingWhereItIs) {
  put(C("identity.json"), "id");
  put(C("update-state.json"), "u");
  auto held = try_lock_profile(C("identity.lock"));
  ASSERT_TRUE(held);
  MigrationOptions options;
  // Gives up after about 100 ms instead of the default 30 seconds.
  options.lock_wait = {100ms, 20ms};
  options.server_metadata.holds_metadata = [](const Profile&) { return true; };
  options.server_metadata.move = [](const Profile&, ProfileNotices&) -> bool {
    ADD_FAILURE() << "moved without the lock";
    return true;
  };
  const Migration result = run(options);
  EXPECT_EQ(result.notices.warnings,
            Texts{"Marvek could not take " + c("identity.lock") +
                  " to move its files to their new places (another Marvek holds it). It uses them "
                  "where they are and tries again on the next start."});
  // Only the items with a file at the earlier place point there. History, keys and policy have
  // none, so they keep their current paths although nothing was moved.
  DataLayout expected = current_layout(dirs_);
  expected.identity_dir = dirs_.config;
  expected.update_state_file = C("update-state.json");
  expected.metadata_in_servers_file = true;
  EXPECT_EQ(result.layout, expected);
  EXPECT_EQ(contents(C("identity.json")), "id");
}

// With the lock file gone there is nothing to find, and the early return is taken. Taking the lock
// would have created the file again, so its absence at the end shows that it was not tried.
TEST_F(Migrate, NothingToDoTakesNoLock) {
  fs::remove(C("identity.lock"));
  const Migration result = run();
  EXPECT_EQ(result.layout, current_layout(dirs_));
  EXPECT_EQ(result.notices, ProfileNotices{});
  EXPECT_FALSE(present(C("identity.lock")));
}

// holds_metadata answers true in both rounds, even after a successful move, so the flag can only
// come from what move returned: true gives false in the layout, and false gives true.
TEST_F(Migrate, TheBookmarksFileKeepsItsDataOnlyWhileTheyCannotMove) {
  for (const bool moves : {true, false}) {
    MigrationOptions options;
    options.server_metadata.holds_metadata = [](const Profile&) { return true; };
    options.server_metadata.move = [moves](const Profile&, ProfileNotices& notices) {
      (moves ? notices.info : notices.warnings).push_back("servers.json");
      return moves;
    };
    const Migration result = run(options);
    EXPECT_EQ(result.layout.metadata_in_servers_file, !moves);
    EXPECT_EQ((moves ? result.notices.info : result.notices.warnings), Texts{"servers.json"});
  }
}

// identity.json.bak and .moving are the shortest names that match; in each, one dot serves both
// the prefix and the suffix.
TEST(MigrateNames, EarlierIdentityCopiesAndLeftovers) {
  for (const char* name : {"identity.json.bak", "identity.1.json.bak", "identity.x.y.json.bak"}) {
    EXPECT_TRUE(is_identity_backup(name)) << name;
  }
  // ".json.bak" has the full suffix and the minimum length of 9, and fails only on the prefix.
  for (const char* name : {"identity.json", "identity.bak", "xidentity.1.json.bak", ".json.bak"}) {
    EXPECT_FALSE(is_identity_backup(name)) << name;
  }
  for (const char* name : {".moving", ".x.moving", ".history.sqlite3.u.moving"}) {
    EXPECT_TRUE(is_moving_leftover(name)) << name;
  }
  // ".movin" is one character short, and ".x.moving2" has the suffix in the middle instead of at
  // the end.
  for (const char* name : {"x.moving", "moving", ".movin", ".x.moving2"}) {
    EXPECT_FALSE(is_moving_leftover(name)) << name;
  }
}

}  // namespace

/*
 * Runs the moves against real files in temporary folders and checks both the returned outcome and
 * what is left on disk. One table drives move_file and move_dir through the same loop: each row
 * prepares its paths, the loop performs the move and compares kind, link target or error text, and
 * the row's own check then looks at the files. Rows that cross devices run only if a second file
 * system is found. The remaining tests cover the wording of notices, the comparison functions, the
 * temporary names and the refusal to replace.
 */
#include "session/profile/moves.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>

#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session::layout;
using namespace marvek::session::layout::testing;
using Kind = MoveOutcome::Kind;

// bind() is what creates the entry on disk, and it stays there after the descriptor is closed. The
// length check is strict so that the zeroed address keeps a NUL behind the copied path.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Looks for the suffix that moving_temp_path gives its names, so it also finds a temporary copy
// whose token the test cannot know.
bool has_moving_leftover(const fs::path& folder) {
  for (const std::string& name : names_in(folder)) {
    if (name.ends_with(".moving")) return true;
  }
  return false;
}

// A folder on another device than the temporary folder, when the machine has one.
std::optional<fs::path> other_device() {
  struct stat tmp {
  }, shm{};
  // Device numbers decide, not paths: where both folders share one file system a rename would
  // succeed and the copy path would not be reached.
  if (::stat(fs::temp_directory_path().c_str(), &tmp) != 0) return std::nullopt;
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == tmp.st_dev) return std::nullopt;
  return fs::path("/dev/shm");
}

// Filled in afresh for each row, so that setup and check work on the same three paths.
struct Paths {
  fs::path root;         // holds the destination
  fs::path source;       // root/src, or on the other device
  fs::path destination;  // root/dst for files, root/new/dst for folders
};

// One row of the table. When kind is empty, error must hold the whole message and with_link_target
// is not looked at.
struct MoveCase {
  const char* name;
  bool folder;
  bool across_devices;
  std::function<void(const Paths&)> setup;
  std::optional<Kind> kind;  // nothing: the move fails
  std::string error;         // the failure's text, "{src}" standing for the source
  bool with_link_target;
  std::function<void(const Paths&)> check;
};

TEST(Moves, EveryOutcome) {
  const auto other = other_device();
  const MoveCase cases[] = {
      {"missing file", false, false, [](const Paths&) {}, Kind::Absent, "", false,
       [](const Paths& p) { EXPECT_FALSE(present(p.destination)); }},
      {"file onto itself", false, false,
       [](const Paths& p) {
         // The relative target is resolved from the link's own folder, so dst leads back to src.
         // Treating the two as equal copies and deleting src would leave dst dangling.
         put(p.source, "x");
         fs::create_symlink("src", p.root / "dst");
       },
       Kind::Absent, "", false, [](const Paths& p) { EXPECT_EQ(contents(p.source), "x"); }},
      {"identical destination", false, false,
       [](const Paths& p) {
         put(p.source, "same");
         put(p.destination, "same");
       },
       Kind::AlreadyThere, "", false,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         EXPECT_EQ(contents(p.destination), "same");
       }},
      {"different bytes, same size", false, false,
       [](const Paths& p) {
         // Four bytes on each side get past the size check, so only comparing the bytes can tell
         // "abcd" from "abce".
         put(p.source, "abcd");
         put(p.destination, "abce");
       },
       Kind::Conflict, "", false,
       [](const Paths& p) {
         EXPECT_EQ(contents(p.source), "abcd");
         EXPECT_EQ(contents(p.destination), "abce");
       }},
      {"different size", false, false,
       [](const Paths& p) {
         // Three bytes against four: the sizes alone decide.
         put(p.source, "abc");
         put(p.destination, "abcd");
       },
       Kind::Conflict, "", false, [](const Paths& p) { EXPECT_EQ(contents(p.source), "abc"); }},
      {"plain file", false, false,
       [](const Paths& p) {
         put(p.source, "data");
         ::chmod(p.source.c_str(), 0640);
       },
       Kind::Moved, "", false,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         EXPECT_EQ(contents(p.destination), "data");
         EXPECT_EQ(mode_of(p.destination), 0640u);  // the file itself, not a copy
       }},
      {"link to a file", false, false,
       [](const Paths& p) {
         // The link's target lies outside both paths of the move, so the check can tell the link
         // being removed from its target being touched.
         put(p.root / "dotfiles" / "identity.json", "id");
         fs::create_symlink(p.root / "dotfiles" / "identity.json", p.source);
       },
       Kind::Copied, "", true,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         EXPECT_FALSE(fs::is_symlink(p.destination));
         EXPECT_EQ(contents(p.destination), "id");
         // The mode a copy is created with, whatever the original had.
         EXPECT_EQ(mode_of(p.destination), 0600u);
         EXPECT_EQ(contents(p.root / "dotfiles" / "identity.json"), "id");
         EXPECT_FALSE(has_moving_leftover(p.root));
       }},
      {"folder as a file", false, false, [](const Paths& p) { fs::create_directory(p.source); },
       std::nullopt, "it is not a regular file", false,
       [](const Paths& p) { EXPECT_FALSE(present(p.destination)); }},
      {"file across devices", false, true,
       [](const Paths& p) { put(p.source, std::string(100'000, 'h')); }, Kind::Copied, "", false,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         // More than one buffer's worth: if the kernel copy does not apply, 8192 bytes at a time
         // take twelve full rounds and a last one of 1696.
         EXPECT_EQ(contents(p.destination), std::string(100'000, 'h'));
         EXPECT_EQ(mode_of(p.destination), 0600u);
         EXPECT_FALSE(has_moving_leftover(p.root));
       }},
      {"missing folder", true, false, [](const Paths&) {}, Kind::Absent, "", false,
       [](const Paths& p) { EXPECT_FALSE(present(p.root / "new")); }},
      {"folder onto an empty folder", true, false,
       [](const Paths& p) {
         put(p.source / "a" / "f", "1");
         // The destination exists but is empty, so move_dir has to remove it before the rename can
         // take the name.
         fs::create_directories(p.destination);
       },
       Kind::Moved, "", false,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         EXPECT_EQ(contents(p.destination / "a" / "f"), "1");
         // move_dir tightens the mode after the rename; the parent, which the setup created, is
         // made private on the way.
         EXPECT_EQ(mode_of(p.destination), 0700u);
         EXPECT_EQ(mode_of(p.root / "new"), 0700u);
       }},
      {"folder onto a link to itself", true, false,
       [](const Paths& p) {
         put(p.source / "k", "key");
         fs::create_directories(p.root / "new");
         // The destination is a link to the source folder itself. The trees would compare as
         // equal, so the move must notice the shared folder before it compares and removes.
         fs::create_directory_symlink(p.source, p.destination);
       },
       Kind::Absent, "", false, [](const Paths& p) { EXPECT_EQ(contents(p.source / "k"), "key"); }},
      {"identical tree", true, false,
       [](const Paths& p) {
         put(p.source / "a" / "f", "1");
         put(p.destination / "a" / "f", "1");
       },
       Kind::AlreadyThere, "", false, [](const Paths& p) { EXPECT_FALSE(present(p.source)); }},
      {"different tree", true, false,
       [](const Paths& p) {
         put(p.source / "a" / "f", "1");
         // The names f and g differ, so same_tree answers from the two listings without opening a
         // file.
         put(p.destination / "a" / "g", "1");
       },
       Kind::Conflict, "", false,
       [](const Paths& p) {
         EXPECT_EQ(contents(p.source / "a" / "f"), "1");
         EXPECT_EQ(contents(p.destination / "a" / "g"), "1");
       }},
      {"file as a folder", true, false, [](const Paths& p) { put(p.source, "x"); }, std::nullopt,
       "it is not a folder", false, [](const Paths& p) { EXPECT_TRUE(present(p.source)); }},
      {"link to a folder", true, false,
       [](const Paths& p) {
         // The folder behind the link must survive with its key, while the destination becomes a
         // real folder with its own copy.
         put(p.root / "dotfiles" / "keys" / "k", "key");
         fs::create_directory_symlink(p.root / "dotfiles" / "keys", p.source);
       },
       Kind::Copied, "", true,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         EXPECT_EQ(contents(p.destination / "k"), "key");
         EXPECT_EQ(contents(p.root / "dotfiles" / "keys" / "k"), "key");
       }},
      {"link to a folder holding a socket", true, false,
       [](const Paths& p) {
         put(p.root / "t" / "f", "1");
         // A socket cannot be copied, so copy_tree fails partway and the temporary folder has to
         // be cleaned up.
         make_socket(p.root / "t" / "sock");
         fs::create_directory_symlink(p.root / "t", p.source);
       },
       std::nullopt, "{src}/sock is neither a file nor a folder", false,
       [](const Paths& p) {
         // The link is removed only after the copy is published, so a failed copy leaves it in
         // place.
         EXPECT_TRUE(fs::is_symlink(p.source));
         EXPECT_FALSE(present(p.destination));
         EXPECT_FALSE(has_moving_leftover(p.root / "new"));
       }},
      {"folder across devices", true, true,
       [](const Paths& p) {
         put(p.source / "history.sqlite3", "db");
         // The nested file makes copy_tree call itself and makes the removal of the source go
         // deeper than one level.
         put(p.source / "sub" / "deep", "d");
       },
       Kind::Copied, "", false,
       [](const Paths& p) {
         EXPECT_FALSE(present(p.source));
         EXPECT_EQ(contents(p.destination / "history.sqlite3"), "db");
         EXPECT_EQ(contents(p.destination / "sub" / "deep"), "d");
         EXPECT_FALSE(has_moving_leftover(p.root / "new"));
       }},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.across_devices && !other) {
      // Nothing to cross here; the remaining cases still run.
      std::cout << "skipped: /dev/shm is not on another device than the temporary folder\n";
      continue;
    }
    // Each row gets its own folder, so nothing left by one row can count as a source or
    // destination in the next.
    TempDir dir;
    std::optional<TempDir> remote;
    // Created only for rows that need it, and removed with the row, as both folders are local to
    // the loop body.
    if (c.across_devices) remote.emplace(*other);
    Paths p;
    p.root = dir.path();
    p.source = (c.across_devices ? remote->path() : dir.path()) / "src";
    // For folders the parent "new" does not exist unless the setup makes it, so move_dir has to
    // create it. Files go straight into the root, because move_file creates no parent.
    p.destination = c.folder ? dir / "new" / "dst" : dir / "dst";
    c.setup(p);
    auto outcome =
        c.folder ? move_dir(p.source, p.destination) : move_file(p.source, p.destination);
    if (c.kind) {
      // A failed ASSERT leaves the whole test, so the outcome is not read when there is none; the
      // EXPECT lines let the remaining rows run.
      ASSERT_TRUE(outcome) << outcome.error().debug();
      EXPECT_EQ(outcome->kind, *c.kind);
      EXPECT_EQ(outcome->link_target.has_value(), c.with_link_target);
    } else {
      ASSERT_FALSE(outcome);
      std::string expected = c.error;
      if (auto at = expected.find("{src}"); at != std::string::npos) {
        // 5 is the length of "{src}". The path is known only once the temporary folder exists,
        // which is why the table holds a marker.
        expected.replace(at, 5, p.source.native());
      }
      EXPECT_EQ(outcome.error().message(), expected);
    }
    c.check(p);
  }
}

TEST(Moves, LinkTargetsAreReported) {
  TempDir dir;
  put(dir / "real", "x");
  fs::create_symlink(dir / "real", dir / "link");
  auto outcome = move_file(dir / "link", dir / "copy");
  ASSERT_TRUE(outcome);
  // The target is reported as the link stored it, here an absolute path.
  EXPECT_EQ(outcome->link_target, dir / "real");
}

TEST(Moves, MoveIntoPlaceWordsItsResult) {
  TempDir dir;
  ProfileNotices notices;
  put(dir / "a.json", "1");
  ASSERT_TRUE(move_into_place(dir / "a.json", dir / "deep" / "b.json", false, notices));
  // The folder "deep" did not exist, so its mode shows that move_into_place created it as private.
  EXPECT_EQ(mode_of(dir / "deep"), 0700u);
  EXPECT_EQ(notices.info, std::vector<std::string>{"Moved " + (dir / "a.json").native() + " to " +
                                                   (dir / "deep" / "b.json").native() + "."});

  // Nothing at the source: no notice and no parent folder.
  ASSERT_TRUE(move_into_place(dir / "gone", dir / "other" / "x", true, notices));
  EXPECT_FALSE(present(dir / "other"));

  // Same name and same size on both sides, so the conflict comes from the bytes "1" and "2".
  put(dir / "k1" / "f", "1");
  put(dir / "k2" / "f", "2");
  auto conflict = move_into_place(dir / "k1", dir / "k2", true, notices);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(),
            IoError(IoErrorKind::Other, "Rename conflict: " + (dir / "k1").native() +
                                            " differs from " + (dir / "k2").native() +
                                            ". Both were retained; resolve this before starting "
                                            "Marvek."));
  // Still the single notice from the first move: neither the missing source nor the conflict added
  // one.
  EXPECT_EQ(notices.info.size(), 1u);
  EXPECT_TRUE(notices.warnings.empty());
}

TEST(Moves, ComparisonsAndNames) {
  TempDir dir;
  put(dir / "big1", std::string(200'000, 'a'));
  put(dir / "big2", std::string(200'000, 'a'));
  // Equal in size to big1 and different only in the last byte. With full reads of 65536 bytes,
  // three blocks cover 196608 bytes and match; the difference sits in the fourth, of 3392 bytes.
  put(dir / "big3", std::string(199'999, 'a') + "b");
  EXPECT_TRUE(*same_contents(dir / "big1", dir / "big2"));
  EXPECT_FALSE(*same_contents(dir / "big1", dir / "big3"));
  // A missing file is an error rather than "not the same", so a caller cannot mistake it for a
  // conflict.
  EXPECT_EQ(same_contents(dir / "big1", dir / "missing").error().kind(), IoErrorKind::NotFound);
  // A FIFO is never the same as a file, and comparing it never blocks.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  put(dir / "empty", "");
  // same_contents checks both types before it opens either path, so it answers false here instead
  // of failing.
  EXPECT_FALSE(*same_contents(dir / "empty", dir / "fifo"));
  // A file and a folder of the same name differ.
  put(dir / "t1" / "x", "");
  // Both folders list just "x", so the names match and the type check has to find the difference.
  fs::create_directories(dir / "t2" / "x");
  EXPECT_FALSE(*same_tree(dir / "t1", dir / "t2"));

  auto temporary = moving_temp_path(dir / "history.sqlite3");
  ASSERT_TRUE(temporary);
  const std::string name = temporary->filename();
  EXPECT_EQ(temporary->parent_path(), dir.path());
  EXPECT_TRUE(name.starts_with(".history.sqlite3.") && name.ends_with(".moving")) << name;
  // The prefix has 17 characters, a UUID in text form 36 and ".moving" 7, which makes 60.
  EXPECT_EQ(name.size(), std::string(".history.sqlite3.").size() + 36 + 7);

  // A folder that cannot be opened reads as having no entries, just like an empty one.
  EXPECT_FALSE(has_entries(dir / "missing"));
  fs::create_directory(dir / "void");
  EXPECT_FALSE(has_entries(dir / "void"));
  EXPECT_TRUE(has_entries(dir / "t1"));

  // Names are bytes; a NUL is refused before anything happens.
  const fs::path odd = dir / "caf\xe9";
  put(odd, "latin-1 name");
  ASSERT_EQ(move_file(odd, dir / "moved\xff")->kind, Kind::Moved);
  EXPECT_EQ(contents(dir / "moved\xff"), "latin-1 name");
  // The explicit length keeps the NUL inside the string; without it the name would end after "a".
  EXPECT_EQ(move_file(std::string("a\0b", 3), dir / "x").error().kind(), IoErrorKind::InvalidInput);
}

TEST(Moves, PublishingNeverReplaces) {
  TempDir dir;
  put(dir / "tmp", "new");
  put(dir / "dst", "old");
  // The refused publish leaves the temporary file in place, so the same file can be published as
  // "fresh" below.
  EXPECT_EQ(publish_copy(dir / "tmp", dir / "dst").error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(contents(dir / "dst"), "old");
  ASSERT_TRUE(publish_copy(dir / "tmp", dir / "fresh"));
  EXPECT_EQ(contents(dir / "fresh"), "new");

  // Needs "tmp" to exist still, which holds because publishing by hard link adds a name and leaves
  // the old one; a rename would have taken it away.
  EXPECT_EQ(copy_file_synced(dir / "tmp", dir / "dst").error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(contents(dir / "dst"), "old");
}

}  // namespace

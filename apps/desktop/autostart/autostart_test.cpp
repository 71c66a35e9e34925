/*
 * Exercises the autostart entry on real files in temporary folders, with a fake environment,
 * program path and, where a test sets one, profile folder. The tests go from the path rules and
 * the disabling lines through the quoting of the Exec command to switching the entry, its
 * ownership by profile and the move from the old name. Quoting is judged from outside: GLib, run
 * in a Python process, parses the written entry and must give back the original arguments. The
 * machine therefore needs /usr/bin/python3 with the GLib bindings, and
 * /usr/bin/desktop-file-validate for the check of the whole file.
 */
#include "autostart/autostart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"
#include "testing/processes.hpp"

namespace marvek::desktop::autostart {
namespace {

namespace fs = std::filesystem;

// Stands in for the process. system() hands out functions that hold this object's address, so it
// must outlive each System made from it, and later changes to env or executable are seen by that
// System too. profile_dir stays unset, which reads as no profile folder.
struct FakeSystem {
  std::map<std::string, std::string> env;
  fs::path executable = "/opt/marvek/bin/marvek";

  System system() const {
    System s;
    s.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    s.executable = [this]() -> Result<fs::path, std::string> { return executable; };
    return s;
  }
};

// Makes missing parent folders and replaces existing text. A new file gets no execute bit unless
// asked for, which the PATH test relies on.
void write_file(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AutostartPath, HomeAndXdgConfigHomeRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;  // none: "HOME is not set"
  };
  // A relative or empty XDG_CONFIG_HOME falls back to HOME, while an absolute one works even
  // without HOME.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, "/home/u/.config/autostart/org.marvek.Marvek.desktop"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/cfg/autostart/org.marvek.Marvek.desktop"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}},
       "/home/u/.config/autostart/org.marvek.Marvek.desktop"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}},
       "/home/u/.config/autostart/org.marvek.Marvek.desktop"},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/autostart/org.marvek.Marvek.desktop"},
      {{}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},        // would write below the current folder
      {{{"HOME", "home/u"}}, std::nullopt},  // likewise
      {{{"HOME", ""}, {"XDG_CONFIG_HOME", "rel"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeSystem fake{c.env};
    auto path = entry_path(fake.system());
    if (c.expected) {
      ASSERT_TRUE(path) << *c.expected;
      EXPECT_EQ(path->string(), *c.expected);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error(), "HOME is not set");
      // The command is built before the path is sought; the fake's program path can be quoted, so
      // the HOME error is the one that comes out.
      EXPECT_EQ(set_enabled(true, fake.system()).error(), "HOME is not set");
      EXPECT_EQ(set_enabled(false, fake.system()).error(), "HOME is not set");
      EXPECT_EQ(migrate_old_entry(fake.system()).error(), "HOME is not set");
    }
  }
}

TEST(AutostartEnabled, LinesTable) {
  marvek::testing::TempDir dir;
  // The match is exact after trimming: spaces around the equals sign or another letter case do not
  // disable the entry, and an empty file has no line that does.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Desktop Entry]\nName=Marvek\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"  Hidden=true\t\n", false},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
      {"X-GNOME-Autostart-enabled=false", false},
      {"X-GNOME-Autostart-enabled=false\r\n", false},
      {"Hidden = true\n", true},
      {"hidden=true\n", true},
      {"Hidden=True\n", true},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"", true},
  };
  for (const auto& [text, enabled] : cases) {
    write_file(dir / "entry.desktop", text);
    EXPECT_EQ(is_enabled(dir / "entry.desktop"), enabled) << text;
  }
  EXPECT_FALSE(is_enabled(dir / "missing.desktop"));
  EXPECT_FALSE(is_enabled(dir.path()));  // a folder cannot be read as text
}

// GLib reads the entry: the key file's string unescaping, then the Exec parsing as GLib's
// launcher does it (shell words, then the "%%" field code).
std::vector<std::string> glib_exec_argv(const fs::path& entry) {
  // The script puts a NUL after each argument, a byte no argument can hold, so spaces and quotes
  // in the paths cannot blur where one ends.
  const std::string script =
      "import sys\n"
      "import gi\n"
      "gi.require_version('GLib', '2.0')\n"
      "from gi.repository import GLib\n"
      "k = GLib.KeyFile()\n"
      "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
      "ok, argv = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
      "for a in argv:\n"
      "    sys.stdout.buffer.write(a.replace('%%', '%').encode() + b'\\0')\n";
  const desktop::testing::Ran r =
      desktop::testing::run("/usr/bin/python3", {"-c", script, entry.string()}, {"LANG=C.UTF-8"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> argv;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    const std::size_t nul = r.out.find('\0', pos);
    argv.push_back(r.out.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return argv;
}

TEST(AutostartExec, PathsRoundTripThroughGlib) {
  marvek::testing::TempDir home;
  // The environment has no PATH, so the command is the quoted path. The names hold characters that
  // a shell or the Exec rules treat specially; the apostrophe needs no escape inside double
  // quotes.
  for (const std::string path :
       {"/opt/my marvek/marvek", "/opt/q\"uote/marvek", "/opt/$HOME/marvek", "/opt/`id`/marvek",
        "/opt/back\\slash/marvek", "/opt/100%/marvek", "/opt/it's/marvek",
        "/opt/all \" $ ` \\ % '/marvek"}) {
    FakeSystem fake{{{"HOME", home.path().string()}}, path};
    ASSERT_TRUE(set_enabled(true, fake.system())) << path;
    const fs::path entry = *entry_path(fake.system());
    EXPECT_EQ(glib_exec_argv(entry), (std::vector<std::string>{path, "--autostart"})) << path;
  }
  // The escapes themselves.
  FakeSystem blank{{}, "/opt/my marvek/%x"};
  // No HOME is needed, as exec_command does not look for the entry's folder. The percent sign
  // doubles, so %x is not taken as a field code.
  EXPECT_EQ(exec_command(blank.system()), "\"/opt/my marvek/%%x\"");

  // Started with a profile folder, a login start opens that profile, not the default one.
  for (const std::string folder : {"/home/u/my profile", "/p/all \" $ ` \\ % '"}) {
    FakeSystem fake{{{"HOME", home.path().string()}}, "/opt/marvek"};
    System s = fake.system();
    s.profile_dir = [folder] { return std::optional<fs::path>(folder); };
    ASSERT_TRUE(set_enabled(true, s)) << folder;
    EXPECT_EQ(glib_exec_argv(*entry_path(s)),
              (std::vector<std::string>{"/opt/marvek", "--profile-dir", folder, "--autostart"}))
        << folder;
  }
  System control = blank.system();
  // The line feed lies in the folder, not the program path, so profile_option reports it under its
  // own name.
  control.profile_dir = [] { return std::optional<fs::path>("/p/a\nb"); };
  EXPECT_EQ(profile_option(control).error(),
            "the profile folder cannot be written to an autostart entry");
}

TEST(AutostartExec, PathsThatCannotBeWritten) {
  FakeSystem control{{}, "/opt/a\nb/marvek"};
  EXPECT_EQ(exec_command(control.system()).error(),
            "the program path cannot be written to an autostart entry");
  // The literal is split because the hex escape would otherwise take the b as another digit.
  FakeSystem c1{{},
                "/opt/a\xc2\x85"
                "b"};  // U+0085
  EXPECT_EQ(exec_command(c1.system()).error(),
            "the program path cannot be written to an autostart entry");
  // The byte FF occurs in no UTF-8 text, so the validity check refuses it before any scalar is
  // decoded.
  FakeSystem bad{{}, "/opt/\xff/marvek"};
  EXPECT_EQ(exec_command(bad.system()).error(), "the program path is not valid UTF-8");
  FakeSystem lost{{}, ""};
  System s = lost.system();
  s.executable = []() -> Result<fs::path, std::string> {
    return fail(std::string("No such file or directory"));
  };
  EXPECT_EQ(exec_command(s).error(), "No such file or directory");
}

TEST(AutostartExec, TheBareNameOnlyWhenPathFindsThisProgram) {
  marvek::testing::TempDir dir;
  const fs::path self = dir / "install" / "marvek";
  write_file(self, "#!/bin/sh\n", true);
  write_file(dir / "other" / "marvek", "#!/bin/sh\n", true);
  write_file(dir / "plain" / "marvek", "not executable\n");
  fs::create_directories(dir / "linked");
  fs::create_symlink(self, dir / "linked" / "marvek");
  const std::string quoted = "\"" + self.string() + "\"";

  struct Case {
    std::optional<std::string> path;
    std::string expected;
  };
  // With "other" before "install" the lookup ends at the wrong program, so the quoted path is
  // expected; with "plain" before "install" the file lacks the execute bit and the search goes on.
  const std::vector<Case> cases = {
      {std::nullopt, quoted},
      {(dir / "install").string(), "marvek"},
      {"::" + (dir / "linked").string(), "marvek"},  // links followed, empty parts skipped
      {(dir / "other").string() + ":" + (dir / "install").string(), quoted},    // another program
      {(dir / "plain").string() + ":" + (dir / "install").string(), "marvek"},  // not runnable
      {(dir / "nowhere").string(), quoted},
  };
  for (const Case& c : cases) {
    FakeSystem fake{{}, self};
    if (c.path) fake.env["PATH"] = *c.path;
    EXPECT_EQ(exec_command(fake.system()), c.expected) << c.path.value_or("(unset)");
  }

  // Replaced while it runs (an upgrade): the entry names the path, where the new program is.
  FakeSystem replaced{{}, self.string() + " (deleted)"};
  // No file carries the name with the suffix, so the suffix is dropped and what remains is the
  // file written above; with PATH set, that file is then found by its bare name.
  EXPECT_EQ(exec_command(replaced.system()), quoted);
  replaced.env["PATH"] = (dir / "install").string();
  EXPECT_EQ(exec_command(replaced.system()), "marvek");
}

TEST(AutostartEntry, OnWritesAValidEntryAndOffRemovesItTwice) {
  marvek::testing::TempDir home;
  FakeSystem fake{{{"HOME", home.path().string()}}, "/opt/my marvek/marvek"};
  ASSERT_TRUE(set_enabled(true, fake.system()));
  const fs::path entry = *entry_path(fake.system());
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Marvek\nComment=Voice and text chat\n"
            "Exec=\"/opt/my marvek/marvek\" --autostart\nIcon=org.marvek.Marvek\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(is_enabled(entry));
  const desktop::testing::Ran valid =
      desktop::testing::run("/usr/bin/desktop-file-validate", {entry.string()}, {});
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out, "");

  // Turning it on again replaces the entry whole.
  write_file(entry, "Hidden=true\n");
  // The entry held only Hidden=true; had that line survived the write, is_enabled would still be
  // false.
  ASSERT_TRUE(set_enabled(true, fake.system()));
  EXPECT_TRUE(is_enabled(entry));

  ASSERT_TRUE(set_enabled(false, fake.system()));
  EXPECT_FALSE(fs::exists(entry));
  // Nothing is left to remove: the unreadable entry counts as this profile's, unlink gives ENOENT,
  // and that is success.
  EXPECT_TRUE(set_enabled(false, fake.system()));
}

// The entry is one file. Another profile's switch showed it as its own, and turning that off
// removed the entry the first profile had made.
TEST(AutostartEntry, EachProfileSeesAndRemovesOnlyAnEntryThatStartsIt) {
  marvek::testing::TempDir home;
  FakeSystem fake{{{"HOME", home.path().string()}}, "/opt/marvek"};
  const auto with_profile = [&](std::optional<fs::path> folder) {
    System s = fake.system();
    s.profile_dir = [folder] { return folder; };
    return s;
  };
  const System p = with_profile("/home/u/p");
  const System q = with_profile("/home/u/q");
  const System plain = with_profile(std::nullopt);
  // The path does not depend on the profile, so p, q and plain share this one file.
  const fs::path entry = *entry_path(p);
  // The Exec line now ends in --profile-dir "/home/u/q" --autostart. The check for p looks for its
  // own folder there, and the one for plain refuses a line that has the option at all.
  ASSERT_TRUE(set_enabled(true, q));
  EXPECT_TRUE(is_enabled_here(entry, q));
  EXPECT_FALSE(is_enabled_here(entry, p));
  EXPECT_FALSE(is_enabled_here(entry, plain));
  ASSERT_TRUE(set_enabled(false, p));
  ASSERT_TRUE(set_enabled(false, plain));
  EXPECT_TRUE(is_enabled_here(entry, q));  // still there, still q's
  // Turning it on elsewhere takes it over.
  ASSERT_TRUE(set_enabled(true, plain));
  EXPECT_TRUE(is_enabled_here(entry, plain));
  // The new line has no profile option, so q's ending no longer matches.
  EXPECT_FALSE(is_enabled_here(entry, q));
  ASSERT_TRUE(set_enabled(false, plain));
  EXPECT_FALSE(fs::exists(entry));
}

TEST(AutostartMigration, Cases) {
  struct Case {
    std::optional<std::string> old_entry;  // none: no old entry
    std::optional<std::string> current;    // none: no current entry
    bool current_after;
    std::optional<std::string> current_text;  // what the current entry holds afterwards
  };
  const std::string written = entry_text("\"/opt/marvek\"");
  // An enabled old entry creates the current one only when there is none; "mine" shows that an
  // existing one is not rewritten. The first row has nothing to move, and the third only drops the
  // old file.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, std::nullopt},
      {"[Desktop Entry]\n", std::nullopt, true, written},
      {"Hidden=true\n", std::nullopt, false, std::nullopt},
      {"[Desktop Entry]\n", "mine\n", true, "mine\n"},
      {"Hidden=true\n", "mine\n", true, "mine\n"},
  };
  for (const Case& c : cases) {
    marvek::testing::TempDir home;
    FakeSystem fake{{{"HOME", home.path().string()}}, "/opt/marvek"};
    const fs::path entry = *entry_path(fake.system());
    const fs::path old = entry.parent_path() / "marvuke.desktop";
    if (c.old_entry) write_file(old, *c.old_entry);
    if (c.current) write_file(entry, *c.current);
    ASSERT_TRUE(migrate_old_entry(fake.system()));
    // symlink_status does not follow links, so a dangling link left behind would be noticed;
    // exists on the path alone would miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_EQ(fs::exists(entry), c.current_after);
    if (c.current_text) {
      EXPECT_EQ(read_file(entry), *c.current_text);
    }
  }

  // A dangling link as the old entry: disabled (unreadable), and removed.
  marvek::testing::TempDir home;
  FakeSystem fake{{{"HOME", home.path().string()}}, "/opt/marvek"};
  const fs::path entry = *entry_path(fake.system());
  fs::create_directories(entry.parent_path());
  // lstat finds the link although its target is missing, so the migration does not return early.
  fs::create_symlink(home / "nowhere", entry.parent_path() / "marvuke.desktop");
  ASSERT_TRUE(migrate_old_entry(fake.system()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry.parent_path() / "marvuke.desktop")));
  EXPECT_FALSE(fs::exists(entry));

  // When the new entry cannot be written, the old one stays.
  marvek::testing::TempDir locked;
  // The line feed in the program path makes exec_command fail, so migrate_old_entry returns before
  // its unlink.
  FakeSystem bad{{{"HOME", locked.path().string()}}, "/opt/a\nb"};
  const fs::path bad_old = *entry_path(bad.system());
  write_file(bad_old.parent_path() / "marvuke.desktop", "[Desktop Entry]\n");
  EXPECT_FALSE(migrate_old_entry(bad.system()));
  EXPECT_TRUE(fs::exists(bad_old.parent_path() / "marvuke.desktop"));
}

}  // namespace
}  // namespace marvek::desktop::autostart

// The window-less subcommands of the built marvek, run from a folder of their own that holds the
// program (linked or copied) beside stand-in workers, under real prlimit and bwrap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::Ran;

// Runs the program as a child process and checks the exit code, output and error text of its
// subcommands. The fixture gives each test a folder with the program and its workers side by side,
// and a separate home to which the HOME and XDG variables point. marvek() starts the program with
// that environment, and home_is_empty() afterwards shows whether it left anything behind. Tests
// vary the conditions by replacing a worker or by passing another PATH.
const fs::path kBin = MARVEK_BIN_DIR;
const fs::path kBuild = fs::path(MARVEK_BIN_DIR).parent_path();

void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

class Subcommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the targets below would be relative and land in the current directory.
    ASSERT_FALSE(dir_.path().empty());
    place(kBin / "marvek", dir_ / "marvek");
    // One binary plays the probe and two of the workers; its output tells them apart by the
    // arguments it was given.
    const fs::path stand_in = kBuild / "tests" / "desktop" / "marvek-sandboxed-stand-in";
    place(stand_in, dir_ / "probe");
    place(stand_in, dir_ / "marvek-media-worker");
    place(stand_in, dir_ / "marvek-transfer-worker");
    place(kBuild / "tests" / "host" / "marvek-fake-content-worker", dir_ / "marvek-content-worker");
  }

  // The config, data, state and cache folders are named but not created, so a program that makes
  // one of them is noticed by home_is_empty().
  std::vector<std::string> env(const std::string& path = "/usr/bin:/bin") const {
    return {"PATH=" + path,
            "HOME=" + home_.path().string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + home_.path().string()};
  }
  // The path argument becomes the program's PATH, which lets a test hide tools from it.
  Ran marvek(std::vector<std::string> args, const std::string& path = "/usr/bin:/bin") {
    return testing::run((dir_ / "marvek").string(), std::move(args), env(path));
  }
  std::string probe() const { return (dir_ / "probe").string(); }
  // Folders count as well as files, so this suits only tests that put nothing into home_
  // themselves.
  bool home_is_empty() const { return fs::is_empty(home_.path()); }

  // Given the build folder, since the hard links of place() work only within one file system.
  marvek::testing::TempDir dir_{kBuild};
  marvek::testing::TempDir home_;
};

TEST_F(Subcommands, TheProbesStatus) {
  const Ran zero = marvek({"sandbox-probe", probe(), "exit", "0"});
  EXPECT_EQ(zero.code, 0) << zero.err;
  EXPECT_EQ(zero.err, "");

  const Ran three = marvek({"sandbox-probe", probe(), "exit", "3"});
  // The probe's own status is not passed on: 3 becomes 1 with a fixed message, while media-sandbox
  // below returns its worker's 7 as it is.
  EXPECT_EQ(three.code, 1);
  EXPECT_EQ(three.err, "Error: \"sandbox probe failed\"\n");
  EXPECT_TRUE(home_is_empty());
}

TEST_F(Subcommands, TheProbesCpuLimitIsFiveSeconds) {
  const Ran spun = marvek({"sandbox-probe", probe(), "spin"});
  EXPECT_EQ(spun.code, 1);
  EXPECT_EQ(spun.err, "Error: \"sandbox probe failed\"\n");
}

TEST_F(Subcommands, TheProbesArgumentsPassUnchanged) {
  const Ran echoed = marvek({"sandbox-probe", probe(), "echo", "-x", "--y=1", "a b", ""});
  EXPECT_EQ(echoed.code, 0) << echoed.err;
  // One line for each word: "a b" stays whole, and the empty last argument gives the blank line at
  // the end.
  EXPECT_EQ(echoed.out, "-x\n--y=1\na b\n\n");
}

TEST_F(Subcommands, TheWorkersStatusIsThePrograms) {
  const Ran live = marvek({"media-sandbox"});
  EXPECT_EQ(live.code, 7) << live.err;
  // Without an option the worker is started with --live.
  EXPECT_EQ(live.out, "media --live\n");  // the worker's words only
  EXPECT_THAT(live.err, ::testing::Not(HasSubstr("Error")));

  const Ran call = marvek({"media-sandbox", "--call-audio"});
  EXPECT_EQ(call.code, 7) << call.err;
  EXPECT_EQ(call.out, "media --call-audio\n");
  EXPECT_TRUE(home_is_empty());
}

TEST_F(Subcommands, TheTransferSandboxBindsOnlyAGivenFile) {
  const Ran without = marvek({"transfer-sandbox"});
  EXPECT_EQ(without.code, 0) << without.err;
  EXPECT_EQ(without.out, "transfer; input no\n");

  const fs::path offered = home_ / "offered.bin";
  std::ofstream(offered) << "bytes";
  // The worker sees the file as /input and gets that path in place of the real one, so the output
  // does not contain the name in home_.
  const Ran with = marvek({"transfer-sandbox", "--file", offered.string()});
  EXPECT_EQ(with.code, 0) << with.err;
  EXPECT_EQ(with.out, "transfer --file /input; input yes\n");
}

TEST_F(Subcommands, WithoutBwrapNothingStarts) {
  // This folder becomes the whole PATH, so prlimit is found and bwrap is not.
  const fs::path tools = home_ / "tools";
  fs::create_directory(tools);
  fs::create_symlink("/usr/bin/prlimit", tools / "prlimit");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"sandbox-probe", probe(), "echo", "ran"},
        std::vector<std::string>{"media-sandbox"}, std::vector<std::string>{"transfer-sandbox"}}) {
    // args is passed as a copy, because the messages below still read args[0].
    const Ran r = marvek(args, tools.string());
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_THAT(r.err, HasSubstr("bwrap")) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

TEST_F(Subcommands, RenderPrintsOneLineOfJson) {
  const fs::path profile = home_ / "profile";
  const Ran r = marvek({"--profile-dir", profile.string(), "render", "hello"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\"blocks\":[")) << r.out;
  // One newline in all, and the check below puts it at the very end, so the JSON itself has no
  // line breaks.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_THAT(r.out, HasSubstr("\"hello\""));
  // Rendering does not create the profile folder, even when it is named on the command line.
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(home_is_empty());

  // A worker that answers wrongly prints nothing and fails.
  const Ran refused = marvek({"render", "refuse:no"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("Error: "));

  // Without the worker beside the program.
  fs::remove(dir_ / "marvek-content-worker");
  const Ran missing = marvek({"render", "hello"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
}

// The same subcommand with the real content worker beside the program: Markdown with a
// highlighted code block and a formula, printed as the worker's document.
TEST_F(Subcommands, RenderWithTheRealWorkerPrintsItsDocument) {
  // Must go first: neither the link nor the copy in place() replaces an existing file.
  fs::remove(dir_ / "marvek-content-worker");
  place(kBin / "marvek-content-worker", dir_ / "marvek-content-worker");
  const Ran r = marvek({"render", "**hi** $x^2$\n\n```python\ndef f():\n    pass\n```"});
  // Fatal, because parsing the output of a failed run would throw and hide the error text.
  ASSERT_EQ(r.code, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  const auto& blocks = json.at("blocks");
  ASSERT_EQ(blocks.size(), 3u) << r.out;
  // The bold markers are gone from the text, but the formula keeps its dollar signs.
  EXPECT_EQ(blocks[0].at("text"), "hi $x^2$");
  const auto& spans = blocks[0].at("spans");
  ASSERT_EQ(spans.size(), 2u) << r.out;
  // The bold span covers "hi", so it ends at 2; the formula has a span of its own.
  EXPECT_EQ(spans[0].at("end"), 2);
  EXPECT_EQ(spans[0].at("style").at("bold"), true);
  EXPECT_EQ(spans[1].at("math"), "x^2");
  EXPECT_EQ(blocks[1].at("kind"), "break");
  EXPECT_EQ(blocks[2].at("kind"), "code");
  EXPECT_EQ(blocks[2].at("language"), "python");
  // Coloured by the highlighter: the keyword in its own run, in another colour than the name.
  std::string text;
  // These stay null unless a run's text is exactly the word. A run such as "def " with its space
  // would not match, and the null checks below would fail.
  nlohmann::json keyword;
  nlohmann::json name;
  nlohmann::json second_keyword;
  for (const auto& run : blocks[2].at("runs")) {
    text += run.at("text").get<std::string>();
    if (run.at("text") == "def") keyword = run.at("foreground");
    if (run.at("text") == "f") name = run.at("foreground");
    if (run.at("text") == "pass") second_keyword = run.at("foreground");
  }
  // 17 is 8 for "def f():", 1 for the newline and 8 for the indented "pass"; anything after that
  // is ignored.
  EXPECT_EQ(text.substr(0, 17), "def f():\n    pass");
  ASSERT_FALSE(keyword.is_null()) << r.out;
  ASSERT_FALSE(name.is_null()) << r.out;
  EXPECT_NE(keyword, name);
  // Both keywords share a colour, so colours follow the kind of word and not its position.
  EXPECT_EQ(keyword, second_keyword);
  EXPECT_TRUE(home_is_empty());
}

}  // namespace
}  // namespace marvek::desktop

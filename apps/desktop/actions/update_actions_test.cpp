/*
 * Runs the install and restart actions inside real Desktop updates. The install tests use a
 * counting spawner first, then the real task, whose answer is read from the Desktop's event
 * channel. The restart tests start real child processes from a small shell script in the fixture's
 * folder, which writes down the arguments it was given. Each started pid is kept in the fixture
 * until tear-down, because the action itself does not wait for its child.
 */
#include "actions/update_actions.hpp"

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "actions/action_fixture.hpp"
#include "base/runtime.hpp"

namespace marvek::desktop::actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateActions : public testing::ActionTest {
 protected:
  state::AvailableUpdate offered() {
    state::AvailableUpdate update;
    update.version.major = 1;
    update.version.minor = 2;
    update.notes = "notes";
    return update;
  }
  // A program that writes each of its arguments on a line of `out`, then a last line "end".
  fs::path argv_writer(const fs::path& out) {
    const fs::path program = root_.path() / "writer.sh";
    // The script collects its output in a ".part" file and renames it as the last step, so the
    // final name appears only with complete content. Writing straight to `out` would let wait_for
    // read a half-written list.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                           << out.string() << ".part\necho end >> " << out.string() << ".part\nmv "
                           << out.string() << ".part " << out.string() << "\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  // Polls for up to 500 rounds of 10 ms, about five seconds. If the file never appears the stream
  // fails to open and the result is an empty string, which then fails the caller's comparison
  // instead of hanging the test.
  static std::string wait_for(const fs::path& out) {
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The real start, remembering the pid so that the test reaps the child it caused.
  RestartSystem::Start recording_start() {
    return [this](const fs::path& program, const std::vector<std::string>& arguments) {
      auto pid = start_detached(program, arguments);
      if (pid) started_.push_back(*pid);
      return pid;
    };
  }
  // Blocks until each started script has exited. Without it the finished children would stay as
  // zombies of the test process.
  void TearDown() override {
    for (pid_t pid : started_) ::waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> started_;
};

TEST_F(UpdateActions, TwoQuickClicksStartOneInstallationAndACheckResultChangesNothing) {
  int spawned = 0;
  std::optional<state::AvailableUpdate> given;
  const InstallSpawner spawn = [&](state::Desktop&, state::AvailableUpdate update) {
    ++spawned;
    given = std::move(update);
  };
  run([&](state::Desktop& d, auto& cx) {
    d.update_status = offered();
    // The first call takes the offer and turns the status to Downloading, so the second finds
    // nothing available and must not reach `spawn`.
    start_install(d, cx, spawn);
    start_install(d, cx, spawn);
  });
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(given, offered());
  const auto* downloading =
      std::get_if<state::update_status::Downloading>(&desktop().update_status);
  ASSERT_NE(downloading, nullptr);
  EXPECT_EQ(downloading->done, 0u);
  EXPECT_EQ(downloading->total, 0u);

  // The second click, and a click in every other state, still asks for a frame.
  EXPECT_TRUE(notifies([&](state::Desktop& d, auto& cx) { start_install(d, cx, spawn); }));
  EXPECT_EQ(spawned, 1);
}

TEST_F(UpdateActions, TheRealInstallationTaskReportsBackThroughTheEventChannel) {
  runtime::Runtime rt;
  auto [tx, rx] = sync::channel<state::DesktopEvent>(4);
  run([&](state::Desktop& d, auto& cx) {
    d.runtime = &rt;
    d.desktop_events = tx;
    d.update_status = offered();
    start_install(d, cx);
  });
  // Waits for the task on the runtime to send its report; the channel has to exist before
  // start_install, which clones the Desktop's sender.
  auto event = sync::recv_blocking(rx);
  ASSERT_TRUE(event);
  const auto* update = std::get_if<state::desktop_event::Update>(&*event);
  ASSERT_NE(update, nullptr);
  const auto* failed = std::get_if<state::update_report::InstallFailed>(&update->report);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "this installation does not update itself");
  // The Desktop outlives this test body while `rt` is a local, so the pointer and the sender are
  // taken back before `rt` is destroyed.
  run([](state::Desktop& d, auto&) {
    d.desktop_events.reset();
    d.runtime = nullptr;
  });
}

TEST_F(UpdateActions, RestartRelaunchesWithExactlyTheRecordedProfile) {
  struct Case {
    std::optional<fs::path> folder;
    std::string expected;
  };
  // The space in the folder shows that it travels as one argument: split at the space it would
  // give two lines instead of "/tmp/some profile".
  for (const Case& c :
       {Case{fs::path("/tmp/some profile"), "--profile-dir\n/tmp/some profile\nend\n"},
        Case{std::nullopt, "end\n"}}) {
    const fs::path out = root_.path() / (c.folder ? "with.txt" : "without.txt");
    StartupProfile startup;
    ASSERT_TRUE(startup.record(c.folder));
    int quits = 0;
    const RestartSystem system{[&]() -> Result<fs::path, IoError> { return argv_writer(out); },
                               &startup, [&] { ++quits; }, recording_start()};
    run([&](state::Desktop& d, auto& cx) {
      d.update_status = state::update_status::Installed{};
      restart_program(d, cx, system);
    });
    EXPECT_EQ(wait_for(out), c.expected);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(std::holds_alternative<state::update_status::Installed>(desktop().update_status));
  }
}

TEST_F(UpdateActions, AFailedRestartKeepsTheProgramRunningWithTheFailureText) {
  StartupProfile recorded;
  // Recording "no folder" still counts as recorded, which sets it apart from `unrecorded`, where
  // restart_program must refuse.
  ASSERT_TRUE(recorded.record(std::nullopt));
  StartupProfile unrecorded;
  const auto no_path = []() -> Result<fs::path, IoError> {
    return fail(IoError(IoErrorKind::NotFound, "no executable path"));
  };
  // Here the path lookup succeeds and the start itself fails, so the expected text is that of
  // ENOENT.
  const auto missing = [this]() -> Result<fs::path, IoError> {
    return root_.path() / "no-such-program";
  };
  const auto present = [this]() -> Result<fs::path, IoError> {
    return argv_writer(root_.path() / "x");
  };
  struct Case {
    std::function<Result<fs::path, IoError>()> path;
    const StartupProfile* startup;
    std::string text;
  };
  for (const Case& c : {Case{no_path, &recorded, "no executable path"},
                        Case{present, &unrecorded, "the startup profile was not recorded"},
                        Case{missing, &recorded, IoError::from_errno(ENOENT).message()}}) {
    int quits = 0;
    run([&](state::Desktop& d, auto& cx) {
      d.update_status = state::update_status::Installed{};
      restart_program(d, cx, RestartSystem{c.path, c.startup, [&] { ++quits; }, recording_start()});
    });
    EXPECT_EQ(quits, 0);
    const auto* failed = std::get_if<state::update_status::Failed>(&desktop().update_status);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, c.text);
  }
}

}  // namespace
}  // namespace marvek::desktop::actions

/*
 * Runs the entire program in a child process, ends it with SIGTERM and then tries to save a file.
 * The child reports through its exit status: 0 when the save was refused with the expected message
 * and left no file, other numbers for each way of going wrong.
 */
#include "main/run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "support/temp_dir.hpp"

namespace marvek::desktop {
namespace {

using namespace std::chrono_literals;

// The whole start on the offscreen platform, ended by SIGTERM; afterwards the save gate is shut.
int run_then_save(const std::filesystem::path& home) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  // Once the application exists the signal streams do too.
  std::thread terminate([] {
    while (QCoreApplication::instance() == nullptr) std::this_thread::sleep_for(10ms);
    // The application object exists before its loop runs, so this pause gives the start-up time to
    // get further.
    std::this_thread::sleep_for(300ms);
    ::kill(::getpid(), SIGTERM);
  });
  const std::string profile = (home / "profile").string();
  const char* argv[] = {"marvek", "--profile-dir", profile.c_str(), nullptr};
  const int status = program_main(3, const_cast<char**>(argv));
  terminate.join();
  // Shifted by 10 to keep a failed run apart from the results 2 and 3 below.
  if (status != 0) return 10 + status;
  const std::string text = "{}";
  auto saved = files::write_atomic(
      home / "late.json",
      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (saved || saved.error().message() != "Marvek is quitting and saves no more files") return 2;
  return std::filesystem::exists(home / "late.json") ? 3 : 0;
}

TEST(ProgramMain, ASaveAfterRunReturnedIsRefused) {
  // This style starts the test binary afresh for the child, so the changed environment and the
  // closed save gate stay out of other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  marvek::testing::TempDir home;
  EXPECT_EXIT(std::_Exit(run_then_save(home.path())), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marvek::desktop

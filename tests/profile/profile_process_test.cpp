// The profile against a second process: the start-up lock held elsewhere, two openers at once,
// and a writer killed in the middle of its atomic replacements.

#include "profile_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/files.hpp"
#include "session/profile/lock.hpp"
#include "session/profile/open.hpp"
#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::profile_test;
using namespace marvek::session::layout;
using namespace marvek::session::layout::testing;
using namespace std::chrono_literals;

long long stamp_of(const std::string& line) { return std::stoll(line.substr(line.find(' ') + 1)); }

TEST(ProfileProcess, ALockHeldByAnotherProcessIsWaitedForThenTaken) {
  TempDir dir;
  const fs::path lock_file = dir / "identity.lock";
  auto holder = start_helper({"hold-lock", lock_file.native()});
  ASSERT_TRUE(holder);
  ASSERT_EQ(read_line(holder->stdout.get()), "locked");

  auto refused = try_lock_profile(lock_file, {300ms, 50ms});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IoError(IoErrorKind::WouldBlock, "another Marvek holds it"));

  // Closing the holder's input ends it and frees the lock; the waiter takes it at its next try.
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    holder->stdin.reset();
  });
  const auto start = std::chrono::steady_clock::now();
  auto taken = try_lock_profile(lock_file, {5s, 50ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  ASSERT_TRUE(taken) << taken.error().debug();
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 3s);
  EXPECT_TRUE(wait_exit(holder->child));
}

TEST(ProfileProcess, ASecondOpenerWaitsForTheFirst) {
  TempDir dir;
  const std::string profile = (dir / "p").native();
  auto first = start_helper({"open", profile, "500"});
  ASSERT_TRUE(first);
  auto first_migrating = read_line(first->stdout.get());
  ASSERT_TRUE(first_migrating && first_migrating->starts_with("migrating "));

  auto second = start_helper({"open", profile, "0"});
  ASSERT_TRUE(second);
  auto second_migrating = read_line(second->stdout.get());
  auto second_opened = read_line(second->stdout.get());
  auto first_opened = read_line(first->stdout.get());
  ASSERT_TRUE(second_migrating && second_opened && first_opened);
  ASSERT_TRUE(second_migrating->starts_with("migrating ")) << *second_migrating;
  ASSERT_TRUE(second_opened->starts_with("opened ")) << *second_opened;
  ASSERT_TRUE(first_opened->starts_with("opened ")) << *first_opened;
  // The second one got to its migration only after the first had held the lock for its 500 ms.
  EXPECT_GE(stamp_of(*second_migrating), stamp_of(*first_migrating) + 500);
  EXPECT_TRUE(wait_exit(first->child));
  EXPECT_TRUE(wait_exit(second->child));
}

TEST(ProfileProcess, AKilledWriterNeverLeavesATornOrMissingFile) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  const std::string long_content(20'000, 'a');
  const std::string short_content = std::string("short ") + std::string(10, 'b');
  ASSERT_TRUE(files::write_atomic(file, as_bytes(short_content)));
  // One replacement takes a few milliseconds (two flushes), so the kills land all over it.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay_us(0, 15'000);
  int saw_long = 0, saw_short = 0;
  for (int round = 0; round < 300; ++round) {
    auto writer = start_helper({"write-loop", file.native()});
    ASSERT_TRUE(writer);
    ASSERT_EQ(read_line(writer->stdout.get()), "ready") << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(writer->child.kill());
    ASSERT_TRUE(wait_exit(writer->child));
    auto read = files::read_limited(file, 1 << 20);
    ASSERT_TRUE(read) << "round " << round << ": " << read.error().debug();
    const std::string_view text = as_text(*read);
    if (text == long_content) {
      ++saw_long;
    } else if (text == short_content) {
      ++saw_short;
    } else {
      FAIL() << "round " << round << ": torn file of " << text.size() << " bytes";
    }
  }
  // Both contents were seen, so the kills landed in the middle of the loop.
  EXPECT_GT(saw_long, 0);
  EXPECT_GT(saw_short, 0);
}

}  // namespace

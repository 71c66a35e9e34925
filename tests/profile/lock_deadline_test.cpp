// The real start-up lock deadline: a lock that another process keeps is given up after 30 s.

#include <gtest/gtest.h>

#include <chrono>

#include "profile_process.hpp"
#include "session/profile/lock.hpp"
#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::profile_test;
using namespace marvek::session::layout;
using namespace marvek::session::layout::testing;
using namespace std::chrono_literals;

// A helper process takes the lock file and keeps it while this process asks for the same lock with
// the default timing. Reading the helper's "locked" line first is essential, or this process could
// find the lock still free. Closing the helper's input at the end lets it leave its read loop and
// exit.
TEST(ProfileLockDeadline, ThirtySecondsThenAnotherMarvekHoldsIt) {
  TempDir dir;
  const fs::path lock_file = dir / "identity.lock";
  auto holder = start_helper({"hold-lock", lock_file.native()});
  ASSERT_TRUE(holder);
  ASSERT_EQ(read_line(holder->stdout.get()), "locked");
  const auto start = std::chrono::steady_clock::now();
  auto refused = try_lock_profile(lock_file);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IoError(IoErrorKind::WouldBlock, "another Marvek holds it"));
  EXPECT_GE(waited, 30s);
  EXPECT_LT(waited, 32s);
  holder->stdin.reset();
  EXPECT_TRUE(wait_exit(holder->child));
}

}  // namespace

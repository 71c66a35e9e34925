/*
 * Checks try_lock_profile on real files: a free lock, a held one, and names that cannot be opened.
 * Two handles in one process already conflict, so no second process is needed.
 */
#include "session/profile/lock.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "session/profile/test_support.hpp"

namespace {

using namespace marvek;
using namespace marvek::session::layout;
using namespace marvek::session::layout::testing;
using namespace std::chrono_literals;

TEST(ProfileLock, AFreeLockIsTakenAtOnceAndItsFileStays) {
  TempDir dir;
  const fs::path file = dir / "identity.lock";
  const auto start = std::chrono::steady_clock::now();
  {
    auto lock = try_lock_profile(file);
    ASSERT_TRUE(lock) << lock.error().debug();
  }
  // The default retry sleep is 50 ms, so finishing sooner shows that the first attempt succeeded
  // without sleeping.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(names_in(dir.path()) == std::vector<std::string>{"identity.lock"});
  // Closing released it.
  EXPECT_TRUE(try_lock_profile(file, {0ms, 1ms}));
}

TEST(ProfileLock, ASecondHandleInTheSameProcessWaitsAndGivesUp) {
  TempDir dir;
  const fs::path file = dir / "identity.lock";
  auto first = try_lock_profile(file);
  ASSERT_TRUE(first);
  const auto start = std::chrono::steady_clock::now();
  // Attempts fall at about 0, 50, 100, 150 and 200 ms; the last one finds the deadline reached and
  // gives up.
  auto second = try_lock_profile(file, {200ms, 50ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), IoError(IoErrorKind::WouldBlock, "another Marvek holds it"));
  EXPECT_GE(waited, 200ms);
  // Closing the first handle releases the lock, so the same call now succeeds.
  first->reset();
  EXPECT_TRUE(try_lock_profile(file, {200ms, 50ms}));
}

TEST(ProfileLock, OpenErrorsAreTheSystems) {
  TempDir dir;
  EXPECT_EQ(try_lock_profile(dir / "missing" / "identity.lock").error().kind(),
            IoErrorKind::NotFound);
  // The explicit length 3 keeps the NUL byte in the name; a plain literal would end at it.
  EXPECT_EQ(try_lock_profile(std::string("a\0b", 3)).error().kind(), IoErrorKind::InvalidInput);
}

}  // namespace

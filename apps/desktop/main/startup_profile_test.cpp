#include "main/startup_profile.hpp"

#include <gtest/gtest.h>

namespace marvek::desktop {
namespace {

TEST(StartupProfile, MadeAbsoluteLexicallyAndRecordedOnce) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(make_absolute("p/../q"), cwd / "p/../q");  // ".." stays, no link is resolved
  EXPECT_EQ(make_absolute("/a/b"), std::filesystem::path("/a/b"));
  auto empty = make_absolute("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "cannot make an empty path absolute");

  StartupProfile record;
  EXPECT_FALSE(record.recorded());
  ASSERT_TRUE(record.record(std::nullopt));
  auto again = record.record(std::filesystem::path("/x"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the startup profile was already recorded");
  const auto kept = record.recorded();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);  // the first record (no folder) stays
}

}  // namespace
}  // namespace marvek::desktop

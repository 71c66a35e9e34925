#include "base/secret_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace marvek {
namespace {

bool zeroed(const std::string& s) {
  return std::all_of(s.data(), s.data() + s.capacity(), [](char c) { return c == 0; });
}

TEST(SecretText, WhatItTakesOverIsLeftWipedBehind) {
  // A short text is copied out of the string's own buffer, a long one taken with its buffer;
  // either way nothing of it stays in the string it came from.
  for (const std::string& text : {std::string("ABCD"), std::string(69, 'K')}) {
    std::string source = text;
    SecretText secret(std::move(source));
    EXPECT_EQ(secret.view(), text);
    EXPECT_TRUE(zeroed(source)) << text.size();

    SecretText moved(std::move(secret));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): checking the wipe
    SecretText assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), text);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
  }
}

}  // namespace
}  // namespace marvek

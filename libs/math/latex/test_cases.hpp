#pragma once

// A table of LaTeX formulas with the markup or the error text each must give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "math/latex/entry.hpp"

namespace marvek::math::latex::testing {

struct Case {
  std::string latex;
  std::string expected;  // the markup, or the error text when `error` is set
  bool error = false;
};

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto result = to_typst(c.latex);
    if (c.error) {
      ASSERT_FALSE(result) << c.latex << " gave " << *result;
      EXPECT_EQ(result.error().message(), c.expected) << c.latex;
    } else {
      ASSERT_TRUE(result) << c.latex << ": " << result.error().message();
      EXPECT_EQ(*result, c.expected) << c.latex;
    }
  }
}

}  // namespace marvek::math::latex::testing

/*
 * Checks that narrow_volume turns a stored double into the nearest float, including underflow,
 * overflow, infinities and NaN.
 */
#include "storage/server/listeners/channel_listeners.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marvek::storage::server {
namespace {

TEST(ListenerVolume, NarrowsToTheNearestFloat) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The largest float is 2^128 - 2^104, so the half-way point to 2^128 lies 2^103 above it.
  const struct {
    double stored;
    float expected;
  } cases[] = {
      {0.1, 0.1f},
      {static_cast<double>(0.1f), 0.1f},
      {-0.0, -0.0f},
      {1e-50, 0.0f},
      {double{kMax} + 0x1p102, kMax},  // below the half-way point
      {double{kMax} + 0x1p103, kInf},  // the tie goes to the even neighbour, the infinity
      {-1e300, -kInf},
      {std::numeric_limits<double>::infinity(), kInf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(narrow_volume(c.stored), c.expected) << c.stored;
  }
  // NaN compares unequal even to itself, so it can't be a row in the table.
  EXPECT_TRUE(std::isnan(narrow_volume(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace marvek::storage::server

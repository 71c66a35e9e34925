#include "session/connection/wait_outcome.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace marvek::session::connection {
namespace {

TEST(WaitOutcome, OnlyTheWinnersExceptionIsRethrown) {
  const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  const auto cancelled = std::make_exception_ptr(std::runtime_error("cancelled"));
  // Every branch may win, not only the sleep.
  for (std::size_t winner = 0; winner < 5; ++winner) {
    std::exception_ptr errors[5] = {cancelled, cancelled, cancelled, cancelled, cancelled};
    errors[winner] = boom;
    try {
      rethrow_winner(winner, {errors[0], errors[1], errors[2], errors[3], errors[4]});
      ADD_FAILURE() << "branch " << winner << " threw, the wait did not";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "boom") << winner;
    }
  }
  // A winner that ended normally: the losers' cancellations stay behind.
  EXPECT_NO_THROW(rethrow_winner(1, {cancelled, nullptr, cancelled}));
}

}  // namespace
}  // namespace marvek::session::connection

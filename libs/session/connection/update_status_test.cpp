/*
 * Checks how the update status follows a policy's minimum version, its start date and its
 * recommended version, with an explicit time and with a manual clock.
 */
#include "session/connection/update_status.hpp"

#include <gtest/gtest.h>

namespace marvek::session::connection {
namespace {

TEST(UpdateStatus, PolicyStatus) {
  using Kind = policy::ClientUpdateStatus::Kind;
  // The clock's wall time (2026) is before the required-from date of 2033.
  runtime::ManualClock clock;
  EXPECT_FALSE(policy_status_now(std::nullopt, clock));
  proto::Policy p;
  EXPECT_EQ(policy_status_now(p, clock)->kind, Kind::Current);
  p.minimum_client = 0x0000'0004'0000'0000;  // 0.4.0
  p.minimum_client_from = 2'000'000'000;
  // One millisecond before the date, which still counts as the second 1'999'999'999; the next line
  // is the date itself, which is already included.
  EXPECT_EQ(policy_update_status(p, 1'999'999'999'999).kind, Kind::RequiredFrom);
  EXPECT_EQ(policy_update_status(p, 2'000'000'000'000).kind, Kind::Required);
  EXPECT_EQ(policy_status_now(p, clock)->kind, Kind::RequiredFrom);
  p.minimum_client = 0x0000'0003'0000'0000;  // 0.3.0: this version
  // This is 0.3.1, above the program's 0.3.0.
  p.recommended_client = 0x0000'0003'0001'0000;
  EXPECT_EQ(policy_update_status(p, 0).kind, Kind::Recommended);
}

}  // namespace
}  // namespace marvek::session::connection

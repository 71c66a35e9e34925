#include "session/connection/update_status.hpp"

#include <gtest/gtest.h>

namespace marvek::session::connection {
namespace {

TEST(UpdateStatus, PolicyStatus) {
  using Kind = policy::ClientUpdateStatus::Kind;
  EXPECT_FALSE(policy_status_now(std::nullopt));
  proto::Policy p;
  EXPECT_EQ(policy_status_now(p)->kind, Kind::Current);
  p.minimum_client = 0x0000'0004'0000'0000;  // 0.4.0
  p.minimum_client_from = 2'000'000'000;
  EXPECT_EQ(policy_update_status(p, 1'999'999'999'999).kind, Kind::RequiredFrom);
  EXPECT_EQ(policy_update_status(p, 2'000'000'000'000).kind, Kind::Required);
  p.minimum_client = 0x0000'0003'0000'0000;  // 0.3.0: this version
  p.recommended_client = 0x0000'0003'0001'0000;
  EXPECT_EQ(policy_update_status(p, 0).kind, Kind::Recommended);
}

}  // namespace
}  // namespace marvek::session::connection

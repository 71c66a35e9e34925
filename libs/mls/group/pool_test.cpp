#include "mls/group/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "mls/framing/message.hpp"
#include "mls/group/group.hpp"
#include "mls/testing/groups.hpp"

namespace marvek::mls {

namespace {

using testing::SeededRandom;
using testing::TestMember;

// A commit adding three members to a group of three: several path nodes, several encryptions.
Bytes commit_bytes() {
  const TestMember a{"alice", 1};
  SeededRandom random(3);
  Group group = Group::create(testing::xwing_suite(), testing::test_config(), Bytes{1, 2, 3},
                              a.leaf, a.signer(), {}, random)
                    .value();
  for (std::uint8_t round = 0; round < 2; ++round) {
    CommitOptions options;
    for (std::uint8_t i = 0; i < 3; ++i) {
      const TestMember m{"m", static_cast<std::uint8_t>(10 + round * 3 + i)};
      options.proposals.push_back(
          AddProposal{m.key_package(static_cast<std::uint8_t>(40 + round * 3 + i)).key_package});
    }
    const auto out = group.commit(options, a.signer(), random).value();
    EXPECT_TRUE(group.merge_pending_commit());
    if (round == 1) return encode_mls_message(out.commit).value();
  }
  return {};
}

// The only test that configures the process's pool, so the first run is on the caller alone.
TEST(TreePoolTest, ConfiguredOnceAndGivesTheSameResults) {
  ASSERT_EQ(tree_pool_threads(), 0u);
  const Bytes serial = commit_bytes();
  configure_tree_pool(2);
  EXPECT_EQ(tree_pool_threads(), 2u);
  configure_tree_pool(5);
  EXPECT_EQ(tree_pool_threads(), 2u);
  EXPECT_EQ(commit_bytes(), serial);

  std::vector<std::atomic<int>> hits(1000);
  parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
  for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
}

}  // namespace

}  // namespace marvek::mls

/*
 * Runs hash ratchets against each other and against their limits. A sender and a receiver started
 * from one secret must yield equal keys; the receiver must then give out late generations once,
 * and refuse those behind its tolerance and jumps past its forward distance. The tree test asks
 * for ratchets by leaf and kind and checks that they differ, stay in place between calls and stop
 * at the tree's last leaf.
 */
#include "mls/schedule/secret_tree.hpp"

#include <gtest/gtest.h>

namespace marvek::mls {
namespace {

// find_suite points at a static object, so the suite pointer a ratchet keeps stays valid
// throughout the run.
const CipherSuite& xwing() { return *find_suite(kSuiteXWingAes128Sha256Ed25519).value(); }

// Two fresh ratchets start from the same 32 bytes at generation 0, so they walk the same chain.
SenderRatchet fresh(RatchetConfig config = {}) {
  return SenderRatchet(xwing(), SecretBytes(Bytes(32, 0x24)), config);
}

TEST(MlsSenderRatchet, SenderAndReceiverAgreeInOrder) {
  auto sender = fresh();
  auto receiver = fresh();
  for (std::uint32_t g = 0; g < 4; ++g) {
    const auto sent = sender.next().value();
    EXPECT_EQ(sent.generation, g);
    const auto received = receiver.get(g).value();
    EXPECT_EQ(received.key, sent.key);
    EXPECT_EQ(received.nonce, sent.nonce);
  }
}

TEST(MlsSenderRatchet, OutOfOrderWithinToleranceOnceEachAndNoFurther) {
  auto sender = fresh();
  std::vector<KeyAndNonce> sent;
  for (int i = 0; i < 12; ++i) sent.push_back(sender.next().value());

  auto receiver = fresh();
  ASSERT_TRUE(receiver.get(11));
  // Tolerance 5: generations 6..10 are still open, each once; 5 is six behind the newest.
  for (std::uint32_t g = 6; g <= 10; ++g) {
    const auto key = receiver.get(g);
    ASSERT_TRUE(key) << g;
    EXPECT_EQ(key->key, sent[g].key);
  }
  EXPECT_EQ(receiver.get(5).error(), ScheduleError::too_old(5));
  EXPECT_EQ(receiver.get(8).error(), ScheduleError::reused_generation(8));
  EXPECT_EQ(receiver.get(11).error(), ScheduleError::reused_generation(11));
  EXPECT_EQ(receiver.get(0).error(), ScheduleError::too_old(0));
}

TEST(MlsSenderRatchet, ForwardDistanceIsBounded) {
  auto receiver = fresh();
  // From generation 0 the distance is 1,001, one over the default 1,000.
  EXPECT_EQ(receiver.get(1001).error(), ScheduleError::too_far_ahead(1001));
  EXPECT_EQ(receiver.next_generation(), 0U);  // a refused jump derives nothing
  ASSERT_TRUE(receiver.get(1000));
  // Measured from the next generation, 1,001.
  const auto beyond = receiver.get(2002);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), ScheduleError::too_far_ahead(2002));
  EXPECT_TRUE(receiver.get(2001));
  EXPECT_EQ(ScheduleError::too_far_ahead(2002).message(), "generation 2002 is too far ahead");

  // The configuration is the caller's.
  auto strict = fresh({1, 3});
  // Tolerance 1, distance 3. The refusal changes nothing, so asking again gives the same error;
  // after 3 is taken, 2 is one behind and 1 is two behind.
  ASSERT_FALSE(strict.get(4));
  EXPECT_EQ(strict.get(4).error(), ScheduleError::too_far_ahead(4));
  ASSERT_TRUE(strict.get(3));
  EXPECT_TRUE(strict.get(2));
  EXPECT_EQ(strict.get(1).error(), ScheduleError::too_old(1));
}

TEST(MlsSecretTree, LeavesHaveDistinctRatchetsAndUnknownLeavesAreRefused) {
  SecretTree tree(xwing(), SecretBytes(Bytes(32, 0x31)), 5, RatchetConfig{});
  auto* a = tree.ratchet(0, RatchetKind::Application).value();
  auto* h = tree.ratchet(0, RatchetKind::Handshake).value();
  auto* b = tree.ratchet(4, RatchetKind::Application).value();
  const auto ka = a->next().value(), kh = h->next().value(), kb = b->next().value();
  EXPECT_FALSE(ka.key == kh.key);
  EXPECT_FALSE(ka.key == kb.key);
  // The same ratchet again, not a new one.
  EXPECT_EQ(tree.ratchet(0, RatchetKind::Application).value(), a);
  // The tree was made with 5 leaves, yet 7 must exist and 8 must not: the count is expected to
  // round up to 8.
  EXPECT_EQ(tree.ratchet(7, RatchetKind::Application).value()->next_generation(), 0U);
  EXPECT_EQ(tree.ratchet(8, RatchetKind::Application).error(), ScheduleError::unknown_leaf(8));
}

}  // namespace
}  // namespace marvek::mls

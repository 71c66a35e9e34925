#include "crypto-worker/mls/history.hpp"

#include <gtest/gtest.h>

namespace marvek::crypto_worker::mls {
namespace {

HistoryKey key(std::uint8_t b) {
  HistoryKey k;
  k.fill(b);
  return k;
}
Bytes bytes(std::uint8_t b) { return Bytes(32, b); }

GrantPart part(std::uint32_t epoch, std::uint64_t total, bool more,
               std::vector<std::pair<std::uint32_t, HistoryKey>> keys) {
  return GrantPart{epoch, total, more, std::move(keys)};
}

TEST(HistoryRules, OwnKeysAreEnteredOnce) {
  state::HistoryState h;
  enter_own_key(h, 3, key(1));
  enter_own_key(h, 3, key(2));
  EXPECT_EQ(h.keys.at(3), bytes(1));
  EXPECT_EQ(*history_key(h, 3), key(1));
  EXPECT_EQ(history_key(h, 4).error().message(), "history key has not been granted yet");
  h.keys[5] = Bytes(31, 1);
  EXPECT_EQ(history_key(h, 5).error().kind(), RecordError::Kind::HistoryKeyMissing);
}

TEST(HistoryRules, GrantPartsCollectUntilCompleteAndOnlyThenClearThePendingFlag) {
  state::HistoryState h;
  bool pending = true;
  // Two parts bring all three keys, but the final part has not come yet.
  ASSERT_TRUE(
      accept_grant_part(h, pending, "d1", 6, key(6), part(6, 3, true, {{6, key(6)}, {5, key(5)}})));
  ASSERT_TRUE(
      accept_grant_part(h, pending, "d1", 6, key(6), part(6, 3, true, {{6, key(6)}, {4, key(4)}})));
  EXPECT_TRUE(pending);
  EXPECT_EQ(h.grants.at("d1"), (state::GrantCoverage{6, 3, {4, 5, 6}, false}));
  ASSERT_TRUE(accept_grant_part(h, pending, "d1", 6, key(6), part(6, 3, false, {{6, key(6)}})));
  EXPECT_FALSE(pending);
  EXPECT_EQ(h.keys.at(4), bytes(4));
  EXPECT_EQ(h.keys.at(5), bytes(5));

  // Another total resets the entry before adding; the final flag goes with it.
  ASSERT_TRUE(
      accept_grant_part(h, pending, "d1", 6, key(6), part(6, 2, true, {{6, key(6)}, {3, key(3)}})));
  EXPECT_EQ(h.grants.at("d1"), (state::GrantCoverage{6, 2, {3, 6}, false}));
}

TEST(HistoryRules, ANewerEpochDropsTheOlderGrants) {
  state::HistoryState h;
  bool pending = true;
  ASSERT_TRUE(
      accept_grant_part(h, pending, "d1", 5, key(5), part(5, 9, true, {{5, key(5)}, {1, key(1)}})));
  ASSERT_TRUE(
      accept_grant_part(h, pending, "d2", 5, key(5), part(5, 9, true, {{5, key(5)}, {2, key(2)}})));
  ASSERT_TRUE(
      accept_grant_part(h, pending, "d3", 6, key(6), part(6, 9, true, {{6, key(6)}, {3, key(3)}})));
  ASSERT_EQ(h.grants.size(), 1u);
  EXPECT_TRUE(h.grants.contains("d3"));
}

TEST(HistoryRules, RefusedPartsEnterOnlyTheOwnKey) {
  struct Case {
    std::string name;
    GrantPart grant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another epoch", part(5, 1, false, {{5, key(5)}}),
       "the grant's current key differs from this epoch's exporter"},
      {"another key for this epoch", part(6, 1, false, {{6, key(9)}}),
       "the grant's current key differs from this epoch's exporter"},
      {"a held key differs", part(6, 2, false, {{6, key(6)}, {2, key(9)}}),
       "a history key conflicts with an earlier grant"},
      {"no key for this epoch", part(6, 1, false, {{2, key(2)}}),
       "the grant's current key differs from this epoch's exporter"},
      {"a held key of another length", part(6, 2, false, {{6, key(6)}, {3, key(3)}}),
       "a history key conflicts with an earlier grant"},
  };
  for (const auto& c : cases) {
    state::HistoryState h;
    h.keys[2] = bytes(2);
    h.keys[3] = Bytes(31, 3);
    h.grants["d0"] = state::GrantCoverage{5, 4, {1}, false};
    bool pending = true;
    auto refused = accept_grant_part(h, pending, "d1", 6, key(6), c.grant);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.message) << c.name;
    EXPECT_TRUE(pending);
    EXPECT_EQ(h.keys.size(), 3u) << c.name;
    EXPECT_EQ(h.keys.at(6), bytes(6)) << c.name;  // the own key of the epoch was entered
    EXPECT_EQ(h.grants.size(), 1u) << c.name;
    EXPECT_TRUE(h.grants.contains("d0")) << c.name;
  }
}

TEST(HistoryRules, ArchivedPositions) {
  state::HistoryState h;
  record_archived(h, "aa", 4);
  record_archived(h, "aa", 5);
  EXPECT_EQ(h.archived.at("aa"), 5u);
  EXPECT_TRUE(acknowledge_archived(h, "aa", 5));
  EXPECT_TRUE(acknowledge_archived(h, "bb", 7));
  EXPECT_EQ(h.archived.at("bb"), 7u);
  EXPECT_EQ(acknowledge_archived(h, "aa", 6).error().message(),
            "the server reassigned a sent message/archive to another sequence");
  EXPECT_EQ(h.archived.at("aa"), 5u);
}

}  // namespace
}  // namespace marvek::crypto_worker::mls

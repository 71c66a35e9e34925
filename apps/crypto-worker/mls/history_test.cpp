/*
 * Checks how history keys, device grants and archive numbers change, and above all what a refusal
 * leaves untouched. Keys are one byte repeated, so a table can name a key by its fill byte and its
 * epoch. The grant tests feed parts one after another into the same state, because coverage builds
 * up over several calls and the pending flag turns only when a grant is complete.
 */
#include "crypto-worker/mls/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

namespace marvek::crypto_worker::mls {
namespace {

// The keys a conversation holds and the ones handed in and out are all wiped when dropped.
static_assert(std::is_same_v<state::HistoryKeys::mapped_type, SecretBytes>);
static_assert(std::is_same_v<HistoryKey, SecretArray<32>>);

HistoryKey key(std::uint8_t b) {
  HistoryKey k;
  std::ranges::fill(k.mutable_view(), b);
  return k;
}
SecretBytes bytes(std::uint8_t b, std::size_t size = 32) { return SecretBytes(Bytes(size, b)); }
bool same(const HistoryKey& a, const HistoryKey& b) {
  return std::ranges::equal(a.view(), b.view());
}

// Each key of the part is all one byte, listed with its epoch.
GrantPart part(std::uint32_t epoch, std::uint64_t total, bool more,
               const std::vector<std::pair<std::uint32_t, std::uint8_t>>& keys) {
  GrantPart p{epoch, total, more, {}};
  for (const auto& [key_epoch, fill] : keys) p.keys.emplace_back(key_epoch, key(fill));
  return p;
}

TEST(HistoryRules, OwnKeysAreEnteredOnce) {
  state::HistoryState h;
  enter_own_key(h, 3, key(1));
  // Epoch 3 already has a key, so this second one is ignored and key(1) stays.
  enter_own_key(h, 3, key(2));
  EXPECT_EQ(h.keys.at(3), bytes(1));
  EXPECT_TRUE(same(*history_key(h, 3), key(1)));
  EXPECT_EQ(history_key(h, 4).error().message(), "history key has not been granted yet");
  // One byte too short: the entry exists, but it is refused with the same kind as an absent one.
  h.keys[5] = bytes(1, 31);
  EXPECT_EQ(history_key(h, 5).error().kind(), RecordError::Kind::HistoryKeyMissing);
}

TEST(HistoryRules, GrantPartsCollectUntilCompleteAndOnlyThenClearThePendingFlag) {
  state::HistoryState h;
  bool pending = true;
  // Two parts bring all three keys, but the final part has not come yet.
  ASSERT_TRUE(accept_grant_part(h, pending, "d1", 6, key(6), part(6, 3, true, {{6, 6}, {5, 5}})));
  ASSERT_TRUE(accept_grant_part(h, pending, "d1", 6, key(6), part(6, 3, true, {{6, 6}, {4, 4}})));
  EXPECT_TRUE(pending);
  // Three keys seen match the total of 3, and epoch 6, sent in both parts, is counted once. Only
  // the final flag is lacking.
  EXPECT_EQ(h.grants.at("d1"), (state::GrantCoverage{6, 3, {4, 5, 6}, false}));
  // Brings no new key; its `more` being false is what completes the grant and clears the flag.
  ASSERT_TRUE(accept_grant_part(h, pending, "d1", 6, key(6), part(6, 3, false, {{6, 6}})));
  EXPECT_FALSE(pending);
  EXPECT_EQ(h.keys.at(4), bytes(4));
  EXPECT_EQ(h.keys.at(5), bytes(5));

  // Another total resets the entry before adding; the final flag goes with it.
  ASSERT_TRUE(accept_grant_part(h, pending, "d1", 6, key(6), part(6, 2, true, {{6, 6}, {3, 3}})));
  // Epochs 4 and 5 are no longer counted as seen, although their keys stay held.
  EXPECT_EQ(h.grants.at("d1"), (state::GrantCoverage{6, 2, {3, 6}, false}));
}

TEST(HistoryRules, ANewerEpochDropsTheOlderGrants) {
  state::HistoryState h;
  bool pending = true;
  ASSERT_TRUE(accept_grant_part(h, pending, "d1", 5, key(5), part(5, 9, true, {{5, 5}, {1, 1}})));
  ASSERT_TRUE(accept_grant_part(h, pending, "d2", 5, key(5), part(5, 9, true, {{5, 5}, {2, 2}})));
  // Accepting a part for epoch 6 erases the entries of d1 and d2, which belong to epoch 5. The
  // total of 9 keeps all three grants unfinished, so they go because of their epoch and not
  // because they were complete.
  ASSERT_TRUE(accept_grant_part(h, pending, "d3", 6, key(6), part(6, 9, true, {{6, 6}, {3, 3}})));
  ASSERT_EQ(h.grants.size(), 1u);
  EXPECT_TRUE(h.grants.contains("d3"));
}

TEST(HistoryRules, RefusedPartsEnterOnlyTheOwnKey) {
  // Each a whole grant in one final part.
  struct Case {
    std::string name;
    std::uint32_t epoch;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;
    std::string message;
  };
  // The own key of epoch 6 is filled with 6, and the state holds keys for epochs 2 and 3. The
  // fourth row offers a key that agrees with the held one but is still refused, since a part
  // without the current epoch's key proves nothing about its sender's epoch.
  const std::vector<Case> cases = {
      {"another epoch", 5, {{5, 5}}, "the grant's current key differs from this epoch's exporter"},
      {"another key for this epoch",
       6,
       {{6, 9}},
       "the grant's current key differs from this epoch's exporter"},
      {"a held key differs", 6, {{6, 6}, {2, 9}}, "a history key conflicts with an earlier grant"},
      {"no key for this epoch",
       6,
       {{2, 2}},
       "the grant's current key differs from this epoch's exporter"},
      {"a held key of another length",
       6,
       {{6, 6}, {3, 3}},
       "a history key conflicts with an earlier grant"},
  };
  for (const auto& c : cases) {
    state::HistoryState h;
    h.keys[2] = bytes(2);
    // One byte short, so even a part whose key has the same fill byte conflicts with it.
    h.keys[3] = bytes(3, 31);
    // An accepted part for epoch 6 would erase this entry of epoch 5. Finding it afterwards shows
    // that the refusal came before the old grants were dropped.
    h.grants["d0"] = state::GrantCoverage{5, 4, {1}, false};
    bool pending = true;
    auto refused =
        accept_grant_part(h, pending, "d1", 6, key(6), part(c.epoch, c.keys.size(), false, c.keys));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.message) << c.name;
    EXPECT_TRUE(pending);
    // Epochs 2 and 3 from the setup and the own key of epoch 6; nothing from the part.
    EXPECT_EQ(h.keys.size(), 3u) << c.name;
    EXPECT_EQ(h.keys.at(6), bytes(6)) << c.name;  // the own key of the epoch was entered
    EXPECT_EQ(h.grants.size(), 1u) << c.name;
    EXPECT_TRUE(h.grants.contains("d0")) << c.name;
  }
}

TEST(HistoryRules, ArchivedPositions) {
  state::HistoryState h;
  record_archived(h, "aa", 4);
  // Recording replaces 4 with 5 without complaint. Acknowledging is stricter: it accepts the same
  // 5, enters the unknown "bb", and refuses 6 while leaving 5 in place.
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

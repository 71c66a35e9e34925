/*
 * Exercises the rules that change one conversation's records: stepping a sender's hash chain,
 * numbering own messages, trimming lists, resetting, comparing history keys and settling sent
 * messages once the server acknowledges them. The tests build a state by hand, run a rule on it
 * and check what it returns, what it leaves behind, or both. Hashes are one byte repeated, so in
 * the chain table h(5) stands for the hash of message 5.
 */
#include "crypto-worker/mls/conversation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "identity/codec/wire.hpp"

namespace marvek::crypto_worker::mls {
namespace {

using state::ChainState;

state::Bytes32 h(std::uint8_t b) {
  state::Bytes32 out;
  out.bytes.fill(b);
  return out;
}

TEST(ConversationRules, ChainSteps) {
  struct Case {
    std::string name;
    ChainState before;
    std::uint64_t number;
    std::uint8_t previous, hash;
    ChainStep step;
    ChainState after;
  };
  // Five messages in, with number 2 still missing. This one state reaches all the steps: 6
  // continues it, 9 leaves a gap, 2 fills the hole and 5 repeats the newest.
  const ChainState at5{5, h(5), {2}};
  // In every Fork row the chain must come back as it was. Late removes 2 from the missing set but
  // leaves counter and hash alone, while Gap moves both to message 9 and adds 6, 7 and 8 to the 2
  // already missing.
  const std::vector<Case> cases = {
      {"continues", at5, 6, 5, 6, ChainStep::Continued, {6, h(6), {2}}},
      {"next number, other previous hash", at5, 6, 9, 6, ChainStep::Fork, at5},
      {"gap", at5, 9, 8, 9, ChainStep::Gap, {9, h(9), {2, 6, 7, 8}}},
      {"late", at5, 2, 1, 2, ChainStep::Late, {5, h(5), {}}},
      {"repeat", at5, 5, 4, 5, ChainStep::Repeat, at5},
      {"same number, other hash", at5, 5, 4, 7, ChainStep::Fork, at5},
      {"older, not missing", at5, 3, 2, 3, ChainStep::Fork, at5},
      {"the first message", ChainState{}, 1, 0, 1, ChainStep::Continued, {1, h(1), {}}},
  };
  for (const auto& c : cases) {
    // advance_chain changes its argument in place, so each row works on a copy.
    ChainState chain = c.before;
    EXPECT_EQ(advance_chain(chain, c.number, h(c.previous), h(c.hash)), c.step) << c.name;
    EXPECT_EQ(chain, c.after) << c.name;
  }
}

TEST(ConversationRules, MissingNumbersStopAt1024) {
  ChainState chain;
  // The jump from 0 to 5000 skips 4999 numbers, of which only the lowest 1024 are remembered.
  EXPECT_EQ(advance_chain(chain, 5000, h(0), h(1)), ChainStep::Gap);
  ASSERT_EQ(chain.missing.size(), state::kMaxMissing);
  EXPECT_EQ(*chain.missing.begin(), 1u);
  EXPECT_EQ(*chain.missing.rbegin(), 1024u);  // the gap's first numbers
  // The set is full, so 5001 is not recorded, yet the counter still moves to 5002. Otherwise the
  // jump to 5004 further down would give the one free place to 5001 and not to 5003.
  EXPECT_EQ(advance_chain(chain, 5002, h(0), h(2)), ChainStep::Gap);
  EXPECT_EQ(chain.missing.size(), state::kMaxMissing);
  EXPECT_FALSE(chain.missing.contains(5001));
  // Message 7 leaves the missing set and frees the place that 5003 takes next.
  EXPECT_EQ(advance_chain(chain, 7, h(0), h(7)), ChainStep::Late);
  EXPECT_EQ(advance_chain(chain, 5004, h(0), h(4)), ChainStep::Gap);
  EXPECT_TRUE(chain.missing.contains(5003));

  // The largest 64-bit number is still an ordinary next message.
  ChainState top{std::numeric_limits<std::uint64_t>::max() - 1, h(1), {}};
  EXPECT_EQ(advance_chain(top, std::numeric_limits<std::uint64_t>::max(), h(1), h(2)),
            ChainStep::Continued);
}

TEST(ConversationRules, OwnMessagesCountUpAndEmptyTheMissingSet) {
  ChainState own{3, h(3), {1}};
  EXPECT_EQ(*next_own_message(own, h(4)), 4u);
  EXPECT_EQ(own, (ChainState{4, h(4), {}}));
  // There is no number after this one. The refusal must come before the hash is replaced, so h(4)
  // stays and h(5) is not taken over.
  own.counter = std::numeric_limits<std::uint64_t>::max();
  const auto exhausted = next_own_message(own, h(5));
  EXPECT_EQ(exhausted.error().kind(), RecordError::Kind::OwnCounterExhausted);
  EXPECT_EQ(exhausted.error().message(), "message counter exhausted");
  EXPECT_EQ(own.hash, h(4));
}

TEST(ConversationRules, BoundedListsAndTheConversationLimit) {
  state::Conversation c;
  // A full notice list refuses newcomers: n0 to n31 stay and n32 to n39 are dropped. The sent list
  // below works the other way and drops its oldest entries, so after 300 additions the front is
  // number 44 (300 - 256).
  for (int i = 0; i < 40; ++i) add_notice(c, fmt::format("n{}", i));
  EXPECT_EQ(c.notices.size(), 32u);
  EXPECT_EQ(c.notices.back(), "n31");

  // The list starts far above its limit, so a single addition has to cut it down to 1024 and still
  // keep the new entry at the back.
  c.known.assign(2000, "old");
  add_known(c, h(7));
  ASSERT_EQ(c.known.size(), 1024u);
  EXPECT_EQ(c.known.back(), identity::codec::to_hex(h(7).bytes));
  EXPECT_EQ(c.seen, h(7));

  for (int i = 0; i < 300; ++i)
    add_sent(c, state::SentText{{}, {}, fmt::format("{}", i), {}, {}, {}});
  ASSERT_EQ(c.sent.size(), 256u);
  EXPECT_EQ(c.sent.front().text, "44");

  // The limit counts entries, not calls: with 64 waiting, a new id is refused but id 3, which is
  // already there, is accepted. The conversation limit below treats an existing id the same way at
  // 4096.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(add_outgoing(c, fmt::format("{:032x}", i), {}));
  EXPECT_EQ(add_outgoing(c, "new", {}).error().message(), "too many messages wait for the server");
  EXPECT_TRUE(add_outgoing(c, fmt::format("{:032x}", 3), {}));

  Conversations all;
  for (int i = 0; i < 4096; ++i) all[fmt::format("{:032x}", i)];
  EXPECT_TRUE(find_or_create_conversation(all, fmt::format("{:032x}", 5)));
  EXPECT_EQ(find_or_create_conversation(all, "new").error().message(),
            "too many end-to-end conversations on this server");
}

TEST(ConversationRules, AResetKeepsOnlyPeerAndChannel) {
  state::Conversation c;
  c.peer = state::ByteString{{1}};
  c.channel = true;
  c.cursor = 9;
  c.notices = {"n"};
  c.history.keys[1] = SecretBytes(Bytes(32, 1));
  reset_conversation(c);
  // A fresh conversation with the same peer and channel, so the cursor, the notice and the history
  // key set above must all be gone.
  state::Conversation expected;
  expected.peer = state::ByteString{{1}};
  expected.channel = true;
  EXPECT_EQ(c, expected);
}

TEST(ConversationRules, HistoryKeyCheckAndPairLookup) {
  state::HistoryState history;
  history.keys[1] = SecretBytes(Bytes(32, 1));
  history.keys[2] = SecretBytes(Bytes(31, 2));
  // Pairs of a key that is all one byte and its epoch.
  const auto pair = [](std::uint8_t fill, std::uint32_t epoch) {
    HistoryKey key;
    std::ranges::fill(key.mutable_view(), fill);
    return KeyEpoch(std::move(key), epoch);
  };
  const auto pairs = [&](std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> list) {
    std::vector<KeyEpoch> out;
    for (const auto& [fill, epoch] : list) out.push_back(pair(fill, epoch));
    return out;
  };
  // Epoch 1 agrees with the held key and epoch 3 is not held at all, so neither is a conflict.
  const std::vector<KeyEpoch> agree = pairs({{1, 1}, {9, 3}});
  EXPECT_FALSE(history_key_conflict(history, agree));
  EXPECT_TRUE(history_key_conflict(history, pairs({{9, 1}})));
  EXPECT_TRUE(history_key_conflict(history, pairs({{2, 2}})));  // the held one is short
  EXPECT_TRUE(contains_pair(agree, pair(9, 3)));
  // Key and epoch must match together: key 9 is listed, but for epoch 3.
  EXPECT_FALSE(contains_pair(agree, pair(9, 1)));
}

TEST(ConversationRules, Acknowledgements) {
  const Bytes key{7, 7};
  const state::ByteString archive{Bytes(32, 0xAB)};
  const std::string archive_hex = identity::codec::to_hex(archive.bytes);
  state::Conversation c;
  // The first and third message share the key {7, 7} and the first also has an archive record; the
  // second message has another key and must stay without a number.
  c.sent = {state::SentText{{{1}}, {key}, "a", false, archive, {}},
            state::SentText{{{2}}, {{8}}, "b", false, {}, {}},
            state::SentText{{{3}}, {key}, "a", false, {}, {}}};
  c.outgoing[identity::codec::to_hex(key)] = {};
  ASSERT_TRUE(acknowledge_sent(c, key, 7));
  EXPECT_EQ(c.sent[0].seq, 7u);
  EXPECT_FALSE(c.sent[1].seq);
  EXPECT_EQ(c.sent[2].seq, 7u);
  EXPECT_TRUE(c.outgoing.empty());
  EXPECT_EQ(c.history.archived.at(archive_hex), 7u);

  EXPECT_FALSE(acknowledgement_conflict(c.sent, key, 7, c.history.archived));
  EXPECT_TRUE(acknowledgement_conflict(c.sent, key, 8, c.history.archived));
  // A conversation holds secrets and is not copied; its saved form makes the copy.
  const state::Conversation before = *json::from_value<state::Conversation>(json::to_value(c));
  // The refusal has to come before any change, so the sequences and the archive map are compared
  // as a whole with the saved copy.
  EXPECT_EQ(acknowledge_sent(c, key, 8).error().message(),
            "the server reassigned a sent message/archive to another sequence");
  EXPECT_EQ(c, before);

  // An archive record already archived under another number conflicts while `seq` is null.
  std::vector<state::SentText> waiting = {state::SentText{{{1}}, {key}, "a", false, archive, {}}};
  EXPECT_TRUE(acknowledgement_conflict(waiting, key, 9, {{archive_hex, 5}}));
  EXPECT_FALSE(acknowledgement_conflict(waiting, key, 5, {{archive_hex, 5}}));
}

}  // namespace
}  // namespace marvek::crypto_worker::mls

/*
 * Tests two layers: verify_signed_head on a single head, and the rules by which LogState stores
 * and relates heads. The signature tests load encoded heads from the shared vectors and damage
 * copies of them, so one changed field explains each refusal. The state rules run on heads built
 * in memory with chosen epochs, times and roots, which need no signing key. The last two tests
 * join the layers through from_descriptor and verify_and_relate, where a signature has to pass
 * before the state's rules apply.
 */
#include "kt/verify/log_state.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "kt/codec/messages.hpp"
#include "kt/testing/vectors.hpp"

namespace marvek::kt::verify {
namespace {

using testing::vectors;
using Kind = HeadRelation::Kind;

// The decoded result is dereferenced at once, so the named vector has to exist and decode;
// signed_head works the same way.
LogDescriptor descriptor(const std::string& name = "main") {
  return *codec::decode_log_descriptor(vectors().get("descriptor", name));
}

SignedHead signed_head(const std::string& name) {
  return *codec::decode_signed_head(vectors().get("head", name));
}

// Success hands back the head itself, so comparing the result with the input also shows that no
// field was changed. Epoch 0 is a valid first epoch.
TEST(SignedHeadVerification, GeneratorHeadsVerify) {
  const LogDescriptor log = descriptor();
  for (int epoch = 0; epoch <= 10; ++epoch) {
    const SignedHead head = signed_head("e" + std::to_string(epoch));
    EXPECT_EQ(verify_signed_head(log, head), head) << epoch;
  }
  // A head verifies only under its own log's descriptor, so the second log's head is paired with
  // the second descriptor.
  EXPECT_TRUE(verify_signed_head(descriptor("other"), signed_head("other-e5")));
}

// OpenSSL's SHA-256 for the log id and libsodium's own Ed25519 check as second opinions.
TEST(SignedHeadVerification, SecondOpinions) {
  // sodium_init returns 0 on the first call and 1 when the library is already initialised, so only
  // a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  const LogDescriptor log = descriptor();
  // The label is spelled byte by byte so that its closing zero is hashed too: 19 characters and
  // the zero make 20 bytes, followed by the encoded descriptor.
  Bytes labelled{'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't', '/',
                 'v', '1', ' ', 'l', 'o', 'g', ' ', 'i', 'd', 0};
  const Bytes encoded = codec::encode_log_descriptor(log);
  labelled.insert(labelled.end(), encoded.begin(), encoded.end());
  std::array<std::uint8_t, 32> digest{};
  unsigned length = 0;
  ASSERT_EQ(
      EVP_Digest(labelled.data(), labelled.size(), digest.data(), &length, EVP_sha256(), nullptr),
      1);
  EXPECT_EQ(codec::log_id(log).bytes, digest);

  // late-e5 and fork-e3 carry good signatures. What is wrong with them shows only beside other
  // heads, as FromDescriptorVerifiesSortsAndChecks does with e7 and e3.
  for (const char* name : {"e0", "e5", "e10", "late-e5", "fork-e3"}) {
    const SignedHead head = signed_head(name);
    Bytes message{'m', 'a', 'r', 'v', 'e', 'k', '-', 'k', 't', '/', 'v', '1', ' ',
                  's', 'i', 'g', 'n', 'e', 'd', ' ', 'h', 'e', 'a', 'd', 0};
    // The label takes 25 bytes with its zero, so the encoded body has to add 82 to reach the 107
    // of kSigningMessageSize.
    codec::encode_head_body(head, message);
    ASSERT_EQ(message.size(), kSigningMessageSize);
    EXPECT_EQ(crypto_sign_verify_detached(head.signature.data(), message.data(), message.size(),
                                          log.signing_key.data()),
              0)
        << name;
    EXPECT_TRUE(verify_signed_head(log, head)) << name;
  }
}

// Each case changes a copy of a good head or takes one from the second log. Heads with two things
// wrong pin the order of the checks: the log id first, then the epoch, then the signature.
TEST(SignedHeadVerification, Refusals) {
  const LogDescriptor log = descriptor();
  const SignedHead good = signed_head("e5");
  // S = l, little-endian.
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  SignedHead s_is_order = good;
  // An Ed25519 signature is R in bytes 0 to 31 and S in bytes 32 to 63. S has to be below the
  // group order l, as S + l would otherwise pass as a second signature for the same message; l
  // itself is the smallest value out of range.
  std::copy(std::begin(order), std::end(order), s_is_order.signature.begin() + 32);
  SignedHead small_order_r = good;
  std::fill(small_order_r.signature.begin(), small_order_r.signature.begin() + 32, 0);
  small_order_r.signature[0] = 1;  // the identity
  SignedHead flipped = good;
  flipped.root[3] ^= 0x10;
  SignedHead later = good;
  later.issued_at_ms += 1;
  // The signature is a variable-length byte string, so a wrong length has to be refused before a
  // 64-byte view of it is taken.
  SignedHead short_signature = good;
  short_signature.signature.pop_back();
  SignedHead empty_signature = good;
  empty_signature.signature.clear();
  // The signature is left as it was and no longer fits the changed epoch, so the Malformed result
  // shows that the epoch is checked before the signature.
  SignedHead epoch_too_high = good;
  epoch_too_high.epoch = kMaxEpoch + 1;
  SignedHead foreign = signed_head("other-e5");
  // With the signature gone as well, the answer is still WrongLog: the log id is compared first.
  SignedHead foreign_broken = foreign;
  foreign_broken.signature.clear();

  const LogId main_id = codec::log_id(log);
  const LogId other_id = codec::log_id(descriptor("other"));
  const struct {
    const char* name;
    const SignedHead& head;
    KtError error;
  } cases[] = {
      {"S equals the group order", s_is_order, KtError::bad_head_signature()},
      {"small-order R", small_order_r, KtError::bad_head_signature()},
      {"flipped root bit", flipped, KtError::bad_head_signature()},
      {"changed signing time", later, KtError::bad_head_signature()},
      {"63-byte signature", short_signature, KtError::bad_head_signature()},
      {"empty signature", empty_signature, KtError::bad_head_signature()},
      {"epoch above 2^48", epoch_too_high,
       KtError::malformed(KtCodecError::invalid_value("head.epoch"))},
      {"another log's head", foreign, KtError::wrong_log(main_id, other_id)},
      {"another log's head, badly signed", foreign_broken, KtError::wrong_log(main_id, other_id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_signed_head(log, c.head).error(), c.error);
  }
  // The text names the head's own log first and the expected one second, the reverse of the order
  // of wrong_log's arguments.
  EXPECT_EQ(display_error(KtError::wrong_log(main_id, other_id)),
            "the head belongs to another log (" + other_id.to_text() + ", expected " +
                main_id.to_text() + ")");
}

// Unsigned heads of the main log: the state's rules never look at signatures.
SignedHead head(std::uint64_t epoch, std::uint64_t at_ms, std::uint8_t root = 0) {
  SignedHead h;
  h.log_id = codec::log_id(descriptor());
  h.epoch = epoch;
  h.issued_at_ms = at_ms;
  // Heads of neighbouring epochs get different roots by default, and a non-zero root argument
  // gives a second root for the same epoch: head(6, 100) is filled with 6, head(6, 100, 9) with
  // 15.
  h.root.fill(static_cast<std::uint8_t>(epoch + root));
  h.signature.assign(64, root);
  return h;
}

// LogState's own constructor is private, so an empty state comes from from_descriptor with no
// heads.
LogState empty_state() { return *LogState::from_descriptor(descriptor(), {}); }

LogState state_of(std::initializer_list<SignedHead> heads) {
  LogState state = empty_state();
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a state.
  for (const SignedHead& h : heads) EXPECT_TRUE(state.add_head(h));
  return state;
}

// The map is ordered by epoch, so the list is ascending whatever the order of insertion.
std::vector<std::uint64_t> epochs(const LogState& state) {
  std::vector<std::uint64_t> out;
  for (const auto& [epoch, h] : state.heads()) out.push_back(epoch);
  return out;
}

TEST(LogState, Rules) {
  // Empty: nothing newest, everything NoPrevious.
  LogState empty = empty_state();
  EXPECT_EQ(empty.newest_head(), nullptr);
  EXPECT_EQ(empty.relate(head(3, 100))->kind, Kind::NoPrevious);
  EXPECT_EQ(empty.check_new_head(head(3, 100))->kind, Kind::NoPrevious);
  EXPECT_EQ(empty.limit(), 64u);

  // The same head twice: Known, one copy.
  LogState once = state_of({head(4, 100)});
  EXPECT_EQ(once.relate(head(4, 100))->kind, Kind::Known);
  ASSERT_TRUE(once.add_head(head(4, 100)));
  EXPECT_EQ(once.heads().size(), 1u);

  // One epoch, one root, two signing times: the later is kept; equal times keep the first.
  LogState times = state_of({head(4, 100, 0), head(4, 300, 0)});
  EXPECT_EQ(times.heads().at(4).issued_at_ms, 300u);
  ASSERT_TRUE(times.add_head(head(4, 200)));
  EXPECT_EQ(times.heads().at(4).issued_at_ms, 300u);
  SignedHead same_time = head(4, 300);
  // head() derives the signature from the root argument alone, so both copies would carry the same
  // one; the 0xEE bytes make it visible which copy was kept.
  same_time.signature.assign(64, 0xEE);
  ASSERT_TRUE(times.add_head(same_time));
  EXPECT_EQ(times.heads().at(4).signature, head(4, 300).signature);

  // Two roots for one epoch: the stored head is first.
  LogState fork = state_of({head(6, 100, 0)});
  const auto equivocation = fork.add_head(head(6, 100, 9));
  ASSERT_FALSE(equivocation);
  EXPECT_EQ(equivocation.error(),
            KtError::equivocation({EvidenceKind::TwoRoots, head(6, 100, 0), head(6, 100, 9)}));
  EXPECT_EQ(display_error(equivocation.error()),
            "the server signed two different roots for epoch 6");
  EXPECT_EQ(fork.heads().size(), 1u);

  // Epoch 5 at 2000 and epoch 7 at 1000, stored in either order: the epoch-5 head is first.
  const KtError time_order =
      KtError::time_order({EvidenceKind::TimeOrder, head(5, 2000), head(7, 1000)});
  // The evidence is ordered by epoch, not by arrival, so both insertions give the same error. Two
  // roots for one epoch are ordered by arrival instead.
  EXPECT_EQ(state_of({head(5, 2000)}).add_head(head(7, 1000)).error(), time_order);
  EXPECT_EQ(state_of({head(7, 1000)}).add_head(head(5, 2000)).error(), time_order);
  EXPECT_EQ(display_error(time_order), "the server signed epoch 5 after epoch 7");
  // Equal signing times across epochs pass.
  EXPECT_TRUE(state_of({head(5, 1000)}).add_head(head(7, 1000)));

  // Epochs 10 to 73 and then 74: 11 to 74 remain.
  LogState full = empty_state();
  // Signing times rise with the epoch, so no pair breaks the time order, and 10 to 73 is exactly
  // 64 heads: eviction starts with the next one.
  for (std::uint64_t e = 10; e <= 73; ++e) ASSERT_TRUE(full.add_head(head(e, e * 10)));
  ASSERT_EQ(full.heads().size(), 64u);
  ASSERT_TRUE(full.add_head(head(74, 740)));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t e = 11; e <= 74; ++e) expected.push_back(e);
  EXPECT_EQ(epochs(full), expected);
  // Filling in below the window is accepted and evicted again at once.
  ASSERT_TRUE(full.add_head(head(3, 30)));
  EXPECT_EQ(epochs(full), expected);

  // Newest epoch 20: rollbacks, Known and Newer.
  LogState twenty = state_of({head(10, 100), head(18, 180), head(20, 200)});
  EXPECT_EQ(twenty.relate(head(15, 150))->kind, Kind::Older);
  EXPECT_EQ(twenty.check_new_head(head(15, 150)).error(), KtError::epoch_rollback(20, 15));
  // Epoch 18 is stored with this very head, yet check_new_head refuses it: a known head passes
  // only at the newest epoch.
  EXPECT_EQ(twenty.check_new_head(head(18, 180)).error(), KtError::epoch_rollback(20, 18));
  EXPECT_EQ(twenty.check_new_head(head(20, 200))->kind, Kind::Known);
  const auto newer = twenty.check_new_head(head(21, 210));
  ASSERT_TRUE(newer);
  EXPECT_EQ(*newer, (HeadRelation{Kind::Newer, head(20, 200)}));
  EXPECT_EQ(*twenty.newest_head(), head(20, 200));
  ASSERT_TRUE(twenty.add_head(head(15, 150)));  // an older head may fill the view in
  EXPECT_EQ(epochs(twenty), (std::vector<std::uint64_t>{10, 15, 18, 20}));

  // A head of another log.
  SignedHead foreign = head(30, 300);
  // One changed bit in the log id is enough, and the id is compared before any epoch or root.
  foreign.log_id.bytes[0] ^= 1;
  EXPECT_EQ(twenty.relate(foreign).error(), KtError::wrong_log(twenty.log_id(), foreign.log_id));
  EXPECT_EQ(compare_heads(head(1, 1), foreign).error(),
            KtError::wrong_log(head(1, 1).log_id, foreign.log_id));
}

TEST(LogState, FromDescriptorVerifiesSortsAndChecks) {
  const LogDescriptor log = descriptor();
  // The vector is out of order and holds e2 twice; the repeat is a known head and adds nothing, so
  // three epochs remain.
  const std::vector<SignedHead> scrambled = {signed_head("e7"), signed_head("e2"),
                                             signed_head("e9"), signed_head("e2")};
  const auto state = LogState::from_descriptor(log, scrambled);
  ASSERT_TRUE(state) << state.error().debug();
  EXPECT_EQ(epochs(*state), (std::vector<std::uint64_t>{2, 7, 9}));
  EXPECT_EQ(state->log_id(), codec::log_id(log));

  SignedHead tampered = signed_head("e3");
  // The signed message covers the epoch, so relabelling e3 as epoch 4 breaks its signature.
  tampered.epoch = 4;
  EXPECT_EQ(LogState::from_descriptor(log, std::vector{signed_head("e1"), tampered}).error(),
            KtError::bad_head_signature());
  // Epoch 5 signed after epoch 7, given first: found while adding in epoch order.
  EXPECT_EQ(LogState::from_descriptor(log, std::vector{signed_head("e7"), signed_head("late-e5")})
                .error()
                .kind(),
            KtError::Kind::TimeOrder);
  // Both heads are for epoch 3, and equal epochs are added in the given order, so fork-e3 is
  // stored first and becomes the first half of the evidence.
  const auto fork =
      LogState::from_descriptor(log, std::vector{signed_head("fork-e3"), signed_head("e3")});
  ASSERT_FALSE(fork);
  ASSERT_EQ(fork.error().kind(), KtError::Kind::Equivocation);
  EXPECT_EQ(fork.error().evidence()->first, signed_head("fork-e3"));
}

TEST(LogState, VerifyAndRelate) {
  const LogDescriptor log = descriptor();
  const LogState state = *LogState::from_descriptor(log, std::vector{signed_head("e8")});
  const auto newer = verify_and_relate(log, state, signed_head("e9"));
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->head, signed_head("e9"));
  EXPECT_EQ(newer->relation, (HeadRelation{Kind::Newer, signed_head("e8")}));
  // relate reports an older head as a relation; only check_new_head turns it into an error.
  EXPECT_EQ(verify_and_relate(log, state, signed_head("e2"))->relation.kind, Kind::Older);
  SignedHead flipped = signed_head("e9");
  // Intact, e9 would relate as Newer; the broken signature ends the call before the state is
  // consulted.
  flipped.signature[5] ^= 1;
  EXPECT_EQ(verify_and_relate(log, state, flipped).error(), KtError::bad_head_signature());
}

}  // namespace
}  // namespace marvek::kt::verify

/*
 * Runs the exchange of per-epoch media keys between one publisher and its subscribers in memory,
 * with the tests carrying envelopes from one side to the other and passing the clock in as a
 * number. A subscription starts with a request that accept_signal takes in. The next rekey answers
 * it with a grant, accept_grant turns the grant into a confirm, and from then on rekeys reach that
 * subscriber as channel messages. Signals are sealed under type 1 for a request, 2 for a grant, 3
 * for a confirm and 4 for a channel message. Refusals are compared by message text, and many tests
 * then retry with the genuine input to show that the refusal left the state as it was.
 */
#include "stream/exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "build_paths.hpp"
#include "crypto/kem/xwing.hpp"
#include "stream/direct.hpp"

namespace marvek::stream::exchange {
namespace {

// In milliseconds: a rekey at kNow + 999 is still refused as less than a second later.
constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string text(const StreamError& e) { return e.message(); }

// Flattens success and failure into one string, so a table can hold "ok" next to error messages.
// The value itself is dropped.
template <class T>
std::string outcome(const Result<T, StreamError>& r) {
  return r ? "ok" : text(r.error());
}

// Derives the same keys on each call, so publishers and subscribers built separately still belong
// to one stream.
StreamKeys call_keys() {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(7);
  return derive_stream_keys(Key32(std::span<const std::uint8_t, 32>(secret)));
}

// Reads 32 bytes without looking at the size, so the argument must hold at least that many.
Key32 key_of(const Bytes& bytes) {
  return Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

std::string hex32(const Key32& key) {
  std::string out;
  // The comma joins both appends into the single statement of the loop, high nibble first: 0x5A
  // becomes "5a".
  for (const auto b : key.view())
    out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// An envelope's body after the subscriber id, as the worker hands it to the subscriber.
Bytes body_after_id(const StreamKeys& keys, const Bytes& envelope, std::uint8_t direction) {
  auto opened = open_signal(keys, envelope);
  EXPECT_TRUE(opened);
  // Passing 2 or 4 therefore also asserts whether the publisher answered with a grant or with a
  // channel message.
  EXPECT_EQ(opened->direction, direction);
  return Bytes(opened->body.begin() + kIdSize, opened->body.end());
}

// The pointer refers into out.messages and is valid only as long as out is. A null result means
// that this rekey produced nothing for the subscriber.
const Bytes* message_for(const RekeyOutput& out, const SubscriberId& id) {
  for (const auto& [to, envelope] : out.messages) {
    if (to == id) return &envelope;
  }
  return nullptr;
}

// The subscriber's state next to the sealed request it produced. The accept calls change sub, so
// its phase carries over from one step of a test to the next.
struct Peer {
  SubscriberExchange sub;
  Bytes request;
};

// The time passed in fixes the request's expiry, 60,000 ms later. Tests rely on two calls giving
// different subscriber ids.
Peer subscribe(const StreamKeys& keys, std::uint64_t now = kNow) {
  auto started = start_subscription(keys, now);
  EXPECT_TRUE(started);
  return Peer{std::move(started->state), std::move(started->envelope)};
}

// One subscriber through request, grant and confirm; the publisher at epoch 1.
struct Granted1 {
  PublisherExchange pub{call_keys()};
  // Must stay below pub: members are initialised in declaration order, and this initialiser reads
  // pub.keys.
  Peer peer = subscribe(pub.keys);
  Key32 key1;
  Granted1() {
    // The value tells the two accepted signals apart: false for a request taken in, true for a
    // confirm that completes the handshake.
    EXPECT_EQ(accept_signal(pub, 10, peer.request, kNow), false);
    auto out = rekey(pub, kNow);
    EXPECT_TRUE(out);
    // out ends with the constructor, so the key is cloned to outlive it.
    key1 = out->media_key.clone();
    auto granted =
        accept_grant(peer.sub, body_after_id(pub.keys, out->messages.at(0).second, 2), kNow);
    EXPECT_TRUE(granted) << outcome(granted);
    EXPECT_EQ(granted->epoch, 1u);
    EXPECT_EQ(hex32(granted->media_key), hex32(key1));
    EXPECT_EQ(accept_signal(pub, 10, granted->confirm, kNow), true);
  }
};

TEST(Exchange, GrantThenChannelCarryEveryEpochKey) {
  Granted1 call;
  std::uint64_t now = kNow;
  for (std::uint32_t epoch = 2; epoch <= 4; ++epoch) {
    // One second is the smallest spacing that rekey accepts.
    now += 1'000;
    auto out = rekey(call.pub, now);
    ASSERT_TRUE(out) << outcome(out);
    ASSERT_EQ(out->messages.size(), 1u);
    const Bytes& envelope = out->messages[0].second;
    EXPECT_EQ(envelope.size(), kChannelBody + kEnvelopeOverhead);
    // Type 4 shows that a confirmed subscriber is served over its channel and gets no second
    // grant.
    auto next = accept_channel(call.peer.sub, body_after_id(call.pub.keys, envelope, 4));
    ASSERT_TRUE(next) << outcome(next);
    EXPECT_EQ(next->epoch, epoch);
    EXPECT_EQ(hex32(next->media_key), hex32(out->media_key));
  }
}

TEST(Exchange, WireSizesAndEnvelopeBounds) {
  const StreamKeys keys = call_keys();
  Peer peer = subscribe(keys);
  // The body is 16 bytes of id, 32 of nonce, 8 of expiry and 1,216 of public key, 1,272 in all.
  // The envelope adds 30.
  EXPECT_EQ(peer.request.size(), 1'302u);
  PublisherExchange pub(keys.clone());
  ASSERT_TRUE(accept_signal(pub, 1, peer.request, kNow));
  auto out = rekey(pub, kNow);
  ASSERT_TRUE(out);
  // Without the 30 bytes of envelope this leaves 1,220: 16 of id, 32 of nonce, 1,120 of
  // encapsulation and 52 of ciphertext.
  EXPECT_EQ(out->messages.at(0).second.size(), 1'250u);

  EXPECT_EQ(outcome(open_signal(keys, Bytes(30, 1))), "authentication failed");
  auto empty = seal_signal(keys, 4, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 30u);
  auto opened = open_signal(keys, *empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->body.empty());
  // The fill value is also the version byte, so 1 gets past the version check and 2 does not.
  // Anything under 14 bytes is truncated. From 14 on the failure is one of authentication, even
  // though the smallest genuine envelope has 30 bytes. The upper bound is 16,384 inclusive.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(1, 1), "malformed truncated"},    {Bytes(13, 1), "malformed truncated"},
      {Bytes(14, 1), "authentication failed"}, {Bytes(29, 1), "authentication failed"},
      {Bytes(40, 2), "unsupported version"},   {Bytes(16'385, 1), "too long"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(outcome(open_signal(keys, bytes)), expected) << bytes.size();
  }
  EXPECT_EQ(outcome(seal_signal(keys, 1, Bytes(kMaxBody + 1))), "too long");
  EXPECT_TRUE(seal_signal(keys, 1, Bytes(kMaxBody)));
  // Returning false reports that no random bytes could be had. The subscription must then fail
  // instead of going on with a buffer nobody filled.
  const RandomFill broken = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(outcome(start_subscription(keys, kNow, broken)), "randomness unavailable");
}

TEST(Exchange, RekeySpacingAndEpochs) {
  PublisherExchange pub(call_keys());
  ASSERT_TRUE(rekey(pub, kNow));
  EXPECT_EQ(outcome(rekey(pub, kNow + 999)), "rekey less than a second after the last one");
  EXPECT_TRUE(rekey(pub, kNow + 1'000));
  EXPECT_TRUE(rekey(pub, kNow - 5'000));  // a clock that went back does not block it
  // Three rekeys succeeded, and the one refused for spacing used up no epoch.
  EXPECT_EQ(pub.epoch, 3u);
  // At the largest 32-bit value the next epoch would wrap to 0, so rekey refuses. The time below
  // is far past the last rekey, which rules out spacing as the cause.
  pub.epoch = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(outcome(rekey(pub, kNow + 100'000)), "counter exhausted");
}

// Builds a request that is valid except for a chosen expiry: it opens a real one, overwrites the
// field and seals the body again under the same stream keys.
Bytes request_with(const StreamKeys& keys, std::uint64_t expiry) {
  Peer peer = subscribe(keys);
  Bytes whole(kRequestBody);
  auto opened = open_signal(keys, peer.request);
  std::copy(opened->body.begin(), opened->body.end(), whole.begin());
  // The expiry follows the id (16) and the nonce (32) in big-endian order. For i = 0 the shift is
  // 56 and the top byte lands in whole[48]; for i = 7 the shift is 0 and the lowest byte lands in
  // whole[55].
  for (int i = 0; i < 8; ++i) whole[48 + i] = static_cast<std::uint8_t>(expiry >> (56 - 8 * i));
  return *seal_signal(keys, 1, whole);
}

TEST(Exchange, RequestIntakeRules) {
  const StreamKeys keys = call_keys();
  struct Case {
    std::uint64_t expiry;
    std::string expected;
  };
  // Both ends of the window are inclusive: an expiry equal to the current time still passes, and
  // so does one exactly 120,000 ms ahead.
  const Case cases[] = {
      {kNow + 120'000, "ok"},
      {kNow + 120'001, "expired"},
      {kNow - 1, "expired"},
      {kNow, "ok"},
  };
  for (const auto& c : cases) {
    // A new publisher for each case keeps earlier requests from influencing the outcome.
    PublisherExchange pub(keys.clone());
    EXPECT_EQ(outcome(accept_signal(pub, 1, request_with(keys, c.expiry), kNow)), c.expected)
        << c.expiry - kNow;
  }

  PublisherExchange pub(keys.clone());
  Peer peer = subscribe(keys);
  ASSERT_TRUE(accept_signal(pub, 1, peer.request, kNow));
  EXPECT_EQ(outcome(accept_signal(pub, 1, peer.request, kNow)), "replayed");
  // The rekey moves the request from pending to an entry. Replay detection has to cover both
  // places, and also a copy that arrives from another peer number.
  ASSERT_TRUE(rekey(pub, kNow));
  EXPECT_EQ(outcome(accept_signal(pub, 2, peer.request, kNow)), "replayed");  // now an entry

  // A key whose lattice half is out of range is refused at intake.
  auto opened = open_signal(keys, subscribe(keys).request);
  // The public key starts at 16 + 32 + 8 = 56. In ML-KEM, 384 bytes pack 256 coefficients of 12
  // bits, so 0xFF throughout makes each of them 4,095, above the largest valid value of 3,328.
  std::memset(opened->body.data() + 56, 0xFF, 384);
  EXPECT_EQ(outcome(accept_signal(pub, 3, *seal_signal(keys, 1, opened->body), kNow)),
            "invalid public key");
  // The body still holds the bad key, yet the error is about length, so the size is checked before
  // the key.
  opened->body.push_back(0);
  EXPECT_EQ(outcome(accept_signal(pub, 3, *seal_signal(keys, 1, opened->body), kNow)),
            "malformed trailing bytes");
  // A grant travels towards the subscriber, so the publisher refuses it by type. Its 10 bytes are
  // too few for a grant, but that is not what gets reported.
  EXPECT_EQ(outcome(accept_signal(pub, 3, *seal_signal(keys, 2, Bytes(10)), kNow)),
            "unexpected message");
}

TEST(Exchange, PendingAndPeerLimits) {
  const StreamKeys keys = call_keys();
  PublisherExchange pub(keys.clone());
  // Fills the pending list to its limit of 32, each request from a different peer.
  for (std::uint64_t peer = 1; peer <= 32; ++peer) {
    ASSERT_TRUE(accept_signal(pub, peer, subscribe(keys).request, kNow)) << peer;
  }
  EXPECT_EQ(outcome(accept_signal(pub, 33, subscribe(keys).request, kNow)), "limit reached");
  // Turns the pending requests into entries, which makes room for new ones while the 32 peers stay
  // bound.
  ASSERT_TRUE(rekey(pub, kNow));
  for (std::uint64_t peer = 33; peer <= 48; ++peer) {
    ASSERT_TRUE(accept_signal(pub, peer, subscribe(keys).request, kNow)) << peer;
  }
  EXPECT_EQ(pub.peers.size(), 48u);
  const std::size_t pending = pub.pending.size();
  // Only 16 of 32 pending places are taken here, so it is the limit of 48 bound peers that refuses
  // number 49.
  EXPECT_EQ(outcome(accept_signal(pub, 49, subscribe(keys).request, kNow)), "limit reached");
  EXPECT_EQ(pub.pending.size(), pending);
  // A bound peer's new request replaces its previous subscriber.
  const SubscriberId old = pub.peers.at(5);
  pub.changed = false;
  // Accepted although 48 peers are bound, since a replacement does not raise the count.
  ASSERT_TRUE(accept_signal(pub, 5, subscribe(keys).request, kNow));
  EXPECT_NE(pub.peers.at(5), old);
  EXPECT_TRUE(pub.changed);
  // The old subscriber's entry must go too, or the next rekey would still send it a key.
  for (const auto& entry : pub.subscribers) EXPECT_NE(entry.id, old);
}

TEST(Exchange, ConfirmRules) {
  Granted1 call;
  // The one confirm was accepted; a second is replayed.
  PublisherExchange& pub = call.pub;
  Peer other = subscribe(pub.keys);
  ASSERT_TRUE(accept_signal(pub, 11, other.request, kNow));
  auto out = rekey(pub, kNow + 1'000);
  ASSERT_TRUE(out);
  // This rekey yields two messages, a channel message for peer 10 and a grant for peer 11, so the
  // grant is looked up by id and not by position.
  auto granted =
      accept_grant(other.sub, body_after_id(pub.keys, *message_for(*out, other.sub.id), 2), kNow);
  ASSERT_TRUE(granted);
  // The confirm is genuine but arrives from peer 10, while its subscriber is bound to peer 11.
  EXPECT_EQ(outcome(accept_signal(pub, 10, granted->confirm, kNow)), "unknown subscriber");
  auto forged = open_signal(pub.keys, granted->confirm);
  // The last byte belongs to the confirmation value, and the id in front stays intact. Sealing the
  // body again makes the envelope open, so the failure comes from comparing the confirmation.
  forged->body.back() ^= 1;
  EXPECT_EQ(outcome(accept_signal(pub, 11, *seal_signal(pub.keys, 3, forged->body), kNow)),
            "authentication failed");
  // The forged attempt did not use up the entry, so the genuine confirm still goes through.
  EXPECT_EQ(accept_signal(pub, 11, granted->confirm, kNow), true);
  EXPECT_EQ(outcome(accept_signal(pub, 11, granted->confirm, kNow)), "replayed");
}

TEST(Exchange, GrantRules) {
  const StreamKeys keys = call_keys();
  PublisherExchange pub(keys.clone());
  Peer peer = subscribe(keys);
  ASSERT_TRUE(accept_signal(pub, 1, peer.request, kNow));
  auto out = rekey(pub, kNow);
  const Bytes grant = body_after_id(keys, out->messages.at(0).second, 2);
  // The grant is bound by the request's own expiry, kNow + 60,000, which is itself still accepted
  // further down.
  EXPECT_EQ(outcome(accept_grant(peer.sub, grant, kNow + 60'001)), "expired");
  Bytes tampered = grant;
  tampered.back() ^= 1;
  EXPECT_EQ(outcome(accept_grant(peer.sub, tampered, kNow)), "authentication failed");
  EXPECT_EQ(outcome(accept_grant(peer.sub, Bytes(grant.begin(), grant.end() - 1), kNow)),
            "malformed truncated");
  // Before a grant is accepted there is no channel, so the message is refused for the phase the
  // subscriber is in.
  EXPECT_EQ(outcome(accept_channel(peer.sub, Bytes(60))), "unexpected message");
  // The refusals above left the subscriber in its requested phase; otherwise this grant could not
  // be accepted now. Accepting it ends that phase, and the same grant is then unexpected.
  ASSERT_TRUE(accept_grant(peer.sub, grant, kNow + 60'000));
  EXPECT_EQ(outcome(accept_grant(peer.sub, grant, kNow)), "unexpected message");
}

TEST(Exchange, ChannelCountersGapsAndStaleEpochs) {
  Granted1 call;
  std::vector<Bytes> bodies;
  std::vector<std::string> keys;
  // Produces 70 channel messages up front without delivering any, so that the test can choose gaps
  // and order freely. The grant was epoch 1, so bodies[i] carries epoch i + 2.
  for (int i = 0; i < 70; ++i) {
    auto out = rekey(call.pub, kNow + 1'000 * (i + 1));
    ASSERT_TRUE(out);
    bodies.push_back(body_after_id(call.pub.keys, out->messages.at(0).second, 4));
    keys.push_back(hex32(out->media_key));
  }
  // Counter c sits at bodies[c - 1].
  ASSERT_TRUE(accept_channel(call.peer.sub, bodies[0]));
  // From counter 1, counter 67 would skip 65 messages (2 to 66) and is refused. Counter 66 skips
  // 64, which is the widest gap accepted, and it still works after the refusal.
  EXPECT_EQ(outcome(accept_channel(call.peer.sub, bodies[66])), "limit reached");  // 67 after 1
  auto jumped = accept_channel(call.peer.sub, bodies[65]);                         // 66 after 1
  ASSERT_TRUE(jumped) << outcome(jumped);
  EXPECT_EQ(hex32(jumped->media_key), keys[65]);
  EXPECT_EQ(outcome(accept_channel(call.peer.sub, bodies[65])), "replayed");
  // Counter 11 was skipped and never opened, but anything at or below the latest counter counts as
  // a replay.
  EXPECT_EQ(outcome(accept_channel(call.peer.sub, bodies[10])), "replayed");

  // A genuine message with an old epoch leaves the ratchet where it was.
  auto& granted = std::get<Granted>(call.peer.sub.phase);
  granted.epoch = 1'000;
  EXPECT_EQ(outcome(accept_channel(call.peer.sub, bodies[66])), "stale epoch");
  // bodies[66] carries epoch 68, which is stale against 1,000 and new against 60.
  granted.epoch = 60;
  auto again = accept_channel(call.peer.sub, bodies[66]);  // neither counter nor key moved
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(hex32(again->media_key), keys[66]);
  Bytes forged = bodies[67];
  forged.back() ^= 1;
  EXPECT_EQ(outcome(accept_channel(call.peer.sub, forged)), "authentication failed");
  // The forged copy did not advance the ratchet either, so the genuine message with the same
  // counter still opens.
  auto next = accept_channel(call.peer.sub, bodies[67]);
  ASSERT_TRUE(next) << outcome(next);
  EXPECT_EQ(hex32(next->media_key), keys[67]);
}

TEST(Exchange, RemovedPeerGetsNothingOfTheNextEpoch) {
  Granted1 call;
  Peer stays = subscribe(call.pub.keys);
  ASSERT_TRUE(accept_signal(call.pub, 11, stays.request, kNow));
  call.pub.changed = false;
  remove_peer(call.pub, 10);
  EXPECT_TRUE(call.pub.changed);
  EXPECT_FALSE(call.pub.peers.contains(10));
  // Peer 10 was confirmed and would have had a channel message here. Its removal must take the
  // entry away as well as the binding.
  auto out = rekey(call.pub, kNow + 1'000);
  ASSERT_TRUE(out);
  EXPECT_EQ(message_for(*out, call.peer.sub.id), nullptr);
  EXPECT_NE(message_for(*out, stays.sub.id), nullptr);
  call.pub.changed = false;
  remove_peer(call.pub, 99);  // unbound: nothing changes
  EXPECT_FALSE(call.pub.changed);
}

TEST(Exchange, AZeroX25519ShareDropsOnlyThatRequest) {
  const StreamKeys keys = call_keys();
  PublisherExchange pub(keys.clone());
  Peer good = subscribe(keys);
  ASSERT_TRUE(accept_signal(pub, 1, good.request, kNow));
  auto opened = open_signal(keys, subscribe(keys).request);
  // Offset 56 + 1,184 = 1,240 begins the last 32 bytes of the 1,272-byte body, the X25519 half of
  // the key.
  std::memset(opened->body.data() + 56 + 1'184, 0, 32);  // passes intake, refused by X25519
  ASSERT_TRUE(accept_signal(pub, 2, *seal_signal(keys, 1, opened->body), kNow));
  // Placed after the bad request, so that dropping an item in the middle of the pending list must
  // not lose the one behind it.
  Peer late = subscribe(keys);
  ASSERT_TRUE(accept_signal(pub, 3, late.request, kNow));

  auto out = rekey(pub, kNow);
  ASSERT_TRUE(out) << outcome(out);
  EXPECT_EQ(out->messages.size(), 2u);
  // The binding goes together with the request, so a dropped peer does not keep a place under the
  // peer limit.
  EXPECT_FALSE(pub.peers.contains(2));
  EXPECT_EQ(pub.subscribers.size(), 2u);
  for (Peer* peer : {&good, &late}) {
    const Bytes* grant = message_for(*out, peer->sub.id);
    ASSERT_NE(grant, nullptr);
    auto accepted = accept_grant(peer->sub, body_after_id(keys, *grant, 2), kNow);
    ASSERT_TRUE(accepted) << outcome(accepted);
    EXPECT_EQ(hex32(accepted->media_key), hex32(out->media_key));
  }
}

TEST(Exchange, UnconfirmedEntriesAndStaleRequestsArePruned) {
  const StreamKeys keys = call_keys();
  PublisherExchange pub(keys.clone());
  ASSERT_TRUE(accept_signal(pub, 1, subscribe(keys).request, kNow));
  ASSERT_TRUE(rekey(pub, kNow));  // entry 1, never confirmed
  // This request expires at kNow + 30,000 + 60,000 = kNow + 90,000, before the rekey at kNow +
  // 95,000. It must be dropped and not granted.
  ASSERT_TRUE(accept_signal(pub, 2, subscribe(keys, kNow + 30'000).request, kNow + 30'000));
  auto out = rekey(pub, kNow + 95'000);  // past both deadlines
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->messages.empty());
  EXPECT_TRUE(pub.subscribers.empty());
}

TEST(Direct, SealOpenLimitsAndReplays) {
  Granted1 call;
  auto& sub_channel = std::get<Granted>(call.peer.sub.phase).direct;
  EXPECT_EQ(outcome(seal_direct_to_peer(call.pub, 99, Bytes(1, 1))), "unknown subscriber");

  // A direct message adds 26 bytes, so 16,358 is the largest payload that fits in 16,384.
  auto big = seal_direct_to_peer(call.pub, 10, Bytes(16'358, 0x5A));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 16'384u);
  auto opened = open_direct(sub_channel, *big);
  ASSERT_TRUE(opened) << outcome(opened);
  EXPECT_EQ(*opened, Bytes(16'358, 0x5A));
  EXPECT_EQ(outcome(open_direct(sub_channel, *big)), "replayed");
  EXPECT_EQ(outcome(seal_direct_to_peer(call.pub, 10, Bytes(16'359))), "too long");
  EXPECT_EQ(outcome(seal_direct(sub_channel, {})), "malformed direct signal");

  auto first = seal_direct(sub_channel, Bytes{1});
  auto second = seal_direct(sub_channel, Bytes{2});
  // A message carries its sender's role, so a channel refuses what it sealed itself.
  EXPECT_EQ(outcome(open_direct(sub_channel, *first)), "unexpected message");  // own role
  Bytes forged = *first;
  forged.back() ^= 1;
  EXPECT_EQ(outcome(open_direct_from_peer(call.pub, 10, forged)), "authentication failed");
  // Opening the second message moves the counter past the first. The first is then refused as a
  // replay although it was never opened successfully.
  EXPECT_EQ(open_direct_from_peer(call.pub, 10, *second), Bytes{2});
  EXPECT_EQ(outcome(open_direct_from_peer(call.pub, 10, *first)), "replayed");  // out of order
  // 26 bytes are the overhead alone. That would be an empty payload, which sealing refuses too.
  EXPECT_EQ(outcome(open_direct(sub_channel, Bytes(26, 1))), "malformed direct signal");
  Bytes version = *first;
  version[0] = 2;
  EXPECT_EQ(outcome(open_direct(sub_channel, version)), "unsupported version");

  // A subscriber that has not confirmed has no direct channel yet.
  Peer fresh = subscribe(call.pub.keys);
  ASSERT_TRUE(accept_signal(call.pub, 12, fresh.request, kNow));
  // Peer 12 now has a grant, but without its confirm the publisher does not send to it directly.
  ASSERT_TRUE(rekey(call.pub, kNow + 1'000));
  EXPECT_EQ(outcome(seal_direct_to_peer(call.pub, 12, Bytes(1))), "unknown subscriber");
}

// The generators' deterministic bytes (tools/vectors/common.mjs).
Bytes seed_bytes(unsigned tag, std::size_t n) {
  Bytes out(n);
  // Tag 801 begins with 0xC5, 0xD0: 801 * 37 = 29,637 leaves 197 in the low byte, and each further
  // index adds 11.
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>((tag * 37 + i * 11) & 0xFF);
  return out;
}

std::string hex(ByteView bytes) {
  std::string out;
  for (const auto b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Hands out the given byte strings in order, then zeros.
RandomFill scripted(std::vector<Bytes> draws) {
  // The queue is held through a shared pointer because the lambda's captures are const, and so
  // that copies of the callable draw from one sequence.
  auto queue = std::make_shared<std::deque<Bytes>>(draws.begin(), draws.end());
  return [queue](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    if (queue->empty()) return true;
    // Pins the size of each draw, so a change in how much randomness rekey asks for shows up here.
    EXPECT_EQ(queue->front().size(), out.size());
    std::copy_n(queue->front().begin(), std::min(out.size(), queue->front().size()), out.begin());
    queue->pop_front();
    return true;
  };
}

// The grant against @hpke/core (tools/vectors/stream_grant.mjs), from both sides.
TEST(Exchange, GrantMatchesTheReference) {
  std::map<std::string, std::string> vector;
  std::ifstream file(MARVEK_VECTOR_DIR "/stream_grant.txt");
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Names may contain spaces, so the split is at the last one: "export channel" followed by hex
    // gives the key "export channel".
    const auto last = line.rfind(' ');
    vector[line.substr(0, last)] = line.substr(last + 1);
  }
  // Also stops the test when the file could not be read, since the map is then empty.
  ASSERT_EQ(vector.size(), 6u);

  const Bytes secret = seed_bytes(801, 32);
  const StreamKeys keys = derive_stream_keys(key_of(secret));
  const Bytes seed = seed_bytes(802, 32);
  auto xwing_key = crypto::xwing::DecapsulationKey::from_seed(
      std::span<const std::uint8_t, 32>(seed.data(), 32));
  ASSERT_TRUE(xwing_key);
  Bytes body = seed_bytes(803, 16);
  const Bytes nonce = seed_bytes(804, 32);
  body.insert(body.end(), nonce.begin(), nonce.end());
  const std::uint64_t expiry = 1'700'000'060'000;
  for (int i = 7; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
  body.insert(body.end(), xwing_key->public_key().begin(), xwing_key->public_key().end());
  ASSERT_EQ(body.size(), kRequestBody);

  PublisherExchange pub(keys.clone());
  ASSERT_TRUE(accept_signal(pub, 1, *seal_signal(keys, kRequest, body), kNow));
  // The order must match the order in which rekey draws: first the media key (807), then the
  // grant's nonce (805), then 64 bytes for the encapsulation (806).
  auto out =
      rekey(pub, kNow, scripted({seed_bytes(807, 32), seed_bytes(805, 32), seed_bytes(806, 64)}));
  ASSERT_TRUE(out) << outcome(out);
  auto grant = open_signal(keys, out->messages.at(0).second);
  ASSERT_TRUE(grant);
  ASSERT_EQ(grant->body.size(), kGrantBody);
  const ByteView grant_body(grant->body);
  // The grant body holds the id up to 16, the nonce up to 48, the encapsulation up to 1,168 and
  // the ciphertext after that.
  EXPECT_EQ(hex(grant_body.subspan(16, 32)), hex(seed_bytes(805, 32)));
  EXPECT_EQ(hex(grant_body.subspan(48, 1'120)), vector.at("enc"));
  EXPECT_EQ(hex(grant_body.subspan(1'168)), vector.at("ciphertext"));
  // The transcript covers the whole request body and the grant's nonce, so both sides must hold
  // the same bytes for the derived keys to agree.
  EXPECT_EQ(hex(transcript(body, std::span<const std::uint8_t, 32>(grant_body.data() + 16, 32))),
            vector.at("transcript"));
  const SubscriberEntry& entry = pub.subscribers.at(0);
  EXPECT_EQ(hex32(entry.channel_key), vector.at("export channel"));
  EXPECT_EQ(hex32(entry.confirmation), vector.at("export confirm"));
  EXPECT_EQ(hex32(entry.direct.direct_key), vector.at("export direct"));

  // The subscriber's state is assembled by hand from the same seed, expiry and body, so that it
  // can open the grant made for the fixed request.
  Requested requested{
      expiry, crypto::xwing::Seed(std::span<const std::uint8_t, 32>(seed.data(), 32)), body};
  SubscriberId id{};
  std::copy_n(body.begin(), 16, id.begin());
  SubscriberExchange sub{std::move(requested), keys.clone(), id};
  // Cuts off the 16-byte id, as accept_grant expects the body without it.
  auto accepted = accept_grant(sub, grant_body.subspan(16), kNow);
  ASSERT_TRUE(accepted) << outcome(accepted);
  EXPECT_EQ(accepted->epoch, 1u);
  EXPECT_EQ(hex32(accepted->media_key), hex(seed_bytes(807, 32)));
  auto confirm = open_signal(keys, accepted->confirm);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(hex(ByteView(confirm->body).subspan(16)), vector.at("export confirm"));
  EXPECT_EQ(hex32(std::get<Granted>(sub.phase).channel_key), vector.at("export channel"));
}

}  // namespace
}  // namespace marvek::stream::exchange

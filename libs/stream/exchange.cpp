/*
 * Runs both ends of a handshake that gives subscribers a new media key for each epoch.
 * `start_subscription` builds a request, `accept_signal` queues it at the publisher, `rekey`
 * answers it with a grant, and `accept_grant` derives the same channel, direct and confirmation
 * keys as the publisher from the shared HPKE context; its confirm returns through `accept_signal`.
 * Later rekeys reach the held subscribers as channel messages for `accept_channel`, under a key
 * both ends ratchet once per counter. All state lives in the caller's `PublisherExchange` or
 * `SubscriberExchange`, without locking, so calls on one object must not overlap.
 */
#include "stream/exchange.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/random.hpp"
#include "crypto/aead/chacha20_poly1305.hpp"
#include "crypto/hash/hkdf.hpp"
#include "crypto/sha2.hpp"

namespace marvek::stream::exchange {

namespace {

namespace aead = crypto::chacha20poly1305;
namespace hpke = crypto::hpke;
namespace xwing = crypto::xwing;
using Kind = StreamError::Kind;

// These labels enter the key derivation on both ends; changing a byte on one side alone makes
// every grant or ratcheted channel message fail to open.
constexpr std::string_view kGrantLabel = "marvek/stream/v2 grant";
constexpr std::string_view kTranscriptLabel = "marvek/stream/v2 transcript";
constexpr std::string_view kRatchetLabel = "marvek/stream/v2 channel ratchet";
// Each purpose yields a separate secret from one HPKE context, so the confirmation value, which is
// sent to the publisher, reveals nothing about the channel or direct key.
constexpr std::string_view kChannelPurpose = "channel publisher->subscriber";
constexpr std::string_view kConfirmPurpose = "confirm subscriber->publisher";
constexpr std::string_view kDirectPurpose = "direct signaling";
// The identifiers of the KEM, the KDF and the AEAD, and the media frames' cipher suite.
constexpr std::uint8_t kSuite[] = {0x64, 0x7A, 0x00, 0x01, 0x00, 0x03, 0x00, 0x04};
// 4 bytes of epoch and 32 of media key; sealing adds a 16-byte tag, which makes 52.
constexpr std::size_t kPlaintext = 36;
constexpr std::size_t kHpkeCiphertext = kPlaintext + 16;
// What remains once the caller has stripped the 16-byte id: 1,204 bytes of a grant, 60 of a
// channel message.
constexpr std::size_t kGrantRest = kGrantBody - kIdSize;
constexpr std::size_t kChannelRest = kChannelBody - kIdSize;

auto err(Kind kind) { return fail(StreamError::of(kind)); }
auto truncated() { return fail(StreamError::malformed("truncated")); }
auto trailing() { return fail(StreamError::malformed("trailing bytes")); }

ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Clamps instead of wrapping, so a time near the top of the range cannot turn into a deadline in
// the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Big-endian: 258 is written as six zero bytes, then 1 and 2. `get_u64` reads the same order, and
// the channel nonce and associated data use these very bytes.
void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint32_t get_u32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | in[i];
  return value;
}

Result<void, StreamError> draw(const RandomFill& random, std::span<std::uint8_t> out) {
  if (!random(out)) return err(Kind::RandomnessUnavailable);
  return {};
}

// 0 for a match, 1 for too short, 2 for too long: against 48 expected bytes, 47 gives 1 and 49
// gives 2.
std::size_t size_check(std::size_t actual, std::size_t expected) {
  return actual < expected ? 1 : actual > expected ? 2 : 0;
}

// Run before any fixed offset is read, so the parsing after it needs no further bounds checks.
Result<void, StreamError> exact(std::size_t actual, std::size_t expected) {
  switch (size_check(actual, expected)) {
    case 1:
      return truncated();
    case 2:
      return trailing();
    default:
      return {};
  }
}

// Sender and recipient both take their parameters from here, because HPKE gives matching contexts
// only when suite, mode, info, psk and psk id all agree.
hpke::Parameters parameters(ByteView info, const Key32& psk, ByteView id) {
  return hpke::Parameters{.aead = hpke::Aead::ChaCha20Poly1305,
                          .mode = hpke::Mode::Psk,
                          .info = info,
                          .psk = psk.view(),
                          .psk_id = id};
}

// The plaintext of a grant or channel message: the epoch, then the media key.
SecretArray<kPlaintext> epoch_plaintext(std::uint32_t epoch, const Key32& key) {
  SecretArray<kPlaintext> plain;
  put_u32(plain.mutable_view().data(), epoch);
  std::memcpy(plain.mutable_view().data() + 4, key.view().data(), 32);
  return plain;
}

// Reads 32 bytes without checking the length; the caller must have made sure of them.
Key32 key_at(std::span<const std::uint8_t> bytes) {
  return Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// Four zero bytes, then the eight counter bytes as they stand in the message, so counter 1 gives
// eleven zeros and a 1. It stays unique because each channel key serves a single counter.
std::array<std::uint8_t, 12> channel_nonce(const std::uint8_t* counter) {
  std::array<std::uint8_t, 12> nonce{};
  std::memcpy(nonce.data() + 4, counter, 8);
  return nonce;
}

// Looks in both lists because an id must name one entry at most: confirmation and removal find
// entries by id alone.
bool holds_id(const PublisherExchange& publisher, const SubscriberId& id) {
  return std::any_of(publisher.pending.begin(), publisher.pending.end(),
                     [&](const PendingRequest& r) { return r.id == id; }) ||
         std::any_of(publisher.subscribers.begin(), publisher.subscribers.end(),
                     [&](const SubscriberEntry& e) { return e.id == id; });
}

// The map runs from peer to id, so the reverse lookup has to scan it.
void unbind_id(PublisherExchange& publisher, const SubscriberId& id) {
  std::erase_if(publisher.peers, [&](const auto& bound) { return bound.second == id; });
}

// Marks an entry confirmed when the peer returns the secret that `rekey` exported for it. The id
// in the body must be the one bound to this peer, so one peer cannot confirm for another.
Result<bool, StreamError> accept_confirm(PublisherExchange& publisher,
                                         const std::optional<SubscriberId>& bound, ByteView body) {
  if (body.size() < kIdSize) return truncated();
  if (!bound || std::memcmp(bound->data(), body.data(), kIdSize) != 0) {
    return err(Kind::UnknownSubscriber);
  }
  // Checked after the id, so a body with a foreign id reports `UnknownSubscriber` whatever its
  // length.
  MARVEK_TRY_VOID(exact(body.size(), kConfirmBody));
  const auto entry = std::find_if(publisher.subscribers.begin(), publisher.subscribers.end(),
                                  [&](const SubscriberEntry& e) { return e.id == *bound; });
  // Also the result while the request is still pending, as the entry exists only after a rekey has
  // granted it.
  if (entry == publisher.subscribers.end()) return err(Kind::UnknownSubscriber);
  if (entry->confirmed) return err(Kind::Replayed);
  // Compares in constant time, so the timing does not tell how many bytes of the secret matched.
  if (CRYPTO_memcmp(entry->confirmation.view().data(), body.data() + kIdSize, 32) != 0) {
    return err(Kind::AuthenticationFailed);
  }
  entry->confirmed = true;
  return true;
}

// Queues a request for the next `rekey` and binds its id to the peer. The body holds the id at 0,
// the nonce at 16, the expiry at 48 and the X-Wing public key at 56 up to 1,272. Every check up to
// the limits comes before the first insertion.
Result<bool, StreamError> accept_request(PublisherExchange& publisher, std::uint64_t peer,
                                         bool bound, ByteView body, std::uint64_t now) {
  MARVEK_TRY_VOID(exact(body.size(), kRequestBody));
  SubscriberId id{};
  std::memcpy(id.data(), body.data(), kIdSize);
  Digest nonce{};
  std::memcpy(nonce.data(), body.data() + kIdSize, nonce.size());
  const std::uint64_t expiry = get_u64(body.data() + 48);
  // An expiry equal to `now` still passes. The upper bound of 120 seconds also limits how long a
  // nonce has to be remembered.
  if (expiry < now || expiry > saturating_add(now, kMaxExpiryAhead)) return err(Kind::Expired);
  if (!xwing::check_public_key(body.subspan(56))) return err(Kind::InvalidPublicKey);
  // Expired entries can go, because a repeat of such a request already fails the expiry check
  // above.
  std::erase_if(publisher.replay_cache, [&](const ReplayEntry& e) { return e.expiry < now; });
  if (std::any_of(publisher.replay_cache.begin(), publisher.replay_cache.end(),
                  [&](const ReplayEntry& e) { return e.nonce == nonce; })) {
    return err(Kind::Replayed);
  }
  if (holds_id(publisher, id)) return err(Kind::Replayed);
  if (publisher.replay_cache.size() >= kMaxReplay || publisher.pending.size() >= kMaxPending ||
      publisher.pending.size() + publisher.subscribers.size() >= kMaxEntries) {
    return err(Kind::LimitReached);
  }
  publisher.replay_cache.push_back(ReplayEntry{nonce, expiry});
  publisher.pending.push_back(PendingRequest{Bytes(body.begin(), body.end()), id, expiry});
  // A peer that is already bound replaces its own binding and does not count against the limit;
  // with 48 of 48 peers bound, only a new peer is refused.
  if (bound || publisher.peers.size() < publisher.peer_limit) {
    // Must run before the new binding is stored: it erases whatever id the peer is bound to, which
    // would otherwise be the request just queued.
    remove_peer(publisher, peer);
    publisher.peers[peer] = id;
    publisher.changed = true;
    return false;
  }
  // Takes the queued request back. Its nonce stays in the replay cache, so sending the same
  // request again gives `Replayed` until it expires.
  remove_subscriber(publisher, id);
  return err(Kind::LimitReached);
}

}  // namespace

// The function object is a local static, so the reference stays valid for the default arguments
// that use it.
const RandomFill& system_random() {
  static const RandomFill kSystem = [](std::span<std::uint8_t> out) {
    return fill_random(out).has_value();
  };
  return kSystem;
}

// The stream id starts at byte 16, right behind the 16-byte label, and both must fit the 32 bytes.
// It ties the pre-shared key to one stream.
std::array<std::uint8_t, 32> psk_id(const StreamKeys& keys) {
  std::array<std::uint8_t, 32> id{};
  std::memcpy(id.data(), kDomainLabel.data(), kDomainLabel.size());
  std::memcpy(id.data() + 16, keys.stream_id.data(), keys.stream_id.size());
  return id;
}

// Hashes the parts without length prefixes. That stays unambiguous because each has a fixed size;
// `rekey` checks the request body for this reason before it comes here.
Digest transcript(ByteView request_body, std::span<const std::uint8_t, 32> publisher_nonce) {
  const std::uint8_t mode = 0x01;
  return crypto::sha256({text_bytes(kTranscriptLabel), ByteView(&mode, 1), ByteView(kSuite),
                         request_body, publisher_nonce});
}

Bytes grant_info(const Digest& transcript) {
  Bytes info(kGrantLabel.begin(), kGrantLabel.end());
  info.insert(info.end(), transcript.begin(), transcript.end());
  return info;
}

// One-way: the next key follows from this one, but not the reverse, so a key taken later does not
// open earlier channel messages.
Key32 ratchet_channel_key(const Key32& key) {
  Key32 next;
  // Fixed sizes far below the HKDF limits: a failure here is a broken provider.
  if (!crypto::hkdf_sha256(crypto::HkdfMode::ExpandOnly, key.view(), {}, text_bytes(kRatchetLabel),
                           next.mutable_view())) {
    std::abort();
  }
  return next;
}

// The context label is the domain label, a space and the purpose. An HPKE export does not depend
// on how many messages were sealed or opened, so the two ends may export in different orders.
Result<Key32, StreamError> export_secret(const hpke::Context& context, std::string_view purpose) {
  std::string label(kDomainLabel);
  label += ' ';
  label += purpose;
  auto secret = context.export_secret(text_bytes(label), 32);
  if (!secret || secret->size() != 32) return err(Kind::AuthenticationFailed);
  return key_at(secret->view());
}

// Keeps a bad public key apart from other failures, since `rekey` drops just the one request for
// `InvalidPublicKey` but gives up entirely on anything else.
Result<hpke::Sender, StreamError> setup_sender(ByteView public_key, hpke::Ekm randomness,
                                               ByteView info, const Key32& psk, ByteView id) {
  auto sender = hpke::setup_sender(parameters(info, psk, id), public_key, randomness);
  if (!sender) {
    switch (sender.error().kind()) {
      case crypto::CryptoError::Kind::Length:
      case crypto::CryptoError::Kind::InvalidPublicKey:
        return err(Kind::InvalidPublicKey);
      case crypto::CryptoError::Kind::RandomnessUnavailable:
        return err(Kind::RandomnessUnavailable);
      default:
        return err(Kind::AuthenticationFailed);
    }
  }
  return std::move(*sender);
}

// Rebuilds the private key from the seed kept since the request. Each failure becomes
// `AuthenticationFailed`, with no hint of the step that refused.
Result<hpke::RecipientContext, StreamError> setup_receiver(const xwing::Seed& seed,
                                                           ByteView encapsulated_key, ByteView info,
                                                           const Key32& psk, ByteView id) {
  auto key = xwing::DecapsulationKey::from_seed(seed.view());
  if (!key) return err(Kind::AuthenticationFailed);
  auto context = hpke::setup_recipient(parameters(info, psk, id), *key, encapsulated_key);
  if (!context) return err(Kind::AuthenticationFailed);
  return std::move(*context);
}

// Layout: version, direction, 12-byte random nonce, then the ciphertext with its 16-byte tag, 30
// bytes more than the body.
Result<Bytes, StreamError> seal_signal(const StreamKeys& keys, std::uint8_t direction,
                                       ByteView body, const RandomFill& random) {
  if (body.size() > kMaxBody) return err(Kind::TooLong);
  Bytes out(kEnvelopeOverhead + body.size());
  out[0] = kVersion;
  out[1] = direction;
  MARVEK_TRY_VOID(draw(random, std::span(out).subspan(2, 12)));
  const std::span<const std::uint8_t, 12> nonce(out.data() + 2, 12);
  // The version and direction are associated data: they travel readable, but changing either makes
  // the open fail.
  if (!aead::seal(keys.signal.view(), nonce, ByteView(out.data(), 2), body,
                  std::span(out).subspan(14))) {
    return err(Kind::AuthenticationFailed);
  }
  return out;
}

Result<Signal, StreamError> open_signal(const StreamKeys& keys, ByteView envelope) {
  if (envelope.size() > kMaxEnvelope) return err(Kind::TooLong);
  if (envelope.size() < 2) return truncated();
  if (envelope[0] != kVersion) return err(Kind::UnsupportedVersion);
  // The header and nonce take 14 bytes. From 14 to 29 bytes the nonce is complete but a full tag
  // cannot fit, which counts as a failed authentication; 30 bytes is an empty body.
  if (envelope.size() <= 13) return truncated();
  if (envelope.size() < kEnvelopeOverhead) return err(Kind::AuthenticationFailed);
  Signal signal{envelope[1], Bytes(envelope.size() - kEnvelopeOverhead)};
  const std::span<const std::uint8_t, 12> nonce(envelope.data() + 2, 12);
  if (!aead::open(keys.signal.view(), nonce, envelope.first(2), envelope.subspan(14),
                  signal.body)) {
    return err(Kind::AuthenticationFailed);
  }
  return signal;
}

// Makes the id, the nonce and the key seed, and returns the waiting state together with the sealed
// request. The state keeps the whole body because `accept_grant` must hash the same bytes as the
// publisher.
Result<Subscription, StreamError> start_subscription(const StreamKeys& keys, std::uint64_t now,
                                                     const RandomFill& random) {
  Requested requested;
  requested.body.resize(kRequestBody);
  SubscriberId id{};
  MARVEK_TRY_VOID(draw(random, id));
  MARVEK_TRY_VOID(draw(random, std::span(requested.body).subspan(kIdSize, 32)));
  MARVEK_TRY_VOID(draw(random, requested.seed.mutable_view()));
  auto key = xwing::DecapsulationKey::from_seed(requested.seed.view());
  if (!key || key->public_key().size() != xwing::kPublicKeySize) {
    return err(Kind::RandomnessUnavailable);
  }
  requested.expiry = saturating_add(now, kRequestLifetime);
  std::memcpy(requested.body.data(), id.data(), kIdSize);
  put_u64(requested.body.data() + 48, requested.expiry);
  std::memcpy(requested.body.data() + 56, key->public_key().data(), xwing::kPublicKeySize);
  // Sealed before `requested` is moved into the state below, as the body is read from it here.
  Bytes envelope = MARVEK_TRY(seal_signal(keys, kRequest, requested.body, random));
  return Subscription{SubscriberExchange{std::move(requested), keys.clone(), id},
                      std::move(envelope)};
}

// Moves the subscription from `Requested` to `Granted`. The phase changes only after the last step
// that can fail, so a forged or damaged grant leaves the request open for the real one; a second
// grant then gets `UnexpectedMessage`.
Result<GrantAccepted, StreamError> accept_grant(SubscriberExchange& subscription, ByteView body,
                                                std::uint64_t now, const RandomFill& random) {
  auto* requested = std::get_if<Requested>(&subscription.phase);
  if (requested == nullptr) return err(Kind::UnexpectedMessage);
  MARVEK_TRY_VOID(exact(body.size(), kGrantRest));
  if (requested->expiry < now) return err(Kind::Expired);
  const std::span<const std::uint8_t, 32> nonce(body.data(), 32);
  const ByteView encapsulated = body.subspan(32, xwing::kCiphertextSize);
  const ByteView ciphertext = body.subspan(32 + xwing::kCiphertextSize);
  // Recomputes the transcript from the body that was sent and the nonce received. If the publisher
  // answered a different request, the info differs and the open below fails.
  const Bytes info = grant_info(transcript(requested->body, nonce));
  const auto id = psk_id(subscription.keys);
  auto context =
      MARVEK_TRY(setup_receiver(requested->seed, encapsulated, info, subscription.keys.psk, id));
  auto opened = context.open({}, ciphertext);
  if (!opened) return err(Kind::AuthenticationFailed);
  const SecretBytes plain(*opened);
  // Later reads go through `plain`, so the first buffer is wiped before any early return.
  secure_wipe(opened->data(), opened->size());
  MARVEK_TRY_VOID(exact(plain.size(), kPlaintext));

  // The publisher holds the same value from its own context; returning it shows that this side
  // could process the grant.
  const Key32 confirmation = MARVEK_TRY(export_secret(context, kConfirmPurpose));
  std::array<std::uint8_t, kConfirmBody> confirm_body{};
  std::memcpy(confirm_body.data(), subscription.id.data(), kIdSize);
  std::memcpy(confirm_body.data() + kIdSize, confirmation.view().data(), 32);
  Bytes confirm = MARVEK_TRY(seal_signal(subscription.keys, kConfirm, confirm_body, random));
  Key32 channel_key = MARVEK_TRY(export_secret(context, kChannelPurpose));
  Key32 direct_key = MARVEK_TRY(export_secret(context, kDirectPurpose));

  const std::uint32_t epoch = get_u32(plain.view().data());
  // Replaces the variant's content, after which `requested` points to a destroyed object. The
  // roles mirror those set in `rekey`, and the channel counter starts at 0 on both ends.
  subscription.phase =
      Granted{epoch, DirectChannel{std::move(direct_key), 0, 0, kFromSubscriber, kFromPublisher}, 0,
              std::move(channel_key)};
  return GrantAccepted{std::move(confirm), epoch, key_at(plain.view().subspan(4))};
}

// Opens a later epoch's key, even when messages before it were lost. It works on a copy of the
// channel key and stores key, counter and epoch together at the end, so a message that fails
// changes nothing.
Result<EpochKey, StreamError> accept_channel(SubscriberExchange& subscription, ByteView body) {
  auto* granted = std::get_if<Granted>(&subscription.phase);
  if (granted == nullptr) return err(Kind::UnexpectedMessage);
  MARVEK_TRY_VOID(exact(body.size(), kChannelRest));
  const std::uint64_t counter = get_u64(body.data());
  if (counter <= granted->channel_counter) return err(Kind::Replayed);
  // Bounds the ratchet steps a single message can demand, as the counter is not yet authenticated
  // here. After counter 3, the highest one taken is 68.
  if (counter - granted->channel_counter > kMaxCounterGap) return err(Kind::LimitReached);
  Key32 key = granted->channel_key.clone();
  // The stored key belongs to the next counter. With 3 accepted and 6 received, it steps twice,
  // for 4 and 5; with 4 received it does not step at all.
  for (std::uint64_t i = granted->channel_counter + 1; i < counter; ++i) {
    key = ratchet_channel_key(key);
  }
  std::array<std::uint8_t, kIdSize + 8> aad{};
  std::memcpy(aad.data(), subscription.id.data(), kIdSize);
  std::memcpy(aad.data() + kIdSize, body.data(), 8);
  const auto nonce = channel_nonce(body.data());
  SecretArray<kPlaintext> plain;
  if (!aead::open(key.view(), nonce, aad, body.subspan(8), plain.mutable_view())) {
    return err(Kind::AuthenticationFailed);
  }
  const std::uint32_t epoch = get_u32(plain.view().data());
  if (epoch <= granted->epoch) return err(Kind::StaleEpoch);
  // One step past the key just used, ready for `counter` + 1. The keys of skipped counters are
  // gone, so a late message is refused as `Replayed`.
  granted->channel_key = ratchet_channel_key(key);
  granted->channel_counter = counter;
  granted->epoch = epoch;
  return EpochKey{epoch, key_at(plain.view().subspan(4))};
}

// Dispatches on the direction only after the envelope has been authenticated. Grants and channel
// messages flow towards subscribers, so here they are unexpected.
Result<bool, StreamError> accept_signal(PublisherExchange& publisher, std::uint64_t peer,
                                        ByteView envelope, std::uint64_t now) {
  std::optional<SubscriberId> bound;
  if (const auto it = publisher.peers.find(peer); it != publisher.peers.end()) bound = it->second;
  const Signal signal = MARVEK_TRY(open_signal(publisher.keys, envelope));
  switch (signal.direction) {
    case kConfirm:
      return accept_confirm(publisher, bound, signal.body);
    case kRequest:
      return accept_request(publisher, peer, bound.has_value(), signal.body, now);
    default:
      return err(Kind::UnexpectedMessage);
  }
}

// Works in stages: prune, build all grants in local lists, then send on the existing channels,
// then commit. A failure among the grants therefore leaves every channel key and counter as it
// was.
Result<RekeyOutput, StreamError> rekey(PublisherExchange& publisher, std::uint64_t now,
                                       const RandomFill& random) {
  // With the last rekey at 5,000, a call at 5,999 is refused and one at 6,000 goes through. A
  // clock that stepped back below 5,000 does not block it.
  if (publisher.last_rekey && *publisher.last_rekey <= now &&
      now < saturating_add(*publisher.last_rekey, kRekeyInterval)) {
    return err(Kind::RekeyTooSoon);
  }
  if (publisher.epoch == std::numeric_limits<std::uint32_t>::max()) {
    return err(Kind::CounterExhausted);
  }
  const std::uint32_t epoch = publisher.epoch + 1;
  Key32 media_key;
  MARVEK_TRY_VOID(draw(random, media_key.mutable_view()));

  // An entry that never confirmed by its request's expiry is dropped first, so it gets no key for
  // the new epoch.
  std::erase_if(publisher.subscribers,
                [&](const SubscriberEntry& e) { return !e.confirmed && e.confirm_deadline < now; });
  std::erase_if(publisher.pending, [&](const PendingRequest& r) { return r.expiry < now; });
  // Checks all counters before any is raised, so the increment further down cannot wrap.
  for (const auto& entry : publisher.subscribers) {
    if (entry.channel_counter == std::numeric_limits<std::uint64_t>::max()) {
      return err(Kind::CounterExhausted);
    }
  }
  const auto plain = epoch_plaintext(epoch, media_key);
  const auto id = psk_id(publisher.keys);

  std::vector<std::pair<SubscriberId, Bytes>> grants;
  std::vector<SubscriberEntry> added;
  std::vector<SubscriberId> refused;
  for (const auto& request : publisher.pending) {
    MARVEK_TRY_VOID(exact(request.body.size(), kRequestBody));
    std::array<std::uint8_t, 32> nonce{};
    SecretArray<xwing::kEncapsulationRandomSize> ekm;
    // Nonce and encapsulation randomness are new for each request, so no two grants share an HPKE
    // context.
    MARVEK_TRY_VOID(draw(random, nonce));
    MARVEK_TRY_VOID(draw(random, ekm.mutable_view()));
    const Bytes info = grant_info(transcript(request.body, nonce));
    auto sender =
        setup_sender(ByteView(request.body).subspan(56), ekm.view(), info, publisher.keys.psk, id);
    if (!sender && sender.error().kind() == Kind::InvalidPublicKey) {
      // A key that passed intake but that the KEM refuses (a low-order X25519 share): only
      // this request is lost, and its holder may ask again.
      refused.push_back(request.id);
      continue;
    }
    if (!sender) return fail(sender.error());
    auto ciphertext = sender->context.seal({}, plain.view());
    if (!ciphertext || ciphertext->size() != kHpkeCiphertext) {
      return err(Kind::AuthenticationFailed);
    }
    Bytes body;
    body.reserve(kGrantBody);
    body.insert(body.end(), request.id.begin(), request.id.end());
    body.insert(body.end(), nonce.begin(), nonce.end());
    body.insert(body.end(), sender->encapsulated_key.begin(), sender->encapsulated_key.end());
    body.insert(body.end(), ciphertext->begin(), ciphertext->end());
    if (body.size() != kGrantBody) return err(Kind::AuthenticationFailed);
    Key32 channel_key = MARVEK_TRY(export_secret(sender->context, kChannelPurpose));
    Key32 direct_key = MARVEK_TRY(export_secret(sender->context, kDirectPurpose));
    Key32 confirmation = MARVEK_TRY(export_secret(sender->context, kConfirmPurpose));
    Bytes envelope = MARVEK_TRY(seal_signal(publisher.keys, kGrant, body, random));
    grants.emplace_back(request.id, std::move(envelope));
    // Held back from `publisher.subscribers` until the channel loop is done; otherwise a new
    // subscriber would get this epoch twice, in its grant and over the channel.
    added.push_back(
        SubscriberEntry{request.id, std::move(channel_key),
                        DirectChannel{std::move(direct_key), 0, 0, kFromPublisher, kFromSubscriber},
                        0, std::move(confirmation), request.expiry, false});
  }
  // Erased only now, because the loop above was still iterating over `pending`.
  for (const auto& bad : refused) {
    std::erase_if(publisher.pending, [&](const PendingRequest& r) { return r.id == bad; });
    unbind_id(publisher, bad);
  }

  RekeyOutput output;
  for (auto& entry : publisher.subscribers) {
    // The counter rises before use, so the first channel message carries 1, above the 0 the
    // subscriber starts from.
    const std::uint64_t counter = ++entry.channel_counter;
    std::array<std::uint8_t, kChannelBody> body{};
    std::memcpy(body.data(), entry.id.data(), kIdSize);
    put_u64(body.data() + kIdSize, counter);
    const auto nonce = channel_nonce(body.data() + kIdSize);
    // The id and counter, 24 bytes, are authenticated in the clear; 36 bytes of plaintext and the
    // tag fill the body to 76.
    if (!aead::seal(entry.channel_key.view(), nonce, ByteView(body.data(), kIdSize + 8),
                    plain.view(), std::span(body).subspan(kIdSize + 8))) {
      return err(Kind::AuthenticationFailed);
    }
    entry.channel_key = ratchet_channel_key(entry.channel_key);
    Bytes envelope = MARVEK_TRY(seal_signal(publisher.keys, kChannel, body, random));
    output.messages.emplace_back(entry.id, std::move(envelope));
  }
  for (auto& grant : grants) output.messages.push_back(std::move(grant));

  // Reached only when every message was built. An earlier failure leaves `epoch` and `last_rekey`
  // alone, so a retry need not wait out the interval.
  publisher.pending.clear();
  for (auto& entry : added) publisher.subscribers.push_back(std::move(entry));
  publisher.epoch = epoch;
  publisher.last_rekey = now;
  output.media_key = std::move(media_key);
  output.epoch = epoch;
  return output;
}

// Erases from both lists, whichever holds the id, and leaves the peer binding to the caller.
bool remove_subscriber(PublisherExchange& publisher, const SubscriberId& id) {
  const std::size_t removed =
      std::erase_if(publisher.pending, [&](const PendingRequest& r) { return r.id == id; }) +
      std::erase_if(publisher.subscribers, [&](const SubscriberEntry& e) { return e.id == id; });
  return removed > 0;
}

void remove_peer(PublisherExchange& publisher, std::uint64_t peer) {
  const auto it = publisher.peers.find(peer);
  if (it == publisher.peers.end()) return;
  // Copied before the erase, which invalidates the iterator.
  const SubscriberId id = it->second;
  publisher.peers.erase(it);
  if (remove_subscriber(publisher, id)) publisher.changed = true;
  // Messages already staged for this peer go too; those for other peers stay.
  if (publisher.staged) {
    std::erase_if(publisher.staged->messages,
                  [&](const PeerEnvelope& message) { return message.peer == peer; });
  }
}

}  // namespace marvek::stream::exchange

#pragma once

// The key exchange that carries each publisher's media keys to its subscribers. Every message is
// a signal envelope sealed under the call's signal key; a subscriber's request carries a fresh
// X-Wing key, the publisher answers with an HPKE (psk mode) grant bound to a transcript of the
// request, and later epochs travel over a per-subscriber channel whose key ratchets forward.
// Times are milliseconds since the Unix epoch, given by the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hpke/hpke.hpp"
#include "crypto/kem/xwing.hpp"
#include "stream/error.hpp"
#include "stream/lib.hpp"

namespace marvek::stream::exchange {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kRequest = 1;
inline constexpr std::uint8_t kGrant = 2;
inline constexpr std::uint8_t kConfirm = 3;
inline constexpr std::uint8_t kChannel = 4;
inline constexpr std::uint8_t kFromSubscriber = 5;
inline constexpr std::uint8_t kFromPublisher = 6;

inline constexpr std::size_t kMaxEnvelope = 16'384;
inline constexpr std::size_t kEnvelopeOverhead = 30;
inline constexpr std::size_t kMaxBody = kMaxEnvelope - kEnvelopeOverhead;
inline constexpr std::size_t kRequestBody = 1'272;
inline constexpr std::size_t kGrantBody = 1'220;
inline constexpr std::size_t kConfirmBody = 48;
inline constexpr std::size_t kChannelBody = 76;
inline constexpr std::size_t kIdSize = 16;

inline constexpr std::uint64_t kRequestLifetime = 60'000;
inline constexpr std::uint64_t kMaxExpiryAhead = 120'000;
inline constexpr std::uint64_t kRekeyInterval = 1'000;
inline constexpr std::uint64_t kMaxCounterGap = 65;
inline constexpr std::size_t kMaxPending = 32;
inline constexpr std::size_t kMaxEntries = 256;
inline constexpr std::size_t kMaxReplay = 256;
inline constexpr std::size_t kPeerLimit = 48;

using SubscriberId = std::array<std::uint8_t, kIdSize>;
using Digest = std::array<std::uint8_t, 32>;

// Fills its buffer with random bytes; false when the source cannot deliver. Tests inject one.
using RandomFill = std::function<bool(std::span<std::uint8_t>)>;
// The operating system's source (getrandom).
const RandomFill& system_random();

struct DirectChannel {
  Key32 direct_key;
  std::uint64_t send_counter = 0;     // the last counter sent
  std::uint64_t receive_counter = 0;  // the last counter accepted
  std::uint8_t local_role = 0;
  std::uint8_t remote_role = 0;
};

struct PendingRequest {
  Bytes body;  // the whole request body
  SubscriberId id{};
  std::uint64_t expiry = 0;
};

struct SubscriberEntry {
  SubscriberId id{};
  Key32 channel_key;  // the key of the next channel counter
  DirectChannel direct;
  std::uint64_t channel_counter = 0;  // the last counter sent
  Key32 confirmation;
  std::uint64_t confirm_deadline = 0;
  bool confirmed = false;
};

struct ReplayEntry {
  Digest nonce{};
  std::uint64_t expiry = 0;
};

struct PeerEnvelope {
  std::uint64_t peer = 0;
  Bytes envelope;
};

struct StagedRekey {
  std::vector<PeerEnvelope> messages;
  std::uint64_t staged_at = 0;
  Key32 media_key;
  std::uint32_t epoch = 0;
};

struct PublisherExchange {
  explicit PublisherExchange(StreamKeys stream_keys) : keys(std::move(stream_keys)) {}

  std::optional<std::uint64_t> last_rekey;
  std::vector<PendingRequest> pending;
  std::vector<SubscriberEntry> subscribers;
  std::vector<ReplayEntry> replay_cache;
  StreamKeys keys;
  std::uint32_t epoch = 0;
  std::optional<StagedRekey> staged;
  std::map<std::uint64_t, SubscriberId> peers;
  std::size_t peer_limit = kPeerLimit;
  std::uint64_t last_scheduled_rekey = 0;
  bool changed = false;
};

struct Requested {
  std::uint64_t expiry = 0;
  crypto::xwing::Seed seed;
  Bytes body;
};

struct Granted {
  std::uint32_t epoch = 0;
  DirectChannel direct;
  std::uint64_t channel_counter = 0;  // the last counter accepted
  Key32 channel_key;                  // the key of the next counter
};

struct SubscriberExchange {
  std::variant<Requested, Granted> phase;
  StreamKeys keys;
  SubscriberId id{};
};

struct Signal {
  std::uint8_t direction = 0;
  Bytes body;
};

struct Subscription {
  SubscriberExchange state;
  Bytes envelope;  // the request
};

struct EpochKey {
  std::uint32_t epoch = 0;
  Key32 media_key;
};

struct GrantAccepted {
  Bytes confirm;  // the confirm envelope
  std::uint32_t epoch = 0;
  Key32 media_key;
};

struct RekeyOutput {
  std::vector<std::pair<SubscriberId, Bytes>> messages;  // channel messages, then grants
  Key32 media_key;
  std::uint32_t epoch = 0;
};

Result<Bytes, StreamError> seal_signal(const StreamKeys& keys, std::uint8_t direction,
                                       ByteView body, const RandomFill& random = system_random());
Result<Signal, StreamError> open_signal(const StreamKeys& keys, ByteView envelope);

Result<Subscription, StreamError> start_subscription(const StreamKeys& keys, std::uint64_t now,
                                                     const RandomFill& random = system_random());
// `body` is the grant body without its subscriber id.
Result<GrantAccepted, StreamError> accept_grant(SubscriberExchange& subscription, ByteView body,
                                                std::uint64_t now,
                                                const RandomFill& random = system_random());
// `body` is the channel body without its subscriber id.
Result<EpochKey, StreamError> accept_channel(SubscriberExchange& subscription, ByteView body);

// True when a subscriber became confirmed, false when a request was accepted.
Result<bool, StreamError> accept_signal(PublisherExchange& publisher, std::uint64_t peer,
                                        ByteView envelope, std::uint64_t now);

// A new epoch: grants for the pending requests and channel messages for the entries held
// before. A pending request whose key the KEM refuses is dropped and its peer unbound, so that
// one bad key does not stop the rekey of everyone else.
Result<RekeyOutput, StreamError> rekey(PublisherExchange& publisher, std::uint64_t now,
                                       const RandomFill& random = system_random());

void remove_peer(PublisherExchange& publisher, std::uint64_t peer);
bool remove_subscriber(PublisherExchange& publisher, const SubscriberId& id);

// Helpers of the grant.
Digest transcript(ByteView request_body, std::span<const std::uint8_t, 32> publisher_nonce);
Bytes grant_info(const Digest& transcript);
Key32 ratchet_channel_key(const Key32& key);
Result<Key32, StreamError> export_secret(const crypto::hpke::Context& context,
                                         std::string_view purpose);
Result<crypto::hpke::Sender, StreamError> setup_sender(ByteView public_key,
                                                       crypto::hpke::Ekm randomness, ByteView info,
                                                       const Key32& psk, ByteView psk_id);
Result<crypto::hpke::RecipientContext, StreamError> setup_receiver(const crypto::xwing::Seed& seed,
                                                                   ByteView encapsulated_key,
                                                                   ByteView info, const Key32& psk,
                                                                   ByteView psk_id);
// "marvek/stream/v2" followed by the stream id.
std::array<std::uint8_t, 32> psk_id(const StreamKeys& keys);

}  // namespace marvek::stream::exchange

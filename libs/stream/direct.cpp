#include "stream/direct.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "crypto/aead/chacha20_poly1305.hpp"

namespace marvek::stream::exchange {

namespace {

namespace aead = crypto::chacha20poly1305;
using Kind = StreamError::Kind;

constexpr std::size_t kHeader = 10;

auto err(Kind kind) { return fail(StreamError::of(kind)); }

std::array<std::uint8_t, 12> nonce_of(const std::uint8_t* header) {
  std::array<std::uint8_t, 12> nonce{};
  std::memcpy(nonce.data(), header, kHeader);
  return nonce;
}

Result<DirectChannel*, StreamError> confirmed_channel(PublisherExchange& publisher,
                                                      std::uint64_t peer) {
  const auto bound = publisher.peers.find(peer);
  if (bound == publisher.peers.end()) return err(Kind::UnknownSubscriber);
  const auto entry = std::find_if(publisher.subscribers.begin(), publisher.subscribers.end(),
                                  [&](const SubscriberEntry& e) { return e.id == bound->second; });
  if (entry == publisher.subscribers.end() || !entry->confirmed) {
    return err(Kind::UnknownSubscriber);
  }
  return &entry->direct;
}

}  // namespace

Result<Bytes, StreamError> seal_direct(DirectChannel& channel, ByteView payload) {
  if (payload.empty()) return fail(StreamError::malformed("direct signal"));
  if (payload.size() > kMaxDirectPayload) return err(Kind::TooLong);
  if (channel.send_counter == std::numeric_limits<std::uint64_t>::max()) {
    return err(Kind::CounterExhausted);
  }
  const std::uint64_t counter = channel.send_counter + 1;
  Bytes out(payload.size() + kDirectOverhead);
  out[0] = kVersion;
  out[1] = channel.local_role;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  const auto nonce = nonce_of(out.data());
  if (!aead::seal(channel.direct_key.view(), nonce, ByteView(out.data(), kHeader), payload,
                  std::span(out).subspan(kHeader))) {
    return err(Kind::AuthenticationFailed);
  }
  channel.send_counter = counter;
  return out;
}

Result<Bytes, StreamError> open_direct(DirectChannel& channel, ByteView message) {
  if (message.size() > kMaxEnvelope) return err(Kind::TooLong);
  if (message.size() < kMinDirect) return fail(StreamError::malformed("direct signal"));
  if (message[0] != kVersion) return err(Kind::UnsupportedVersion);
  if (message[1] != channel.remote_role) return err(Kind::UnexpectedMessage);
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter = (counter << 8) | message[2 + i];
  if (counter <= channel.receive_counter) return err(Kind::Replayed);
  Bytes payload(message.size() - kDirectOverhead);
  const auto nonce = nonce_of(message.data());
  if (!aead::open(channel.direct_key.view(), nonce, message.first(kHeader),
                  message.subspan(kHeader), payload)) {
    return err(Kind::AuthenticationFailed);
  }
  channel.receive_counter = counter;
  return payload;
}

Result<Bytes, StreamError> seal_direct_to_peer(PublisherExchange& publisher, std::uint64_t peer,
                                               ByteView payload) {
  DirectChannel* channel = MARVEK_TRY(confirmed_channel(publisher, peer));
  return seal_direct(*channel, payload);
}

Result<Bytes, StreamError> open_direct_from_peer(PublisherExchange& publisher, std::uint64_t peer,
                                                 ByteView message) {
  DirectChannel* channel = MARVEK_TRY(confirmed_channel(publisher, peer));
  return open_direct(*channel, message);
}

}  // namespace marvek::stream::exchange

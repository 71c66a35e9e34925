#pragma once

// End-to-end sealed messages between a publisher and one of its confirmed subscribers, for the
// signalling of direct media legs. Not enveloped: byte 1 (the sender's role, 5 or 6) tells them
// apart from the exchange's envelopes (1 to 4).

#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "stream/error.hpp"
#include "stream/exchange.hpp"

namespace marvek::stream::exchange {

inline constexpr std::size_t kDirectOverhead = 26;
inline constexpr std::size_t kMaxDirectPayload = kMaxEnvelope - kDirectOverhead;
inline constexpr std::size_t kMinDirect = kDirectOverhead + 1;

Result<Bytes, StreamError> seal_direct(DirectChannel& channel, ByteView payload);
// An authentication failure leaves the receive counter, so a later genuine message still opens.
Result<Bytes, StreamError> open_direct(DirectChannel& channel, ByteView message);

// On the channel of the confirmed subscriber bound to `peer`; `UnknownSubscriber` without one.
Result<Bytes, StreamError> seal_direct_to_peer(PublisherExchange& publisher, std::uint64_t peer,
                                               ByteView payload);
Result<Bytes, StreamError> open_direct_from_peer(PublisherExchange& publisher, std::uint64_t peer,
                                                 ByteView message);

}  // namespace marvek::stream::exchange

#pragma once

// The state of one server connection, owned by its connection task. So far it holds what the
// control message senders touch: the outgoing frame list and the send-rate estimate.

#include <cstdint>
#include <deque>

#include "base/bytes.hpp"
#include "session/proto/send_rate.hpp"

namespace marvek::session::connection {

// One control frame waiting to be written: a control or extension type and its body.
struct OutgoingFrame {
  std::uint16_t type = 0;
  Bytes body;
  friend bool operator==(const OutgoingFrame&, const OutgoingFrame&) = default;
};

struct ConnectionState {
  explicit ConnectionState(proto::MonotonicClock::time_point created = proto::MonotonicClock::now())
      : send_rate(proto::SendRateEstimate::created_at(created)) {}

  // Appended by the senders, written to the stream in this order.
  std::deque<OutgoingFrame> outgoing;
  proto::SendRateEstimate send_rate;
};

}  // namespace marvek::session::connection

#pragma once

// The one call the worker keeps keys for. Nothing of it is ever saved: its keys live as long as
// the process and the call.

#include <cstdint>
#include <map>
#include <optional>

#include "base/fd.hpp"
#include "stream/exchange.hpp"
#include "stream/link.hpp"

namespace marvek::crypto_worker::calls {

struct LocalPublisher {
  std::uint64_t peer = 0;  // this device's id on the forwarding unit
  stream::exchange::PublisherExchange exchange;
};

struct OpenCall {
  stream::link::CallLink link;
  stream::StreamKeys keys;
  bool direct_disabled = false;
  std::optional<LocalPublisher> publisher;
  std::map<std::uint64_t, stream::exchange::SubscriberExchange> subscriptions;  // by publisher
  UniqueFd endpoint;  // the RTC worker's media endpoint, written to only
};

struct CallState {
  std::uint64_t generation = 0;  // the highest generation that opened a call
  std::optional<OpenCall> call;
  stream::exchange::RandomFill random = stream::exchange::system_random();
};

}  // namespace marvek::crypto_worker::calls

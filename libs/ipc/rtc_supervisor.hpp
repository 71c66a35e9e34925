#pragma once

// The time limit of each exchange with the RTC worker. The RTC channel runs every exchange (one
// request written, its reply read) through read_with_deadline.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"

namespace marvek::ipc::rtc_supervisor {

inline constexpr std::chrono::seconds kExchangeDeadline{5};

// Drives `step` against a deadline 5 seconds after the wait starts, on `clock` (the monotonic
// clock; tests pass a manual one). When the step completes first, its result is returned as it
// is. When the deadline passes first, the step is cancelled and abandoned, and the result is
// `on_timeout()`, the channel's timeout error. The step must honour cancellation, as every Asio
// operation on a socket or pipe does; a cancelled exchange leaves the channel unusable.
template <class R, class OnTimeout>
boost::asio::awaitable<R> read_with_deadline(boost::asio::awaitable<R> step, OnTimeout on_timeout,
                                             runtime::Clock& clock = runtime::steady_clock()) {
  static_assert(std::is_convertible_v<std::invoke_result_t<OnTimeout&>, R>);
  auto outcome = co_await runtime::with_deadline(std::move(step), kExchangeDeadline, clock);
  if (outcome) co_return std::move(*outcome);
  co_return on_timeout();
}

}  // namespace marvek::ipc::rtc_supervisor

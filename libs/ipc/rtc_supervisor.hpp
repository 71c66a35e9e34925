#pragma once

// The time limit of each exchange with the RTC worker. The RTC channel runs every exchange (one
// request written, its reply read) through read_with_deadline.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

namespace marvek::ipc::rtc_supervisor {

inline constexpr std::chrono::seconds kExchangeDeadline{5};

// Drives `step` against a deadline 5 seconds after the wait starts, on the clock of `Timer` (the
// monotonic clock; tests put a manual one in). When the step completes first, its result is
// returned as it is. When the deadline passes first, the step is cancelled and abandoned, and the
// result is `on_timeout()`, the channel's timeout error. The step must honour cancellation, as
// every Asio operation on a socket or pipe does; a cancelled exchange leaves the channel unusable.
template <class Timer = boost::asio::steady_timer, class R, class OnTimeout>
boost::asio::awaitable<R> read_with_deadline(boost::asio::awaitable<R> step, OnTimeout on_timeout) {
  static_assert(std::is_convertible_v<std::invoke_result_t<OnTimeout&>, R>);
  using namespace boost::asio::experimental::awaitable_operators;
  Timer deadline(co_await boost::asio::this_coro::executor);
  deadline.expires_at(Timer::clock_type::now() + kExchangeDeadline);
  auto first = co_await (std::move(step) || deadline.async_wait(boost::asio::use_awaitable));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return on_timeout();
}

}  // namespace marvek::ipc::rtc_supervisor

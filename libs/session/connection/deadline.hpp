#pragma once

// One awaited step raced against an instant of a monotonic clock. The timer type is a template
// parameter so that tests put in a manual clock; the connection uses the steady clock.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace marvek::session::connection {

// now + duration, or the clock's maximum (no deadline) when that would overflow.
template <class Clock>
typename Clock::time_point deadline_after(typename Clock::duration duration) {
  const auto now = Clock::now();
  if (now > Clock::time_point::max() - duration) return Clock::time_point::max();
  return now + duration;
}

// The step's result, or none when the deadline passed first (the step is then cancelled).
template <class Timer = boost::asio::steady_timer, class R>
boost::asio::awaitable<std::optional<R>> before(typename Timer::time_point deadline,
                                                boost::asio::awaitable<R> step) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (deadline == Timer::time_point::max()) co_return co_await std::move(step);
  Timer timer(co_await boost::asio::this_coro::executor, deadline);
  auto first = co_await (std::move(step) || timer.async_wait(boost::asio::use_awaitable));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

}  // namespace marvek::session::connection

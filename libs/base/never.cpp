/*
 * Suspends a coroutine until it is cancelled, or until a given time when there is one.
 */
#include "base/never.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvek {

namespace asio = boost::asio;

asio::awaitable<void> never() {
  // The latest time the clock can express, so in practice only cancellation ends the wait.
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_or_never(runtime::Clock& clock,
                                     std::optional<runtime::Clock::time_point> at) {
  if (!at) co_return co_await never();
  co_await clock.sleep_until(*at);
}

}  // namespace marvek

#pragma once

// Stand-ins for a source that is off in one round of a race of waits (a parallel group that
// waits for one): they end only when the race cancels them, with operation_aborted.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "base/runtime.hpp"

namespace marvek {

boost::asio::awaitable<void> never();

// `co_await receiver->receive()`, or never when there is no receiver.
template <class R>
auto receive_or_never(R* receiver)
    -> boost::asio::awaitable<typename decltype(receiver->receive())::value_type> {
  if (receiver == nullptr) {
    co_await never();
    co_return typename decltype(receiver->receive())::value_type{};
  }
  co_return co_await receiver->receive();
}

// `co_await reader->changed()`, or never when there is no reader.
template <class R>
auto changed_or_never(R* reader)
    -> boost::asio::awaitable<typename decltype(reader->changed())::value_type> {
  if (reader == nullptr) {
    co_await never();
    co_return typename decltype(reader->changed())::value_type{};
  }
  co_return co_await reader->changed();
}

// A sleep until `at`, or never when there is no time to wake at.
boost::asio::awaitable<void> sleep_or_never(runtime::Clock& clock,
                                            std::optional<runtime::Clock::time_point> at);

}  // namespace marvek

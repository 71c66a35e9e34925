/*
 * Turns a process signal into something a coroutine can await, through a Boost.Asio signal set on
 * the runtime's executor.
 */
#include "main/signals.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvek::desktop {

Result<SignalStream, IoError> SignalStream::create(runtime::Runtime& runtime, int signal) {
  auto set = std::make_shared<boost::asio::signal_set>(runtime.executor());
  boost::system::error_code ec;
  set->add(signal, ec);
  if (ec) return fail(IoError::from_errno(ec.value()));
  return SignalStream(std::move(set), signal);
}

// Holding the set by value keeps it alive while the coroutine is suspended. A cancelled wait
// yields false instead of throwing.
boost::asio::awaitable<bool> SignalStream::wait(std::shared_ptr<boost::asio::signal_set> set) {
  boost::system::error_code ec;
  co_await set->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace marvek::desktop

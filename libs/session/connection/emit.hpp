#pragma once

// Putting session events on the driver's event channel. Awaited emissions wait for room, which
// also holds the connection back until the driver catches up; plugin data is offered without
// waiting and counted when it does not fit.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/error.hpp"
#include "session/connection/events.hpp"

namespace marvek::session::connection {

using EventSender = Sender<SessionEvent>;
using EventReceiver = Receiver<SessionEvent>;

// The error every emitting task ends with once the driver no longer listens.
ConnectionError event_receiver_closed();

namespace detail {
boost::asio::awaitable<Result<void, ConnectionError>> emit_boxed(
    EventSender& sender, std::unique_ptr<SessionEvent> event);
}  // namespace detail

// Waits for room, then enqueues. Fails with `event_receiver_closed()` when the receiving side is
// gone (the event is dropped). Build the event as a named variable and pass it moved:
// GCC 12 relocates temporaries of a co_await expression bitwise, which breaks short strings
// (`co_await emit_event(s, event::Notice{text})` frees a bad pointer later). Taking the event by
// reference and boxing it here keeps every copy out of coroutine argument slots.
template <class Event>
requires std::constructible_from<SessionEvent, Event&&>
    boost::asio::awaitable<Result<void, ConnectionError>> emit_event(EventSender& sender,
                                                                     Event&& event) {
  return detail::emit_boxed(sender, std::make_unique<SessionEvent>(std::forward<Event>(event)));
}

// Offers without waiting; a full or closed channel drops the event and adds one to `dropped`.
// Returns whether the event was queued.
bool try_emit_counted(EventSender& sender, SessionEvent event, std::atomic<std::uint64_t>& dropped);

}  // namespace marvek::session::connection

/*
 * Moves events into the channel in two ways: the awaited path reports a closed receiver as an
 * error, the offering path only counts the loss.
 */
#include "session/connection/emit.hpp"

#include <memory>

namespace marvek::session::connection {

ConnectionError event_receiver_closed() {
  return ConnectionError::protocol("client event receiver closed");
}

namespace detail {
boost::asio::awaitable<Result<void, ConnectionError>> emit_boxed(
    EventSender& sender, std::unique_ptr<SessionEvent> event) {
  if (!sender.receiver_alive()) co_return fail(event_receiver_closed());
  const bool sent = co_await sender.send(std::move(*event));
  // The receiver can also close while send() waits for room, which the check before it cannot
  // foresee.
  if (!sent) co_return fail(event_receiver_closed());
  co_return Result<void, ConnectionError>{};
}
}  // namespace detail

bool try_emit_counted(EventSender& sender, SessionEvent event,
                      std::atomic<std::uint64_t>& dropped) {
  if (sender.receiver_alive() && sender.try_send(std::move(event))) return true;
  dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

}  // namespace marvek::session::connection

// Forwarding the driver's commands to its connection. The connection takes commands only in its
// own loop, and it may be waiting there for room on the event channel, which only the driver
// empties: so the driver never waits for room itself. A command that finds the command channel
// full is sent from a task of its own, the ones after it wait behind it, and the loop goes on
// taking events meanwhile (its command source off).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "client/native/scope/action_scope.hpp"
#include "client/native/server/driver.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native::driver {

namespace {

// Its own sender keeps the command stream open until the command has gone.
boost::asio::awaitable<void> deliver_command(connection::Sender<SessionCommand> commands,
                                             std::unique_ptr<SessionCommand> command,
                                             connection::Sender<bool> done) {
  const bool sent = co_await commands.send(std::move(*command));
  (void)done.try_send(sent);
}

}  // namespace

void ServerDriver::send_command(SessionCommand&& command) {
  if (delivery_) {
    parked_.push_back(std::move(command));
    return;
  }
  if (commands_ && commands_->receiver_alive()) {
    // The channel's offer consumes what it cannot take, so it gets a copy: a full channel must
    // leave the command with the driver.
    if (commands_->try_send(clone_command(command))) return;
    if (commands_->receiver_alive()) {
      deliver(std::move(command));
      return;
    }
  }
  command_stream_closed();
}

void ServerDriver::deliver(SessionCommand&& command) {
  auto [done, delivered] = connection::make_channel<bool>(in_.runtime->executor(), 1);
  delivery_.emplace(std::move(delivered));
  delivery_stash_.reset();
  auto boxed = std::make_unique<SessionCommand>(std::move(command));
  in_.runtime->spawn(deliver_command(*commands_, std::move(boxed), std::move(done))).detach();
}

void ServerDriver::on_delivered(bool sent) {
  delivery_.reset();
  delivery_stash_.reset();
  if (!sent) {
    parked_.clear();
    command_stream_closed();
    return;
  }
  std::deque<SessionCommand> waiting = std::exchange(parked_, {});
  // Once one of them finds no room again, the rest park behind it in order.
  for (SessionCommand& next : waiting) {
    if (ending_) break;
    send_command(std::move(next));
  }
}

void ServerDriver::command_stream_closed() {
  if (!exit_) connection_gone_ = true;
  ending_ = true;
}

}  // namespace marvek::client::native::driver

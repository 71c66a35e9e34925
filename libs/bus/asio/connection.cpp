/*
 * Drives a D-Bus connection from Asio coroutines: the pump dispatches what the bus library holds,
 * then sleeps until its descriptor or deadline is due. Calls and subscriptions register a handler
 * with the library and kick the pump so that it works out its wait anew. Handlers run inside the
 * pump and pass replies through oneshots and signals through bounded channels to the coroutines
 * waiting on them. A dispatch error closes the connection, which fails the open calls and ends the
 * streams.
 */
#include "bus/asio/connection.hpp"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/never.hpp"
#include "base/runtime.hpp"
#include "base/sync/oneshot.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::bus {

namespace asio = boost::asio;

// One call in flight, held by the map and by the call's own frame. The answer is optional because
// sending consumes it: the reply handler empties it first, so a second reply finds nothing to
// complete.
struct Connection::Pending {
  std::unique_ptr<sdbus::IProxy> proxy;
  std::optional<sync::OneshotSender<Reply>> answer;
};

BusError decode_error(const sdbus::Error& e) {
  return BusError::decode(e.getMessage().empty() ? e.getName() : e.getMessage());
}

SignalStream::~SignalStream() { slot_.reset(); }

asio::awaitable<std::optional<HeldMessage>> SignalStream::next() {
  co_return co_await runtime::recv(messages_);
}

Result<std::shared_ptr<Connection>, BusError> Connection::open_session(
    asio::any_io_executor executor) {
  try {
    auto bus = sdbus::createSessionBusConnection();
    // Read once, while the bus is open: asking a closed bus for it throws.
    std::string unique_name = bus->getUniqueName();
    return std::shared_ptr<Connection>(
        new Connection(std::move(executor), std::move(bus), std::move(unique_name)));
  } catch (const sdbus::Error& e) {
    return fail(BusError::no_bus(e.getMessage().empty() ? e.getName() : e.getMessage()));
  }
}

Connection::Connection(asio::any_io_executor executor, std::unique_ptr<sdbus::IConnection> bus,
                       std::string unique_name)
    : executor_(executor),
      connection_(std::move(bus)),
      unique_name_(std::move(unique_name)),
      descriptor_(executor),
      timer_(executor) {
  // Asio only borrows this descriptor for waiting, hence the release in the destructor; otherwise
  // both owners would close it.
  descriptor_.assign(connection_->getEventLoopPollData().fd);
}

Connection::~Connection() {
  // The descriptor is the bus library's own.
  (void)descriptor_.release();
  pending_.clear();
}

// Ends the pump's current wait early. That wait was computed before the new call or match, so its
// events and deadline may be out of date.
void Connection::kick() {
  descriptor_.cancel();
  timer_.cancel();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  // Emptying the shared optional drops the sender that the match handler uses too, so the stream
  // ends after its queued messages.
  for (auto& stream : streams_) stream->reset();
  streams_.clear();
  // Moved out first, so that a finishing call erasing its id cannot disturb this loop.
  auto pending = std::move(pending_);
  for (auto& [id, p] : pending) {
    if (p->answer) (void)std::move(*p->answer).send(fail(BusError::closed()));
  }
}

asio::awaitable<void> Connection::pump() {
  // Keeps the connection alive while this frame is suspended.
  auto self = shared_from_this();
  for (;;) {
    if (!closed_) {
      try {
        // Drained before sleeping: messages the library has already read from the socket would not
        // make the descriptor ready again.
        while (connection_->processPendingRequest()) {
        }
      } catch (const sdbus::Error&) {
        close();
      }
    }
    if (closed_) {
      // Returning would complete the `||` in with_bus and cancel the work beside it.
      co_await never();
      co_return;
    }
    const auto poll = connection_->getEventLoopPollData();
    const auto wait = (poll.events & POLLOUT) ? asio::posix::descriptor_base::wait_write
                                              : asio::posix::descriptor_base::wait_read;
    const auto timeout = poll.getRelativeTimeout();
    // Without a deadline the timer gets 24 hours; its expiry merely runs the loop once more.
    timer_.expires_after(timeout
                             ? std::chrono::duration_cast<asio::steady_timer::duration>(*timeout)
                             : std::chrono::hours(24));
    // The first to finish cancels the other. Which one it was does not matter, as the next pass
    // asks the library again.
    auto group = asio::experimental::make_parallel_group(
        descriptor_.async_wait(wait, asio::deferred), timer_.async_wait(asio::deferred));
    auto done = co_await group.async_wait(asio::experimental::wait_for_one(),
                                          asio::as_tuple(asio::use_awaitable));
    (void)done;
  }
}

asio::awaitable<Reply> Connection::call(const MethodSpec& spec,
                                        const std::function<void(sdbus::MethodCall&)>& write) {
  auto self = shared_from_this();
  if (closed_) co_return fail(BusError::closed());
  auto [tx, rx] = sync::oneshot<Reply>();
  auto pending = std::make_shared<Pending>();
  pending->answer.emplace(std::move(tx));
  const std::uint64_t id = next_call_++;
  try {
    pending->proxy = sdbus::createProxy(*connection_, spec.destination, spec.path);
    auto message = pending->proxy->createMethodCall(spec.interface, spec.member);
    write(message);
    // Weak, since the proxy keeps this handler and Pending owns the proxy: a strong pointer would
    // form a cycle.
    std::weak_ptr<Pending> weak = pending;
    pending->proxy->callMethod(message, [weak](sdbus::MethodReply& reply, const sdbus::Error* e) {
      auto p = weak.lock();
      if (!p || !p->answer) return;
      auto answer = std::move(*p->answer);
      p->answer.reset();
      if (e) {
        (void)std::move(answer).send(fail(BusError::method(e->getName(), e->getMessage())));
      } else {
        (void)std::move(answer).send(Reply(reply));
      }
    });
  } catch (const sdbus::Error& e) {
    co_return fail(BusError::method(e.getName(), e.getMessage()));
  }
  // Reached only when sending did not throw, so a failed call leaves no entry. Nothing is awaited
  // since callMethod, so the pump cannot dispatch the reply in between.
  pending_.emplace(id, pending);
  kick();
  // Taken out on every way out, cancellation included; dropping the proxy drops the reply.
  struct Forget {
    Connection* c;
    std::uint64_t id;
    ~Forget() { c->pending_.erase(id); }
  } forget{this, id};
  std::optional<Reply> reply = co_await runtime::recv(rx);
  if (!reply) co_return fail(BusError::closed());
  co_return std::move(*reply);
}

Result<std::unique_ptr<SignalStream>, BusError> Connection::subscribe(const std::string& rule) {
  if (closed_) return fail(BusError::closed());
  auto [tx, rx] = sync::channel<HeldMessage>(SignalStream::kCapacity);
  // Shared by the handler and streams_, so close() can end the stream while the match is still
  // installed.
  auto sender = std::make_shared<std::optional<sync::Sender<HeldMessage>>>(std::move(tx));
  auto stream = std::make_unique<SignalStream>(shared_from_this(), std::move(rx));
  try {
    stream->slot_ = connection_->addMatch(rule, [sender](sdbus::Message& message) {
      // A peer that floods us loses its excess rather than growing our memory.
      if (*sender) (void)(*sender)->try_send(HeldMessage(message));
    });
  } catch (const sdbus::Error& e) {
    return fail(BusError::method(e.getName(), e.getMessage()));
  }
  streams_.push_back(std::move(sender));
  kick();
  return stream;
}

}  // namespace marvek::bus

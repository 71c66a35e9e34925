#pragma once

// UI tasks waiting on the executor-neutral primitives of base/sync: channels, oneshots,
// notifies and tasks running on the Asio runtime (RemoteTask). The wake-up may come from any
// thread; the task resumes on the UI executor. Dropping a waiting task takes its waiter back.
//
//   Task<void> pump(sync::Receiver<Event> rx) {
//     while (std::optional<Event> e = co_await ui::recv(rx)) apply(*e);
//   }

#include <functional>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "base/sync/oneshot.hpp"
#include "base/sync/remote_task.hpp"
#include "ui/task.hpp"

namespace marvek::ui {

// Waits until the point may hold (then try the operation again). Keep it in a named variable:
// it is parked by address, and GCC 12 moves the temporaries of a co_await expression.
class Ready {
 public:
  explicit Ready(sync::WaitPoint point) : point_(std::move(point)) {}
  Ready(const Ready&) = delete;
  Ready& operator=(const Ready&) = delete;
  ~Ready() {
    if (parked_) point_.unpark(node_);
  }

  bool await_ready() const { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    detail::TaskRoot& root = detail::root_of(h);
    node_.executor = &root.executor();
    node_.resume = detail::resumer(&root, h);
    parked_ = point_.park(node_);
    return parked_;
  }
  void await_resume() {
    if (parked_) {
      point_.unpark(node_);
      parked_ = false;
    }
  }

 private:
  struct Node final : sync::Waiter {
    Executor* executor = nullptr;
    std::function<void()> resume;
    void wake() noexcept override { executor->post(std::move(resume)); }
  };
  sync::WaitPoint point_;
  Node node_;
  bool parked_ = false;
};

// The next item, or nothing once every sender is gone and the buffer is drained.
template <class T>
Task<std::optional<T>> recv(sync::Receiver<T>& rx) {
  for (;;) {
    Result<T, sync::ChannelError> r = rx.try_recv();
    if (r) co_return std::optional<T>(std::move(*r));
    if (r.error().kind() == sync::ChannelError::Kind::Closed) co_return std::nullopt;
    Ready ready(rx.readable());
    co_await ready;
  }
}

// Waits for room; fails (handing the item back) only when the receiver is gone.
template <class T>
Task<Result<void, sync::SendFailure<T>>> send(sync::Sender<T>& tx, T item) {
  for (;;) {
    Result<void, sync::SendFailure<T>> r = tx.try_send(std::move(item));
    if (r || r.error().error.kind() == sync::ChannelError::Kind::Closed) co_return r;
    item = std::move(r.error().item);
    Ready ready(tx.writable());
    co_await ready;
  }
}

// The value, or nothing when the sender went without sending.
template <class T>
Task<std::optional<T>> recv(sync::OneshotReceiver<T>& rx) {
  for (;;) {
    Result<T, sync::ChannelError> r = rx.try_recv();
    if (r) co_return std::optional<T>(std::move(*r));
    if (r.error().kind() == sync::ChannelError::Kind::Closed) co_return std::nullopt;
    Ready ready(rx.ready());
    co_await ready;
  }
}

// Takes the notify's permit, waiting for one.
inline Task<void> notified(sync::Notify notify) {
  while (!notify.try_acquire()) {
    Ready ready(notify.ready());
    co_await ready;
  }
}

// The remote task's result, or nothing when it ended without one. Owns the handle: dropping
// the waiting UI task cancels the remote one.
template <class T>
Task<std::optional<T>> join(sync::RemoteTask<T> task) {
  for (;;) {
    Result<T, sync::ChannelError> r = task.try_take();
    if (r) co_return std::optional<T>(std::move(*r));
    if (r.error().kind() == sync::ChannelError::Kind::Closed) co_return std::nullopt;
    Ready ready(task.ready());
    co_await ready;
  }
}

}  // namespace marvek::ui

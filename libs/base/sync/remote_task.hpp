#pragma once

// The handle of a task running on another executor: its result arrives on a oneshot, and
// dropping the handle (or cancel()) cancels the task. runtime::spawn_on_runtime makes one for
// the Asio runtime; a UI task awaits it with ui::join.

#include <functional>
#include <utility>

#include "base/sync/oneshot.hpp"

namespace marvek::sync {

template <class T>
class RemoteTask {
 public:
  RemoteTask(OneshotReceiver<T> result, std::function<void()> cancel)
      : result_(std::move(result)), cancel_(std::move(cancel)) {}
  RemoteTask(RemoteTask&& o) noexcept
      : result_(std::move(o.result_)), cancel_(std::exchange(o.cancel_, {})) {}
  RemoteTask& operator=(RemoteTask&& o) noexcept {
    if (this != &o) {
      cancel();
      result_ = std::move(o.result_);
      cancel_ = std::exchange(o.cancel_, {});
    }
    return *this;
  }
  RemoteTask(const RemoteTask&) = delete;
  RemoteTask& operator=(const RemoteTask&) = delete;
  ~RemoteTask() { cancel(); }

  // The result once it is there (Empty before, Closed when the task ended without one).
  Result<T, ChannelError> try_take() {
    Result<T, ChannelError> r = result_.try_recv();
    if (r || r.error().kind() == ChannelError::Kind::Closed) cancel_ = nullptr;
    return r;
  }
  WaitPoint ready() const { return result_.ready(); }
  void cancel() {
    if (auto c = std::exchange(cancel_, {})) c();
  }
  // Lets the task run on unowned; its result is dropped.
  void detach() { cancel_ = nullptr; }

 private:
  OneshotReceiver<T> result_;
  std::function<void()> cancel_;
};

}  // namespace marvek::sync

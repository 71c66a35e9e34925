#pragma once

// Coroutine tasks on the UI executor.
//
//   Task<int> compute() { co_await sleep_for(100ms); co_return 42; }
//   Task<int> t = spawn(executor, compute());   // starts on the executor's next turn
//
// A Task is lazy until it is spawned or awaited by another task. Dropping the handle of a
// spawned task cancels it: its frame is destroyed at once, or, when the task itself drops its
// own handle while running, as soon as it next suspends. detach() lets it run to its end.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ui/arena.hpp"
#include "ui/executor.hpp"

namespace marvek::ui {

template <class T = void>
class Task;

namespace detail {

class TaskRoot : public std::enable_shared_from_this<TaskRoot> {
 public:
  TaskRoot(Executor& executor, std::coroutine_handle<> frame)
      : executor_(&executor), frame_(frame) {}
  TaskRoot(const TaskRoot&) = delete;
  TaskRoot& operator=(const TaskRoot&) = delete;
  ~TaskRoot() { destroy_frame(); }

  Executor& executor() const { return *executor_; }
  bool done() const { return done_; }

  // Resumes `leaf`, a suspended frame of this task; nothing when the task is over.
  void resume(std::coroutine_handle<> leaf) {
    if (!frame_ || done_ || abandoned_) return;
    const std::shared_ptr<TaskRoot> self = shared_from_this();
    running_ = true;
    leaf.resume();
    running_ = false;
    if (done_) {
      for (auto& w : waiters_) executor_->post(std::move(w));
      waiters_.clear();
      if (detached_) {
        destroy_frame();
        executor_->release(this);
      }
    }
    if (abandoned_) destroy_frame();
  }

  void mark_done() { done_ = true; }
  void add_waiter(std::function<void()> waiter) { waiters_.push_back(std::move(waiter)); }

  // The owning handle went away: the task is cancelled.
  void abandon() {
    abandoned_ = true;
    if (!running_) destroy_frame();
  }
  void detach() {
    detached_ = true;
    if (done_) {
      destroy_frame();
    } else {
      executor_->adopt(shared_from_this());
    }
  }

 private:
  void destroy_frame() {
    if (frame_) std::exchange(frame_, {}).destroy();
  }

  Executor* executor_;
  std::coroutine_handle<> frame_;
  bool running_ = false;
  bool done_ = false;
  bool abandoned_ = false;
  bool detached_ = false;
  std::vector<std::function<void()>> waiters_;
};

// A resumption that does nothing once the task is gone.
inline std::function<void()> resumer(TaskRoot* root, std::coroutine_handle<> h) {
  std::weak_ptr<TaskRoot> weak = root->weak_from_this();
  return [weak, h] {
    if (auto r = weak.lock()) r->resume(h);
  };
}

template <class P>
TaskRoot& root_of(std::coroutine_handle<P> h) {
  TaskRoot* root = h.promise().root;
  if (root == nullptr) fatal("a task suspended before it was spawned");
  return *root;
}

struct PromiseBase {
  TaskRoot* root = nullptr;
  std::coroutine_handle<> continuation;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.root != nullptr) p.root->mark_done();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})), root_(std::move(o.root_)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
      root_ = std::move(o.root_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return handle_ != nullptr; }
  bool spawned() const { return root_ != nullptr; }
  bool done() const { return handle_ && (root_ ? root_->done() : handle_.done()); }

  // Lets a spawned task run to its end without this handle.
  void detach() {
    if (root_) {
      std::exchange(root_, {})->detach();
    } else if (handle_) {
      handle_.destroy();  // never started: nothing to run
    }
    handle_ = {};
  }

  // The result of a finished task.
  template <class U = T>
  requires(!std::is_void_v<U>) U& get() { return *handle_.promise().value; }

  struct Awaiter {
    Task* task;
    bool await_ready() const { return task->done(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) {
      if (task->root_) {
        task->root_->add_waiter(detail::resumer(&detail::root_of(awaiting), awaiting));
        return std::noop_coroutine();
      }
      auto& p = task->handle_.promise();
      p.root = awaiting.promise().root;
      p.continuation = awaiting;
      return task->handle_;
    }
    T await_resume() {
      if constexpr (!std::is_void_v<T>) return std::move(*task->handle_.promise().value);
    }
  };
  Awaiter operator co_await() & { return {this}; }
  Awaiter operator co_await() && { return {this}; }

 private:
  void reset() {
    if (root_) {
      std::exchange(root_, {})->abandon();
    } else if (handle_) {
      handle_.destroy();
    }
    handle_ = {};
  }

  template <class U>
  friend Task<U> spawn(Executor&, Task<U>);

  Handle handle_;
  std::shared_ptr<detail::TaskRoot> root_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

// Starts `task` on the executor's next turn.
template <class T>
Task<T> spawn(Executor& executor, Task<T> task) {
  if (!task.handle_ || task.root_) detail::fatal("spawn of an empty or already spawned task");
  auto root = std::make_shared<detail::TaskRoot>(executor, task.handle_);
  task.handle_.promise().root = root.get();
  task.root_ = root;
  executor.post(detail::resumer(root.get(), task.handle_));
  return task;
}

// Suspends the task until the executor's clock reaches `deadline`.
struct SleepUntil {
  Instant deadline;
  bool await_ready() const { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::TaskRoot& root = detail::root_of(h);
    root.executor().post_at(deadline, detail::resumer(&root, h));
  }
  void await_resume() const {}
};
inline SleepUntil sleep_until(Instant deadline) { return {deadline}; }

struct SleepFor {
  Duration delay;
  bool await_ready() const { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::TaskRoot& root = detail::root_of(h);
    root.executor().post_at(root.executor().now() + delay, detail::resumer(&root, h));
  }
  void await_resume() const {}
};
inline SleepFor sleep_for(Duration delay) { return {delay}; }

// Gives the executor's other ready work a turn.
struct YieldNow {
  bool await_ready() const { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::TaskRoot& root = detail::root_of(h);
    root.executor().post(detail::resumer(&root, h));
  }
  void await_resume() const {}
};
inline YieldNow yield_now() { return {}; }

// A value handed from any thread to one awaiting task. The receiver yields nullopt when the
// sender was dropped without sending. A sender may outlive the awaiting task and its executor
// once the task is dropped; while the task waits, the executor must stay.
template <class T>
class Oneshot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;
    std::function<void()> wake;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { finish(std::nullopt); }
    void send(T value) && { finish(std::move(value)); }

   private:
    void finish(std::optional<T> value) {
      if (!state_) return;
      std::function<void()> wake;
      {
        std::lock_guard lock(state_->mutex);
        if (value) state_->value = std::move(value);
        state_->closed = true;
        wake = std::move(state_->wake);
      }
      state_.reset();
      if (wake) wake();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Only the copy that is awaited holds the wake-up.
    Receiver(const Receiver& other) : state_(other.state_) {}
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(const Receiver& other) {
      if (this != &other) {
        forget_wake();
        state_ = other.state_;
      }
      return *this;
    }
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        forget_wake();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    // A task dropped while it waits is woken by nobody: its executor may be gone by the time the
    // sender finishes (a picker answered while the program quits).
    ~Receiver() { forget_wake(); }
    bool await_ready() {
      std::lock_guard lock(state_->mutex);
      return state_->closed;
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      detail::TaskRoot& root = detail::root_of(h);
      Executor* executor = &root.executor();
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->wake = [executor, resume = detail::resumer(&root, h)] { executor->post(resume); };
      waiting_ = true;
      return true;
    }
    std::optional<T> await_resume() {
      std::lock_guard lock(state_->mutex);
      return std::move(state_->value);
    }

   private:
    void forget_wake() noexcept {
      if (!state_ || !std::exchange(waiting_, false)) return;
      std::lock_guard lock(state_->mutex);
      state_->wake = nullptr;
    }
    std::shared_ptr<State> state_;
    bool waiting_ = false;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace marvek::ui

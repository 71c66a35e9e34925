// UI tasks and Asio runtime tasks meeting on the executor-neutral primitives, on real threads:
// the runtime's two Asio threads against a thread-driven UI executor and the manual one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "thread_executor.hpp"
#include "ui/async/wait.hpp"

namespace marvek {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The sender is held by value, so the channel loses it when this coroutine ends, and that is what
// ends the receiver's loop. A failed send stops the count early.
asio::awaitable<void> produce(sync::Sender<int> tx, int count) {
  for (int i = 0; i < count; ++i) {
    auto sent = co_await runtime::send(tx, i);
    if (!sent) co_return;
  }
}

TEST(UiRuntime, AUiReceiverIsWokenFromAnAsioThread) {
  runtime::Runtime rt;
  ui::test::ThreadExecutor ui_executor;
  auto [tx, rx] = sync::channel<int>(4);
  std::promise<std::vector<int>> result;
  // The lambda captures nothing: parameters live in the coroutine's frame, while captures would
  // stay in the closure. The promise comes by reference and must outlive the task.
  auto consume = [](sync::Receiver<int> r, std::promise<std::vector<int>>& out) -> ui::Task<void> {
    std::vector<int> got;
    while (std::optional<int> v = co_await ui::recv(r)) got.push_back(*v);
    out.set_value(std::move(got));
  };
  ui::Task<void> task;
  // The task is spawned on the loop's own thread, and run_on returns only after the assignment, so
  // the captured locals are still there.
  ui_executor.run_on([&] { task = ui::spawn(ui_executor, consume(std::move(rx), result)); });
  rt.spawn(produce(std::move(tx), 500)).detach();
  auto got = result.get_future();
  // A lost wake-up fails here after ten seconds instead of hanging the test.
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  const std::vector<int> items = got.get();
  ASSERT_EQ(items.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(items[i], i);
  // The handle is dropped on the loop's thread, so the coroutine frame is destroyed there and not
  // on the test's thread.
  ui_executor.run_on([&] { task = ui::Task<void>(); });
}

asio::awaitable<std::vector<int>> collect(sync::Receiver<int> rx) {
  std::vector<int> got;
  while (std::optional<int> v = co_await runtime::recv(rx)) got.push_back(*v);
  co_return got;
}

TEST(UiRuntime, AnAsioReceiverIsWokenFromTheUiThread) {
  runtime::Runtime rt;
  ui::test::ThreadExecutor ui_executor;
  auto [tx, rx] = sync::channel<int>(2);
  runtime::Task<std::vector<int>> receiver = rt.spawn(collect(std::move(rx)));
  auto send_all = [](sync::Sender<int> s) -> ui::Task<void> {
    for (int i = 0; i < 300; ++i) {
      if (!co_await ui::send(s, i)) co_return;
    }
    s.reset();  // the finished frame stays until its handle goes: close now
  };
  ui::Task<void> sender;
  ui_executor.run_on([&] { sender = ui::spawn(ui_executor, send_all(std::move(tx))); });
  // This returns only once collect has seen the channel close. The sending task's handle is still
  // held here, so the close has to come from the reset in send_all.
  auto got = rt.block_on(std::move(receiver).join());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 300u);
  EXPECT_EQ(got->back(), 299);
  ui_executor.run_on([&] { sender = ui::Task<void>(); });
}

TEST(UiRuntime, AnAsioWaitCancelledTakesItsWaiterBack) {
  runtime::Runtime rt;
  auto [tx, rx] = sync::channel<int>(1);
  sync::Receiver<int> shared = std::move(rx);
  // Taking the receiver by reference keeps it alive when the first wait is cancelled, so the
  // second can use it.
  auto wait_one = [](sync::Receiver<int>& r) -> asio::awaitable<std::optional<int>> {
    co_return co_await runtime::recv(r);
  };
  runtime::Task<std::optional<int>> first = rt.spawn(wait_one(shared));
  // Gives the first task time to park in recv; cancelled sooner, it might never have registered a
  // waiter.
  std::this_thread::sleep_for(20ms);
  first.cancel();
  auto outcome = rt.block_on(std::move(first).join());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), runtime::RuntimeError::Kind::Cancelled);
  ASSERT_TRUE(tx.try_send(7));
  auto second = rt.block_on(rt.spawn(wait_one(shared)).join());
  ASSERT_TRUE(second);
  // The outer dereference opens the join's result, the inner one the optional from recv.
  EXPECT_EQ(**second, 7);
}

// Runs the manual executor until `done`, polling: the wake-ups come from the runtime's threads.
template <class F>
bool run_until(ui::ManualExecutor& ex, F done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // Sleeps only when a pass ran nothing; after real work, done is checked again at once.
    if (ex.run_until_parked() == 0) std::this_thread::sleep_for(100us);
  }
  return true;
}

asio::awaitable<int> answer_later(runtime::Clock& clock) {
  co_await clock.sleep_for(2ms);
  co_return 42;
}

TEST(UiRuntime, ARuntimeTaskAnswersOnTheUiExecutor) {
  runtime::Runtime rt;
  ui::ManualExecutor ex;
  std::optional<Result<int, runtime::RuntimeError>> answer;
  std::thread::id resumed_on;
  auto ask = [](runtime::Runtime& r, std::optional<Result<int, runtime::RuntimeError>>& out,
                std::thread::id& on) -> ui::Task<void> {
    auto remote = runtime::spawn_on_runtime(r, answer_later(runtime::steady_clock()));
    // Both writes happen without a suspension between them, so once run_until sees the answer, the
    // thread id is set too.
    out = co_await ui::join(std::move(remote));
    on = std::this_thread::get_id();
  };
  ui::Task<void> task = ui::spawn(ex, ask(rt, answer, resumed_on));
  ASSERT_TRUE(run_until(ex, [&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, 42);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// Cancellation surfaces as an exception from the sleep. It is rethrown so that the task does not
// finish with 0. The flag is atomic because a runtime thread sets it while the test's thread reads
// it.
asio::awaitable<int> wait_forever(runtime::ManualClock& clock, std::atomic<bool>& cancelled) {
  try {
    co_await clock.sleep_for(1h);
  } catch (const boost::system::system_error&) {
    cancelled = true;
    throw;
  }
  co_return 0;
}

TEST(UiRuntime, CancellingTheUiTaskCancelsTheRuntimeTask) {
  runtime::Runtime rt;
  ui::ManualExecutor ex;
  runtime::ManualClock clock;
  std::atomic<bool> cancelled{false};
  bool answered = false;
  auto ask = [](runtime::Runtime& r, runtime::ManualClock& c, std::atomic<bool>& flag,
                bool& done) -> ui::Task<void> {
    auto remote = runtime::spawn_on_runtime(r, wait_forever(c, flag));
    (void)co_await ui::join(std::move(remote));
    done = true;
  };
  ui::Task<void> task = ui::spawn(ex, ask(rt, clock, cancelled, answered));
  ex.run_until_parked();
  // The remote task must be inside its sleep before the cancel; otherwise the catch block might
  // never run and the flag would stay false.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  task = ui::Task<void>();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!cancelled && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(cancelled);
  // Lets any late wake-up run: had the dropped task been resumed, it would set answered.
  ex.run_until_parked();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace marvek

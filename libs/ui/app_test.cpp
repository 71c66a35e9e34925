/*
 * Checks how entities pass on updates and events, and how timers and coroutine tasks run on an
 * executor whose clock moves when a test advances it. Tests that need an App go through
 * HeadlessApp; the rest use ManualExecutor directly. Posted callbacks and timers wait until
 * run_until_parked or advance_clock runs them, so the expectations after such a call see a settled
 * state. Callbacks write into locals captured by reference, which must outlive the last run of
 * those callbacks.
 */
#include "ui/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

using ::testing::ElementsAre;

struct Counter {
  int value = 0;
};

struct Changed {
  int to;
};

struct Watcher {
  std::vector<int> seen;
  Subscription sub;
};

TEST(Entities, UpdatesNotifyObserversAndEmitEventsInOrder) {
  HeadlessApp h;
  App& app = h.app();
  Entity<Counter> counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  Entity<Watcher> watcher = app.new_entity<Watcher>([&](Context<Watcher>& cx) {
    Watcher w;
    // The subscription is kept in the watcher itself, so it lasts as long as the entity's state
    // does and can be ended from inside by assigning an empty one.
    w.sub = cx.subscribe<Changed>(counter, [](Watcher& self, Entity<Counter>, const Changed& e,
                                              Context<Watcher>&) { self.seen.push_back(e.to); });
    return w;
  });
  std::vector<int> observed;
  Subscription observer =
      app.observe(counter, [&](Entity<Counter> c, App& a) { observed.push_back(c.read(a).value); });

  // update hands back what its callback returns, here 1 * 10.
  const int result = counter.update(app, [](Counter& c, Context<Counter>& cx) {
    c.value = 1;
    cx.notify();
    cx.emit(Changed{1});
    return c.value * 10;
  });
  EXPECT_EQ(result, 10);
  counter.update(app, [](Counter& c, Context<Counter>& cx) {
    c.value = 2;
    cx.emit(Changed{2});
    cx.notify();
  });
  // Observers see the value after the update ended, once per notify.
  EXPECT_THAT(observed, ElementsAre(1, 2));
  EXPECT_THAT(watcher.read(app).seen, ElementsAre(1, 2));

  // A dropped subscription hears nothing more.
  observer = Subscription();
  watcher.update(app, [](Watcher& w, Context<Watcher>&) { w.sub = Subscription(); });
  counter.update(app, [](Counter&, Context<Counter>& cx) {
    cx.notify();
    cx.emit(Changed{3});
  });
  EXPECT_THAT(observed, ElementsAre(1, 2));
  EXPECT_THAT(watcher.read(app).seen, ElementsAre(1, 2));
}

TEST(Entities, WeakHandlesAndListenersDoNothingOnceTheEntityIsGone) {
  HeadlessApp h;
  App& app = h.app();
  auto counter =
      std::make_optional(app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; }));
  WeakEntity<Counter> weak = counter->downgrade();
  // The listener outlives the update that made it and must not keep the counter alive: after the
  // reset below the weak handle reports the release although the listener still exists.
  auto listener = counter->update(app, [](Counter&, Context<Counter>& cx) {
    return cx.listener(
        [](Counter& c, const ClickEvent&, Window&, Context<Counter>&) { ++c.value; });
  });
  Window window(app, WindowOptions{});
  listener(ClickEvent{}, window, app);
  EXPECT_EQ(counter->read(app).value, 1);

  counter.reset();
  listener(ClickEvent{}, window, app);
  const auto r = weak.update(app, [](Counter& c, Context<Counter>&) { return c.value; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "entity released");
  EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(Entities, ObserverEndsWithTheObservingEntity) {
  HeadlessApp h;
  App& app = h.app();
  Entity<Counter> source = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  int calls = 0;
  {
    Entity<Watcher> w = app.new_entity<Watcher>([&](Context<Watcher>& cx) {
      Watcher watcher;
      // detach gives up the Subscription handle, so it is the watcher's own lifetime that ends
      // this observer. If it stayed on, the two later notifies would raise calls to 3.
      cx.observe(source, [&](Watcher&, Entity<Counter>, Context<Watcher>&) { ++calls; }).detach();
      return watcher;
    });
    source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(calls, 1);
  }
  source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(calls, 1);
}

TEST(EntitiesDeathTest, NestedUpdateOfTheSameEntityIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HeadlessApp h;
        Entity<Counter> c =
            h.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
        c.update(h.app(), [&](Counter&, Context<Counter>& cx) {
          // c is still inside its outer update here; a second one would hand out another mutable
          // reference to the same Counter.
          c.update(cx, [](Counter&, Context<Counter>&) {});
        });
      },
      "already being updated");
}

// --- executor and tasks

TEST(ManualExecutor, RunsPostsInOrderAndTimersByDeadlineAgainstTheFakeClock) {
  ManualExecutor ex;
  const Instant start = ex.now();
  std::vector<std::string> log;
  auto at = [&](const char* what) {
    // what is captured by value because the parameter is gone once at returns; the other names are
    // locals of the test.
    return [&, what] {
      log.push_back(fmt::format(
          "{}@{}", what,
          std::chrono::duration_cast<std::chrono::milliseconds>(ex.now() - start).count()));
    };
  };
  // The 30 ms timer is queued first yet has to run last, while the three 10 ms timers keep the
  // order in which they were added.
  ex.post_after(std::chrono::milliseconds(30), at("t30"));
  ex.post_after(std::chrono::milliseconds(10), at("t10a"));
  ex.post_after(std::chrono::milliseconds(10), at("t10b"));
  ex.post(at("p1"));
  ex.post(at("p2"));
  ex.post_after(std::chrono::milliseconds(10), [&] {
    log.push_back("t10c");
    ex.post(at("chained"));  // runs at once, before the clock moves on
  });
  ex.run_until_parked();
  EXPECT_THAT(log, ElementsAre("p1@0", "p2@0"));
  // The clock stops at each deadline on its way: the callbacks read 10 ms, not 20, yet afterwards
  // it stands at the full 20.
  ex.advance_clock(std::chrono::milliseconds(20));
  EXPECT_THAT(log, ElementsAre("p1@0", "p2@0", "t10a@10", "t10b@10", "t10c", "chained@10"));
  EXPECT_EQ(ex.now() - start, std::chrono::milliseconds(20));
  // Reaches 30 ms exactly, which is enough: a timer is due when the clock equals its deadline.
  ex.advance_clock(std::chrono::milliseconds(10));
  EXPECT_EQ(log.back(), "t30@30");
  EXPECT_EQ(ex.pending_timers(), 0u);
}

TEST(ManualExecutor, AcceptsWorkFromOtherThreads) {
  ManualExecutor ex;
  std::vector<int> got;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ex, &got, t] {
      // Each value holds its thread and position: post 37 of thread 2 is 2037, which / 1000 and %
      // 1000 take apart again. got needs no lock, since the callbacks run later, on the test's own
      // thread.
      for (int i = 0; i < 250; ++i) ex.post([&got, t, i] { got.push_back(t * 1000 + i); });
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ex.run_until_parked(), 1000u);
  // Each thread's posts keep their order.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int v : got) {
      if (v / 1000 != t) continue;
      EXPECT_GT(v % 1000, last);
      last = v % 1000;
    }
  }
}

// Lives in a coroutine frame and logs the moment that frame is destroyed. The log must outlive the
// frame.
struct Probe {
  std::vector<std::string>* log;
  ~Probe() { log->push_back("frame destroyed"); }
};

Task<int> double_later(int v) {
  co_await sleep_for(std::chrono::milliseconds(5));
  co_return v * 2;
}

// A round takes 105 ms, 100 here and 5 in double_later, so "step 0", "step 2" and "step 4" are due
// at 105, 210 and 315 ms. The frame holds a reference to log, not a copy.
Task<void> steps(std::vector<std::string>& log) {
  Probe probe{&log};
  for (int i = 0; i < 3; ++i) {
    co_await sleep_for(std::chrono::milliseconds(100));
    const int doubled = co_await double_later(i);
    log.push_back(fmt::format("step {}", doubled));
  }
}

TEST(Tasks, RunInOrderAgainstTheFakeClockAndCancelWhenDropped) {
  ManualExecutor ex;
  std::vector<std::string> log;
  Task<void> t = spawn(ex, steps(log));
  ex.run_until_parked();
  EXPECT_TRUE(log.empty());
  ex.advance_clock(std::chrono::milliseconds(104));
  EXPECT_TRUE(log.empty());
  ex.advance_clock(std::chrono::milliseconds(1));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "step 0");
  ex.advance_clock(std::chrono::milliseconds(105));
  EXPECT_THAT(log, ElementsAre("step 0", "step 2"));
  EXPECT_FALSE(t.done());
  // Dropping the handle cancels: the frame goes at once and its timer does nothing.
  t = Task<void>();
  EXPECT_EQ(log.back(), "frame destroyed");
  ex.advance_clock(std::chrono::seconds(1));
  // Two steps and the destroyed line. The third step was due at 315 ms, which the clock has now
  // passed, so a timer that still resumed the frame would show here.
  EXPECT_EQ(log.size(), 3u);
}

TEST(Tasks, DetachedAndAwaitedTasksFinishWithTheirResults) {
  ManualExecutor ex;
  Task<int> doubled = spawn(ex, double_later(21));
  std::vector<int> got;
  // Takes what it needs as parameters: those are stored in the coroutine frame, while captures
  // would stay in the lambda object and need it to outlive the task.
  auto waiter = [](Task<int>& other, std::vector<int>& out) -> Task<void> {
    out.push_back(co_await other);
    out.push_back(co_await double_later(1));
  };
  spawn(ex, waiter(doubled, got)).detach();
  // doubled ends at 5 ms and lets the waiter go on, whose own double_later(1) ends at 10 ms.
  ex.advance_clock(std::chrono::milliseconds(10));
  EXPECT_THAT(got, ElementsAre(42, 2));
  EXPECT_TRUE(doubled.done());
  EXPECT_EQ(doubled.get(), 42);
}

struct Holder {
  Task<void> timer;
  bool cleared = false;
};

TEST(Tasks, ATaskMayDropItsOwnHandleWhileItRuns) {
  HeadlessApp h;
  App& app = h.app();
  Entity<Holder> holder = app.new_entity<Holder>([](Context<Holder>&) { return Holder{}; });
  holder.update(app, [](Holder& self, Context<Holder>& cx) {
    // The entity owns this task through timer, so the task works with a weak handle; a strong one
    // would let the holder keep itself alive.
    self.timer = cx.spawn([](WeakEntity<Holder> weak, AsyncApp async_cx) -> Task<void> {
      co_await sleep_for(std::chrono::milliseconds(1200));
      (void)async_cx.update(weak, [](Holder& s, Context<Holder>&) {
        s.timer = Task<void>();  // this very task: it ends when it next suspends
        s.cleared = true;
      });
      // The suspension at which the task ends. If it were resumed at 1201 ms, the next update
      // would set cleared back to false before the clock reaches 2 s.
      co_await sleep_for(std::chrono::milliseconds(1));
      (void)async_cx.update(weak, [](Holder& s, Context<Holder>&) { s.cleared = false; });
    });
  });
  h.advance_clock(std::chrono::seconds(2));
  EXPECT_TRUE(holder.read(app).cleared);
}

TEST(Tasks, SpawnedFromAContextEndQuietlyWhenTheEntityIsGone) {
  HeadlessApp h;
  App& app = h.app();
  int updates = 0;
  bool ended = false;
  {
    Entity<Counter> c = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
    c.update(app, [&](Counter&, Context<Counter>& cx) {
      cx.spawn([&updates, &ended](WeakEntity<Counter> weak, AsyncApp async_cx) -> Task<void> {
          // The update's result is the loop condition: it turns false once the entity is gone, so
          // the task leaves the loop by itself and sets ended.
          while (async_cx.update(weak, [&](Counter& s, Context<Counter>&) {
            ++s.value;
            ++updates;
          })) {
            co_await sleep_for(std::chrono::milliseconds(10));
          }
          ended = true;
        }).detach();
    });
    // Updates at 0, 10 and 20 ms make three; the task then sleeps until 30 ms, and c goes out of
    // scope before that.
    h.advance_clock(std::chrono::milliseconds(25));
  }
  h.advance_clock(std::chrono::milliseconds(100));
  EXPECT_EQ(updates, 3);
  EXPECT_TRUE(ended);
}

TEST(Tasks, OneshotCarriesAValueFromAnotherThread) {
  ManualExecutor ex;
  auto [tx, rx] = Oneshot<std::string>::make();
  std::optional<std::string> got;
  // Owns the receiver through a by-value parameter, so dropping the task drops the receiver with
  // it.
  auto task = [](Oneshot<std::string>::Receiver r, std::optional<std::string>& out) -> Task<void> {
    out = co_await r;
  };
  spawn(ex, task(std::move(rx), got)).detach();
  ex.run_until_parked();
  std::thread worker([s = std::move(tx)]() mutable { std::move(s).send("from the pool"); });
  worker.join();
  ex.run_until_parked();
  EXPECT_EQ(got, "from the pool");

  auto [tx2, rx2] = Oneshot<int>::make();
  // Starts with a value, so the nullopt expected below has to come from the task.
  std::optional<int> none = 5;
  auto task2 = [](Oneshot<int>::Receiver r, std::optional<int>& out) -> Task<void> {
    out = co_await r;
  };
  spawn(ex, task2(std::move(rx2), none)).detach();
  ex.run_until_parked();
  { auto dropped = std::move(tx2); }
  ex.run_until_parked();
  EXPECT_EQ(none, std::nullopt);

  // A task dropped while it waits: its sender, finishing later, posts nothing to the executor.
  auto [tx3, rx3] = Oneshot<int>::make();
  std::optional<int> never;
  {
    auto waiting = spawn(ex, task2(std::move(rx3), never));
    ex.run_until_parked();
  }
  // Runs whatever is still queued, so that has_ready_work below speaks only of the send.
  ex.run_until_parked();
  std::move(tx3).send(7);
  EXPECT_FALSE(ex.has_ready_work());
  EXPECT_EQ(never, std::nullopt);
}

}  // namespace
}  // namespace marvek::ui

/*
 * Runs the Desktop's event loops in a headless application, where tasks advance only when a test
 * lets them and time moves by hand. A helper builds a Desktop whose handlers merely record their
 * calls, and counts its notifies. Each test spawns one loop on a weak handle, feeds its channel or
 * wake-up, and checks what was recorded and when the task ended.
 */
#include "state/events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "state/desktop.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

using client::native::ClientEvent;

// A Desktop with recording operations and nothing started, in a headless application.
struct Loops {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop;
  std::vector<std::size_t> batches;
  std::vector<std::string> events;
  std::size_t notifies = 0;
  // What the recording shortcut handler returns: true makes the pump poll, false makes it sleep
  // until woken.
  bool portal_active = false;
  std::size_t drains = 0;
  ui::Subscription watch;

  // The handlers and the observer capture `this`, so the object must stay where it was built and
  // outlive the application's calls.
  Loops() {
    desktop = h.app().new_entity<Desktop>([this](ui::Context<Desktop>&) {
      Desktop d;
      d.calls.apply_client_events = [this](Desktop&, std::vector<ClientEvent>&& batch,
                                           ui::Context<Desktop>&) {
        batches.push_back(batch.size());
      };
      d.calls.apply_client_event = [this](Desktop&, DesktopEvent&& e, ui::Context<Desktop>&) {
        // Throws for any other kind of event, so tests may send only ServerIcon here.
        events.push_back(std::get<desktop_event::ServerIcon>(e).server_key);
      };
      d.calls.apply_global_events = [this](Desktop&, ui::Context<Desktop>&) {
        ++drains;
        return portal_active;
      };
      return d;
    });
    watch = h.app().observe(desktop, [this](ui::Entity<Desktop>, ui::App&) { ++notifies; });
  }
  // The loops get no strong handle, so clearing `desktop` is how a test makes the Desktop go away.
  ui::WeakEntity<Desktop> weak() const { return desktop.downgrade(); }
};

ClientEvent numbered(std::size_t n) {
  ClientEvent e;
  e.kind = 2;
  e.text = std::to_string(n);
  return e;
}

TEST(ClientEventLoop, BatchesWhatIsQueuedUpTo256WithOneNotifyEach) {
  Loops l;
  auto [tx, rx] = sync::channel<ClientEvent>(client::native::kClientEventCapacity);
  // All 300 are queued before the loop starts, so it finds a full batch of 256 first and the
  // remaining 44 next.
  for (std::size_t i = 0; i < 300; ++i) ASSERT_TRUE(tx.try_send(numbered(i)).has_value());
  ui::Task<void> task = ui::spawn(
      l.h.executor(), client_event_loop(l.weak(), ui::AsyncApp(l.h.app()), std::move(rx)));
  l.h.run_until_parked();
  EXPECT_THAT(l.batches, ::testing::ElementsAre(256, 44));
  EXPECT_EQ(l.notifies, 2U);

  // A lone event is applied at once, in a batch of its own.
  ASSERT_TRUE(tx.try_send(numbered(300)).has_value());
  l.h.run_until_parked();
  EXPECT_THAT(l.batches, ::testing::ElementsAre(256, 44, 1));
  EXPECT_EQ(l.notifies, 3U);

  // What is queued when the sender goes is still applied; then the loop ends.
  ASSERT_TRUE(tx.try_send(numbered(301)).has_value());
  ASSERT_TRUE(tx.try_send(numbered(302)).has_value());
  // Drops the sender with two events still queued; they must come out as one batch of 2 before the
  // loop sees the closed channel.
  tx.reset();
  l.h.run_until_parked();
  EXPECT_THAT(l.batches, ::testing::ElementsAre(256, 44, 1, 2));
  EXPECT_TRUE(task.done());
}

TEST(ClientEventLoop, AGoneDesktopDropsTheBatchAndEndsTheLoop) {
  Loops l;
  auto [tx, rx] = sync::channel<ClientEvent>(client::native::kClientEventCapacity);
  ui::Task<void> task = ui::spawn(
      l.h.executor(), client_event_loop(l.weak(), ui::AsyncApp(l.h.app()), std::move(rx)));
  l.h.run_until_parked();
  ASSERT_TRUE(tx.try_send(numbered(0)).has_value());
  // The loop is already parked on its receive. It wakes with the event in hand, finds no Desktop
  // to update, and ends without calling the handler.
  l.desktop = {};
  l.h.run_until_parked();
  EXPECT_TRUE(l.batches.empty());
  EXPECT_TRUE(task.done());
}

TEST(DesktopEventLoop, OneUpdateAndOneNotifyPerEvent) {
  Loops l;
  auto [tx, rx] = sync::channel<DesktopEvent>(kDesktopEventCapacity);
  for (const char* text : {"a", "b", "c"})
    ASSERT_TRUE(
        tx.try_send(DesktopEvent{desktop_event::ServerIcon{text, "", std::nullopt}}).has_value());
  ui::Task<void> task = ui::spawn(
      l.h.executor(), desktop_event_loop(l.weak(), ui::AsyncApp(l.h.app()), std::move(rx)));
  l.h.run_until_parked();
  EXPECT_THAT(l.events, ::testing::ElementsAre("a", "b", "c"));
  EXPECT_EQ(l.notifies, 3U);
  // An empty channel whose sender still exists keeps the loop waiting.
  EXPECT_FALSE(task.done());

  ASSERT_TRUE(
      tx.try_send(DesktopEvent{desktop_event::ServerIcon{"d", "", std::nullopt}}).has_value());
  l.desktop = {};
  l.h.run_until_parked();
  EXPECT_THAT(l.events, ::testing::ElementsAre("a", "b", "c"));
  EXPECT_TRUE(task.done());
}

TEST(ShortcutPump, PollsEvery20msWhileAPortalSessionExistsElseSleepsOnTheWakeUp) {
  Loops l;
  sync::Notify wake;
  l.portal_active = true;
  ui::Task<void> task =
      ui::spawn(l.h.executor(), shortcut_pump(l.weak(), ui::AsyncApp(l.h.app()), wake));
  l.h.run_until_parked();
  // The first drain comes before any wait; the next are due at 20, 40 and 60 ms, hence 2 after 19
  // + 1 ms and 4 after 40 ms more.
  EXPECT_EQ(l.drains, 1U);
  l.h.advance_clock(std::chrono::milliseconds(19));
  EXPECT_EQ(l.drains, 1U);
  l.h.advance_clock(std::chrono::milliseconds(1));
  EXPECT_EQ(l.drains, 2U);
  l.h.advance_clock(std::chrono::milliseconds(40));
  EXPECT_EQ(l.drains, 4U);

  // A raise during the poll's wait is kept and ends the next sleep at once.
  wake.notify();
  l.portal_active = false;
  l.h.advance_clock(std::chrono::milliseconds(20));
  // The fifth drain ends the poll's wait and returns false. The kept raise then ends the sleep at
  // once, which gives the sixth, and with no raise left the pump stays asleep for the next 5
  // seconds.
  EXPECT_EQ(l.drains, 6U);
  l.h.advance_clock(std::chrono::seconds(5));
  EXPECT_EQ(l.drains, 6U);
  wake.notify();
  l.h.run_until_parked();
  EXPECT_EQ(l.drains, 7U);

  l.desktop = {};
  // The sleeping pump learns that the Desktop is gone only when it next tries an update, so it has
  // to be woken to end.
  wake.notify();
  l.h.run_until_parked();
  EXPECT_TRUE(task.done());
}

}  // namespace
}  // namespace marvek::desktop::state

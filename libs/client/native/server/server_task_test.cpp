/*
 * Runs server_task with a scripted driver and a manual clock, so back-off waits of up to 30
 * seconds pass without real time. A test hands its steps to start(), which spawns the task and a
 * collector; the driver plays one step per session, and the collector gathers the events the task
 * sends into Seen. Task and collector run on the runtime, apart from the test body, so tests poll
 * with eventually() or wait_events() before they check results. Before moving the clock over a
 * back-off, a test first waits until the task sleeps on it.
 */
#include "client/native/server/server_task.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "client/native/test_support.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {
namespace {

namespace asio = boost::asio;
namespace upd = client::update;
using namespace std::chrono_literals;
using session::ConnectionError;
using testing::eventually;

// One scripted session: what it does to the carry-over and the clock, and how it ends.
struct Step {
  // A default step logs in, takes no time on the clock and ends with a reset, the ending that is
  // retried while auto-reconnect is on.
  bool logs_in = true;
  runtime::Clock::duration lasts{};
  std::optional<DriverOutcome> outcome;  // none: the connection was reset
  std::uint64_t heard_ms = 0;            // the last the session heard from the server
};

// Held by shared_ptr, so the driver keeps its own script even after a test has put a new one in
// script_.
struct Script {
  std::mutex mutex;
  std::deque<Step> steps;
  int sessions = 0;
  // One entry per session, taken as the session starts and before a login clears the value.
  std::vector<std::optional<std::uint64_t>> offline_seen;
};

class ServerTaskTest : public ::testing::Test {
 protected:
  void start(std::vector<Step> steps, Settings settings = {}) {
    // Steps and settings are in place before the task is spawned, so even the first session runs
    // under them.
    for (auto& s : steps) script_->steps.push_back(std::move(s));
    settings_.publish(std::move(settings));
    auto [commands, command_receiver] =
        connection::make_channel<SessionCommand>(rt_.executor(), kCommandCapacity);
    auto [events, event_receiver] =
        connection::make_channel<ClientEvent>(rt_.executor(), kClientEventCapacity);
    // The fixture keeps the command sender for the whole test; dropping it is how a test closes
    // the channel.
    commands_.emplace(std::move(commands));
    // The braces fill ServerTaskInputs by position, so the entries must follow the order of its
    // fields. The 7 and "srv" come back as the generation and server id of the events. The runtime
    // and the clock go in as plain pointers to fixture members, which therefore have to outlive
    // the task.
    auto inputs =
        std::unique_ptr<ServerTaskInputs>(new ServerTaskInputs{{},
                                                               nullptr,
                                                               std::move(events),
                                                               {},
                                                               {},
                                                               {},
                                                               {},
                                                               nullptr,
                                                               settings_.subscribe(),
                                                               audio_.subscribe(),
                                                               session_choices_.subscribe(),
                                                               shortcuts_.subscribe(),
                                                               flags_.subscribe(),
                                                               voice_state_.subscribe(),
                                                               std::move(command_receiver),
                                                               {},
                                                               nullptr,
                                                               "srv",
                                                               testing::server("srv"),
                                                               std::nullopt,
                                                               false,
                                                               7,
                                                               &rt_,
                                                               &clock_,
                                                               {},
                                                               {}});
    task_ = rt_.spawn(server_task(std::move(inputs), driver(script_, &clock_)));
    collector_ = rt_.spawn(collect(std::move(event_receiver), seen_));
  }

  // The coroutine reads script and clock through the lambda's closure, so the SessionDriver has to
  // stay alive for as long as a session runs.
  static SessionDriver driver(std::shared_ptr<Script> script, runtime::ManualClock* clock) {
    return [script, clock](ServerTaskInputs&,
                           SessionCarryOver& carry) -> asio::awaitable<DriverOutcome> {
      std::optional<Step> taken;
      {
        std::lock_guard lock(script->mutex);
        // Count and outage are recorded before the script is looked at, so an unscripted last
        // session shows up too: seven steps give eight entries.
        ++script->sessions;
        script->offline_seen.push_back(carry.offline_since);
        if (script->steps.empty()) co_return driver_outcome::Stopped{};
        taken = script->steps.front();
        script->steps.pop_front();
      }
      Step step = std::move(*taken);
      if (step.logs_in) {
        // The flag is set here but never taken back, so a step with logs_in false after an earlier
        // login is a failed reconnect, which is retried, and not a failed first login, which ends
        // the task.
        carry.has_logged_in = true;
        carry.offline_since.reset();
      }
      // Moving the clock from inside the session is what gives it a length in the eyes of the
      // task.
      if (step.lasts != runtime::Clock::duration{}) clock->advance(step.lasts);
      carry.last_heard_ms = step.heard_ms;
      // A scripted outcome wins; without one the session ends in a broken pipe whose text,
      // "reset", is what the tests find in the event.
      if (step.outcome) co_return std::move(*step.outcome);
      co_return ConnectionError::io(IoError(IoErrorKind::BrokenPipe, "reset"));
    };
  }

  struct Seen {
    std::mutex mutex;
    std::vector<ClientEvent> events;
  };
  // The shared pointer is taken by value, so a collector from an earlier start() goes on writing
  // to its own Seen and not to the one a test has since put in its place. The loop ends when
  // receive() yields no event.
  static asio::awaitable<void> collect(EventReceiver receiver, std::shared_ptr<Seen> seen) {
    for (;;) {
      std::optional<ClientEvent> event = co_await receiver.receive();
      if (!event) break;
      std::lock_guard lock(seen->mutex);
      seen->events.push_back(std::move(*event));
    }
  }
  std::uint64_t wall_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch())
            .count());
  }
  // Returns a copy made under the lock, so a test can walk through it while the collector appends.
  std::vector<ClientEvent> events() {
    std::lock_guard lock(seen_->mutex);
    return seen_->events;
  }
  bool wait_events(std::size_t n) {
    return eventually([&] { return events().size() >= n; });
  }
  // Throws when event i has not arrived or holds another update type, so call wait_events(i + 1)
  // first.
  template <class U>
  U update(std::size_t i) {
    return std::get<U>(events().at(i).update->value);
  }

  runtime::ManualClock clock_{runtime::Clock::time_point(std::chrono::hours(1))};
  runtime::Runtime rt_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  SharedSlot<Settings> settings_{Settings{}};
  SharedSlot<VoiceState> voice_state_{VoiceState{}};
  SharedSlot<AudioAdjustments> audio_{AudioAdjustments{}};
  SharedSlot<SessionAudioChoices> session_choices_{SessionAudioChoices{}};
  SharedSlot<VoiceShortcutState> shortcuts_{VoiceShortcutState{}};
  SharedSlot<RuntimeFlags> flags_{RuntimeFlags{}};
  std::optional<connection::Sender<SessionCommand>> commands_;
  // Members are destroyed in reverse order, so the two task handles go before the slots, the
  // runtime and the clock.
  runtime::Task<void> task_;
  runtime::Task<void> collector_;
};

TEST_F(ServerTaskTest, LostConnectionsBackOffUpTo30Seconds) {
  start(std::vector<Step>(7));
  // Attempt n uses table index min(n - 1, 5): attempt 6 reaches 30 s at index 5, and attempt 7
  // stays there.
  const std::uint64_t delays[] = {1, 2, 4, 8, 15, 30, 30};
  for (std::size_t i = 0; i < 7; ++i) {
    ASSERT_TRUE(wait_events(i + 1)) << i;
    const auto event = events()[i];
    EXPECT_EQ(event.kind, 5);
    EXPECT_EQ(event.generation, 7u);
    EXPECT_EQ(event.server_id, "srv");
    const auto lost = update<upd::ConnectionLost>(i);
    EXPECT_EQ(lost.attempt, i + 1);
    EXPECT_EQ(lost.delay_s, delays[i]);
    EXPECT_EQ(lost.text, "reset");
    // The task must be asleep before the clock moves; otherwise it could take its deadline from
    // the later time, and the advance would not wake it.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    // Stops 1 ms short of the deadline, so the session count below shows that the wait is not cut
    // short.
    clock_.advance(std::chrono::seconds(delays[i]) - 1ms);
    EXPECT_EQ(script_->sessions, static_cast<int>(i + 1));  // not before the delay
    clock_.advance(1ms);
  }
  // The eighth session has no script and stops the task without an event.
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  ASSERT_TRUE(wait_events(7));
  EXPECT_EQ(events().size(), 7u);
  // The outage began once and stays at its first time.
  const auto offline = script_->offline_seen;
  ASSERT_EQ(offline.size(), 8u);
  EXPECT_FALSE(offline[0]);
  EXPECT_TRUE(offline[1]);
}

TEST_F(ServerTaskTest, ASessionOverThirtySecondsRestartsTheBackOff) {
  // The first session gives attempt 1. The second lasts 30.5 s, over the limit, so the count
  // starts again at 1 with a 1 s delay. The third lasts exactly 30 s and counts on to attempt 2
  // with 2 s.
  start({Step{}, Step{true, 30'500ms, {}}, Step{true, 30s, {}}});
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1s);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(update<upd::ConnectionLost>(1).attempt, 1u);
  EXPECT_EQ(update<upd::ConnectionLost>(1).delay_s, 1u);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1s);
  ASSERT_TRUE(wait_events(3));
  EXPECT_EQ(update<upd::ConnectionLost>(2).attempt, 2u);  // exactly 30 s does not reset
  EXPECT_EQ(update<upd::ConnectionLost>(2).delay_s, 2u);
}

TEST_F(ServerTaskTest, EndingsThatAreNotRetried) {
  struct Case {
    Step step;
    std::uint8_t kind;
    std::uint8_t reason;
    std::string text;
  };
  // The reason column is compared for kind 4 only; there the rejection brings its own code, 3, and
  // the other endings give 255. The 0 in the rows of kinds 18 and 3 is a filler.
  const Case cases[] = {
      {Step{false, {}, {}}, 4, 255, "reset"},  // never logged in
      {Step{true, {}, ConnectionError::rejected(3, "bad name")}, 4, 3,
       "server rejected connection: bad name"},
      {Step{true, {}, driver_outcome::Disconnected{}}, 4, 255, "Disconnected"},
      {Step{true, {}, driver_outcome::TaskFailed{runtime::RuntimeError::cancelled()}}, 4, 255,
       "Connection task failed: the task was cancelled"},
      {Step{true, {}, ConnectionError::message_text("Go away")}, 18, 0, "Go away"},
      {Step{true, {}, ConnectionError::certificate_confirmation(false, "ab", "unknown")}, 3, 0,
       "server certificate requires confirmation: unknown"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Seen and Script, since events or session counts left from the case
    // before would break the checks for exactly one of each.
    seen_ = std::make_shared<Seen>();
    script_ = std::make_shared<Script>();
    start({c.step});
    ASSERT_TRUE(eventually([&] { return task_.done(); })) << c.text;
    ASSERT_TRUE(wait_events(1));
    const auto all = events();
    ASSERT_EQ(all.size(), 1u) << c.text;
    EXPECT_EQ(all[0].kind, c.kind) << c.text;
    EXPECT_EQ(all[0].text, c.text);
    if (c.kind == 4) {
      EXPECT_EQ(update<upd::ConnectionEnded>(0).reason, c.reason);
    }
    if (c.kind == 3) {
      EXPECT_EQ(update<upd::CertificateConfirmationNeeded>(0).confirmation.fingerprint, "ab");
    }
    // One session means no retry: a second one would have raised the count even with the script
    // empty.
    EXPECT_EQ(script_->sessions, 1);
  }
}

TEST_F(ServerTaskTest, AutoReconnectOffEndsTheTask) {
  Settings settings;
  settings.auto_reconnect = false;
  // The same default step is retried in the other tests, so the setting alone turns the loss into
  // a final ending of kind 4.
  start({Step{}}, settings);
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  // The task can end before the collector has taken its last event.
  ASSERT_TRUE(wait_events(1));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].kind, 4);
}

// A session found dead only as the machine wakes from a suspend: the outage began with the last
// frame it heard, not when it was noticed.
TEST_F(ServerTaskTest, AnOutageBeginsWithTheLastFrameTheEndedSessionHeard) {
  // Five seconds into a session that lasts six minutes, so the time of the last frame and the time
  // of the loss lie far apart.
  const std::uint64_t heard = wall_ms() + 5'000;
  start({Step{true, std::chrono::minutes(6), std::nullopt, heard}, Step{false, {}, {}, 0},
         Step{true, {}, driver_outcome::Stopped{}}});
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(wait_events(2));
  // The six-minute session had started the back-off afresh with 1 s; the short failed attempt
  // after it is the second, hence 2 s.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::seconds(2));
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  const auto offline = script_->offline_seen;
  ASSERT_EQ(offline.size(), 3u);
  EXPECT_EQ(offline[1], heard);
  EXPECT_EQ(offline[2], heard);  // a failed attempt that heard nothing keeps it
}

// Without a frame heard, the outage begins when it is noticed.
TEST_F(ServerTaskTest, AnOutageWithoutAFrameHeardBeginsWhenItIsNoticed) {
  start({Step{true, std::chrono::minutes(1), std::nullopt, 0},
         Step{true, {}, driver_outcome::Stopped{}}});
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Read while the task sleeps and before the next advance, so it is still the moment at which the
  // session ended.
  const std::uint64_t noticed = wall_ms();
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  ASSERT_EQ(script_->offline_seen.size(), 2u);
  EXPECT_EQ(script_->offline_seen[1], noticed);
}

TEST_F(ServerTaskTest, RelayOnlyChangeRestartsAtOnce) {
  // The clock is never advanced here, so the second session can only start if there is no wait at
  // all.
  start({Step{true, {}, driver_outcome::RelayOnlyChanged{}}});
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  ASSERT_TRUE(wait_events(1));
  ASSERT_EQ(events().size(), 1u);
  const auto lost = update<upd::ConnectionLost>(0);
  EXPECT_EQ(lost.attempt, 0u);
  EXPECT_EQ(lost.delay_s, 0u);
  EXPECT_EQ(lost.text, "Applying relay-only connection privacy");
  EXPECT_EQ(script_->sessions, 2);
  EXPECT_TRUE(script_->offline_seen[1]);
}

TEST_F(ServerTaskTest, CommandsDuringTheWait) {
  start({Step{}, Step{}});
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // An ordinary command is swallowed; reconnect-now starts the next session at once.
  ASSERT_TRUE(commands_->try_send(session::connection::command::JoinChannel{1}));
  ASSERT_TRUE(commands_->try_send(session::connection::command::ReconnectNow{}));
  // The second loss arrives although the clock has stood still, so the command and not the delay
  // ended the wait.
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(script_->sessions, 2);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  ASSERT_TRUE(commands_->try_send(session::connection::command::StopServerTask{}));
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  EXPECT_EQ(events().size(), 2u);
  // The script is empty by now, but a further session would still have been counted.
  EXPECT_EQ(script_->sessions, 2);
}

TEST_F(ServerTaskTest, AClosedCommandChannelEndsTheWait) {
  start({Step{}});
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Destroys the fixture's sender while the task waits; the task then ends without a further event
  // or session.
  commands_.reset();
  ASSERT_TRUE(eventually([&] { return task_.done(); }));
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace marvek::client::native

/*
 * Runs one server's sessions one after another until something ends them for good. server_task
 * lends its inputs and a SessionCarryOver to the driver, then sorts the outcome: restart at once,
 * wait and retry, or send one final event and finish. A retry needs a transient error, an earlier
 * login and the auto-reconnect setting. During the wait wait_out reads the command channel itself,
 * so a stop or reconnect command still works with no session running.
 */
#include "client/native/server/server_task.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "client/native/server/drive_server.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace {

namespace asio = boost::asio;
namespace cmd = session::connection::command;
namespace upd = client::update;
using session::ConnectionError;
using Kind = ConnectionError::Kind;

// A wall clock at or before 1970 gives 0, so the cast never turns a negative count into a huge
// one.
std::uint64_t unix_ms(const runtime::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms <= 0) return 0;
  return static_cast<std::uint64_t>(ms);  // an i64 count never passes the signed maximum
}

// The last the ended session heard from the server, when that is earlier than now.
std::uint64_t outage_start(const SessionCarryOver& carry, std::uint64_t now) {
  // With last_heard_ms 1000 and now 5000 the outage began at 1000. A 0, or a time not before now
  // because the clock was set back, gives now.
  return carry.last_heard_ms != 0 && carry.last_heard_ms < now ? carry.last_heard_ms : now;
}

ClientEvent event_of(const ServerTaskInputs& in, std::uint8_t kind, client::ClientUpdate update,
                     std::string text) {
  ClientEvent event;
  event.kind = kind;
  event.generation = in.generation;
  event.server_id = in.server_id;
  event.text = std::move(text);
  event.update = std::move(update);
  return event;
}

// The text is copied into both the update and the event itself.
ClientEvent ended(const ServerTaskInputs& in, std::uint8_t reason, std::string text) {
  return event_of(in, 4, {upd::ConnectionEnded{in.server_id, text, in.generation, reason}}, text);
}

ClientEvent reconnecting(const ServerTaskInputs& in, std::uint32_t attempt, std::uint64_t delay,
                         std::string text) {
  return event_of(in, 5, {upd::ConnectionLost{in.server_id, text, in.generation, delay, attempt}},
                  text);
}

// The detail is added only for the Failed kind, and only when there is one, so the text never ends
// in a bare colon.
std::string failure_text(const runtime::RuntimeError& error) {
  std::string text = "Connection task failed: " + error.message();
  if (error.kind() == runtime::RuntimeError::Kind::Failed && !error.what().empty()) {
    text += ": " + error.what();
  }
  return text;
}

// The kinds worth another attempt; an error of another kind ends the task even with auto-reconnect
// on.
bool transient(Kind kind) {
  return kind == Kind::Io || kind == Kind::Tls || kind == Kind::Timeout || kind == Kind::Refused ||
         kind == Kind::Protocol;
}

enum class Waited { Retry, End };

// The wait between sessions: the back-off timer and the command channel, looked at in a fresh
// random order on every wake. Only the stop and reconnect-now commands mean anything here.
asio::awaitable<Waited> wait_out(ServerTaskInputs& in, runtime::Clock::time_point deadline,
                                 std::minstd_rand& rng) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // The outer optional says whether the channel gave a result, the inner one whether that result
    // is a command; an empty inner one means the channel has ended.
    std::optional<std::optional<SessionCommand>> taken;
    bool due = false;
    // When the deadline has passed and a command is waiting, chance decides which is seen first,
    // so neither always wins. The loop stops at the first hit: if the timer wins, the command
    // stays in the channel for the next session.
    const bool timer_first = (rng() & 1U) != 0;
    for (int k = 0; k < 2 && !due && !taken; ++k) {
      if ((k == 0) == timer_first) {
        due = in.clock->now() >= deadline;
      } else if (auto command = in.commands.try_receive()) {
        taken.emplace(std::move(command));
      }
    }
    if (due) co_return Waited::Retry;
    if (!taken) {
      // The first to finish cancels the other, and the group completes only when both are done, so
      // neither still uses the channel or the clock on the next pass.
      auto [order, sleep_error, receive_error, command] =
          co_await asio::experimental::make_parallel_group(
              asio::co_spawn(executor, in.clock->sleep_until(deadline), asio::deferred),
              asio::co_spawn(executor, in.commands.receive(), asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)sleep_error;
      // A receive that lost the race keeps what it took; an empty one that won is the end.
      if (!receive_error && (command || order[0] == 1)) taken.emplace(std::move(command));
      // The timer's end is not acted on here: the next pass compares the clock with the deadline
      // again, which also covers a sleep that ended early.
      if (!taken) continue;
    }
    if (!*taken) co_return Waited::End;
    // Any other command taken here is discarded, and the wait goes on to the same deadline.
    const auto& value = (**taken).value;
    if (std::holds_alternative<cmd::StopServerTask>(value)) co_return Waited::End;
    if (std::holds_alternative<cmd::ReconnectNow>(value)) co_return Waited::Retry;
  }
}

}  // namespace

std::uint64_t backoff_delay(std::uint32_t attempt) noexcept {
  // Attempt 1 uses entry 0, attempt 6 entry 5, and later ones stay at 5. Attempt 0 is handled
  // apart because 0 - 1 wraps to the largest unsigned value and would pick the last entry.
  const std::size_t index = attempt == 0 ? 0 : std::min<std::size_t>(attempt - 1, 5);
  return kBackoffSeconds[index];
}

// The coroutine frame owns the inputs and the carry-over, and the driver gets references to both,
// so they stay valid for as long as a session runs inside this task.
asio::awaitable<void> server_task(std::unique_ptr<ServerTaskInputs> inputs, SessionDriver drive) {
  ServerTaskInputs& in = *inputs;
  std::minstd_rand rng(std::random_device{}());
  std::uint32_t attempt = 0;
  SessionCarryOver carry;
  carry.sticky_deaf = in.self_deaf;
  carry.last_channel = in.request.last_channel;
  carry.voice_intent = in.voice_intent;

  // Events are built in named variables: GCC 12 relocates co_await temporaries bitwise. A closed
  // desktop channel drops an event; the task goes on as if it had been delivered.
  for (;;) {
    // Read before each session, so a deafening during the last session or the wait reaches the
    // next one. The flag is only raised here.
    if (in.voice_state.read([](const VoiceState& state) { return state.self_deaf; })) {
      carry.sticky_deaf = true;
    }
    const auto started = in.clock->now();
    // Cleared so that a session that hears nothing cannot date its outage from a frame of the
    // session before.
    carry.last_heard_ms = 0;
    DriverOutcome outcome = co_await drive(in, carry);

    if (std::holds_alternative<driver_outcome::RelayOnlyChanged>(outcome)) {
      // A start already noted is kept, so several failures in a row count as one outage from the
      // first of them.
      if (!carry.offline_since) carry.offline_since = unix_ms(*in.clock);
      ClientEvent event = reconnecting(in, 0, 0, std::string(kRelayOnlyText));
      (void)co_await in.events.send(std::move(event));
      // Goes straight to the next session, without a wait and with the attempt count as it was.
      continue;
    }
    if (std::holds_alternative<driver_outcome::Stopped>(outcome)) co_return;
    // A long enough session starts the back-off afresh: after attempt 4 its failure counts as
    // attempt 1, while a short one goes on to attempt 5.
    if (in.clock->now() - started > kBackoffReset) attempt = 0;

    std::optional<ClientEvent> final_event;
    if (const auto* failed = std::get_if<driver_outcome::TaskFailed>(&outcome)) {
      final_event = ended(in, client::update::kNoReason, failure_text(failed->error));
    } else if (std::holds_alternative<driver_outcome::Disconnected>(outcome)) {
      final_event = ended(in, client::update::kNoReason, "Disconnected");
    } else {
      const auto& error = std::get<ConnectionError>(outcome);
      std::string text = session::connection::connection_error_text(error);
      // Read when the session fails, so a change made while it ran already counts.
      const bool auto_reconnect =
          in.settings.read([](const Settings& settings) { return settings.auto_reconnect; });
      if (error.kind() == Kind::CertificateConfirmation) {
        client::CertificateConfirmation confirmation{text, error.fingerprint(), in.request.host,
                                                     in.request.port,
                                                     static_cast<std::uint8_t>(error.changed())};
        final_event = event_of(in, 3,
                               {upd::CertificateConfirmationNeeded{
                                   in.server_id, std::move(confirmation), in.generation}},
                               text);
      } else if (error.kind() == Kind::Message) {
        final_event =
            event_of(in, 18, {upd::EndedWithMessage{in.server_id, text, in.generation}}, text);
      } else if (!(transient(error.kind()) && carry.has_logged_in && auto_reconnect)) {
        // Only a rejection carries a reason code of its own.
        const std::uint8_t reason =
            error.kind() == Kind::Rejected ? error.reject_type() : client::update::kNoReason;
        final_event = ended(in, reason, std::move(text));
      } else {
        if (!carry.offline_since) carry.offline_since = outage_start(carry, unix_ms(*in.clock));
        // Stops at the maximum: wrapping round would report attempt 0, as the relay-only restart
        // does, and fall back to the shortest delay.
        if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
        const std::uint64_t delay = backoff_delay(attempt);
        ClientEvent event = reconnecting(in, attempt, delay, std::move(text));
        (void)co_await in.events.send(std::move(event));
        // Measured after the event is sent, so time spent waiting for room on the desktop's
        // channel does not shorten the announced delay.
        const auto deadline = in.clock->now() + std::chrono::seconds(delay);
        // A stop during the wait ends the task without a further event.
        if (co_await wait_out(in, deadline, rng) == Waited::End) co_return;
        continue;
      }
    }
    (void)co_await in.events.send(std::move(*final_event));
    co_return;
  }
}

// Not a coroutine itself: it passes ownership of the inputs on and returns server_task's
// awaitable. The lambda captures nothing, so the task depends on nothing from this call.
asio::awaitable<void> run_server_task(std::unique_ptr<ServerTaskInputs> inputs) {
  return server_task(std::move(inputs), [](ServerTaskInputs& in, SessionCarryOver& carry) {
    return drive_server(in, carry);
  });
}

}  // namespace marvek::client::native

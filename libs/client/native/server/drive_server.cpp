/*
 * Drives one server session as a coroutine. Startup reads the security record and the client
 * identity, opens channels for commands, events and the final outcome, and spawns the connection
 * as a task of its own. A relay loop then handles one ready source at a time and, when nothing is
 * ready, sleeps on a race of the live sources; what a race takes waits in a stash for the next
 * pass. Handlers turn user input into commands and voice frames for the connection and report
 * state through the media control channel. Teardown collects what the connection still has to say,
 * fills the carry-over and yields one outcome.
 */
#include "client/native/server/drive_server.hpp"

#include <fmt/format.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/never.hpp"
#include "client/native/helpers.hpp"
#include "client/native/server/driver.hpp"
#include "client/native/server/security.hpp"
#include "session/config/identity_file.hpp"
#include "session/connection/voice_intents.hpp"
#include "session/tls/connect_task.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace driver {

namespace asio = boost::asio;
namespace cmd = connection::command;
using connection::SessionEvent;

namespace {

// The next item of a stream: a stashed one first, else one already queued. Outer none: nothing
// is ready; inner none: the stream ended.
template <class T>
std::optional<std::optional<T>> poll(connection::Receiver<T>& receiver,
                                     std::optional<std::optional<T>>& stash) {
  if (stash) {
    std::optional<std::optional<T>> out = std::move(stash);
    // Moving out of an optional leaves it engaged, so without this reset the next call would
    // return a moved-from item.
    stash.reset();
    return out;
  }
  if (auto item = receiver.try_receive()) return std::optional<std::optional<T>>(std::move(item));
  return std::nullopt;
}

// The connection attempt as a task of its own; its one outcome arrives on `done`, also when it
// is cancelled or fails abnormally.
asio::awaitable<void> run_connect(std::unique_ptr<connection::ConnectRequest> request,
                                  runtime::Clock* clock, connection::Sender<DriverOutcome> done) {
  // Both the try and the catch fill this, so the single send at the end can dereference it.
  std::optional<DriverOutcome> outcome;
  try {
    auto result = co_await connection::connect(std::move(request), *clock);
    // A result without an error means the connection ran and then ended normally; an error already
    // is a DriverOutcome and is passed on as it stands.
    if (result) {
      outcome.emplace(driver_outcome::Disconnected{});
    } else {
      outcome.emplace(std::move(result).error());
    }
  } catch (...) {
    outcome.emplace(
        driver_outcome::TaskFailed{runtime::detail::from_exception(std::current_exception())});
  }
  (void)done.try_send(std::move(*outcome));
}

}  // namespace

// Reports the end only when the link dies through stack unwinding, that is, when more exceptions
// are in flight than at construction. Ordinary destruction sends nothing, so normal paths have to
// call end() themselves, as drop_link() does.
VoiceLink::~VoiceLink() {
  if (std::uncaught_exceptions() > unwinding_at_start_) end();
}

void VoiceLink::end() {
  if (ended_) return;
  // Set before the send, so that an explicit end() followed by the destructor reports ServerEnded
  // once.
  ended_ = true;
  MediaControl removed;
  removed.kind = MediaControl::Kind::ServerEnded;
  removed.generation = generation_;
  removed.server_id = server_id_;
  (void)media_.try_send(std::move(removed));
}

ServerDriver::ServerDriver(ServerTaskInputs& inputs, SessionCarryOver& carry)
    : in_(inputs), carry_(carry), rng_(std::random_device{}()) {}

void ServerDriver::drop_link() {
  // The destructor is silent outside unwinding, so the end must be announced before the link is
  // released.
  if (link_) link_->end();
  link_.reset();
}

ServerDriver::~ServerDriver() {
  // Ending the command stream comes first, so that the detached task finds its commands closed and
  // can return by itself; detaching leaves it running where a cancel could cut it off mid-write.
  commands_.reset();
  connect_task_.detach();
}

std::uint64_t ServerDriver::wall_ms() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      in_.clock->wall_now().time_since_epoch())
                      .count();
  // A wall clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // value; -5 becomes 0 here.
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Stamps the generation and server id on an event, so the receiver can tell which session it
// belongs to.
ClientEvent ServerDriver::client_event(std::uint8_t kind) const {
  ClientEvent event;
  event.kind = kind;
  event.generation = in_.generation;
  event.server_id = in_.server_id;
  return event;
}

asio::awaitable<void> ServerDriver::send_client_event(ClientEvent&& event) {
  (void)co_await in_.events.send(std::move(event));
}

// Returns false when no session was started: either the runtime is stopping, which is not
// reported, or a read failed, which is sent as an event. run() answers Stopped in both cases.
asio::awaitable<bool> ServerDriver::start() {
  const ServerConnectRequest& target = in_.request;
  // Both read files, and a new identity makes a key: the blocking pool does it, on copies.
  auto profile = std::make_shared<const session::layout::Profile>(in_.profile);
  auto host = std::make_shared<const std::string>(target.host);
  const std::uint16_t port = target.port;
  using RecordRead = Result<session::policy::Requirement, std::string>;
  using IdentityRead = Result<session::config::ClientIdentity, IoError>;
  auto read_record = std::make_unique<std::function<RecordRead()>>(
      [profile, host, port] { return read_security_record(*profile, *host, port); });
  std::optional<RecordRead> requirement = co_await off_strand(*in_.runtime, std::move(read_record));
  auto read_identity = std::make_unique<std::function<IdentityRead()>>(
      [profile] { return session::identity_file::load_or_create(*profile); });
  std::optional<IdentityRead> identity_read =
      co_await off_strand(*in_.runtime, std::move(read_identity));
  if (!requirement || !identity_read) co_return false;  // the runtime is going away
  IdentityRead& identity = *identity_read;
  if (!identity || !*requirement) {
    ClientEvent event = client_event(4);
    // If both reads failed, the identity error is the one shown; the requirement's error is used
    // only when the identity is good.
    event.text = identity ? requirement->error() : identity.error().message();
    event.update = client::ClientUpdate{client::update::ConnectionEnded{
        in_.server_id, event.text, in_.generation, client::update::kNoReason}};
    co_await send_client_event(std::move(event));
    co_return false;
  }

  const Settings settings = in_.settings.get();
  bitrate_setting_ = settings.voice_bitrate;
  relay_only_ = settings.relay_only;
  force_tcp_ = settings.force_tcp;
  self_deaf_ = carry_.sticky_deaf;
  // Computed before connecting, from the saved setting and the bandwidth known so far, so that
  // later handlers have a value to compare with.
  effective_ = effective_bitrate(bitrate_setting_, bandwidth_);
  // Server 7 in generation 3 at wall time 1000 ms gives "7:3:1000"; the time tells apart runs that
  // share the first two parts.
  connection_key_ = fmt::format("{}:{}:{}", in_.server_id, in_.generation, wall_ms());

  const auto executor = in_.runtime->executor();
  auto [command_sender, command_receiver] =
      connection::make_channel<SessionCommand>(executor, connection::kCommandChannelCapacity);
  auto [event_sender, event_receiver] = connection::make_channel<connection::SessionEvent>(
      executor, connection::kEventChannelCapacity);
  // One slot is enough: run_connect() sends exactly one outcome, so its try_send cannot find the
  // channel full.
  auto [done_sender, done_receiver] = connection::make_channel<DriverOutcome>(executor, 1);
  commands_.emplace(std::move(command_sender));
  events_ = std::move(event_receiver);
  connect_done_ = std::move(done_receiver);

  auto request = std::make_unique<connection::ConnectRequest>();
  request->target.id = in_.server_id;
  request->target.host = target.host;
  request->target.port = target.port;
  request->target.username = target.user_name;
  request->target.certificate_sha256 = target.certificate_sha256;
  request->target.tokens = target.tokens;
  request->identity = std::move(*identity);
  request->force_tcp = force_tcp_;
  // The first dereference opens the optional from the pool, the second the Result; both were
  // checked above.
  request->login.requirement = std::move(**requirement);
  request->login.username = target.user_name;
  // Cloned rather than moved, so the inputs still hold the password after this attempt.
  if (in_.password) request->login.password = in_.password->clone();
  request->login.tokens = target.tokens;
  request->login.muted = self_mute_;
  request->login.deafened = self_deaf_;
  request->login.relay_only = relay_only_;
  request->login.voice_intent = carry_.voice_intent;
  request->login.host = target.host;
  request->login.port = target.port;
  request->commands = std::move(command_receiver);
  request->events = std::move(event_sender);
  request->tls_options = in_.tls_options;
  request->pending_rejoin = carry_.last_channel;
  // Shared with the connection, which can update it while the session runs; finish() reads the
  // final value into the carry-over.
  request->last_heard_ms = last_heard_ms_;
  // Sends left over from an earlier session go along with the request. The carry-over's own list
  // is not cleared here.
  for (const auto& send : carry_.pending) {
    request->carried_sends.push_back(
        connection::CarriedSend{send.payload, send.conversation, send.message, send.target});
  }

  // Queued before the connection task is spawned, so this is the first command in its stream,
  // ahead of anything relay() sends.
  const bool accepted = in_.flags.read([](const RuntimeFlags& flags) { return flags.second; });
  (void)commands_->try_send(cmd::SetPluginDataEnabled{accepted});
  connect_task_ =
      in_.runtime->spawn(run_connect(std::move(request), in_.clock, std::move(done_sender)));

  // The first talking tick is one full interval away; handle_tick() moves it on from there.
  next_tick_ = now() + kTalkingInterval;
  // Sounds asked for before the session are stale.
  while (in_.signals.try_receive()) {
  }
  co_return true;
}

asio::awaitable<DriverOutcome> ServerDriver::run() {
  if (!co_await start()) co_return driver_outcome::Stopped{};
  // Named first: GCC 12 builds a broken frame here for `co_return co_await relay()`.
  DriverOutcome outcome = co_await relay();
  co_return outcome;
}

// Each round handles at most one item and then starts again from a random source, so a busy source
// cannot starve those after it. If kSources were 10 and first 8, the order would be 8, 9, 0, 1 and
// so on until something is ready.
asio::awaitable<DriverOutcome> ServerDriver::relay() {
  while (!ending_) {
    bool handled = false;
    const unsigned first = static_cast<unsigned>(rng_() % kSources);
    for (unsigned k = 0; k < kSources && !handled && !ending_; ++k) {
      switch ((first + k) % kSources) {
        case SettingsWatch:
          // A closed watch counts as ready too: the handler has to see the closing, because it
          // ends the session. The plugin and shortcut watches work the same way.
          if (in_.settings.has_changed() || in_.settings.closed()) {
            handled = true;
            co_await handle_settings();
          }
          break;
        case PluginWatch:
          if (in_.flags.has_changed() || in_.flags.closed()) {
            handled = true;
            co_await handle_plugin_flag();
          }
          break;
        case ShortcutWatch:
          if (in_.voice_shortcuts.has_changed() || in_.voice_shortcuts.closed()) {
            handled = true;
            co_await handle_shortcuts();
          }
          break;
        case ChoicesWatch:
          // Closing is left out on purpose here: it does not end the session, and a closed watch
          // would count as ready in every round and keep the loop from sleeping.
          if (in_.session_choices.has_changed() || in_.audio.has_changed()) {
            handled = true;
            co_await handle_choices();
          }
          break;
        case Tick:
          // Ticks matter only while somebody is talking; wait_any() arms its timer under the same
          // condition.
          if (!talking_.empty() && now() >= next_tick_) {
            handled = true;
            co_await handle_tick();
          }
          break;
        case ConnectDone:
          if (!connect_finished_) {
            if (auto done = poll(connect_done_, done_stash_)) {
              handled = true;
              connect_finished_ = true;
              // An exit reason set earlier wins over the connection's outcome. If the stream ended
              // without an outcome, exit_ stays empty and the result is Stopped.
              if (*done && !exit_) exit_ = std::move(**done);
              ending_ = true;
            }
          }
          break;
        case Sounds:
          if (!sounds_closed_) {
            if (auto sound = poll(in_.signals, sound_stash_)) {
              handled = true;
              if (*sound) {
                handle_sound(**sound);
              } else {
                // The end of the sound stream only switches this source off; the session goes on.
                sounds_closed_ = true;
              }
            }
          }
          break;
        case Commands: {
          if (delivery_) {
            // Off until the command on its way has gone.
            if (auto delivered = poll(*delivery_, delivery_stash_)) {
              handled = true;
              // A delivery channel that ended without an answer counts as not delivered.
              on_delivered(*delivered && **delivered);
            }
            break;
          }
          bool closed = false;
          if (auto command = take_command(closed)) {
            handled = true;
            co_await handle_command(std::move(*command));
          } else if (closed) {
            // The queue's end counts as handled although there is no command, so the loop starts a
            // fresh round with commands_closed_ set instead of going on to wait.
            handled = true;
          }
          break;
        }
        case Packets:
          if (link_) {
            if (auto packet = poll(link_->packets, link_->stash)) {
              handled = true;
              if (*packet) {
                co_await handle_packet(std::move(**packet));
              } else {
                // When the packet stream ends, only the voice link goes; commands and events carry
                // on without it.
                drop_link();
              }
            }
          }
          break;
        case Events:
          if (!events_closed_) {
            if (auto event = poll(events_, event_stash_)) {
              handled = true;
              if (*event) {
                co_await handle_event(std::move(**event));
              } else {
                events_closed_ = true;
              }
            }
          }
          break;
        default:
          break;
      }
    }
    // Sleeping is allowed only after a full pass found nothing ready, since an item already in a
    // stash would not wake the race.
    if (!handled && !ending_) co_await wait_any();
  }
  // Must run before exit_ is read, because finish() may still receive the connection's outcome and
  // store it there.
  co_await finish();
  if (exit_) co_return std::move(*exit_);
  co_return driver_outcome::Stopped{};
}

// Sleeps until one source is ready, without handling anything. A source that is switched off gets
// a null pointer or no deadline and so never finishes first. Results go into the stashes that
// poll() looks at first on the next pass.
asio::awaitable<void> ServerDriver::wait_any() {
  const auto executor = co_await asio::this_coro::executor;
  // While a command waits for room the command source (the mute watch with it) waits for that.
  const bool taking = !delivery_;
  // take_command() treats the mute watch and the command queue as one source, so both are paused
  // while delivery_ is set.
  const bool mute_live = taking && !mute_closed_;
  auto [order, e0, settings_changed, e1, flags_changed, e2, shortcuts_changed, e3, e4, done, e5,
        sound, e6, mute_changed, e7, command, e8, packet, e9, event, e10, delivered, e11,
        choices_changed, e12, adjustments_changed] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, changed_or_never(&in_.settings), asio::deferred),
          asio::co_spawn(executor, changed_or_never(&in_.flags), asio::deferred),
          asio::co_spawn(executor, changed_or_never(&in_.voice_shortcuts), asio::deferred),
          asio::co_spawn(
              executor,
              sleep_or_never(*in_.clock,
                             talking_.empty() ? std::nullopt : std::optional<Instant>(next_tick_)),
              asio::deferred),
          asio::co_spawn(executor, receive_or_never(connect_finished_ ? nullptr : &connect_done_),
                         asio::deferred),
          asio::co_spawn(executor, receive_or_never(sounds_closed_ ? nullptr : &in_.signals),
                         asio::deferred),
          asio::co_spawn(executor, changed_or_never(mute_live ? &in_.voice_state : nullptr),
                         asio::deferred),
          asio::co_spawn(executor,
                         receive_or_never(taking && !commands_closed_ ? &in_.commands : nullptr),
                         asio::deferred),
          asio::co_spawn(executor, receive_or_never(link_ ? &link_->packets : nullptr),
                         asio::deferred),
          asio::co_spawn(executor, receive_or_never(events_closed_ ? nullptr : &events_),
                         asio::deferred),
          asio::co_spawn(executor, receive_or_never(delivery_ ? &*delivery_ : nullptr),
                         asio::deferred),
          asio::co_spawn(
              executor,
              changed_or_never(in_.session_choices.closed() ? nullptr : &in_.session_choices),
              asio::deferred),
          asio::co_spawn(executor, changed_or_never(in_.audio.closed() ? nullptr : &in_.audio),
                         asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)settings_changed;
  (void)flags_changed;
  (void)shortcuts_changed;
  (void)choices_changed;
  (void)adjustments_changed;
  (void)e0, (void)e1, (void)e2, (void)e3, (void)e11, (void)e12;
  // This is the position of the first finisher in the argument list, which the bindings follow in
  // pairs of error and value. If the event receive (9) wins but the packet receive (8) also took
  // something, both are stashed. Adding a source in the middle shifts the numbers used below.
  const std::size_t winner = order[0];
  // A receive that lost the race keeps what it took; only the winner's empty result means that
  // its stream ended. Slot changes and the timer are seen again by the next round's poll.
  if (!e4 && (done || winner == 4)) done_stash_.emplace(std::move(done));
  if (!e5 && (sound || winner == 5)) sound_stash_.emplace(std::move(sound));
  // A watch that won without a change has closed. The flag keeps it out of later races, where it
  // would win at once each time.
  if (!e6 && winner == 6 && !mute_changed) mute_closed_ = true;
  if (!e7 && (command || winner == 7)) command_stash_.emplace(std::move(command));
  if (link_ && !e8 && (packet || winner == 8)) link_->stash.emplace(std::move(packet));
  if (!e9 && (event || winner == 9)) event_stash_.emplace(std::move(event));
  if (delivery_ && !e10 && (delivered || winner == 10))
    delivery_stash_.emplace(std::move(delivered));
}

// Applies a settings change to the running session, or ends the session when the watch has closed
// or the relay-only choice changed.
asio::awaitable<void> ServerDriver::handle_settings() {
  // A last value published before the closing is still applied first; the round after that finds
  // nothing unread and ends the session.
  if (in_.settings.closed() && !in_.settings.has_changed()) {
    ending_ = true;
    co_return;
  }
  const Settings settings = in_.settings.get();
  // The choice went out with the login request, so it cannot change on a live connection. The loop
  // ends with its own outcome, and the other settings are not looked at.
  if (settings.relay_only != relay_only_) {
    exit_ = driver_outcome::RelayOnlyChanged{};
    ending_ = true;
    co_return;
  }
  // The saved mutes live in the settings.
  silence_muted_senders();
  if (settings.voice_bitrate == bitrate_setting_) co_return;
  bitrate_setting_ = settings.voice_bitrate;
  const std::uint32_t effective = effective_bitrate(bitrate_setting_, bandwidth_);
  // Only crossing zero, meaning voice becoming possible or impossible, bumps the revision. Going
  // from 40000 to 24000 sends an update without a bump; going from 40000 to 0 does both.
  if ((effective == 0) != (effective_ == 0)) bump();
  if (effective != effective_) {
    effective_ = effective;
    send_update(SoundCue::None);
  }
}

// Reacts to changed session choices or audio adjustments by applying the muted senders again.
asio::awaitable<void> ServerDriver::handle_choices() {
  // Neither value is read here, so both must be marked seen, or the loop would pick this source
  // again in every round.
  in_.session_choices.mark_seen();
  in_.audio.mark_seen();
  // They are read with the settings, whose own change goes first.
  if (in_.settings.has_changed()) {
    // handle_settings() refreshes the muted senders itself, unless it ends the session.
    co_await handle_settings();
    co_return;
  }
  silence_muted_senders();
}

asio::awaitable<void> ServerDriver::handle_plugin_flag() {
  if (in_.flags.closed() && !in_.flags.has_changed()) {
    ending_ = true;
    co_return;
  }
  const bool accepted = in_.flags.read([](const RuntimeFlags& flags) { return flags.second; });
  // Tells the connection the current value, in the same form as the command queued at startup.
  send_command(cmd::SetPluginDataEnabled{accepted});
}

asio::awaitable<void> ServerDriver::handle_shortcuts() {
  if (in_.voice_shortcuts.closed() && !in_.voice_shortcuts.has_changed()) {
    ending_ = true;
    co_return;
  }
  const bool held =
      in_.voice_shortcuts.read([](const VoiceShortcutState& s) { return s.transmission_held(); });
  // A held shortcut matters only during a transmission, which then needs its end frame. Packets
  // that come later are judged by the gate in handle_packet().
  if (held && transmitting_) co_await end_transmission();
}

// Moves the tick on in whole intervals until it lies in the future, then clears talkers whose time
// has run out. With a 100 ms interval, a tick due at 1000 and handled at 1250 is next due at 1300.
// Ticks missed while nobody talked are skipped the same way, in one go.
asio::awaitable<void> ServerDriver::handle_tick() {
  const Instant at = now();
  while (next_tick_ <= at) next_tick_ += kTalkingInterval;
  for (const std::uint32_t session : expired_talkers(talking_, at)) {
    co_await set_talking(session, false);
  }
}

void ServerDriver::handle_sound(std::uint8_t sound) {
  // Somebody who has deafened themselves hears no cues; the sound is dropped, not kept for later.
  if (self_deaf_) return;
  MediaControl item;
  item.kind = MediaControl::Kind::Sound;
  item.generation = in_.generation;
  item.server_id = in_.server_id;
  item.sound = sound;
  (void)in_.media_control.try_send(std::move(item));
}

// Merges the mute watch with the command queue into one ordered stream. A change that mutes
// overtakes queued commands, while one that clears a mute waits behind them. `closed` is set only
// by the call that discovers the end of the queue.
std::optional<SessionCommand> ServerDriver::take_command(bool& closed) {
  auto desktop = [&]() -> std::optional<SessionCommand> {
    if (commands_closed_) return std::nullopt;
    auto command = poll(in_.commands, command_stash_);
    if (!command) return std::nullopt;
    if (!*command) {
      commands_closed_ = true;
      closed = true;
      return std::nullopt;
    }
    return std::move(*command);
  };
  // A final state published before the closing is still unread at this point and is delivered
  // first.
  if (!mute_closed_ && in_.voice_state.closed() && !in_.voice_state.has_changed()) {
    mute_closed_ = true;
  }
  if (!mute_closed_ && (mute_unread_ || in_.voice_state.has_changed())) {
    const VoiceState wanted = in_.voice_state.get();
    // Reading the state marks it seen, so mute_unread_ has to remember a change that is put off.
    // The next call reads the state afresh and so uses the latest wish: unmuting and then muting
    // again while commands are queued ends up as a mute.
    mute_unread_ = false;
    if (clears_mute(self_mute_, self_deaf_, wanted.self_mute, wanted.self_deaf)) {
      // Clearing a mute waits behind the commands queued before it.
      if (auto queued = desktop()) {
        mute_unread_ = true;
        return queued;
      }
    }
    return SessionCommand(cmd::SetSelfMuteDeaf{wanted.self_mute, wanted.self_deaf});
  }
  return desktop();
}

// Applies a self-mute to the local state before the command is passed on, so the voice gate closes
// without waiting for the server.
asio::awaitable<void> ServerDriver::handle_command(SessionCommand&& command) {
  if (const auto* mute = std::get_if<cmd::SetSelfMuteDeaf>(&command.value)) {
    bump();
    const MuteChange change = apply_self_mute(self_mute_, self_deaf_, mute->mute, mute->deaf,
                                              effective_ == 0 || server_muted_);
    // The first bump covers any mute command; a change reporting two revision bumps gets its
    // second one here.
    if (change.revision_bumps > 1) bump();
    self_mute_ = change.self_mute;
    self_deaf_ = change.self_deaf;
    // Runs after the new state is stored; the end frame must go out now, since the gate judges
    // later packets as self-muted.
    if (self_mute_ && transmitting_) co_await end_transmission();
    // With a link the cue travels inside the update. Without one send_update() does nothing, so a
    // cue is sent as an item of its own.
    if (link_) {
      send_update(change.cue);
    } else if (change.cue != SoundCue::None) {
      MediaControl item;
      item.kind = MediaControl::Kind::MuteSound;
      item.generation = in_.generation;
      item.server_id = in_.server_id;
      item.sound = static_cast<std::uint8_t>(change.cue);
      (void)in_.media_control.try_send(std::move(item));
    }
  }
  // When held_ answers false, nothing is sent from here.
  if (!held_.on_command(command)) co_return;
  send_command(std::move(command));
}

asio::awaitable<void> ServerDriver::handle_packet(VoicePacket&& packet) {
  // Reading the shortcuts counts them as seen: a push-to-mute press or an audio test's hold not
  // handled yet ends the transmission first, or its end frame would never be sent.
  if (in_.voice_shortcuts.has_changed()) {
    co_await handle_shortcuts();
    // Handling the shortcuts can find their watch closed, which ends the session; the packet is
    // then dropped.
    if (ending_) co_return;
  }
  const auto [push_to_mute, audio_test] = in_.voice_shortcuts.read([](const VoiceShortcutState& s) {
    return std::pair{s.push_to_mute_held, s.audio_test_held};
  });
  VoiceGate gate;
  gate.voice_allowed = voice_allowed_;
  gate.revision = revision_;
  gate.self_mute = self_mute_;
  gate.self_deaf = self_deaf_;
  // Set also for a mute change that relay() has not turned into a command yet, so a packet handled
  // before it is not judged by outdated mute flags alone.
  gate.mute_unread = mute_unread_ || in_.voice_state.has_changed() || in_.voice_state.closed();
  gate.push_to_mute = push_to_mute;
  gate.audio_test = audio_test;
  gate.effective = effective_;
  if (!voice_packet_passes(gate, packet)) co_return;
  // Read before the packet is moved into the frame.
  const bool terminator = packet.terminator;
  SessionCommand frame = voice_frame(std::move(packet), frame_number_);
  (void)commands_->try_send(std::move(frame));
  // Remembers whether the connection is still owed an end frame; end_transmission() is called only
  // while this is true.
  transmitting_ = !terminator;
  // A suspended whisper or shout target lets none of it out: the user is not shown talking then.
  const bool suspended =
      carry_.voice_intent != nullptr &&
      connection::word_target(carry_.voice_intent->word.load()) == connection::kTransmitSuspended;
  // Until the own session id is known there is nobody to show as talking, though the frame itself
  // has been sent.
  if (own_session_) co_await set_talking(*own_session_, !terminator && !suspended);
}

void ServerDriver::end_transmission_frame() {
  (void)commands_->try_send(end_of_transmission_frame(frame_number_));
}

asio::awaitable<void> ServerDriver::end_transmission() {
  // Cleared before the co_await below, so the stored state already says that no end frame is owed.
  transmitting_ = false;
  end_transmission_frame();
  if (own_session_) co_await set_talking(*own_session_, false);
}

// Sends the full voice state each time, not just what changed, so one update is enough to bring
// the receiver up to date. Does nothing without a link.
void ServerDriver::send_update(SoundCue cue) {
  if (!link_) return;
  MediaControl item;
  item.kind = MediaControl::Kind::Update;
  item.generation = in_.generation;
  item.server_id = in_.server_id;
  item.cue = cue;
  item.revision = revision_;
  item.bitrate = effective_;
  item.loss = loss_hint_;
  item.voice_allowed = voice_allowed_;
  item.self_mute = self_mute_;
  item.self_deaf = self_deaf_;
  (void)in_.media_control.try_send(std::move(item));
}

// Recomputes the usable bitrate and, if asked, mutes the user when voice is impossible or the
// server has muted them. Dropping from 40000 to 0 with force_mute bumps twice, once for the
// crossing and once for the mute. A later rise does not lift the mute here, and no update is sent.
void ServerDriver::recompute_after_bandwidth(bool force_mute) {
  const std::uint32_t effective = effective_bitrate(bitrate_setting_, bandwidth_);
  if ((effective == 0) != (effective_ == 0)) bump();
  effective_ = effective;
  if (force_mute && (effective_ == 0 || server_muted_) && !self_mute_) {
    self_mute_ = true;
    bump();
  }
}

// Ends the session in a fixed order: settle the outcome, take in the last events, fill the
// carry-over, drop the link, then close the commands and wait for the connection if it is still
// running.
asio::awaitable<void> ServerDriver::finish() {
  if (connection_gone_ && !connect_finished_) {
    // The command stream closed because the connection returned: the outcome on its way is the
    // one to report.
    std::optional<std::optional<DriverOutcome>> done = poll(connect_done_, done_stash_);
    if (!done) {
      // Waiting is fine here because the connection has already returned and its outcome is the
      // next thing on this channel.
      std::optional<DriverOutcome> outcome = co_await connect_done_.receive();
      done.emplace(std::move(outcome));
    }
    connect_finished_ = true;
    if (*done && !exit_) exit_ = std::move(**done);
  }
  // Only a finished connection can be drained to its end; a running one could keep adding events,
  // so wind_down() discards those instead.
  if (connect_finished_) co_await drain_events();
  // Filled after draining, so changes made by late events are carried over too.
  carry_.sticky_deaf = self_deaf_;
  carry_.last_heard_ms = last_heard_ms_->load(std::memory_order_relaxed);
  drop_link();
  if (!connect_finished_) {
    // Ending the command stream closes the connection in order; cancelling it mid-write is not
    // safe. Its outcome is discarded, the wait only lets the attempt wind down first.
    commands_.reset();
    co_await wind_down();
    connect_finished_ = true;
  }
  commands_.reset();
}

asio::awaitable<void> ServerDriver::drain_events() {
  // What the connection said last (a message, a send to carry over, an acknowledgement) still
  // counts. A receive that lost an earlier race may be handing its item over on this strand: let
  // it finish first.
  const auto executor = co_await asio::this_coro::executor;
  // Posting puts this coroutine behind handlers already queued on the executor.
  co_await asio::post(executor, asio::use_awaitable);
  while (!events_closed_) {
    std::optional<std::optional<SessionEvent>> event = poll(events_, event_stash_);
    // Nothing ready means everything said so far has been handled; this loop does not wait for
    // more.
    if (!event) break;
    if (!*event) {
      events_closed_ = true;
      break;
    }
    co_await handle_event(std::move(**event));
  }
}

// Waits for the connection task to return while throwing away its events, so that it always finds
// room to send and can reach the end of its command stream.
asio::awaitable<void> ServerDriver::wind_down() {
  // A connection waiting for room on the event channel would never see its commands end.
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    if (poll(connect_done_, done_stash_)) co_return;
    if (!events_closed_) {
      if (auto event = poll(events_, event_stash_)) {
        if (!*event) events_closed_ = true;
        // Goes back to check the outcome after each discarded event, without sleeping while events
        // are still queued.
        continue;
      }
    }
    auto [order, done_error, done, event_error, event] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, connect_done_.receive(), asio::deferred),
            asio::co_spawn(executor, receive_or_never(events_closed_ ? nullptr : &events_),
                           asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // An outcome taken by a receive that lost the race counts as well: it was the only one, and
    // waiting for another would miss it.
    if (!done_error && (done || order[0] == 0)) co_return;
    // A taken event is dropped; an empty one that won is the end of the stream.
    if (!event_error && !event && order[0] == 1) events_closed_ = true;
  }
}

}  // namespace driver

boost::asio::awaitable<DriverOutcome> drive_server(ServerTaskInputs& inputs,
                                                   SessionCarryOver& carry) {
  // The driver lives on the heap, owned by this coroutine's frame, until run() has finished. Both
  // arguments are references, so the caller must keep them alive for the whole co_await.
  auto state = std::make_unique<driver::ServerDriver>(inputs, carry);
  co_return co_await state->run();
}

}  // namespace marvek::client::native

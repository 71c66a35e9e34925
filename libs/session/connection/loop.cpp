#include "session/connection/loop.hpp"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <random>

#include "session/connection/admission.hpp"
#include "session/connection/identity_link.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/connection/pacing.hpp"
#include "session/connection/requests.hpp"
#include "session/connection/scope_rules.hpp"
#include "session/connection/server_messages.hpp"
#include "session/connection/tick.hpp"
#include "session/connection/voice_intents.hpp"
#include "session/connection/wait_outcome.hpp"
#include "session/proto/control.hpp"
#include "session/proto/extension_routing.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"
#include "session/security.hpp"
#include "session/udp/voice_packet.hpp"

namespace marvek::session::connection {

namespace asio = boost::asio;
using Instant = runtime::Clock::time_point;
using Outcome = Result<void, ConnectionError>;

namespace {

inline constexpr std::string_view kExpiredNotice =
    "This action expired; open it again for the current connection and target.";
inline constexpr std::string_view kExpiredSuspended =
    "This action expired. Microphone audio is suspended; select a new voice target or normal "
    "talking.";
inline constexpr std::string_view kPreviewRefused =
    "The destination or its permissions changed. Your message was not sent.";

asio::awaitable<Outcome> write_frame_bytes(tls::TcpStream& stream, ByteView frame,
                                           runtime::Clock& clock) {
  auto write = [&]() -> asio::awaitable<boost::system::error_code> {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame.data(), frame.size()),
                                              asio::as_tuple(asio::use_awaitable));
    co_return ec;
  };
  auto written = co_await runtime::with_deadline(write(), kWriteDeadline, clock);
  if (!written) co_return fail(ConnectionError::timeout("writing control frame"));
  if (*written) co_return fail(ConnectionError::io(IoError::from_error_code(*written)));
  co_return Outcome{};
}

// A wait that only cancellation ends: the place of a source that cannot be ready.
asio::awaitable<void> never() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// What one blocking wait brought: a frame-reader item or its end, a command or the end of the
// command stream; a datagram or a deadline shows up in the next poll.
struct Woken {
  std::optional<std::optional<FrameItem>> frame;         // inner none: the reader's channel ended
  std::optional<std::optional<SessionCommand>> command;  // inner none: the command stream ended
  std::optional<identity::ServiceFrame> identity;        // a frame the identity service sends
};

class Loop {
 public:
  Loop(ConnectionInputs& in, ConnectionState& state)
      : in_(in), state_(state), rng_(std::random_device{}()) {}

  asio::awaitable<Outcome> login();
  asio::awaitable<Outcome> run();

 private:
  asio::awaitable<Outcome> serve();
  // Frames the reader took in before the connection failed: what the server wrote before it
  // closed (one that gave up on a suspended machine, say) still counts.
  asio::awaitable<void> handle_frames_taken_in();
  asio::awaitable<Outcome> write(std::uint16_t type, ByteView body) {
    return write_control_frame(in_.stream, type, body, in_.clock);
  }
  asio::awaitable<Outcome> flush();
  asio::awaitable<Outcome> notice(std::string_view text) {
    event::Notice n{std::string(text)};
    return emit_event(state_.events, std::move(n));
  }
  asio::awaitable<Outcome> handle_frame(FrameItem& item);
  asio::awaitable<Outcome> handle_command(SessionCommand& command);
  // A refused scoped account lookup: its query id and the explanation (boxed: a string inside
  // a coroutine argument is unsafe on GCC 12).
  using LookupRefusal = std::pair<std::uint64_t, std::string>;
  asio::awaitable<Outcome> report_refusal(std::optional<std::uint64_t> preview,
                                          std::optional<std::uint64_t> extension_request,
                                          std::optional<std::uint64_t> plugin_request,
                                          std::unique_ptr<LookupRefusal> lookup);
  asio::awaitable<Outcome> handle_datagram(std::size_t length);
  asio::awaitable<Outcome> handle_tick();
  asio::awaitable<Outcome> release_acl();
  asio::awaitable<Woken> wait(Instant deadline);
  asio::awaitable<void> close();

  bool identity_running() const { return state_.kt_session && state_.kt_session->started(); }
  bool udp_readable() const { return state_.voice_crypt && state_.voice_crypt->crypt; }

  ConnectionInputs& in_;
  ConnectionState& state_;
  std::minstd_rand rng_;
  TickState tick_;
  Instant next_tick_{};
  Instant login_deadline_{};
  bool failed_ = false;
};

asio::awaitable<Outcome> Loop::flush() {
  std::deque<OutgoingFrame> frames;
  frames.swap(state_.outgoing);
  for (const auto& frame : frames) {
    if (auto written = co_await write(frame.type, frame.body); !written) co_return written;
  }
  co_return Outcome{};
}

asio::awaitable<Outcome> Loop::login() {
  const LoginInputs& login = in_.login;
  {
    std::optional<proto::Hello> hello;
    if (login.extension_protocol) hello = own_hello(login.relay_only);
    const auto frame = proto::encode_version_frame(own_version(), hello);
    if (!frame) co_return fail(ConnectionError::protocol("outgoing version too large"));
    if (auto written = co_await write_frame_bytes(in_.stream, *frame, in_.clock); !written) {
      co_return written;
    }
  }
  state_.events = in_.events;
  state_.voice_crypt = std::move(in_.voice_path);
  // The runtime's intent carries over (a whisper target does not: the server forgot it), and the
  // wanted mute state starts as the initial UserState says.
  if (login.voice_intent) adopt_voice_intent(state_, login.voice_intent);
  state_.voice.self_muted = login.muted || login.deafened;
  state_.self_deafened = login.deafened;

  if (waits_for_server_version(login)) {
    for (;;) {
      auto item =
          co_await runtime::with_deadline(in_.frames.receive(), kServerVersionWait, in_.clock);
      if (!item) co_return fail(ConnectionError::timeout("waiting for the server's version"));
      if (!*item) co_return fail(ConnectionError::protocol("connection reader stopped"));
      FrameItem& frame = **item;
      if (!frame) co_return fail(std::move(frame).error());
      if (frame->kind != proto::type_number(proto::ControlMessageType::Version)) {
        if (auto handled = co_await handle_frame(frame); !handled) co_return handled;
        continue;
      }
      auto outcome = check_server_hello(login.extension_protocol, frame->body.view());
      if (!outcome) co_return fail(std::move(outcome).error());
      if (auto alarm =
              security::check_downgrade(login.requirement, outcome->hello, outcome->capabilities)) {
        co_return fail(ConnectionError::message_text(std::move(*alarm)));
      }
      if (auto handled = co_await handle_server_message(state_, *frame); !handled) {
        co_return handled;
      }
      if (outcome->hello) {
        in_.version_requirement.reset();
        if (outcome->policy) {
          in_.version_requirement =
              own_version_requirement(*outcome->policy, wall_clock_ms(in_.clock));
        }
        state_.capabilities = outcome->capabilities;
        if (auto kt = pair_kt_inputs(outcome->kt_log, login.identity)) {
          state_.kt_session = new_kt_session(std::move(*kt), state_.capabilities, login.host,
                                             login.port, login.label);
        }
        event::ServerHello hello{std::move(*outcome)};
        if (auto sent = co_await emit_event(state_.events, std::move(hello)); !sent) {
          co_return sent;
        }
      }
      break;
    }
  }

  if (relay_only_unprotected(login.relay_only, state_.capabilities)) {
    if (auto sent = co_await notice(kRelayOnlyNotice); !sent) co_return sent;
  }
  {
    // Wiped when the write is done, however it ended.
    auto frame = authenticate_frame(login);
    if (!frame) co_return fail(std::move(frame).error());
    if (auto written = co_await write_frame_bytes(in_.stream, frame->view(), in_.clock); !written) {
      co_return written;
    }
  }
  {
    const Bytes body = proto::encode_user_state(initial_user_state(login.muted, login.deafened));
    if (auto written =
            co_await write(proto::type_number(proto::ControlMessageType::UserState), body);
        !written) {
      co_return written;
    }
  }
  const Instant now = in_.clock.now();
  state_.send_rate.level = kLoginBucketLevel;
  state_.send_rate.last_update = now;
  next_tick_ = now;  // the first tick comes at once
  login_deadline_ = now + kLoginDeadline;
  co_return Outcome{};
}

asio::awaitable<Outcome> Loop::handle_frame(FrameItem& item) {
  if (!item) co_return fail(std::move(item).error());
  // Frames taken in before the failure are handled after it, when their time is not known.
  if (in_.last_heard_ms && !failed_) {
    in_.last_heard_ms->store(wall_clock_ms(in_.clock), std::memory_order_relaxed);
  }
  KeyTransparencySession* kt = state_.kt_session ? &*state_.kt_session : nullptr;
  auto routed =
      co_await proto::route_extension_reply(kt, state_.capabilities.has_value(), std::move(*item));
  if (!routed) co_return fail(std::move(routed).error());
  if (!*routed) co_return Outcome{};
  if (auto handled = co_await handle_server_message(state_, **routed); !handled) {
    co_return handled;
  }
  if (state_.synced) in_.own_session_known = true;
  // A whisper target whose users or channels the message changed stops the microphone.
  if (suspend_unusable_target(state_)) co_return co_await notice(kTargetSuspended);
  co_return Outcome{};
}

asio::awaitable<Outcome> Loop::handle_command(SessionCommand& command) {
  if (is_acl_command(command)) {
    if (auto refusal = queue_acl_command(state_, std::move(command))) {
      co_return co_await report_acl_refusal(std::move(*refusal), state_.events);
    }
    co_return Outcome{};
  }
  // What a refusal must answer, taken before admission consumes the command.
  const std::optional<std::uint64_t> preview = request_client_id(command);
  std::optional<std::uint64_t> extension_request;
  std::optional<std::uint64_t> plugin_request;
  std::unique_ptr<LookupRefusal> lookup_refusal;
  if (std::holds_alternative<command::Scoped>(command.value)) {
    const auto& inner = command.effective().value;
    if (const auto* request = std::get_if<command::ExtensionRequest>(&inner)) {
      extension_request = std::visit(
          [](const auto& r) -> std::optional<std::uint64_t> {
            if constexpr (requires { r.request_id; }) {
              return r.request_id;
            } else {
              return std::nullopt;
            }
          },
          request->request);
    } else if (const auto* plugin = std::get_if<command::SendPluginData>(&inner)) {
      plugin_request = plugin->request;
    } else if (const auto* lookup = std::get_if<command::LookupAccount>(&inner)) {
      if (auto text = explain_scope_refusal(state_, std::get<command::Scoped>(command.value))) {
        lookup_refusal = std::make_unique<LookupRefusal>(lookup->query, std::move(*text));
      }
    }
  }
  auto admitted = admit_command(state_, std::move(command));
  if (!admitted) {
    co_return co_await report_refusal(preview, extension_request, plugin_request,
                                      std::move(lookup_refusal));
  }
  KeyTransparencySession* kt = state_.kt_session ? &*state_.kt_session : nullptr;
  if (auto* request = std::get_if<command::IdentityRequest>(&admitted->value)) {
    // Never waits: dropped when no service runs or its channel is full.
    (void)offer_identity_request(kt, std::move(request->request));
    co_return Outcome{};
  }
  if (auto* request = std::get_if<command::EndToEndRequest>(&admitted->value)) {
    if (offer_end_to_end_request(kt, std::move(request->request)) !=
        EndToEndOffer::NoEndToEndService) {
      co_return Outcome{};
    }
    event::E2ee e2ee{event::e2ee::E2eeNotice{std::string(kNotEndToEndServer)}};
    co_return co_await emit_event(state_.events, std::move(e2ee));
  }
  if (const auto* select = std::get_if<command::SelectVoiceTargetRevision>(&admitted->value)) {
    // Published only from the suspended word of that revision; a whisper target must still be
    // usable.
    const std::uint32_t id = select->target_id;
    if (id == 0 || (id <= kMaxVoiceTargetId && target_is_usable(state_, id))) {
      (void)select_voice_target(state_, select->revision, id);
    }
    co_return Outcome{};
  }
  if (auto* frame = std::get_if<command::SendVoiceFrame>(&admitted->value)) {
    // Nothing leaves while the intent is suspended or overtaken, the target unusable or the
    // user muted (except the end of a transmission, as silence).
    const auto packet = admit_voice_frame(state_, frame->target_id, frame->opus,
                                          frame->frame_number, frame->terminator);
    if (!packet) co_return Outcome{};
    udp::UdpVoicePath* path = state_.voice_crypt ? &*state_.voice_crypt : nullptr;
    const auto route = co_await udp::send_voice(path, *packet, in_.clock.now());
    if (route == udp::VoiceRoute::Udp) co_return Outcome{};
    co_return co_await write(proto::type_number(proto::ControlMessageType::UDPTunnel), *packet);
  }
  co_return co_await handle_user_request(state_, std::move(*admitted));
}

asio::awaitable<Outcome> Loop::report_refusal(std::optional<std::uint64_t> preview,
                                              std::optional<std::uint64_t> extension_request,
                                              std::optional<std::uint64_t> plugin_request,
                                              std::unique_ptr<LookupRefusal> lookup) {
  if (preview) {
    event::ActionFinished finished{std::string(kPreviewRefused), *preview};
    co_return co_await emit_event(state_.events, std::move(finished));
  }
  if (plugin_request) {
    event::PluginDataResult result{
        event::PluginDataFailure{event::PluginDataErrorCode::ReceiverGone, std::nullopt},
        *plugin_request};
    // Offered without waiting; a full channel counts it as dropped plug-in data.
    (void)try_emit_counted(state_.events, std::move(result), *state_.plugin_dropped);
    co_return Outcome{};
  }
  if (lookup) {
    event::AccountLookupResult result{std::move(lookup->second), lookup->first};
    if (auto sent = co_await emit_event(state_.events, std::move(result)); !sent) co_return sent;
  }
  if (extension_request) {
    event::ExtensionMessage message{
        proto::request_error(*extension_request, proto::ExtensionErrorCode::NotFound, 0)};
    if (auto sent = co_await emit_event(state_.events, std::move(message)); !sent) co_return sent;
  }
  co_return co_await notice(state_.voice.transmit_target == kTransmitSuspended ? kExpiredSuspended
                                                                               : kExpiredNotice);
}

asio::awaitable<Outcome> Loop::handle_datagram(std::size_t length) {
  const Instant now = in_.clock.now();
  auto& path = *state_.voice_crypt;
  auto received =
      udp::receive_voice(path, ByteView(in_.buffer.data(), length), wall_clock_ms(in_.clock), now);
  if (std::holds_alternative<udp::receive::Resync>(received)) {
    proto::send_crypt_setup(state_, proto::CryptSetup{});
  } else if (auto* voice = std::get_if<udp::receive::Voice>(&received)) {
    const bool e2ee =
        state_.capabilities && std::find(state_.capabilities->begin(), state_.capabilities->end(),
                                         "e2ee/1") != state_.capabilities->end();
    if (!state_.self_deafened && !e2ee) {
      auto& audio = voice->packet;
      event::VoiceReceived event{std::move(audio.opus_data), audio.frame_number,
                                 audio.sender_session, audio.volume, audio.is_terminator};
      if (auto sent = co_await emit_event(state_.events, std::move(event)); !sent) co_return sent;
    }
  } else if (const auto* legacy = std::get_if<udp::receive::LegacyCodec>(&received);
             legacy != nullptr && state_.legacy_codec_sessions.insert(legacy->sender).second) {
    // Told once per talker, as for the same voice through the TCP tunnel.
    event::LegacyCodecUser notice{legacy->sender};
    if (auto sent = co_await emit_event(state_.events, std::move(notice)); !sent) co_return sent;
  }
  co_return co_await after_datagram(state_, tick_, now);
}

asio::awaitable<Outcome> Loop::handle_tick() {
  const Instant now = in_.clock.now();
  // Missed ticks are skipped, not made up.
  while (next_tick_ <= now) next_tick_ += kTickPeriod;
  auto tunnel = co_await on_tick(state_, tick_, wall_clock_ms(in_.clock), now);
  if (!tunnel) co_return fail(std::move(tunnel).error());
  if (*tunnel) {
    co_return co_await write(proto::type_number(proto::ControlMessageType::UDPTunnel), **tunnel);
  }
  co_return Outcome{};
}

asio::awaitable<Outcome> Loop::release_acl() {
  auto command = take_released_acl(state_, in_.clock.now());
  if (!command) co_return Outcome{};
  AclRefusal expired = acl_refusal(*command, acl_text::kExpired);
  auto admitted = admit_command(state_, std::move(*command));
  if (!admitted) co_return co_await report_acl_refusal(std::move(expired), state_.events);
  co_return co_await handle_user_request(state_, std::move(*admitted));
}

asio::awaitable<Woken> Loop::wait(Instant deadline) {
  const auto executor = co_await asio::this_coro::executor;
  Woken woken;
  auto identity_wait = [this]() -> asio::awaitable<std::optional<identity::ServiceFrame>> {
    if (identity_running()) co_return co_await state_.kt_session->handles->outgoing.receive();
    co_await never();
    co_return std::nullopt;
  };
  auto udp_wait = [this]() -> asio::awaitable<void> {
    if (udp_readable()) {
      co_await udp::wait_datagram(*state_.voice_crypt);
    } else {
      co_await never();
    }
  };
  auto [order, frame_error, frame, command_error, command, udp_error, sleep_error, identity_error,
        identity_frame] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, in_.frames.receive(), asio::deferred),
          asio::co_spawn(executor, in_.commands.receive(), asio::deferred),
          asio::co_spawn(executor, udp_wait(), asio::deferred),
          asio::co_spawn(executor, in_.clock.sleep_until(deadline), asio::deferred),
          asio::co_spawn(executor, identity_wait(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (!identity_error && identity_frame) woken.identity = std::move(identity_frame);
  // A receive that lost the race may still have taken an item: it is kept, never dropped. Only
  // the winner's empty result means that its stream ended.
  if (!frame_error && (frame || order[0] == 0)) woken.frame.emplace(std::move(frame));
  if (!command_error && (command || order[0] == 1)) woken.command.emplace(std::move(command));
  rethrow_winner(order[0], {frame_error, command_error, udp_error, sleep_error, identity_error});
  co_return woken;
}

asio::awaitable<void> Loop::close() {
  if (state_.kt_session) stop_identity_service(*state_.kt_session);
  // Only our close_notify is sent: marking the peer's as received keeps the shutdown from
  // waiting for an answer that many servers never give.
  SSL* ssl = in_.stream.native_handle();
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
  auto shutdown = [&]() -> asio::awaitable<void> {
    auto [ec] = co_await in_.stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  };
  (void)co_await runtime::with_deadline(shutdown(), kShutdownLimit, in_.clock);
}

// The sources the loop polls in turn; the last enumerator counts them. Declared here, not in
// Loop::run: GCC 12 crashes on that coroutine when an enumeration lives in its body.
enum Source : unsigned {
  Frame,
  Identity,
  Datagram,
  Command,
  Tick,
  AclQueue,
  SendQueue,
  Login,
  kSources
};

asio::awaitable<Outcome> Loop::run() {
  Outcome outcome = co_await serve();
  if (!outcome && state_.synced) {
    const auto kind = outcome.error().kind();
    // A write that failed leaves the frames read before it waiting in the channel; a bad frame
    // or a refusal ends the connection with what follows it unread.
    if (kind == ConnectionError::Kind::Io || kind == ConnectionError::Kind::Tls ||
        kind == ConnectionError::Kind::Timeout) {
      co_await handle_frames_taken_in();
    }
  }
  co_return outcome;
}

asio::awaitable<void> Loop::handle_frames_taken_in() {
  failed_ = true;
  // A read that completed as the write failed hands its frame over first.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  while (std::optional<FrameItem> item = in_.frames.try_receive()) {
    if (!*item) co_return;  // the reader's own end: nothing after it
    if (!co_await handle_frame(*item)) co_return;
  }
}

asio::awaitable<Outcome> Loop::serve() {
  for (;;) {
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
    if (state_.synced) in_.version_requirement.reset();
    if (state_.synced && state_.kt_session && !state_.kt_session->started()) {
      start_identity_service(*state_.kt_session, state_.events, co_await asio::this_coro::executor);
    }

    const Instant now = in_.clock.now();
    const std::optional<Instant> acl_wake = acl_queue_wakeup(state_);
    // Queued texts leave when the bucket has room (or a link preview runs out of time), even
    // when nothing else happens.
    const std::optional<Instant> send_wake = send_queue_wakeup(state_);
    bool handled = false;
    Outcome outcome;
    const unsigned start = static_cast<unsigned>(rng_() % kSources);
    for (unsigned k = 0; k < kSources && !handled; ++k) {
      switch ((start + k) % kSources) {
        case Frame:
          if (auto item = in_.frames.try_receive()) {
            handled = true;
            outcome = co_await handle_frame(*item);
          }
          break;
        case Datagram:
          if (udp_readable()) {
            if (auto n = udp::try_recv_datagram(*state_.voice_crypt, in_.buffer)) {
              handled = true;
              outcome = co_await handle_datagram(*n);
            }
          }
          break;
        case Command:
          if (auto command = in_.commands.try_receive()) {
            handled = true;
            outcome = co_await handle_command(*command);
          }
          break;
        case Tick:
          if (now >= next_tick_) {
            handled = true;
            outcome = co_await handle_tick();
          }
          break;
        case AclQueue:
          if (acl_wake && now >= *acl_wake) {
            handled = true;
            outcome = co_await release_acl();
          }
          break;
        case Login:
          if (!state_.synced && now >= login_deadline_) {
            co_return fail(ConnectionError::timeout("waiting for Mumble login"));
          }
          break;
        case Identity:
          if (identity_running()) {
            if (auto frame = state_.kt_session->handles->outgoing.try_receive()) {
              handled = true;
              outcome = co_await write(frame->type, frame->body);
            }
          }
          break;
        case SendQueue:
          if (send_wake && now >= *send_wake) {
            handled = true;
            outcome = co_await pump_send_queue(state_);
          }
          break;
        default:
          break;
      }
    }
    if (!outcome) co_return outcome;
    if (handled) continue;

    Instant deadline = next_tick_;
    if (acl_wake) deadline = std::min(deadline, *acl_wake);
    if (send_wake) deadline = std::min(deadline, *send_wake);
    if (!state_.synced) deadline = std::min(deadline, login_deadline_);
    Woken woken = co_await wait(deadline);
    if (woken.frame) {
      if (!*woken.frame) co_return fail(ConnectionError::protocol("connection reader stopped"));
      if (auto done = co_await handle_frame(**woken.frame); !done) co_return done;
    }
    if (woken.identity) {
      if (auto done = co_await write(woken.identity->type, woken.identity->body); !done) {
        co_return done;
      }
    }
    if (woken.command) {
      if (!*woken.command) {
        co_await close();
        co_return Outcome{};
      }
      if (auto done = co_await handle_command(**woken.command); !done) co_return done;
    }
  }
}

}  // namespace

asio::awaitable<Outcome> write_control_frame(tls::TcpStream& stream, std::uint16_t type,
                                             ByteView body, runtime::Clock& clock) {
  auto frame = proto::encode_control_frame(type, body);
  if (!frame) co_return fail(std::move(frame).error());
  co_return co_await write_frame_bytes(stream, *frame, clock);
}

ConnectionState initial_state(ConnectionInputs& inputs) {
  ConnectionState state(inputs.clock.now());
  // The request code (send pacing, mute confirmation, link-preview deadlines) keeps the loop's
  // time, so that its deadlines and the loop's wake-ups agree.
  state.request_now = [&clock = inputs.clock] { return clock.now(); };
  state.wall_now = [&clock = inputs.clock] { return clock.wall_now(); };
  // One count of undelivered plug-in data per connection: the frame reader's drained frames
  // and every refusal and drop of the handlers.
  if (inputs.plugin_dropped) state.plugin_dropped = inputs.plugin_dropped;
  state.pending_rejoin = inputs.pending_rejoin;
  state.carried_sends = std::move(inputs.carried_sends);
  return state;
}

asio::awaitable<Outcome> run_connection(ConnectionInputs& inputs) {
  ConnectionState state = initial_state(inputs);
  Loop loop(inputs, state);
  if (auto logged_in = co_await loop.login(); !logged_in) co_return logged_in;
  co_return co_await loop.run();
}

}  // namespace marvek::session::connection

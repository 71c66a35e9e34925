/*
 * Carries one connection attempt from TLS to its final result. connect establishes the stream and
 * announces it on the caller's executor, then moves to the stream's strand, where after_tls runs a
 * frame reader beside the connection loop. The reader hands frames to the loop through a bounded
 * channel and reports its own end through a second one, which is awaited before the attempt
 * returns. A loop error passes through the search for a late rejection and then the version
 * rewrite.
 */
#include "session/tls/connect_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/clock.hpp"
#include "session/connection/after_loop.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/security.hpp"
#include "session/udp/path.hpp"

namespace marvek::session::connection {

namespace asio = boost::asio;
using Outcome = Result<void, ConnectionError>;

namespace {

// The reader keeps the connection alive for as long as it runs, so that a cancelled attempt
// can never leave it reading a freed stream.
asio::awaitable<void> run_reader(std::shared_ptr<tls::TlsConnection> connection,
                                 SkippedPluginFrames skipped, FrameSender frames,
                                 runtime::Clock& clock) {
  co_await read_control_frames(*connection->stream, std::move(skipped), std::move(frames), clock);
}

// Cancels the reader however the attempt ends.
struct ReaderStop {
  asio::cancellation_signal signal;
  ~ReaderStop() { signal.emit(asio::cancellation_type::terminal); }
};

// Everything after TLS, on the stream's strand.
asio::awaitable<Outcome> after_tls(ConnectRequest& request,
                                   std::shared_ptr<tls::TlsConnection> connection,
                                   runtime::Clock& clock) {
  const auto executor = connection->stream->get_executor();
  udp::ReceiveBuffer buffer{};
  auto [frame_sender, frames] = make_channel<FrameItem>(executor, kFrameChannelCapacity);
  // Shared by the reader, which receives it as its count of skipped plugin frames, and the loop,
  // which gets it as plugin_dropped; atomic and reference-counted, so neither depends on the
  // other's lifetime.
  auto skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Room for one value is enough: the reader's completion handler sends once, and it cannot wait
  // for space.
  auto [done_sender, done] = make_channel<bool>(executor, 1);

  // Declared after the channels and so destroyed before them: if the coroutine unwinds early, the
  // reader is told to stop while the receiving ends still exist.
  ReaderStop stop;
  // Reader and loop interleave on one strand. The completion handler ignores the exception
  // pointer, so a reader that ends by throwing also reports that it is done.
  asio::co_spawn(
      executor, run_reader(connection, skipped, std::move(frame_sender), clock),
      asio::bind_cancellation_slot(stop.signal.slot(),
                                   [finished = std::move(done_sender)](std::exception_ptr) mutable {
                                     (void)finished.try_send(true);
                                   }));

  // These two live outside the inputs because they are read again after the loop has returned, to
  // interpret its error.
  bool own_session_known = false;
  std::optional<VersionRequirement> requirement;
  // The voice path goes to the peer that TCP actually reached, not to a second lookup of the host.
  // The login is moved out of the request here, so later code must use inputs.login.
  ConnectionInputs inputs{.stream = *connection->stream,
                          .frames = frames,
                          .commands = request.commands,
                          .events = request.events,
                          .voice_path = udp::open_voice_path(executor, connection->peer,
                                                             request.force_tcp, clock.now()),
                          .buffer = buffer,
                          .own_session_known = own_session_known,
                          .version_requirement = requirement,
                          .plugin_dropped = skipped,
                          .login = std::move(request.login),
                          .clock = clock,
                          .pending_rejoin = request.pending_rejoin,
                          .carried_sends = std::move(request.carried_sends),
                          .last_heard_ms = request.last_heard_ms};
  // The connection and the bookmark overwrite these login fields whatever the caller put there;
  // the label alone keeps a caller's value and falls back to the bookmark's name when empty.
  inputs.login.extension_protocol = connection->extension_protocol;
  inputs.login.username = request.target.username;
  inputs.login.host = request.target.host;
  inputs.login.port = request.target.port;
  if (inputs.login.label.empty()) inputs.login.label = request.target.name;
  Outcome outcome = co_await run_connection(inputs);
  std::optional<ConnectionError> error;
  if (!outcome) {
    ConnectionError loop_error = std::move(outcome).error();
    // Must run before the reader is stopped, because a rejection still on its way can arrive only
    // through the running reader.
    error.emplace(
        co_await await_rejection(std::move(loop_error), own_session_known, frames, clock));
  }

  // Cancelling merely asks the reader to stop; the receive below waits until it has. Returning
  // sooner could leave it using the clock reference after the attempt is over.
  stop.signal.emit(asio::cancellation_type::terminal);
  (void)co_await done.receive();
  if (!error) co_return Outcome{};
  co_return fail(apply_version_requirement(std::move(*error), requirement,
                                           clock::unix_seconds(clock.wall_now())));
}

}  // namespace

asio::awaitable<Outcome> connect(std::unique_ptr<ConnectRequest> request, runtime::Clock& clock) {
  auto established =
      co_await tls::connect(request->target, request->identity, request->tls_options, clock);
  if (!established) co_return fail(std::move(established).error());
  // Shared ownership from here on, since the reader and after_tls each hold the connection.
  auto connection = std::make_shared<tls::TlsConnection>(std::move(*established));

  // Done before the Connected event and before any login data is sent, so an alarm ends the
  // attempt without either. A server that selected the extension protocol skips it.
  if (!connection->extension_protocol) {
    if (auto alarm = security::check_downgrade(request->login.requirement, false, {})) {
      co_return fail(ConnectionError::message_text(std::move(*alarm)));
    }
  }
  {
    event::Connected connected{connection->fingerprint};
    if (auto sent = co_await emit_event(request->events, std::move(connected)); !sent) {
      co_return sent;
    }
  }
  const auto strand = connection->stream->get_executor();
  // The request is passed by reference; it stays valid because this coroutine owns the box and
  // waits for after_tls to finish.
  co_return co_await asio::co_spawn(strand, after_tls(*request, connection, clock),
                                    asio::use_awaitable);
}

}  // namespace marvek::session::connection

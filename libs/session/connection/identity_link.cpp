/*
 * Sets up the identity service for a connection and passes requests to it. The log name and
 * identity are paired first, a session is built from them, and starting it creates the channels,
 * gives one end of each to the service and keeps the other in session.handles. Whether handles is
 * set is the single sign that the service was started: starting again, offering requests and
 * stopping all test it. The service runs as a coroutine on its own strand, and the connection
 * reaches it only through the channels and a posted cancellation.
 */
#include "session/connection/identity_link.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "session/address.hpp"
#include "session/connection/capabilities.hpp"

namespace marvek::session::connection {

namespace asio = boost::asio;

// Shared by the task handle, the completion handler and any posted cancellation, so the signal
// outlives the coroutine whose slot is connected to it, even if the handle is dropped early.
struct IdentityServiceTask::Control {
  explicit Control(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // emitted only on the strand
};

IdentityServiceTask IdentityServiceTask::spawn(const asio::any_io_executor& executor,
                                               std::unique_ptr<identity::ServiceStart> start) {
  IdentityServiceTask task;
  task.control_ = std::make_shared<Control>(asio::make_strand(executor));
  task.finished_ = std::make_shared<std::atomic<bool>>(false);
  // Running the coroutine on the strand keeps it from overlapping with an emit, because a
  // cancellation signal is not thread-safe. The finished flag is set whether the service returned
  // or threw; the exception itself is not passed on.
  asio::co_spawn(task.control_->strand, identity::run_identity_service(std::move(start)),
                 asio::bind_cancellation_slot(task.control_->signal.slot(),
                                              [control = task.control_, finished = task.finished_](
                                                  std::exception_ptr) { finished->store(true); }));
  return task;
}

void IdentityServiceTask::cancel() {
  if (!control_) return;
  // Posting moves the emit onto the strand, so cancel returns before the service has noticed. The
  // lambda holds its own references because the handle may be gone by then, as in
  // stop_identity_service.
  asio::post(control_->strand, [control = control_, finished = finished_] {
    if (!finished->load()) control->signal.emit(asio::cancellation_type::terminal);
  });
}

std::optional<KtInputs> pair_kt_inputs(const Bytes& kt_log,
                                       std::optional<identity::IdentityRecord> identity) {
  if (kt_log.empty() || !identity) return std::nullopt;
  return KtInputs{kt_log, std::move(*identity)};
}

KeyTransparencySession new_kt_session(KtInputs inputs,
                                      const std::optional<CapabilityList>& capabilities,
                                      std::string_view host, std::uint16_t port,
                                      std::string_view label) {
  KeyTransparencySession session;
  session.kt_log = std::move(inputs.first);
  session.identity = std::move(inputs.second);
  session.server_key = address::lowercase_host_port(host, port);
  // Without a label the host stands in with its case as given; only server_key is lower-cased. The
  // handles stay empty, so the session is not started yet.
  session.server_label = std::string(label.empty() ? host : label);
  session.e2ee = has_capability(capabilities, Capability::E2ee);
  session.witness = has_capability(capabilities, Capability::KtWitness);
  return session;
}

void start_identity_service(KeyTransparencySession& session, const EventSender& events,
                            const asio::any_io_executor& executor) {
  // A second call would replace the channels of a running service, so it does nothing.
  if (session.handles) return;
  auto [out_tx, out_rx] =
      make_channel<identity::ServiceFrame>(executor, identity::kOutgoingFrameCapacity);
  auto [reply_tx, reply_rx] = make_channel<ControlFrame>(executor, identity::kReplyCapacity);
  auto [req_tx, req_rx] =
      make_channel<identity::IdentityRequest>(executor, identity::kIdentityRequestCapacity);
  auto start = std::make_unique<identity::ServiceStart>();
  // The session keeps its own values; the service works on copies.
  start->kt_log = session.kt_log;
  start->identity = session.identity;
  start->server_key = session.server_key;
  start->server_label = session.server_label;
  start->e2ee = session.e2ee;
  start->witness = session.witness;
  start->events = events;
  // Outgoing frames flow from the service to the connection, while replies and requests flow the
  // other way, so each side gets the opposite end of each channel.
  start->ends.outgoing = std::move(out_tx);
  start->ends.replies = std::move(reply_rx);
  start->ends.identity_requests = std::move(req_rx);
  KtHandles handles;
  handles.outgoing = std::move(out_rx);
  handles.replies = std::move(reply_tx);
  handles.identity_requests = std::move(req_tx);
  // Without end-to-end encryption both optional senders stay empty, which offer_end_to_end_request
  // reports as NoEndToEndService.
  if (session.e2ee) {
    auto [e2e_req_tx, e2e_req_rx] =
        make_channel<identity::EndToEndRequest>(executor, identity::kEndToEndRequestCapacity);
    auto [e2e_reply_tx, e2e_reply_rx] =
        make_channel<ControlFrame>(executor, identity::kEndToEndReplyCapacity);
    start->ends.end_to_end_requests = std::move(e2e_req_rx);
    start->ends.end_to_end_replies = std::move(e2e_reply_rx);
    handles.end_to_end_requests = std::move(e2e_req_tx);
    handles.end_to_end_replies = std::move(e2e_reply_tx);
  }
  // Spawning comes last because it gives away the start record, so every channel end must already
  // be in it.
  handles.task = IdentityServiceTask::spawn(executor, std::move(start));
  session.handles = std::move(handles);
}

std::optional<KtHandles> take_kt_handles(KeyTransparencySession& session) {
  std::optional<KtHandles> out = std::move(session.handles);
  // A moved-from optional still counts as set. Without the reset, started() would stay true and
  // offers would go to senders that were moved away.
  session.handles.reset();
  return out;
}

void stop_identity_service(KeyTransparencySession& session) {
  // The handles live only for this statement, so the connection's channel ends are released right
  // after the cancellation is posted.
  if (auto handles = take_kt_handles(session)) handles->task.cancel();
}

bool offer_identity_request(KeyTransparencySession* session, identity::IdentityRequest&& request) {
  if (!session || !session->handles) return false;
  return session->handles->identity_requests.try_send(std::move(request));
}

EndToEndOffer offer_end_to_end_request(KeyTransparencySession* session,
                                       identity::EndToEndRequest&& request) {
  if (!session || !session->handles || !session->handles->end_to_end_requests) {
    return EndToEndOffer::NoEndToEndService;
  }
  // A failed send means the service exists but did not take the request, so it is kept apart from
  // having no such service.
  return session->handles->end_to_end_requests->try_send(std::move(request))
             ? EndToEndOffer::Delivered
             : EndToEndOffer::Dropped;
}

}  // namespace marvek::session::connection

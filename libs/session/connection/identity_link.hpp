#pragma once

// The link between a connection and its identity service, on servers that name a
// key-transparency log: when it exists, the channels that join the two, the service task, and how
// the connection hands requests over without ever waiting on the service.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/connection/tables.hpp"
#include "session/identity/requests.hpp"
#include "session/identity/service.hpp"

namespace marvek::session::connection {

// The spawned service. Dropping the handle does not stop the task: an orderly close cancels it,
// a connection ending with an error leaves it to find its channels closed.
class IdentityServiceTask {
 public:
  IdentityServiceTask() = default;
  static IdentityServiceTask spawn(const boost::asio::any_io_executor& executor,
                                   std::unique_ptr<identity::ServiceStart> start);
  void cancel();
  bool finished() const { return finished_ && finished_->load(); }

 private:
  struct Control;
  std::shared_ptr<Control> control_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// The connection's ends of the service's channels.
struct KtHandles {
  Receiver<identity::ServiceFrame> outgoing;  // frames to write, the loop's source 1
  Sender<ControlFrame> replies;
  Sender<identity::IdentityRequest> identity_requests;
  std::optional<Sender<identity::EndToEndRequest>> end_to_end_requests;
  std::optional<Sender<ControlFrame>> end_to_end_replies;
  IdentityServiceTask task;
};

struct KeyTransparencySession {
  Bytes kt_log;
  identity::IdentityRecord identity;
  std::string server_key;    // lower-case host and port
  std::string server_label;  // the host when no label was given
  bool e2ee = false;
  bool witness = false;
  std::optional<KtHandles> handles;  // once started

  bool started() const noexcept { return handles.has_value(); }
};

using KtInputs = std::pair<Bytes, identity::IdentityRecord>;

// Both, or nothing when either is missing (an empty log name is none).
std::optional<KtInputs> pair_kt_inputs(const Bytes& kt_log,
                                       std::optional<identity::IdentityRecord> identity);

KeyTransparencySession new_kt_session(KtInputs inputs,
                                      const std::optional<CapabilityList>& capabilities,
                                      std::string_view host, std::uint16_t port,
                                      std::string_view label);

// Creates the channels, hands the service its ends and spawns it on `executor`. Once only.
void start_identity_service(KeyTransparencySession& session, const EventSender& events,
                            const boost::asio::any_io_executor& executor);

// The handles, taken out at orderly close; none when the service never started.
std::optional<KtHandles> take_kt_handles(KeyTransparencySession& session);

// Orderly close: the task is cancelled and the connection's ends released.
void stop_identity_service(KeyTransparencySession& session);

// Without waiting. False when there is no running service or its channel is full or closed;
// the request is then dropped.
bool offer_identity_request(KeyTransparencySession* session, identity::IdentityRequest&& request);

enum class EndToEndOffer : std::uint8_t { Delivered, Dropped, NoEndToEndService };
EndToEndOffer offer_end_to_end_request(KeyTransparencySession* session,
                                       identity::EndToEndRequest&& request);

inline constexpr std::string_view kNotEndToEndServer =
    "This server is not end-to-end encrypted (it is a compatible server).";

}  // namespace marvek::session::connection

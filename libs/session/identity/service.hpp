#pragma once

// The identity service of one connection to a key-transparency server. Until the end-to-end
// session exists, the service is a stand-in that takes everything the connection hands it and
// keeps it in a log, sending nothing; the channels and their capacities are the real ones.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/channel.hpp"
#include "session/connection/emit.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/identity/requests.hpp"

namespace marvek::session::identity {

// A frame the service asks the connection to write: a control type and its body.
struct ServiceFrame {
  std::uint16_t type = 0;
  Bytes body;
  friend bool operator==(const ServiceFrame&, const ServiceFrame&) = default;
};

// What reached the stand-in service, in arrival order per channel.
class ServiceLog {
 public:
  struct Snapshot {
    std::vector<connection::ControlFrame> replies;
    std::vector<connection::ControlFrame> end_to_end;
    std::vector<IdentityRequest> identity_requests;
    std::vector<EndToEndRequest> end_to_end_requests;
    bool started = false;
  };
  void started();
  void reply(connection::ControlFrame frame);
  void end_to_end(connection::ControlFrame frame);
  void identity_request(IdentityRequest request);
  void end_to_end_request(EndToEndRequest request);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot seen_;
};

// What the connect task hands over for key transparency: the end-to-end session's shared handles
// and settings, passed through unchanged, and where the stand-in service keeps what it receives.
struct IdentityRecord {
  std::shared_ptr<void> end_to_end;
  std::shared_ptr<ServiceLog> log;
};

inline constexpr std::size_t kOutgoingFrameCapacity = 8;
inline constexpr std::size_t kReplyCapacity = 8;
inline constexpr std::size_t kIdentityRequestCapacity = 32;
inline constexpr std::size_t kEndToEndRequestCapacity = 32;
inline constexpr std::size_t kEndToEndReplyCapacity = 64;

// The service's ends of its channels; the end-to-end pair exists only on "e2ee/1" servers.
struct ServiceEnds {
  connection::Sender<ServiceFrame> outgoing;
  connection::Receiver<connection::ControlFrame> replies;
  connection::Receiver<IdentityRequest> identity_requests;
  std::optional<connection::Receiver<EndToEndRequest>> end_to_end_requests;
  std::optional<connection::Receiver<connection::ControlFrame>> end_to_end_replies;
};

struct ServiceStart {
  Bytes kt_log;
  IdentityRecord identity;
  std::string server_key;
  std::string server_label;
  bool e2ee = false;
  bool witness = false;
  connection::EventSender events;
  ServiceEnds ends;
};

// Runs until cancelled or until every channel it reads has closed. Boxed: see the GCC 12 note on
// coroutine parameters that hold strings.
boost::asio::awaitable<void> run_identity_service(std::unique_ptr<ServiceStart> start);

}  // namespace marvek::session::identity

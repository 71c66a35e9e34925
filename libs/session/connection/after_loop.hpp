#pragma once

// What the connect task does with the loop's error once the loop has ended: look briefly for a
// Reject the server sent just before closing, and turn failures that a too-old client caused
// into the version error.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/runtime.hpp"
#include "session/connection/error.hpp"
#include "session/connection/frame_reader.hpp"
#include "session/connection/update_status.hpp"
#include "session/policy/update_rule.hpp"

namespace marvek::session::connection {

inline constexpr std::chrono::milliseconds kRejectSearch{100};
inline constexpr std::size_t kRejectSearchFrames = 32;

// The server's requirement on the client version: the minimum, and the Unix second from which it
// applies (none: now).
struct VersionRequirement {
  policy::SemanticVersion minimum;
  std::optional<std::int64_t> from;
  friend bool operator==(const VersionRequirement&, const VersionRequirement&) = default;
};

// Only an Io error before the own session was known is worth a look: then up to 32 frames are
// taken within 100 ms, and a Reject among them (before any ServerSync) replaces the error when it
// decodes.
boost::asio::awaitable<ConnectionError> await_rejection(
    ConnectionError error, bool own_session_known, FrameReceiver& frames,
    runtime::Clock& clock = runtime::steady_clock());

// VersionRequired for a Reject of type 1 whenever a requirement is known, and for Io, Timeout
// and Protocol when the requirement applies at `now` (Unix seconds); every other error stays.
ConnectionError apply_version_requirement(ConnectionError error,
                                          const std::optional<VersionRequirement>& requirement,
                                          std::int64_t now);

// The program's version as a version text ("0.0.0" if the constant did not parse).
std::string own_version_text();

}  // namespace marvek::session::connection

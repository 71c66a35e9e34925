#pragma once

// The login that opens every connection: the own Version (with the Hello on marvek servers), the
// wait for the server's Version where the server is or once was a marvek server, the check of
// its Hello and the downgrade check, and only then the credentials and the initial mute state.
// Credentials never go to a server that fails the downgrade check.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "session/connection/after_loop.hpp"
#include "session/connection/error.hpp"
#include "session/connection/records.hpp"
#include "session/connection/request_state.hpp"
#include "session/identity/service.hpp"
#include "session/policy/store.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

inline constexpr std::uint32_t kOwnVersionV1 = 0x0001'0500;
inline constexpr std::uint64_t kOwnVersionV2 = 0x0001'0005'0000'0000;
inline constexpr std::string_view kOwnRelease = "Marvek 0.3.0";
inline constexpr std::chrono::seconds kServerVersionWait{10};

inline constexpr std::string_view kRelayOnlyNotice =
    "Relay-only is enabled locally, but this server cannot promise to hide your IP address from "
    "other clients.";

// What the login needs besides the stream, the frames and the events.
struct LoginInputs {
  bool extension_protocol = false;  // ALPN selected "marvek/1"
  policy::Requirement requirement;
  std::string username;  // the connect task sets it from the bookmark, the one place callers fill
  std::optional<SecretBytes> password;  // UTF-8
  std::vector<std::string> tokens;
  bool muted = true;
  bool deafened = false;
  bool relay_only = false;
  // The runtime's voice intent for this server; none: a fresh cell (normal talking, revision 0).
  SharedVoiceIntent voice_intent;
  // For the key-transparency session on servers that name a log.
  std::optional<identity::IdentityRecord> identity;
  std::string host;
  std::uint16_t port = 0;
  std::string label;
};

proto::Version own_version();
proto::Hello own_hello(bool relay_only);
// The own version parsed and printed again.
std::string own_protocol_version();

// Whether the login waits for the server's Version before it sends credentials.
bool waits_for_server_version(const LoginInputs& inputs) noexcept;

// The server's Hello from its Version body: the known capabilities in table order, the log name
// only with "kt/1", the policy; the capability rules are checked in order, the first broken one
// wins. Empty outcome when the extension protocol was not selected.
Result<HelloOutcome, ConnectionError> check_server_hello(bool selected, ByteView version_body);

// The server's version requirement on this client at `wall_ms`, for the two "required" results.
std::optional<VersionRequirement> own_version_requirement(const proto::Policy& policy,
                                                          std::uint64_t wall_ms);

// The login's Authenticate without the password, which only `authenticate_frame` writes.
proto::Authenticate authenticate_message(const LoginInputs& inputs);
// The whole Authenticate frame, header and body, with the password copied from its secret
// straight into a buffer that wipes itself.
Result<SecretBytes, ConnectionError> authenticate_frame(const LoginInputs& inputs);
// Only self_mute and self_deaf; muted or deafened both mean self_mute.
proto::UserState initial_user_state(bool muted, bool deafened);

// Whether the relay-only notice is due: relay-only on and no "privacy/1" accepted.
bool relay_only_unprotected(bool relay_only, const std::optional<CapabilityList>& accepted);

}  // namespace marvek::session::connection

#pragma once

// Small rules the server connection applies around the protocol: which extension requests and
// features a server's capabilities allow, user lookups, the explanation given when an action
// prepared under an earlier state can no longer go ahead, and the shaping of server texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "session/address.hpp"
#include "session/connection_error.hpp"
#include "session/connection_tables.hpp"
#include "session/policy.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/messages.hpp"
#include "session/udp/voice_crypt.hpp"

namespace marvek::session::connection {

// The capability token an extension request type needs; none for a type no capability opens.
std::optional<std::string_view> required_capability(std::uint16_t frame_type) noexcept;

// Whether the server takes an extension request of this frame type: its list holds exactly the
// token the type needs.
bool request_supported(const std::optional<CapabilityList>& capabilities, std::uint16_t frame_type);
// "e2ee/1": an end-to-end server, which must not be sent or accepted plain chat.
bool has_e2ee_capability(const std::optional<CapabilityList>& capabilities);
// "hidden-channels/1": a channel can be created together with its type.
bool has_hidden_channels_capability(const std::optional<CapabilityList>& capabilities);

inline constexpr std::string_view kPlainChatRefused =
    "Unencrypted chat on an end-to-end server was refused.";
inline constexpr std::string_view kChannelTypeUnsupported =
    "The channel was not created: this server cannot give it its type at once.";

const UserRecord* user_by_session(std::optional<std::uint32_t> session, const UserMap& users);

struct NoSessionGiven {
  friend bool operator==(NoSessionGiven, NoSessionGiven) = default;
};
struct SessionNotFound {
  std::uint32_t session = 0;
  friend bool operator==(SessionNotFound, SessionNotFound) = default;
};
using ClonedUser = std::variant<NoSessionGiven, SessionNotFound, UserRecord>;
ClonedUser clone_user(std::optional<std::uint32_t> session, const UserMap& users);

// (session, presence stamp).
std::optional<std::pair<std::uint32_t, std::uint64_t>> user_presence(
    std::optional<std::uint32_t> session, const UserMap& users);

// (whether the parent is given, known and not the channel itself; the parent id).
std::pair<bool, std::uint32_t> valid_parent(bool has_parent, std::uint32_t parent,
                                            const ChannelMap& channels, std::uint32_t channel_id);

// What an action was prepared under: the own session and its presence stamp, and the channels
// it covers with their stamps at that time.
struct CoveredChannel {
  std::uint32_t channel_id = 0;
  std::uint64_t stamp = 0;
};
struct ActionAuthority {
  std::uint32_t session = 0;
  std::uint64_t presence_stamp = 0;
  std::vector<CoveredChannel> channels;
};

// An action handed to the connection; without a kind nothing is reported back for it.
struct PreparedAction {
  std::uint64_t id = 0;
  std::uint32_t channel_id = 0;
  std::optional<std::uint8_t> kind;
};

struct StaleActionExplanation {
  std::uint64_t action_id = 0;
  std::uint8_t kind = 0;
  std::string text;
  friend bool operator==(const StaleActionExplanation&, const StaleActionExplanation&) = default;
};

// Why the action no longer goes ahead: the first of session, presence, channel and permission
// that changed since it was prepared.
std::optional<StaleActionExplanation> explain_stale_action(const ConnectionTables& tables,
                                                           const ActionAuthority& authority,
                                                           const PreparedAction& action,
                                                           const PermissionRequest& request);

// Values without which the connection cannot go on; each missing one ends it with its text.
template <class Certificate>
Result<Certificate, ConnectionError> require_peer_certificate(std::optional<Certificate> cert) {
  if (!cert) return fail(ConnectionError::tls("server did not present a certificate"));
  return std::move(*cert);
}
template <class ServerName>
Result<ServerName, ConnectionError> require_server_name(std::optional<ServerName> name) {
  if (!name) return fail(ConnectionError::tls("invalid TLS server name"));
  return std::move(*name);
}
Result<std::uint32_t, ConnectionError> require_sync_session(const proto::ServerSync& sync);
Result<udp::VoiceCryptState, ConnectionError> require_crypt_state(
    Result<udp::VoiceCryptState, udp::VoiceCryptError> created);

std::string server_name_or_default(const std::optional<std::string>& name);

// "release os", trimmed and cut to 256 bytes; none without a release.
std::optional<std::string> server_software_text(const proto::Version& version);
// "major.minor.patch" from the newer version field when present, else the older one.
std::optional<std::string> server_version_text(const proto::Version& version);
// The server's own reason when it gives one, else the text of the denial's type.
std::string permission_denied_text(const proto::PermissionDenied& denied);

// The program's version as the update rule compares it.
inline constexpr std::string_view kOwnVersion = "0.3.0";
// The update rule for the policy at a wall-clock time in milliseconds since 1970.
policy::ClientUpdateStatus policy_update_status(const proto::Policy& policy, std::int64_t now_ms);
// The update rule at the current time; none without a policy.
std::optional<policy::ClientUpdateStatus> policy_status_now(
    const std::optional<proto::Policy>& policy);

inline constexpr std::size_t kMaxDescriptionBytes = 262'144;
// A channel description as it is sent: HTML when the server allows it, cut to 262,144 bytes at
// a character boundary.
std::optional<std::string> prepare_description(const std::optional<std::string>& text,
                                               bool allow_html);

// The text cut to at most `limit` bytes, ending on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) noexcept;

// An outgoing chat message waiting in the connection's queue.
template <class Reference>
struct ChatSend {
  std::string text;
  std::array<std::uint8_t, 16> conversation_id{};
  Reference reference;
  std::array<std::uint8_t, 16> message_id{};  // random UUID version 4
};

std::array<std::uint8_t, 16> random_uuid_v4_bytes();

template <class Reference>
std::optional<ChatSend<Reference>> new_chat_send(
    const std::optional<std::array<std::uint8_t, 16>>& conversation_id, Reference reference,
    std::string_view text) {
  if (!conversation_id) return std::nullopt;
  return ChatSend<Reference>{std::string(text), *conversation_id, std::move(reference),
                             random_uuid_v4_bytes()};
}

// The identity of the server a connection reached, over the record it was connected with.
template <class Base>
struct ServerIdentity {
  Base base;
  std::string key;  // lower-case host and port
  std::string name;
  bool e2ee = false;
  bool witnessed = false;  // key transparency with witnesses
};

template <class Base>
ServerIdentity<Base> server_identity(const std::optional<CapabilityList>& capabilities,
                                     std::string_view display_name, std::string_view host,
                                     std::uint16_t port, Base base) {
  const auto holds = [&capabilities](std::string_view token) {
    if (!capabilities) return false;
    for (const std::string& c : *capabilities) {
      if (c == token) return true;
    }
    return false;
  };
  return ServerIdentity<Base>{std::move(base), address::lowercase_host_port(host, port),
                              std::string(display_name.empty() ? host : display_name),
                              holds("e2ee/1"), holds("kt-witness/1")};
}

}  // namespace marvek::session::connection

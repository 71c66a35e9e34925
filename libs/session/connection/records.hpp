#pragma once

// What a connection keeps of the server's configuration and Hello, and the report records that
// leave it inside session events (users and channels are the connection tables' records). The
// handlers that fill them own their limits.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "session/connection/tables.hpp"
#include "session/proto/extension_messages.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

using ConversationId = std::array<std::uint8_t, 16>;
using MessageId = std::array<std::uint8_t, 16>;

struct ServerConfigRecord {
  std::optional<std::uint32_t> max_users;
  std::optional<std::uint32_t> max_bandwidth = 72'000;
  std::uint32_t message_length = 5'000;
  std::uint32_t image_message_length = 131'072;
  std::optional<bool> allow_html = true;
  std::optional<bool> recording_allowed = true;

  friend bool operator==(const ServerConfigRecord&, const ServerConfigRecord&) = default;
};

// The server's accepted Hello.
struct HelloOutcome {
  // Known tokens only, each once, in the order of the known capability table.
  std::vector<std::string> capabilities;
  // Kept only with "kt/1".
  Bytes kt_log;
  std::optional<proto::Policy> policy;
  bool hello = false;

  friend bool operator==(const HelloOutcome&, const HelloOutcome&) = default;
};

struct ContextActionRecord {
  std::string action;
  std::string text;
  bool server = false;
  bool channel = false;
  bool user = false;

  friend bool operator==(const ContextActionRecord&, const ContextActionRecord&) = default;
};

struct Mention {
  std::optional<std::string> hash;
  std::size_t start = 0;  // byte offsets of the name in the line's text
  std::size_t end = 0;

  friend bool operator==(const Mention&, const Mention&) = default;
};

enum class ActivityKind : std::uint8_t {
  Connected = 0,
  Disconnected = 1,
  Renamed = 2,
  Other = 255
};

// An ACL as reported to the editor: the decoded message with its absent flags made explicit.
struct AclReport {
  std::uint32_t channel = 0;
  bool inherit_acls = false;
  std::vector<proto::ChanGroup> groups;
  std::vector<proto::ChanAcl> entries;
  // The permission bits the server keeps in its rules (`held_permissions`).
  std::uint32_t held_permissions = 0xFFFF'FFFF;

  friend bool operator==(const AclReport&, const AclReport&) = default;
};

struct UserStatsReport {
  std::uint32_t session = 0;
  std::optional<proto::Stats> from_client;
  std::optional<proto::Stats> from_server;
  std::optional<std::uint32_t> udp_packets;
  std::optional<std::uint32_t> tcp_packets;
  std::optional<float> udp_ping_avg;
  std::optional<float> udp_ping_var;
  std::optional<float> tcp_ping_avg;
  std::optional<float> tcp_ping_var;
  std::optional<std::string> version;  // "1.5.0"
  std::optional<std::string> release;
  std::optional<std::string> os;  // "os os_version"
  std::optional<std::string> address;
  std::optional<std::uint32_t> bandwidth;
  std::optional<std::uint32_t> onlinesecs;
  std::optional<std::uint32_t> idlesecs;
  std::optional<bool> strong_certificate;
  std::optional<bool> opus;

  friend bool operator==(const UserStatsReport&, const UserStatsReport&) = default;
};

}  // namespace marvek::session::connection

#pragma once

// Connect targets: what the desktop connects to, from a "mumble://" voice-server URL or a share
// link given on the command line, pasted or clicked. The session layer's url module names these
// routines; they live here so that every layer can use them.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/servers.hpp"
#include "core/share.hpp"

namespace marvek::core::connect {

struct ConnectTarget {
  std::string host;  // ASCII lower case
  std::vector<std::string> channel_path;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> certificate_sha256;
  std::optional<std::string> share_token;
  std::uint16_t port = share::kDefaultPort;
  bool requires_policy = false;
  friend bool operator==(const ConnectTarget&, const ConnectTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(ConnectTarget, (),
                      (host, channel_path, username, password, certificate_sha256, share_token,
                       port, requires_policy))

class ConnectTargetError {
 public:
  enum class Kind : std::uint8_t {
    FormatHint,
    Fingerprint,
    InvalidPercentEncoding,
    NotUtf8,
    ControlCharacters,
    ChannelControlCharacters,
    ServerEntry,
  };

  explicit ConnectTargetError(Kind kind) : kind_(kind) {}
  static ConnectTargetError server_entry(servers::ServerEntryError error) {
    ConnectTargetError e(Kind::ServerEntry);
    e.entry_ = error;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // Meaningful for ServerEntry only.
  servers::ServerEntryError entry_error() const noexcept { return entry_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const ConnectTargetError&, const ConnectTargetError&) = default;

 private:
  Kind kind_;
  servers::ServerEntryError entry_ = servers::ServerEntryError::address();
};

// "expected mumble://[user[:password]@]host[:port][/channel/path]"
std::string_view voice_url_format_hint() noexcept;

// A share link (unless the text begins "mumble://" in any case) or a "mumble://" URL.
Result<ConnectTarget, ConnectTargetError> parse_connect_target(std::string_view text);

// The target a parsed share link leads to; its host, port and channel are checked again.
Result<ConnectTarget, ConnectTargetError> target_from_invite(share::ShareInvite invite);

// One part of a "mumble://" URL: percent-decoded ('+' kept), UTF-8, no control characters.
Result<std::string, ConnectTargetError> decode_component(std::string_view raw);

}  // namespace marvek::core::connect

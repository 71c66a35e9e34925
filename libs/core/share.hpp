#pragma once

// Share links: a way into a server and channel that one user hands another, in the app form
// "marvek://join/TOKEN#FRAGMENT" and the web form "https://WEBHOST/join/TOKEN#FRAGMENT".

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace marvek::core::share {

inline constexpr std::uint16_t kDefaultPort = 64738;
inline constexpr std::size_t kMaxLinkBytes = 8192;
inline constexpr std::size_t kMaxPathSegments = 64;
inline constexpr std::size_t kMaxSegmentBytes = 512;
inline constexpr std::size_t kMaxNameChars = 100;

struct ShareInvite {
  std::string host;  // ASCII lower case, without brackets
  std::vector<std::string> channel_path;
  std::optional<std::string> token;
  std::optional<std::string> certificate_sha256;  // 64 lower-case hexadecimal digits
  std::optional<std::string> name;
  std::uint16_t port = kDefaultPort;
  bool requires_policy = false;
  friend bool operator==(const ShareInvite&, const ShareInvite&) = default;
};
BOOST_DESCRIBE_STRUCT(ShareInvite, (),
                      (host, channel_path, token, certificate_sha256, name, port, requires_policy))

class ShareLinkError {
 public:
  enum class Kind : std::uint8_t {
    NotShareLink,
    TooLong,
    MalformedToken,
    NoServer,
    MalformedServer,
    UnsupportedPolicy,
    RepeatedOption,
    ChannelPathTooLong,
    MalformedFingerprint,
    InvalidPercentEncoding,
    NotUtf8,
    ControlCharacters,
  };

  explicit ShareLinkError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const ShareLinkError&, const ShareLinkError&) = default;

 private:
  Kind kind_;
};

Result<ShareInvite, ShareLinkError> parse_link(std::string_view text);

// "marvek://join/{token}#{fragment}"; an absent token is written empty.
std::string app_link(const ShareInvite& invite);
// "https://{web_host}/join/{token}#{fragment}"; the web host is written unchanged.
std::string web_link(const ShareInvite& invite, std::string_view web_host);
std::string link_fragment(const ShareInvite& invite);

// 16 to 64 bytes of the base64url alphabet.
bool is_valid_token(std::string_view token);

struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultPort;
};
// The "s" value: "host", "host:port", "[v6]" or "[v6]:port".
std::optional<ServerAddress> parse_server(std::string_view value);

// A port: decimal digits with an optional leading '+', at most 65535 (0 included).
std::optional<std::uint16_t> parse_port_digits(std::string_view text);

// One key or value of the fragment: percent-decoded with '+' as space, UTF-8, no control
// characters.
Result<std::string, ShareLinkError> decode_component(std::string_view raw);

}  // namespace marvek::core::share

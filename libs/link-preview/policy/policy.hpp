#pragma once

// Which URLs a link preview may fetch and which addresses it may contact: never the user's own
// machine, the local network or any other non-public address. Pure functions, no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/url.hpp"

namespace marvek::link_preview::policy {

enum class PolicyError : std::uint8_t {
  InvalidUrl = 0,
  Blocked = 1,
  AddressCount = 2,
  BlockedTarget = 6,
};

// An IPv4 address (the first four bytes used) or an IPv6 address, in network order.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4_from(std::array<std::uint8_t, 4> b);
  static IpAddress v6_from(const std::array<std::uint8_t, 16>& b) { return {true, b}; }
  // Dotted IPv4 or IPv6 text (brackets allowed); nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress address;
  std::uint16_t port = 0;  // an IPv6 address goes out with flow information 0 and scope 0
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

struct FetchTarget {
  std::string host;  // as the URL names it; an IPv6 literal without its brackets
  SocketAddress socket;
  bool tls = false;
};

struct HostHeader {
  std::string authority;
  std::string target;
};

// The text is 1 to 2,048 bytes of UTF-8 without control characters, an absolute http or https
// URL without credentials, on port 80 or 443, whose host is a public address or a well-formed
// public domain name (trailing dots removed in the result).
Result<core::url::Url, PolicyError> validate_url(std::string_view text);

// Joins a redirect target or image reference onto the URL it came from and validates the result.
Result<core::url::Url, PolicyError> resolve_reference(const core::url::Url& base,
                                                      std::string_view reference);

bool is_public_address(const IpAddress& address);

// 1 to 16 public addresses, later duplicates dropped.
Result<std::vector<IpAddress>, PolicyError> check_resolved_addresses(
    const std::vector<IpAddress>& addresses);

// Expects a validated URL.
Result<FetchTarget, PolicyError> connect_target(const core::url::Url& url,
                                                const IpAddress& address);

core::url::Url request_url(const core::url::Url& url);

// The authority and request target of the request line and Host header; the fragment is never
// sent. Expects a validated URL.
HostHeader host_header(const core::url::Url& url);

// A domain name label that is empty, longer than 63 bytes, begins or ends with '-', or holds
// anything but ASCII letters, digits and '-'.
bool has_invalid_label(std::string_view name);

}  // namespace marvek::link_preview::policy

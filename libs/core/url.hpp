#pragma once

// A URL parser for the http and https URLs the link rules take, following the WHATWG URL
// Standard's basic parser without a base URL (hosts through UTS #46). URLs of any other scheme
// are not parsed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::core::url {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::Domain;
  std::string host;                   // serialised: a domain, dotted IPv4, or IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_credentials() const noexcept { return !username.empty() || !password.empty(); }
  std::string serialize() const;
  friend bool operator==(const Url&, const Url&) = default;
};

// Nothing when the text is not UTF-8, is not an absolute http or https URL, or the standard's
// parser fails on it.
std::optional<Url> parse(std::string_view text);

// The names of an application/x-www-form-urlencoded text ('+' as space, lenient percent
// decoding), in order.
std::vector<std::string> form_urlencoded_names(std::string_view query);

}  // namespace marvek::core::url

/*
 * Decides which URLs and addresses a preview may be fetched from and prepares the pieces of the
 * request. A typed link enters through validate_url and a reference through resolve_reference,
 * which ends in the same validation. Resolved addresses then pass check_resolved_addresses, and
 * connect_target tests the one address to be used once more. Literal hosts and resolved addresses
 * are measured against the same table through is_public_address.
 */
#include "link-preview/policy/policy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/unicode.hpp"
#include "link-preview/policy/join.hpp"

namespace marvek::link_preview::policy {

namespace {

using core::url::HostKind;
using core::url::Url;

constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kMaxAddresses = 16;

// An IPv4 row uses just the first four bytes. prefix counts the leading bits that have to match.
struct Network {
  bool v6;
  std::array<std::uint8_t, 16> bytes;
  unsigned prefix;
};

// Three bytes are enough because no IPv4 row has a prefix longer than 24 bits.
consteval Network v4_net(std::uint8_t a, std::uint8_t b, std::uint8_t c, unsigned prefix) {
  return {false, {a, b, c, 0}, prefix};
}

// Takes the first three 16-bit groups, high byte first, so 0x2001 becomes 0x20, 0x01. The other
// ten bytes stay zero, and a 96-bit prefix requires zeros there as well.
consteval Network v6_net(std::uint16_t p0, std::uint16_t p1, std::uint16_t p2, unsigned prefix) {
  Network n{true, {}, prefix};
  const std::uint16_t pieces[3] = {p0, p1, p2};
  for (int i = 0; i < 3; ++i) {
    n.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    n.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
  }
  return n;
}

// Compared in this order; an IPv4 address only with the IPv4 rows and an IPv6 address only
// with the IPv6 rows. The mapped form ::ffff:a.b.c.d is checked as a.b.c.d instead.
constexpr std::array<Network, 28> kBlockedNetworks = {
    v4_net(0, 0, 0, 8),       v4_net(10, 0, 0, 8),         v4_net(100, 64, 0, 10),
    v4_net(127, 0, 0, 8),     v4_net(169, 254, 0, 16),     v4_net(172, 16, 0, 12),
    v4_net(192, 0, 0, 24),    v4_net(192, 0, 2, 24),       v4_net(192, 88, 99, 24),
    v4_net(192, 168, 0, 16),  v4_net(198, 18, 0, 15),      v4_net(198, 51, 100, 24),
    v4_net(203, 0, 113, 24),  v4_net(224, 0, 0, 4),        v4_net(240, 0, 0, 4),
    v6_net(0, 0, 0, 96),      v6_net(0x64, 0xff9b, 0, 96), v6_net(0x64, 0xff9b, 1, 48),
    v6_net(0x100, 0, 0, 64),  v6_net(0x2001, 0, 0, 23),    v6_net(0x2001, 0xdb8, 0, 32),
    v6_net(0x2002, 0, 0, 16), v6_net(0x3fff, 0, 0, 20),    v6_net(0x5f00, 0, 0, 16),
    v6_net(0xfc00, 0, 0, 7),  v6_net(0xfe80, 0, 0, 10),    v6_net(0xfec0, 0, 0, 10),
    v6_net(0xff00, 0, 0, 8),
};

// Matched as a whole name or as the ending after a dot.
constexpr std::array<std::string_view, 6> kBlockedNames = {"localhost", "local",   "internal",
                                                           "home.arpa", "invalid", "test"};

// Compares bytes only, so the caller must have matched the address family first.
bool in_network(const IpAddress& address, const Network& net) {
  const std::size_t size = address.v6 ? 16 : 4;
  unsigned bits = net.prefix;
  for (std::size_t i = 0; i < size && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> take);
    if ((address.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// Text that is not valid UTF-8 counts as having a control character, so callers refuse both with
// one test.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (!d.valid || unicode::is_control(d.scalar)) return true;
    i += d.size;
  }
  return false;
}

// Empty for a domain name, and also for a literal that does not parse.
std::optional<IpAddress> host_address(const Url& url) {
  if (url.host_kind == HostKind::Domain) return std::nullopt;
  return IpAddress::parse(url.host);
}

// Any scheme but https yields 80, which is right only once the scheme has been checked.
std::uint16_t effective_port(const Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

// A URL that never went through validate_url: a broken invariant of the caller.
[[noreturn]] void not_validated() { std::abort(); }

}  // namespace

IpAddress IpAddress::v4_from(std::array<std::uint8_t, 4> b) {
  IpAddress a;
  std::copy(b.begin(), b.end(), a.bytes.begin());
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // 45 characters is the longest text form of an IPv6 address, the one ending in a dotted IPv4
  // part.
  if (text.size() > 45) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string z(text);
  IpAddress a;
  if (inet_pton(AF_INET, z.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, z.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

// A final dot leaves an empty last label and makes the name invalid, so validate_parsed removes
// such dots before calling this.
bool has_invalid_label(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return true;
    }
    for (const char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return true;
    }
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool is_public_address(const IpAddress& address) {
  IpAddress checked = address;
  if (address.v6 &&
      std::all_of(address.bytes.begin(), address.bytes.begin() + 10,
                  [](std::uint8_t b) { return b == 0; }) &&
      address.bytes[10] == 0xFF && address.bytes[11] == 0xFF) {
    checked = IpAddress::v4_from(
        {address.bytes[12], address.bytes[13], address.bytes[14], address.bytes[15]});
  }
  for (const Network& net : kBlockedNetworks) {
    if (net.v6 == checked.v6 && in_network(checked, net)) return false;
  }
  return true;
}

namespace {
Result<Url, PolicyError> validate_parsed(std::string_view text);
}  // namespace

Result<Url, PolicyError> validate_url(std::string_view text) {
  auto url = validate_parsed(text);
  // Percent-encoding can grow a URL past the limit that its typed form kept; the limit holds
  // for what is sent, so an accepted URL always validates again.
  if (url && url->serialize().size() > kMaxUrlBytes) return fail(PolicyError::InvalidUrl);
  return url;
}

namespace {
Result<Url, PolicyError> validate_parsed(std::string_view text) {
  if (text.empty() || text.size() > kMaxUrlBytes) return fail(PolicyError::InvalidUrl);
  // Tested on the raw text, since a URL parser drops tabs and newlines and would hide them from a
  // later check.
  if (has_control(text)) return fail(PolicyError::InvalidUrl);
  auto parsed = core::url::parse(text);
  if (!parsed) return fail(PolicyError::InvalidUrl);
  if (parsed->scheme != "https" && parsed->scheme != "http") return fail(PolicyError::InvalidUrl);
  if (parsed->has_credentials()) return fail(PolicyError::InvalidUrl);
  if (parsed->host.empty()) return fail(PolicyError::InvalidUrl);
  const std::uint16_t port = effective_port(*parsed);
  // The port is not tied to the scheme: http on 443 passes as well.
  if (port != 443 && port != 80) return fail(PolicyError::InvalidUrl);
  // Without this step "localhost." would miss the comparison with the blocked names, and
  // "example.com." would fail on its empty last label.
  if (parsed->host_kind == HostKind::Domain && parsed->host.ends_with('.')) {
    while (parsed->host.ends_with('.')) parsed->host.pop_back();
    if (parsed->host.empty()) return fail(PolicyError::InvalidUrl);
    // Setting the shorter host parses it again: "7.." becomes the address 0.0.0.7.
    parsed = core::url::parse(parsed->serialize());
    if (!parsed) return fail(PolicyError::InvalidUrl);
  }
  if (parsed->host_kind != HostKind::Domain) {
    const auto address = host_address(*parsed);
    if (!address) return fail(PolicyError::InvalidUrl);
    if (!is_public_address(*address)) return fail(PolicyError::Blocked);
    return *parsed;
  }
  const std::string_view name = parsed->host;
  // A name without a dot, such as "intranet", can only mean something on the local network or its
  // search domains.
  if (name.find('.') == std::string_view::npos) return fail(PolicyError::Blocked);
  for (const std::string_view blocked : kBlockedNames) {
    // The dot before the ending matters: "printer.local" is blocked, while "my.nonlocal" is not
    // caught by "local". The size comparison keeps the index from going below zero.
    if (name == blocked || (name.size() > blocked.size() && name.ends_with(blocked) &&
                            name[name.size() - blocked.size() - 1] == '.')) {
      return fail(PolicyError::Blocked);
    }
  }
  if (name.size() > 253) return fail(PolicyError::InvalidUrl);
  if (has_invalid_label(name)) return fail(PolicyError::InvalidUrl);
  return *parsed;
}
}  // namespace

Result<Url, PolicyError> resolve_reference(const Url& base, std::string_view reference) {
  // Runs before joining, because join_reference strips control characters at the ends and tabs and
  // newlines everywhere. An empty reference is allowed and stands for the base itself.
  if (reference.size() > kMaxUrlBytes || has_control(reference)) {
    return fail(PolicyError::InvalidUrl);
  }
  const auto joined = join_reference(base, reference);
  if (!joined) return fail(PolicyError::InvalidUrl);
  // The joined URL gets the full validation, so a reference cannot lead to a host, port or scheme
  // that a typed link could not.
  return validate_url(joined->serialize());
}

Result<std::vector<IpAddress>, PolicyError> check_resolved_addresses(
    const std::vector<IpAddress>& addresses) {
  // Counted before duplicates are removed, so 17 copies of one address are refused.
  if (addresses.empty() || addresses.size() > kMaxAddresses) {
    return fail(PolicyError::AddressCount);
  }
  std::vector<IpAddress> out;
  for (const IpAddress& a : addresses) {
    // One blocked address fails the whole answer; it is not filtered out to leave the others. The
    // accepted ones keep their order.
    if (!is_public_address(a)) return fail(PolicyError::Blocked);
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

Result<FetchTarget, PolicyError> connect_target(const Url& url, const IpAddress& address) {
  // Tests the very address about to be connected to, whatever was checked earlier, and reports it
  // with an error of its own.
  if (!is_public_address(address)) return fail(PolicyError::BlockedTarget);
  if (url.host.empty()) not_validated();
  FetchTarget target;
  target.socket = {address, effective_port(url)};
  target.host = url.host;
  // The socket side wants the bare address, so [2606:4700::1] loses its brackets here; host_header
  // keeps them.
  if (url.host_kind == HostKind::Ipv6) target.host = url.host.substr(1, url.host.size() - 2);
  target.tls = url.scheme == "https";
  return target;
}

// A fragment is meant for the client and is not part of an HTTP request.
Url request_url(const Url& url) {
  Url out = url;
  out.fragment.reset();
  return out;
}

HostHeader host_header(const Url& url) {
  if (url.host.empty()) not_validated();
  const Url bare = request_url(url);
  HostHeader out;
  out.authority = bare.host;
  if (bare.port) out.authority += ":" + std::to_string(*bare.port);
  for (const std::string& segment : bare.path) out.target += "/" + segment;
  // A request target cannot be empty, so a URL without path segments asks for the root.
  if (out.target.empty()) out.target = "/";
  if (bare.query) out.target += "?" + *bare.query;
  return out;
}

}  // namespace marvek::link_preview::policy

/*
 * Reads relay URLs into hints, and converts hints to and from the JSON `transit` message. A relay
 * URL is parsed strictly: the first flaw returns an error quoting the URL or its scheme. A peer's
 * message is read leniently: entries that make no sense are dropped one by one and the rest is
 * kept. Both paths end in the same structs, so host and port limits are checked in each before a
 * hint is built.
 */
#include "wormhole/transit/hints.hpp"

#include <charconv>

namespace marvek::wormhole::transit {

namespace {

constexpr std::size_t kMaxHints = 64;

// Splits HOST:PORT, with brackets around a host that has colons of its own: "[::1]:9" gives host
// "::1" and port 9. `url` is the whole address and serves the error text only.
Result<TcpHint, WormholeError> host_port(std::string_view text, std::string_view url) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return fail(WormholeError::invalid_relay(std::string("relay address without a port: ") +
                                               std::string(url)));
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon separates the port, so colons further left stay in the host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return fail(WormholeError::invalid_relay(std::string("relay address without a port: ") +
                                               std::string(url)));
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // `from_chars` stops at the first non-digit without an error, so "1x" is caught only by
  // comparing `end`. The range check must come before the cast below, which would turn 65536 into
  // 0.
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      value == 0 || value > 65535) {
    return fail(WormholeError::invalid_relay(std::string("relay address without a host or a "
                                                         "usable port: ") +
                                             std::string(url)));
  }
  return TcpHint{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace

Result<RelayHint, WormholeError> parse_relay_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon);
  // Without a colon the whole text counts as the scheme. The test is needed because `npos + 1`
  // wraps to 0 and would make `rest` the whole URL again.
  std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : url.substr(colon + 1);
  RelayHint out;
  if (scheme == "tcp") {
    out.scheme = RelayHint::Scheme::Tcp;
    if (rest.starts_with("//")) rest.remove_prefix(2);
    // Only one closing slash is forgiven; a longer path stays attached to the port and is refused
    // there.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    out.address = MARVEK_TRY(host_port(rest, url));
    return out;
  }
  if (scheme == "ws" || scheme == "wss") {
    out.scheme = scheme == "ws" ? RelayHint::Scheme::Ws : RelayHint::Scheme::Wss;
    if (!rest.starts_with("//")) {
      return fail(WormholeError::invalid_relay(std::string("relay URL without a host: ") +
                                               std::string(url)));
    }
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    // The path keeps its leading slash: "h:80/relay" gives "/relay", and "h:443" gets "/".
    out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    out.address = MARVEK_TRY(host_port(rest.substr(0, slash), url));
    return out;
  }
  return fail(WormholeError::invalid_relay("unknown relay scheme \"" + std::string(scheme) +
                                           "\" (known: tcp, ws, wss)"));
}

namespace {

json::Value tcp_hint(const TcpHint& h) {
  json::Value v = json::Value::object();
  v["type"] = "direct-tcp-v1";
  v["hostname"] = h.host;
  v["port"] = h.port;
  v["priority"] = 0.0;
  return v;
}

std::optional<TcpHint> read_tcp(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto host = v.find("hostname");
  const auto port = v.find("port");
  if (host == v.end() || port == v.end() || !host->is_string() || !port->is_number_integer()) {
    return std::nullopt;
  }
  // Read wide and checked before narrowing: 70000 is dropped here, where a 16-bit read would have
  // yielded port 4464.
  const auto p = port->get<std::int64_t>();
  if (p <= 0 || p > 65535) return std::nullopt;
  const std::string h = host->get<std::string>();
  if (h.empty() || h.size() > 255) return std::nullopt;
  return TcpHint{h, static_cast<std::uint16_t>(p)};
}

}  // namespace

// Abilities and hints are written independently: a direct hint goes out even when
// `abilities.direct` is false, so the caller decides what to pass.
json::Value transit_message(const Abilities& abilities, const std::vector<TcpHint>& direct,
                            const std::vector<RelayHint>& relays) {
  json::Value ab = json::Value::array();
  if (abilities.direct) ab.push_back(json::Value{{"type", "direct-tcp-v1"}});
  if (abilities.relay) ab.push_back(json::Value{{"type", "relay-v1"}});
  json::Value hints = json::Value::array();
  for (const auto& h : direct) hints.push_back(tcp_hint(h));
  for (const auto& r : relays) {
    if (r.scheme != RelayHint::Scheme::Tcp) continue;  // the published tools know TCP relays only
    json::Value relay = json::Value::object();
    relay["type"] = "relay-v1";
    relay["hints"] = json::Value::array({tcp_hint(r.address)});
    hints.push_back(std::move(relay));
  }
  json::Value out = json::Value::object();
  out["abilities-v1"] = std::move(ab);
  out["hints-v1"] = std::move(hints);
  return out;
}

// Fails only when the value is no object. A missing list, or one that is no array, leaves its part
// of the result empty and its abilities off.
Result<PeerTransit, WormholeError> parse_transit(const json::Value& value) {
  if (!value.is_object()) return fail(WormholeError::protocol("transit message is no object"));
  PeerTransit out;
  if (const auto ab = value.find("abilities-v1"); ab != value.end() && ab->is_array()) {
    for (const auto& a : *ab) {
      if (!a.is_object() || !a.contains("type") || !a["type"].is_string()) continue;
      const std::string type = a["type"].get<std::string>();
      if (type == "direct-tcp-v1") out.abilities.direct = true;
      if (type == "relay-v1") out.abilities.relay = true;
    }
  }
  if (const auto hints = value.find("hints-v1"); hints != value.end() && hints->is_array()) {
    for (const auto& h : *hints) {
      if (!h.is_object() || !h.contains("type") || !h["type"].is_string()) continue;
      const std::string type = h["type"].get<std::string>();
      // Once the direct list is full, further direct entries match neither branch and are dropped,
      // while relay entries are still read.
      if (type == "direct-tcp-v1" && out.direct.size() < kMaxHints) {
        if (auto t = read_tcp(h)) out.direct.push_back(std::move(*t));
      } else if (type == "relay-v1" && h.contains("hints") && h["hints"].is_array()) {
        for (const auto& r : h["hints"]) {
          // The cap counts addresses over all relay entries, not per entry. Each address becomes a
          // relay of its own, so the grouping is lost.
          if (out.relays.size() >= kMaxHints) break;
          if (auto t = read_tcp(r)) out.relays.push_back(RelayHint{RelayHint::Scheme::Tcp, *t, {}});
        }
      }
    }
  }
  return out;
}

}  // namespace marvek::wormhole::transit

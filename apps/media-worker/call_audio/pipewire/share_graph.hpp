#pragma once

// The call-audio mode's mirror of the PipeWire graph: the clients, nodes, ports and links that
// the sharing decision needs, the links this worker made and the first stop reason of a sharing
// run. Every map is ordered by id: the policy takes the lowest id where it takes the first
// match, which makes each decision and the order of link creation deterministic.
//
// The mirror knows PipeWire only through `Proxy` handles and the `Server` requests, so the
// whole decision runs on a graph built in memory as well as on the server's.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace marvek::media_worker::call_audio::pipewire {

inline constexpr std::uint32_t kInvalidId = 0xFFFF'FFFFU;

// A proxy bound or created on the server; dropping it destroys the proxy (and, for a link made
// with "object.linger" "false", the link) and any listener it carries.
class Proxy {
 public:
  Proxy() = default;
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;
  virtual ~Proxy() = default;
};
using ProxyPtr = std::unique_ptr<Proxy>;

// One announced property.
struct Prop {
  std::string_view key;
  std::string_view value;
};
using Props = std::span<const Prop>;

// The value of `key`, if announced.
std::optional<std::string_view> prop(Props props, std::string_view key) noexcept;
// `key` read as an unsigned 32-bit decimal number with at most one leading "+"; anything else
// (empty, a lone sign, a minus, other characters, above 4294967295) counts as absent.
std::optional<std::uint32_t> prop_u32(Props props, std::string_view key) noexcept;

struct GraphNode {
  std::string media_class;
  std::string app_name;
  std::string process_binary;  // empty until the node's info arrives
  std::optional<std::string> link_group;
  std::optional<std::uint32_t> client_id;
  bool info_seen = false;
};

struct GraphClient {
  std::string app_name;
  std::string process_binary;      // empty until the client's info arrives
  std::optional<std::string> pid;  // "pipewire.sec.pid" as announced, compared as text
  bool info_seen = false;
};

struct GraphPort {
  std::string channel;
  std::uint32_t node = 0;
  bool is_output = false;
  bool monitor = false;
};

struct GraphLink {
  std::optional<std::uint32_t> client_id;
  std::uint32_t output_node = 0;
  std::uint32_t input_node = 0;
};

using PortPair = std::pair<std::uint32_t, std::uint32_t>;  // (output port, input port)

struct ShareGraph {
  std::optional<std::string> stop_reason;
  std::map<std::uint32_t, ProxyPtr> node_proxies;  // each with its info listener
  std::map<std::uint32_t, ProxyPtr> client_proxies;
  std::map<std::uint32_t, PortPair> link_ports;  // links announced with both port ids
  std::map<std::uint32_t, GraphNode> nodes;
  std::map<std::uint32_t, GraphClient> clients;
  std::map<std::uint32_t, GraphPort> ports;
  std::map<std::uint32_t, GraphLink> links;
  std::map<PortPair, ProxyPtr> own_links;

  // The first reason of a run wins; later ones are dropped.
  void stop(std::string_view reason) {
    if (!stop_reason) stop_reason.emplace(reason);
  }
  std::size_t object_count() const noexcept {
    return nodes.size() + clients.size() + ports.size() + links.size();
  }
};

using Notifier = std::function<void()>;

enum class ObjectType : std::uint8_t { Client, Node, Port, Link, Other };

// A registry announcement; `props` is absent for a global announced without properties.
struct Global {
  std::uint32_t id = 0;
  ObjectType type = ObjectType::Other;
  std::optional<Props> props;
};

// Called with an info event's properties (clients and nodes whose properties changed).
using InfoListener = std::function<void(Props)>;

// The server requests the mirror and the linking make.
class Server {
 public:
  virtual ~Server() = default;
  // Binds a client or node global with an info listener; null when the bind fails or the
  // proxy is of another interface (which is then destroyed at once).
  virtual ProxyPtr bind(std::uint32_t id, ObjectType type, InfoListener listener) = 0;
  // Asks the registry to destroy a global.
  virtual void destroy_global(std::uint32_t id) = 0;
  // Creates a link from "link-factory" with these properties; null when no link proxy came back.
  virtual ProxyPtr create_link(Props props) = 0;
  // The capture stream's node id, kInvalidId until it has one.
  virtual std::uint32_t capture_node() = 0;
};

}  // namespace marvek::media_worker::call_audio::pipewire

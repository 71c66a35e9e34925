/*
 * Keeps a ShareGraph in step with the registry's announcements, info events and removals, and
 * turns it into links. A recorded change calls the notifier, which in capture.cpp runs relink;
 * that checks the object limit and lets reconcile_links compare the links we hold with the port
 * pairs the policy wants. Too many objects or streams, a foreign link, a failed link or a lost
 * server set a stop reason on the graph. Once one is set, reconcile_links makes no further changes
 * and relink tells its caller to end the run.
 */
#include "media-worker/call_audio/pipewire/mirror.hpp"

#include <array>
#include <string>

#include "media-worker/call_audio/policy/policy.hpp"
#include "media-worker/graph/walk.hpp"

namespace marvek::media_worker::call_audio::pipewire {

// With a repeated key the first entry wins.
std::optional<std::string_view> prop(Props props, std::string_view key) noexcept {
  for (const auto& entry : props) {
    if (entry.key == key) return entry.value;
  }
  return std::nullopt;
}

// A missing property and an unreadable number both give nothing, so callers treat them alike: "+7"
// reads as 7, "7a" and "4294967296" as absent.
std::optional<std::uint32_t> prop_u32(Props props, std::string_view key) noexcept {
  const auto text = prop(props, key);
  if (!text) return std::nullopt;
  return graph::parse_link_end(*text);
}

namespace {

std::string text_or_empty(Props props, std::string_view key) {
  return std::string(prop(props, key).value_or(std::string_view{}));
}

// Keeps a missing property apart from an empty one, which text_or_empty does not.
std::optional<std::string> optional_text(Props props, std::string_view key) {
  auto value = prop(props, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

InfoListener info_listener(const GraphPtr& graph, const NotifierPtr& notifier, InfoUpdater updater,
                           std::uint32_t id) {
  // Weak: the graph owns the proxy that owns this listener.
  return [weak_graph = std::weak_ptr<ShareGraph>(graph),
          weak_notifier = std::weak_ptr<Notifier>(notifier), updater,
          id](Props props) { apply_info(weak_graph, weak_notifier, updater, id, props); };
}

void notify(const NotifierPtr& notifier) {
  if (notifier && *notifier) (*notifier)();
}

}  // namespace

void on_global(const GraphPtr& graph, Server& server, const Global& global,
               const NotifierPtr& notifier) {
  // An announcement without properties is neither recorded nor notified.
  if (!global.props) return;
  const Props props = *global.props;
  const auto id = global.id;
  switch (global.type) {
    case ObjectType::Client: {
      GraphClient client;
      client.pid = optional_text(props, "pipewire.sec.pid");
      client.app_name = text_or_empty(props, "application.name");
      auto proxy =
          server.bind(id, ObjectType::Client, info_listener(graph, notifier, on_client_info, id));
      graph->clients.insert_or_assign(id, std::move(client));
      // Replacing the entry destroys the older proxy under a reused id. When the bind is refused
      // the client is still recorded, but no info event will complete it.
      if (proxy) graph->client_proxies.insert_or_assign(id, std::move(proxy));
      break;
    }
    case ObjectType::Node: {
      GraphNode node;
      node.media_class = text_or_empty(props, "media.class");
      node.client_id = prop_u32(props, "client.id");
      node.app_name = text_or_empty(props, "application.name");
      auto proxy =
          server.bind(id, ObjectType::Node, info_listener(graph, notifier, on_node_info, id));
      graph->nodes.insert_or_assign(id, std::move(node));
      if (proxy) graph->node_proxies.insert_or_assign(id, std::move(proxy));
      break;
    }
    case ObjectType::Port: {
      const auto node = prop_u32(props, "node.id");
      // Returns past the notify below: a port that cannot be tied to a node changes nothing.
      if (!node) return;
      GraphPort port;
      port.node = *node;
      // Exact match: "Out" is not an output, just as "1" is not a monitor below.
      port.is_output = prop(props, "port.direction") == "out";
      port.monitor = prop(props, "port.monitor") == "true";
      port.channel = text_or_empty(props, "audio.channel");
      graph->ports.insert_or_assign(id, std::move(port));
      break;
    }
    case ObjectType::Link: {
      const auto output = prop_u32(props, "link.output.node");
      const auto input = prop_u32(props, "link.input.node");
      // Both end nodes are required, since the foreign-link check compares them; the ports are
      // optional.
      if (!output || !input) return;
      graph->links.insert_or_assign(id, GraphLink{prop_u32(props, "client.id"), *output, *input});
      const auto out_port = prop_u32(props, "link.output.port");
      const auto in_port = prop_u32(props, "link.input.port");
      // This pair leads from the link's global id back to our own link when the server removes it.
      if (out_port && in_port)
        graph->link_ports.insert_or_assign(id, PortPair{*out_port, *in_port});
      break;
    }
    case ObjectType::Other:
      return;
  }
  notify(notifier);
}

void on_global_remove(const GraphPtr& graph, std::uint32_t id, const NotifierPtr& notifier) {
  {
    // The event gives only an id, not the kind of object, so each map is tried; erasing an unknown
    // id does nothing.
    ShareGraph& g = *graph;
    g.nodes.erase(id);
    g.clients.erase(id);
    g.ports.erase(id);
    g.links.erase(id);
    g.node_proxies.erase(id);
    g.client_proxies.erase(id);
    if (const auto link = g.link_ports.find(id); link != g.link_ports.end()) {
      // Erased before link_ports, whose entry holds the key. Our link is forgotten too, so the
      // next relink can make it again if it is still wanted.
      g.own_links.erase(link->second);
      g.link_ports.erase(link);
    }
    // A vanished port takes our links through it at once, before the server removes them.
    std::erase_if(g.own_links, [id](const auto& entry) {
      return entry.first.first == id || entry.first.second == id;
    });
  }
  notify(notifier);
}

void apply_info(const std::weak_ptr<ShareGraph>& graph, const std::weak_ptr<Notifier>& notifier,
                InfoUpdater updater, std::uint32_t id, Props props) {
  // Locking holds the graph and the notifier for the whole update, even if the notifier's callback
  // drops other references.
  auto strong_graph = graph.lock();
  auto strong_notifier = notifier.lock();
  if (!strong_graph || !strong_notifier) return;
  updater(*strong_graph, id, props);
  notify(strong_notifier);
}

void on_client_info(ShareGraph& graph, std::uint32_t id, Props props) {
  const auto client = graph.clients.find(id);
  // An info event for an id no longer recorded is ignored and does not create an entry.
  if (client == graph.clients.end()) return;
  // The pid is left alone: only the announcement sets it.
  client->second.app_name = text_or_empty(props, "application.name");
  client->second.process_binary = text_or_empty(props, "application.process.binary");
  client->second.info_seen = true;
}

void on_node_info(ShareGraph& graph, std::uint32_t id, Props props) {
  const auto entry = graph.nodes.find(id);
  if (entry == graph.nodes.end()) return;
  GraphNode& node = entry->second;
  // Info properties replace the announced ones completely, so a property missing here clears its
  // field: without client.id the node no longer has a client.
  node.media_class = text_or_empty(props, "media.class");
  node.client_id = prop_u32(props, "client.id");
  node.link_group = optional_text(props, "node.link-group");
  node.app_name = text_or_empty(props, "application.name");
  node.process_binary = text_or_empty(props, "application.process.binary");
  node.info_seen = true;
}

bool relink(ShareGraph& graph, Server& server) {
  // Exactly kMaxObjects is still allowed. The stop comes first, so the reconcile below returns
  // without touching any link.
  if (graph.object_count() > policy::kMaxObjects) graph.stop(policy::kTooManyObjects);
  reconcile_links(graph, server, server.capture_node());
  return graph.stop_reason.has_value();
}

void reconcile_links(ShareGraph& graph, Server& server, std::uint32_t capture_node) {
  // The stream may not have a node yet; a later change runs this again.
  if (capture_node == kInvalidId || graph.stop_reason) return;

  if (const auto node = graph.nodes.find(capture_node);
      node != graph.nodes.end() && node->second.client_id) {
    const auto own_client = *node->second.client_id;
    for (const auto& [id, link] : graph.links) {
      // A link without a client id also differs from own_client and counts as foreign. The check
      // waits until our own node's client is known.
      if (link.input_node == capture_node && link.client_id != own_client) {
        server.destroy_global(id);
        graph.stop(policy::kForeignLink);
        return;
      }
    }
  }

  const auto inputs = policy::capture_inputs(graph, capture_node);
  // Without the capture inputs there is nothing to link to, and the links we hold stay as they
  // are.
  if (!inputs) return;
  const auto pid = policy::own_pid(graph, capture_node);
  // Each step feeds the next: the pid finds our own nodes, those find the recording clients, and
  // both limit the targets.
  const auto own = policy::own_nodes(graph, capture_node, pid);
  const auto recording = policy::recording_clients(graph, own);
  const auto wanted = policy::share_targets(graph, own, recording, *inputs);
  // Checked before any change, so over the limit no link is dropped or made.
  if (wanted.size() > policy::kMaxWantedLinks) {
    graph.stop(policy::kTooManyStreams);
    return;
  }

  std::erase_if(graph.own_links, [&wanted](const auto& entry) {
    // The binary search needs wanted sorted by port pair. Erasing an entry destroys its proxy,
    // which ends the link.
    return !std::binary_search(wanted.begin(), wanted.end(), entry.first);
  });
  for (const auto& pair : wanted) {
    // A pair we already hold keeps its link, so a relink with no change does not interrupt the
    // audio.
    if (graph.own_links.contains(pair)) continue;
    const auto port = graph.ports.find(pair.first);
    // An output port missing from the mirror is skipped, as its node id is needed for the request.
    if (port == graph.ports.end()) continue;
    const std::array<std::string, 4> values{
        std::to_string(port->second.node), std::to_string(pair.first), std::to_string(capture_node),
        std::to_string(pair.second)};
    // The link lives only as long as our proxy of it.
    const std::array<Prop, 5> props{{{"link.output.node", values[0]},
                                     {"link.output.port", values[1]},
                                     {"link.input.node", values[2]},
                                     {"link.input.port", values[3]},
                                     {"object.linger", "false"}}};
    if (auto proxy = server.create_link(props)) {
      graph.own_links.emplace(pair, std::move(proxy));
    } else {
      // The loop carries on with the remaining pairs; relink sees the reason afterwards and ends
      // the run.
      graph.stop(policy::kLinkFailed);
    }
  }
}

bool on_core_error(ShareGraph& graph, std::uint32_t object_id, int result) {
  // Object 0 is the core itself, and -32 is the negative of EPIPE: the connection is lost. Errors
  // on other objects, or with other codes, let the run go on.
  if (object_id != 0 || result != kBrokenPipe) return false;
  graph.stop(policy::kServerGone);
  return true;
}

}  // namespace marvek::media_worker::call_audio::pipewire

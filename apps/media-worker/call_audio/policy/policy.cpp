/*
 * Works out from the mirror alone which application output ports should feed the capture node's
 * two inputs. The results build on each other: the pid found through the capture node's client
 * helps mark the first own nodes, that set then spreads along links and groups, and the finished
 * set decides which clients count as recording. The last step drops whatever either set rules out
 * and pairs the remaining ports with the inputs. Nothing is kept between calls, so a changed graph
 * needs the whole chain again.
 */
#include "media-worker/call_audio/policy/policy.hpp"

#include <algorithm>

namespace marvek::media_worker::call_audio::policy {

namespace {

// "worker" is the name the sandboxed worker programs run under.
bool own_program(std::string_view app_name, std::string_view binary) {
  // The name must match exactly and both binary tests are case sensitive: "marvek-desktop" is own,
  // a binary called "Marvek" is not.
  return app_name == "Marvek" || binary == "worker" || binary.starts_with("marvek");
}

std::optional<std::uint32_t> first_input(const ShareGraph& graph, std::uint32_t node,
                                         std::string_view channel) {
  // The map runs in ascending id order, so the first match is the lowest id.
  for (const auto& [id, port] : graph.ports) {
    if (port.node == node && !port.is_output && port.channel == channel) return id;
  }
  return std::nullopt;
}

}  // namespace

Targets channel_targets(std::string_view channel) noexcept {
  if (channel == "FL" || channel == "SL" || channel == "RL") return Targets::Left;
  if (channel == "FR" || channel == "SR" || channel == "RR") return Targets::Right;
  return Targets::Both;
}

std::optional<CaptureInputs> capture_inputs(const ShareGraph& graph, std::uint32_t capture_node) {
  const auto fl = first_input(graph, capture_node, "FL");
  if (!fl) return std::nullopt;
  const auto fr = first_input(graph, capture_node, "FR");
  if (!fr) return std::nullopt;
  return CaptureInputs{*fl, *fr};
}

std::optional<std::string> own_pid(const ShareGraph& graph, std::uint32_t capture_node) {
  const auto node = graph.nodes.find(capture_node);
  // A capture node that is not mirrored yet, or has no client, gives no pid; the name and binary
  // tests still work without it.
  if (node == graph.nodes.end() || !node->second.client_id) return std::nullopt;
  const auto client = graph.clients.find(*node->second.client_id);
  if (client == graph.clients.end()) return std::nullopt;
  return client->second.pid;
}

bool is_own_node(const ShareGraph& graph, std::uint32_t node_id, const GraphNode& node,
                 std::uint32_t capture_node, const std::optional<std::string>& pid) {
  if (node_id == capture_node || own_program(node.app_name, node.process_binary)) return true;
  if (!node.client_id) return false;
  const auto client = graph.clients.find(*node.client_id);
  if (client == graph.clients.end()) return false;
  const auto& c = client->second;
  // Both pids must be known, so two absent pids never count as equal.
  return own_program(c.app_name, c.process_binary) || (pid && c.pid && *pid == *c.pid);
}

std::set<std::uint32_t> own_nodes(const ShareGraph& graph, std::uint32_t capture_node,
                                  const std::optional<std::string>& pid) {
  std::set<std::uint32_t> own;
  for (const auto& [id, node] : graph.nodes) {
    if (is_own_node(graph, id, node, capture_node, pid)) own.insert(id);
  }
  // Repeats until a round adds nothing, because links are visited by id and not by flow. If A is
  // own, link 5 is B to C and link 9 is A to B, round one adds B, round two adds C and round three
  // ends the loop. The set only grows, from a finite graph, so the loop ends.
  for (;;) {
    const auto before = own.size();
    for (const auto& [id, link] : graph.links) {
      if (own.contains(link.output_node)) own.insert(link.input_node);
    }
    std::set<std::string_view> groups;
    for (const auto id : own) {
      // A link can name an input node that the mirror does not hold, so an own id may have no
      // entry here.
      const auto node = graph.nodes.find(id);
      if (node != graph.nodes.end() && node->second.link_group) {
        groups.insert(*node->second.link_group);
      }
    }
    if (!groups.empty()) {
      for (const auto& [id, node] : graph.nodes) {
        if (node.link_group && groups.contains(*node.link_group)) own.insert(id);
      }
    }
    if (own.size() == before) return own;
  }
}

std::set<std::uint32_t> recording_clients(const ShareGraph& graph,
                                          const std::set<std::uint32_t>& own) {
  std::set<std::uint32_t> recording;
  for (const auto& [id, link] : graph.links) {
    const auto input = graph.nodes.find(link.input_node);
    if (input == graph.nodes.end() || input->second.media_class != "Stream/Input/Audio" ||
        !input->second.client_id) {
      continue;
    }
    const auto output = graph.nodes.find(link.output_node);
    // Recording a plain source (a microphone) is no reason to keep a program out; a sink's
    // monitor, another stream or one of ours is: sharing its output would echo.
    const bool plain_source = output != graph.nodes.end() && output->second.info_seen &&
                              output->second.media_class == "Audio/Source";
    // An own output counts even when it is a plain source. An output node that is unknown or still
    // without info is not plain either, so its recorder is kept out.
    if (own.contains(link.output_node) || !plain_source) {
      recording.insert(*input->second.client_id);
    }
  }
  return recording;
}

std::vector<PortPair> share_targets(const ShareGraph& graph, const std::set<std::uint32_t>& own,
                                    const std::set<std::uint32_t>& recording,
                                    CaptureInputs inputs) {
  std::vector<PortPair> wanted;
  for (const auto& [id, port] : graph.ports) {
    if (!port.is_output || port.monitor) continue;
    const auto node = graph.nodes.find(port.node);
    if (node == graph.nodes.end() || !node->second.info_seen) continue;
    const auto& n = node->second;
    if (n.media_class != "Stream/Output/Audio") continue;
    if (own.contains(port.node) || n.link_group) continue;
    // Without a client id the recording check cannot be made, so the port is left out.
    if (!n.client_id || recording.contains(*n.client_id)) continue;
    const auto client = graph.clients.find(*n.client_id);
    // Until the client's info arrives its binary is empty, and an own program could not be told
    // from a foreign one.
    if (client == graph.clients.end() || !client->second.info_seen) continue;
    switch (channel_targets(port.channel)) {
      case Targets::Left:
        wanted.emplace_back(id, inputs.fl);
        break;
      case Targets::Right:
        wanted.emplace_back(id, inputs.fr);
        break;
      case Targets::Both:
        wanted.emplace_back(id, inputs.fl);
        wanted.emplace_back(id, inputs.fr);
        break;
    }
  }
  // Ports come in ascending order; only the two inputs of one port can be out of order.
  std::sort(wanted.begin(), wanted.end());
  // Port ids are unique map keys, so a pair can repeat only if both inputs are the same id.
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return wanted;
}

}  // namespace marvek::media_worker::call_audio::policy

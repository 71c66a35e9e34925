#pragma once

// What the PipeWire graph upstream of the microphone says about system audio filters: a plain
// snapshot of nodes and links, and the walk over it that looks for an echo canceller or a noise
// suppressor on the capture path. Nothing here talks to PipeWire, so the walk runs on tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marvek::media_worker::graph {

struct GraphNode {
  std::string name;                       // node.name
  std::string description;                // node.description
  std::string media_name;                 // media.name
  std::string media_class;                // media.class
  std::optional<std::string> link_group;  // node.link-group
  std::optional<std::string> target;      // target.object, else node.target
  std::optional<std::string> serial;      // object.serial
  std::uint32_t id = 0;
};

struct GraphLink {
  std::uint32_t output_node = 0;
  std::uint32_t input_node = 0;
};

// One view of the graph; nodes and links in registry order.
struct GraphSnapshot {
  std::vector<GraphNode> nodes;
  std::vector<GraphLink> links;
  std::optional<std::string> default_source;
  bool complete = false;
};

struct GraphInspection {
  std::optional<std::string> echo_canceller;
  std::optional<std::string> noise_suppressor;
  std::optional<std::string> echo_canceller_sink;
  bool incomplete = false;
  std::optional<std::pair<std::string, std::string>> default_source;  // (node name, label)

  bool operator==(const GraphInspection&) const = default;
};

inline constexpr std::size_t kMaxWalkSteps = 16;
inline constexpr std::size_t kMaxDefaultValueBytes = 4'096;
inline constexpr std::size_t kMaxDefaultNameBytes = 1'024;

// An unsigned decimal u32 with an optional leading '+'; anything else is none.
std::optional<std::uint32_t> parse_link_end(std::string_view text);

// The node name in a "default.audio.source" value such as {"name":"alsa_input.pci"}; none for
// a value that is too long, not a JSON object, without a usable "name", or naming a default
// pseudo-node.
std::optional<std::string> read_default_source(std::string_view value);

// The description, else the media name, else the node name.
const std::string& node_label(const GraphNode& node);

bool has_echo_pattern(std::string_view lowercase_text);
bool has_noise_pattern(std::string_view lowercase_text);

// For a device outside any graph: its backend name (after the first ':') and description.
bool looks_like_echo_canceller(std::string_view name, std::string_view description);

// Whether a microphone name stands for the default device.
bool is_default_microphone(std::string_view name, bool pipewire);

// The walk upstream from the node named `follow`: at most 16 groups, never back to a node
// already visited. `default_source` is left to the caller.
GraphInspection walk_capture_path(const GraphSnapshot& snapshot, std::string_view follow);

// The default source named by the metadata when a source node of that name exists, as (name,
// label).
std::optional<std::pair<std::string, std::string>> metadata_default_source(
    const GraphSnapshot& snapshot);

}  // namespace marvek::media_worker::graph

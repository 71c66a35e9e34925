#pragma once

// The three sharing rules over the mirror: which nodes are the system's own, which programs
// record something other than a plain audio source, and which application output ports feed
// which capture input. Pure functions of the mirror; nothing here talks to the server.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media-worker/call_audio/pipewire/share_graph.hpp"

namespace marvek::media_worker::call_audio::policy {

using pipewire::GraphNode;
using pipewire::PortPair;
using pipewire::ShareGraph;

inline constexpr std::size_t kMaxObjects = 4'095;
inline constexpr std::size_t kMaxWantedLinks = 512;

inline constexpr std::string_view kTooManyObjects = "Audio sharing stopped: too many audio objects";
inline constexpr std::string_view kForeignLink =
    "Audio sharing stopped: another program connected to it";
inline constexpr std::string_view kTooManyStreams = "Audio sharing stopped: too many audio streams";
inline constexpr std::string_view kLinkFailed =
    "Audio sharing stopped: a stream could not be linked";
inline constexpr std::string_view kServerGone = "Audio sharing stopped: the audio server went away";

struct CaptureInputs {
  std::uint32_t fl = 0;
  std::uint32_t fr = 0;
};

enum class Targets : std::uint8_t { Left, Right, Both };
// Which capture inputs an application port of this "audio.channel" feeds.
Targets channel_targets(std::string_view channel) noexcept;

// The capture node's FL and FR inputs (lowest ids), once both are in the mirror.
std::optional<CaptureInputs> capture_inputs(const ShareGraph& graph, std::uint32_t capture_node);
// The pid of the capture node's client, when all of it is known.
std::optional<std::string> own_pid(const ShareGraph& graph, std::uint32_t capture_node);

bool is_own_node(const ShareGraph& graph, std::uint32_t node_id, const GraphNode& node,
                 std::uint32_t capture_node, const std::optional<std::string>& pid);
// The own nodes and every node they feed, directly, through links or through a link group.
std::set<std::uint32_t> own_nodes(const ShareGraph& graph, std::uint32_t capture_node,
                                  const std::optional<std::string>& pid);
std::set<std::uint32_t> recording_clients(const ShareGraph& graph,
                                          const std::set<std::uint32_t>& own);
// The wanted (application output port, capture input) pairs, ascending, without duplicates.
std::vector<PortPair> share_targets(const ShareGraph& graph, const std::set<std::uint32_t>& own,
                                    const std::set<std::uint32_t>& recording, CaptureInputs inputs);

}  // namespace marvek::media_worker::call_audio::policy

#pragma once

// Following the registry into the mirror, and keeping the worker's links to what the policy
// wants. All of it runs on the capture thread, inside its PipeWire loop, one event at a time.

#include <cstdint>
#include <memory>

#include "media-worker/call_audio/pipewire/share_graph.hpp"

namespace marvek::media_worker::call_audio::pipewire {

using GraphPtr = std::shared_ptr<ShareGraph>;
using NotifierPtr = std::shared_ptr<Notifier>;

// The registry's global listener: records clients, nodes, ports and links (binding an info
// listener on clients and nodes) and notifies after each recorded announcement.
void on_global(const GraphPtr& graph, Server& server, const Global& global,
               const NotifierPtr& notifier);
// The registry's global-remove listener; notifies for every removal, known id or not.
void on_global_remove(const GraphPtr& graph, std::uint32_t id, const NotifierPtr& notifier);

using InfoUpdater = void (*)(ShareGraph&, std::uint32_t, Props);
// The body of every info listener: updates the entry when both the graph and the notifier still
// exist, then notifies.
void apply_info(const std::weak_ptr<ShareGraph>& graph, const std::weak_ptr<Notifier>& notifier,
                InfoUpdater updater, std::uint32_t id, Props props);
void on_client_info(ShareGraph& graph, std::uint32_t id, Props props);
void on_node_info(ShareGraph& graph, std::uint32_t id, Props props);

// Re-runs the decision after a change; true when the run must end (a stop reason is set).
bool relink(ShareGraph& graph, Server& server);
void reconcile_links(ShareGraph& graph, Server& server, std::uint32_t capture_node);

inline constexpr int kBrokenPipe = -32;
// The core's error listener; true when the run must end.
bool on_core_error(ShareGraph& graph, std::uint32_t object_id, int result);

}  // namespace marvek::media_worker::call_audio::pipewire

/*
 * Plays both sides of the sharing graph for a test: World announces clients, nodes, ports and
 * links as registry events, and FakeServer answers the binds and links that the graph code then
 * asks for. A change reaches the graph through on_global or on_global_remove; when the notifier
 * runs, it calls relink, whose links end up in the graph's own_links. FakeServer records what was
 * bound, linked, destroyed and dropped. Nothing here starts a thread.
 */
#pragma once

// A PipeWire graph in memory for the sharing tests: a server that hands out proxies and records
// the requests made of it, and helpers that announce objects through the registry listeners.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media-worker/call_audio/pipewire/mirror.hpp"

namespace marvek::media_worker::call_audio::testing {

using namespace pipewire;  // NOLINT: test helpers only
using PropList = std::vector<std::pair<std::string, std::string>>;

class FakeServer : public Server {
 public:
  struct FakeProxy : Proxy {
    FakeProxy(std::string proxy_name, std::shared_ptr<std::vector<std::string>> drop_log,
              InfoListener info)
        : name(std::move(proxy_name)), log(std::move(drop_log)), listener(std::move(info)) {}
    ~FakeProxy() override { log->push_back(name); }
    std::string name;
    // Shared with the server, because the graph can hold proxies after the server is gone, as when
    // a World is destroyed, and their destructors still write here.
    std::shared_ptr<std::vector<std::string>> log;
    InfoListener listener;
  };

  std::uint32_t node = kInvalidId;
  bool refuse_binds = false;
  int link_budget = -1;  // links still made; -1 for no limit
  std::shared_ptr<std::vector<std::string>> dropped = std::make_shared<std::vector<std::string>>();
  std::vector<std::uint32_t> destroyed_globals;
  std::vector<PropList> created_links;
  // Not owning, and entries stay when a proxy is destroyed, so use only ids whose proxy is still
  // held.
  std::map<std::uint32_t, FakeProxy*> bound;  // the newest proxy per id
  int binds = 0;

  ProxyPtr bind(std::uint32_t id, ObjectType type, InfoListener listener) override {
    // A refused bind leaves no entry in `bound`, so World::info on a new id throws; announce with
    // with_info off in that case.
    if (refuse_binds) return nullptr;
    auto proxy = std::make_unique<FakeProxy>(
        (type == ObjectType::Client ? "client " : "node ") + std::to_string(id), dropped,
        std::move(listener));
    bound[id] = proxy.get();
    ++binds;
    return proxy;
  }
  void destroy_global(std::uint32_t id) override { destroyed_globals.push_back(id); }
  ProxyPtr create_link(Props props) override {
    if (link_budget == 0) return nullptr;
    // With a budget of 2, two links are made and the third request gets null.
    if (link_budget > 0) --link_budget;
    PropList list;
    for (const auto& p : props) list.emplace_back(std::string(p.key), std::string(p.value));
    created_links.push_back(list);
    // Both port properties must be present. Ports 31 and 21 give the name "link 31-21".
    return std::make_unique<FakeProxy>("link " + std::string(*prop(props, "link.output.port")) +
                                           "-" + std::string(*prop(props, "link.input.port")),
                                       dropped, nullptr);
  }
  std::uint32_t capture_node() override { return node; }
};

// Views into `list`, which must outlive them.
std::vector<Prop> as_props(PropList&&) = delete;
// The deleted overload above turns a call on a temporary list into a compile error instead of
// dangling views.
inline std::vector<Prop> as_props(const PropList& list) {
  std::vector<Prop> props;
  for (const auto& [k, v] : list) props.push_back({k, v});
  return props;
}

struct World {
  GraphPtr graph = std::make_shared<ShareGraph>();
  FakeServer server;
  bool live = true;  // relink after every change, as the capture thread does
  int notified = 0;
  int quits = 0;
  // Holds `this`, so a World must not be copied or moved. With `live` off a change is still
  // counted but nothing is relinked, so a test can build up a graph first; quits counts the times
  // relink returned true.
  NotifierPtr notifier = std::make_shared<Notifier>([this] {
    ++notified;
    if (live && relink(*graph, server)) ++quits;
  });

  void announce(std::uint32_t id, ObjectType type, const PropList& list) {
    const auto props = as_props(list);
    on_global(graph, server, Global{id, type, Props(props)}, notifier);
  }
  // Sends an info event through the newest proxy bound for `id`.
  void info(std::uint32_t id, const PropList& list) {
    const auto props = as_props(list);
    auto* proxy = server.bound.at(id);
    if (proxy->listener) proxy->listener(props);
  }
  void remove(std::uint32_t id) { on_global_remove(graph, id, notifier); }

  // The announcement has the pid and name; the binary arrives only with the info event, so
  // with_info off leaves a client whose binary is not yet known.
  void client(std::uint32_t id, const std::string& app, const std::string& binary,
              const std::string& pid, bool with_info = true) {
    announce(id, ObjectType::Client, {{"pipewire.sec.pid", pid}, {"application.name", app}});
    if (with_info) info(id, {{"application.name", app}, {"application.process.binary", binary}});
  }
  void node(std::uint32_t id, const std::string& media_class, std::uint32_t client_id,
            PropList extra = {}, bool with_info = true) {
    PropList props{{"media.class", media_class}, {"client.id", std::to_string(client_id)}};
    announce(id, ObjectType::Node, props);
    if (!with_info) return;
    props.insert(props.end(), extra.begin(), extra.end());
    info(id, props);
  }
  void port(std::uint32_t id, std::uint32_t node_id, const std::string& direction,
            const std::string& channel, bool monitor = false) {
    PropList props{{"node.id", std::to_string(node_id)}, {"port.direction", direction}};
    if (!channel.empty()) props.emplace_back("audio.channel", channel);
    if (monitor) props.emplace_back("port.monitor", "true");
    announce(id, ObjectType::Port, props);
  }
  void link(std::uint32_t id, std::uint32_t out_node, std::uint32_t in_node,
            std::uint32_t client_id, std::uint32_t out_port = 0, std::uint32_t in_port = 0) {
    PropList props{{"link.output.node", std::to_string(out_node)},
                   {"link.input.node", std::to_string(in_node)},
                   {"client.id", std::to_string(client_id)}};
    // Port 0 stands for none: both port properties are left out, whatever in_port is.
    if (out_port != 0) {
      props.emplace_back("link.output.port", std::to_string(out_port));
      props.emplace_back("link.input.port", std::to_string(in_port));
    }
    announce(id, ObjectType::Link, props);
  }

  // The worker's own client 10 (pid 4242) with the capture node 20 and its inputs 21 FL, 22 FR.
  static constexpr std::uint32_t kCapture = 20;
  static constexpr std::uint32_t kFl = 21;
  static constexpr std::uint32_t kFr = 22;
  void capture() {
    client(10, "Marvek", "worker", "4242");
    node(kCapture, "Stream/Input/Audio", 10, {{"application.name", "Marvek"}});
    port(kFl, kCapture, "in", "FL");
    port(kFr, kCapture, "in", "FR");
    // Setting the id is no registry event, so the notifier is called by hand for relink to see the
    // capture node.
    server.node = kCapture;
    (*notifier)();
  }

  std::vector<PortPair> linked() const {
    std::vector<PortPair> pairs;
    for (const auto& [pair, proxy] : graph->own_links) pairs.push_back(pair);
    return pairs;
  }
};

}  // namespace marvek::media_worker::call_audio::testing

/*
 * Finds what feeds a microphone by reading the PipeWire graph and walking it upstream. SnapshotRun
 * opens a connection on a private main loop, and its callbacks fill one GraphSnapshot until two
 * sync cycles are done, the connection fails or the timer fires. inspect_capture_path settles
 * which node to follow, walks the snapshot from there and, if asked to retry, takes a new snapshot
 * while the walk is incomplete. The outside world reaches that loop through InspectSources, which
 * the last overload fills with the real system.
 */
#include "media-worker/graph/inspect.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

#include "media-worker/host/backend.hpp"
#include "media-worker/host/pipewire.hpp"

namespace marvek::media_worker::graph {

namespace {

// PipeWire may pass no properties at all, so a null dictionary reads like a missing key.
const char* lookup(const spa_dict* props, const char* key) {
  return props == nullptr ? nullptr : spa_dict_lookup(props, key);
}

std::string text_of(const spa_dict* props, const char* key) {
  const char* value = lookup(props, key);
  return value == nullptr ? std::string() : std::string(value);
}

// Keeps a missing key apart from an empty value, which text_of merges into one empty string.
std::optional<std::string> optional_of(const spa_dict* props, const char* key) {
  const char* value = lookup(props, key);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// One snapshot's loop, connection and listeners; everything goes with it.
class SnapshotRun {
 public:
  SnapshotRun() = default;
  SnapshotRun(const SnapshotRun&) = delete;
  SnapshotRun& operator=(const SnapshotRun&) = delete;

  // Each pointer is tested because run can return after any step of the set-up. What depends on
  // something goes first: proxies before the core connection, the timer and the context before the
  // loop.
  ~SnapshotRun() {
    for (auto& bound : bound_) {
      if (bound.proxy != nullptr) {
        // The hook is linked into the proxy's listener list, so it is unlinked while the proxy
        // still exists. An entry whose bind failed has neither.
        spa_hook_remove(&bound.listener);
        pw_proxy_destroy(bound.proxy);
      }
    }
    if (metadata_ != nullptr) {
      spa_hook_remove(&metadata_listener_);
      pw_proxy_destroy(metadata_);
    }
    if (registry_ != nullptr) {
      spa_hook_remove(&registry_listener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_ != nullptr) {
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
    }
    if (timer_ != nullptr) pw_loop_destroy_source(pw_main_loop_get_loop(loop_), timer_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_main_loop_destroy(loop_);
  }

  // Meant for one call per object: a second would overwrite the pointers that the destructor has
  // to release. Any failed step returns a default-made snapshot.
  GraphSnapshot run(std::chrono::milliseconds timeout) {
    host::init_pipewire_once();
    loop_ = pw_main_loop_new(nullptr);
    if (loop_ == nullptr) return {};
    auto* loop = pw_main_loop_get_loop(loop_);
    context_ = pw_context_new(loop, nullptr, 0);
    if (context_ == nullptr) return {};
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return {};
    // The listener keeps a pointer to this table and not a copy, so the table must outlive the
    // connection, hence static. Events left null are skipped.
    static const pw_core_events core_events = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.done = &SnapshotRun::on_done;
      events.error = &SnapshotRun::on_error;
      return events;
    }();
    pw_core_add_listener(core_, &core_listener_, &core_events, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_ == nullptr) return {};
    static const pw_registry_events registry_events = [] {
      pw_registry_events events{};
      events.version = PW_VERSION_REGISTRY_EVENTS;
      events.global = &SnapshotRun::on_global;
      return events;
    }();
    // Events are delivered only while the loop runs, so a listener added here misses no global.
    pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);

    timer_ = pw_loop_add_timer(loop, &SnapshotRun::on_timeout, this);
    if (timer_ == nullptr) return {};
    // A timespec wants its nanoseconds below one second: 750 ms gives 0 s and 750000000 ns, 1500
    // ms gives 1 s and 500000000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec value{static_cast<time_t>(seconds.count()),
                   static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    // Without an interval the timer fires once, and false makes the time relative to now. The
    // timeout has to be above zero, since a zero time disarms the timer.
    pw_loop_update_timer(loop, timer_, &value, nullptr, false);

    // The first cycle lists the globals, the second the node infos and metadata bound then.
    pending_ = pw_core_sync(core_, PW_ID_CORE, 0);
    // A negative number is an error; otherwise it is the sequence that on_done waits for.
    if (pending_ < 0) return {};
    pw_main_loop_run(loop_);
    return std::move(snapshot_);
  }

 private:
  struct BoundNode {
    SnapshotRun* owner = nullptr;
    // An index stays right while further nodes are appended to the snapshot, where a pointer to
    // the element could dangle.
    std::size_t index = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
  };

  // Called from the loop's callbacks; run goes on to return the snapshot once the loop has left
  // its current round.
  void finish(bool complete) {
    snapshot_.complete = complete;
    pw_main_loop_quit(loop_);
  }

  static void on_timeout(void* data, std::uint64_t /*expirations*/) {
    static_cast<SnapshotRun*>(data)->finish(false);
  }

  // The server answers a sync after the requests sent before it. The first answer makes cycles_ 1
  // and starts another sync, sent after the binds of the first cycle; the second makes it 2, when
  // the answers to those binds are in.
  static void on_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<SnapshotRun*>(data);
    if (id != PW_ID_CORE || seq != self->pending_) return;
    if (++self->cycles_ >= 2) return self->finish(true);
    self->pending_ = pw_core_sync(self->core_, PW_ID_CORE, 0);
    if (self->pending_ < 0) self->finish(false);
  }

  // A lost connection ends the snapshot at once rather than at the timer.
  static void on_error(void* data, std::uint32_t id, int /*seq*/, int /*res*/,
                       const char* /*message*/) {
    // An error on another object, such as a node that vanished before its bind, does not stop the
    // snapshot.
    if (id == PW_ID_CORE) static_cast<SnapshotRun*>(data)->finish(false);
  }

  static void on_global(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                        const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<SnapshotRun*>(data);
    // Link ends come as text. A link with an end missing or unreadable is dropped, as it could not
    // be followed.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      const char* output = lookup(props, PW_KEY_LINK_OUTPUT_NODE);
      const char* input = lookup(props, PW_KEY_LINK_INPUT_NODE);
      if (output == nullptr || input == nullptr) return;
      const auto output_node = parse_link_end(output);
      const auto input_node = parse_link_end(input);
      if (output_node && input_node) self->snapshot_.links.push_back({*output_node, *input_node});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
      // The first metadata object named "default" is kept and later ones are ignored, since there
      // is one proxy and one hook for it.
      if (self->metadata_ != nullptr) return;
      const char* name = lookup(props, PW_KEY_METADATA_NAME);
      if (name == nullptr || std::strcmp(name, "default") != 0) return;
      self->metadata_ = static_cast<pw_proxy*>(
          pw_registry_bind(self->registry_, id, type, PW_VERSION_METADATA, 0));
      if (self->metadata_ == nullptr) return;
      static const pw_metadata_events metadata_events = [] {
        pw_metadata_events events{};
        events.version = PW_VERSION_METADATA_EVENTS;
        events.property = &SnapshotRun::on_property;
        return events;
      }();
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(self->metadata_),
                               &self->metadata_listener_, &metadata_events, self);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      GraphNode node;
      node.id = id;
      node.name = text_of(props, PW_KEY_NODE_NAME);
      node.description = text_of(props, PW_KEY_NODE_DESCRIPTION);
      node.media_name = text_of(props, PW_KEY_MEDIA_NAME);
      node.media_class = text_of(props, PW_KEY_MEDIA_CLASS);
      node.serial = optional_of(props, PW_KEY_OBJECT_SERIAL);
      // Stored before the bind, so a node that cannot be bound still appears with what the
      // registry told about it.
      self->snapshot_.nodes.push_back(std::move(node));
      // The entry must be in the list before the listener is added, because both the hook and the
      // callback's data point into it.
      auto& bound = self->bound_.emplace_back();
      bound.owner = self;
      bound.index = self->snapshot_.nodes.size() - 1;
      bound.proxy =
          static_cast<pw_proxy*>(pw_registry_bind(self->registry_, id, type, PW_VERSION_NODE, 0));
      if (bound.proxy == nullptr) return;
      static const pw_node_events node_events = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = &SnapshotRun::on_node_info;
        return events;
      }();
      pw_node_add_listener(reinterpret_cast<pw_node*>(bound.proxy), &bound.listener, &node_events,
                           &bound);
    }
  }

  // Adds what the registry's properties may lack. The link group and target are replaced on each
  // call, so a key that is gone becomes none, while the media name changes only when one is given.
  static void on_node_info(void* data, const pw_node_info* info) {
    auto* bound = static_cast<BoundNode*>(data);
    if (info == nullptr || info->props == nullptr) return;
    auto& node = bound->owner->snapshot_.nodes[bound->index];
    node.link_group = optional_of(info->props, PW_KEY_NODE_LINK_GROUP);
    node.target = optional_of(info->props, PW_KEY_TARGET_OBJECT);
    // The older key counts only when target.object is absent.
    if (!node.target) node.target = optional_of(info->props, "node.target");
    if (const char* media_name = lookup(info->props, PW_KEY_MEDIA_NAME)) {
      node.media_name = media_name;
    }
  }

  static int on_property(void* data, std::uint32_t subject, const char* key, const char* /*type*/,
                         const char* value) {
    auto* self = static_cast<SnapshotRun*>(data);
    // Subject 0 holds the settings of the whole graph; other subjects and keys do not matter here.
    if (subject != 0 || key == nullptr || std::strcmp(key, "default.audio.source") != 0) return 0;
    // A null value means the property was removed, so an earlier default is cleared.
    self->snapshot_.default_source =
        value == nullptr ? std::nullopt : read_default_source(std::string_view(value));
    return 0;
  }

  pw_main_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_proxy* metadata_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_hook core_listener_{};
  spa_hook registry_listener_{};
  spa_hook metadata_listener_{};
  std::list<BoundNode> bound_;  // stable addresses for the listeners
  int pending_ = 0;
  int cycles_ = 0;
  GraphSnapshot snapshot_;
};

}  // namespace

// The seventh and last pause, for 6, is 50 + 150 = 200 ms; all seven together add up to 875 ms.
std::chrono::milliseconds retry_pause(std::size_t attempts_made) {
  return std::chrono::milliseconds(50 + 25 * static_cast<std::int64_t>(attempts_made));
}

std::optional<std::string> pipewire_socket() {
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (dir == nullptr) dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr) return std::nullopt;
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  auto path = std::string(dir) + "/" + (remote != nullptr ? remote : "pipewire-0");
  struct stat status {};
  // Only the path's existence is tested. Whether a server answers there shows when the snapshot
  // connects.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return path;
}

GraphSnapshot take_snapshot(std::chrono::milliseconds timeout) {
  SnapshotRun run;
  return run.run(timeout);
}

// Each attempt works out the default source afresh from its own snapshot, so a default that
// changes between attempts is followed.
GraphInspection inspect_capture_path(std::string_view node_name, bool retry, bool pipewire,
                                     const InspectSources& sources) {
  const bool default_microphone = is_default_microphone(node_name, pipewire);
  // The PulseAudio server is asked once per call, not once per attempt.
  std::optional<std::optional<std::pair<std::string, std::string>>> pulse_default;
  auto ask_pulse = [&]() -> const std::optional<std::pair<std::string, std::string>>& {
    if (!pulse_default) pulse_default = sources.pulse_default_input();
    return *pulse_default;
  };

  for (std::size_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto snapshot = sources.snapshot();
    // A partial graph is treated like no graph, so a timeout ends the call below instead of
    // leading to a retry.
    if (snapshot && !snapshot->complete) snapshot.reset();

    std::string follow(node_name);
    std::optional<std::pair<std::string, std::string>> default_source;
    if (default_microphone) {
      // PulseAudio is asked only when the snapshot is missing or names no default. If it names one
      // that metadata_default_source cannot resolve, the walk keeps to node_name.
      if (snapshot && snapshot->default_source) {
        if (auto found = metadata_default_source(*snapshot)) {
          follow = found->first;
          default_source = std::move(found);
        }
      } else if (const auto& pulse = ask_pulse()) {
        follow = std::string(host::backend_device_name(pulse->first));
        default_source = std::pair{follow, pulse->second};
      }
    }

    GraphInspection result;
    // With no graph to walk, the default source is all there is to report.
    if (!snapshot) {
      result.default_source = std::move(default_source);
      return result;
    }
    const bool found =
        std::ranges::any_of(snapshot->nodes, [&](const GraphNode& n) { return n.name == follow; });
    if (found) result = walk_capture_path(*snapshot, follow);
    result.default_source = std::move(default_source);
    // Another attempt makes sense only for a walk that started and came out incomplete. A missing
    // node returns at once, and the eighth pass (attempt 7) returns whatever it has.
    if (!found || !retry || !result.incomplete || attempt + 1 == kMaxAttempts) return result;
    sources.sleep(retry_pause(attempt));
  }
  // Not reached while kMaxAttempts is above zero, because the last pass returns inside the loop.
  return {};
}

GraphInspection inspect_capture_path(host::DeviceLayer& layer, std::string_view node_name,
                                     bool retry, bool pipewire) {
  InspectSources sources;
  // Looking for the socket first avoids setting up a loop and a connection when there is nothing
  // to connect to.
  sources.snapshot = []() -> std::optional<GraphSnapshot> {
    if (!pipewire_socket()) return std::nullopt;
    return take_snapshot();
  };
  sources.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  // Holds layer by reference, which is enough because sources lives no longer than this call.
  sources.pulse_default_input = [&layer] {
    return host::default_pulse_device(layer, host::Direction::Input);
  };
  return inspect_capture_path(node_name, retry, pipewire, sources);
}

}  // namespace marvek::media_worker::graph

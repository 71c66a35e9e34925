#include "media-worker/host/pipewire.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace marvek::media_worker::host {

namespace {

constexpr int kRoundTripSeconds = 5;

struct Node {
  Direction direction;
  std::string name;
  std::optional<std::string> description;
};

class PipeWireDevice final : public Device {
 public:
  explicit PipeWireDevice(Node node) : node_(std::move(node)) {}
  AudioBackend backend() const override { return AudioBackend::PipeWire; }
  std::optional<std::string> name() const override { return node_.name; }
  std::optional<std::string> description() const override { return node_.description; }

 private:
  Node node_;
};

// The "name" member of a default-device value such as {"name":"alsa_output.pci"}.
std::optional<std::string> json_name(const char* value) {
  if (value == nullptr) return std::nullopt;
  spa_json outer{};
  spa_json object{};
  spa_json_init(&outer, value, std::strlen(value));
  if (spa_json_enter_object(&outer, &object) <= 0) return std::nullopt;
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) {
      char name[1024];
      if (spa_json_get_string(&object, name, sizeof name) <= 0) return std::nullopt;
      return std::string(name);
    }
    const char* skipped = nullptr;
    if (spa_json_next(&object, &skipped) <= 0) return std::nullopt;
  }
  return std::nullopt;
}

const char* lookup(const spa_dict* props, const char* key) {
  return props == nullptr ? nullptr : spa_dict_lookup(props, key);
}

class PipeWireConnection final : public AudioConnection {
 public:
  PipeWireConnection() = default;
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  ~PipeWireConnection() override {
    if (loop_ == nullptr) return;
    pw_thread_loop_lock(loop_);
    if (metadata_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
    if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_ != nullptr) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  Result<void, DeviceLayerError> open() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new("marvek-audio", nullptr);
    if (loop_ == nullptr) return fail_errno("cannot create the PipeWire loop");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_APP_NAME, kApplicationName.data(),
                                                PW_KEY_APP_ID, kApplicationId.data(), nullptr),
                              0);
    if (context_ == nullptr) return fail_errno("cannot create the PipeWire context");
    if (pw_thread_loop_start(loop_) < 0) return fail_errno("cannot start the PipeWire loop");

    pw_thread_loop_lock(loop_);
    auto result = connect_locked();
    pw_thread_loop_unlock(loop_);
    return result;
  }

  AudioBackend backend() const override { return AudioBackend::PipeWire; }

  std::vector<std::unique_ptr<Device>> devices(Direction direction) override {
    std::vector<std::unique_ptr<Device>> out;
    for (const auto& node : nodes_) {
      if (node.direction == direction) out.push_back(std::make_unique<PipeWireDevice>(node));
    }
    return out;
  }

  std::unique_ptr<Device> default_device(Direction direction) override {
    const auto& wanted = direction == Direction::Input ? default_source_ : default_sink_;
    if (!wanted) return nullptr;
    for (const auto& node : nodes_) {
      if (node.direction == direction && node.name == *wanted) {
        return std::make_unique<PipeWireDevice>(node);
      }
    }
    return nullptr;
  }

  void name_next_stream(std::string name, std::uint8_t kind_code) override {
    next_stream_ = std::move(name);
    next_kind_ = kind_code;
  }

 private:
  static Result<void, DeviceLayerError> fail_errno(const char* what) {
    return tl::unexpected(
        DeviceLayerError::backend(std::string(what) + ": " + std::strerror(errno)));
  }

  Result<void, DeviceLayerError> connect_locked() {
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
      return tl::unexpected(DeviceLayerError::unavailable(
          std::string("cannot connect to PipeWire: ") + std::strerror(errno)));
    }
    static const pw_core_events core_events = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.done = &PipeWireConnection::on_done;
      events.error = &PipeWireConnection::on_error;
      return events;
    }();
    pw_core_add_listener(core_, &core_listener_, &core_events, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registry_events = [] {
      pw_registry_events events{};
      events.version = PW_VERSION_REGISTRY_EVENTS;
      events.global = &PipeWireConnection::on_global;
      return events;
    }();
    pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);
    // The first round trip lists the globals; the second the default-device metadata bound
    // while listing.
    if (auto listed = round_trip(); !listed) return listed;
    return round_trip();
  }

  Result<void, DeviceLayerError> round_trip() {
    done_ = false;
    pending_ = pw_core_sync(core_, PW_ID_CORE, pending_);
    while (!done_ && !error_) {
      if (pw_thread_loop_timed_wait(loop_, kRoundTripSeconds) != 0) {
        return tl::unexpected(DeviceLayerError::backend("PipeWire did not answer"));
      }
    }
    if (error_) return tl::unexpected(DeviceLayerError::backend(*error_));
    return {};
  }

  static void on_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE && seq == self->pending_) {
      self->done_ = true;
      pw_thread_loop_signal(self->loop_, false);
    }
  }

  static void on_error(void* data, std::uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE) return;
    self->error_ = std::string("PipeWire error: ") + (message ? message : std::strerror(-res));
    pw_thread_loop_signal(self->loop_, false);
  }

  static void on_global(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                        const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* media_class = lookup(props, PW_KEY_MEDIA_CLASS);
      const char* name = lookup(props, PW_KEY_NODE_NAME);
      if (media_class == nullptr || name == nullptr) return;
      std::optional<Direction> direction;
      if (std::strcmp(media_class, "Audio/Sink") == 0) direction = Direction::Output;
      if (std::strcmp(media_class, "Audio/Source") == 0 ||
          std::strcmp(media_class, "Audio/Source/Virtual") == 0) {
        direction = Direction::Input;
      }
      if (!direction) return;
      const char* description = lookup(props, PW_KEY_NODE_DESCRIPTION);
      self->nodes_.push_back(Node{
          *direction, name, description ? std::optional<std::string>(description) : std::nullopt});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && self->metadata_ == nullptr) {
      const char* metadata_name = lookup(props, PW_KEY_METADATA_NAME);
      if (metadata_name == nullptr || std::strcmp(metadata_name, "default") != 0) return;
      self->metadata_ = static_cast<pw_metadata*>(
          pw_registry_bind(self->registry_, id, type, PW_VERSION_METADATA, 0));
      if (self->metadata_ == nullptr) return;
      static const pw_metadata_events metadata_events = [] {
        pw_metadata_events events{};
        events.version = PW_VERSION_METADATA_EVENTS;
        events.property = &PipeWireConnection::on_property;
        return events;
      }();
      pw_metadata_add_listener(self->metadata_, &self->metadata_listener_, &metadata_events, self);
    }
  }

  static int on_property(void* data, std::uint32_t /*subject*/, const char* key,
                         const char* /*type*/, const char* value) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (key == nullptr) return 0;
    if (std::strcmp(key, "default.audio.sink") == 0) self->default_sink_ = json_name(value);
    if (std::strcmp(key, "default.audio.source") == 0) self->default_source_ = json_name(value);
    return 0;
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_metadata* metadata_ = nullptr;
  spa_hook core_listener_{};
  spa_hook registry_listener_{};
  spa_hook metadata_listener_{};
  int pending_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;
  std::vector<Node> nodes_;
  std::optional<std::string> default_sink_;
  std::optional<std::string> default_source_;
  std::optional<std::string> next_stream_;
  std::uint8_t next_kind_ = 0;
};

}  // namespace

Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_pipewire() {
  auto connection = std::make_unique<PipeWireConnection>();
  if (auto opened = connection->open(); !opened) return tl::unexpected(opened.error());
  return std::unique_ptr<AudioConnection>(std::move(connection));
}

}  // namespace marvek::media_worker::host

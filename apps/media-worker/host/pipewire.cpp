/*
 * Lists PipeWire's audio nodes and runs capture and playback streams on one thread loop. A
 * connection opens the session, then makes two server round trips, during which callbacks fill the
 * node list and the default names; these stay fixed afterwards, while later registry events serve
 * device removal and the watch for added devices. A stream is built from a device's name,
 * connected inactive and started by play. Connection and streams share the session, so the last
 * one to go tears the loop down. Registry and core callbacks run under the loop's lock, audio
 * callbacks on PipeWire's data thread without it.
 */
#include "media-worker/host/pipewire.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media-worker/host/instants.hpp"

namespace marvek::media_worker::host {

namespace {

// Limit of a single wait in round_trip; a wake-up for something else starts a fresh five seconds.
constexpr int kRoundTripSeconds = 5;

// Plain data, copied into each device, so a device does not depend on the connection. Two channels
// at 48000 Hz stand until the node's info, or the default a pseudo-node follows, gives other
// values.
struct Node {
  Direction direction;
  std::string name;
  std::optional<std::string> description;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48'000;
};

// Pseudo-nodes that follow the server's current default instead of naming a node: a stream on
// one is linked by the session manager to whatever the default is when it starts.
constexpr std::string_view kDefaultInput = "input_default";
constexpr std::string_view kDefaultOutput = "output_default";
constexpr std::string_view kDefaultSinkRecording = "sink_default";  // what the default sink plays

// Tells apart the names that must not go to the server as a target object; connect leaves the
// target out for them.
bool is_pseudo_node(std::string_view name) {
  return name == kDefaultInput || name == kDefaultOutput || name == kDefaultSinkRecording;
}

// The loop, context and core, shared by the connection and the streams built on it so that a
// stream never outlives the loop it runs on.
struct Session {
  // These stay null until opening sets them one by one; the destructor tests each, so a
  // half-opened session is torn down too.
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  // The streams alive now (their error callback and target node), and whether a server error
  // was passed on; both under the loop's lock.
  struct StreamEntry {
    // Points at the stream's own error_ member and is also the key by which the stream's
    // destructor finds this entry.
    const ErrorCallback* error = nullptr;
    // Compared with the names of removed nodes. A stream on a pseudo-node holds the pseudo-name
    // here, so the loss of the real device behind it does not match.
    std::string target;
    // Keeps a second removal under the same name from being reported again.
    bool device_lost = false;
  };
  std::list<StreamEntry> streams;
  // Stays true once set: a session passes on one server error, to the streams alive at that
  // moment.
  bool server_error_reported = false;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The core is disconnected under the lock while the loop still runs. The lock must be released
  // before the stop, which waits for the loop's thread, and that thread may need the lock to
  // finish. Only then can the context and the loop be freed.
  ~Session() {
    if (loop == nullptr) return;
    pw_thread_loop_lock(loop);
    if (core != nullptr) pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }
};

// Holds the loop's lock for a scope. The loop's thread holds the same lock while it dispatches, so
// registry and core callbacks cannot overlap such a scope; on_process runs elsewhere and is not
// held off. The lock is recursive, so a callback may take it again.
class Locked {
 public:
  explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~Locked() { pw_thread_loop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pw_thread_loop* loop_;
};

// F32 leaves the switch and shares the last return with values outside the enumeration. Without a
// default label a compiler can warn when a format is added.
std::uint32_t spa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return SPA_AUDIO_FORMAT_S16;
    case SampleFormat::I32:
      return SPA_AUDIO_FORMAT_S32;
    case SampleFormat::U16:
      return SPA_AUDIO_FORMAT_U16;
    case SampleFormat::U8:
      return SPA_AUDIO_FORMAT_U8;
    // The packed form, three bytes a sample, in step with sample_bytes; S24_32 would take four.
    case SampleFormat::I24:
      return SPA_AUDIO_FORMAT_S24;
    case SampleFormat::F64:
      return SPA_AUDIO_FORMAT_F64;
    case SampleFormat::F32:
      break;
  }
  return SPA_AUDIO_FORMAT_F32;
}

// Bytes of one sample of one channel. Must agree with spa_format, because render builds its stride
// from it and capture turns a byte count into samples with it.
std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I24:
      return 3;
    case SampleFormat::F64:
      return 8;
    case SampleFormat::I32:
    case SampleFormat::F32:
      break;
  }
  return 4;
}

// The constructor only stores its arguments; connect makes the PipeWire side and play lets data
// flow. The object's address is the callbacks' user data, so it must not be copied or moved.
class PipeWireStream final : public Stream {
 public:
  PipeWireStream(std::shared_ptr<Session> session, Direction direction, StreamConfig config,
                 InputData input, OutputData output, ErrorCallback error)
      : session_(std::move(session)),
        direction_(direction),
        config_(config),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {}
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Removes the entry and the stream under one lock, so no loop callback can reach error_ after it
  // is gone. If connect was not called, no entry matches. The lock is a local and is released
  // before session_, whose last release destroys the loop.
  ~PipeWireStream() override {
    Locked lock(session_->loop);
    session_->streams.remove_if([this](const auto& entry) { return entry.error == &error_; });
    if (stream_ != nullptr) pw_stream_destroy(stream_);
  }

  // To be called once per stream. On failure it cleans up nothing itself: the entry and a stream
  // already created are left to the destructor.
  Result<void, DeviceLayerError> connect(const std::string& target, const std::string& name,
                                         std::optional<std::uint32_t> buffer_frames) {
    Locked lock(session_->loop);
    // Registered before the stream exists, so a device removal or server error is passed on from
    // the start.
    session_->streams.push_back({&error_, target, false});
    const bool input = direction_ == Direction::Input;
    auto* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                    input ? "Capture" : "Playback", PW_KEY_MEDIA_ROLE,
                                    "Communication", nullptr);
    if (!is_pseudo_node(target)) {
      pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
      // A chosen device, not the default: the session manager must not move the stream when the
      // default changes (a device that goes away fails the stream, which restarts on its own).
      pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    }
    // An input stream normally links to a source; this property makes the session manager link it
    // to the monitor of a sink.
    if (target == kDefaultSinkRecording)
      pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    // Latency is given as frames over rate: 480 frames at 48000 Hz become "480/48000", or 10 ms.
    // Without a request the property is left out.
    if (buffer_frames) {
      pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", *buffer_frames, config_.rate);
    }
    // Takes ownership of props, so they are not freed here on either path.
    stream_ = pw_stream_new(session_->core, name.c_str(), props);
    if (stream_ == nullptr) {
      return tl::unexpected(DeviceLayerError::backend(std::string("cannot create the stream: ") +
                                                      std::strerror(errno)));
    }
    // Static because the listener keeps a pointer to the table, not a copy; it has to outlast the
    // streams.
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireStream::on_state;
      e.process = &PipeWireStream::on_process;
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);

    // The builder writes the format into this stack buffer and params points into it, so it must
    // stay in scope until pw_stream_connect returns.
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = static_cast<spa_audio_format>(spa_format(config_.format));
    info.rate = config_.rate;
    info.channels = config_.channels;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // The session manager makes the link (AUTOCONNECT), data pointers come mapped (MAP_BUFFERS),
    // on_process runs on the realtime thread (RT_PROCESS), and nothing flows before play
    // (INACTIVE). The target was set as a property, hence PW_ID_ANY.
    const int connected = pw_stream_connect(
        stream_, input ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE),
        params, 1);
    // This call returns a negative errno, whereas pw_stream_new returns null and sets errno; the
    // two messages are built accordingly.
    if (connected < 0) {
      return tl::unexpected(DeviceLayerError::backend(std::string("cannot connect the stream: ") +
                                                      std::strerror(-connected)));
    }
    return {};
  }

  // Needs a connect that succeeded. A failure that shows up after this returns comes through
  // on_state instead.
  Result<void, DeviceLayerError> play() override {
    Locked lock(session_->loop);
    const int result = pw_stream_set_active(stream_, true);
    if (result < 0) {
      return tl::unexpected(DeviceLayerError::backend(std::string("cannot start the stream: ") +
                                                      std::strerror(-result)));
    }
    return {};
  }

 private:
  // Only the error state is passed on; connecting, paused and streaming go by silently. The
  // message may be null, hence the fallback text.
  static void on_state(void* data, pw_stream_state /*old*/, pw_stream_state state,
                       const char* message) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
      self->error_(StreamError{StreamErrorKind::Other, message ? message : "stream error"});
    }
  }

  // The graph cycle's instant and, `delay` graph ticks away from it, the instant the
  // buffer's first frame was captured (input) or will be played (output).
  std::pair<std::int64_t, std::int64_t> cycle_instants() {
    pw_time time{};
    pw_stream_get_time_n(stream_, &time, sizeof(time));
    std::int64_t delay_ns = 0;
    // The rate is zero until the graph has supplied one; the delay then counts as 0 and the
    // division is avoided. Otherwise ticks become nanoseconds, multiplied first to keep precision:
    // 480 ticks at 1/48000 give 480 * 1000000000 / 48000 = 10000000 ns, or 10 ms.
    if (time.rate.denom != 0) {
      delay_ns = time.delay * 1'000'000'000LL * time.rate.num / time.rate.denom;
    }
    return {time.now, delay_ns};
  }

  // Runs on the realtime thread, so the client callbacks reached from here should not block. A
  // dequeued buffer is queued back even when it had no data or its chunk was refused; otherwise
  // the stream would run out of buffers.
  static void on_process(void* data) {
    auto* self = static_cast<PipeWireStream*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    // No buffer is available in this cycle, so there is nothing to fill or read and nothing to
    // give back.
    if (buffer == nullptr) return;
    spa_buffer* spa = buffer->buffer;
    if (spa->n_datas > 0 && spa->datas[0].data != nullptr) {
      if (self->direction_ == Direction::Input) {
        self->capture(spa->datas[0]);
      } else {
        self->render(*buffer, spa->datas[0]);
      }
    }
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  // Offset and size come from the producer, so they are copied and checked before the pointer is
  // formed; a chunk that does not fit is dropped without a callback. The data belongs to input_
  // only during the call, as the buffer is queued back right after.
  void capture(const spa_data& d) {
    const std::uint32_t offset = d.chunk->offset;
    const std::uint32_t size = d.chunk->size;
    if (!chunk_inside(offset, size, d.maxsize)) return;
    const auto [now, delay] = cycle_instants();
    // The first frame was captured before the cycle began, so the delay is subtracted; render adds
    // it, because its frames are heard later.
    const reference::CallbackInstants instants{instant_at(now), instant_at(now - delay)};
    // Counts samples over all channels, not frames: 4096 bytes of F32 are 1024 samples, or 512
    // stereo frames.
    input_(static_cast<const std::uint8_t*>(d.data) + offset, size / sample_bytes(config_.format),
           instants);
  }

  // Asks for as many whole frames as fit, or fewer if the graph wants fewer; a request of 0 means
  // it gave no figure. For F32 stereo the stride is 4 * 2 = 8, so 8192 bytes hold 1024 frames; a
  // request of 256 leaves 256 frames, 512 samples and a chunk of 2048 bytes.
  void render(const pw_buffer& buffer, spa_data& d) {
    const auto stride = static_cast<std::uint32_t>(sample_bytes(config_.format) * config_.channels);
    std::uint64_t frames = d.maxsize / stride;
    if (buffer.requested != 0) frames = std::min<std::uint64_t>(frames, buffer.requested);
    const auto [now, delay] = cycle_instants();
    output_(d.data, static_cast<std::size_t>(frames) * config_.channels,
            OutputInstants{instant_at(now), instant_at(now + delay)});
    // Tells the consumer which bytes are valid. No count is taken from output_, so the callback
    // has to fill the whole span it was given.
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->size = static_cast<std::uint32_t>(frames * stride);
  }

  std::shared_ptr<Session> session_;
  Direction direction_;
  StreamConfig config_;
  InputData input_;
  OutputData output_;
  ErrorCallback error_;
  pw_stream* stream_ = nullptr;
  // Linked into the stream's listener list, so it must stay in place as long as stream_ exists.
  spa_hook listener_{};
};

// A snapshot of a node or pseudo-node, untouched by later changes on the server. Its name is what
// the connection later uses as the stream's target.
class PipeWireDevice final : public Device {
 public:
  explicit PipeWireDevice(Node node) : node_(std::move(node)) {}
  Result<StreamConfig, DeviceLayerError> default_config(Direction direction) const override {
    if (direction != node_.direction) {
      return tl::unexpected(DeviceLayerError::backend("the device has no such direction"));
    }
    // PipeWire converts to what the stream asks for: the node's own channels and rate as f32.
    return StreamConfig{node_.channels, node_.rate, SampleFormat::F32, std::nullopt};
  }
  AudioBackend backend() const override { return AudioBackend::PipeWire; }
  std::optional<std::string> name() const override { return node_.name; }
  std::optional<std::string> description() const override { return node_.description; }

 private:
  Node node_;
};

// The "name" member of a default-device value such as {"name":"alsa_output.pci"}.
std::optional<std::string> json_name(const char* value) {
  // A property that was removed arrives with a null value; the stored default then becomes empty.
  if (value == nullptr) return std::nullopt;
  spa_json outer{};
  spa_json object{};
  spa_json_init(&outer, value, std::strlen(value));
  if (spa_json_enter_object(&outer, &object) <= 0) return std::nullopt;
  char key[64];
  // Reads a key, then either takes its value or steps over it. Without that step the value would
  // be read as the next key: in {"volume":1,"name":"a"} the 1 is skipped, so "name" is read as a
  // key.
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

// Null properties read as a missing key. The result points into props, which last only for the
// event, so callers copy what they keep.
const char* lookup(const spa_dict* props, const char* key) {
  return props == nullptr ? nullptr : spa_dict_lookup(props, key);
}

// The direction of a node of this media class that the worker offers as a device.
std::optional<Direction> device_direction(const char* media_class) {
  // Nodes without a class, and application streams such as "Stream/Output/Audio", give no
  // direction and are not offered.
  if (media_class == nullptr) return std::nullopt;
  if (std::strcmp(media_class, "Audio/Sink") == 0) return Direction::Output;
  if (std::strcmp(media_class, "Audio/Source") == 0 ||
      std::strcmp(media_class, "Audio/Source/Virtual") == 0) {
    return Direction::Input;
  }
  return std::nullopt;
}

// nodes_, default_sink_ and default_source_ are written only before listed_ is set and are read
// without the lock afterwards. node_names_, added_, added_watch_ and the session's stream list
// keep changing and need the lock.
class PipeWireConnection final : public AudioConnection {
 public:
  PipeWireConnection() = default;
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  ~PipeWireConnection() override {
    // The session exists from construction, but its loop only once open has made it; without a
    // loop there is nothing to lock or undo.
    if (session_->loop == nullptr) return;
    Locked lock(session_->loop);
    // The streams may keep the session going; no callback may reach this connection after it.
    spa_hook_remove(&core_listener_);
    // Destroying a proxy also ends its events, so these listeners need no removal of their own.
    // The core's listener does, because the core lives on in the session. The registry goes last,
    // as the others were bound through it.
    for (auto& bound : bound_) {
      if (bound.proxy != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(bound.proxy));
    }
    if (metadata_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
    if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }

  // Each step needs the one before it: library set-up, loop, context on that loop, thread,
  // connection. A failure returns at once and leaves what was made to the destructors.
  Result<void, DeviceLayerError> open() {
    init_pipewire_once();
    loop_ = session_->loop = pw_thread_loop_new("marvek-audio", nullptr);
    if (loop_ == nullptr) return fail_errno("cannot create the PipeWire loop");
    context_ = session_->context =
        pw_context_new(pw_thread_loop_get_loop(loop_),
                       pw_properties_new(PW_KEY_APP_NAME, kApplicationName.data(), PW_KEY_APP_ID,
                                         kApplicationId.data(), nullptr),
                       0);
    if (context_ == nullptr) return fail_errno("cannot create the PipeWire context");
    if (pw_thread_loop_start(loop_) < 0) return fail_errno("cannot start the PipeWire loop");

    // The loop's thread runs from here on, so the connection is set up under the lock; round_trip
    // gives it up while it waits, which lets the callbacks in.
    pw_thread_loop_lock(loop_);
    auto result = connect_locked();
    pw_thread_loop_unlock(loop_);
    return result;
  }

  AudioBackend backend() const override { return AudioBackend::PipeWire; }

  // The nodes of the direction, then its pseudo-nodes: "input_default" and "sink_default" for
  // input, "output_default" for output.
  std::vector<std::unique_ptr<Device>> devices(Direction direction) override {
    std::vector<std::unique_ptr<Device>> out;
    for (const auto& node : nodes_) {
      if (node.direction == direction) out.push_back(std::make_unique<PipeWireDevice>(node));
    }
    if (direction == Direction::Input) {
      out.push_back(pseudo(Direction::Input, kDefaultInput, "Default input", default_source_,
                           Direction::Input));
      // Offered as an input, yet its format is looked up among the outputs, because it records the
      // default sink.
      out.push_back(pseudo(Direction::Input, kDefaultSinkRecording, "Default output (recorded)",
                           default_sink_, Direction::Output));
    } else {
      out.push_back(pseudo(Direction::Output, kDefaultOutput, "Default output", default_sink_,
                           Direction::Output));
    }
    return out;
  }

  // Null when the server named no default or that node was not listed. Unlike a pseudo-node, this
  // is the node itself: a stream on it stays there when the default changes.
  std::unique_ptr<Device> default_device(Direction direction) override {
    const auto* node = default_node(direction);
    return node == nullptr ? nullptr : std::make_unique<PipeWireDevice>(*node);
  }

  // The name serves one stream: connect_stream clears it before connecting, so a failed attempt
  // uses it up too. Without one, the application's name is used.
  void name_next_stream(std::string name, std::uint8_t kind_code) override {
    next_stream_ = std::move(name);
    next_kind_ = kind_code;
  }

  // Only the device's name is taken from it, as the target. The playback callback is null, since
  // on_process does not call render for an input.
  Result<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      InputData data, ErrorCallback error) override {
    const auto target = device.name();
    if (!target) return tl::unexpected(DeviceLayerError::backend("the device has no name"));
    auto stream = std::make_unique<PipeWireStream>(session_, Direction::Input, config,
                                                   std::move(data), nullptr, std::move(error));
    return connect_stream(std::move(stream), *target, buffer_frames);
  }

  // Mirrors build_input_stream, with the capture callback null.
  Result<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      OutputData data, ErrorCallback error) override {
    const auto target = device.name();
    if (!target) return tl::unexpected(DeviceLayerError::backend("the device has no name"));
    auto stream = std::make_unique<PipeWireStream>(session_, Direction::Output, config, nullptr,
                                                   std::move(data), std::move(error));
    return connect_stream(std::move(stream), *target, buffer_frames);
  }

  // Storing the watch and replaying added_ under one lock means a device plugged in meanwhile is
  // told once, here or by on_global. The replay runs on the caller's thread, later calls on the
  // loop's, both with the lock held. An empty function ends the watch.
  bool watch_added_devices(DeviceAdded added) override {
    Locked lock(loop_);
    added_watch_ = std::move(added);
    if (added_watch_) {
      for (const auto& [id, node] : added_) added_watch_(node.direction, node.name);
    }
    return true;
  }

 private:
  // Returns a pointer into nodes_, which is stable because the list no longer grows after the
  // listing.
  const Node* default_node(Direction direction) const {
    const auto& wanted = direction == Direction::Input ? default_source_ : default_sink_;
    if (!wanted) return nullptr;
    for (const auto& node : nodes_) {
      if (node.direction == direction && node.name == *wanted) return &node;
    }
    return nullptr;
  }

  // A pseudo-node in `direction` with the format of the default node it follows, when known.
  std::unique_ptr<Device> pseudo(Direction direction, std::string_view name,
                                 const char* description, const std::optional<std::string>& wanted,
                                 Direction followed) const {
    // Keeps Node's 2 channels at 48000 Hz when no default is known or its node was not listed.
    Node node{direction, std::string(name), std::string(description)};
    if (wanted) {
      for (const auto& real : nodes_) {
        if (real.direction == followed && real.name == *wanted) {
          node.channels = real.channels;
          node.rate = real.rate;
        }
      }
    }
    return std::make_unique<PipeWireDevice>(std::move(node));
  }

  // Owns the stream, so a failed connect destroys it on return, and its destructor removes the
  // session entry.
  Result<std::unique_ptr<Stream>, DeviceLayerError> connect_stream(
      std::unique_ptr<PipeWireStream> stream, const std::string& target,
      std::optional<std::uint32_t> buffer_frames) {
    const auto name = next_stream_.value_or(std::string(kApplicationName));
    next_stream_.reset();
    if (auto connected = stream->connect(target, name, buffer_frames); !connected) {
      return tl::unexpected(connected.error());
    }
    return std::unique_ptr<Stream>(std::move(stream));
  }

  static Result<void, DeviceLayerError> fail_errno(const char* what) {
    return tl::unexpected(
        DeviceLayerError::backend(std::string(what) + ": " + std::strerror(errno)));
  }

  // Runs with the lock held and the loop's thread started. A server that cannot be reached gives
  // the unavailable error, which callers can tell from the backend errors of later steps.
  Result<void, DeviceLayerError> connect_locked() {
    core_ = session_->core = pw_context_connect(context_, nullptr, 0);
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
      events.global_remove = &PipeWireConnection::on_global_remove;
      return events;
    }();
    // No global is missed between getting the registry and this line: events are dispatched on the
    // loop's thread, which cannot proceed until the lock is given up.
    pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);
    // The first round trip lists the globals; the second the default-device metadata bound
    // while listing.
    if (auto listed = round_trip(); !listed) return listed;
    // The infos of the nodes bound during the first trip also arrive by the end of this one.
    auto settled = round_trip();
    // What the server reports later would race with the readers of the lists.
    listed_ = true;
    return settled;
  }

  // Sends a sync and waits for its done event. The server answers in order, so events caused by
  // earlier requests have been handled by then. The lock must be held: the timed wait releases it
  // while sleeping and takes it back.
  Result<void, DeviceLayerError> round_trip() {
    // Cleared before each sync, as the previous trip left it true and the wait would end at once.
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
    // The sequence number must match, so a late answer to an earlier sync does not end the current
    // wait.
    if (id == PW_ID_CORE && seq == self->pending_) {
      self->done_ = true;
      pw_thread_loop_signal(self->loop_, false);
    }
  }

  // Errors on objects other than the core are dropped. During the listing the text is stored and
  // round_trip woken to return it; afterwards no one waits there, so the streams are told instead.
  // `res` is a negative errno.
  static void on_error(void* data, std::uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE) return;
    const std::string text = message ? message : std::strerror(-res);
    if (self->listed_) {
      // Once streams run, the first server error goes to each of them; they restart on it.
      auto& session = *self->session_;
      if (session.server_error_reported) return;
      session.server_error_reported = true;
      for (const auto& entry : session.streams) {
        (*entry.error)(StreamError{StreamErrorKind::Other, "PipeWire server error: " + text});
      }
      return;
    }
    self->error_ = "PipeWire error: " + text;
    pw_thread_loop_signal(self->loop_, false);
  }

  // A device node that goes away fails the streams on it, once each; the server would
  // otherwise move them elsewhere or leave them waiting without a word.
  static void on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<PipeWireConnection*>(data);
    // Ids of other objects, such as ports and links, are not in the map and end here.
    const auto found = self->node_names_.find(id);
    if (found == self->node_names_.end()) return;
    // Moved out before the erase, because the loop below still compares with it.
    const std::string name = std::move(found->second);
    self->node_names_.erase(found);
    self->added_.erase(id);
    // The callback runs while the list is being walked, so it must not destroy a stream from
    // within: that would erase an entry under the loop.
    for (auto& entry : self->session_->streams) {
      if (entry.target != name || entry.device_lost) continue;
      entry.device_lost = true;
      (*entry.error)(StreamError{StreamErrorKind::Other, "audio device removed: " + name});
    }
  }

  // Called for each object the server announces. Names of nodes are recorded at any time, for
  // on_global_remove; full entries in nodes_ are made only during the listing.
  static void on_global(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                        const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* node_name = lookup(props, PW_KEY_NODE_NAME);
      if (node_name != nullptr) self->node_names_[id] = node_name;
      if (self->listed_ && node_name != nullptr) {
        // Plugged in after the listing: kept for a watch set later, told to one set now.
        if (const auto direction = device_direction(lookup(props, PW_KEY_MEDIA_CLASS))) {
          self->added_[id] = AddedNode{*direction, node_name};
          if (self->added_watch_) self->added_watch_(*direction, node_name);
        }
      }
    }
    // The code below appends to nodes_, which devices reads without the lock, so it must not run
    // after the listing.
    if (self->listed_) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* name = lookup(props, PW_KEY_NODE_NAME);
      const auto direction = device_direction(lookup(props, PW_KEY_MEDIA_CLASS));
      if (name == nullptr || !direction) return;
      const char* description = lookup(props, PW_KEY_NODE_DESCRIPTION);
      Node node{*direction, name,
                description ? std::optional<std::string>(description) : std::nullopt};
      self->nodes_.push_back(std::move(node));
      // The node's format is in its info, not in the global's properties.
      auto& bound = self->bound_.emplace_back();
      bound.owner = self;
      // An index rather than a pointer, because nodes_ is a vector and may move its elements as it
      // grows.
      bound.index = self->nodes_.size() - 1;
      bound.proxy =
          static_cast<pw_node*>(pw_registry_bind(self->registry_, id, type, PW_VERSION_NODE, 0));
      // If binding fails, the node stays listed with its preset format.
      if (bound.proxy != nullptr) {
        static const pw_node_events node_events = [] {
          pw_node_events events{};
          events.version = PW_VERSION_NODE_EVENTS;
          events.info = &PipeWireConnection::on_node_info;
          return events;
        }();
        pw_node_add_listener(bound.proxy, &bound.listener, &node_events, &bound);
      }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && self->metadata_ == nullptr) {
      const char* metadata_name = lookup(props, PW_KEY_METADATA_NAME);
      // A server can have several metadata objects; the one named "default" carries the default
      // devices.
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

  // User data of one node's info listener: it leads from the event back to the connection and the
  // entry to update.
  struct BoundNode {
    PipeWireConnection* owner = nullptr;
    std::size_t index = 0;
    pw_node* proxy = nullptr;
    spa_hook listener{};
  };

  // Both properties are optional text, and a missing one leaves the present value: audio.channels
  // "6" alone changes the channels to 6 and keeps 48000 Hz.
  static void on_node_info(void* data, const pw_node_info* info) {
    auto* bound = static_cast<BoundNode*>(data);
    if (bound->owner->listed_) return;
    auto& node = bound->owner->nodes_[bound->index];
    if (const char* channels = lookup(info->props, PW_KEY_AUDIO_CHANNELS)) {
      node.channels = static_cast<std::uint16_t>(std::strtoul(channels, nullptr, 10));
    }
    if (const char* rate = lookup(info->props, PW_KEY_AUDIO_RATE)) {
      node.rate = static_cast<std::uint32_t>(std::strtoul(rate, nullptr, 10));
    }
  }

  // Called for each metadata property. These two keys name the defaults in force; the
  // "default.configured" ones, which hold the user's choice, are ignored. A null key means that
  // properties were cleared and is ignored too.
  static int on_property(void* data, std::uint32_t /*subject*/, const char* key,
                         const char* /*type*/, const char* value) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (key == nullptr || self->listed_) return 0;
    if (std::strcmp(key, "default.audio.sink") == 0) self->default_sink_ = json_name(value);
    if (std::strcmp(key, "default.audio.source") == 0) self->default_source_ = json_name(value);
    return 0;
  }

  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  // This and the next two repeat the session's pointers for short access; the session owns and
  // frees them.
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
  // Set by on_error during the listing and not cleared, so a later round trip fails as well.
  std::optional<std::string> error_;
  bool listed_ = false;  // set, under the loop's lock, once connect has read the lists
  std::vector<Node> nodes_;
  std::list<BoundNode> bound_;                       // stable addresses for the listeners
  std::map<std::uint32_t, std::string> node_names_;  // every node's name by id, kept current
  struct AddedNode {
    Direction direction;
    std::string name;
  };
  std::map<std::uint32_t, AddedNode> added_;  // device nodes added since the listing, still there
  DeviceAdded added_watch_;
  std::optional<std::string> default_sink_;
  std::optional<std::string> default_source_;
  std::optional<std::string> next_stream_;
  std::uint8_t next_kind_ = 0;
};

}  // namespace

// call_once also makes other threads wait until the first call has finished, so none goes on with
// a half-initialized library.
void init_pipewire_once() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The cast comes before the addition; widening the finished sum would be too late. A chunk that
// ends exactly at max_size is inside.
bool chunk_inside(std::uint32_t offset, std::uint32_t size, std::uint32_t max_size) {
  return static_cast<std::uint64_t>(offset) + size <= max_size;
}

// On failure the connection is destroyed on return, which undoes whatever open had set up.
Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_pipewire() {
  auto connection = std::make_unique<PipeWireConnection>();
  if (auto opened = connection->open(); !opened) return tl::unexpected(opened.error());
  return std::unique_ptr<AudioConnection>(std::move(connection));
}

}  // namespace marvek::media_worker::host

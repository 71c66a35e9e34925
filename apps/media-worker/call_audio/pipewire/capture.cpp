/*
 * Runs one audio share on a PipeWire main loop: start builds the connection, stream and listeners,
 * run_capture blocks in the loop, and the Capture destructor takes it all apart. Audio goes from
 * on_process through copy_chunk into the ring. Registry and info events go to the mirror, whose
 * notifier relinks and quits the loop once a stop reason is set. A stop from another thread
 * arrives as a byte on a pipe that on_stop handles inside the loop. Success is reported before the
 * loop runs; a failure or an end reason only after teardown.
 */
#include "media-worker/call_audio/pipewire/capture.hpp"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "media-worker/call_audio/pipewire/mirror.hpp"
#include "media-worker/host/pipewire.hpp"

namespace marvek::media_worker::call_audio::pipewire {

void StopSender::send() {
  // The count goes up before the byte is written, both under the mutex, so a receiver woken by the
  // byte waits for the lock and then finds the count already raised.
  std::lock_guard lock(state_->mutex);
  ++state_->queued;
  const std::uint8_t byte = 1;
  (void)write_all(state_->pipe.write.get(), std::span(&byte, 1));
}

std::size_t StopReceiver::take() {
  std::array<std::uint8_t, 64> bytes{};
  // Drains until a read fails or comes back short: 70 waiting bytes take reads of 64 and 6. After
  // exactly 64 bytes another read is needed, and it cannot hang because stop_channel made this end
  // non-blocking.
  while (true) {
    auto got = read_some(state_->pipe.read.get(), bytes);
    if (!got || *got < bytes.size()) break;
  }
  std::lock_guard lock(state_->mutex);
  // The count is the answer, not the bytes read. A send between the drain and this lock is counted
  // here but leaves its byte behind, so the next wake finds 0 messages.
  const std::size_t queued = std::exchange(state_->queued, 0);
  // Set once and kept, so later calls that find an empty queue do not forget the stop.
  if (queued > 0) stopped_ = true;
  return queued;
}

bool StopReceiver::stop_requested() {
  (void)take();
  // The take() before this also catches a stop sent after the loop had ended, when no handler runs
  // any more.
  return stopped_;
}

Result<std::pair<StopSender, StopReceiver>, std::string> stop_channel() {
  auto state = std::make_shared<StopState>();
  auto pipe = make_pipe();
  if (!pipe) return fail(pipe.error().message());
  state->pipe = std::move(*pipe);
  // The current flags are read first so that adding O_NONBLOCK keeps the others. Only the read end
  // changes; take() relies on it to end its drain.
  const int flags = ::fcntl(state->pipe.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(state->pipe.read.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(std::string(std::strerror(errno)));
  }
  // Both halves share one StopState, so the pipe stays open until the last sender or receiver is
  // gone.
  return std::pair{StopSender(state), StopReceiver(state)};
}

std::size_t copy_chunk(const void* data, std::uint32_t offset, std::uint32_t size,
                       std::uint32_t max_size, reference::RingProducer<float>& ring) noexcept {
  // The range is checked before any pointer arithmetic. Offset 16 with size 1,920 needs a block of
  // at least 1,936 bytes.
  if (data == nullptr || !host::chunk_inside(offset, size, max_size) || size < 4) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data) + offset;
  // Whole samples only: 7 bytes give 1 sample and the last 3 bytes are ignored.
  const std::size_t count = size / 4;
  for (std::size_t i = 0; i < count; ++i) {
    float sample = 0.0F;
    // Copied bytewise because the offset need not be a multiple of 4, and reading a float through
    // a misaligned pointer is undefined.
    std::memcpy(&sample, bytes + i * 4, 4);
    (void)ring.push(sample);  // a full ring drops it; the next one may fit
  }
  // Counts the samples offered to the ring, including those a full ring dropped.
  return count;
}

namespace {

// A null dict gives an empty list, and items with a null key or value are skipped, since text
// cannot be built from a null pointer.
std::vector<Prop> props_of(const spa_dict* dict) {
  std::vector<Prop> props;
  if (dict == nullptr) return props;
  props.reserve(dict->n_items);
  const spa_dict_item* item = nullptr;
  spa_dict_for_each(item, dict) {
    if (item->key != nullptr && item->value != nullptr) props.push_back({item->key, item->value});
  }
  return props;
}

// A proxy of ours with an optional info listener; PipeWire may destroy the proxy first (on a
// disconnection), which the destroy event notes.
class PwProxy final : public Proxy {
 public:
  PwProxy(pw_proxy* proxy, InfoListener listener) : proxy_(proxy), listener_(std::move(listener)) {
    // PipeWire keeps a pointer to the event table, so it must outlive the hook; one static table
    // serves every proxy.
    static const pw_proxy_events events = [] {
      pw_proxy_events e{};
      e.version = PW_VERSION_PROXY_EVENTS;
      e.destroy = [](void* data) {
        auto* self = static_cast<PwProxy*>(data);
        self->unhook();
        // Tells the destructor that PipeWire has already destroyed the proxy, so it is not
        // destroyed twice.
        self->proxy_ = nullptr;
      };
      return e;
    }();
    pw_proxy_add_listener(proxy_, &proxy_hook_, &events, this);
  }
  ~PwProxy() override {
    if (proxy_ == nullptr) return;
    pw_proxy* proxy = proxy_;
    // Unhooked first, so the destroy event that pw_proxy_destroy raises does not come back into
    // this half-destroyed object.
    unhook();
    proxy_ = nullptr;
    pw_proxy_destroy(proxy);
  }

  // The cast below is unchecked, so the proxy must really be a client; bind() compares the type
  // name before calling this.
  void listen_client() {
    static const pw_client_events events = [] {
      pw_client_events e{};
      e.version = PW_VERSION_CLIENT_EVENTS;
      e.info = [](void* data, const pw_client_info* info) {
        // Info events also come for changes other than properties; those carry nothing the
        // listener needs and would only cause a needless relink.
        if (info == nullptr || (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) == 0) return;
        static_cast<PwProxy*>(data)->deliver(info->props);
      };
      return e;
    }();
    pw_client_add_listener(reinterpret_cast<pw_client*>(proxy_), &info_hook_, &events, this);
    info_hooked_ = true;
  }
  void listen_node() {
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = [](void* data, const pw_node_info* info) {
        if (info == nullptr || (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
        static_cast<PwProxy*>(data)->deliver(info->props);
      };
      return e;
    }();
    pw_node_add_listener(reinterpret_cast<pw_node*>(proxy_), &info_hook_, &events, this);
    info_hooked_ = true;
  }

 private:
  void deliver(const spa_dict* dict) {
    if (dict == nullptr || !listener_) return;
    const auto props = props_of(dict);
    // The listener may drop this proxy (through the graph); keep the callable alive.
    const InfoListener listener = listener_;
    listener(props);
  }
  // Runs once per object: either from the destroy event, which clears proxy_, or from the
  // destructor, which returns early when proxy_ is null. Link proxies never add the info hook,
  // hence the flag.
  void unhook() {
    if (info_hooked_) spa_hook_remove(&info_hook_);
    info_hooked_ = false;
    spa_hook_remove(&proxy_hook_);
  }

  pw_proxy* proxy_;
  InfoListener listener_;
  spa_hook proxy_hook_{};
  spa_hook info_hook_{};
  bool info_hooked_ = false;
};

// A proxy without a type name counts as a mismatch.
bool is_type(void* proxy, const char* type) {
  std::uint32_t version = 0;
  const char* actual = pw_proxy_get_type(static_cast<pw_proxy*>(proxy), &version);
  return actual != nullptr && std::strcmp(actual, type) == 0;
}

class PwServer final : public Server {
 public:
  PwServer(pw_core* core, pw_registry* registry, pw_stream* stream)
      : core_(core), registry_(registry), stream_(stream) {}

  ProxyPtr bind(std::uint32_t id, ObjectType type, InfoListener listener) override {
    const char* interface =
        type == ObjectType::Client ? PW_TYPE_INTERFACE_Client : PW_TYPE_INTERFACE_Node;
    void* raw = pw_registry_bind(registry_, id, interface, 3, 0);
    if (raw == nullptr) return nullptr;
    if (!is_type(raw, interface)) {
      // No PwProxy owns the raw proxy yet, so it has to be destroyed by hand here.
      pw_proxy_destroy(static_cast<pw_proxy*>(raw));
      return nullptr;
    }
    auto proxy = std::make_unique<PwProxy>(static_cast<pw_proxy*>(raw), std::move(listener));
    if (type == ObjectType::Client) {
      proxy->listen_client();
    } else {
      proxy->listen_node();
    }
    return proxy;
  }
  void destroy_global(std::uint32_t id) override { pw_registry_destroy(registry_, id); }
  ProxyPtr create_link(Props props) override {
    pw_properties* properties = pw_properties_new(nullptr, nullptr);
    if (properties == nullptr) return nullptr;
    for (const auto& p : props) {
      // The temporary strings supply the terminating null that the C call needs; pw_properties_set
      // copies both texts.
      pw_properties_set(properties, std::string(p.key).c_str(), std::string(p.value).c_str());
    }
    void* raw = pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, 3,
                                      &properties->dict, 0);
    // Freed before the result is looked at, so that all three exits below release the properties.
    pw_properties_free(properties);
    if (raw == nullptr) return nullptr;
    if (!is_type(raw, PW_TYPE_INTERFACE_Link)) {
      pw_proxy_destroy(static_cast<pw_proxy*>(raw));
      return nullptr;
    }
    // No info listener for links: only the destroy event is followed. Dropping the returned object
    // destroys the proxy, and with it a link made with linger off.
    return std::make_unique<PwProxy>(static_cast<pw_proxy*>(raw), nullptr);
  }
  // Asked again at each relink instead of being stored, because the stream gets its node id only
  // after the server has made the node.
  std::uint32_t capture_node() override { return pw_stream_get_node_id(stream_); }

 private:
  pw_core* core_;
  pw_registry* registry_;
  pw_stream* stream_;
};

ObjectType object_type(const char* type) {
  if (type == nullptr) return ObjectType::Other;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) return ObjectType::Client;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) return ObjectType::Node;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) return ObjectType::Port;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) return ObjectType::Link;
  return ObjectType::Other;
}

// Everything the loop's callbacks reach, torn down in reverse order of making.
struct Capture {
  pw_main_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_source* stop_source = nullptr;
  spa_hook core_hook{};
  spa_hook registry_hook{};
  // The stream has two hooks because its callbacks take different data: on_process gets the small
  // ProcessData, on_state_changed the whole Capture.
  spa_hook process_hook{};
  spa_hook state_hook{};
  bool core_hooked = false;
  bool registry_hooked = false;
  bool stream_hooked = false;

  GraphPtr graph = std::make_shared<ShareGraph>();
  std::unique_ptr<PwServer> server;
  NotifierPtr notifier;
  StopReceiver* stop = nullptr;

  struct ProcessData {
    pw_stream* stream = nullptr;
    reference::RingProducer<float>* ring = nullptr;
  } process;

  Capture() = default;
  // PipeWire's listener lists hold the addresses of the hooks, and the callbacks hold a pointer to
  // this object, so it must stay where it was made.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    // The hooks go first, so that no registry or core event raised during teardown reaches a graph
    // or server that is going away.
    if (registry_hooked) spa_hook_remove(&registry_hook);
    if (core_hooked) spa_hook_remove(&core_hook);
    // Info listeners lock both the notifier and the graph, so from here on they do nothing while
    // the proxies are being destroyed.
    notifier.reset();
    graph.reset();  // our proxies and links go while the core still exists
    if (stream != nullptr) {
      if (stream_hooked) {
        // Removed before the stream, so a state change caused by destroying it is not taken for a
        // refusal.
        spa_hook_remove(&process_hook);
        spa_hook_remove(&state_hook);
      }
      pw_stream_destroy(stream);
    }
    if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (core != nullptr) pw_core_disconnect(core);
    // The source belongs to the loop, so it has to go before the loop, which is destroyed last.
    if (stop_source != nullptr) pw_loop_destroy_source(pw_main_loop_get_loop(loop), stop_source);
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_main_loop_destroy(loop);
  }

  void quit() { pw_main_loop_quit(loop); }
};

void on_process(void* data) {
  auto* process = static_cast<Capture::ProcessData*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(process->stream);
  if (buffer == nullptr) return;
  spa_buffer* spa = buffer->buffer;
  if (spa != nullptr && spa->n_datas > 0 && spa->datas[0].chunk != nullptr) {
    // The negotiated format is interleaved, so the first data block holds both channels.
    const spa_data& d = spa->datas[0];
    (void)copy_chunk(d.data, d.chunk->offset, d.chunk->size, d.maxsize, *process->ring);
  }
  // A dequeued buffer goes back even when it held nothing usable; otherwise the stream would run
  // out of buffers.
  pw_stream_queue_buffer(process->stream, buffer);
}

void on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state state,
                      const char* /*error*/) {
  if (state != PW_STREAM_STATE_ERROR) return;
  auto* capture = static_cast<Capture*>(data);
  // The reason is set before quitting, because run_capture reads it from the graph once the loop
  // returns.
  if (capture->graph) capture->graph->stop(kRefused);
  capture->quit();
}

void on_core_error_event(void* data, std::uint32_t id, int /*seq*/, int res,
                         const char* /*message*/) {
  auto* capture = static_cast<Capture*>(data);
  if (capture->graph && on_core_error(*capture->graph, id, res)) capture->quit();
}

void on_global_event(void* data, std::uint32_t id, std::uint32_t /*permissions*/, const char* type,
                     std::uint32_t /*version*/, const spa_dict* dict) {
  auto* capture = static_cast<Capture*>(data);
  const auto props = props_of(dict);
  Global global{id, object_type(type), std::nullopt};
  // A null dict leaves the properties unset, and on_global then records nothing; an empty dict is
  // still passed on.
  if (dict != nullptr) global.props = Props(props);
  on_global(capture->graph, *capture->server, global, capture->notifier);
}

void on_global_remove_event(void* data, std::uint32_t id) {
  auto* capture = static_cast<Capture*>(data);
  on_global_remove(capture->graph, id, capture->notifier);
}

void on_stop(void* data, int /*fd*/, std::uint32_t /*mask*/) {
  auto* capture = static_cast<Capture*>(data);
  // A wake with no counted message comes from a byte whose message an earlier take() already
  // counted, so the loop goes on.
  if (capture->stop->take() > 0) capture->quit();
}

// Sets everything up; the failure text for the report otherwise.
std::optional<std::string_view> start(Capture& c, CaptureInputs& inputs) {
  // Each early return leaves what was made so far in c, whose destructor frees it. Both c and
  // inputs must outlive the loop, as the callbacks keep their addresses.
  host::init_pipewire_once();
  c.loop = pw_main_loop_new(nullptr);
  if (c.loop == nullptr) return kNeedsPipeWire;
  c.context = pw_context_new(pw_main_loop_get_loop(c.loop), nullptr, 0);
  if (c.context == nullptr) return kNeedsPipeWire;
  c.core = pw_context_connect(c.context, nullptr, 0);
  if (c.core == nullptr) return kNeedsPipeWire;
  c.registry = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
  if (c.registry == nullptr) return kNeedsPipeWire;

  c.stop = &inputs.stop;
  // The false leaves closing the descriptor to the stop channel, which still uses it after the
  // loop is gone.
  c.stop_source = pw_loop_add_io(pw_main_loop_get_loop(c.loop), inputs.stop.fd(), SPA_IO_IN, false,
                                 on_stop, &c);
  if (c.stop_source == nullptr) return kNeedsPipeWire;

  // Autoconnect is off so that the session manager does not pick a source; the links come from
  // reconcile_links alone.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_NAME,
      "Shared audio", PW_KEY_NODE_NAME, "marvek-shared-audio", PW_KEY_APP_NAME, "Marvek",
      PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  if (props == nullptr) return kNeedsPipeWire;
  c.stream = pw_stream_new(c.core, "Shared audio", props);  // takes the properties
  if (c.stream == nullptr) return kNeedsPipeWire;

  static const pw_stream_events state_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state_changed;
    return e;
  }();
  static const pw_stream_events process_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = on_process;
    return e;
  }();
  c.process = {c.stream, &inputs.samples};
  pw_stream_add_listener(c.stream, &c.state_hook, &state_events, &c);
  pw_stream_add_listener(c.stream, &c.process_hook, &process_events, &c.process);
  c.stream_hooked = true;

  // The built format points into this buffer, so it must stay alive until pw_stream_connect has
  // read it.
  std::array<std::uint8_t, 1024> pod{};
  spa_pod_builder builder =
      SPA_POD_BUILDER_INIT(pod.data(), static_cast<std::uint32_t>(pod.size()));
  spa_audio_info_raw info{};
  // copy_chunk depends on this format: 4-byte floats, left and right in turn. One second is 48,000
  // × 2 = 96,000 samples.
  info.format = SPA_AUDIO_FORMAT_F32_LE;
  info.flags = 0;
  info.rate = 48'000;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* param = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
  if (param == nullptr || !spa_pod_is_object(param)) return kUnavailable;
  // MAP_BUFFERS makes the block's data pointer readable in on_process. Without the realtime flag,
  // on_process runs on this loop's thread, like the other callbacks.
  if (pw_stream_connect(c.stream, PW_DIRECTION_INPUT, PW_ID_ANY, PW_STREAM_FLAG_MAP_BUFFERS, &param,
                        1) < 0) {
    return kNeedsPipeWire;
  }

  c.server = std::make_unique<PwServer>(c.core, c.registry, c.stream);
  // The callback refers to c, so the destructor drops the notifier while c's members are still
  // there.
  c.notifier = std::make_shared<Notifier>([&c] {
    if (relink(*c.graph, *c.server)) c.quit();
  });
  static const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = on_core_error_event;
    return e;
  }();
  pw_core_add_listener(c.core, &c.core_hook, &core_events, &c);
  c.core_hooked = true;
  static const pw_registry_events registry_events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = on_global_event;
    e.global_remove = on_global_remove_event;
    return e;
  }();
  // Comes after the server and notifier are made, because the first announcement already uses
  // both.
  pw_registry_add_listener(c.registry, &c.registry_hook, &registry_events, &c);
  c.registry_hooked = true;
  return std::nullopt;
}

}  // namespace

void run_capture(CaptureInputs inputs) {
  std::optional<std::string> failure;
  std::optional<std::string> reason;
  {
    // The inner scope ends the capture before anything below is sent, so the reason is moved out
    // of the graph first.
    Capture capture;
    if (auto failed = start(capture, inputs)) {
      failure.emplace(*failed);
    } else {
      (void)inputs.report.send(std::nullopt);
      { auto released = std::move(inputs.report); }
      pw_main_loop_run(capture.loop);
      reason = std::move(capture.graph->stop_reason);
    }
  }  // torn down: our links are gone before anyone hears of the end
  // The ring's producer is released before the report, so whoever receives the failure text finds
  // the writing side already gone.
  if (failure) {
    { auto released = std::move(inputs.samples); }
    (void)inputs.report.send(std::move(failure));
    return;
  }
  // A share ended by the stop channel alone has no reason, and nothing is sent for it.
  if (reason) {
    send_capture_ended(inputs.inbox, inbox::CaptureEnded{std::move(*reason), inputs.generation},
                       [&inputs] { return inputs.stop.stop_requested(); });
  }
}

}  // namespace marvek::media_worker::call_audio::pipewire

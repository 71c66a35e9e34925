/*
 * Records and plays audio through a PulseAudio server on libpulse's threaded main loop. A
 * connection is opened first: it connects a context, takes a listing of the defaults, sinks and
 * sources, then subscribes to changes. Devices are copies made from that listing, and a stream
 * reaches its device by name. Streams are connected corked and carry samples once played.
 * Callbacks run on the loop's thread with its lock held; the calling threads take the same lock
 * and sleep until a callback signals. Later events change only the shared session, which lives
 * until the connection and its last stream are gone.
 */
#include "media-worker/host/pulse.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media-worker/host/instants.hpp"

namespace marvek::media_worker::host {

namespace {

struct Node {
  Direction direction;
  std::string name;
  std::optional<std::string> description;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48'000;
};

class PulseStream;

// The main loop and context, shared by the connection and its streams so that a stream never
// outlives the loop it runs on.
struct Session {
  // Null until the connection opens; the destructors of the session and the connection take null
  // as "nothing was started".
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // The microphones opened on the server's default source; touched only with the loop locked.
  std::vector<PulseStream*> on_default;
  // The sinks and sources added since the listing and still there, by direction and index, and
  // who is told of them; both under the loop's lock.
  std::map<std::pair<Direction, std::uint32_t>, std::string> added;
  DeviceAdded added_watch;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Runs when the last holder lets go, so it also meets a half-opened session: a loop without a
  // context is valid here. The state callback is cleared first because disconnecting changes the
  // state and would call it. The lock has to be released before the stop, which joins the loop's
  // thread: that thread needs the lock to finish. The loop is freed last, since the context runs
  // on its API.
  ~Session() {
    if (loop == nullptr) return;
    pa_threaded_mainloop_lock(loop);
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // The context keeps only its latest error, so read this with the loop locked and before another
  // call on the context can replace it.
  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }
};

// Holds the loop's lock for a scope. libpulse forbids taking it on the loop's own thread, so
// nothing that makes one of these (playing or destroying a stream, setting the watch) may be
// called from inside a stream or device callback.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Waits, with the loop locked, until the operation is done.
void wait_for(pa_threaded_mainloop* loop, pa_operation* operation) {
  // A null operation could not be started and counts as done, so the caller goes on with what it
  // has.
  if (operation == nullptr) return;
  // The wait gives up the lock while it sleeps and wakes for any signal on the loop, so the state
  // is checked again each time. It relies on the operation's callback calling signal_loop; without
  // that this thread could sleep on after the answer came.
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(loop);
  }
  pa_operation_unref(operation);
}

// The 0 means the loop's thread does not wait for the woken one. That one gets the lock back only
// when the loop lets go of it, after the callback has returned, and so finds the finished state.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// The formats are the little-endian ones whatever the host. A format outside the four gives
// nothing, which connect turns into an error before it creates a stream.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    default:
      return std::nullopt;
  }
}

// One recording or playback stream. libpulse holds its bare address as callback data, hence no
// copies. The order is construct, connect, then play; connect is called once. Only the data
// callback of its own direction is set: libpulse asks a recording to read and a playback to write,
// so the null one is not reached.
class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Session> session, Direction direction, InputData input,
              OutputData output, ErrorCallback error)
      : session_(std::move(session)),
        direction_(direction),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {}
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  ~PulseStream() override {
    // Connect never got as far as creating the stream, so there is nothing registered and no lock
    // to take.
    if (stream_ == nullptr) return;
    Locked lock(session_->loop);
    // Under the lock, leaving the list and clearing the callbacks happens as one step for the
    // loop's thread: afterwards neither a default change nor libpulse can reach this object. The
    // callbacks go before the disconnect, which would otherwise report the end of the stream as an
    // error.
    std::erase(session_->on_default, this);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Result<void, DeviceLayerError> connect(const std::string& device, bool on_default,
                                         const std::string& name, const StreamConfig& config,
                                         std::optional<std::uint32_t> buffer_frames) {
    device_ = device;
    const auto format = pulse_format(config.format);
    if (!format) {
      return tl::unexpected(
          DeviceLayerError::backend(std::string("PulseAudio has no sample format ") +
                                    std::string(format_name(config.format))));
    }
    const pa_sample_spec spec{*format, config.rate, static_cast<std::uint8_t>(config.channels)};
    if (pa_sample_spec_valid(&spec) == 0) {
      return tl::unexpected(DeviceLayerError::backend("PulseAudio refused the stream format"));
    }
    // A frame is one sample for each channel: stereo f32 is 2 * 4 = 8 bytes.
    frame_bytes_ = pa_frame_size(&spec);
    channels_ = config.channels;

    // Held to the end of the function, apart from the waits below, so no callback sees the stream
    // half set up.
    Locked lock(session_->loop);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    stream_ = pa_stream_new_with_proplist(session_->context, name.c_str(), &spec, nullptr, props);
    pa_proplist_free(props);
    if (stream_ == nullptr) {
      return tl::unexpected(
          DeviceLayerError::backend("cannot create the stream: " + session_->error_text()));
    }
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::on_xrun, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_xrun, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);

    pa_buffer_attr attr{};
    // The largest unsigned value leaves a field to the server. These stay in force where no buffer
    // size is given, except for the prebuffer, which is set to 0 further down.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    if (buffer_frames) {
      // With 480 frames of stereo f32 this is 480 * 8 = 3840 bytes, the size of one fragment or
      // request. The playback target below is then 15360 bytes, 1920 frames or 40 ms at 48 kHz.
      const auto bytes = static_cast<std::uint32_t>(*buffer_frames * frame_bytes_);
      attr.fragsize = bytes;
      attr.minreq = bytes;
      // Four callbacks of headroom: less starves a sink that renders in large blocks.
      attr.tlength = 4 * bytes;
    }
    // The fill always writes (silence when it has nothing), so playback starts at once and is
    // never held back until a prebuffer fills.
    attr.prebuf = 0;
    // A recording asks the source for fragments of the buffer size; playback keeps the sink's
    // own latency and only bounds what the stream holds. A stream stays on its device, so that
    // the device going away ends it instead of moving it elsewhere unannounced.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
        PA_STREAM_DONT_MOVE | (direction_ == Direction::Input ? PA_STREAM_ADJUST_LATENCY : 0));
    // A negative result means the request could not even be made. Zero only says it is on its way;
    // whether the server accepts it shows in the stream's state below.
    const int connected =
        direction_ == Direction::Input
            ? pa_stream_connect_record(stream_, device.c_str(), &attr, flags)
            : pa_stream_connect_playback(stream_, device.c_str(), &attr, flags, nullptr, nullptr);
    if (connected < 0) {
      return tl::unexpected(
          DeviceLayerError::backend("cannot connect the stream: " + session_->error_text()));
    }
    // Each state change signals the loop through on_state. The state is read before the first
    // wait, so a change that has already happened is not slept through.
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        return tl::unexpected(
            DeviceLayerError::backend("cannot connect the stream: " + session_->error_text()));
      }
      pa_threaded_mainloop_wait(session_->loop);
    }
    // Until here a failure is returned to the caller; from here on it goes to the error callback.
    // Setting this earlier would report a failed connect twice.
    ready_ = true;
    // Only the microphone follows: a change of the default speakers would restart the whole
    // audio session, the microphone with it, for a stream that plays on where it is.
    if (on_default && direction_ == Direction::Input) session_->on_default.push_back(this);
    return {};
  }

  // The default source is now `current`: a microphone opened on the default that was another
  // source ends, as one whose device went away does, and is opened again on the new one. It
  // never moves by itself, so this is how "the default" is followed, also back from the stand-in
  // the server chose while the device was gone.
  void default_now(const std::string& current) {
    // A stream not yet ready or already failed is left alone, and an empty name means that the
    // server has no default source to follow. Opened on "mic_a", a change to "mic_a" does nothing
    // and a change to "mic_b" ends it.
    if (!ready_ || failed_ || current.empty() || current == device_) return;
    // Set before the callback, so that this stream reports its end once, even if the server kills
    // it afterwards. The stream stays connected and goes on delivering samples until its owner
    // drops it.
    failed_ = true;
    error_(StreamError{StreamErrorKind::Other, "the default device changed to " + current});
  }

  // Connect leaves the stream corked, so no samples flow before this. It blocks until the server
  // has answered.
  Result<void, DeviceLayerError> play() override {
    Locked lock(session_->loop);
    pa_operation* operation = pa_stream_cork(stream_, 0, &PulseStream::on_success, session_.get());
    if (operation == nullptr) {
      return tl::unexpected(
          DeviceLayerError::backend("cannot start the stream: " + session_->error_text()));
    }
    wait_for(session_->loop, operation);
    return {};
  }

 private:
  static void on_success(pa_stream* /*stream*/, int /*success*/, void* data) {
    signal_loop(static_cast<Session*>(data)->loop);
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const auto state = pa_stream_get_state(stream);
    // A stream killed by the server (its device gone) fails once it was running.
    if (self->ready_ && !PA_STREAM_IS_GOOD(state) && !self->failed_) {
      self->failed_ = true;
      self->error_(StreamError{StreamErrorKind::Other,
                               "PulseAudio stream ended: " + self->session_->error_text()});
    }
    signal_loop(self->session_->loop);
  }

  // Serves both underflow and overflow. The stream goes on afterwards, so failed_ is left alone
  // and every xrun is reported.
  static void on_xrun(pa_stream* /*stream*/, void* data) {
    static_cast<PulseStream*>(data)->error_(StreamError{StreamErrorKind::Xrun, "buffer xrun"});
  }

  static void on_moved(pa_stream* /*stream*/, void* data) {
    static_cast<PulseStream*>(data)->error_(
        StreamError{StreamErrorKind::Rerouted, "stream moved to another device"});
  }

  // The stream's latency in ns, 0 while unknown.
  std::int64_t latency_ns() const {
    pa_usec_t usec = 0;
    int negative = 0;
    // Fails until the first timing data has come from the server; the instants then fall back to
    // the time of the callback.
    if (pa_stream_get_latency(stream_, &usec, &negative) != 0) return 0;
    // libpulse gives the size and the sign apart. The latency can be negative when recording a
    // sink's monitor, where samples arrive before they are heard: 1500 us with the sign set
    // becomes -1500000 ns, and on_read then dates the samples 1.5 ms after now.
    const auto ns = static_cast<std::int64_t>(usec) * 1'000;
    return negative != 0 ? -ns : ns;
  }

  static void on_read(pa_stream* stream, std::size_t /*bytes*/, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* samples = nullptr;
    std::size_t bytes = 0;
    // Several fragments may be waiting for one callback; all of them are taken.
    while (pa_stream_readable_size(stream) > 0) {
      // Zero bytes means an empty buffer. There is nothing to drop then, and libpulse treats a
      // drop without a fragment as an error, so this returns instead of going on.
      if (pa_stream_peek(stream, &samples, &bytes) < 0 || bytes == 0) return;
      // A hole (no data) is dropped unread.
      if (samples != nullptr) {
        const auto now = steady_ns();
        // The count is in samples over all channels, not in frames: 3840 bytes of stereo f32 are
        // 3840 / (8 / 2) = 960 samples. The second instant is when they were recorded, the latency
        // before now.
        self->input_(
            samples, bytes / (self->frame_bytes_ / self->channels_),
            reference::CallbackInstants{instant_at(now), instant_at(now - self->latency_ns())});
      }
      // Peeking returns the same fragment until it is dropped. The samples belong to libpulse and
      // are gone after this, so the input callback must be done with them when it returns.
      pa_stream_drop(stream);
    }
  }

  static void on_write(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    // The server may hand out less than it asked for at once; fill all it asked for.
    while (bytes >= self->frame_bytes_) {
      void* buffer = nullptr;
      // Both the wish and the answer: begin_write lowers it to what the buffer holds. Asked for
      // 20000 bytes in 8-byte frames and given 16384, the first round writes 2048 frames and the
      // second the remaining 3616 bytes, 452 frames. Less than one frame left over ends the loop.
      std::size_t size = bytes;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
      const std::size_t frames = size / self->frame_bytes_;
      if (frames == 0) {
        // A buffer that was begun has to be written or cancelled. Going round again instead would
        // not get any further, as no bytes were used up.
        pa_stream_cancel_write(stream);
        return;
      }
      const auto now = steady_ns();
      // The buffer is libpulse's own memory, filled in place. The second instant is when its first
      // frame should be heard, so the latency is added here where recording subtracts it.
      self->output_(buffer, frames * self->channels_,
                    OutputInstants{instant_at(now), instant_at(now + self->latency_ns())});
      if (pa_stream_write(stream, buffer, frames * self->frame_bytes_, nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
        return;
      }
      bytes -= frames * self->frame_bytes_;
    }
  }

  std::shared_ptr<Session> session_;
  Direction direction_;
  InputData input_;
  OutputData output_;
  ErrorCallback error_;
  pa_stream* stream_ = nullptr;
  // The name connected to, which a new default source is compared with.
  std::string device_;
  std::size_t frame_bytes_ = 1;
  std::size_t channels_ = 1;
  // Both flags are written with the loop locked or on its thread. Neither is ever reset: a failed
  // stream is replaced, not revived.
  bool ready_ = false;
  bool failed_ = false;
};

// Holds its own copy of the listed node, so it needs neither the connection nor a server that
// still has the device.
class PulseDevice final : public Device {
 public:
  explicit PulseDevice(Node node, bool server_default = false)
      : node_(std::move(node)), server_default_(server_default) {}
  // True only for a device got from default_device. The same microphone picked out of devices()
  // gives false, and its stream then stays on it when the server's default moves.
  bool follows_default() const override { return server_default_; }
  AudioBackend backend() const override { return AudioBackend::PulseAudio; }
  std::optional<std::string> name() const override { return node_.name; }
  std::optional<std::string> description() const override { return node_.description; }
  Result<StreamConfig, DeviceLayerError> default_config(Direction direction) const override {
    if (direction != node_.direction) {
      return tl::unexpected(DeviceLayerError::backend("the device has no such direction"));
    }
    // The server converts to what the stream asks for: the device's channels and rate as f32.
    return StreamConfig{node_.channels, node_.rate, SampleFormat::F32, std::nullopt};
  }

 private:
  Node node_;
  bool server_default_ = false;
};

// Has to be opened with success before anything else is asked of it. Its listing is never
// refreshed: devices added later go to the session's map and the watch, and are offered as devices
// only by a new connection.
class PulseConnection final : public AudioConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() override {
    // The streams may keep the session going; the watch belongs to the connection.
    if (session_->loop == nullptr) return;
    // The loop's thread calls the watch under this lock, so it is not in the middle of a call here
    // and makes none afterwards.
    Locked lock(session_->loop);
    session_->added_watch = nullptr;
  }

  Result<void, DeviceLayerError> open() {
    auto& s = *session_;
    s.loop = pa_threaded_mainloop_new();
    if (s.loop == nullptr) {
      return tl::unexpected(DeviceLayerError::backend("cannot create the PulseAudio loop"));
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName.data());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId.data());
    s.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s.loop),
                                             kApplicationName.data(), props);
    pa_proplist_free(props);
    if (s.context == nullptr) {
      return tl::unexpected(DeviceLayerError::backend("cannot create the PulseAudio context"));
    }
    // Set before the loop starts, so that no state change goes by without a signal. It is handed
    // the loop alone, which is all it needs.
    pa_context_set_state_callback(s.context, &PulseConnection::on_state, s.loop);
    if (pa_threaded_mainloop_start(s.loop) < 0) {
      return tl::unexpected(DeviceLayerError::backend("cannot start the PulseAudio loop"));
    }
    Locked lock(s.loop);
    // No server name lets libpulse choose by its own settings. The failures from here on are
    // "unavailable", as they concern the server; those above are local to the client.
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return tl::unexpected(
          DeviceLayerError::unavailable("cannot connect to PulseAudio: " + s.error_text()));
    }
    for (;;) {
      const auto state = pa_context_get_state(s.context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return tl::unexpected(
            DeviceLayerError::unavailable("cannot connect to PulseAudio: " + s.error_text()));
      }
      pa_threaded_mainloop_wait(s.loop);
    }
    // The three requests are waited for in turn, so their callbacks may use this connection: none
    // of them is still pending when open returns. A request that fails leaves its part of the
    // listing empty and does not fail the open.
    wait_for(s.loop, pa_context_get_server_info(s.context, &PulseConnection::on_server, this));
    wait_for(s.loop, pa_context_get_sink_info_list(s.context, &PulseConnection::on_sink, this));
    wait_for(s.loop, pa_context_get_source_info_list(s.context, &PulseConnection::on_source, this));
    // The session outlives its context, so it is the events' receiver.
    pa_context_set_subscribe_callback(s.context, &PulseConnection::on_event, &s);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
    // Without a callback nothing would signal the end of this operation, so it is not waited for.
    // Giving up the reference does not cancel it.
    if (pa_operation* o = pa_context_subscribe(s.context, mask, nullptr, nullptr)) {
      pa_operation_unref(o);
    }
    return {};
  }

  // Replaces the earlier watch; an empty one just removes it. The calls made here run on the
  // caller's thread, later ones on the loop's, and in both cases with the loop locked, so the
  // watch must neither block nor call back into the connection.
  bool watch_added_devices(DeviceAdded added) override {
    Locked lock(session_->loop);
    auto& s = *session_;
    s.added_watch = std::move(added);
    if (s.added_watch) {
      // Devices that came between the listing and this call are told now. The lock covers both
      // storing and replaying, so a device arriving meanwhile is told once.
      for (const auto& [key, name] : s.added) s.added_watch(key.first, name);
    }
    return true;
  }

  AudioBackend backend() const override { return AudioBackend::PulseAudio; }

  std::vector<std::unique_ptr<Device>> devices(Direction direction) override {
    std::vector<std::unique_ptr<Device>> out;
    for (const auto& node : nodes_) {
      if (node.direction == direction) out.push_back(std::make_unique<PulseDevice>(node));
    }
    return out;
  }

  std::unique_ptr<Device> default_device(Direction direction) override {
    const auto& wanted = direction == Direction::Input ? default_source_ : default_sink_;
    for (const auto& node : nodes_) {
      if (node.direction == direction && node.name == wanted) {
        return std::make_unique<PulseDevice>(node, true);
      }
    }
    // The server named no default, or one that was not in the listing.
    return nullptr;
  }

  // Holds for one stream: the next build uses it up, even when that build fails, and the one after
  // is called by the application's name again.
  void name_next_stream(std::string name, std::uint8_t /*kind_code*/) override {
    next_stream_ = std::move(name);
  }

  Result<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      InputData data, ErrorCallback error) override {
    return build(device, config, buffer_frames,
                 std::make_unique<PulseStream>(session_, Direction::Input, std::move(data), nullptr,
                                               std::move(error)));
  }

  Result<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      OutputData data, ErrorCallback error) override {
    return build(device, config, buffer_frames,
                 std::make_unique<PulseStream>(session_, Direction::Output, nullptr,
                                               std::move(data), std::move(error)));
  }

 private:
  Result<std::unique_ptr<Stream>, DeviceLayerError> build(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      std::unique_ptr<PulseStream> stream) {
    const auto target = device.name();
    if (!target) return tl::unexpected(DeviceLayerError::backend("the device has no name"));
    const auto name = next_stream_.value_or(std::string(kApplicationName));
    next_stream_.reset();
    if (auto connected =
            stream->connect(*target, device.follows_default(), name, config, buffer_frames);
        !connected) {
      // The stream is destroyed on the way out, and its destructor detaches whatever connect had
      // already created. The lock taken in connect is free again by then.
      return tl::unexpected(connected.error());
    }
    return std::unique_ptr<Stream>(std::move(stream));
  }

  static void on_state(pa_context* /*context*/, void* loop) {
    signal_loop(static_cast<pa_threaded_mainloop*>(loop));
  }

  // A server change (its defaults among them): its new state is asked for. A sink or source
  // added is looked up by its index for its name.
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* data) {
    auto* session = static_cast<Session*>(data);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      const auto direction =
          facility == PA_SUBSCRIPTION_EVENT_SINK ? Direction::Output : Direction::Input;
      // Forgetting the index keeps a watch that is set later from being told of a device that has
      // gone again. A mere change of a device ends at the next line.
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) session->added.erase({direction, index});
      if (kind != PA_SUBSCRIPTION_EVENT_NEW) return;
      pa_operation* o = direction == Direction::Output
                            ? pa_context_get_sink_info_by_index(
                                  context, index, &PulseConnection::on_added_sink, data)
                            : pa_context_get_source_info_by_index(
                                  context, index, &PulseConnection::on_added_source, data);
      // This is the loop's own thread, which would wait for itself; the answer comes to the
      // callback instead.
      if (o != nullptr) pa_operation_unref(o);
      return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation* o =
            pa_context_get_server_info(context, &PulseConnection::on_defaults, data)) {
      pa_operation_unref(o);
    }
  }

  static void device_added(Session& session, Direction direction, std::uint32_t index,
                           const char* name) {
    if (name == nullptr) return;
    // Kept even while nobody watches, for the replay in watch_added_devices.
    session.added[{direction, index}] = name;
    if (session.added_watch) session.added_watch(direction, name);
  }

  static void on_added_sink(pa_context* /*context*/, const pa_sink_info* info, int last,
                            void* data) {
    // libpulse calls once for the entry with last at 0, then once more with no entry to mark the
    // end, or with a negative value on failure. Only the first kind holds a device.
    if (last != 0 || info == nullptr) return;
    device_added(*static_cast<Session*>(data), Direction::Output, info->index, info->name);
  }

  static void on_added_source(pa_context* /*context*/, const pa_source_info* info, int last,
                              void* data) {
    if (last != 0 || info == nullptr) return;
    device_added(*static_cast<Session*>(data), Direction::Input, info->index, info->name);
  }

  static void on_defaults(pa_context* /*context*/, const pa_server_info* info, void* data) {
    auto* session = static_cast<Session*>(data);
    if (info == nullptr) return;
    const std::string source =
        info->default_source_name != nullptr ? info->default_source_name : "";
    // A stream that ends leaves the list only when it is dropped: walk a copy.
    const std::vector<PulseStream*> streams = session->on_default;
    // Runs on any change of the server, not just of its defaults; default_now sorts out the
    // streams whose device is still the default.
    for (PulseStream* stream : streams) stream->default_now(source);
  }

  static void on_server(pa_context* /*context*/, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    // No info means the request failed. The signal below is given all the same, or open would keep
    // waiting. The names are copied because libpulse's strings last only for this call.
    if (info != nullptr) {
      if (info->default_sink_name != nullptr) self->default_sink_ = info->default_sink_name;
      if (info->default_source_name != nullptr) self->default_source_ = info->default_source_name;
    }
    signal_loop(self->session_->loop);
  }

  void add(Direction direction, const char* name, const char* description,
           const pa_sample_spec& spec) {
    // Streams are connected by name, so a device without one would be of no use.
    if (name == nullptr) return;
    nodes_.push_back(Node{direction, name,
                          description ? std::optional<std::string>(description) : std::nullopt,
                          spec.channels, spec.rate});
  }

  static void on_sink(pa_context* /*context*/, const pa_sink_info* info, int last, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (last == 0 && info != nullptr) {
      self->add(Direction::Output, info->name, info->description, info->sample_spec);
    }
    // Signalled for each entry and for the end mark; wait_for sleeps on until the operation itself
    // is done.
    signal_loop(self->session_->loop);
  }

  static void on_source(pa_context* /*context*/, const pa_source_info* info, int last, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    // A sink's monitor is listed too: it records what the sink plays, the echo reference.
    if (last == 0 && info != nullptr) {
      self->add(Direction::Input, info->name, info->description, info->sample_spec);
    }
    signal_loop(self->session_->loop);
  }

  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  // Filled by the callbacks while open waits and not changed after, which is why it is read
  // without the lock.
  std::vector<Node> nodes_;
  std::string default_sink_;
  std::string default_source_;
  std::optional<std::string> next_stream_;
};

}  // namespace

Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_pulse() {
  auto connection = std::make_unique<PulseConnection>();
  // A connection that failed to open is destroyed here, and its session cleans up as far as it
  // got.
  if (auto opened = connection->open(); !opened) return tl::unexpected(opened.error());
  return std::unique_ptr<AudioConnection>(std::move(connection));
}

}  // namespace marvek::media_worker::host

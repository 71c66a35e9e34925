/*
 * Runs one call-audio session: commands come in through an inbox, received streams are mixed into
 * a playout ring, and a share is captured and encoded on two further threads. One loop thread
 * handles the messages and mixes, so the streams, volumes and output need no lock. The other
 * threads reach it through channels, the sample ring and an atomic running flag. A share takes its
 * generation number before its threads start, and both threads are joined before the share is
 * dropped. The event writer ends once the last event sender is gone.
 */
#include "media-worker/call_audio/session.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "base/clock.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/system_layer.hpp"

namespace marvek::media_worker::call_audio {

namespace media = ipc::media;

namespace {

constexpr std::size_t kMixFrames = mixer::kBlockFrames;  // 10 ms
// Mix while at most 1,919 frames are queued: 40 to 50 ms ahead of the device.
constexpr std::size_t kMixWhileFree = playback::kPlayoutRingFrames - 1'919;
// Half a block, so an open output is topped up well before the queued audio runs out, even when no
// message arrives.
constexpr auto kMixWait = std::chrono::milliseconds(5);

template <class Body>
std::thread named_thread(const char* name, Body&& body) {
  // The constructor throws std::system_error when no thread can be started, which the callers
  // catch. A failed naming is ignored.
  std::thread thread(std::forward<Body>(body));
  (void)pthread_setname_np(thread.native_handle(), name);
  return thread;
}

void join(std::thread& thread) {
  // Joining a thread that was never started, or was joined before, would throw.
  if (thread.joinable()) thread.join();
}

void write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

SessionDeps system_session_deps() {
  SessionDeps deps;
  deps.now = [] { return clock::steady_now(); };
  deps.open_output = [](host::AudioBackend backend) -> Result<SessionOutput, std::string> {
    // Built on the first call and kept for the rest of the process, so it is still there after the
    // returned connection has left this function.
    static host::SystemDeviceLayer layer;
    auto connection = MARVEK_TRY(host::connect_backend(layer, backend));
    auto output = MARVEK_TRY(playback::open_shared_output(*connection));
    return SessionOutput{std::move(connection), std::move(output)};
  };
  deps.capture = pipewire::run_capture;
  deps.encoder = [](EncoderInputs inputs) { run_encoder(std::move(inputs)); };
  return deps;
}

// Setting the next output attempt to the current time lets the first packet open the output
// without waiting.
CallAudioSession::CallAudioSession(channel::Sender<media::CallAudioEvent> events,
                                   channel::Sender<InboxMessage> inbox, SessionDeps deps)
    : events_(std::move(events)),
      inbox_(std::move(inbox)),
      deps_(std::move(deps)),
      next_output_attempt_(deps_.now()) {}

CallAudioSession::~CallAudioSession() { shutdown(); }

const mixer::MixerStream* CallAudioSession::stream(std::uint64_t id) const {
  const auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : &found->second;
}

std::optional<float> CallAudioSession::volume(std::uint64_t id) const {
  const auto found = volumes_.find(id);
  if (found == volumes_.end()) return std::nullopt;
  return found->second;
}

// Returns false only for the message that ends the session, after shutting it down; the caller
// must then leave its loop.
bool CallAudioSession::handle(InboxMessage message) {
  if (auto* command = std::get_if<inbox::Command>(&message)) {
    on_command(std::move(command->command));
    return true;
  }
  if (auto* ended = std::get_if<inbox::CaptureEnded>(&message)) {
    // A notice of a share already stopped or replaced is stale.
    if (share_ && share_->generation == ended->generation) {
      // The share is torn down before the notice goes out, so whoever reads the notice can ask for
      // a new share straight away.
      stop_share();
      stopped(std::move(ended->reason));
    }
    return true;
  }
  shutdown();
  return false;
}

void CallAudioSession::on_command(media::CallAudioCommand command) {
  std::visit(
      [this](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, media::call_audio::SetSharing>) {
          // Turning sharing on while it is on replaces the running share, so two never overlap.
          if (share_) stop_share();
          if (c.on) start_share();
        } else if constexpr (std::is_same_v<T, media::call_audio::Play>) {
          on_packet(c);
        } else if constexpr (std::is_same_v<T, media::call_audio::RemoveStream>) {
          streams_.erase(c.stream);
          // The output is held only while there are streams; the next packet may open it again.
          if (streams_.empty()) output_.reset();
        } else if constexpr (std::is_same_v<T, media::call_audio::SetVolume>) {
          // A full table still accepts a new value for a stream it already lists; only further
          // streams are ignored.
          if (volumes_.size() < kMaxVolumes || volumes_.contains(c.stream)) {
            volumes_[c.stream] = c.volume;
          }
        }
      },
      command);
}

void CallAudioSession::on_packet(const media::call_audio::Play& packet) {
  const std::uint64_t frame_index = packet.timestamp / mixer::kBlockFrames;
  auto found = streams_.find(packet.stream);
  if (found != streams_.end()) {
    auto& s = found->second;
    // The indexes are unsigned, so the smaller is taken from the larger; the plain difference
    // would wrap for a packet that arrives late.
    const auto jump = frame_index > s.last_frame_index ? frame_index - s.last_frame_index
                                                       : s.last_frame_index - frame_index;
    // Indexes count 10 ms blocks. From 500 to 600 is a jump of 100, exactly one second, and keeps
    // the pending audio; 601, or 399 going back, clears it.
    if (jump >= 101) s.clear_pending();  // more than a second away
    s.last_frame_index = frame_index;
  } else {
    // Over the limit only packets of new streams are dropped; known ones took the branch above.
    if (streams_.size() >= kMaxStreams) return;
    found = streams_.try_emplace(packet.stream, frame_index).first;
  }
  const auto now = deps_.now();
  mixer::push_packet(found->second,
                     mixer::ReceivedPacket{packet.packet, frame_index, 0, 1.0F, false}, now);
  if (!output_ && now >= next_output_attempt_) open_output();
}

// Tries the backends in order and keeps the first that opens. If all fail, one line lists every
// error, and packets trigger no new attempt until kOutputRetry has passed, counted from the end of
// this one.
void CallAudioSession::open_output() {
  std::string failures;
  for (const auto backend :
       {host::AudioBackend::PipeWire, host::AudioBackend::PulseAudio, host::AudioBackend::Alsa}) {
    auto opened = deps_.open_output(backend);
    if (opened) {
      output_.emplace(std::move(*opened));
      return;
    }
    if (!failures.empty()) failures += "; ";
    failures += std::string(host::display_name(backend)) + ": " + opened.error();
  }
  write_line(deps_.err_fd, "shared audio output unavailable: " + failures);
  next_output_attempt_ = deps_.now() + kOutputRetry;
}

// Adds to what the block already holds, so the caller must clear it first. A stream without a set
// volume plays at 1.0; a sample of 0.5 at volume 0.5 adds 0.25.
void mix_streams(std::map<std::uint64_t, mixer::MixerStream>& streams,
                 const std::map<std::uint64_t, float>& volumes, mixer::Instant now,
                 std::span<playback::StereoFrame, mixer::kBlockFrames> block) {
  std::array<playback::StereoFrame, kMixFrames> part{};
  for (auto& [id, s] : streams) {
    mixer::prune_stream(s, now);
    // Cleared for each stream so that no samples of the previous one are added twice.
    part.fill({});
    mixer::mix_block(s, part);
    const auto vol = volumes.find(id);
    const double gain = vol == volumes.end() ? 1.0 : static_cast<double>(vol->second);
    for (std::size_t i = 0; i < kMixFrames; ++i) {
      block[i].left += part[i].left * gain;
      block[i].right += part[i].right * gain;
    }
  }
}

void CallAudioSession::mix_pass() {
  if (!output_) return;
  const auto now = deps_.now();
  std::array<playback::StereoFrame, kMixFrames> block{};
  // Each round queues one block, so a pass that comes late makes up for it with several rounds.
  while (output_->output.playout.free_slots() >= kMixWhileFree) {
    block.fill({});
    mix_streams(streams_, volumes_, now, block);
    for (const auto& frame : block) (void)output_->output.playout.push(frame);
  }
}

void CallAudioSession::start_share() {
  auto [producer, consumer] = reference::spsc_ring<float>(kShareRingSamples);
  auto stop = pipewire::stop_channel();
  // Both threads carry this number in their inputs. If share 1 ends while share 2 is being
  // started, its notice says 1 and handle drops it.
  ++generation_;
  if (!stop) {
    stopped(std::move(stop).error());
    return;
  }
  auto [stop_sender, stop_receiver] = std::move(*stop);
  auto [report_sender, report] = channel::bounded<pipewire::StartupReport>(1);

  Share share;
  share.generation = generation_;
  share.stop.emplace(std::move(stop_sender));
  try {
    share.capture = named_thread(
        "share-audio", [capture = deps_.capture,
                        inputs = pipewire::CaptureInputs{
                            std::move(producer), std::move(report_sender), inbox_, generation_,
                            std::move(stop_receiver)}]() mutable { capture(std::move(inputs)); });
  } catch (const std::system_error& e) {
    stopped(e.code().message());
    return;
  }
  // Blocks the session until the capture thread reports, so no commands are handled and nothing is
  // mixed meanwhile.
  auto started = report.receive();
  // An empty report means the capture is running and a text in it is the reason it failed. No
  // report at all means the thread ended without one. In both failures it is joined before the
  // return, since destroying a joinable std::thread terminates the process.
  if (!started || *started) {
    join(share.capture);
    stopped(started ? std::move(**started) : std::string(kShareEndedUnreported));
    return;
  }
  share.running = std::make_shared<std::atomic<bool>>(true);
  try {
    share.encoder = named_thread(
        "share-encoder",
        [encoder = deps_.encoder, inputs = EncoderInputs{*events_, inbox_, std::move(consumer),
                                                         share.running, generation_}]() mutable {
          encoder(std::move(inputs));
        });
  } catch (const std::system_error& e) {
    // The capture is already running here, so it must be told to stop or the join would not
    // return.
    share.stop->send();
    join(share.capture);
    stopped(e.code().message());
    return;
  }
  share_.emplace(std::move(share));
}

void CallAudioSession::stop_share() {
  if (!share_) return;
  // The encoder is stopped and joined first, the capture after it. Once both joins are done no
  // thread of this share is left and a new one can start.
  share_->running->store(false, std::memory_order_release);
  join(share_->encoder);
  share_->stop->send();
  join(share_->capture);
  share_.reset();
}

void CallAudioSession::stopped(std::string reason) {
  // Does nothing after shutdown, when the sender is gone.
  if (events_) (void)events_->send(media::call_audio::Notice{std::move(reason)});
}

// Can run twice, by the closing message and again from the destructor; the second call finds
// nothing left to do.
void CallAudioSession::shutdown() {
  stop_share();
  events_.reset();
}

Result<void, MediaWorkerError> run_session(int in_fd, int out_fd, SessionDeps deps) {
  auto [inbox_sender, inbox] = channel::bounded<InboxMessage>(kInboxCapacity);
  auto [event_sender, events] = channel::bounded<media::CallAudioEvent>(kEventCapacity);
  std::thread writer;
  try {
    // Detached because it may be blocked reading in_fd, and a join could then hold up the end of
    // the session.
    named_thread("requests", [in_fd, sender = inbox_sender]() mutable {
      read_commands(in_fd, std::move(sender));
    }).detach();
    writer = named_thread("events", [out_fd, receiver = std::move(events)]() mutable {
      write_events(out_fd, std::move(receiver));
    });
  } catch (const std::system_error& e) {
    return fail(MediaWorkerError::text(e.code().message()));
  }
  {
    CallAudioSession session(std::move(event_sender), std::move(inbox_sender), std::move(deps));
    for (;;) {
      std::optional<InboxMessage> message;
      if (session.output_open()) {
        // A timeout leaves the message empty, and the loop goes straight on to mix. With no output
        // there is nothing to mix, so the other branch waits without a limit.
        message = inbox.receive_for(kMixWait).message;
      } else {
        message = inbox.receive();
      }
      if (message && !session.handle(std::move(*message))) break;
      session.mix_pass();
    }
  }  // the last event sender goes: the writer ends after what is queued
  // Has to come after the block above: the session owns an event sender, and joining while it
  // lives would wait forever.
  writer.join();
  return {};
}

Result<void, MediaWorkerError> run_call_audio(int in_fd, int out_fd) {
  return run_session(in_fd, out_fd, system_session_deps());
}

}  // namespace marvek::media_worker::call_audio

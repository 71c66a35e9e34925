#pragma once

// The "share-audio" thread: the capture stream "Shared audio" that the linking feeds, on a
// PipeWire main loop of its own that also runs the registry mirror and the linking.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "media-worker/call_audio/frames.hpp"
#include "media-worker/channel/bounded.hpp"
#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::call_audio::pipewire {

inline constexpr std::string_view kNeedsPipeWire = "Audio sharing needs PipeWire";
inline constexpr std::string_view kUnavailable = "Audio sharing unavailable";
inline constexpr std::string_view kRefused = "Audio sharing stopped: the audio server refused it";

// Wakes the capture loop from another thread: a queue of empty messages under a mutex, and a
// close-on-exec pipe whose read end the loop watches.
struct StopState {
  std::mutex mutex;
  std::size_t queued = 0;
  Pipe pipe;
};
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
  void send();

 private:
  std::shared_ptr<StopState> state_;
};
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
  int fd() const noexcept { return state_->pipe.read.get(); }
  // Empties the pipe and the queue; how many messages there were.
  std::size_t take();
  // Whether a stop has ever arrived, taken or not: the loop's stop handler may have emptied the
  // queue in the same pass that ended the capture for another reason.
  bool stop_requested();

 private:
  std::shared_ptr<StopState> state_;
  bool stopped_ = false;
};
// Fails with the system's text when no pipe can be made.
Result<std::pair<StopSender, StopReceiver>, std::string> stop_channel();

// The start-up report: nothing for "started", else the failure text.
using StartupReport = std::optional<std::string>;

struct CaptureInputs {
  reference::RingProducer<float> samples;
  channel::Sender<StartupReport> report;
  channel::Sender<InboxMessage> inbox;
  std::uint64_t generation = 0;
  StopReceiver stop;
};

// Runs the share until the stop channel or a stop reason ends it; a reason is sent as
// `CaptureEnded`, a start-up failure only on the report.
void run_capture(CaptureInputs inputs);

// One processing cycle's first data block into the ring, sample by sample; a chunk outside its
// block or under 4 bytes copies nothing, a full ring drops samples. The samples copied.
std::size_t copy_chunk(const void* data, std::uint32_t offset, std::uint32_t size,
                       std::uint32_t max_size, reference::RingProducer<float>& ring) noexcept;

}  // namespace marvek::media_worker::call_audio::pipewire

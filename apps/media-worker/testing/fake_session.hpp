#pragma once

// A scripted live voice session for the loop's rules: audio start-ups made by hand (rings the
// test fills and drains, streams that never run), a device layer that hands them out in order,
// and a clock the test moves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media-worker/host/startup.hpp"
#include "media-worker/live/loop.hpp"
#include "media-worker/restart/restart.hpp"
#include "media-worker/testing/fake_layer.hpp"
#include "media-worker/testing/fake_stages.hpp"

namespace marvek::media_worker::testing {

// The test's ends of one start-up's rings.
struct SessionEnds {
  reference::RingProducer<float> capture;
  reference::RingProducer<reference::CaptureStamp> capture_stamps;
  reference::RingConsumer<playback::StereoFrame> played;
  std::shared_ptr<std::atomic<std::uint32_t>> underruns;
};

inline capture::CaptureStream fake_microphone(
    std::uint64_t generation, reference::RingProducer<float>* fill,
    reference::RingProducer<reference::CaptureStamp>* stamps) {
  auto [samples_in, samples_out] = reference::spsc_ring<float>(capture::kCaptureRingSamples);
  auto [stamps_in, stamps_out] = reference::spsc_ring<reference::CaptureStamp>(256);
  if (fill) *fill = std::move(samples_in);
  if (stamps) *stamps = std::move(stamps_in);
  capture::CaptureStream mic;
  mic.timing = std::move(stamps_out);
  mic.stream = std::make_unique<FakeStream>(std::nullopt);
  mic.samples = std::move(samples_out);
  mic.generation = generation;
  return mic;
}

// A running start-up on PipeWire: "mic" and "speakers", the microphone open unless
// `microphone` is false (the input device stays, so it may be reopened).
inline host::AudioStartup fake_startup(SessionEnds& ends, bool microphone,
                                       std::uint64_t generation = 1, std::uint16_t channels = 2) {
  host::AudioStartup s;
  auto connection = std::make_unique<TableConnection>(host::AudioBackend::PipeWire);
  connection->table = {{"mic", "Mic", true, false}, {"speakers", "Speakers", false, true}};
  s.input = std::make_unique<TableDevice>(connection->table[0], host::AudioBackend::PipeWire);
  s.output = std::make_unique<TableDevice>(connection->table[1], host::AudioBackend::PipeWire);
  s.connection = std::move(connection);
  s.inputs = {{"pipewire:mic", "Mic"}};
  s.outputs = {{"pipewire:speakers", "Speakers"}};
  s.input_id = "pipewire:mic";
  s.output_id = "pipewire:speakers";
  s.echo_cancellation = ipc::media::echo_state::None{};
  auto [playout_in, playout_out] =
      reference::spsc_ring<playback::StereoFrame>(playback::kPlayoutRingFrames);
  s.playback.stream = std::make_unique<FakeStream>(std::nullopt);
  s.playback.playout = std::move(playout_in);
  ends.played = std::move(playout_out);
  ends.underruns = std::make_shared<std::atomic<std::uint32_t>>(0);
  s.playback.underruns = ends.underruns;
  s.playback.format.channels = channels;
  if (microphone) s.microphone = fake_microphone(generation, &ends.capture, &ends.capture_stamps);
  return s;
}

// The loop on scripted devices, with its channel's receiving end and a clock of its own.
struct LoopHarness {
  using Clock = std::chrono::steady_clock;

  // `encoder`: the session's Opus encoder when none is given.
  // `trace`: the timing trace on, its lines on the harness's standard error.
  explicit LoopHarness(std::unique_ptr<live::FrameEncoder> encoder = nullptr, bool trace = false)
      : LoopHarness(make_channel(), std::move(encoder), trace) {}

  Clock::time_point now{std::chrono::seconds(1000)};
  std::vector<ipc::media::MediaEvent> events;
  std::deque<Result<host::AudioStartup, std::string>> starts;  // handed out in order
  struct Connect {
    bool capture = false;
    ipc::media::AudioSettings settings;
    std::string capture_name;
    std::uint64_t attempt = 0;
  };
  std::vector<Connect> connects;
  std::vector<restart::AudioRestartJob> reopen_jobs;
  FakeStages stages;
  int err_pipe[2] = {-1, -1};
  std::optional<live::LoopReceiver> receiver;
  std::optional<live::LoopSender> sender;
  std::unique_ptr<live::LiveLoop> loop;
  std::optional<live::LoopEnd> ended;

  ~LoopHarness() {
    loop.reset();
    for (int fd : err_pipe) {
      if (fd >= 0) ::close(fd);
    }
  }

  // One iteration; the message is the given one, else one the loop's own threads sent.
  void step(std::optional<live::LoopMessage> message = std::nullopt) {
    auto limit = loop->prepare();
    ASSERT_TRUE(limit) << limit.error().message();
    if (!message) message = receiver->receive_for(std::chrono::seconds(0)).message;
    auto flow = loop->handle(std::move(message));
    ASSERT_TRUE(flow) << flow.error().message();
    if (*flow) ended = **flow;
  }
  void command(ipc::media::MediaCommand c) { step(live::loop_message::Command{std::move(c)}); }

  // Iterations while the clock moves on by each wait, for `span` of fake time.
  void run_for(std::chrono::nanoseconds span) {
    const auto end = now + span;
    while (now < end && !ended) {
      auto limit = loop->prepare();
      ASSERT_TRUE(limit);
      auto got = receiver->receive_for(std::chrono::seconds(0)).message;
      if (!got) {
        const auto wait = limit->value_or(end - now);
        now += std::clamp<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(1), end - now);
      }
      auto flow = loop->handle(std::move(got));
      ASSERT_TRUE(flow);
      if (*flow) ended = **flow;
    }
  }

  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& s : all<ipc::media::event::Status>()) out.push_back(s.text);
    return out;
  }
  std::string stderr_text() {
    std::string out;
    char buffer[512];
    for (;;) {
      const auto n = ::read(err_pipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  using Pair = std::pair<live::LoopSender, live::LoopReceiver>;
  static Pair make_channel() { return channel::bounded<live::LoopMessage>(live::kLoopCapacity); }

  LoopHarness(Pair channel, std::unique_ptr<live::FrameEncoder> encoder, bool trace) {
    receiver.emplace(std::move(channel.second));
    sender.emplace(channel.first);
    if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    live::LoopDevices devices;
    devices.connect = [this](live::LoopSender, bool capture,
                             const ipc::media::AudioSettings& settings,
                             const std::optional<std::string>&, host::StreamNames names,
                             std::uint64_t attempt) -> Result<host::AudioStartup, std::string> {
      connects.push_back({capture, settings, std::string(names.capture), attempt});
      if (starts.empty()) return tl::unexpected(std::string("no server"));
      auto next = std::move(starts.front());
      starts.pop_front();
      return next;
    };
    devices.reopen = [this](host::AudioStartup& startup, live::LoopSender to,
                            const ipc::media::AudioSettings& settings, host::StreamNames names,
                            std::uint64_t attempt) {
      reopen_jobs.push_back(restart::take_restart_job(startup, std::move(to), settings.input_device,
                                                      settings.output_device, names, nullptr,
                                                      attempt, nullptr));
    };
    // Closed at once on the loop's thread; the notice waits in the channel.
    devices.close = [](capture::CaptureStream stream, live::LoopSender to, std::uint64_t token) {
      restart::close_capture(restart::AudioCloseJob{std::move(stream), std::move(to), token});
    };
    devices.stages = &stages;
    if (!encoder) {
      auto opus = codec::OpusEncoder::create(codec::kVoiceEncoder);
      if (!opus) std::abort();
      encoder = live::opus_frame_encoder(std::move(*opus));
    }
    loop = std::make_unique<live::LiveLoop>(
        std::move(channel.first),
        [this](const ipc::media::MediaEvent& e) -> Result<void, ipc::WorkerFrameError> {
          events.push_back(e);
          return {};
        },
        std::move(devices), std::move(encoder),
        std::make_shared<const timing::AudioTiming>(trace, err_pipe[1]), [this] { return now; },
        err_pipe[1]);
  }
};

}  // namespace marvek::media_worker::testing

// A stand-in for the media worker's live mode, for the media task's process tests. It reads
// command frames from standard input as the real worker does, reports each command it takes as
// an information line (so the test reads what the worker was told through the desktop's
// events), answers an idle Transmit with MicrophoneReleased, and acts on three sound cues:
//   PlaySound 10   exit with status 0 at once
//   PlaySound 11   report the end of the session (a Status line of kind 0), keep running
//   PlaySound 3    stop reading standard input, keep running
//   PlaySound 0    a Status frame of frame version 1
//   PlaySound 1    a Status frame of frame version 3
//   PlaySound 2    a Status frame with one byte after the event
//   PlaySound 4    a Packet frame of exactly the event limit, then the information line "after"
//   PlaySound 5    a frame one byte longer than the event limit
// It exits when standard input ends.

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "base/fd.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/live.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
namespace media = marvek::ipc::media;
namespace cmd = marvek::ipc::media::command;

void emit(const media::MediaEvent& event) {
  auto frame = ipc::framing::encode_frame(0, event, media::kLiveEventLimit);
  if (!frame || !write_all(STDOUT_FILENO, *frame)) _exit(3);
}

void inform(std::string text) { emit(media::event::Status{true, std::move(text)}); }

void emit_raw(const Bytes& frame) {
  if (!write_all(STDOUT_FILENO, frame)) _exit(3);
}

// The frame of an information line with its payload changed by `change`, the length fixed.
template <class F>
void emit_changed(F change) {
  Bytes frame = ipc::framing::encode_frame(0, media::MediaEvent{media::event::Status{true, "bad"}},
                                           media::kLiveEventLimit)
                    .value();
  Bytes payload(frame.begin() + 4, frame.end());
  change(payload);
  Bytes out = {static_cast<std::uint8_t>(payload.size() >> 24),
               static_cast<std::uint8_t>(payload.size() >> 16),
               static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  emit_raw(out);
}

// A Packet frame whose payload is exactly `size` bytes.
Bytes packet_of_payload(std::size_t size) {
  std::size_t data = size;
  for (;;) {
    media::event::Packet packet{0, 0, Bytes(data, 0x5A), false};
    Bytes frame = ipc::framing::encode_frame(0, media::MediaEvent{packet}, size + 64).value();
    const std::size_t payload = frame.size() - 4;
    if (payload == size) return frame;
    data = data + size - payload;
  }
}

}  // namespace

int main() {
  if (!sandbox::reopen_standard_descriptors()) return 2;
  FdSource input(STDIN_FILENO);
  for (;;) {
    auto frame = ipc::framing::read_frame_or_end(input, media::kLiveCommandLimit);
    if (!frame || !*frame) return 0;
    auto decoded = ipc::framing::decode_frame<media::MediaCommand>(**frame);
    if (!decoded) return 4;
    const media::MediaCommand& command = decoded->message;
    if (const auto* c = std::get_if<cmd::Configure>(&command)) {
      inform(fmt::format("configure {} {} vad={}", c->bitrate, c->packet_loss,
                         c->settings.vad_sensitivity));
    } else if (const auto* t = std::get_if<cmd::Transmit>(&command)) {
      inform(fmt::format("transmit idle={}", t->muted ? 1 : 0));
      if (t->muted) emit(media::event::MicrophoneReleased{t->token});
    } else if (const auto* p = std::get_if<cmd::PushToTalk>(&command)) {
      inform(fmt::format("ptt {}", p->pressed ? 1 : 0));
    } else if (const auto* s = std::get_if<cmd::PlaySound>(&command)) {
      if (s->kind.value == 10) return 0;
      if (s->kind.value == 11) emit(media::event::Status{false, "audio device lost"});
      if (s->kind.value == 0) emit_changed([](Bytes& b) { b[0] = 1; });
      if (s->kind.value == 1) emit_changed([](Bytes& b) { b[0] = 3; });
      if (s->kind.value == 2) emit_changed([](Bytes& b) { b.push_back(0); });
      if (s->kind.value == 4) {
        emit_raw(packet_of_payload(media::kLiveEventLimit));
        inform("after");
      }
      if (s->kind.value == 5) {
        Bytes longer = packet_of_payload(media::kLiveEventLimit);
        longer[3] = static_cast<std::uint8_t>(longer[3] + 1);  // the limit's low byte is 0
        longer.push_back(0);
        emit_raw(longer);
      }
      if (s->kind.value == 3) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
    }
  }
}

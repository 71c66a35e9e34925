#pragma once

// The transfer worker process: its command line, the first request, the stop watcher, the event
// writer, the error texts and both sides of a transfer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "ipc/transfer/transfer_protocol.hpp"
#include "wormhole/error/wormhole_error.hpp"
#include "wormhole/session/wormhole.hpp"
#include "wormhole/transfer/file.hpp"
#include "wormhole/transit/connect.hpp"
#include "wormhole/transit/hints.hpp"

namespace marvek::transfer_worker::main {

inline constexpr std::string_view kUsage = "usage: marvek-transfer-worker [--file PATH]";
inline constexpr std::size_t kFlushThreshold = 262'144;
inline constexpr std::size_t kLongestName = 1'024;

// Writes one event frame whole under the output lock and flushes; any failure ends the process
// with status 1.
void write_event(const ipc::transfer::TransferEvent& event);
// Where events go: standard output, unless a test points them elsewhere.
void set_event_output(int fd);

// Where a download's bytes go: buffered, and written as Data events once kFlushThreshold bytes
// are held and when the file is complete. A peer's record may be far larger than the threshold
// (up to 16 MiB), so each event carries at most kFlushThreshold bytes and stays within the frame
// limit. Refuses bytes past the offered size.
class DataSink final : public wormhole::transfer::Sink {
 public:
  explicit DataSink(std::uint64_t size);
  Result<void, IoError> write(ByteView bytes) override;
  Result<void, IoError> finish() override;
  std::uint64_t remaining() const noexcept { return remaining_; }

 private:
  void flush();
  Bytes buffer_;
  std::uint64_t remaining_;
};

// The offering side's shared state; the loop and its sends keep it until the process ends.
struct OfferState {
  UniqueFd file;
  std::string name;
  std::vector<wormhole::transit::RelayHint> relays;
  bool direct = false;
  std::string rendezvous;
  std::atomic<int> active{0};
  // How long a silent receiver may hold a code or a send (tests shorten them): its version after
  // its key exchange message, its answer to the offer, any byte on the transit connection.
  std::chrono::milliseconds version_patience = wormhole::kVersionPatience;
  std::chrono::milliseconds answer_patience = wormhole::transfer::kAnswerPatience;
  std::chrono::milliseconds transit_idle = wormhole::transit::kTransitIdle;
  // How long the rendezvous server may stay silent, a code waiting for its receiver included,
  // before the connection counts as lost.
  std::chrono::milliseconds rendezvous_silence = wormhole::mailbox::kSilenceLimit;
  // The code that waits for its receiver, given back when the offer stops.
  struct WaitingCode {
    std::string side;
    std::string nameplate;
  };
  std::mutex waiting_lock;
  std::optional<WaitingCode> waiting;
};

// The offer loop's waits: the program sleeps; tests record them.
using SleepFn = std::function<void(std::chrono::milliseconds)>;

// Allocates a code, waits for its receiver, hands it to a send thread, and again; backs off
// after consecutive failures. Returns only once `stop` is set (the program never sets it).
void serve_offer(OfferState& state, const SleepFn& sleep, const std::atomic<bool>& stop);

std::string wormhole_error_text(const wormhole::WormholeError& error, bool offering);
std::string transfer_error_text(const wormhole::WormholeError& error);

// The relay hint list of a request's `relay` text, or the user text of its fault.
Result<std::vector<wormhole::transit::RelayHint>, std::string> relay_hints(std::string_view relay);

// The process; `args` includes the program name.
int run(std::span<const char* const> args);

}  // namespace marvek::transfer_worker::main

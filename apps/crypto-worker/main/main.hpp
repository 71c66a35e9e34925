#pragma once

// The crypto worker program: its command line, start-up, and the loop that reads one request
// frame, answers it and writes one reply frame, strictly in turn.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::main {

inline constexpr std::string_view kPrefix = "marvek-crypto-worker: ";
inline constexpr std::string_view kUsage = "usage: marvek-crypto-worker --data DIR";
inline constexpr std::string_view kUnexpectedDescriptor = "unexpected descriptor in crypto request";
inline constexpr std::string_view kShortFrame = "failed to fill whole buffer";
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::size_t kFrameLimit = marvek::ipc::framing::limits::kCryptoRequest;

// DIR exactly as given (raw bytes), or nothing for a usage error.
std::optional<std::string> parse_command_line(std::span<const char* const> argv);

using Request = marvek::ipc::framing::DecodedFrame<marvek::ipc::records::crypto::CryptoRequest>;

Result<Request, marvek::ipc::WorkerFrameError> decode_request_frame(ByteView payload);

// Encodes the whole frame first (capped at 12 MiB of payload), then writes it in one go.
Result<void, marvek::ipc::WorkerFrameError> write_reply_frame(
    int out, const marvek::ipc::records::crypto::CryptoReply& reply, std::uint64_t request_id);

// Writes a whole encoded frame through `write`, then overwrites the buffer with zeros (its size
// is kept), whether or not the write went through.
using FrameWriter = std::function<Result<void, IoError>(ByteView)>;
Result<void, marvek::ipc::WorkerFrameError> write_and_wipe_frame(Bytes& frame,
                                                                 const FrameWriter& write);

// The text of a fatal error; an operating-system error carries its number.
std::string io_text(const IoError& error);
std::string frame_text(const marvek::ipc::WorkerFrameError& error);

// Runs `body`; an exception escaping it (memory running out while a frame is decoded, say) ends
// as a fatal line on `err` and status 1 instead of an abort.
int run_guarded(int err, const std::function<int()>& body);

// Standard input read through a buffer; no descriptor can arrive on it. A request may hold a
// link code or a call link, so what the buffer held is wiped once it has been taken and when
// the input goes.
class PipeInput {
 public:
  explicit PipeInput(int fd) : fd_(fd) {}
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;
  ~PipeInput();
  // Fills `out` whole; 0 bytes before the first one is `false` when `allow_end`.
  Result<bool, marvek::ipc::WorkerFrameError> read_exact(std::span<std::uint8_t> out,
                                                         bool allow_end);
  // The whole buffer, for checking what it still holds.
  std::span<const std::uint8_t> buffer() const { return buffer_; }

 private:
  int fd_;
  std::uint8_t buffer_[65536] = {};
  std::size_t pos_ = 0, len_ = 0;
};

// The whole program on descriptors 0, 1 and 2; returns the exit status.
int run(std::span<const char* const> argv);

}  // namespace marvek::crypto_worker::main

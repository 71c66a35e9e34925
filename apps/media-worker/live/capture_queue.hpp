#pragma once

// The transmit side's queues: blocks of 10 ms that are to be sent wait in a short send queue,
// with a pre-roll of the moments before speech taken along when a run starts; 20 ms frames
// leave on a real-time pacing clock, and the run's last frame is its terminator. Pure rules on
// fixed storage; the loop encodes and sends.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace marvek::media_worker::live {

inline constexpr std::size_t kBlockSamples = 480;
inline constexpr std::size_t kFrameSamples = 960;
inline constexpr std::size_t kPreRollBlocks = 8;
inline constexpr std::size_t kSendQueueBlocks = 10;
inline constexpr std::chrono::milliseconds kFrameInterval{20};

using CaptureBlock = std::array<float, kBlockSamples>;

enum class BlockOrigin : std::uint8_t { Live, PreRoll };

// First in, first out on a fixed array: pushing onto a full queue fails, so the caller makes
// room by its own rule.
template <class T, std::size_t N>
class FixedQueue {
 public:
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  bool full() const noexcept { return count_ == N; }
  T& front() noexcept { return items_[head_]; }
  T& at(std::size_t i) noexcept { return items_[(head_ + i) % N]; }
  void push(const T& value) noexcept {
    if (full()) return;
    items_[(head_ + count_) % N] = value;
    ++count_;
  }
  void pop() noexcept {
    if (empty()) return;
    head_ = (head_ + 1) % N;
    --count_;
  }
  void clear() noexcept { head_ = count_ = 0; }

 private:
  std::array<T, N> items_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct QueuedBlock {
  CaptureBlock samples{};
  BlockOrigin origin = BlockOrigin::Live;
};

// A frame that is due: two blocks (a missing second half silent), whether it ends the run, and
// whether the pacing clock had fallen 20 ms or more behind.
struct DueFrame {
  std::array<float, kFrameSamples> samples{};
  bool terminator = false;
  bool late = false;
};

class CaptureQueue {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // One processed block. `guard`: the pre-roll must not be used (not voice activity, or the
  // echo guard while far-end audio plays); it empties the pre-roll and drops the pre-roll
  // entries already queued.
  void push(const CaptureBlock& block, bool transmitting, bool guard) noexcept;

  // At most one frame per call; none while the gate is closed, before the pacing deadline, or
  // while fewer than two blocks wait and the run is not ending.
  std::optional<DueFrame> take_due_frame(Instant now) noexcept;

  // Discards the queued audio and the pre-roll, closes the gate and clears the pacing clock.
  void clear() noexcept;

  bool gate_open() const noexcept { return gate_open_; }
  bool gate_closing() const noexcept { return gate_closing_; }
  std::size_t queued() const noexcept { return send_.size(); }
  std::size_t pre_roll() const noexcept { return pre_roll_.size(); }
  std::optional<Instant> send_deadline() const noexcept { return deadline_; }

 private:
  void drop_pre_roll_entries() noexcept;

  FixedQueue<CaptureBlock, kPreRollBlocks> pre_roll_;
  FixedQueue<QueuedBlock, kSendQueueBlocks> send_;
  bool gate_open_ = false;
  bool gate_closing_ = false;
  std::optional<Instant> deadline_;
};

}  // namespace marvek::media_worker::live

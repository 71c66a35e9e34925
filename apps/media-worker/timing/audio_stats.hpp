#pragma once

// The periodic audio statistics line of the timing trace: capture gaps, playback underruns,
// late packets and a histogram of the send delay, "audio-stats pid=...", for the whole process.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace marvek::media_worker::timing {

class AudioStats {
 public:
  static constexpr std::size_t kBuckets = 501;  // 0 to 500 ms; the last also takes the rest

  // One processed capture block: its capture position and, when known, its capture time.
  void capture_block(std::uint64_t position, std::optional<std::int64_t> time_ns) noexcept;
  // One non-terminator packet: the capture clock's present, the blocks still queued and the
  // newest capture block's time.
  void send_delay(std::int64_t now_ns, std::size_t queued_blocks,
                  std::int64_t newest_capture_ns) noexcept;
  void add_underruns(std::uint64_t n) noexcept { underruns_ += n; }
  void add_late_packet() noexcept { ++late_packets_; }

  std::string line(long pid) const;

  std::uint64_t capture_gaps() const noexcept { return capture_gaps_; }
  const std::array<std::uint64_t, kBuckets>& send_ms() const noexcept { return send_ms_; }

 private:
  std::uint64_t capture_gaps_ = 0;
  std::uint64_t underruns_ = 0;
  std::uint64_t late_packets_ = 0;
  std::array<std::uint64_t, kBuckets> send_ms_{};
  std::optional<std::uint64_t> last_position_;
  std::optional<std::int64_t> last_time_ns_;
};

}  // namespace marvek::media_worker::timing

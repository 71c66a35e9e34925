#pragma once

// Benchmark mode: one stage of the capture path run on generated audio.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "media-worker/main/error.hpp"

namespace marvek::media_worker::bench {

enum class Stage : std::uint8_t { Input, Capture, Encode };

// "input", "capture" or "encode", compared byte for byte; anything else (the empty name too) is
// "unknown bench stage " and the name in its quoted form.
Result<Stage, MediaWorkerError> parse_stage(std::string_view name);

// Runs the named stage; its report goes to `out_fd`.
Result<void, MediaWorkerError> run_bench(std::string_view name, int out_fd);

// The stage itself.
Result<void, MediaWorkerError> run_stage(Stage stage, int out_fd);

// Sums of squares over the measurement window (blocks 1,000 to 2,999), before and after the
// chain.
struct EchoMeasure {
  double input_sum = 0.0;
  double output_sum = 0.0;
  // 10 log10(input / max(output, 1e-12)).
  double reduction_db() const noexcept;
};

// Sees every block of the measurement window: its number, the microphone block and the block
// the chain made of it.
using WindowObserver = std::function<void(std::size_t block, std::span<const float> microphone,
                                          std::span<const float> processed)>;

// The stage's work without its report: generates the minute and, beyond "input", runs it
// through the chain (and the encoder).
Result<EchoMeasure, MediaWorkerError> measure_capture(Stage stage,
                                                      const WindowObserver& observer = {});

// The stage's JSON line with its newline ("capture" or "encode").
Result<std::string, MediaWorkerError> bench_report(Stage stage, const EchoMeasure& measure);

}  // namespace marvek::media_worker::bench

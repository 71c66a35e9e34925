#pragma once

// Benchmark mode: one stage of the capture path run on generated audio.

#include <cstdint>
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

}  // namespace marvek::media_worker::bench

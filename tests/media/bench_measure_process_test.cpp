// The capture benchmark's echo reduction against sox: the microphone and the processed audio of
// the measurement window are measured by `sox ... stats`, and their RMS levels must differ by
// the reduction the stage reports.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "media-worker/bench/stages.hpp"
#include "update-verifier/verifier_process.hpp"

namespace marvek {
namespace {

using marvek::testing::run_verifier;

Bytes raw_floats(const std::vector<float>& samples) {
  Bytes out(samples.size() * sizeof(float));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// sox's "RMS lev dB" of 48 kHz mono f32 samples.
std::optional<double> sox_rms_db(const std::vector<float>& samples) {
  const auto o =
      run_verifier({"/usr/bin/sox", "-t", "f32", "-r", "48000", "-c", "1", "-", "-n", "stats"},
                   raw_floats(samples));
  if (o.status != 0) {
    ADD_FAILURE() << "sox failed: " << std::string(as_text(o.err));
    return std::nullopt;
  }
  std::istringstream lines{std::string(as_text(o.err))};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("RMS lev dB")) return std::stod(line.substr(10));
  }
  ADD_FAILURE() << "no RMS level in: " << std::string(as_text(o.err));
  return std::nullopt;
}

TEST(CaptureBenchAgainstSox, ReportedReductionIsTheLevelDropSoxMeasures) {
  std::vector<float> microphone;
  std::vector<float> processed;
  std::size_t blocks = 0;
  auto measure = media_worker::bench::measure_capture(
      media_worker::bench::Stage::Capture,
      [&](std::size_t, std::span<const float> mic, std::span<const float> out) {
        microphone.insert(microphone.end(), mic.begin(), mic.end());
        processed.insert(processed.end(), out.begin(), out.end());
        ++blocks;
      });
  ASSERT_TRUE(measure) << measure.error().debug();
  EXPECT_EQ(blocks, 2'000u);
  const auto in_db = sox_rms_db(microphone);
  const auto out_db = sox_rms_db(processed);
  ASSERT_TRUE(in_db && out_db);
  EXPECT_GT(measure->reduction_db(), 0.0);
  // sox prints two decimals of each level.
  EXPECT_NEAR(*in_db - *out_db, measure->reduction_db(), 0.02);
}

}  // namespace
}  // namespace marvek

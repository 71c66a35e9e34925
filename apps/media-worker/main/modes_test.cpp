/*
 * Checks mode selection, bench stage parsing and the exact text of failure reports. The first two
 * tests run tables of cases, and the expected reports are spelled out in full, so a change in
 * escaping shows up here as well.
 */
#include "media-worker/main/modes.hpp"

#include <gtest/gtest.h>

#include "media-worker/bench/stages.hpp"
#include "media-worker/main/error.hpp"

namespace marvek::media_worker::main {
namespace {

TEST(MediaWorkerModes, TheFirstRuleThatAppliesChoosesTheMode) {
  using Args = std::vector<std::string_view>;
  struct Case {
    Args args;
    Mode mode;
  };
  // The order of the options must not matter, only their rank: "--call-audio" before "--live"
  // still gives `Live`. The last two rows show that unknown words and near misses fall through to
  // the codec service.
  const std::vector<Case> cases = {
      {{"/worker"}, mode::CodecService{}},
      {{"/worker", "--live"}, mode::Live{}},
      {{"--live"}, mode::Live{}},  // the program name takes part
      {{"/worker", "--call-audio", "--live"}, mode::Live{}},
      {{"/worker", "--bench", "--live"}, mode::Live{}},
      {{"/worker", "--bench", "--call-audio"}, mode::CallAudio{}},
      {{"/worker", "--bench"}, mode::Bench{""}},
      {{"/worker", "--bench", "capture", "--bench", "encode"}, mode::Bench{"capture"}},
      {{"/worker", "--probe-route", "--bench", "capture"}, mode::Bench{"capture"}},
      {{"/worker", "--probe-route"}, mode::ProbeRoute{}},
      {{"/worker", "--codec-worker", "opus"}, mode::CodecService{}},
      {{"/worker", "--Live", "--live=1", "-live", "live"}, mode::CodecService{}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joins the arguments so that a failed row can be told from the others.
    for (auto a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(select_mode(c.args), c.mode) << shown;
  }
}

TEST(MediaWorkerModes, StageNamesAreComparedByteForByte) {
  EXPECT_EQ(bench::parse_stage("input").value(), bench::Stage::Input);
  EXPECT_EQ(bench::parse_stage("capture").value(), bench::Stage::Capture);
  EXPECT_EQ(bench::parse_stage("encode").value(), bench::Stage::Encode);
  struct Case {
    std::string_view name;
    std::string_view report;
  };
  // The names are raw input and the reports their quoted form, so the third case covers a quote, a
  // backslash, a newline and a control byte together.
  for (const Case& c : {
           Case{"", R"(Error: "unknown bench stage \"\"")"},
           Case{"Capture", R"(Error: "unknown bench stage \"Capture\"")"},
           Case{"a\"b\\c\n\x01", R"(Error: "unknown bench stage \"a\\\"b\\\\c\\n\\u{1}\"")"},
       }) {
    auto stage = bench::parse_stage(c.name);
    // Stops here if the name parsed, as `error()` below needs a failed result.
    ASSERT_FALSE(stage) << c.name;
    EXPECT_EQ(failure_report(stage.error()), std::string(c.report) + "\n");
  }
}

TEST(MediaWorkerModes, FailureReports) {
  // The zero byte is added as a `std::string`, because a plain literal would be cut off there. The
  // space after \x7F ends the hex escape, which would otherwise swallow "c1". The final C3 A9 is a
  // printable character and must come through unescaped.
  EXPECT_EQ(debug_quoted("tab\tcr\rnul" + std::string(1, '\0') + "del\x7F c1\xC2\x85 \xC3\xA9"),
            R"("tab\tcr\rnul\0del\u{7f} c1\u{85} )"
            "\xC3\xA9\"");
  EXPECT_EQ(failure_report(MediaWorkerError::frame(ipc::WorkerFrameError::version(3))),
            "Error: Version(3)\n");
  const char* args[] = {"/worker", "--live", "\xFF"};
  EXPECT_EQ(first_invalid_argument(args), 2u);
  // Only the first two arguments are passed, which leaves out the bad byte.
  EXPECT_FALSE(first_invalid_argument(std::span(args, 2)));
}

}  // namespace
}  // namespace marvek::media_worker::main

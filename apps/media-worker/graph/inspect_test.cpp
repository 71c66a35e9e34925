/*
 * Checks inspect_capture_path() against prepared graph snapshots: how many snapshots it takes, how
 * long it pauses between attempts and which default microphone it reports. Each test fills a
 * FakeSources, hands over the callbacks from sources() and afterwards reads the counters those
 * callbacks have updated. unlinked() and linked() differ by a single link, and that link decides
 * whether the capture path counts as incomplete and is tried again.
 */
#include "media-worker/graph/inspect.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marvek::media_worker::graph {
namespace {

using std::chrono::milliseconds;

// A source of prepared snapshots that counts what the attempt loop asks for.
struct FakeSources {
  explicit FakeSources(std::vector<std::optional<GraphSnapshot>> list)
      : snapshots(std::move(list)) {}

  std::vector<std::optional<GraphSnapshot>> snapshots;  // the last one repeats
  std::optional<std::pair<std::string, std::string>> pulse;
  std::size_t taken = 0;
  std::size_t pulse_asked = 0;
  std::vector<milliseconds> pauses;

  // The callbacks capture `this`, so the FakeSources must outlive the returned object and must not
  // be moved meanwhile.
  InspectSources sources() {
    InspectSources s;
    // `taken` keeps counting while the index stops at the last entry: with three snapshots, calls
    // 1 to 4 give entries 0, 1, 2 and 2. The list must not be empty, since size() - 1 would wrap
    // around.
    s.snapshot = [this] { return snapshots[std::min(taken++, snapshots.size() - 1)]; };
    // Pauses are recorded and not slept, so the retry tests take no real time.
    s.sleep = [this](milliseconds pause) { pauses.push_back(pause); };
    s.pulse_default_input = [this] {
      ++pulse_asked;
      return pulse;
    };
    return s;
  }
};

GraphNode node(std::uint32_t id, std::string name, std::string media_class,
               std::string description = {}) {
  GraphNode n;
  n.id = id;
  n.name = std::move(name);
  n.media_class = std::move(media_class);
  n.description = std::move(description);
  return n;
}

// A filter source whose capture stream is not linked yet.
GraphSnapshot unlinked(bool complete = true) {
  GraphSnapshot s;
  s.complete = complete;
  s.nodes = {node(1, "hw", "Audio/Source", "Mic"),
             node(2, "filter", "Audio/Source", "Noise suppression"),
             node(3, "filter-in", "Stream/Input/Audio")};
  // The shared group lets a walk from "filter" reach "filter-in", whose missing link makes the
  // path incomplete. "hw" stays outside the group.
  s.nodes[1].link_group = s.nodes[2].link_group = "g";
  return s;
}

GraphSnapshot linked() {
  auto s = unlinked();
  // Audio flows from "hw" (1) into "filter-in" (3), so the walk goes on to the hardware source and
  // ends there, complete.
  s.links = {{1, 3}};
  return s;
}

TEST(GraphInspect, OneSyncCycleOnlyGivesEmptyWithoutRetry) {
  FakeSources fake({unlinked(/*complete=*/false)});
  // "Noise suppression" would match a pattern, yet a snapshot not marked complete has to yield
  // nothing.
  EXPECT_EQ(inspect_capture_path("filter", true, true, fake.sources()), GraphInspection{});
  EXPECT_EQ(fake.taken, 1U);
  EXPECT_TRUE(fake.pauses.empty());
}

TEST(GraphInspect, IncompletePathIsRetriedEightTimesAtMost) {
  FakeSources fake({unlinked()});
  const auto result = inspect_capture_path("filter", true, true, fake.sources());
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(result.noise_suppressor, "Noise suppression");
  EXPECT_EQ(fake.taken, 8U);
  // Eight attempts have seven pauses between them, each 25 ms longer than the one before, 875 ms
  // in sum.
  EXPECT_EQ(fake.pauses,
            (std::vector<milliseconds>{milliseconds(50), milliseconds(75), milliseconds(100),
                                       milliseconds(125), milliseconds(150), milliseconds(175),
                                       milliseconds(200)}));
}

TEST(GraphInspect, RetryEndsOnceTheStreamIsLinked) {
  FakeSources fake({unlinked(), unlinked(), linked()});
  const auto result = inspect_capture_path("filter", true, true, fake.sources());
  EXPECT_FALSE(result.incomplete);
  EXPECT_EQ(fake.taken, 3U);
  EXPECT_EQ(fake.pauses.size(), 2U);

  // Without the retry flag one attempt stands; an unknown name is never retried.
  FakeSources once({unlinked()});
  EXPECT_TRUE(inspect_capture_path("filter", false, true, once.sources()).incomplete);
  FakeSources unknown({unlinked()});
  EXPECT_EQ(inspect_capture_path("gone", true, true, unknown.sources()), GraphInspection{});
  EXPECT_EQ(once.taken + unknown.taken, 2U);
}

TEST(GraphInspect, DefaultMicrophoneFollowsTheMetadata) {
  auto s = linked();
  s.default_source = "filter";
  FakeSources fake({s});
  // PulseAudio's answer differs from the metadata on purpose, so a result taken from the wrong
  // place would show.
  fake.pulse = std::pair<std::string, std::string>{"pulseaudio:hw", "Mic"};
  const auto result = inspect_capture_path("source_default", true, true, fake.sources());
  EXPECT_EQ(result.noise_suppressor, "Noise suppression");
  EXPECT_EQ(result.default_source,
            (std::pair<std::string, std::string>{"filter", "Noise suppression"}));
  EXPECT_EQ(fake.pulse_asked, 0U);

  // Metadata naming a node that is no source: the name given is followed, and not found.
  s.default_source = "filter-in";
  FakeSources other({s});
  EXPECT_EQ(inspect_capture_path("input_default", true, true, other.sources()), GraphInspection{});
}

TEST(GraphInspect, DefaultMicrophoneWithoutMetadataAsksPulseOnce) {
  FakeSources fake({unlinked()});
  fake.pulse = std::pair<std::string, std::string>{"pulseaudio:filter", "Filtered Mic"};
  const auto result = inspect_capture_path("source_default", true, true, fake.sources());
  // The name loses its "pulseaudio:" prefix, and the label is the one from PulseAudio, not the
  // node's own "Noise suppression".
  EXPECT_EQ(result.default_source, (std::pair<std::string, std::string>{"filter", "Filtered Mic"}));
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(fake.taken, 8U);
  // The eight attempts share one answer from PulseAudio.
  EXPECT_EQ(fake.pulse_asked, 1U);

  // No PipeWire at all: only the default source from PulseAudio.
  FakeSources none({std::nullopt});
  none.pulse = fake.pulse;
  GraphInspection expected;
  expected.default_source = result.default_source;
  EXPECT_EQ(inspect_capture_path("source_default", true, true, none.sources()), expected);
  // Not on PipeWire the pseudo-node names are no default microphone.
  FakeSources plain({std::nullopt});
  plain.pulse = fake.pulse;
  EXPECT_EQ(inspect_capture_path("source_default", true, false, plain.sources()),
            GraphInspection{});
  EXPECT_EQ(plain.pulse_asked, 0U);
}

}  // namespace
}  // namespace marvek::media_worker::graph

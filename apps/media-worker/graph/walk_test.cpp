/*
 * Runs the graph walk and its helper functions on hand-written tables, with no PipeWire involved.
 * node() and echo_cancel_graph() build snapshots, which the tests alter by index before walking
 * them again, so the order of the nodes in the table matters. The cases cover labels, links,
 * loops, the step limit and unlinked streams, then the text patterns and the reading of the
 * default source from metadata.
 */
#include "media-worker/graph/walk.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::media_worker::graph {
namespace {

GraphNode node(std::uint32_t id, std::string name, std::string media_class,
               std::optional<std::string> group = std::nullopt, std::string description = {}) {
  GraphNode n;
  n.id = id;
  n.name = std::move(name);
  n.media_class = std::move(media_class);
  n.link_group = std::move(group);
  n.description = std::move(description);
  return n;
}

// The pair module-echo-cancel makes: a source and a sink for the application, a capture stream
// from the hardware source and a playback stream to the hardware sink, all in one link group.
GraphSnapshot echo_cancel_graph() {
  GraphSnapshot s;
  s.complete = true;
  const std::string group = "libpipewire-module-echo-cancel-1";
  s.nodes = {
      node(30, "alsa_input.hw", "Audio/Source", std::nullopt, "Built-in Microphone"),
      node(31, "alsa_output.hw", "Audio/Sink", std::nullopt, "Built-in Speakers"),
      node(40, "echo-cancel-capture", "Stream/Input/Audio", group, "Echo-Cancel Capture"),
      node(41, "echo-cancel-source", "Audio/Source", group, "Echo-Cancel Source"),
      node(42, "echo-cancel-sink", "Audio/Sink", group, "Echo-Cancel Sink"),
      node(43, "echo-cancel-playback", "Stream/Output/Audio", group, "Echo-Cancel Playback"),
  };
  // The hardware source (30) feeds the capture stream (40), and the playback stream (43) feeds the
  // hardware sink (31).
  s.links = {{30, 40}, {43, 31}};
  return s;
}

TEST(GraphWalk, EchoCancelGroupNamesTheCancellerAndItsSink) {
  const auto snapshot = echo_cancel_graph();
  const auto result = walk_capture_path(snapshot, "echo-cancel-source");
  // The capture stream comes first in the group, but the label is taken from its source node.
  EXPECT_EQ(result.echo_canceller, "Echo-Cancel Source");
  EXPECT_EQ(result.echo_canceller_sink, "echo-cancel-sink");
  EXPECT_EQ(result.noise_suppressor, std::nullopt);
  // The walk ends at the hardware source, which has no link into it. Only an input stream without
  // links would make the path incomplete.
  EXPECT_FALSE(result.incomplete);

  // The walk goes on to the hardware source: a noise filter named there is found too.
  auto renamed = snapshot;
  // Index 0 is the hardware source, one link upstream of the group.
  renamed.nodes[0].description = "RNNoise Mic";
  EXPECT_EQ(walk_capture_path(renamed, "echo-cancel-source").noise_suppressor, "RNNoise Mic");
}

TEST(GraphWalk, NoiseFilterTwoLinksUpAndCancellerFurther) {
  GraphSnapshot s;
  s.complete = true;
  s.nodes = {
      node(10, "mic", "Stream/Input/Audio"),  // an application stream: the walk's start
      node(11, "pass", "Audio/Source"),
      node(12, "rnnoise_source", "Audio/Source", std::nullopt, "Noise Canceling source"),
      node(13, "ec", "Audio/Source/Virtual", std::string("ec-group"), "Echo Cancel"),
  };
  s.nodes[2].media_name = "rnnoise";
  // Each pair is output node, then input node, so the walk runs 10, 11, 12, 13 and reaches the
  // noise filter in its third step and the canceller in its fourth.
  s.links = {{11, 10}, {12, 11}, {13, 12}};
  const auto result = walk_capture_path(s, "mic");
  EXPECT_EQ(result.noise_suppressor, "Noise Canceling source");
  // Lowercased before matching: "Echo Cancel" matches "echo cancel".
  EXPECT_EQ(result.echo_canceller, "Echo Cancel");
  // The canceller's group has a single member and no "Audio/Sink" node to name.
  EXPECT_EQ(result.echo_canceller_sink, std::nullopt);
}

TEST(GraphWalk, UnknownStartAndLabelsFallBack) {
  const auto snapshot = echo_cancel_graph();
  // A start that no node bears gives the untouched default result, with `incomplete` false.
  EXPECT_EQ(walk_capture_path(snapshot, "nowhere"), GraphInspection{});
  GraphNode n = node(1, "name", "Audio/Source");
  EXPECT_EQ(node_label(n), "name");
  n.media_name = "media";
  EXPECT_EQ(node_label(n), "media");
  n.description = "desc";
  EXPECT_EQ(node_label(n), "desc");
}

TEST(GraphWalk, LinkEnds) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value and the next number is refused. One leading '+' is
  // dropped, while a second sign, a space or trailing text is not accepted.
  for (const auto& c :
       {Case{"+42", 42}, Case{"42", 42}, Case{"0", 0}, Case{"4294967295", 4'294'967'295U},
        Case{"-1", std::nullopt}, Case{"", std::nullopt}, Case{"+", std::nullopt},
        Case{"4294967296", std::nullopt}, Case{"++1", std::nullopt}, Case{"+-1", std::nullopt},
        Case{" 1", std::nullopt}, Case{"1x", std::nullopt}}) {
    EXPECT_EQ(parse_link_end(c.text), c.value) << c.text;
  }
}

TEST(GraphWalk, LinkLoopEnds) {
  GraphSnapshot s;
  s.complete = true;
  s.nodes = {node(1, "a", "Audio/Source"), node(2, "b", "Audio/Source"),
             node(3, "c", "Audio/Source", std::nullopt, "echo-cancel here")};
  // The walk goes from 1 to 2 to 3. Both links into 3 come from visited nodes, so it stops there,
  // and as node 3 is no input stream the path is not incomplete.
  s.links = {{2, 1}, {3, 2}, {1, 3}, {2, 3}};
  const auto result = walk_capture_path(s, "a");
  EXPECT_EQ(result.echo_canceller, "echo-cancel here");
  EXPECT_FALSE(result.incomplete);
}

TEST(GraphWalk, SeventeenChainedGroupsStopAfterSixteen) {
  // Group k holds a source "s<k>" and a capture stream "c<k>"; c<k> reads from s<k+1>.
  // Only the 17th group names an echo canceller, and only the 16th a noise filter.
  auto build = [](std::size_t groups) {
    GraphSnapshot s;
    s.complete = true;
    for (std::uint32_t k = 1; k <= groups; ++k) {
      const auto g = "group-" + std::to_string(k);
      // The last group takes precedence over the 16th, so build(16) has an echo canceller and no
      // noise filter at all.
      std::string description = k == groups ? "echo-cancel" : (k == 16 ? "denoiser" : "plain");
      s.nodes.push_back(node(k * 10, "s" + std::to_string(k), "Audio/Source", g, description));
      s.nodes.push_back(node(k * 10 + 1, "c" + std::to_string(k), "Stream/Input/Audio", g));
      // s<k> has id 10k and c<k> has id 10k + 1, so for k = 2 this links 20 (s2) to 11 (c1).
      if (k > 1) s.links.push_back({k * 10, (k - 1) * 10 + 1});
    }
    return s;
  };
  // Steps 0 to 15 look at groups 1 to 16. Group 17 is chosen as the next one but its texts are
  // never read, nor is its unlinked stream c17 noticed.
  const auto seventeen = walk_capture_path(build(17), "s1");
  EXPECT_EQ(seventeen.noise_suppressor, "denoiser");
  EXPECT_EQ(seventeen.echo_canceller, std::nullopt);
  EXPECT_FALSE(seventeen.incomplete);
  // Sixteen groups: the last one is walked, and its capture stream has no link.
  const auto sixteen = walk_capture_path(build(16), "s1");
  EXPECT_EQ(sixteen.echo_canceller, "echo-cancel");
  EXPECT_TRUE(sixteen.incomplete);
}

TEST(GraphWalk, UnlinkedInputStreamIsIncompleteAndItsTargetIsFollowed) {
  auto s = echo_cancel_graph();
  s.links = {};  // the capture stream is not linked yet
  // With no link and no target the walk cannot leave the first group, though that group's own
  // findings are kept.
  auto result = walk_capture_path(s, "echo-cancel-source");
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(result.echo_canceller, "Echo-Cancel Source");
  EXPECT_EQ(result.noise_suppressor, std::nullopt);

  // Its target, by serial, is walked even so.
  s.nodes[0].description = "DeepFilter Mic";
  s.nodes[0].serial = "77";
  // Index 2 is the capture stream. Its target equals the hardware source's serial and not its
  // name.
  s.nodes[2].target = "77";
  result = walk_capture_path(s, "echo-cancel-source");
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(result.noise_suppressor, "DeepFilter Mic");
}

TEST(GraphPatterns, EchoCancellerByNameAndDescription) {
  EXPECT_TRUE(looks_like_echo_canceller("pipewire:echo-cancel-source", "Mic"));
  EXPECT_TRUE(looks_like_echo_canceller("pulseaudio:mic", "My Echo Cancel Source"));
  // A name without a colon is searched whole.
  EXPECT_TRUE(looks_like_echo_canceller("EchoCancel", ""));
  // The backend prefix is cut at the first ':' only.
  EXPECT_FALSE(looks_like_echo_canceller("echo_cancel:mic", "Mic"));
  EXPECT_FALSE(looks_like_echo_canceller("pipewire:rnnoise", "Noise suppression"));
  EXPECT_TRUE(has_noise_pattern("noisetorch microphone"));
  EXPECT_TRUE(is_default_microphone("source_default", true));
  EXPECT_TRUE(is_default_microphone("input_default", true));
  EXPECT_FALSE(is_default_microphone("input_default", false));
  EXPECT_FALSE(is_default_microphone("alsa_input.hw", true));
}

TEST(GraphDefaultSource, ValueReader) {
  struct Case {
    std::string value;
    std::optional<std::string> name;
  };
  // Exactly the longest name accepted; the case that appends one more 'n' must fail.
  const std::string long_name(1'024, 'n');
  const std::vector<Case> cases = {
      {R"({"name":"alsa_input.hw"})", "alsa_input.hw"},
      {R"( { "other": 1, "name" : "x" } )", "x"},
      {"{\"name\":\"" + long_name + "\"}", long_name},
      {"{\"name\":\"" + long_name + "n\"}", std::nullopt},
      {R"({"name":"input_default"})", std::nullopt},
      {R"({"name":"source_default"})", std::nullopt},
      {R"({"name":""})", std::nullopt},
      {R"({"name":"a\u0000b"})", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"({"nam":"x"})", std::nullopt},
      {R"(["name","x"])", std::nullopt},
      {R"("x")", std::nullopt},
      {R"({"name":"x")", std::nullopt},
      {"{\"name\":\"x\",\"pad\":\"" + std::string(4'096, ' ') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The message is cut to 60 characters because some values are thousands long.
    EXPECT_EQ(read_default_source(c.value), c.name) << c.value.substr(0, 60);
  }
}

TEST(GraphDefaultSource, OnlyAConcreteSourceNode) {
  auto s = echo_cancel_graph();
  s.default_source = "echo-cancel-source";
  EXPECT_EQ(metadata_default_source(s),
            (std::pair<std::string, std::string>{"echo-cancel-source", "Echo-Cancel Source"}));
  // The node exists but is a sink, so a matching name alone is not enough.
  s.default_source = "echo-cancel-sink";
  EXPECT_EQ(metadata_default_source(s), std::nullopt);
  s.default_source = std::nullopt;
  EXPECT_EQ(metadata_default_source(s), std::nullopt);
}

}  // namespace
}  // namespace marvek::media_worker::graph

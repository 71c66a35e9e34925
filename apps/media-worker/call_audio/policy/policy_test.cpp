/*
 * Checks the sharing rules by building small graphs in a World, then comparing the links in place,
 * the requests its server recorded and the stop reason with what is expected. Most cases let the
 * links follow each graph change; the limit and failure cases turn live off, build the whole graph
 * first and call relink themselves. There a false result means sharing goes on and true means the
 * run has to end. The capture node has id 20 and its inputs are 21 (FL) and 22 (FR).
 */
#include "media-worker/call_audio/policy/policy.hpp"

#include <gtest/gtest.h>

#include "media-worker/call_audio/testing/mirror_world.hpp"

namespace marvek::media_worker::call_audio::policy {
namespace {

using testing::PropList;
using testing::World;
constexpr auto kFl = World::kFl;
constexpr auto kFr = World::kFr;

// An application (client 30, node 31) playing through output port 32 unless a case says
// otherwise.
struct App {
  // The defaults describe a stream that is shared, giving the single link 32 to kFl, so a case
  // needs to name only the field it changes.
  std::string channel = "FL";
  std::string direction = "out";
  bool monitor = false;
  PropList node_info = {};
  bool client_info = true;
  std::string client_binary = "pw-play";
  // Differs from 4242, the pid that the cases below treat as our own.
  std::string pid = "777";
};

void add_app(World& world, const App& app) {
  world.client(30, "tone", app.client_binary, app.pid, app.client_info);
  world.node(31, "Stream/Output/Audio", 30, app.node_info);
  world.port(32, 31, app.direction, app.channel, app.monitor);
}

TEST(SharePolicy, ChannelsMapOntoTheTwoCaptureInputs) {
  World world;
  world.capture();
  world.client(30, "tone", "pw-play", "777");
  world.node(31, "Stream/Output/Audio", 30);
  // Three of the seven ports (MONO, FC and the empty channel) feed both inputs and four feed one,
  // which makes the ten pairs expected below.
  const std::vector<std::pair<std::uint32_t, std::string>> ports{
      {40, "MONO"}, {41, "FC"}, {42, ""}, {43, "SL"}, {44, "RR"}, {45, "FL"}, {46, "SR"}};
  for (const auto& [id, channel] : ports) world.port(id, 31, "out", channel);
  const std::vector<PortPair> expected{{40, kFl}, {40, kFr}, {41, kFl}, {41, kFr}, {42, kFl},
                                       {42, kFr}, {43, kFl}, {44, kFr}, {45, kFl}, {46, kFr}};
  EXPECT_EQ(world.linked(), expected);
  EXPECT_FALSE(world.graph->stop_reason);
  // Linger off, so the link lives as long as our proxy.
  const PropList first{{"link.output.node", "31"},
                       {"link.output.port", "40"},
                       {"link.input.node", "20"},
                       {"link.input.port", "21"},
                       {"object.linger", "false"}};
  EXPECT_EQ(world.server.created_links.front(), first);
}

TEST(SharePolicy, TheLinksFollowTheGraph) {
  World world;
  add_app(world, {});
  EXPECT_TRUE(world.linked().empty());  // no capture node yet
  world.capture();
  // The application was complete before the capture appeared, so the capture's arrival alone has
  // to create the link.
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, kFl}}));
  world.port(33, 31, "out", "FR");
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, kFl}, {33, kFr}}));
  // The port goes first: our link through it goes with it, before the server drops the link.
  world.remove(32);
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{33, kFr}}));
  EXPECT_EQ(world.server.dropped->back(), "link 32-21");
  // Turning into a grouped node (a loopback) makes it unsuitable: its link is removed.
  world.info(
      31,
      {{"media.class", "Stream/Output/Audio"}, {"client.id", "30"}, {"node.link-group", "loop"}});
  // share_targets skips any node with a link group, so port 33 is no longer wanted although it
  // still exists.
  EXPECT_TRUE(world.linked().empty());
  EXPECT_EQ(world.server.dropped->back(), "link 33-22");
}

TEST(SharePolicy, StreamsThatAreNotSharedWithTheirReason) {
  struct Case {
    const char* name;
    App app;
  };
  // Each case departs from the shared default in one field, so an empty result can be put down to
  // that field. "Out" shows that the direction is compared exactly.
  const std::vector<Case> cases{
      {"monitor port", {.monitor = true}},
      {"input port", {.direction = "in"}},
      {"direction other than out", {.direction = "Out"}},
      {"link group", {.node_info = {{"node.link-group", "filter"}}}},
      {"client info not arrived", {.client_info = false}},
      {"node of a sandboxed worker", {.node_info = {{"application.process.binary", "worker"}}}},
      {"node of a marvek binary",
       {.node_info = {{"application.process.binary", "marvek-desktop"}}}},
      {"node named Marvek", {.node_info = {{"application.name", "Marvek"}}}},
      {"client of a marvek binary", {.client_binary = "marvek"}},
      {"client of a worker", {.client_binary = "worker"}},
      {"client of our own pid", {.pid = "4242"}},
  };
  for (const auto& c : cases) {
    World world;
    world.capture();
    add_app(world, c.app);
    EXPECT_TRUE(world.linked().empty()) << c.name;
    EXPECT_FALSE(world.graph->stop_reason) << c.name;
  }
  // The control shows that the same setup does link when no rule applies; without it the empty
  // results above could come from a broken setup.
  World control;
  control.capture();
  add_app(control, {.node_info = {{"application.process.binary", "Marvek"}}});
  EXPECT_EQ(control.linked().size(), 1U) << "only binaries beginning with marvek are ours";
}

TEST(SharePolicy, AClientInfoArrivingLaterLinksTheStream) {
  World world;
  world.capture();
  add_app(world, {.client_info = false});
  // Node and port are complete here, and only the client's missing info holds the link back.
  EXPECT_TRUE(world.linked().empty());
  world.info(30, {{"application.name", "tone"}, {"application.process.binary", "pw-play"}});
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, kFl}}));
}

TEST(SharePolicy, NodesFedByOurOwnAreOursToo) {
  World world;
  world.capture();
  // A sandboxed worker plays into node 51, a stream without a group, which feeds node 61, a
  // grouped pair with node 62: all three are ours and stay unshared.
  world.client(40, "voice", "worker", "900");
  world.node(41, "Stream/Output/Audio", 40);
  world.port(42, 41, "out", "FL");
  world.client(50, "filter", "filter-chain", "901");
  world.node(51, "Stream/Output/Audio", 50);
  world.port(52, 51, "out", "FL");
  world.link(53, 41, 51, 50);
  world.node(61, "Stream/Output/Audio", 50, {{"node.link-group", "fx"}});
  world.node(62, "Stream/Output/Audio", 50, {{"node.link-group", "fx"}});
  world.port(63, 62, "out", "FR");
  add_app(world, {});
  // Port 42 belongs to the worker, 52 to a node the worker feeds, and 63 to a grouped node, which
  // is refused for its group even before it becomes own. That leaves 32.
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, kFl}}));
  const auto own = own_nodes(*world.graph, World::kCapture, std::string("4242"));
  // Nodes 61 and 62 are not included yet, since no own node feeds either of them.
  EXPECT_EQ(own, (std::set<std::uint32_t>{World::kCapture, 41, 51}));
  // Link 54 makes 61 own, and the shared group "fx" then brings in 62, which no link reaches.
  world.link(54, 51, 61, 50);
  EXPECT_EQ(own_nodes(*world.graph, World::kCapture, std::string("4242")),
            (std::set<std::uint32_t>{World::kCapture, 41, 51, 61, 62}));
}

TEST(SharePolicy, ARecorderOfAMonitorGetsNothingSharedOneOfAMicrophoneDoes) {
  for (const bool monitor : {true, false}) {
    World world;
    world.capture();
    add_app(world, {});
    // The same program records through its input stream 35.
    world.node(35, "Stream/Input/Audio", 30);
    // Only the class of the recorded node differs between the two rounds, so it alone decides
    // whether client 30 counts as recording.
    world.node(70, monitor ? "Audio/Sink" : "Audio/Source", 99);
    world.link(71, 70, 35, 30);
    EXPECT_EQ(world.linked().empty(), monitor) << monitor;
    EXPECT_EQ(recording_clients(*world.graph, {World::kCapture}).contains(30), monitor);
  }
  // A source whose info has not arrived counts as a monitor.
  World world;
  world.capture();
  add_app(world, {});
  world.node(35, "Stream/Input/Audio", 30);
  // The final false withholds the node's info, so "Audio/Source" is not yet believed and client 30
  // stays out.
  world.node(70, "Audio/Source", 99, {}, false);
  world.link(71, 70, 35, 30);
  EXPECT_TRUE(world.linked().empty());
}

// `ports` mono ports (two links each) plus `extra` FL ports on one application node.
void add_ports(World& world, std::uint32_t mono, std::uint32_t extra) {
  // Ids start at 100, clear of the capture's and the application's. The total of wanted links is 2
  // * mono + extra.
  world.client(30, "many", "pw-play", "777");
  world.node(31, "Stream/Output/Audio", 30);
  std::uint32_t id = 100;
  for (std::uint32_t i = 0; i < mono; ++i) world.port(id++, 31, "out", "MONO");
  for (std::uint32_t i = 0; i < extra; ++i) world.port(id++, 31, "out", "FL");
}

TEST(SharePolicy, FiveHundredTwelveLinksAreMadeOneMoreStopsBeforeAnyChange) {
  World world;
  world.live = false;
  world.capture();
  // 256 * 2 = 512 links, exactly kMaxWantedLinks, which is still allowed.
  add_ports(world, 256, 0);
  EXPECT_FALSE(relink(*world.graph, world.server));
  EXPECT_EQ(world.graph->own_links.size(), 512U);

  World over;
  over.live = false;
  over.capture();
  // One FL port more makes 513. No link was requested, so the count is checked before the first
  // one is created.
  add_ports(over, 256, 1);
  EXPECT_TRUE(relink(*over.graph, over.server));
  EXPECT_EQ(over.graph->stop_reason, kTooManyStreams);
  EXPECT_TRUE(over.server.created_links.empty());
}

TEST(SharePolicy, FourThousandNinetyFiveObjectsKeepSharingOneMoreStops) {
  World world;
  world.live = false;
  world.capture();
  add_app(world, {});
  std::uint32_t id = 1'000;
  while (world.graph->object_count() < kMaxObjects) world.port(id++, 31, "in", "FL");
  EXPECT_FALSE(relink(*world.graph, world.server));
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, kFl}}));
  // One more object, and a foreign link in the same run: the size stops it and nothing is
  // destroyed.
  world.link(id++, 31, World::kCapture, 30);
  EXPECT_TRUE(relink(*world.graph, world.server));
  EXPECT_EQ(world.graph->stop_reason, kTooManyObjects);
  EXPECT_TRUE(world.server.destroyed_globals.empty());
}

TEST(SharePolicy, AForeignLinkIntoTheCaptureIsDestroyedAndStopsSharing) {
  World world;
  world.capture();
  add_app(world, {});
  world.link(80, 31, World::kCapture, 10, 32, kFl);  // ours: made through our connection
  EXPECT_FALSE(world.graph->stop_reason);
  world.link(81, 31, World::kCapture, 30);
  world.link(82, 31, World::kCapture, 30);
  // Link 81 stops the sharing, so 82, which arrives afterwards, is left alone.
  EXPECT_EQ(world.server.destroyed_globals, (std::vector<std::uint32_t>{81}));
  EXPECT_EQ(world.graph->stop_reason, kForeignLink);
  EXPECT_GT(world.quits, 0);
  // Stopped: nothing changes any more, every run asks for the loop to end.
  const auto links = world.server.created_links.size();
  world.port(33, 31, "out", "FR");
  EXPECT_EQ(world.server.created_links.size(), links);
  EXPECT_TRUE(relink(*world.graph, world.server));
}

TEST(SharePolicy, NoGuardRunsUntilTheCaptureHasANode) {
  World world;
  add_app(world, {});
  // The same kind of link is destroyed in the case above; here no capture node is known that it
  // could be measured against.
  world.link(81, 31, World::kCapture, 30);
  EXPECT_TRUE(world.server.destroyed_globals.empty());
  EXPECT_FALSE(world.graph->stop_reason);
}

TEST(SharePolicy, AFailedLinkStopsSharingAndKeepsWhatWasMade) {
  World world;
  world.live = false;
  world.capture();
  add_app(world, {.channel = "MONO"});
  // A MONO port wants two links. The budget lets 32 to kFl through and fails the second, and the
  // first must survive the stop.
  world.server.link_budget = 1;
  EXPECT_TRUE(relink(*world.graph, world.server));
  EXPECT_EQ(world.graph->stop_reason, kLinkFailed);
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, kFl}}));
}

TEST(SharePolicy, OnlyABrokenConnectionOfTheCoreEndsTheRun) {
  struct Case {
    std::uint32_t object;
    int result;
    bool ends;
  };
  // The last two cases each change one of the two values in the first, so the run ends only when
  // object and result both match.
  for (const auto& c : {Case{0, -32, true}, Case{5, -32, false}, Case{0, -22, false}}) {
    ShareGraph graph;
    EXPECT_EQ(pipewire::on_core_error(graph, c.object, c.result), c.ends);
    EXPECT_EQ(graph.stop_reason.has_value(), c.ends);
  }
  ShareGraph graph;
  graph.stop(kForeignLink);
  // The error still ends the run when a reason is already set; only the text stays as it was.
  EXPECT_TRUE(pipewire::on_core_error(graph, 0, -32));
  EXPECT_EQ(graph.stop_reason, kForeignLink);  // the first reason wins
}

}  // namespace
}  // namespace marvek::media_worker::call_audio::policy

/*
 * Feeds announcements, info events and removals to the mirror through a World, whose server
 * records binds and dropped proxies and whose notifier calls are counted. The tests then read the
 * graph, the drops and the count. They turn live off where relinking would disturb the state being
 * checked.
 */
#include "media-worker/call_audio/pipewire/mirror.hpp"

#include <gtest/gtest.h>

#include "media-worker/call_audio/testing/mirror_world.hpp"

namespace marvek::media_worker::call_audio::pipewire {
namespace {

using testing::as_props;
using testing::PropList;
using testing::World;

// One leading plus is accepted, but no minus, space, second sign or trailing letter. 4294967295 is
// the largest value that fits; one more gives nothing.
TEST(ShareMirror, IdPropertiesReadAsUnsigned32BitDecimals) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
      {"7", 7},           {"+7", 7},   {"4294967295", 4294967295U},
      {"4294967296", {}}, {"-7", {}},  {"7a", {}},
      {"", {}},           {"+", {}},   {"++7", {}},
      {" 7", {}},         {"+-7", {}}, {"0", 0}};
  for (const auto& [text, expected] : cases) {
    const PropList list{{"node.id", text}};
    const auto props = as_props(list);
    EXPECT_EQ(prop_u32(props, "node.id"), expected) << '"' << text << '"';
  }
  // A missing property gives the same result as an unreadable one.
  EXPECT_EQ(prop_u32({}, "node.id"), std::nullopt);
}

TEST(ShareMirror, PortsAndLinksAreRecordedOnlyWithTheirIds) {
  World world;
  world.live = false;
  // Each of these lacks something on_global needs: the node id, a readable node id, the link's
  // input node, or a known type. The call after them has no properties at all.
  world.announce(1, ObjectType::Port, {{"port.direction", "out"}});
  world.announce(2, ObjectType::Port, {{"node.id", "7a"}});
  world.announce(3, ObjectType::Link, {{"link.output.node", "5"}});
  world.announce(5, ObjectType::Other, {{"node.id", "5"}});
  on_global(world.graph, world.server, Global{6, ObjectType::Port, std::nullopt}, world.notifier);
  EXPECT_EQ(world.notified, 0);
  EXPECT_EQ(world.graph->object_count(), 0U);

  // "Out" and "1" are near misses for "out" and "true", so both flags must stay false, while "+7"
  // still reads as node 7.
  world.announce(10, ObjectType::Port,
                 {{"node.id", "+7"}, {"port.direction", "Out"}, {"port.monitor", "1"}});
  world.announce(11, ObjectType::Port,
                 {{"node.id", "7"},
                  {"port.direction", "out"},
                  {"port.monitor", "true"},
                  {"audio.channel", "FR"}});
  EXPECT_EQ(world.notified, 2);
  const auto& a = world.graph->ports.at(10);
  EXPECT_EQ(a.node, 7U);
  EXPECT_FALSE(a.is_output);
  EXPECT_FALSE(a.monitor);
  EXPECT_EQ(a.channel, "");
  const auto& b = world.graph->ports.at(11);
  EXPECT_TRUE(b.is_output);
  EXPECT_TRUE(b.monitor);
  EXPECT_EQ(b.channel, "FR");

  // Without ports the link is recorded but gets no port pair, so removing it later cannot point to
  // one of our links.
  world.link(12, 7, 8, 3);
  EXPECT_TRUE(world.graph->links.contains(12));
  EXPECT_FALSE(world.graph->link_ports.contains(12));
  world.link(13, 7, 8, 3, 11, 14);
  EXPECT_EQ(world.graph->link_ports.at(13), (PortPair{11, 14}));
}

TEST(ShareMirror, InfoEventsCompleteAndOverrideTheAnnouncement) {
  World world;
  world.live = false;
  world.announce(30, ObjectType::Client, {{"pipewire.sec.pid", "77"}, {"application.name", "a"}});
  world.announce(
      31, ObjectType::Node,
      {{"media.class", "Stream/Output/Audio"}, {"client.id", "30"}, {"application.name", "a"}});
  // The announcement alone does not count as info; only an info event sets the flag.
  EXPECT_FALSE(world.graph->clients.at(30).info_seen);
  EXPECT_FALSE(world.graph->nodes.at(31).info_seen);

  world.info(30, {{"application.name", "b"},
                  {"application.process.binary", "play"},
                  {"pipewire.sec.pid", "1"}});
  const auto& client = world.graph->clients.at(30);
  EXPECT_TRUE(client.info_seen);
  EXPECT_EQ(client.app_name, "b");
  EXPECT_EQ(client.process_binary, "play");
  EXPECT_EQ(client.pid, "77");  // only the announcement carries the pid

  // Leaves out client.id and application.name on purpose: the fields from the announcement must be
  // cleared, not kept.
  world.info(31, {{"media.class", "Stream/Output/Audio"}, {"node.link-group", "g"}});
  const auto& node = world.graph->nodes.at(31);
  EXPECT_TRUE(node.info_seen);
  EXPECT_EQ(node.client_id, std::nullopt);
  EXPECT_EQ(node.link_group, "g");
  EXPECT_EQ(node.app_name, "");
  // Two announcements and two info events, one notification each.
  EXPECT_EQ(world.notified, 4);
}

TEST(ShareMirror, AnnouncingAgainReplacesTheEntryAndItsProxy) {
  World world;
  world.live = false;
  world.announce(31, ObjectType::Node, {{"media.class", "A"}});
  auto* first = world.server.bound.at(31);
  world.announce(31, ObjectType::Node, {{"media.class", "B"}});
  // Replacing the map entry is what drops the first proxy; nothing removes node 31 explicitly.
  EXPECT_EQ(*world.server.dropped, (std::vector<std::string>{"node 31"}));
  EXPECT_EQ(world.graph->nodes.at(31).media_class, "B");
  EXPECT_NE(world.server.bound.at(31), first);
  EXPECT_EQ(world.graph->node_proxies.size(), 1U);

  // A refused bind leaves the object without info: it stays out of sharing.
  world.server.refuse_binds = true;
  world.announce(30, ObjectType::Client, {{"application.name", "a"}});
  EXPECT_TRUE(world.graph->clients.contains(30));
  EXPECT_FALSE(world.graph->client_proxies.contains(30));
}

TEST(ShareMirror, RemovalsDropEntriesProxiesAndOurLinksThroughThem) {
  World world;
  world.capture();
  world.client(30, "tone", "pw-play", "777");
  world.node(31, "Stream/Output/Audio", 30);
  world.port(32, 31, "out", "MONO");
  // The one MONO output port is linked to both inputs of the capture node, left and right.
  ASSERT_EQ(world.graph->own_links.size(), 2U);
  world.live = false;  // or each run would link the port again

  const int before = world.notified;
  world.remove(999);
  // An unknown id changes no entry but still notifies once.
  EXPECT_EQ(world.notified, before + 1);

  // The server announces our link; a link without ports leaves our links alone when removed.
  world.link(40, 31, World::kCapture, 10, 32, World::kFl);
  world.link(41, 31, World::kCapture, 10);
  world.remove(41);
  EXPECT_EQ(world.graph->own_links.size(), 2U);
  world.remove(40);
  // Global 40 led through its port pair to our link from 32 to kFl, so only the kFr link is left.
  EXPECT_EQ(world.linked(), (std::vector<PortPair>{{32, World::kFr}}));
  EXPECT_EQ(world.server.dropped->back(), "link 32-21");

  // Removing the node drops its entry and proxy but not our links, which are keyed by port; they
  // go when port 32 is removed.
  world.remove(31);
  EXPECT_FALSE(world.graph->nodes.contains(31));
  EXPECT_EQ(world.server.dropped->back(), "node 31");
  world.remove(32);
  EXPECT_TRUE(world.graph->own_links.empty());
}

TEST(ShareMirror, InfoListenersHoldTheGraphWeakly) {
  World world;
  world.live = false;
  world.announce(30, ObjectType::Client, {{"application.name", "a"}});
  // A copy of the listener, so it can still be called after the graph and its proxies are gone.
  auto listener = world.server.bound.at(30)->listener;
  const std::weak_ptr<ShareGraph> weak = world.graph;
  world.graph.reset();
  EXPECT_TRUE(weak.expired()) << "a listener kept the graph alive";
  const PropList list{{"application.name", "b"}};
  const auto props = as_props(list);
  listener(props);  // dropped: the graph is gone
  // The one notification is from the announcement; the late info event added none.
  EXPECT_EQ(world.notified, 1);
}

}  // namespace
}  // namespace marvek::media_worker::call_audio::pipewire

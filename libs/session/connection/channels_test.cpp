/*
 * Drives the connection model through a ModelHarness: a test feeds it control messages, then
 * checks h.state together with the events and outgoing frames the harness collected. Reading
 * events or frames drains them, so a read also marks where the next check starts, and some reads
 * are there just to discard setup output. The link tests replay the events into a LinkMirror as
 * well, which shows that the events alone are enough to follow the model's links. Several later
 * tests write fields of h.state directly before a ServerSync, to see what the sync does with state
 * that is already there.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "session/connection/model_handlers.hpp"
#include "session/connection/model_test_support.hpp"
#include "session/proto/extension_requests.hpp"

namespace marvek::session::connection {
namespace {

using proto::ControlMessageType;
using testing::ModelHarness;

// Builds a state message that carries nothing but the id. The tests depend on that: a field they
// don't set counts as omitted, which the model treats differently from a field that was sent.
proto::ChannelState channel_state(std::uint32_t id) {
  proto::ChannelState c;
  c.channel_id = id;
  return c;
}

// Returns a copy, so a result stays as it was when later messages change the channel. The lookup
// uses at(), so asking for a channel the model doesn't hold throws instead of giving an empty set.
std::set<std::uint32_t> links_of(const ModelHarness& h, std::uint32_t id) {
  return h.state.channels.at(id).links;
}

TEST(ModelChannels, NewChannelsStopAtTheLimitWithOneNotice) {
  ModelHarness h;
  for (std::uint32_t id = 0; id < kMaxChannels; ++id)
    h.ok(ControlMessageType::ChannelState, channel_state(id));
  // The read also empties the collected events, so the checks below see the refusals alone.
  EXPECT_EQ(h.events_of<event::ChannelUpdated>().size(), kMaxChannels);
  h.ok(ControlMessageType::ChannelState, channel_state(5'000));
  h.ok(ControlMessageType::ChannelState, channel_state(5'001));
  auto refused = h.events();
  // Two new ids were refused but one event came out: the notice is not repeated for the second,
  // and neither refusal reports a ChannelUpdated.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::get<event::Notice>(refused[0]).text, kTooManyChannels);
  // A known channel still changes.
  auto rename = channel_state(7);
  rename.name = "Seven";
  h.ok(ControlMessageType::ChannelState, rename);
  auto updated = h.events_of<event::ChannelUpdated>();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].channel.name, "Seven");
  EXPECT_EQ(h.state.channels.size(), kMaxChannels);
}

TEST(ModelChannels, DefaultsParentsAndStamps) {
  ModelHarness h;
  auto root = channel_state(0);
  // Channel 0 is the root: the parent sent for it is dropped, as the check on r.parent shows.
  root.parent = 3;
  h.ok(ControlMessageType::ChannelState, root);
  h.ok(ControlMessageType::ChannelState, channel_state(9));
  const ChannelRecord& r = h.state.channels.at(0);
  const ChannelRecord& c = h.state.channels.at(9);
  EXPECT_FALSE(r.parent);
  // An omitted parent is stored as 0, under the root. That is not the same as the root's own empty
  // parent, since an empty optional doesn't compare equal to 0.
  EXPECT_EQ(c.parent, 0u);
  EXPECT_EQ(c.name, "Channel 9");
  EXPECT_NE(r.stamp, 0u);
  // Stamps start above zero and grow with arrival, so the channel sent second has the larger one.
  EXPECT_GT(c.stamp, r.stamp);
  EXPECT_TRUE(c.can_enter);
}

// The link sets a model holds when it applies the events as they come: a channel record
// replaces its set, a links change adds or removes the one channel on each far side.
struct LinkMirror {
  // Keyed by channel id. An entry can exist for an id that has no record yet, because operator[]
  // creates it when a far side is named first.
  std::map<std::uint32_t, std::set<std::uint32_t>> links;
  void apply(const std::vector<SessionEvent>& events) {
    for (const SessionEvent& e : events) {
      if (const auto* updated = std::get_if<event::ChannelUpdated>(&e)) {
        links[updated->channel.id] = updated->channel.links;
      } else if (const auto* far = std::get_if<event::ChannelLinksChanged>(&e)) {
        // The event names one channel and the far sides that gained or lost it. For {1, {2, 3},
        // {}} this puts 1 into the sets of 2 and 3; the set of 1 itself comes with its
        // ChannelUpdated.
        for (const std::uint32_t id : far->linked) links[id].insert(far->channel);
        for (const std::uint32_t id : far->unlinked) links[id].erase(far->channel);
      } else if (const auto* removed = std::get_if<event::ChannelRemoved>(&e)) {
        // Drops just the removed channel's own set. Its id leaves the other sets through a
        // ChannelLinksChanged, so a removal that didn't report one would make matches() fail.
        links.erase(removed->channel);
      }
    }
  }
  // Compares the channels the model holds, with a missing mirror set counted as empty. Sets the
  // mirror keeps for ids the model doesn't hold are not looked at.
  bool matches(const ModelHarness& h) const {
    for (const auto& [id, channel] : h.state.channels) {
      const auto it = links.find(id);
      if (channel.links != (it == links.end() ? std::set<std::uint32_t>{} : it->second)) {
        return false;
      }
    }
    return true;
  }
};

TEST(ModelChannels, LinksAreSymmetric) {
  ModelHarness h;
  LinkMirror mirror;
  for (std::uint32_t id : {1u, 2u, 3u}) h.ok(ControlMessageType::ChannelState, channel_state(id));
  mirror.apply(h.events());
  auto a = channel_state(1);
  // A sent list replaces the whole set, while links_add and links_remove further down edit the set
  // that is held.
  a.links = {2, 3};
  h.ok(ControlMessageType::ChannelState, a);
  EXPECT_EQ(links_of(h, 2), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(links_of(h, 3), (std::set<std::uint32_t>{1}));
  // The far sides are reported as one change, after the channel the message named.
  auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::ChannelUpdated>(events[0]).channel.links,
            (std::set<std::uint32_t>{2, 3}));
  EXPECT_EQ(std::get<event::ChannelLinksChanged>(events[1]),
            (event::ChannelLinksChanged{1, {2, 3}, {}}));
  // The mirror has to be given each batch in turn, since reading the events removed them from the
  // harness; a batch left out would show up as a mismatch later.
  mirror.apply(events);
  EXPECT_TRUE(mirror.matches(h));
  // No list and no changes keeps the links, and no far side is reported.
  h.ok(ControlMessageType::ChannelState, channel_state(1));
  EXPECT_EQ(links_of(h, 1), (std::set<std::uint32_t>{2, 3}));
  events = h.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::ChannelUpdated>(events[0]));
  auto remove = channel_state(1);
  // Channel 1 goes from {2, 3} to {3}. The far change then names 2 alone, because 3 sees no
  // difference.
  remove.links_remove = {2};
  h.ok(ControlMessageType::ChannelState, remove);
  EXPECT_TRUE(links_of(h, 2).empty());
  EXPECT_EQ(links_of(h, 3), (std::set<std::uint32_t>{1}));
  events = h.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<event::ChannelLinksChanged>(events[1]),
            (event::ChannelLinksChanged{1, {}, {2}}));
  mirror.apply(events);
  EXPECT_TRUE(mirror.matches(h));
  // A later state of 3 that does not list 1 drops the link on both sides.
  auto other = channel_state(3);
  // With links_add and no list, the held links stay: 3 goes from {1} to {1, 2}, and 2, which was
  // empty, gains 3.
  other.links_add = {2};
  h.ok(ControlMessageType::ChannelState, other);
  EXPECT_EQ(links_of(h, 3), (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(links_of(h, 2), (std::set<std::uint32_t>{3}));
  mirror.apply(h.events());
  EXPECT_TRUE(mirror.matches(h));
  // Removing a channel takes it out of every link set, and the model hears of it. Its mask
  // stays, for a new channel that takes the id: the server would not send it again.
  h.state.permissions[3] = 0x1f;
  proto::ChannelRemove gone;
  gone.channel_id = 3;
  h.ok(ControlMessageType::ChannelRemove, gone);
  EXPECT_EQ(h.state.permissions.at(3), 0x1fu);
  EXPECT_TRUE(links_of(h, 1).empty());
  EXPECT_TRUE(links_of(h, 2).empty());
  events = h.events();
  ASSERT_EQ(events.size(), 2u);
  // The far sides are told first and the removal comes second. Channel 3 held {1, 2}, so these two
  // lose it in a single event.
  EXPECT_EQ(std::get<event::ChannelLinksChanged>(events[0]),
            (event::ChannelLinksChanged{3, {}, {1, 2}}));
  mirror.apply(events);
  EXPECT_TRUE(mirror.matches(h));
}

// Over the limit the smallest ids stay, counted after the removals of the same message.
TEST(ModelChannels, LongLinkListsKeepTheSmallestAfterTheirRemovals) {
  ModelHarness h;
  auto many = channel_state(1);
  // Pushed in descending order, so that keeping the first entries of the list would give a
  // different result from keeping the smallest ids.
  for (std::uint32_t id = 100'000; id >= 10; --id) many.links.push_back(id);
  many.links_add = {5, 7};
  // 5 is both added and removed, and the removal wins. 10 and 11 are taken out of the list before
  // the limit is applied, so they use up no places.
  many.links_remove = {5, 10, 11};
  h.ok(ControlMessageType::ChannelState, many);
  const auto links = links_of(h, 1);
  ASSERT_EQ(links.size(), kMaxChannelLinks);
  EXPECT_EQ(*links.begin(), 7u);
  EXPECT_FALSE(links.contains(10));
  // The set is 7 followed by a run from 12. With 4,096 places, 7 takes one and the run the other
  // 4,095, which ends it at 12 + 4,094 = 4,106.
  EXPECT_EQ(*links.rbegin(), 12u + kMaxChannelLinks - 2);
  // Without a list the changes apply to the links held.
  auto change = channel_state(1);
  for (std::uint32_t id = 1; id <= 5; ++id) change.links_add.push_back(id);
  change.links_remove = {7, 3};
  // From the 4,096 held, 7 goes and 1, 2, 4 and 5 come in, which makes 4,099. The three largest,
  // 4,104 to 4,106, are cut to return to the limit.
  h.ok(ControlMessageType::ChannelState, change);
  const auto changed = links_of(h, 1);
  ASSERT_EQ(changed.size(), kMaxChannelLinks);
  EXPECT_EQ(std::vector<std::uint32_t>(changed.begin(), std::next(changed.begin(), 5)),
            (std::vector<std::uint32_t>{1, 2, 4, 5, 12}));
}

TEST(ModelChannels, LinkToAChannelSentLaterHoldsOnceItArrivesListed) {
  ModelHarness h;
  auto a = channel_state(1);
  // Channel 2 isn't known yet. The link is still held on this side, and the far side follows when
  // 2 arrives with 1 in its own list.
  a.links = {2};
  h.ok(ControlMessageType::ChannelState, a);
  auto b = channel_state(2);
  b.links = {1};
  h.ok(ControlMessageType::ChannelState, b);
  EXPECT_EQ(links_of(h, 1), (std::set<std::uint32_t>{2}));
  EXPECT_EQ(links_of(h, 2), (std::set<std::uint32_t>{1}));
}

TEST(ModelChannels, TheFarSideOfALinkStaysWithinItsLimit) {
  ModelHarness h;
  LinkMirror mirror;
  // The hub (0) holds 4,096 links: two ids of no channel and 4,094 channels that link back.
  auto hub = channel_state(0);
  hub.links = {1, 2};
  for (std::uint32_t id = 100; id < 100 + 4'094; ++id) hub.links.push_back(id);
  h.ok(ControlMessageType::ChannelState, hub);
  for (std::uint32_t id = 100; id < 100 + 4'094; ++id) {
    auto c = channel_state(id);
    // Each channel names the hub in its list, so the link the hub already holds is now held on
    // both sides.
    c.links = {0};
    h.ok(ControlMessageType::ChannelState, c);
  }
  // 4,194, one above the largest id the hub holds. Being the largest is what makes it the one to
  // lose when the hub has no room.
  const std::uint32_t late = 100 + 4'094;
  h.ok(ControlMessageType::ChannelState, channel_state(late));
  ASSERT_EQ(links_of(h, 0).size(), kMaxChannelLinks);
  mirror.apply(h.events());
  EXPECT_TRUE(mirror.matches(h));
  // Linking one more to the hub pushes its largest member, the newcomer, out of both sides.
  auto join = channel_state(late);
  join.links = {0};
  h.ok(ControlMessageType::ChannelState, join);
  EXPECT_EQ(links_of(h, 0).size(), kMaxChannelLinks);
  // The link is refused on both sides together. If just the hub dropped it, the newcomer would
  // hold a link the other channel doesn't, and the model and its far sides would disagree.
  EXPECT_FALSE(links_of(h, 0).contains(late));
  EXPECT_FALSE(links_of(h, late).contains(0));
  mirror.apply(h.events());
  EXPECT_TRUE(mirror.matches(h));
  // With room on the hub the same link holds on both sides.
  auto unlink = channel_state(0);
  // Id 1 belongs to no channel, so taking it out frees one place on the hub without touching
  // another channel's set.
  unlink.links_remove = {1};
  h.ok(ControlMessageType::ChannelState, unlink);
  h.ok(ControlMessageType::ChannelState, join);
  EXPECT_EQ(links_of(h, 0).size(), kMaxChannelLinks);
  EXPECT_TRUE(links_of(h, 0).contains(late));
  EXPECT_TRUE(links_of(h, late).contains(0));
  mirror.apply(h.events());
  EXPECT_TRUE(mirror.matches(h));
  // A channel that takes the full hub's place pushes out a member whose own set then changes:
  // that side is sent whole.
  auto crowd = channel_state(late + 1);
  crowd.links = {0};
  h.ok(ControlMessageType::ChannelState, crowd);
  auto trim = channel_state(0);
  // The hub is full again, so adding 1 makes 4,097 members and pushes out the largest, 4,194. The
  // message names the hub, yet the set of channel 4,194 has to change too, and the mirror must
  // learn of it from the events.
  trim.links_add = {1};
  h.ok(ControlMessageType::ChannelState, trim);
  mirror.apply(h.events());
  EXPECT_TRUE(mirror.matches(h));
}

TEST(ModelChannels, ChannelsThatAllListEachOtherCostOneFarChangePerMessage) {
  ModelHarness h;
  // All channels are created first without links, so the second loop measures the link messages
  // alone and no far side is unknown.
  constexpr std::uint32_t kChannels = 64;
  for (std::uint32_t id = 0; id < kChannels; ++id) {
    h.ok(ControlMessageType::ChannelState, channel_state(id));
  }
  (void)h.events();
  std::size_t records = 0;
  std::size_t changes = 0;
  for (std::uint32_t id = 0; id < kChannels; ++id) {
    auto c = channel_state(id);
    for (std::uint32_t other = 0; other < kChannels; ++other) {
      if (other != id) c.links.push_back(other);
    }
    h.ok(ControlMessageType::ChannelState, c);
    for (const SessionEvent& e : h.events()) {
      records += std::holds_alternative<event::ChannelUpdated>(e) ? 1 : 0;
      changes += std::holds_alternative<event::ChannelLinksChanged>(e) ? 1 : 0;
    }
  }
  // One record per message, and a far change for each but the last, whose far sides already
  // listed it.
  EXPECT_EQ(records, kChannels);
  // Channel 0's message adds it to 63 far sides, channel 1's to the 62 that don't have it yet, and
  // so on. Channel 62 still adds itself to one, channel 63 to none, so 63 events come out rather
  // than one for each of the thousands of changed sides.
  EXPECT_EQ(changes, kChannels - 1);
  for (std::uint32_t id = 0; id < kChannels; ++id) EXPECT_EQ(links_of(h, id).size(), kChannels - 1);
}

// The members of all link sets, counted once from the sets and once from their reverse index;
// `symmetric` is false when a link between two channels is held on one side only.
struct LinkCount {
  std::size_t sets = 0;
  std::size_t holders = 0;
  bool symmetric = true;
};

LinkCount count_links(const ModelHarness& h) {
  LinkCount count;
  for (const auto& [id, channel] : h.state.channels) {
    count.sets += channel.links.size();
    for (const std::uint32_t other : channel.links) {
      const auto far = h.state.channels.find(other);
      // A link to an id that is no channel has no other side to compare, so it counts as an entry
      // but can't make the result asymmetric.
      if (far != h.state.channels.end() && !far->second.links.contains(id)) {
        count.symmetric = false;
      }
    }
  }
  // The index is filled separately from the sets, so equal totals show that an entry was added to
  // or removed from both together.
  for (const auto& [id, holders] : h.state.link_holders) count.holders += holders.size();
  return count;
}

TEST(ModelChannels, LinksToNoChannelShareTheConnectionBudget) {
  ModelHarness h;
  LinkMirror mirror;
  // Twice as many full sets of ids of no channel as the budget holds: the sets that come first
  // keep theirs, the others keep none.
  constexpr std::uint32_t kFull = kMaxLinkEntries / kMaxChannelLinks;
  for (std::uint32_t id = 0; id < 2 * kFull; ++id) {
    auto c = channel_state(id);
    // Every set names the same far ids, from 100,000 up, where no channel exists. The budget
    // counts entries per holder, so sharing the ids saves nothing.
    for (std::uint32_t far = 0; far < kMaxChannelLinks; ++far) c.links.push_back(100'000 + far);
    h.ok(ControlMessageType::ChannelState, c);
    mirror.apply(h.events());
  }
  LinkCount count = count_links(h);
  EXPECT_EQ(count.sets, kMaxLinkEntries);
  EXPECT_EQ(count.holders, kMaxLinkEntries);
  // link_entries is the model's running total. It is compared with a fresh count because a total
  // that drifts would let in too many links or refuse them too early.
  EXPECT_EQ(h.state.link_entries, kMaxLinkEntries);
  EXPECT_EQ(links_of(h, kFull - 1).size(), kMaxChannelLinks);
  EXPECT_TRUE(links_of(h, kFull).empty());
  // Removing a channel frees its entries; links then work as before, both between known
  // channels and to a channel that arrives later.
  proto::ChannelRemove gone;
  // Channel 0 came first and holds a full set, so removing it returns kMaxChannelLinks entries.
  // Removing one of the later channels, whose sets are empty, would return none.
  gone.channel_id = 0;
  h.ok(ControlMessageType::ChannelRemove, gone);
  mirror.apply(h.events());
  auto a = channel_state(kFull);
  // One link goes to a known channel and one to an id that arrives below. The first takes two
  // entries, one on each side; the second takes one until channel 50,000 lists its own side.
  a.links_add = {kFull + 1, 50'000};
  h.ok(ControlMessageType::ChannelState, a);
  mirror.apply(h.events());
  auto late = channel_state(50'000);
  late.links = {kFull};
  h.ok(ControlMessageType::ChannelState, late);
  mirror.apply(h.events());
  EXPECT_EQ(links_of(h, kFull), (std::set<std::uint32_t>{kFull + 1, 50'000}));
  EXPECT_EQ(links_of(h, kFull + 1), (std::set<std::uint32_t>{kFull}));
  EXPECT_EQ(links_of(h, 50'000), (std::set<std::uint32_t>{kFull}));
  EXPECT_TRUE(mirror.matches(h));
  count = count_links(h);
  // The full set of channel 0 is gone, and four entries came in: two held by kFull and one each by
  // kFull + 1 and 50,000.
  EXPECT_EQ(count.sets, kMaxLinkEntries - kMaxChannelLinks + 4);
  EXPECT_EQ(count.holders, count.sets);
  EXPECT_EQ(h.state.link_entries, count.sets);
}

TEST(ModelChannels, ChannelsAllLinkedToEachOtherStayWithinTheBudgetAndSymmetric) {
  ModelHarness h;
  LinkMirror mirror;
  // 600 channels that each list all the others would hold 359,400 entries.
  constexpr std::uint32_t kChannels = 600;
  for (std::uint32_t id = 0; id < kChannels; ++id) {
    h.ok(ControlMessageType::ChannelState, channel_state(id));
  }
  mirror.apply(h.events());
  for (std::uint32_t id = 0; id < kChannels; ++id) {
    auto c = channel_state(id);
    for (std::uint32_t other = 0; other < kChannels; ++other) {
      if (other != id) c.links.push_back(other);
    }
    h.ok(ControlMessageType::ChannelState, c);
    mirror.apply(h.events());
  }
  const LinkCount count = count_links(h);
  EXPECT_LE(count.sets, kMaxLinkEntries);
  // The budget must also be used up to within fewer than 600 entries, so refusing links long
  // before the budget is spent would fail here as well.
  EXPECT_GT(count.sets, kMaxLinkEntries - kChannels);
  EXPECT_EQ(count.holders, count.sets);
  EXPECT_EQ(h.state.link_entries, count.sets);
  // A link between two known channels needs an entry on both sides. When the budget runs short, it
  // has to be left out on both, not kept on one.
  EXPECT_TRUE(count.symmetric);
  EXPECT_TRUE(mirror.matches(h));
  // The first channels keep every link.
  EXPECT_EQ(links_of(h, 0).size(), kChannels - 1);
}

TEST(ModelChannels, DescriptionsShareTheByteBudget) {
  ModelHarness h;
  const std::string big(kMaxBlobTextBytes, 'd');
  for (std::uint32_t id = 0; id < 256; ++id) {
    auto c = channel_state(id);
    c.description = big;
    h.ok(ControlMessageType::ChannelState, c);
  }
  // 256 descriptions of the largest size fill the budget to the last byte. Reaching the limit
  // exactly is allowed, so no notice has come yet.
  EXPECT_EQ(h.state.blob_bytes, kBlobBudget);
  EXPECT_TRUE(h.events_of<event::Notice>().empty());
  for (std::uint32_t id : {300u, 301u}) {
    auto c = channel_state(id);
    c.description = "x";
    h.ok(ControlMessageType::ChannelState, c);
  }
  auto notices = h.events_of<event::Notice>();
  // Both one-byte descriptions are refused, with one notice for the two.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kBlobBudgetSpent);
  // The channel itself is kept and just its text is left out; at() would throw if the whole
  // message had been refused.
  EXPECT_TRUE(h.state.channels.at(300).description.empty());
  // Replacing a description counts only the difference; a new hash empties it.
  auto shorter = channel_state(0);
  shorter.description = "short";
  h.ok(ControlMessageType::ChannelState, shorter);
  // Channel 0 gives back its full-sized text and is charged 5 bytes for "short".
  EXPECT_EQ(h.state.blob_bytes, kBlobBudget - kMaxBlobTextBytes + 5);
  auto hashed = channel_state(0);
  hashed.description_hash = Bytes{0xAB, 0x01};
  h.ok(ControlMessageType::ChannelState, hashed);
  // The hash is stored as lowercase hex text, two characters for each byte.
  EXPECT_EQ(h.state.channels.at(0).description_hash, "ab01");
  EXPECT_TRUE(h.state.channels.at(0).description.empty());
  // The text went with the new hash, so the 5 bytes are returned too and channel 0 is charged
  // nothing.
  EXPECT_EQ(h.state.blob_bytes, kBlobBudget - kMaxBlobTextBytes);
  proto::ChannelRemove gone;
  gone.channel_id = 1;
  h.ok(ControlMessageType::ChannelRemove, gone);
  // Removing a channel also returns its share: channel 1 held a full-sized description, so a
  // second one is now free.
  EXPECT_EQ(h.state.blob_bytes, kBlobBudget - 2 * kMaxBlobTextBytes);
}

TEST(ModelChannels, AWholeDescriptionKeepsOnlyItsOwnHash) {
  // SHA-1 of "abc".
  const Bytes abc_hash{0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                       0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  ModelHarness h;
  auto hashed = channel_state(4);
  hashed.description_hash = abc_hash;
  h.ok(ControlMessageType::ChannelState, hashed);
  auto fetched = channel_state(4);
  fetched.description = "abc";
  h.ok(ControlMessageType::ChannelState, fetched);
  EXPECT_EQ(h.state.channels.at(4).description, "abc");
  // The text matches the hash announced before it, so the hash stays beside it.
  EXPECT_TRUE(h.state.channels.at(4).description_hash);
  auto short_one = channel_state(4);
  short_one.description = "Quiet please";
  h.ok(ControlMessageType::ChannelState, short_one);
  // This text has a different digest, so the old hash is dropped. Kept, it would claim to describe
  // a text it doesn't belong to.
  EXPECT_FALSE(h.state.channels.at(4).description_hash);
  h.ok(ControlMessageType::ChannelState, hashed);
  // The hash comes back without its text while another text is held, so that text is emptied as
  // out of date.
  EXPECT_TRUE(h.state.channels.at(4).description.empty());
}

TEST(ModelChannels, DescriptionHashesLongerThanAnyDigestAreLeftOut) {
  ModelHarness h;
  auto described = channel_state(4);
  described.description = "Quiet please";
  h.ok(ControlMessageType::ChannelState, described);
  auto huge = channel_state(4);
  // 4 MiB of hash. The message is still accepted, but the hash is ignored, and the description
  // held stays as if none had been sent.
  huge.description_hash = Bytes(std::size_t{4} << 20, 0xAB);
  h.ok(ControlMessageType::ChannelState, huge);
  EXPECT_FALSE(h.state.channels.at(4).description_hash);
  EXPECT_EQ(h.state.channels.at(4).description, "Quiet please");
  huge.description_hash = Bytes(kMaxBlobHashBytes, 0xAB);
  h.ok(ControlMessageType::ChannelState, huge);
  // A hash of exactly the limit is kept. Its length doubles because it is stored as hex.
  EXPECT_EQ(h.state.channels.at(4).description_hash->size(), 2 * kMaxBlobHashBytes);
}

TEST(ModelChannels, RemoveAndPermissionQuery) {
  ModelHarness h;
  h.ok(ControlMessageType::ChannelState, channel_state(4));
  h.events();
  proto::ChannelRemove unknown;
  unknown.channel_id = 99;
  // Removing an unknown channel is no error and is still reported, so whoever follows the events
  // can drop the id if it has it.
  h.ok(ControlMessageType::ChannelRemove, unknown);
  auto removed = h.events();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(std::get<event::ChannelRemoved>(removed[0]).channel, 99u);

  proto::PermissionQuery query;
  query.channel_id = 4;
  query.permissions = 0x20E;
  h.ok(ControlMessageType::PermissionQuery, query);
  query.channel_id = 5;  // unknown: not cached, no event
  h.ok(ControlMessageType::PermissionQuery, query);
  EXPECT_EQ(h.state.permissions, (std::map<std::uint32_t, std::uint32_t>{{4, 0x20E}}));
  proto::PermissionQuery flush;
  // A flush names no channel and empties the whole cache.
  flush.flush = true;
  h.ok(ControlMessageType::PermissionQuery, flush);
  EXPECT_TRUE(h.state.permissions.empty());
  auto changed = h.events_of<event::PermissionsChanged>();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0], (event::PermissionsChanged{4, 0x20E, false}));
  // The flush event fills the channel field with 0xFFFF'FFFF, an id that no stored channel can
  // have, since ids above 0x7FFF'FFFF are ignored.
  EXPECT_EQ(changed[1], (event::PermissionsChanged{0xFFFF'FFFF, 0, true}));
}

// A channel id past 2^31 - 1 would share its conversation id with a private conversation.
TEST(ModelChannels, ChannelIdsPastTheSignedRangeAreIgnored) {
  ModelHarness h;
  // 0x7FFF'FFFF is the largest id accepted and 0x8000'0000 the first one ignored. The ignored
  // messages are no errors, so the connection goes on.
  h.ok(ControlMessageType::ChannelState, channel_state(0x7FFF'FFFF));
  h.ok(ControlMessageType::ChannelState, channel_state(0xFFFF'FFFF));
  h.ok(ControlMessageType::ChannelState, channel_state(0x8000'0000));
  EXPECT_EQ(h.events_of<event::ChannelUpdated>().size(), 1u);
  EXPECT_EQ(h.state.channels.size(), 1u);
  EXPECT_TRUE(h.state.channels.contains(0x7FFF'FFFF));
}

// A removed channel's mask stays for the id, but a server that makes and removes channels
// without end does not fill memory with them.
TEST(ModelChannels, KeptMasksOfRemovedChannelsAreBounded) {
  ModelHarness h;
  proto::PermissionQuery query;
  query.permissions = 0x20E;
  proto::ChannelRemove remove;
  // The channel is removed in each round, so one exists at a time and the channel limit plays no
  // part; just the masks pile up.
  for (std::uint32_t id = 1; id <= kMaxPermissionMasks + 10; ++id) {
    h.ok(ControlMessageType::ChannelState, channel_state(id));
    query.channel_id = id;
    h.ok(ControlMessageType::PermissionQuery, query);
    remove.channel_id = id;
    h.ok(ControlMessageType::ChannelRemove, remove);
    h.events();
  }
  EXPECT_EQ(h.state.permissions.size(), kMaxPermissionMasks);
  EXPECT_TRUE(h.state.permissions.contains(1));
  // Once the table is full, masks for further ids are not stored. The oldest are not pushed out to
  // make room, which is why id 1 is still there.
  EXPECT_FALSE(h.state.permissions.contains(kMaxPermissionMasks + 10));
}

TEST(ModelChannels, ServerSyncOrderRejoinAndPermissions) {
  ModelHarness h;
  h.ok(ControlMessageType::ChannelState, channel_state(0));
  h.ok(ControlMessageType::ChannelState, channel_state(6));
  h.events();
  h.state.voice.transmit_target = kTransmitSuspended;  // as the login's adoption leaves it
  h.state.pending_rejoin = 6;
  proto::ServerSync sync;
  sync.session = 12;
  // Wider than 32 bits on purpose: the low half is 2, and that is the mask reported for channel 0
  // below.
  sync.permissions = 0x1'0000'0002;
  sync.welcome_text = "hello";
  h.ok(ControlMessageType::ServerSync, sync);
  auto events = h.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(std::get<event::Notice>(events[0]).text, kWhisperSuspended);
  // The sync gives no bandwidth, so 72,000 is the default, and the config event at the end reports
  // the same figure.
  EXPECT_EQ(std::get<event::ServerSynced>(events[1]), (event::ServerSynced{12, 72'000}));
  EXPECT_EQ(std::get<event::PermissionsChanged>(events[2]),
            (event::PermissionsChanged{0, 2, false}));
  EXPECT_EQ(std::get<event::WelcomeText>(events[3]).text, "hello");
  EXPECT_EQ(std::get<event::ServerConfigChanged>(events[4]).config.max_bandwidth, 72'000u);
  auto out = h.outgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 9u);
  auto move = proto::wire::decode<proto::UserState>(out[0].body);
  ASSERT_TRUE(move);
  // The rejoin must use the session this sync has just assigned, so it can't go out before the
  // sync is handled.
  EXPECT_EQ(move->session, 12u);
  EXPECT_EQ(move->channel_id, 6u);
  EXPECT_FALSE(move->self_mute);
  // Cleared once the move is sent, so a later sync doesn't move the user again.
  EXPECT_FALSE(h.state.pending_rejoin);

  ModelHarness bare;
  proto::ServerSync none;
  auto result = bare.send(ControlMessageType::ServerSync, none);
  // Two levels: the outer result must be there, and the inner one must hold the error. A sync
  // without a session is refused as a protocol error.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), ConnectionError::protocol("ServerSync omitted session"));
}

TEST(ModelChannels, ServerSyncOnExtensionServers) {
  const ConversationId conv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const ConversationId other{9};
  const MessageId m1{1}, m2{2}, m3{3}, m4{4};
  // Four sends with four outcomes on a history server: the first matches channel 6's conversation,
  // the second names another conversation for that channel, the third goes to a user and the
  // fourth to a direct conversation. The first and fourth are resent, the others end in notices.
  auto carried = [&] {
    return std::vector<CarriedSend>{{Bytes{'a'}, conv, m1, ChannelTarget{6}},
                                    {Bytes{'b'}, other, m2, ChannelTarget{6}},
                                    {Bytes{'c'}, conv, m3, UserTarget{4}},
                                    {Bytes{'d'}, conv, m4, DirectTarget{conv}}};
  };
  {
    // Without history the carried sends stay as they are.
    ModelHarness h;
    h.state.capabilities = CapabilityList{"subscribe/1"};
    h.state.carried_sends = carried();
    proto::ServerSync sync;
    sync.session = 1;
    h.ok(ControlMessageType::ServerSync, sync);
    EXPECT_EQ(h.state.carried_sends.size(), 4u);
    EXPECT_TRUE(h.outgoing().empty());
  }
  ModelHarness h;
  h.state.capabilities = CapabilityList{"history/1"};
  h.state.channel_conversations[6] = conv;
  h.state.carried_sends = carried();
  proto::ServerSync sync;
  sync.session = 1;
  h.ok(ControlMessageType::ServerSync, sync);
  auto out = h.outgoing();
  // No subscribe without "subscribe/1"; the direct list, then the pump's two resends.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].type, 0x4E10);
  EXPECT_EQ(out[0].body, (Bytes{0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));
  // Encodes the request a resend should produce, so the whole body can be compared. The
  // conversation and message ids are those of the carried send, since a resend keeps its identity.
  const auto chat_send = [](std::uint64_t counter, const Bytes& payload, const ConversationId& c,
                            const MessageId& m) {
    proto::SendChat send{counter | kOwnRequestBit,
                         Bytes(c.begin(), c.end()),
                         Bytes(m.begin(), m.end()),
                         1,
                         payload,
                         0};
    return proto::encode_extension_request(send).body;
  };
  EXPECT_EQ(out[1].type, 0x4E01);
  // The direct list took the first request number, so the resends take 2 and 3, each combined with
  // kOwnRequestBit.
  EXPECT_EQ(out[1].body, chat_send(2, Bytes{'a'}, conv, m1));
  EXPECT_EQ(out[2].type, 0x4E01);
  EXPECT_EQ(out[2].body, chat_send(3, Bytes{'d'}, conv, m4));
  // Entries are keyed by the full request number, own-request bit included; a lookup with the
  // plain counter would miss them.
  ASSERT_EQ(h.state.queued_sends.size(), 2u);
  EXPECT_EQ(h.state.queued_sends.at(2 | kOwnRequestBit).message, m1);
  EXPECT_EQ(h.state.queued_sends.at(3 | kOwnRequestBit).attempt, 1u);
  // Resends: the driver holds them already, so neither an unacknowledged send nor an echo.
  const auto events = h.events();
  EXPECT_EQ(std::ranges::count_if(events,
                                  [](const SessionEvent& e) {
                                    return std::holds_alternative<event::UnacknowledgedSend>(e) ||
                                           std::holds_alternative<event::ChatMessage>(e);
                                  }),
            0);
  std::vector<event::ConversationNotice> notices;
  for (const auto& e : events) {
    if (const auto* n = std::get_if<event::ConversationNotice>(&e)) notices.push_back(*n);
  }
  ASSERT_EQ(notices.size(), 2u);
  // The notices come in carried order and name their message, so it is clear which send was given
  // up.
  EXPECT_EQ(notices[0], (event::ConversationNotice{std::string(kConversationGone), m2}));
  EXPECT_EQ(notices[1].message, m3);
  EXPECT_TRUE(h.state.send_queue.items.empty());
  EXPECT_TRUE(h.state.direct_conversations.contains(conv));
  EXPECT_TRUE(h.state.carried_sends.empty());
}

TEST(ModelChannels, ServerSyncRunsTheSendQueue) {
  const ConversationId conv{7};
  {
    // On an end-to-end server the re-queued plaintext is refused by the pump, one notice each.
    ModelHarness h;
    h.state.capabilities = CapabilityList{"history/1", "e2ee/1"};
    h.state.channel_conversations[6] = conv;
    h.state.carried_sends = {{Bytes{'a'}, conv, MessageId{1}, ChannelTarget{6}},
                             {Bytes{'b'}, conv, MessageId{2}, ChannelTarget{6}}};
    proto::ServerSync sync;
    sync.session = 1;
    h.ok(ControlMessageType::ServerSync, sync);
    auto out = h.outgoing();
    // Just the direct list goes out, so neither plaintext leaves the client.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 0x4E10);
    auto notices = h.events_of<event::ConversationNotice>();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "A queued plaintext message was refused on an encrypted server.");
    EXPECT_EQ(notices[1].message, MessageId{2});
    EXPECT_TRUE(h.state.queued_sends.empty());
  }
  // With nothing carried the pump still runs: a record the bucket held back goes out.
  ModelHarness h;
  h.state.capabilities = CapabilityList{"history/1"};
  // Channel 6 has no conversation here, so the queued text goes out as a TextMessage and not as an
  // extension request.
  h.ok(ControlMessageType::ChannelState, channel_state(6));
  QueuedSend held;
  held.body = "held";
  held.target = ChannelTarget{6};
  h.state.send_queue.items.push_back(std::move(held));
  // The count is kept apart from the list, so a test that fills the list by hand has to set it
  // too.
  h.state.send_queue.queued = 1;
  proto::ServerSync sync;
  sync.session = 1;
  h.ok(ControlMessageType::ServerSync, sync);
  auto out = h.outgoing();
  // The direct list, the held text, and a Ping right after the text.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].type, 11u);
  EXPECT_EQ(proto::wire::decode<proto::TextMessage>(out[1].body)->message, "held");
  EXPECT_TRUE(h.state.send_queue.items.empty());
  // Shown once the server echoes the Ping behind it.
  EXPECT_EQ(out[2].type, 3u);
  EXPECT_TRUE(h.events_of<event::ChatMessage>().empty());
  // Feeds the client's own Ping body back as the server's answer. The chat event appears after
  // this and not at sending time.
  const auto echoed = h.frame(3, ByteView(out[2].body.data(), out[2].body.size()));
  ASSERT_TRUE(echoed && *echoed);
  ASSERT_EQ(h.events_of<event::ChatMessage>().size(), 1u);
}

TEST(ModelChannels, SubscriptionsComeInBatchesOfSixtyFour) {
  ModelHarness h;
  h.state.capabilities = CapabilityList{"history/1", "subscribe/1"};
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < 300; ++id) {
    ConversationId c{};
    // The id is spread over two bytes to keep the conversations distinct: 300 gives 44 and 1, and
    // with the first byte alone it would share its conversation with channel 44.
    c[0] = static_cast<std::uint8_t>(id);
    c[1] = static_cast<std::uint8_t>(id >> 8);
    h.state.channel_conversations[id] = c;
    ids.push_back(id);
  }
  subscribe_channels(h.state, ids);
  auto out = h.outgoing();
  ASSERT_EQ(out.size(), 4u);  // 256 of 300, in 64s
  EXPECT_EQ(h.state.subscribed_channels.size(), kMaxSubscribedChannels);
  // One request number for each batch: 256 channels in batches of 64 make four.
  EXPECT_EQ(h.state.request_counter, 4u);
  for (const auto& f : out) EXPECT_EQ(f.type, 0x4E06);
  // Both ids are subscribed already and the table is full, so nothing is sent.
  subscribe_channels(h.state, {1, 2});
  EXPECT_TRUE(h.outgoing().empty());
}

// A channel state carrying its conversation, as an extension server sends it.
Bytes channel_with_conversation(std::uint32_t id, std::uint8_t mark) {
  Bytes body = proto::wire::encode(channel_state(id));
  proto::ChannelInfo info;
  info.conversation = Bytes(16, mark);
  const Bytes extension = proto::wire::encode(proto::ChannelStateExtension{info});
  body.insert(body.end(), extension.begin(), extension.end());
  return body;
}

TEST(ModelChannels, ARemovedChannelLeavesItsConversationAndSubscription) {
  ModelHarness h;
  h.state.capabilities = CapabilityList{"history/1", "subscribe/1"};
  h.sync();
  const auto channel_state_type = proto::type_number(ControlMessageType::ChannelState);
  proto::ChannelRemove remove;
  // As many rounds as there are subscription places. If a removal left its subscription behind,
  // the table would be full afterwards and channel 500 below would get no subscribe request.
  for (std::uint32_t id = 1; id <= kMaxSubscribedChannels; ++id) {
    ASSERT_TRUE(h.frame(channel_state_type, channel_with_conversation(id, 1)));
    remove.channel_id = id;
    h.ok(ControlMessageType::ChannelRemove, remove);
  }
  EXPECT_TRUE(h.state.channel_conversations.empty());
  EXPECT_TRUE(h.state.subscribed_channels.empty());
  // Discards the requests sent during the loop, so the one for channel 500 can be counted alone.
  h.outgoing();
  ASSERT_TRUE(h.frame(channel_state_type, channel_with_conversation(500, 2)));
  auto out = h.outgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 0x4E06);
  // An id that comes back without its conversation sends nowhere near the old one.
  h.ok(ControlMessageType::ChannelState, channel_state(1));
  EXPECT_FALSE(h.state.channel_conversations.contains(1));
}

}  // namespace
}  // namespace marvek::session::connection

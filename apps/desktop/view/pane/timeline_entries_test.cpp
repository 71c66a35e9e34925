/*
 * Checks how a conversation becomes timeline entries and keys, how item heights are estimated,
 * which range of items is built, and what label a conversation's state gets. The entry tests write
 * a conversation as short text lines, which one helper parses into rows and notices, while another
 * prints the resulting entries as a string of letters, so a whole timeline compares as one word.
 * Keys and heights run in parallel with item 0 as the header row, so the item indexes expected
 * below are one more than the entry indexes. The time zone test changes the process environment
 * and puts it back at its end.
 */
#include "view/pane/timeline_entries.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "view/pane/conversation_pane.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::timeline::MessageRow;

// A line of the conversation: "m:<author>@<time>[:d]" a message (d deleted), "n@<time>" a
// foldable notice, "s@<time>" a standalone one.
ConversationRecord conversation_of(const std::vector<std::string>& lines) {
  ConversationRecord c;
  std::uint64_t id = 1;
  for (const std::string& line : lines) {
    const std::size_t at = line.find('@');
    // The search starts at the '@', so it skips the colon in "m:" and finds only the one before
    // the deletion mark: in "m:ann@1:d" `at` is 5 and `colon` is 7.
    const std::size_t colon = line.find(':', at);
    // Without a second colon `colon` is npos and the count becomes a huge unsigned number, which
    // substr cuts to the end of the line: "m:ann@10" gives "10".
    const std::int64_t time = std::stoll(line.substr(at + 1, colon - at - 1));
    if (line[0] == 'm') {
      MessageRow row;
      row.author = line.substr(2, at - 2);
      row.timestamp = time;
      // Rows and notices draw from one counter starting at 1, so no id occurs twice in a
      // conversation.
      row.local_id = id++;
      // A deleted row keeps its author and time and differs only in its kind, 0.
      row.kind = colon != std::string::npos ? 0 : client::timeline::kChatKind;
      c.rows.push_back(row);
    } else {
      c.notices.push_back({line, id++, time, line[0] == 's'});
    }
  }
  return c;
}

// The entries as text: "m" a message, "g" a grouped one, "a" a notice, "r" a run ("R" expanded).
std::string shape(const std::vector<TimelineEntry>& entries) {
  std::string s;
  for (const auto& e : entries) {
    // The flag means grouped on a message but expanded on a run, hence one letter pair for each
    // kind.
    if (e.kind == kMessageEntry) s += e.flag ? 'g' : 'm';
    if (e.kind == kActivityEntry) s += 'a';
    if (e.kind == kRunEntry) s += e.flag ? 'R' : 'r';
  }
  return s;
}

// The window excludes its end: a difference of 299,999 ms groups and 300,000 does not. Expected
// strings follow time order, and a line that is out of order in the input, as 1000 before 10,
// still groups.
TEST(TimelineEntries, GroupingAndFoldingTable) {
  struct Case {
    std::vector<std::string> lines;
    std::string shape;
  } cases[] = {
      {{"m:ann@0", "m:ann@299999"}, "mg"},
      {{"m:ann@0", "m:ann@300000"}, "mm"},
      {{"m:ann@1000", "m:ann@10"}, "mg"},              // negative difference
      {{"m:bob@0", "m:ann@1", "m:ann@2"}, "mmg"},      // another author
      {{"m:ann@0", "m:bob@1", "m:ann@2"}, "mmm"},      // author changes
      {{"m:bob@0", "m:ann@1:d", "m:ann@2"}, "mmm"},    // ungrouped deletion ends it
      {{"m:ann@0", "m:ann@1:d", "m:ann@2"}, "mgg"},    // grouped deletion keeps it
      {{"m:ann@0", "n@5", "m:ann@10"}, "mag"},         // a notice keeps the group
      {{"m:ann@0", "n@5", "n@6", "m:ann@10"}, "mrg"},  // two notices: a run
      {{"n@1", "n@2", "s@3", "n@4", "n@5"}, "rar"},    // a standalone splits
      {{"n@1", "s@2", "n@3"}, "aaa"},
      {{"m:ann@5", "n@5"}, "am"},  // equal times: notice first
      {{}, ""},
  };
  for (const Case& c : cases) {
    const ConversationRecord conversation = conversation_of(c.lines);
    std::vector<TimelineKey> keys;
    const auto entries = timeline_entries(conversation, nullptr, &keys);
    EXPECT_EQ(shape(entries), c.shape) << ::testing::PrintToString(c.lines);
    // Both ways of getting the keys, in the same pass and from the finished entries, have to agree
    // on each case.
    EXPECT_EQ(keys, timeline_keys(conversation, entries));
  }
}

// A group's heading gives its first message's day: a message after local midnight starts a
// heading of its own, however close to the one before.
TEST(TimelineEntries, LocalMidnightEndsAGroup) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may change the storage that getenv's pointer refers to.
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    // POSIX zone strings count hours west of UTC, so "XXX-1" is one hour ahead. There 82,800,000
    // ms, 23:00 UTC, is local midnight, while in "XXX+1" local midnight falls at 90,000,000 ms.
    const char* zone;
    std::vector<std::string> lines;
    std::string shape;
  } cases[] = {
      // 1970-01-01 23:59:59 and 1970-01-02 00:00:00 UTC.
      {"UTC", {"m:ann@86399000", "m:ann@86400000"}, "mm"},
      {"UTC", {"m:ann@86398000", "m:ann@86399000"}, "mg"},
      // The same two messages an hour before midnight in UTC+1, and after it in UTC-1.
      {"XXX-1", {"m:ann@86399000", "m:ann@86400000"}, "mg"},
      {"XXX-1", {"m:ann@82799000", "m:ann@82800000"}, "mm"},
      {"XXX+1", {"m:ann@90000000", "m:ann@89999000"}, "mm"},  // a negative difference too
  };
  // The checks are EXPECT and not ASSERT, so a failing case still reaches the code that restores
  // the zone.
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    const auto entries = timeline_entries(conversation_of(c.lines), nullptr);
    EXPECT_EQ(shape(entries), c.shape) << c.zone << " " << ::testing::PrintToString(c.lines);
  }
  // An unset variable is unset again, not set to an empty string, since the C library can treat
  // the two differently.
  if (before) {
    ::setenv("TZ", before->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(TimelineEntries, AnExpandedRunIsFollowedByItsNoticesAndKeyedByItsFirst) {
  const ConversationRecord conversation = conversation_of({"m:ann@0", "n@5", "n@6", "m:ann@10"});
  // The set names a run by the time of its first notice, here "n@5", not by its id.
  const std::set<std::uint64_t> expanded{5};
  const auto entries = timeline_entries(conversation, &expanded);
  EXPECT_EQ(shape(entries), "mRaag");
  const auto keys = timeline_keys(conversation, entries);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].kind, kHeaderKey);
  EXPECT_EQ(keys[1], (TimelineKey{kMessageKey, conversation.rows[0].local_id}));
  // The run and its first notice share an id, so only the kind keeps their keys apart.
  EXPECT_EQ(keys[2], (TimelineKey{kRunKey, conversation.notices[0].id}));
  EXPECT_EQ(keys[3], (TimelineKey{kActivityKey, conversation.notices[0].id}));
  EXPECT_EQ(keys[4], (TimelineKey{kActivityKey, conversation.notices[1].id}));
}

TEST(TimelineHeights, UnmeasuredItemsTakeTheAverageOrFortyEight) {
  std::vector<float> none{0, -1, 0};
  estimate_heights(none);
  EXPECT_EQ(none, (std::vector<float>{48, 48, 48}));
  std::vector<float> some{10, 0, 30, -2};
  estimate_heights(some);
  // The measured 10 and 30 average to 20, and both 0 and -2 count as unmeasured.
  EXPECT_EQ(some, (std::vector<float>{10, 20, 30, 20}));
}

TEST(VirtualRange, OverscanIsOneViewportAndAtLeastFourHundred) {
  EXPECT_EQ(overscan_for(300), 400);
  EXPECT_EQ(overscan_for(900), 900);
  // 100 items of 50 px; the view at 2,000 with a 300 px viewport: [1,600, 2,700) is built.
  const std::vector<float> heights(100, 50.0f);
  const VirtualRange r = virtual_range(heights, 2000, 300);
  // Item 31 ends exactly at 1,600 and so does not reach into the range, which makes item 32 the
  // first. Item 53 ends at 2,700 and is the last one built.
  EXPECT_EQ(r.first, 32u);
  EXPECT_EQ(r.end, 54u);
  EXPECT_EQ(r.space_above, 1600);
  EXPECT_EQ(r.space_below, 5000 - 2700);
  // Past the end: the last item alone.
  const VirtualRange past = virtual_range(heights, 99999, 300);
  EXPECT_EQ(past.first, 99u);
  EXPECT_EQ(past.end, 100u);
  EXPECT_EQ(past.space_below, 0);
}

TEST(VirtualRange, AnEmptyConversationIsTheHeaderRowAlone) {
  const ConversationRecord conversation;
  const auto entries = timeline_entries(conversation, nullptr);
  const auto keys = timeline_keys(conversation, entries);
  ASSERT_EQ(keys.size(), 1u);
  std::vector<float> heights{0};
  estimate_heights(heights);
  const VirtualRange r = virtual_range(heights, range_position(heights, {}, true, 0, 600), 600);
  // The one unmeasured item is estimated at 48 px, less than the 600 px viewport, so nothing is
  // left above or below it.
  EXPECT_EQ(r, (VirtualRange{0, 1, 0, 0}));
  EXPECT_EQ(anchor_index(keys, heights, std::nullopt, true, 0), 0u);
  EXPECT_EQ(anchor_index(keys, heights, std::nullopt, false, 0), 0u);
}

TEST(VirtualRange, TargetsFollowingAndTheAnchor) {
  ConversationRecord conversation = conversation_of({"m:a@0", "m:b@1", "m:c@2", "m:d@3"});
  // Row 2 is item 3, because the header row takes item 0. With five items of 100 px the list is
  // 500 px high.
  conversation.rows[2].message_id = 77;
  const auto entries = timeline_entries(conversation, nullptr);
  const auto keys = timeline_keys(conversation, entries);
  const std::vector<float> heights(keys.size(), 100.0f);
  TimelineTarget missing{TimelineTarget::Kind::ServerMessage, 78, {}};
  EXPECT_FALSE(target_item(missing, keys, entries, conversation));
  // A missing target is ignored: the position follows the flag, or stays.
  EXPECT_EQ(range_position(heights, std::nullopt, true, 10, 300), 500 - 300);
  EXPECT_EQ(range_position(heights, std::nullopt, false, 10, 300), 10);
  TimelineTarget by_id{TimelineTarget::Kind::ServerMessage, 77, {}};
  const auto item = target_item(by_id, keys, entries, conversation);
  ASSERT_EQ(item, 3u);
  // The target wins over the follow flag: item 3 starts at 300, and a third of the 300 px viewport
  // is taken off, giving 200.
  EXPECT_EQ(range_position(heights, item, true, 10, 300), 300 - 100);  // a third down
  TimelineTarget by_key{TimelineTarget::Kind::Key, 0, keys[2]};
  EXPECT_EQ(target_item(by_key, keys, entries, conversation), 2u);

  EXPECT_EQ(anchor_index(keys, heights, keys[1], true, 0), 1u);  // explicit first
  EXPECT_EQ(anchor_index(keys, heights, std::nullopt, true, 0), 4u);
  // Position 250 lies inside item 2, which covers 200 to 300. A position past the end falls back
  // to the last item.
  EXPECT_EQ(anchor_index(keys, heights, std::nullopt, false, 250), 2u);
  EXPECT_EQ(anchor_index(keys, heights, std::nullopt, false, 9999), 4u);
}

// One server entry is changed step by step, so each expectation builds on the state left by those
// before it. A private conversation is named as such even while the server is offline, so that
// check comes before the connection's.
TEST(ConversationStateLabel, InOrderOfTheTable) {
  using client::client::ConversationTarget;
  using client::client::ServerEntry;
  ServerEntry server;
  server.voice_status = "Voice connected";
  ConversationRecord channel;
  channel.target = ConversationTarget::channel(4);
  ConversationRecord direct;
  direct.target = ConversationTarget::user(9);
  EXPECT_EQ(conversation_state_label(server, direct), "Private conversation");
  EXPECT_EQ(conversation_state_label(server, channel), "Offline");
  server.connection = ServerEntry::Connection::Connecting;
  EXPECT_EQ(conversation_state_label(server, channel), "Connecting…");
  server.connection = ServerEntry::Connection::Connected;
  EXPECT_EQ(conversation_state_label(server, channel), "Not joined");
  server.own_session = 3;
  // The own session, 3, is now in channel 4, the conversation's own channel, so the voice status
  // is shown.
  server.users[3].channel = 4;
  bool in_channel = false;
  EXPECT_EQ(conversation_state_label(server, channel, &in_channel), "Voice connected");
  EXPECT_TRUE(in_channel);
  server.capabilities = {"e2ee/1"};
  EXPECT_EQ(conversation_state_label(server, channel), "Text only");
  server.users[3].channel = 5;
  server.capabilities.clear();
  EXPECT_EQ(conversation_state_label(server, channel, &in_channel), "Not joined");
  // The flag was true from the earlier call, so this shows that the function also writes false.
  EXPECT_FALSE(in_channel);
}

}  // namespace
}  // namespace marvek::desktop::view

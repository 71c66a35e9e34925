/*
 * Checks the spoken labels as whole strings, so a changed separator, word or order fails a test.
 * The time and run tests call their functions directly with local times built from the machine's
 * clock. The label tests share a fixture holding one server, one conversation and one message
 * entry; its context points into those members, so a test changes them in place and reads the
 * label again. Several tests build on the state their earlier steps left, which makes the order of
 * their steps matter.
 */
#include "view/timeline/timeline_entry_label.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "view/message/test_documents.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::timeline::MessageRow;

// Today (local time) at hh:mm, in ms; `days` back.
std::int64_t local_ms(int hour, int minute, int days = 0) {
  // Only the date comes from the clock. `mktime` normalises a day of 0 or below into the previous
  // month, so `days` may cross a month's start, and the -1 in `tm_isdst` lets it work out whether
  // summer time applies on the resulting date.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  tm.tm_mday -= days;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}
// Noon puts every same-day time used below, such as 09:14 or 10:00, earlier on the same calendar
// day.
const std::int64_t kNow = local_ms(12, 0);

TEST(TimeLabels, TodayYesterdayAndRanges) {
  EXPECT_EQ(format_timestamp_label(local_ms(9, 14), kNow), "Today at 09:14");
  EXPECT_EQ(format_timestamp_label(local_ms(23, 59, 1), kNow), "Yesterday at 23:59");
  EXPECT_EQ(format_timestamp_label(std::numeric_limits<std::int64_t>::max(), kNow), "");
  // The calendar's limits, with a day to spare for any zone; years before 1 count down.
  EXPECT_NE(format_timestamp_label(253'402'207'200'000, kNow), "");
  // One millisecond past the last accepted time gives an empty label. The limit lies 26 hours
  // before the year 10000 begins in UTC, so no zone's offset can carry the local date into a fifth
  // digit.
  EXPECT_EQ(format_timestamp_label(253'402'207'200'001, kNow), "");
  EXPECT_NE(format_timestamp_label(-377'705'023'201'000, kNow), "");
  EXPECT_EQ(format_timestamp_label(-377'705'023'201'001, kNow), "");
  // Two days before year 1 begins in UTC, so the local date falls in December of year 0 in any
  // zone. The day itself depends on the zone, hence the comparison of only eight characters.
  EXPECT_EQ(format_timestamp_label(-62'135'769'600'000, kNow).substr(0, 8), "0000-12-");
  EXPECT_EQ(time_range("Today at 09:14", "Today at 09:20"), "Today at 09:14–09:20");
  EXPECT_EQ(time_range("Yesterday at 23:59", "Today at 00:03"),
            "Yesterday at 23:59 – Today at 00:03");
  EXPECT_EQ(time_range("Today at 09:14", "Today at 09:14"), "Today at 09:14");
}

// New Zealand moves its clocks on 2024-09-29 (to UTC+13) and 2025-04-06 (back to UTC+12); the
// day before each is still yesterday.
TEST(TimeLabels, DaysAreCalendarDaysAcrossADaylightSavingChange) {
  const char* before = std::getenv("TZ");
  // Copied because the pointer from `getenv` may not survive the `setenv` below.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TZ", "Pacific/Auckland", 1);
  // `localtime_r` need not look at TZ again by itself, so the new zone is loaded explicitly.
  tzset();
  // Reads its arguments as local time in the zone in force, so it must be called after the switch
  // above.
  const auto at = [](int year, int month, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
  };
  // 25 hours pass between these two times, and 27 between the next pair, because of the clock
  // change. The label has to compare calendar dates, not divide elapsed time into days of 24
  // hours.
  EXPECT_EQ(format_timestamp_label(at(2024, 9, 28, 10), at(2024, 9, 29, 12)), "Yesterday at 10:00");
  EXPECT_EQ(format_timestamp_label(at(2025, 4, 5, 10), at(2025, 4, 6, 12)), "Yesterday at 10:00");
  EXPECT_EQ(format_timestamp_label(at(2024, 9, 29, 10), at(2024, 9, 29, 12)), "Today at 10:00");
  // The zone belongs to the whole process, so it is put back for the tests that follow; a variable
  // that was not set is removed again.
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(RunSummary, CollapsedAndExpanded) {
  ConversationRecord c;
  for (const char* text : {"a", "b", "c", "d"}) {
    // The size is read before the push, so the second field runs from 1 to 4.
    c.notices.push_back({text, c.notices.size() + 1, local_ms(9, 14), false});
  }
  c.notices[3].time_ms = local_ms(9, 20);
  EXPECT_EQ(activity_run_summary(c, 0, 1, false, kNow),
            (std::pair<std::string, std::string>{"a, b", "Today at 09:14"}));
  // Both indexes are inclusive: 0 to 3 is four notices, of which two are quoted and 4 - 2 = 2 are
  // counted. The time range runs from the first notice's label to the last one's.
  EXPECT_EQ(activity_run_summary(c, 0, 3, false, kNow),
            (std::pair<std::string, std::string>{"a, b and 2 more", "Today at 09:14–09:20"}));
  EXPECT_EQ(activity_run_summary(c, 0, 3, true, kNow).first, "4 updates");
}

struct Labels : ::testing::Test {
  Labels() {
    conversation.title = "general";
    MessageRow row;
    row.author = "ann";
    row.timestamp = local_ms(10, 0);
    row.local_id = 1;
    row.parts = {{client::timeline::ContentPart::Kind::Text,
                  "hi https://a.example/x and https://b.example", 0},
                 {client::timeline::ContentPart::Kind::Image, "", 10}};
    row.edited_ms = 5;
    row.delivery = client::timeline::Delivery::Sent;
    conversation.rows.push_back(row);
    entries.push_back({kMessageEntry, 0, 0, 0});
    // The span must be taken after the push, since growing the vector could move the entries and
    // leave it dangling.
    context.entries = entries;
    context.server = &server;
    context.conversation = &conversation;
    context.now_ms = kNow;
  }
  // Item 0 is the history header row, so item 1, the default, is the first of `entries`.
  std::optional<std::string> label(std::size_t i = 1) { return timeline_entry_label(context, i); }
  client::client::ServerEntry server;
  ConversationRecord conversation;
  std::vector<TimelineEntry> entries;
  LabelContext context;
};

TEST_F(Labels, MessageLabels) {
  EXPECT_EQ(label(),
            "ann: hi https://a.example/x and https://b.example (image), 2 links, "
            "Today at 10:00, edited, sent");
  MessageRow& row = conversation.rows[0];
  // With no text to read, the image is named in its place instead of in brackets after it.
  row.parts = {{client::timeline::ContentPart::Kind::Image, "", 1}};
  row.edited_ms.reset();
  row.delivery = client::timeline::Delivery::None;
  EXPECT_EQ(label(), "ann: Image, Today at 10:00");
  // A deleted message is read without its content: the image part is still in the row but goes
  // unmentioned.
  row.kind = 1;
  EXPECT_EQ(label(), "ann: message deleted by a moderator, Today at 10:00");
  row.kind = 0;
  EXPECT_EQ(label(), "ann: message deleted, Today at 10:00");
  // The model's deleted rows: their own kind, with the moderator's mark in the kind value.
  row.kind = 3;
  row.kind_value = 1;
  EXPECT_EQ(label(), "ann: message deleted by a moderator, Today at 10:00");
  row.kind_value = 0;
  EXPECT_EQ(label(), "ann: message deleted, Today at 10:00");
  // The author's nickname, through the names lookup.
  client::client::UserRecord ann;
  ann.name = "ann";
  ann.hash = "k1";
  // The lookup goes from the author "ann" to the record, then from its hash "k1" to "Annie". The
  // table borrows both the name and the record, so `ann` has to outlive it.
  const NamesLookup names{{ann.name, &ann}};
  const std::map<std::string, std::string> nicknames{{"k1", "Annie"}};
  context.names = &names;
  context.nicknames = &nicknames;
  EXPECT_EQ(label(), "Annie: message deleted, Today at 10:00");
}

// "not saved" is told only where the server keeps history: elsewhere no message is saved there,
// and the local history keeps them all.
TEST_F(Labels, NotSavedIsToldOnlyOnAServerThatKeepsHistory) {
  MessageRow& row = conversation.rows[0];
  row.edited_ms.reset();
  row.delivery = client::timeline::Delivery::NotSaved;
  const std::string text = "ann: hi https://a.example/x and https://b.example (image), 2 links, ";
  EXPECT_EQ(label(), text + "Today at 10:00");
  server.history = true;
  EXPECT_EQ(label(), text + "Today at 10:00, not saved");
}

// A message is read as it is drawn: the laid-out body's text, images and links, not the
// source that was rendered into it (Markdown marks, a bare address the renderer left as text).
TEST_F(Labels, AMessageIsReadFromItsLaidOutBody) {
  MessageRow& row = conversation.rows[0];
  row.parts = {{client::timeline::ContentPart::Kind::Text,
                "*stressed* [docs](https://d.example) `https://c.example`", 0}};
  MessageViewState messages;
  context.messages = &messages;
  // Not laid out yet: the default entry's empty body.
  EXPECT_EQ(label(), "ann: , Today at 10:00, edited, sent");
  // Stored under 1, the `local_id` the fixture gave the row. The range 9 to 13 covers "docs" in
  // "stressed docs".
  messages.render_cache[1].document =
      testing::document({testing::paragraph("stressed docs", TextRole::Paragraph, 1,
                                            {TextLink{{9, 13}, "https://d.example"}}),
                         testing::code("https://c.example"), testing::image(4, 4)});
  // Blocks are joined by a line break, and the address in the code block is read as text without
  // counting as a link.
  EXPECT_EQ(label(),
            "ann: stressed docs\nhttps://c.example (image), 1 link, Today at 10:00, edited, sent");
}

TEST_F(Labels, TheHistoryHeaderRowFollowsTheHistoryFlags) {
  conversation.history_start_reached = true;
  EXPECT_EQ(label(0),
            "Welcome to general. Local history, messages seen on this device. "
            "Beginning of local history");
  server.history = true;
  conversation.server_conversation_id.emplace();
  conversation.target.kind = client::client::ConversationTarget::Kind::Server;
  EXPECT_EQ(label(0), "Welcome to general. Server history. Beginning of server history");
  // From here the flags pile up: each step keeps those set before it and shows which one takes
  // precedence, ending with no header at all once `after_seq` is set.
  conversation.history_start_reached = false;
  conversation.before_seq = 40;
  EXPECT_EQ(label(0), "Older messages");
  conversation.history_requesting = true;
  EXPECT_EQ(label(0), "Loading older messages…");
  conversation.after_seq = 90;  // away from the latest end
  EXPECT_EQ(label(0), std::nullopt);
}

TEST(JumpLabel, SingularAndPlural) {
  EXPECT_EQ(jump_label(0), "Jump to latest");
  EXPECT_EQ(jump_label(1), "1 new message · Jump to latest");
  EXPECT_EQ(jump_label(12), "12 new messages · Jump to latest");
}

}  // namespace
}  // namespace marvek::desktop::view

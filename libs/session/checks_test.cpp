/*
 * Covers the session checks that need no connection: message limits, id and capability lookups,
 * channel stamps, preview waits and share link targets. The larger tests run a table of inputs
 * through one function and compare the outcome, down to the exact error wording, so rewording a
 * message breaks them. The preview tests pass in a fixed instant and shared task state, which lets
 * them pin the order of the closed mark, the deadline and the attempt count without sleeping.
 */
#include "session/checks.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "session/connection/test_support.hpp"

namespace marvek::session::checks {
namespace {

using link_preview::MonotonicInstant;
using link_preview::PreviewTaskHandle;
using link_preview::PreviewTaskState;
using link_preview::PreviewWait;

// Flattens the result to "ok" or the error's message, so one table can hold successes and
// failures.
std::string check(std::vector<std::string> texts, std::uint64_t limit, bool applies) {
  auto checked = check_message_texts(texts, limit, applies);
  return checked ? "ok" : checked.error().message();
}

TEST(MessageTexts, ChecksRunInOrderPerText) {
  const std::string kEmpty = "Message is empty.";
  const std::string kClient = "Message exceeds the 256 KiB client limit.";
  const std::string kServer5 = "Message exceeds this server's 5-character total HTML limit.";
  // 256 * 1024 bytes is the longest text that passes; the cases append a single byte to cross the
  // limit.
  const std::string at_limit(262'144, 'a');
  struct Case {
    std::vector<std::string> texts;
    std::uint64_t limit;
    bool applies;
    std::string outcome;
  };
  // A server limit of 0 means no limit, and a limit that does not apply is ignored, but the empty
  // and client checks run regardless. An oversized text followed by an empty one reports the size,
  // so each text is finished before the next. The literals are split after \xA9 because "\xA9cde"
  // would be read as one long hex escape.
  const Case cases[] = {
      {{"hi"}, 0, true, "ok"},
      {{"hi", ""}, 0, false, kEmpty},
      {{""}, 1, true, kEmpty},
      {{at_limit}, 0, true, "ok"},
      {{at_limit + "a"}, 1, true, kClient},
      {{at_limit + "a", ""}, 0, false, kClient},
      // U+00E9 is two bytes and one unit; U+1F600 is four bytes and two units.
      {{"a\xC3\xA9"
        "cde"},
       5,
       true,
       "ok"},
      {{"a\xC3\xA9"
        "cdef"},
       5,
       true,
       kServer5},
      {{"\xF0\x9F\x98\x80"}, 2, true, "ok"},
      {{"\xF0\x9F\x98\x80"},
       1,
       true,
       "Message exceeds this server's 1-character total HTML limit."},
      {{"abcdef"}, 5, false, "ok"},
      {{"abcdef"}, 0, true, "ok"},
  };
  // The failure note prints the first text's size, as the text itself can be 256 KiB. Each case
  // therefore needs at least one text.
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.texts, c.limit, c.applies), c.outcome) << c.texts.front().size();
  }
  // One unit each for "a", U+00E9 and U+20AC, and two for U+1F600: 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(utf16_units("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
}

TEST(Lookups, IdsCapabilitiesAndConversations) {
  std::array<std::uint8_t, 16> id{};
  id.fill(0xAB);
  std::string repeated;
  for (int i = 0; i < 16; ++i) repeated += "ab";
  EXPECT_EQ(conversation_id_text(id), repeated);
  std::array<std::uint8_t, 16> ordered{};
  for (std::uint8_t i = 0; i < 16; ++i) ordered[i] = i;
  // Bytes under 16 keep their leading zero, so the text has 32 digits whatever the id.
  EXPECT_EQ(conversation_id_text(ordered), "000102030405060708090a0b0c0d0e0f");

  const std::vector<std::string> history{"e2ee/1", "history/1"};
  // Near misses: another version, a longer name with the same start, a different case. The match
  // must be on the whole string.
  const std::vector<std::string> other{"history/2", "history/10", "history/1x", "History/1"};
  EXPECT_TRUE(has_history_capability(history));
  EXPECT_FALSE(has_history_capability(other));
  EXPECT_FALSE(has_history_capability({}));

  struct Record {
    std::uint8_t kind;
    std::array<std::uint8_t, 16> id;
    int tag;
  };
  // Tag 1 has the right id with the wrong kind, tag 2 the right kind with the wrong id. Tags 3 and
  // 4 both match, and the first in list order wins.
  const std::vector<Record> records{{0, id, 1}, {1, ordered, 2}, {1, id, 3}, {1, id, 4}};
  const auto kind_of = [](const Record& r) { return r.kind; };
  const auto id_of = [](const Record& r) { return std::span<const std::uint8_t>(r.id); };
  const Record* found = find_direct_conversation(records, id, kind_of, id_of);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->tag, 3);
  // A 15-byte prefix of a stored id must not match, so lengths count as well as bytes.
  EXPECT_EQ(find_direct_conversation(records, std::span(id).first(15), kind_of, id_of), nullptr);
  const std::array<std::uint8_t, 16> absent{};
  EXPECT_EQ(find_direct_conversation(records, absent, kind_of, id_of), nullptr);
}

TEST(Lookups, UnlistedIdsAndChannelStamps) {
  using Entry = std::pair<std::uint32_t, std::string>;
  const std::set<std::uint32_t> ids{3, 7};
  EXPECT_FALSE(has_unlisted_id(ids, std::vector<Entry>{{7, "a"}, {3, "b"}}));
  // In both true cases the set holds an id that the list lacks: 7 here, and both 3 and 7 for the
  // empty list below. Order in the list does not matter.
  EXPECT_TRUE(has_unlisted_id(ids, std::vector<Entry>{{3, "a"}, {9, "b"}}));
  EXPECT_TRUE(has_unlisted_id(ids, std::vector<Entry>{}));
  EXPECT_FALSE(has_unlisted_id({}, std::vector<Entry>{}));

  const connection::ChannelMap empty;
  const connection::ChannelMap map{{5, connection::testing::channel(9)},
                                   {6, connection::testing::channel(0)},
                                   {8, connection::testing::channel(1)}};
  struct Case {
    std::vector<connection::CoveredChannel> stamps;
    const connection::ChannelMap* channels;
    bool current;
  };
  // No stamps at all count as current, even against an empty map. Otherwise each stamp needs a
  // channel with the same number, and one stale stamp, such as {8, 2} against 1, spoils the rest.
  // The {6, 0} case is false although both sides hold 0, so a zero stamp never counts as a match.
  const Case cases[] = {
      {{}, &empty, true},
      {{}, &map, true},
      {{{5, 9}}, &empty, false},
      {{{5, 9}}, &map, true},
      {{{5, 9}, {8, 1}}, &map, true},
      {{{5, 10}}, &map, false},
      {{{4, 9}}, &map, false},
      {{{6, 0}}, &map, false},
      {{{5, 9}, {8, 2}}, &map, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_stamps_current(c.stamps, *c.channels), c.current) << c.stamps.size();
  }
}

TEST(PreviewWaitState, CountsAttemptsUntilTheDeadline) {
  auto state = std::make_shared<PreviewTaskState>();
  const PreviewTaskHandle handle{state, false};
  const MonotonicInstant now{100, 500};
  // The deadline is one nanosecond after `now`, so it stays ahead for the calls below.
  PreviewWait wait{0, {100, 501}};
  // Sixteen attempts answer 255 and later ones 2. The calls that answer 2 are counted too, which
  // gives 16 + 2 = 18.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(preview_wait_state(wait, handle, now), 255) << i;
  EXPECT_EQ(preview_wait_state(wait, handle, now), 2);
  EXPECT_EQ(preview_wait_state(wait, handle, now), 2);
  EXPECT_EQ(wait.attempts, 18u);

  // At the deadline itself, and past it: 7, without counting.
  PreviewWait due{3, {100, 500}};
  EXPECT_EQ(preview_wait_state(due, handle, now), 7);
  EXPECT_EQ(preview_wait_state(due, handle, MonotonicInstant{101, 0}), 7);
  EXPECT_EQ(due.attempts, 3u);
  // A deadline later in the same second, or in a later second with fewer nanoseconds.
  PreviewWait later{0, {101, 0}};
  EXPECT_EQ(preview_wait_state(later, handle, now), 255);
  // The real clock: a deadline an hour ahead is pending.
  PreviewWait real{0, link_preview::monotonic_now()};
  real.deadline.seconds += 3600;
  EXPECT_EQ(preview_wait_state(real, handle), 255);
}

TEST(PreviewWaitState, EveryClosedMarkCancelsBeforeTheDeadline) {
  const MonotonicInstant past_deadline{200, 0};
  // Each call gets a fresh wait whose deadline has already passed. A 4 thus proves that the closed
  // mark is looked at before the deadline, and a 7 that no mark was found. Neither answer may use
  // up an attempt.
  const auto cancelled = [&](const PreviewTaskHandle& handle) {
    PreviewWait wait{0, {100, 0}};
    const std::uint8_t code = preview_wait_state(wait, handle, past_deadline);
    EXPECT_EQ(wait.attempts, 0u);
    return code;
  };
  auto state = std::make_shared<PreviewTaskState>();
  EXPECT_EQ(cancelled({state, false}), 7);
  EXPECT_EQ(cancelled({state, true}), 4);
  // A handle without a state counts as closed.
  EXPECT_EQ(cancelled({nullptr, false}), 4);
  state->set_closed(true);
  EXPECT_EQ(cancelled({state, false}), 4);
  // The mark is cleared first so that the word alone decides. Its lowest bit is the one that
  // cancels: 0b11 gives 4, 0b10 gives 7.
  state->set_closed(false);
  state->set_word(0b11);
  EXPECT_EQ(cancelled({state, false}), 4);
  state->set_word(0b10);
  EXPECT_EQ(cancelled({state, false}), 7);
  state->close();
  EXPECT_EQ(link_preview::deadline_state({}, {state, false}), 4);
}

TEST(ShareLinkTarget, ChecksHostThenChannel) {
  core::share::ShareInvite invite;
  invite.host = "voice.example";
  invite.port = 64738;
  // U+00A0 comes right after the control range U+0080 to U+009F and must be accepted. The literal
  // is split because "\xA0B" would be read as one escape.
  invite.channel_path = {"Lobby",
                         "A\xC2\xA0"
                         "B"};
  invite.token = "t";
  invite.certificate_sha256 = std::string(64, 'a');
  invite.name = "Name";
  invite.requires_policy = true;
  auto target = share_link_connect_target(invite);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->host, "voice.example");
  EXPECT_EQ(target->channel_path, invite.channel_path);
  EXPECT_EQ(target->share_token, "t");
  EXPECT_EQ(target->certificate_sha256, invite.certificate_sha256);
  EXPECT_TRUE(target->requires_policy);
  EXPECT_FALSE(target->username);
  EXPECT_FALSE(target->password);

  // A tab, DEL, and U+0085, whose two UTF-8 bytes are both above 0x7F. Looking for single bytes
  // below 0x20 would miss the last two.
  for (const std::string control : {"\t", "\x7F", "\xC2\x85"}) {
    core::share::ShareInvite bad = invite;
    bad.channel_path.push_back("x" + control);
    EXPECT_EQ(share_link_connect_target(bad).error().message(),
              "the share link's channel contains control characters");
    // The channel is still bad here, so getting the port message shows that host and port are
    // checked first.
    bad.port = 0;
    EXPECT_EQ(share_link_connect_target(bad).error().message(),
              "Enter a hostname or IP address and a port from 1 to 65535.");
  }
}

}  // namespace
}  // namespace marvek::session::checks

/*
 * Tests which call card the stack shows, what the announcement index takes in and which hosts
 * count as the stream service. The card test is a table run against one server: each case gives
 * the message rows, the inputs of the selection and the caller expected on the card. Links, rows,
 * users and the server come from the call fixture's helpers. The host test also depends on the
 * process-wide answer about the call workers, which it changes and then sets to true.
 */
#include "calls/selection.hpp"

#include <gtest/gtest.h>

#include "view/call/call_fixture.hpp"

namespace marvek::desktop::calls {
namespace {

using namespace testing;

const std::string kHost = "call.marvek.app";

TEST(StackCallCard, WhichCallTheStackShows) {
  const std::string own = link_text(kHost, 1);
  const std::string bobs = link_text(kHost, 2);
  const std::string carols = link_text(kHost, 3);
  // Carries a page secret, which usable_call_link refuses; it serves once as the own call's link
  // and once as another user's.
  const std::string paged = link_text(kHost, 4, true);
  // Has to name the fixture server's first conversation, since all cases run in that one. The
  // generation 3 plays no part in the selection.
  const CallIdentity here{"alpha", 3, ConversationTarget::channel(5), own};
  const CallIdentity elsewhere{"alpha", 3, ConversationTarget::channel(6), own};
  // A direct conversation whose number equals the channel's is another place.
  const CallIdentity direct_same_id{"alpha", 3, ConversationTarget::user(5), own};
  // The fields are link, call id and session; sessions 7 and 8 are the users added further down.
  const LiveCall bob{bobs, 900, 7};
  const LiveCall carol{carols, 901, 8};
  // Session 9 is not among the users added below, so the selection finds no name for this call and
  // moves on to the next.
  const LiveCall gone{carols, 902, 9};
  // Rows of the user, and of other users with their server ids; bob announced his call with
  // message 900.
  const auto mine = [](std::string text) { return message(std::move(text), true); };
  // The id is the message's server id, which announced_by compares with the call's id.
  const auto theirs = [](std::string text, std::int64_t id) {
    return message(std::move(text), false, id);
  };
  // `caller` is the name expected on the card, and none means that no card may appear. The name
  // "You" also stands for the kind Own in the check at the end.
  struct Case {
    const char* name;
    std::vector<client::client::MessageRow> rows;
    StackCallInputs in;
    std::optional<std::string> caller;
  };
  // The id decides whether a call was announced, not the link alone: a row with id 901 and bob's
  // link leaves his card up, because his call has id 900. For the own call it is the row's `own`
  // flag that decides.
  const Case cases[] = {
      {"nothing to show", {}, {}, std::nullopt},
      {"the surface is open here", {}, {here, here, {bob}}, std::nullopt},
      {"the surface is open elsewhere", {}, {elsewhere, std::nullopt, {bob}}, "bob"},
      {"the surface on a direct conversation of the same number",
       {},
       {direct_same_id, std::nullopt, {bob}},
       "bob"},
      {"the own call, not announced", {}, {std::nullopt, here, {bob}}, "You"},
      {"the own call announced by the user",
       {mine("Call: " + own)},
       {std::nullopt, here, {bob}},
       "bob"},
      {"the own call announced only by another",
       {theirs("Call: " + own, 800)},
       {std::nullopt, here, {}},
       "You"},
      {"the own call of another conversation", {}, {std::nullopt, elsewhere, {}}, std::nullopt},
      {"the own call's link has a page secret",
       {},
       {std::nullopt, CallIdentity{"alpha", 3, ConversationTarget::channel(5), paged}, {}},
       std::nullopt},
      {"the first of two calls", {}, {std::nullopt, std::nullopt, {carol, bob}}, "carol"},
      {"a starter who left is skipped", {}, {std::nullopt, std::nullopt, {gone, bob}}, "bob"},
      {"a call its starter announced",
       {theirs("Call: " + bobs, 900)},
       {std::nullopt, std::nullopt, {bob}},
       std::nullopt},
      {"another user's repost of the call's link",
       {theirs("Call: " + bobs, 901)},
       {std::nullopt, std::nullopt, {bob}},
       "bob"},
      {"no space after the colon",
       {theirs("Call:" + bobs, 900)},
       {std::nullopt, std::nullopt, {bob}},
       "bob"},
      {"lower case", {theirs("call: " + bobs, 900)}, {std::nullopt, std::nullopt, {bob}}, "bob"},
      {"an unusable link", {}, {std::nullopt, std::nullopt, {{paged, 903, 7}}}, std::nullopt},
  };
  client::client::ServerEntry s = server();
  // The key is the session that the selection looks up, and the name is what the card then shows
  // as its caller.
  s.users.emplace(7, user(7, "bob", 5, 900));
  s.users.emplace(8, user(8, "carol", 5, 901));
  for (const Case& c : cases) {
    // A fresh copy for each case, so the rows of one cannot reach the next.
    client::client::ConversationRecord conversation = s.conversations[0];
    conversation.rows = c.rows;
    const std::optional<StackCallCard> card = select_stack_call_card(s, conversation, c.in);
    // Ends the whole test on a mismatch, so past the `continue` below both optionals hold a value
    // and *c.caller can be read.
    ASSERT_EQ(card.has_value(), c.caller.has_value()) << c.name;
    if (!card) continue;
    EXPECT_EQ(card->caller, *c.caller) << c.name;
    EXPECT_EQ(card->kind,
              *c.caller == "You" ? StackCallCard::Kind::Own : StackCallCard::Kind::Other)
        << c.name;
  }
}

// Rows 0 and 1 share a link and must land in one entry in row order, whoever wrote them. The two
// rows to be ignored have links of their own, so taking either by mistake would show up as a
// second key.
TEST(StackCallCard, TheIndexTakesOnlyOnePlainTextPart) {
  client::client::ConversationRecord c;
  c.rows.push_back(message("Call: https://a/call#x", false));
  c.rows.push_back(message("Call: https://a/call#x", true));
  auto two_parts = message("Call: https://b/call#x", false);
  two_parts.parts.push_back({client::timeline::ContentPart::Kind::Image, "", 10});
  c.rows.push_back(two_parts);
  auto notice = message("Call: https://c/call#x", false);
  notice.kind = 0;
  c.rows.push_back(notice);
  const AnnouncementIndex index = announcement_index(c);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("https://a/call#x"), (std::vector<std::size_t>{0, 1}));
}

TEST(StreamServiceHost, ConfiguredOrBuiltInNeverLoopback) {
  session::settings::ClientSettings settings;
  EXPECT_TRUE(is_stream_service_host(settings, "call.marvek.app"));
  EXPECT_TRUE(is_stream_service_host(settings, "Call.Marvek.App"));
  EXPECT_FALSE(is_stream_service_host(settings, "meet.example.org"));
  settings.call_host = "localhost:8443";
  // Setting and host are equal here, so only the loopback check can refuse.
  EXPECT_FALSE(is_stream_service_host(settings, "localhost:8443"));
  settings.call_host = "127.0.0.1";
  EXPECT_FALSE(is_stream_service_host(settings, "127.0.0.1"));
  settings.call_host = "calls.example.org:8443";
  EXPECT_TRUE(is_stream_service_host(settings, "CALLS.example.org:8443"));
  EXPECT_FALSE(is_stream_service_host(settings, "call.marvek.app"));

  // Without the call workers beside the program no host serves calls.
  set_call_workers_present(false);
  EXPECT_FALSE(is_stream_service_host(settings, "calls.example.org:8443"));
  // The answer outlives this test; left at false, it would refuse all hosts in tests that run
  // later in the same process.
  set_call_workers_present(true);
}

}  // namespace
}  // namespace marvek::desktop::calls

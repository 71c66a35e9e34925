// The local message search as a user meets it: opened with Ctrl+F over the conversation, a word
// typed into its field finds a message kept in the history from before a restart, and choosing
// the hit brings the timeline back with the message.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "end_to_end.hpp"

namespace marvek::test::e2e {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The search field: the editable object named as the search opens it.
const AccessibleNode* search_field(const WindowTree& t) {
  return t.find_if([](const AccessibleNode& n) {
    return n.has_state("editable") && n.name == "Search messages";
  });
}
// A hit of the result list: "{author} in {conversation}, {time}: {snippet}".
const AccessibleNode* search_hit(const WindowTree& t, std::string_view author,
                                 std::string_view text) {
  return t.find_if([&](const AccessibleNode& n) {
    return n.role == "list item" && starts_with(n.name, std::string(author) + " in ") &&
           ends_with(n.name, ": " + std::string(text));
  });
}

TEST_F(EndToEnd, TheLocalSearchFindsASentMessageByAWordAfterARestartAndOpensIt) {
  const std::string sent = "Bring the marmalade jar tomorrow";
  const std::string received = "Hello from bob before the search";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(connect_marvek("alice"));
  if (composer(reader_->last()) == nullptr) {
    GTEST_SKIP() << "the window has no composer text field yet";
  }
  proto::TextMessage message;
  message.channel_id = {0};
  message.message = received;
  ASSERT_TRUE(peer_->send(kTextMessage, proto::wire::encode(message)));
  ASSERT_TRUE(wait([&](const WindowTree& t) { return timeline_message(t, "bob", received); }, 15s))
      << seen();
  ASSERT_NO_FATAL_FAILURE(send_from_composer(sent));
  EXPECT_EQ(peer_receives(10s), sent) << seen();
  ASSERT_TRUE(wait([&](const WindowTree& t) { return timeline_message(t, "alice", sent); }, 10s))
      << seen();

  // Both messages come back from the history after a restart.
  ASSERT_TRUE(app_->terminate().has_value()) << app_->log();
  ASSERT_NO_FATAL_FAILURE(start_marvek({url()}));
  ASSERT_TRUE(wait(
      [&](const WindowTree& t) {
        return timeline_message(t, "alice", sent) && timeline_message(t, "bob", received);
      },
      20s))
      << seen();

  // Ctrl+F opens the search over the conversation with its field focused; until a word is
  // typed the status line explains the query.
  ASSERT_TRUE(press_key(*session_, "ctrl+f"));
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        const AccessibleNode* field = search_field(t);
        return field != nullptr && field->has_state("focused") &&
               t.find_if([](const AccessibleNode& n) {
                 return starts_with(n.name, "Searches messages saved on this device.");
               });
      },
      10s))
      << seen();
  EXPECT_EQ(timeline_message(reader_->last(), "alice", sent), nullptr) << "the timeline stayed";

  ASSERT_TRUE(type_text(*session_, "marmalade"));
  ASSERT_TRUE(wait(
      [&](const WindowTree& t) {
        return search_hit(t, "alice", sent) != nullptr && t.find("list", "1 result") != nullptr &&
               t.find("label", "1 message, best first") != nullptr;
      },
      15s))
      << seen();
  EXPECT_EQ(search_hit(reader_->last(), "bob", received), nullptr);

  // Choosing the hit hides the panel and shows the message in its timeline.
  ASSERT_TRUE(click(*session_, *search_hit(reader_->last(), "alice", sent)));
  ASSERT_TRUE(wait(
      [&](const WindowTree& t) {
        return search_hit(t, "alice", sent) == nullptr && timeline_message(t, "alice", sent);
      },
      10s))
      << seen();
}

// More hits than one page holds: the list ends with "More results", which asks the history for
// the rest with the page's continuation; the last page ends the row.
TEST_F(EndToEnd, MoreResultsBringsTheHitsBeyondTheFirstPageOnce) {
  constexpr int kMessages = 56;  // a page holds 50
  server_ini_ = "messageburst=100\nmessagelimit=100\n";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(connect_peer("bob"));
  ASSERT_NO_FATAL_FAILURE(connect_marvek("alice"));
  for (int i = 0; i < kMessages; ++i) {
    proto::TextMessage message;
    message.channel_id = {0};
    message.message = "paging note " + std::to_string(i);
    ASSERT_TRUE(peer_->send(kTextMessage, proto::wire::encode(message)));
  }
  const std::string last = "paging note " + std::to_string(kMessages - 1);
  ASSERT_TRUE(wait([&](const WindowTree& t) { return timeline_message(t, "bob", last); }, 20s))
      << seen();

  ASSERT_TRUE(press_key(*session_, "ctrl+f"));
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        const AccessibleNode* field = search_field(t);
        return field != nullptr && field->has_state("focused");
      },
      10s))
      << seen();
  ASSERT_TRUE(type_text(*session_, "paging"));
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        return t.find("list", "50 results") != nullptr &&
               t.find("label", "50 messages so far, best first") != nullptr &&
               t.find("push button", "More results") != nullptr;
      },
      15s))
      << seen();

  // The row lies below the part of the list in view: the focus moves to it and Enter presses it.
  ASSERT_TRUE(reader_->act(*reader_->last().find("push button", "More results"), "SetFocus"))
      << seen();
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        const AccessibleNode* more = t.find("push button", "More results");
        return more != nullptr && more->has_state("focused");
      },
      10s))
      << seen();
  ASSERT_TRUE(press_key(*session_, "Return"));
  ASSERT_TRUE(wait(
      [](const WindowTree& t) {
        return t.find("list", "56 results") != nullptr &&
               t.find("label", "56 messages, best first") != nullptr;
      },
      15s))
      << seen();
  EXPECT_EQ(reader_->last().find("push button", "More results"), nullptr) << seen();
  // Every message is listed once.
  for (int i = 0; i < kMessages; ++i) {
    const std::string text = "paging note " + std::to_string(i);
    int found = 0;
    for (const AccessibleNode& n : reader_->last().nodes) {
      if (n.role == "list item" && ends_with(n.name, ": " + text)) ++found;
    }
    EXPECT_EQ(found, 1) << text;
  }
}

}  // namespace
}  // namespace marvek::test::e2e

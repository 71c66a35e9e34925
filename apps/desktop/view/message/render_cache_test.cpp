/*
 * Refreshes the cache on a desktop built by hand and reads the entries back, with no window or
 * drawing. The time goes in as an argument, so the tests reach another day by passing a larger
 * `now_ms`. What drawing would leave behind, such as a measured height, or a click, such as the
 * expanded flag, is written straight into the state, and later refreshes must carry it over.
 */
#include "view/message/render_cache.hpp"

#include <gtest/gtest.h>

#include "view/message/test_documents.hpp"

namespace marvek::desktop::view {
namespace {

namespace rec = ipc::records;

TEST(RenderCache, MessagesAreLaidOutOncePerRevision) {
  auto row = testing::message(7, 60'000);
  // The scheme is matched without regard to case and the link keeps its spelling. The words around
  // the two addresses make no span, hence exactly two.
  row.parts[0].text = "see MUMBLE://a.example/x and https://b.example";
  const rec::Document document = message_document(row);
  const auto& text = std::get<rec::block::Text>(document.blocks.at(0));
  ASSERT_EQ(text.spans.size(), 2u);
  EXPECT_EQ(text.spans[0].link, "MUMBLE://a.example/x");
  EXPECT_EQ(text.spans[1].link, "https://b.example");

  state::Desktop d;
  client::client::ConversationRecord conversation;
  conversation.rows.push_back(row);
  refresh_message_cache(d, conversation, 60'000);
  MessageRenderEntry& entry = d.messages.render_cache.at(7);
  EXPECT_EQ(entry.time_label.rfind("Today at ", 0), 0u);
  // A copy of the pointer: the checks below compare which layout object the entry holds, not
  // whether two layouts look alike.
  const auto first = entry.document;
  *entry.measured_height = 320;
  entry.expanded = true;
  refresh_message_cache(d, conversation, 60'000);
  EXPECT_EQ(d.messages.render_cache.at(7).document, first);  // unchanged: not laid out again
  // The raised revision is what marks the row as changed. The height and flag set above must
  // outlive the new layout, or editing a message would collapse it again.
  conversation.rows[0].revision = 1;
  conversation.rows[0].parts[0].text = "edited";
  refresh_message_cache(d, conversation, 60'000);
  const MessageRenderEntry& again = d.messages.render_cache.at(7);
  EXPECT_NE(again.document, first);
  EXPECT_EQ(*std::get<prepared::Text>(again.document->blocks.at(0)).text, "edited");
  EXPECT_EQ(*again.measured_height, 320);
  EXPECT_TRUE(again.expanded);
}

TEST(RenderCache, TimeLabelsFollowTheDayWithoutANewLayout) {
  state::Desktop d;
  client::client::ConversationRecord conversation;
  conversation.rows.push_back(testing::message(7, 60'000));
  refresh_message_cache(d, conversation, 60'000);
  const auto first = d.messages.render_cache.at(7).document;
  EXPECT_EQ(d.messages.render_cache.at(7).time_label.rfind("Today at ", 0), 0u);
  // The next day, the same unchanged row.
  refresh_message_cache(d, conversation, 60'000 + 86'400'000);
  EXPECT_EQ(d.messages.render_cache.at(7).time_label.rfind("Yesterday at ", 0), 0u);
  EXPECT_EQ(d.messages.render_cache.at(7).document, first);
  // The last refresh was at 60'000 + 86'400'000, so the labels are a day behind at the first time
  // and current at the second.
  EXPECT_TRUE(labels_outdated(d, 60'000 + 2 * 86'400'000));
  EXPECT_FALSE(labels_outdated(d, 60'000 + 86'400'000));
}

TEST(RenderCache, EntriesOfRowsThatAreGoneDoNotPileUp) {
  state::Desktop d;
  // `kept` lives in the model, while `open` below reaches the cache only as the refresh's
  // argument. Rows of both must keep their entries.
  d.client.servers.emplace_back();
  auto& kept = d.client.servers[0].conversations.emplace_back();
  kept.rows.push_back(testing::message(1, 60'000));
  client::client::ConversationRecord open;
  kept.notices.push_back({.text = "", .id = 1});
  refresh_message_cache(d, kept, 60'000);
  d.messages.render_cache.at(1).expanded = true;
  d.conversation_pane.messages[1].expanded = true;
  d.conversation_pane.activity_heights.emplace(1, new_height_cell());
  // The open conversation is reloaded again and again, each time with new ids, as the model
  // does after a reconnect; the pane measures each row and notice it draws.
  std::uint64_t next = 100;
  // 40 reloads of 100 rows make 4'000 ids beside the kept 1. With nothing removed, the sizes would
  // reach 2'101 at the 21st reload and break the bounds below.
  for (int reload = 0; reload < 40; ++reload) {
    open.rows.clear();
    open.notices.clear();
    for (int i = 0; i < 100; ++i) {
      open.rows.push_back(testing::message(next, 60'000));
      open.notices.push_back({.text = "", .id = next});
      d.conversation_pane.messages.try_emplace(next);
      d.conversation_pane.activity_heights.emplace(next, new_height_cell());
      ++next;
    }
    refresh_message_cache(d, open, 60'000);
    ASSERT_LE(d.messages.render_cache.size(), 2'048u);
    ASSERT_LE(d.conversation_pane.messages.size(), 2'048u);
    ASSERT_LE(d.conversation_pane.activity_heights.size(), 2'048u);
  }
  // The rows still held keep their entries, with what the user chose for them.
  EXPECT_TRUE(d.messages.render_cache.at(1).expanded);
  EXPECT_TRUE(d.conversation_pane.messages.at(1).expanded);
  EXPECT_TRUE(d.conversation_pane.activity_heights.contains(1));
  for (const auto& row : open.rows) {
    EXPECT_TRUE(d.messages.render_cache.contains(row.local_id));
    EXPECT_TRUE(d.conversation_pane.messages.contains(row.local_id));
    EXPECT_TRUE(d.conversation_pane.activity_heights.contains(row.local_id));
  }
}

TEST(RenderCache, ARenderedBodyIsShownInsteadOfTheRowsText) {
  auto row = testing::message(8, 60'000);
  // The asterisks are in the row's text but not in the rendered body, so the text found in the
  // entry tells which of the two was laid out.
  row.parts[0].text = "**bold** here";
  rec::Document rendered;
  rec::Span bold;
  // Start 0 and end 4, the end excluded, cover the word "bold"; the first run checked below must
  // then have weight 700.
  bold.start = 0;
  bold.end = 4;
  bold.style.bold = true;
  rendered.blocks.emplace_back(rec::block::Text{"bold here", {bold}, rec::role::Paragraph{}});
  row.document = std::make_shared<const rec::Document>(rendered);

  state::Desktop d;
  client::client::ConversationRecord conversation;
  conversation.rows.push_back(row);
  refresh_message_cache(d, conversation, 60'000);
  const auto& text = std::get<prepared::Text>(d.messages.render_cache.at(8).document->blocks.at(0));
  EXPECT_EQ(*text.text, "bold here");
  ASSERT_FALSE(text.light->empty());
  EXPECT_EQ(text.light->front().weight, 700);
}

}  // namespace
}  // namespace marvek::desktop::view

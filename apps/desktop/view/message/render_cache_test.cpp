#include "view/message/render_cache.hpp"

#include <gtest/gtest.h>

#include "view/message/test_documents.hpp"

namespace marvek::desktop::view {
namespace {

namespace rec = ipc::records;

TEST(RenderCache, SpansBecomeRunsLinksAndCodeRanges) {
  rec::block::Text text;
  text.text = "bold link code";
  rec::Span bold{0, 4, {}, std::nullopt, std::nullopt};
  bold.style.bold = true;
  bold.style.color = std::array<std::uint8_t, 3>{1, 2, 3};
  rec::Span link{5, 9, {}, std::string("https://a.example"), std::nullopt};
  rec::Span code{10, 14, {}, std::nullopt, std::nullopt};
  code.style.code = true;
  text.spans = {bold, link, code};
  text.role = rec::role::Item{2, "1."};
  rec::block::Code block;
  block.language = "cpp";
  block.runs = {{"int", {9, 9, 9, 255}, true, false}, {" x;", {0, 0, 0, 255}, false, false}};
  const rec::Document document{{text, block, rec::block::Break{2}}};

  const auto laid = layout_document(document);
  ASSERT_EQ(laid->blocks.size(), 3u);
  const auto& t = std::get<prepared::Text>(laid->blocks[0]);
  EXPECT_EQ(t.role, TextRole::Item);
  EXPECT_EQ(t.depth, 2);
  EXPECT_EQ(t.label, "1.");
  ASSERT_TRUE(t.light && t.dark);
  ASSERT_EQ(t.light->size(), 3u);
  EXPECT_EQ((*t.light)[0].weight, 700.0F);
  EXPECT_EQ((*t.light)[0].color, ui::rgb(1, 2, 3));
  EXPECT_NE((*t.light)[1].color, (*t.dark)[1].color);  // the link colour follows the theme
  EXPECT_NE(t.light, t.dark);
  // Without a link both themes draw the same runs, from one array.
  rec::block::Text plain;
  plain.text = "bold";
  plain.spans = {bold};
  rec::Document plain_document;
  plain_document.blocks.push_back(plain);
  const auto shared = layout_document(plain_document);
  const auto& p = std::get<prepared::Text>(shared->blocks[0]);
  ASSERT_TRUE(p.light);
  EXPECT_EQ(p.light, p.dark);
  ASSERT_TRUE(t.links);
  EXPECT_EQ(t.links->at(0).target, "https://a.example");
  EXPECT_EQ(t.links->at(0).range, (ByteRange{5, 9}));
  ASSERT_TRUE(t.code_ranges);
  EXPECT_EQ(t.code_ranges->at(0), (ByteRange{10, 14}));
  const auto& c = std::get<prepared::Code>(laid->blocks[1]);
  EXPECT_EQ(c.label, "cpp");
  EXPECT_EQ(*c.code, "int x;");
  ASSERT_TRUE(c.light);
  EXPECT_EQ(c.light->at(1).start, 3u);
  EXPECT_EQ(std::get<prepared::Break>(laid->blocks[2]).count, 2u);
}

TEST(RenderCache, MessagesAreLaidOutOncePerRevision) {
  auto row = testing::message(7, 60'000);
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
  const auto first = entry.document;
  *entry.measured_height = 320;
  entry.expanded = true;
  refresh_message_cache(d, conversation, 60'000);
  EXPECT_EQ(d.messages.render_cache.at(7).document, first);  // unchanged: not laid out again
  conversation.rows[0].revision = 1;
  conversation.rows[0].parts[0].text = "edited";
  refresh_message_cache(d, conversation, 60'000);
  const MessageRenderEntry& again = d.messages.render_cache.at(7);
  EXPECT_NE(again.document, first);
  EXPECT_EQ(*std::get<prepared::Text>(again.document->blocks.at(0)).text, "edited");
  EXPECT_EQ(*again.measured_height, 320);
  EXPECT_TRUE(again.expanded);
}

TEST(RenderCache, ARenderedBodyIsShownInsteadOfTheRowsText) {
  auto row = testing::message(8, 60'000);
  row.parts[0].text = "**bold** here";
  rec::Document rendered;
  rec::Span bold;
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

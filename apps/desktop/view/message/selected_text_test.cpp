#include "view/message/selected_text.hpp"

#include <gtest/gtest.h>

#include "view/message/test_documents.hpp"

namespace marvek::desktop::view {
namespace {

using namespace testing;

struct Fixture {
  std::vector<client::timeline::MessageRow> rows;
  MessageViewState state;
  void add(std::uint64_t id, std::vector<PreparedBlock> blocks) {
    rows.push_back(message(id, static_cast<std::int64_t>(id) * 10));
    if (!blocks.empty()) state.render_cache[id].document = document(std::move(blocks));
  }
  TextPosition at(std::uint64_t id, std::uint64_t block, std::uint64_t offset) const {
    return {static_cast<std::int64_t>(id) * 10, id, block, offset};
  }
  std::vector<std::string> texts(TextPosition a, TextPosition b, TextPosition focus) const {
    TimelineTextSelection s{a, b, focus, SelectionMode::Set, DragState::Made};
    SelectedMessageTexts it(s, rows, state);
    std::vector<std::string> out;
    while (auto t = next_selected_message_text(it)) out.push_back(*t);
    return out;
  }
  std::vector<std::string> texts(TextPosition a, TextPosition b) const { return texts(a, b, a); }
};

TEST(SelectedText, PiecesOfBlocksAndMessages) {
  Fixture f;
  f.add(1, {paragraph("hello world")});
  f.add(2, {paragraph("alpha"), gap(2), paragraph("beta"), code("int x;\n"), formula("x^2")});
  f.add(3, {image(4, 4), image(2, 2)});
  f.add(4, {paragraph("caf\xC3\xA9 ok"), paragraph("tail")});
  f.add(5, {});  // no render entry
  f.add(6, {paragraph("one"), gap(1), gap(3), paragraph("two")});
  using V = std::vector<std::string>;
  // Inside one block.
  EXPECT_EQ(f.texts(f.at(1, 0, 2), f.at(1, 0, 7)), V{"llo w"});
  // The tail of 1, all of 2, nothing of the images, the head of 4: the breaks make two line
  // breaks, the formula gives its source.
  EXPECT_EQ(f.texts(f.at(1, 0, 6), f.at(4, 0, 3)),
            (V{"world", "alpha\n\nbeta\nint x;\n\nx^2", "caf"}));
  // A focus before the anchor selects from the focus to the anchor's end.
  EXPECT_EQ(f.texts(f.at(4, 1, 0), f.at(4, 1, 2), f.at(1, 0, 6)),
            (V{"world", "alpha\n\nbeta\nint x;\n\nx^2", "caf\xC3\xA9 ok\nta"}));
  // An end past the text drops the piece; so does an offset inside a character.
  EXPECT_EQ(f.texts(f.at(4, 0, 0), f.at(4, 0, 99)), V{});
  EXPECT_EQ(f.texts(f.at(4, 0, 4), f.at(4, 0, 7)), V{});
  // Ending at offset 0 of a block adds no line break for it.
  EXPECT_EQ(f.texts(f.at(4, 0, 0), f.at(4, 1, 0)), V{"caf\xC3\xA9 ok"});
  // Of breaks in a row only the last counts; messages without text are skipped.
  EXPECT_EQ(f.texts(f.at(5, 0, 0), f.at(6, 9, 9)), V{"one\n\n\ntwo"});
  EXPECT_EQ(f.texts(f.at(3, 0, 0), f.at(3, 2, 0)), V{});
}

TEST(SelectedText, ShareOfOneMessage) {
  TimelineTextSelection s{{10, 1, 1, 4}, {10, 1, 1, 4}, {30, 3, 2, 1}};
  EXPECT_EQ(selection_share(s, 10, 1), (DocumentSelection{1, 4, ~0ULL, ~0ULL}));
  EXPECT_EQ(selection_share(s, 20, 2), (DocumentSelection{0, 0, ~0ULL, ~0ULL}));
  EXPECT_EQ(selection_share(s, 30, 3), (DocumentSelection{0, 0, 2, 1}));
  EXPECT_EQ(selection_share(s, 40, 4), std::nullopt);
  EXPECT_EQ(selection_share(s, 5, 9), std::nullopt);
  // The order key is signed: an earlier message with a negative key lies before.
  EXPECT_EQ(selection_share(s, -1, 1), std::nullopt);
  // A collapsed selection is no share.
  TimelineTextSelection click{{10, 1, 0, 3}, {10, 1, 0, 3}, {10, 1, 0, 3}};
  EXPECT_EQ(selection_share(click, 10, 1), std::nullopt);
}

// Rows whose send times do not follow their order on screen: a conversation kept in server
// order with a sender's clock behind, or one millisecond shared by rows made in another order.
TEST(SelectedText, FollowsTheRowsNotTheSendTimes) {
  struct Row {
    std::uint64_t id;
    std::int64_t time;
    const char* text;
  };
  const struct {
    const char* name;
    std::vector<Row> rows;
  } cases[] = {
      {"send times out of order",
       {{1, 30, "first message"}, {2, 10, "second message"}, {3, 20, "third message"}}},
      {"one millisecond, ids against the rows",
       {{9, 100, "first message"}, {8, 100, "second message"}, {7, 100, "third message"}}},
  };
  using V = std::vector<std::string>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<client::timeline::MessageRow> rows;
    MessageViewState state;
    for (const Row& r : c.rows) {
      rows.push_back(message(r.id, r.time));
      state.render_cache[r.id].document = document({paragraph(r.text)});
    }
    const auto texts = [&](const TextPosition& anchor, const TextPosition& focus) {
      const TimelineTextSelection s{anchor, anchor, focus, SelectionMode::Set, DragState::Made};
      SelectedMessageTexts it(s, rows, state);
      V out;
      while (auto t = next_selected_message_text(it)) out.push_back(*t);
      return out;
    };
    // Positions as the rows stamp them: "message" of the top row, "third" of the bottom one.
    const TextPosition top{message_order_key(rows[0]), rows[0].local_id, 0, 6};
    const TextPosition bottom{message_order_key(rows[2]), rows[2].local_id, 0, 5};
    const V expected{"message", "second message", "third"};
    EXPECT_EQ(texts(top, bottom), expected);
    EXPECT_EQ(texts(bottom, top), expected);  // dragged upwards
    // The rows' shares agree with the copied text.
    const TimelineTextSelection s{top, top, bottom};
    EXPECT_EQ(selection_share(s, rows, 0), (DocumentSelection{0, 6, ~0ULL, ~0ULL}));
    EXPECT_EQ(selection_share(s, rows, 1), (DocumentSelection{0, 0, ~0ULL, ~0ULL}));
    EXPECT_EQ(selection_share(s, rows, 2), (DocumentSelection{0, 0, 0, 5}));
    // An older page put in front leaves the selection on the messages it was made on.
    rows.insert(rows.begin(), message(50, 5));
    state.render_cache[50].document = document({paragraph("older")});
    EXPECT_EQ(texts(top, bottom), expected);
    EXPECT_EQ(selection_share(s, rows, 0), std::nullopt);
    EXPECT_EQ(selection_share(s, rows, 3), (DocumentSelection{0, 0, 0, 5}));
    // A position whose message left the rows selects nothing.
    rows.pop_back();
    EXPECT_EQ(texts(top, bottom), V{});
    EXPECT_EQ(selection_share(s, rows, 1), std::nullopt);
  }
}

}  // namespace
}  // namespace marvek::desktop::view

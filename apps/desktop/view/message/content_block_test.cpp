#include "view/message/content_block.hpp"

#include <gtest/gtest.h>

#include "math/formulas.hpp"
#include "panels/images.hpp"
#include "state/client_event.hpp"
#include "view/message/document_text.hpp"
#include "view/message/test_documents.hpp"
#include "view/message/test_host.hpp"
#include "view/viewer/viewer.hpp"

namespace marvek::desktop::view {
namespace {

using namespace testing;

MessageHost blocks_of(std::shared_ptr<const PreparedDocument> doc,
                      std::optional<DocumentSelection> selection = {},
                      std::shared_ptr<std::vector<TextLayoutEntry>> registry = nullptr,
                      float width = 600) {
  return MessageHost([doc, selection, registry, width](
                         const state::Desktop& d, ui::Window& window, ui::App& app,
                         const ui::WeakEntity<state::Desktop>& handle) {
    std::vector<ui::AnyElement> out;
    std::vector<TextLayoutEntry> entries;
    rich_content_element(out, entries, d, handle, *doc, selection ? &*selection : nullptr, nullptr,
                         app, nullptr, &window, 1);
    if (registry) *registry = entries;
    return ui::div("blocks").w(ui::px(width)).flex().flex_col().children(out);
  });
}

float height_of(MessageHost& host, std::string_view name, std::size_t index) {
  const auto found = host.w().find(name, index);
  return found ? found->bounds.size.height : -1;
}

TEST(ContentBlocks, BreaksHeadingsItemsAndCode) {
  auto registry = std::make_shared<std::vector<TextLayoutEntry>>();
  MessageHost host = blocks_of(
      document({paragraph("Title", TextRole::Heading, 1), gap(1), gap(5000),
                paragraph("Sub", TextRole::Heading, 2), paragraph("Deep", TextRole::Heading, 4),
                paragraph("first", TextRole::Item, 1), paragraph("third", TextRole::Item, 3),
                paragraph("", TextRole::Rule), code("let x = 1;", "code"), image(0, 0), gap(3)}),
      std::nullopt, registry);
  const float line = 24;                      // 15 px text × 1.618034
  EXPECT_EQ(height_of(host, "break", 1), 0);  // between blocks: count − 1
  EXPECT_EQ(height_of(host, "break", 2), 4096 * line);
  EXPECT_EQ(height_of(host, "break", 10), 3 * line);  // the last block keeps its count
  EXPECT_EQ(height_of(host, "rule", 7), line);
  EXPECT_EQ(heading_size(1), 22);
  EXPECT_EQ(heading_size(2), 19);
  EXPECT_EQ(heading_size(4), 17);
  // Item indent: (depth − 1) × 18 px before the 18 px marker.
  EXPECT_EQ(
      host.w().find("body", 5)->bounds.origin.x - host.w().find("text", 5)->bounds.origin.x,
      host.w().find("body", 6)->bounds.origin.x - host.w().find("text", 6)->bounds.origin.x - 36);
  EXPECT_EQ(host.w().text("language", 8), "code");
  EXPECT_EQ(host.w().find("copy-code", 8)->label, "Copy code");
  EXPECT_EQ(host.w().find("image", 9)->label, "Image (click to enlarge)");
  // Text and code blocks hand back one entry each; rules, images and breaks none.
  std::vector<std::uint64_t> indices;
  for (const auto& e : *registry) indices.push_back(e.block);
  EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 3, 4, 5, 6, 8}));
  EXPECT_EQ(break_height(1, 0, 0, line), line);  // one break: first and last
  EXPECT_EQ(break_height(0, 2, 5, line), 0);
}

// Twelve words, 59 characters: 472 px in the 16 px base font, 708 px bold at 0.75 em.
std::string twelve_words() {
  std::string words;
  for (int i = 0; i < 12; ++i) words += i == 0 ? "word" : " word";
  return words;
}

// A paragraph of `text`, all of it bold.
PreparedBlock bold_paragraph(const std::string& text) {
  PreparedBlock block = paragraph(text);
  auto& t = std::get<prepared::Text>(block);
  PreparedRun bold;
  bold.end = text.size();
  bold.weight = 700;
  t.light = t.dark = std::make_shared<const std::vector<PreparedRun>>(std::vector{bold});
  return block;
}

// A bold stretch, wider than the base font measures it, takes its own width and moves the rest
// of its line; the hit test finds the character drawn under a point on either side.
TEST(ContentBlocks, ABoldStretchMovesTheRestOfItsLineAndHitsFollowIt) {
  auto registry = std::make_shared<std::vector<TextLayoutEntry>>();
  PreparedBlock block = paragraph("Bold text");
  auto& t = std::get<prepared::Text>(block);
  PreparedRun bold;
  bold.start = 0;
  bold.end = 4;
  bold.weight = 700;
  t.light = t.dark = std::make_shared<const std::vector<PreparedRun>>(std::vector{bold});
  MessageHost host = blocks_of(document({block}), std::nullopt, registry);
  host.h().text_system().set_bold_advance_em(0.75f);  // 16 px text: 12 px, else 8 px
  host.window().refresh();
  host.settle();
  const auto run = [&](std::string_view text) -> ui::TextRunPrim {
    for (const ui::Primitive& p : host.w().display_list().primitives) {
      if (const auto* r = std::get_if<ui::TextRunPrim>(&p); r && r->text == text) return *r;
    }
    ADD_FAILURE() << "no run \"" << text << "\"";
    return {};
  };
  const ui::TextRunPrim first = run("Bold");
  const ui::TextRunPrim rest = run(" text");
  EXPECT_FLOAT_EQ(first.width, 48);
  EXPECT_FLOAT_EQ(rest.origin.x, first.origin.x + 48);
  ASSERT_EQ(registry->size(), 1u);
  const LayoutSlot& slot = *(*registry)[0].cell->slot;
  const auto character_at = [&](float x) {
    const auto hit = hit_test(slot, host.h().text_system(), "Bold text", {x, first.origin.y + 5});
    return hit ? hit->character : std::nullopt;
  };
  EXPECT_EQ(character_at(first.origin.x + 2.5f * 12), 2u);  // on "l"
  EXPECT_EQ(character_at(rest.origin.x + 1.5f * 8), 5u);    // on "t" of "text"
  EXPECT_EQ(character_at(rest.origin.x + 4.5f * 8), 8u);    // on the last "t"
  EXPECT_EQ(slot.lines.at(0).size.width, 48 + 5 * 8);
}

// Lines are broken as they are drawn: a bold line that the base font would fit on one line of
// the 600 px block takes two, and no run reaches past the block.
TEST(ContentBlocks, BoldTextWrapsAtTheWidthItIsDrawnIn) {
  MessageHost host = blocks_of(document({bold_paragraph(twelve_words())}));
  host.h().text_system().set_bold_advance_em(0.75f);  // 12 px a character: 708 px in all
  host.window().refresh();
  host.settle();
  const ui::Bounds box = host.w().find("text", 0)->bounds;
  std::vector<float> tops;
  for (const ui::Primitive& p : host.w().display_list().primitives) {
    if (const auto* r = std::get_if<ui::TextRunPrim>(&p); r && r->font.weight == 700) {
      EXPECT_LE(r->origin.x + r->width, box.origin.x + 600.5f) << r->text;
      if (std::ranges::find(tops, r->origin.y) == tops.end()) tops.push_back(r->origin.y);
    }
  }
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(box.size.height, 2 * (tops[1] - tops[0]));  // measured as drawn
}

// The widths a text measured in one frame stand for the next only while its styles are the
// same: made bold, the same words break again at the width they are drawn in.
TEST(ContentBlocks, AMeasuredTextFollowsItsStylesFromFrameToFrame) {
  const std::string words = twelve_words();
  auto current =
      std::make_shared<std::shared_ptr<const PreparedDocument>>(document({paragraph(words)}));
  MessageHost host([current](const state::Desktop& d, ui::Window& window, ui::App& app,
                             const ui::WeakEntity<state::Desktop>& handle) {
    std::vector<ui::AnyElement> out;
    std::vector<TextLayoutEntry> entries;
    rich_content_element(out, entries, d, handle, **current, nullptr, nullptr, app, nullptr,
                         &window, 1);
    return ui::div("blocks").w(ui::px(600)).flex().flex_col().children(out);
  });
  host.h().text_system().set_bold_advance_em(0.75f);
  const auto lines = [&] {
    host.window().refresh();
    host.settle();
    std::vector<float> tops;
    for (const ui::Primitive& p : host.w().display_list().primitives) {
      if (const auto* r = std::get_if<ui::TextRunPrim>(&p);
          r && std::ranges::find(tops, r->origin.y) == tops.end()) {
        tops.push_back(r->origin.y);
      }
    }
    return tops.size();
  };
  EXPECT_EQ(lines(), 1u);
  *current = document({bold_paragraph(words)});
  EXPECT_EQ(lines(), 2u);
  *current = document({paragraph(words)});
  EXPECT_EQ(lines(), 1u);
}

TEST(ContentBlocks, SelectionPortions) {
  const DocumentSelection s{1, 3, 3, 2};
  EXPECT_EQ(block_selection_portion(&s, 0, 10), std::nullopt);
  EXPECT_EQ(block_selection_portion(&s, 1, 10), (ByteRange{3, 10}));
  EXPECT_EQ(block_selection_portion(&s, 2, 7), (ByteRange{0, 7}));
  EXPECT_EQ(block_selection_portion(&s, 3, 10), (ByteRange{0, 2}));
  const DocumentSelection past{0, 1, 0, 50};
  EXPECT_EQ(block_selection_portion(&past, 0, 6), (ByteRange{1, 6}));
  const DocumentSelection empty{0, 4, 0, 4};
  EXPECT_EQ(block_selection_portion(&empty, 0, 6), std::nullopt);
  EXPECT_EQ(block_selection_portion(nullptr, 0, 6), std::nullopt);
}

TEST(ContentBlocks, CodeKeepsItsIndentation) {
  MessageHost host = blocks_of(document({code("def f():\n    return 1"), paragraph("  text")}));
  std::vector<std::string> runs;
  for (const ui::Primitive& p : host.w().display_list().primitives) {
    if (const auto* r = std::get_if<ui::TextRunPrim>(&p)) runs.emplace_back(r->text);
  }
  EXPECT_NE(std::ranges::find(runs, "    return 1"), runs.end());
  EXPECT_NE(std::ranges::find(runs, "text"), runs.end());  // prose does not
}

TEST(ContentBlocks, CopiedCodeShowsTheCheckUntilTheMarkerClears) {
  MessageHost host =
      blocks_of(document({code("same"), paragraph("p"), code("same"), code("other")}));
  // The icons drawn, in block order.
  const auto icons = [&] {
    std::vector<std::string> out;
    for (const auto& p : host.w().display_list().primitives) {
      if (const auto* i = std::get_if<ui::IconPrim>(&p)) out.emplace_back(i->name);
    }
    return out;
  };
  EXPECT_EQ(icons(), (std::vector<std::string>{"copy", "copy", "copy"}));
  ASSERT_TRUE(host.w().click("copy-code", 2));
  host.settle();
  EXPECT_EQ(host.read().copied_marker, "same");
  EXPECT_EQ(icons(), (std::vector<std::string>{"check", "check", "copy"}));
  ASSERT_TRUE(host.h().platform().clipboard().has_value());
  host.h().advance_clock(std::chrono::milliseconds(1400));
  host.settle();
  EXPECT_EQ(host.read().copied_marker, "same");
  host.h().advance_clock(std::chrono::milliseconds(200));
  host.settle();
  EXPECT_EQ(host.read().copied_marker, std::nullopt);
  EXPECT_EQ(icons(), (std::vector<std::string>{"copy", "copy", "copy"}));
}

TEST(ContentBlocks, TheKeyboardReachesEachCopyButton) {
  MessageHost host = blocks_of(document({code("first"), paragraph("p"), code("second")}));
  // The buttons are the blocks' only tab stops, in block order; Enter and Space copy.
  host.window().focus_next();
  host.settle();
  EXPECT_TRUE(host.w().key_down("enter"));
  host.settle();
  EXPECT_EQ(host.read().copied_marker, "first");
  host.window().focus_next();
  host.settle();
  EXPECT_TRUE(host.w().key_down("space"));
  host.settle();
  EXPECT_EQ(host.read().copied_marker, "second");
  // The focus stays on the button across frames: once the marker has cleared, Enter copies
  // the same block again.
  host.h().advance_clock(std::chrono::milliseconds(1600));
  host.settle();
  ASSERT_EQ(host.read().copied_marker, std::nullopt);
  EXPECT_TRUE(host.w().key_down("enter"));
  host.settle();
  EXPECT_EQ(host.read().copied_marker, "second");
}

TEST(ContentBlocks, FormulasByLookup) {
  MessageHost host = blocks_of(document({formula("x^2")}));
  // Rendering is on but no worker runs here: the lookup stays pending, the source muted.
  EXPECT_EQ(host.w().text("math", 0), "x^2");
  EXPECT_EQ(host.w().find("math", 0)->label, "x^2");
  host.update([](state::Desktop& d, auto&) { d.settings.appearance.render_math = false; });
  host.settle();
  EXPECT_EQ(host.w().text("math", 0), "x^2");
}

TEST(ContentBlocks, ImageClickOpensTheViewerAndClosesAMenu) {
  MessageHost host = blocks_of(document({image(10, 10)}));
  host.update([](state::Desktop& d, auto&) { d.root_view.layers.menu_request = true; });
  ASSERT_TRUE(host.w().click("image", 0));
  host.settle();
  EXPECT_FALSE(host.read().root_view.layers.menu_request);
  ASSERT_TRUE(host.read().messages.viewer.viewed_image.has_value());
  EXPECT_EQ(host.read().messages.viewer.viewed_image->width, 10u);
  EXPECT_TRUE(host.read().root_view.layers.viewed_image);
  // The right button opens the image's menu instead, about this image with its size.
  host.update([](state::Desktop& d, auto&) {
    viewer::close_image_viewer(d);
    d.client.servers.emplace_back();  // the image menu opens only with a saved server
  });
  ASSERT_TRUE(host.w().click("image", 0, ui::MouseButton::Right));
  host.settle();
  EXPECT_FALSE(host.read().root_view.layers.viewed_image);
  ASSERT_TRUE(host.read().messages.menu.has_value());
  EXPECT_EQ(host.read().messages.menu->kind, 5);
  EXPECT_EQ(host.read().panels.context_menu_subject.width, 10u);
  EXPECT_EQ(host.read().panels.context_menu_subject.height, 10u);
}

// An image wider than its column shrinks to it and keeps its proportions, the picture drawn
// over the whole box; a narrower one keeps its pixel width.
TEST(ContentBlocks, AnImageKeepsItsAspectRatioInANarrowColumn) {
  PreparedBlock wide = image(360, 270);
  std::get<prepared::Image>(wide).picture =
      ui::Image::from_rgba(4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 200)).value();
  MessageHost host = blocks_of(document({wide, image(100, 50)}), std::nullopt, nullptr, 180);
  const ui::Bounds frame = host.w().find("image", 0)->bounds;
  EXPECT_EQ(frame.size.width, 180);
  EXPECT_NEAR(frame.size.height, 178.0F * 270 / 360 + 2, 0.5F);  // inside the 1 px border
  int drawn = 0;
  for (const ui::Primitive& p : host.w().display_list().primitives) {
    if (const auto* picture = std::get_if<ui::ImagePrim>(&p)) {
      ++drawn;
      EXPECT_NEAR(picture->image_bounds.size.width, 178, 0.5F);
      EXPECT_NEAR(picture->image_bounds.size.height, 178.0F * 270 / 360, 0.5F);
    }
  }
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(host.w().find("image", 1)->bounds.size.width, 100);
  EXPECT_EQ(host.w().find("image", 1)->bounds.size.height, 98.0F / 2 + 2);
}

TEST(ContentBlocks, AnImageWithItsDataAsksForTheFullPictureWhenClicked) {
  PreparedBlock block = image(10, 10);
  std::get<prepared::Image>(block).source =
      std::make_shared<const std::string>("data:image/png;base64,AA==");
  std::vector<std::string> requests;  // outlives the Desktop whose hook writes it
  MessageHost host = blocks_of(document({block}));
  host.update([&](state::Desktop& d, auto&) {
    d.panels.start_content_request = [&](state::Desktop&, panels::ViewerRequest&& r) {
      requests.push_back(std::move(r.source));
    };
  });
  ASSERT_TRUE(host.w().click("image", 0));
  host.settle();
  EXPECT_EQ(requests, (std::vector<std::string>{"data:image/png;base64,AA=="}));
  EXPECT_EQ(host.read().content_request_state, state::kContentWaiting);
  EXPECT_EQ(host.read().content_request_id, host.read().panels.content_request_counter);
  EXPECT_TRUE(host.read().root_view.layers.viewed_image);
}

TEST(ContentBlocks, TheCopyButtonSaysWhatItDoes) {
  MessageHost host = blocks_of(document({code("let x = 1;", "code")}));
  ASSERT_TRUE(host.w().hover("copy-code", 0));
  host.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  host.settle();
  EXPECT_EQ(host.w().text("tooltip-full-text"), "Copy code");
}

TEST(ContentBlocks, ARenderedFormulaOpensTheViewerAndTheImageMenu) {
  MessageHost host = blocks_of(document({formula("x^2")}));
  host.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    auto f = std::make_shared<math::RenderedFormula>();
    f->coverage.assign(std::size_t{12} * 6, 255);
    f->width = 12;
    f->height = 6;
    // Rendered at another size: it stands in for the asked one.
    cx.app().global_or_default<math::Cache>().entries.insert_or_assign(
        math::FormulaKey{"x^2", true, 1}, math::Entry{math::states::Ready{f}, 0});
    d.root_view.layers.menu_request = true;
  });
  ASSERT_TRUE(host.w().click("formula", 0));
  host.settle();
  EXPECT_FALSE(host.read().root_view.layers.menu_request);
  ASSERT_TRUE(host.read().messages.viewer.viewed_image.has_value());
  EXPECT_TRUE(host.read().messages.viewer.viewed_image->image);
  EXPECT_EQ(host.read().messages.viewer.viewed_image->width, 12u);
  EXPECT_TRUE(host.read().root_view.layers.viewed_image);
  host.update([](state::Desktop& d, auto&) {
    viewer::close_image_viewer(d);
    d.client.servers.emplace_back();  // the image menu opens only with a saved server
  });
  ASSERT_TRUE(host.w().click("formula", 0, ui::MouseButton::Right));
  host.settle();
  EXPECT_FALSE(host.read().root_view.layers.viewed_image);
  ASSERT_TRUE(host.read().messages.menu.has_value());
  EXPECT_EQ(host.read().messages.menu->kind, 5);
  EXPECT_TRUE(host.read().panels.context_menu_subject.image);
  EXPECT_EQ(host.read().panels.context_menu_subject.height, 6u);
}

}  // namespace
}  // namespace marvek::desktop::view

/*
 * Draws one of each kind of text block in a test window and checks texts by element id and colours
 * by the drawn text runs. The same view is drawn under the light theme and then the dark one,
 * which shows that the colours are chosen per frame and not when a block is first built.
 */
#include "view/acl_editor/text_blocks.hpp"

#include <gtest/gtest.h>

#include "acl_handlers/editor_fixture.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::dialogs {
namespace {

// Returns the colour of the first run whose text equals `text` in full; part of a run doesn't
// match. With no match the result is empty, which fails a comparison with any colour.
std::optional<ui::Hsla> text_colour(ui::HeadlessWindow& w, std::string_view text) {
  for (const ui::Primitive& p : w.display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (run != nullptr && run->text == text) return run->color;
  }
  return std::nullopt;
}

TEST(DialogTextBlocks, HeadingsCarryTheirHintAndEveryPieceFollowsTheTheme) {
  // Set before the view exists, so that the first colours checked are the light ones whatever the
  // theme was.
  ui::set_light_theme(true);
  view::testing::ViewHarness view(
      [](const state::Desktop&, ui::Window&, ui::App&, const ui::WeakEntity<state::Desktop>&) {
        return ui::AnyElement(
            ui::div("blocks")
                .flex()
                .flex_col()
                .child(field_heading("acl-kind-title", "Channel type",
                                     "Who may join, speak and write. The table shows the details."))
                .child(section_heading("acl-groups-title", "Groups · 2", ""))
                .child(muted_text("acl-effect-reading", "Checking subchannels…"))
                .child(help_wrapper(ui::ElementId::key("acl-inherit-help-{}", 3), "Rules apply.",
                                    ui::AnyElement(ui::div("inner").child("Inherit")))));
      });
  // The render callback ignores the desktop, so this entry alters none of the blocks.
  view.update([](state::Desktop& d, auto&) { d.client.servers.emplace_back(); });
  auto& w = view.w();
  EXPECT_EQ(w.text("acl-kind-title"), "Channel type");
  EXPECT_EQ(w.text("acl-kind-title-hint"),
            "Who may join, speak and write. The table shows the details.");
  // An empty explanation still gives the hint element.
  EXPECT_EQ(w.text("acl-groups-title"), "Groups · 2");
  EXPECT_TRUE(w.find("acl-groups-title-hint"));
  EXPECT_EQ(w.text("acl-groups-title-hint"), "");
  EXPECT_EQ(text_colour(w, "Channel type"), ui::rgb(0x30, 0x21, 0x1B));
  EXPECT_EQ(text_colour(w, "Checking subchannels…"), ui::rgb(0x66, 0x50, 0x47));

  // The next frame after a change of appearance draws the other colours.
  ui::set_light_theme(false);
  // The theme is no part of the desktop's state, so the test asks for the new frame itself and
  // lets it settle before reading colours.
  view.window().refresh();
  view.settle();
  EXPECT_EQ(text_colour(w, "Channel type"), ui::rgb(0xF2, 0xEB, 0xE8));
  EXPECT_EQ(text_colour(w, "Checking subchannels…"), ui::rgb(0xB7, 0xA4, 0x9A));
  // The theme setting is global and outlasts this test, so light is put back for those that
  // follow.
  ui::set_light_theme(true);

  EXPECT_EQ(w.text("acl-inherit-help-3"), "Inherit");
  EXPECT_EQ(acl_editor::fixture::tooltip_of(view, "acl-inherit-help-3"), "Rules apply.");
}

}  // namespace
}  // namespace marvek::desktop::dialogs

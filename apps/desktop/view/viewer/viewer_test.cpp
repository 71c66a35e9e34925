#include "view/viewer/viewer.hpp"

#include <gtest/gtest.h>

#include "ui/color.hpp"
#include "view/message/content_block.hpp"
#include "view/message/test_host.hpp"

namespace marvek::desktop::viewer {
namespace {

using view::testing::MessageHost;

TEST(ImageViewer, PictureSizes) {
  struct Case {
    ui::Size window;
    std::uint32_t w, h;
    ui::Size shown;
  };
  const Case cases[] = {
      {{1000, 800}, 10, 10, {20, 20}},  // enlarged at most twofold
      {{1000, 800}, 4000, 1000, {904, 226}},
      {{1000, 800}, 300, 0, {600, 0}},   // zero height: factor as for 1 px, shown 0 high
      {{100, 100}, 640, 640, {64, 64}},  // a tiny window still leaves 64 px
  };
  for (const Case& c : cases) {
    const ui::Size s = viewer_picture_size(c.window, c.w, c.h);
    EXPECT_NEAR(s.width, c.shown.width, 0.01) << c.w << "x" << c.h;
    EXPECT_NEAR(s.height, c.shown.height, 0.01) << c.w << "x" << c.h;
  }
}

TEST(EmojiCard, PlacementNamesAndText) {
  const ui::Size window{1000, 800};
  const ui::Size card{240, 160};
  // Strictly above the middle opens downward; at the middle it opens upward.
  EXPECT_EQ(emoji_card_origin({500, 399}, card, window), (ui::Point{380, 415}));
  EXPECT_EQ(emoji_card_origin({500, 400}, card, window), (ui::Point{380, 224}));
  // Kept 8 px inside the window.
  EXPECT_EQ(emoji_card_origin({5, 790}, card, window), (ui::Point{8, 614}));
  emoji::Emoji thumbs{"\U0001F44D", "Thumbs up", "", "+1 thumbsup", std::nullopt};
  // The tone's name is lower-cased inside the display name, with or without variants.
  EXPECT_EQ(name_with_tone(thumbs, 3), "Thumbs up: medium skin tone");
  EXPECT_EQ(name_with_tone(thumbs, 1), "Thumbs up: light skin tone");
  EXPECT_EQ(name_with_tone(thumbs, 4), "Thumbs up: medium-dark skin tone");
  EXPECT_EQ(name_with_tone(thumbs, 0), "Thumbs up");
  EXPECT_EQ(name_with_tone(thumbs, 6), "Thumbs up");
  EXPECT_EQ(emoji_text(thumbs, 3), "\U0001F44D");  // no variant table: the plain text
  thumbs.tones = std::array<std::string_view, 5>{"a", "b", "", "d", "e"};
  EXPECT_EQ(emoji_text(thumbs, 2), "b");
  EXPECT_EQ(emoji_text(thumbs, 3), "\U0001F44D");  // an empty variant
  EXPECT_EQ(emoji_card_label(thumbs, 0), "Thumbs up, typed :+1: or :thumbsup:");
}

ui::AnyElement layers(const state::Desktop& d, ui::Window& window, ui::App& app,
                      const ui::WeakEntity<state::Desktop>& handle) {
  auto& desktop = const_cast<state::Desktop&>(d);  // the root builds its layers mutably
  ui::Div root = ui::div("layers").relative().size_full();
  if (d.root_view.layers.emoji_card) root.child(render_emoji_card(desktop, window, app, handle));
  if (d.root_view.layers.viewed_image)
    root.child(render_image_viewer(desktop, window, {12, 12, 0, 0}, handle));
  return root;
}

TEST(EmojiCard, GlyphIsOneWholeAssetOrText) {
  MessageHost host(layers, {1000, 800});
  auto picture = ui::Image::from_rgba(1, 1, {1, 2, 3, 255}).value();
  host.h().app().set_global<EmojiAssets>(EmojiAssets{[picture](std::string_view text) {
    // A family sequence splits into two assets.
    if (text == "ab") return std::vector<EmojiAsset>{{picture, 1}, {picture, 1}};
    return std::vector<EmojiAsset>{{picture, text.size()}};
  }});
  static const emoji::Emoji two{"ab", "Name", "", "x", std::nullopt};
  static const emoji::Emoji one{"c", "Name", "", "x", std::nullopt};
  const auto open = [&](const emoji::Emoji& record) {
    host.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      open_emoji_card(d, &record, 0, {500, 100}, host.window(), cx.app());
    });
  };
  open(two);
  EXPECT_EQ(host.w().text("emoji-card-glyph"), "ab");
  EXPECT_EQ(host.w().text("emoji-card-name"), "Name");
  EXPECT_EQ(host.w().find("emoji-card")->label, "Name, typed :x:");
  open(one);
  EXPECT_EQ(host.w().find("emoji-card-glyph")->bounds.size.width, 64);
  EXPECT_EQ(host.w().text("emoji-card-glyph"), "");
  EXPECT_GE(host.w().find("emoji-card")->bounds.top(), 116);  // opened below the point
  // A press on the card keeps it; one on the backdrop closes it.
  ASSERT_TRUE(host.w().click("emoji-card"));
  host.settle();
  EXPECT_TRUE(host.read().messages.viewer.emoji_card);
  host.w().mouse_down({990, 790});
  host.settle();
  EXPECT_FALSE(host.read().messages.viewer.emoji_card);
  EXPECT_FALSE(host.read().root_view.layers.emoji_card);
  EXPECT_TRUE(host.read().timeline_focus.is_focused(host.window()));
}

TEST(ImageViewer, PictureClicksKeepItTheDimmedAreaClosesIt) {
  MessageHost host(layers, {1000, 800});
  host.update([](state::Desktop& d, auto&) {
    auto picture = ui::Image::from_rgba(10, 10, std::vector<std::uint8_t>(400, 200)).value();
    view::open_image_viewer(d, picture, 10, 10, nullptr);
    d.client.servers.emplace_back();  // the image menu opens only with a saved server
  });
  auto& w = host.w();
  EXPECT_EQ(w.find("image-viewer-picture")->bounds.size, (ui::Size{20, 20}));
  EXPECT_EQ(w.find("image-viewer")->label, "Image");
  ASSERT_TRUE(w.click("image-viewer-picture"));
  host.settle();
  EXPECT_TRUE(host.read().messages.viewer.viewed_image);
  ASSERT_TRUE(w.click("image-viewer-picture", std::nullopt, ui::MouseButton::Right));
  host.settle();
  EXPECT_TRUE(host.read().messages.viewer.viewed_image);
  ASSERT_TRUE(host.read().messages.menu);
  EXPECT_EQ(host.read().messages.menu->kind, 5);
  EXPECT_NE(host.read().messages.image_menu_subject, nullptr);
  // With the card open too, the dimmed area closes the viewer only.
  host.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    d.root_view.layers.menu_request = false;
    static const emoji::Emoji blank{};
    open_emoji_card(d, &blank, 0, {500, 500}, host.window(), cx.app());
  });
  w.mouse_down({900, 100});
  w.mouse_up({900, 100});
  host.settle();
  EXPECT_FALSE(host.read().messages.viewer.viewed_image);
  EXPECT_TRUE(host.read().messages.viewer.emoji_card);
  EXPECT_TRUE(w.find("emoji-card"));
}

// A rendered formula (no source bytes) is drawn in the text colour on a transparent ground:
// it gets the page colour under it, so that the light theme's dark strokes show.
TEST(ImageViewer, AFormulaSitsOnThePageColour) {
  ui::set_light_theme(true);
  for (const bool formula : {true, false}) {
    SCOPED_TRACE(formula);
    MessageHost host(layers, {1000, 800});
    host.update([&](state::Desktop& d, auto&) {
      auto picture = ui::Image::from_rgba(10, 10, std::vector<std::uint8_t>(400, 0)).value();
      view::open_image_viewer(d, picture, 10, 10,
                              formula ? nullptr : std::make_shared<const std::string>("png"));
    });
    const ui::Bounds box = host.w().find("image-viewer-picture")->bounds;
    bool page = false;
    for (const ui::Primitive& p : host.w().display_list().primitives) {
      if (const auto* quad = std::get_if<ui::QuadPrim>(&p)) {
        page = page || (quad->bounds == box && quad->background == ui::rgb(0xff, 0xff, 0xff));
      }
    }
    EXPECT_EQ(page, formula);
  }
}

}  // namespace
}  // namespace marvek::desktop::viewer

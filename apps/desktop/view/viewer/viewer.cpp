/*
 * Draws the two overlays of the message view, the card with an emoji's name and shortcodes and the
 * full-window image viewer, and opens or closes them. What is shown lives in
 * desktop.messages.viewer, while root_view.layers holds a flag for each overlay; the two must
 * change together, which the open and close functions here see to. The render functions build
 * elements from that state, and their handlers reach the Desktop through the weak handle, change
 * it and notify.
 */
#include "view/viewer/viewer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "panels/images.hpp"
#include "state/client_event.hpp"
#include "view/layers/layers.hpp"
#include "view/message/content_block.hpp"

namespace marvek::desktop::viewer {
namespace {

using namespace ui;

using emoji::Emoji;

// The shortcodes as they are typed, each between two colons.
std::vector<std::string> shortcodes(const Emoji& emoji) {
  // The emoji keeps its shortcodes in one string with spaces between them: "a b" gives ":a:" and
  // ":b:".
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= emoji.shortcodes.size()) {
    // After the last space find returns npos, which min turns into the string's end. The last code
    // is still taken, and `at` then lies past the end and stops the loop.
    const std::size_t space = std::min(emoji.shortcodes.find(' ', at), emoji.shortcodes.size());
    out.push_back(fmt::format(":{}:", emoji.shortcodes.substr(at, space - at)));
    at = space + 1;
  }
  return out;
}

const ThemedColor kFormulaPage{rgb(0xff, 0xff, 0xff), rgb(0x1c, 0x21, 0x2b)};
ThemedColor card_bg() { return themed(rgb(233, 236, 240), rgb(38, 44, 56)); }
ThemedColor card_border() { return themed(rgb(201, 207, 217), rgb(53, 62, 78)); }
ThemedColor name_colour() { return themed(rgb(27, 33, 48), rgb(232, 235, 242)); }
ThemedColor type_colour() { return themed(rgb(71, 80, 102), rgb(154, 164, 183)); }

// Shared by the backdrop's press and the card's Escape key. close_emoji_card changes only state
// and focus, so the notification has to come from here.
void close_card_and_refresh(const WeakEntity<state::Desktop>& handle, Window& w, App& a) {
  (void)handle.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
    close_emoji_card(d, w);
    cx.notify();
  });
}

AnyElement code_chip(const std::string& code) {
  return div("emoji-card-code")
      .max_w(full())
      .padding_x(px(6))
      .padding_y(px(2))
      .rounded(px(4))
      .border(px(1))
      .bg(themed(rgb(240, 242, 245), rgb(35, 41, 53)))
      .border_color(themed(rgb(225, 228, 234), rgb(38, 45, 58)))
      .font_family("monospace")
      .child(code);
}

}  // namespace

// Scales the picture to fit the viewport less 96 in each direction, keeping its proportions and
// enlarging it at most twice. In a viewport of 1000 × 800, a picture of 1808 × 704 gets min(904 /
// 1808, 704 / 704, 2) = 0.5 and becomes 904 × 352, while one of 100 × 50 stops at 200 × 100.
Size viewer_picture_size(Size viewport, std::uint32_t width, std::uint32_t height) {
  // Raised to at least 1 only for the divisions below; the result uses the real size, so a side of
  // 0 stays 0.
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  // Without the floor of 64 a viewport narrower than 96 would give a negative scale.
  const float available_w = std::max(viewport.width - 96, 64.0F);
  const float available_h = std::max(viewport.height - 96, 64.0F);
  const float s = std::min({available_w / w, available_h / h, 2.0F});
  return {static_cast<float>(width) * s, static_cast<float>(height) * s};
}

// Centres the card on the anchor, 16 below it in the upper half of the viewport and 16 above it in
// the lower half. With an anchor at (50, 500), a card of 240 × 200 and a viewport of 800 × 600, x
// is 50 - 120 = -70 and is moved to 8, and y is 500 - 16 - 200 = 284.
Point emoji_card_origin(Point anchor, Size card, Size viewport) {
  Point at{anchor.x - card.width / 2, 0};
  at.y = anchor.y < viewport.height / 2 ? anchor.y + 16 : anchor.y - 16 - card.height;
  const auto keep = [](float v, float size, float limit) {
    // The lower bound is applied last, so a card too large for the viewport keeps its left or top
    // margin of 8 and runs over at the other end.
    return std::max(8.0F, std::min(v, limit - 8 - size));
  };
  return {keep(at.x, card.width, viewport.width), keep(at.y, card.height, viewport.height)};
}

std::string emoji_card_label(const Emoji& emoji, std::uint8_t tone) {
  return fmt::format("{}, typed {}", emoji::name_with_tone(emoji, tone),
                     fmt::join(shortcodes(emoji), " or "));
}

void close_emoji_card(state::Desktop& desktop, Window& window) {
  desktop.messages.viewer.emoji_card.reset();
  // The flag tells whether the card was up. If it wasn't, the focus stays where it is instead of
  // jumping to the timeline.
  if (!std::exchange(desktop.root_view.layers.emoji_card, false)) return;
  desktop.timeline_focus.focus(window);
}

void close_image_viewer(state::Desktop& desktop) {
  desktop.messages.viewer.viewed_image.reset();
  desktop.root_view.layers.viewed_image = false;
  // The decoded picture has to go too: render_image_viewer prefers it to the picture the viewer
  // was opened with, so a leftover would show in place of the next one opened.
  desktop.content_reply_image.reset();
  desktop.content_request_state = state::kContentViewerClosed;
}

void open_emoji_card(state::Desktop& desktop, const Emoji* emoji, std::uint8_t tone, Point anchor,
                     Window& window, App& app) {
  // The card refers to the emoji through a pointer, so the emoji must outlive it.
  desktop.messages.viewer.emoji_card = EmojiCard{emoji, tone, anchor};
  desktop.root_view.layers.emoji_card = true;
  // The card's element tracks this same focus, which is what lets its key handler receive Escape.
  view::keyed_focus(desktop, app, "emoji-card").focus(window);
}

AnyElement render_emoji_card(state::Desktop& desktop, Window& window, App& app,
                             const WeakEntity<state::Desktop>& handle) {
  const Size viewport = window.viewport_size();
  const std::optional<EmojiCard>& card = desktop.messages.viewer.emoji_card;
  // The card's size is known only after layout, so it is placed with the size measured last time.
  // The layout callback below writes the new size through its own share of the pointer, ready for
  // the next render.
  std::shared_ptr<Size> card_size = desktop.messages.viewer.card_size;
  const Point origin = card ? emoji_card_origin(card->anchor, *card_size, viewport) : Point{8, 8};
  // A left press on the card is stopped here, as it would otherwise reach the backdrop, whose
  // handler closes the card.
  Div body = div("emoji-card")
                 .absolute()
                 .left(px(origin.x))
                 .top(px(origin.y))
                 .flex()
                 .flex_col()
                 .items_center()
                 .gap(px(8))
                 .padding(px(16))
                 .min_w(px(240))
                 .max_w(px(360))
                 .rounded(px(10))
                 .bg(card_bg())
                 .border(px(1))
                 .border_color(card_border())
                 .track_focus(view::keyed_focus(desktop, app, "emoji-card"))
                 .on_after_layout([card_size](Bounds b, Window&, App&) { *card_size = b.size; })
                 .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w,
                                                      App&) { w.stop_propagation(); })
                 .on_key_down([handle](const KeyDownEvent& e, Window& w, App& a) {
                   // Other keys are left to travel on; only Escape is used up here.
                   if (e.keystroke.key != keys::kEscape) return;
                   close_card_and_refresh(handle, w, a);
                   w.stop_propagation();
                 });
  if (card && card->emoji) {
    const Emoji& emoji = *card->emoji;
    const std::string name = emoji::name_with_tone(emoji, card->tone);
    const std::string_view text = emoji::emoji_text(emoji, card->tone);
    body = std::move(body).aria_label(emoji_card_label(emoji, card->tone));
    std::vector<EmojiAsset> assets;
    if (const EmojiAssets* finder = app.try_global<EmojiAssets>(); finder && finder->find)
      assets = finder->find(text);
    // An image is used only if it alone covers every byte of the text. If the finder is absent,
    // returns several pieces or covers just a part, the emoji font draws the text instead, so no
    // part of the emoji is lost.
    if (assets.size() == 1 && assets[0].covers == text.size() && assets[0].image) {
      body.child(div("emoji-card-glyph")
                     .size(px(64))
                     .flex_shrink_0()
                     .child(img(assets[0].image).size_full()));
    } else {
      body.child(div("emoji-card-glyph")
                     .text_size(px(56))
                     .font_family("Noto Color Emoji")
                     .child(std::string(text)));
    }
    body.child(div("emoji-card-name")
                   .w_full()
                   .flex()
                   .justify_center()
                   .font_weight(600)
                   .text_color(name_colour())
                   .child(name));
    Div chips = div().min_w(px(0)).flex().flex_col().gap(px(4)).items_start();
    for (const std::string& code : shortcodes(emoji)) chips.child(code_chip(code));
    body.child(div()
                   .max_w(full())
                   .flex()
                   .flex_row()
                   .items_start()
                   .gap(px(8))
                   .child(div("emoji-card-type")
                              .text_size(rem(0.75F))
                              .text_color(type_colour())
                              .padding_y(px(3))
                              .flex_shrink_0()
                              .child("Type"))
                   .child(std::move(chips)));
  }
  return div("emoji-card-backdrop")
      .absolute()
      .inset(px(0))
      .on_mouse_down(MouseButton::Left, [handle](const MouseDownEvent&, Window& w,
                                                 App& a) { close_card_and_refresh(handle, w, a); })
      .child(deferred(std::move(body)).priority(2));
}

AnyElement render_image_viewer(state::Desktop& desktop, Window& window,
                               const view::CornerRadii& radii,
                               const WeakEntity<state::Desktop>& handle) {
  const std::optional<ViewedImage>& viewed = desktop.messages.viewer.viewed_image;
  // A click on the root closes the viewer, and the picture stops its own clicks so that only those
  // beside it do. The radii are given clockwise from the top left.
  Div root = div("image-viewer")
                 .absolute()
                 .inset(px(0))
                 .flex()
                 .items_center()
                 .justify_center()
                 .bg(rgba(7, 9, 14, 224.0F / 255.0F))
                 .rounded_tl(px(radii[0]))
                 .rounded_tr(px(radii[1]))
                 .rounded_br(px(radii[2]))
                 .rounded_bl(px(radii[3]))
                 .aria_label("Image")
                 .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w,
                                                      App&) { w.stop_propagation(); })
                 .on_click([handle](const ClickEvent&, Window&, App& a) {
                   (void)handle.update(a, [](state::Desktop& d, Context<state::Desktop>& cx) {
                     close_image_viewer(d);
                     cx.notify();
                   });
                 });
  // Without a picture the dark backdrop is still drawn, and a click on it still resets the layer
  // flag.
  if (!viewed) return root;
  // The content worker's full decode replaces the picture the viewer was opened with.
  panels::ImageSubject shown = *viewed;
  if (desktop.content_reply_image && desktop.content_reply_image != viewed->image) {
    // The size is taken along with the image, since the box below is worked out from it. `shown`
    // is a copy, so the stored picture stays as it was opened.
    shown.image = desktop.content_reply_image;
    shown.width = shown.image->width;
    shown.height = shown.image->height;
  }
  const Size box = viewer_picture_size(window.viewport_size(), shown.width, shown.height);
  std::shared_ptr<const Image> image = shown.image;
  // The right-button handler captures its own copy of `shown`, so the menu is opened for the
  // picture as drawn, including a decode that has replaced the first one.
  Div picture = div("image-viewer-picture")
                    .w(px(box.width))
                    .h(px(box.height))
                    .rounded(px(10))
                    .overflow_hidden()
                    .shadow(BoxShadow{rgba(0, 0, 0, 208.0F / 255.0F), {0, 0}, 140, 36})
                    .on_click([](const ClickEvent&, Window& w, App&) { w.stop_propagation(); })
                    .on_mouse_down(MouseButton::Right, [handle, shown](const MouseDownEvent& e,
                                                                       Window& w, App& a) {
                      (void)handle.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                        panels::open_image_menu(d, shown, e.position.x, e.position.y);
                        cx.notify();
                      });
                      w.stop_propagation();
                    });
  // A picture without source bytes is a rendered formula, drawn in the page's text colour and
  // otherwise transparent: on the page colour it stays readable over the dark backdrop.
  if (!shown.source) picture = std::move(picture).bg(kFormulaPage.resolve());
  // With no image the box is still drawn at its computed size, only empty.
  if (image) picture.child(img(image).size_full());
  return std::move(root).child(std::move(picture));
}

}  // namespace marvek::desktop::viewer

/*
 * Builds the composer's link-preview card anew from the desktop state on each call and keeps
 * nothing between calls. The candidate's slot state is looked up once, and the notice texts, the
 * choice of buttons and the thumbnail all follow from that one value, so they can't disagree. The
 * buttons hold only a weak handle to the desktop, and a press goes on to the link_preview
 * handlers.
 */
#include "view/link_card/card.hpp"

#include <memory>
#include <string>
#include <utility>

#include "link_preview/composer_preview.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
namespace draft = ::marvek::link_preview::draft;

const ThemedColor kBorder{rgba_u32(0xE1E4EAFF), rgba_u32(0x262D3AFF)};
const ThemedColor kMuted{rgba_u32(0x475066FF), rgba_u32(0x9AA4B7FF)};
const ThemedColor kRetryBg{rgba_u32(0xFFFFFFFF), rgba_u32(0x1C212BFF)};
const ThemedColor kRetryHover{rgba_u32(0xE6E9EEFF), rgba_u32(0x232A36FF)};

// The id names the div and is also handed to three_way with the finished element, so it is kept in
// a variable of its own.
AnyElement retry_button(Window& window, const WeakEntity<state::Desktop>& weak) {
  const ElementId id("retry-link-preview");
  // The button does not shrink, so the text column gives way when a title is long. The hover
  // colour is resolved inside the callback, when the hover style is applied, not when the button
  // is built.
  Div button = div(id)
                   .role(Role::Button)
                   .aria_label("Preview")
                   .cursor_pointer()
                   .flex_shrink_0()
                   .max_w(percent(100))
                   .min_w(px(0))
                   .padding_y(px(6))
                   .padding_x(rem(0.75))
                   .rounded(px(6))
                   .bg(kRetryBg)
                   .hover([](StyleRefiner& s) { s.bg(kRetryHover.resolve()); })
                   .text_size(rem(0.875))
                   .font_weight(500)
                   .text_color(kMuted)
                   .child(div("button-label").child("Preview"));
  return three_way(std::move(button), id, window, weak,
                   [](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                     link_preview::retry_clicked(d, cx);
                   });
}

AnyElement remove_button(Window& window, const WeakEntity<state::Desktop>& weak) {
  // The 32 is the button's width in pixels, which the layout test checks exactly.
  return icon_button(
      ElementId("remove-link-preview"), "window-close", "Remove link preview", window, weak,
      [](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
        link_preview::remove_clicked(d, cx);
      },
      32, 18);
}

}  // namespace

// Depends only on which alternative the state holds, not on its contents: a FetchFailed with any
// number gives {true, true}, and Removed gives {true, false}.
LinkCardButtons link_card_buttons(const draft::SlotState& state) {
  namespace s = draft::state;
  if (std::holds_alternative<s::Fetching>(state) || std::holds_alternative<s::Ready>(state)) {
    return {false, true};
  }
  if (std::holds_alternative<s::FetchFailed>(state)) return {true, true};
  if (std::holds_alternative<s::Removed>(state)) return {true, false};
  // Idle, Off and Disallowed end here with both flags false, and so would a newly added
  // alternative until it gets a line above.
  return {};
}

std::optional<AnyElement> link_preview_card(const state::Desktop& d, Window& window,
                                            const WeakEntity<state::Desktop>& weak) {
  const auto& previews = d.composer_preview.draft;
  if (!previews.candidate) return std::nullopt;
  // Dereferencing the candidate relies on the check above. A candidate that has no slot counts as
  // idle, so it ends at the notice check below.
  const draft::SlotState state = draft::find_candidate_state(previews, *previews.candidate);
  const std::optional<link_preview::PreviewNotice> notice = link_preview::preview_notice(state);
  // The notice decides whether there is a card at all. Disallowed still has a notice, so it gives
  // a card with texts and no buttons.
  if (!notice) return std::nullopt;
  const LinkCardButtons buttons = link_card_buttons(state);

  Div card = div("composer-link-preview")
                 .aria_label("Link preview")
                 .flex()
                 .flex_row()
                 .items_start()
                 .gap(rem(0.5))
                 .padding(rem(0.5))
                 .rounded(rem(0.375))
                 .border(px(1))
                 .border_color(kBorder);
  // The picture is stored beside the draft, not in the slot state, so the Ready test keeps it off
  // the card in other states even while it is set. The 96 × 54 box is 16:9 and Contain keeps the
  // picture's proportions: a 32 × 18 image grows threefold and fills it, a square one leaves room
  // at the sides.
  if (std::holds_alternative<draft::state::Ready>(state) && d.composer_preview.thumbnail) {
    card = std::move(card).child(
        div("link-preview-thumbnail")
            .w(px(96))
            .h(px(54))
            .flex_shrink_0()
            .child(img(d.composer_preview.thumbnail).size_full().object_fit(ObjectFit::Contain)));
  }
  // The zero basis and zero minimum width let this column become narrower than its text, which is
  // then clipped on one line. Without them a long title could claim its full width and push the
  // buttons past the card's edge.
  card = std::move(card).child(div()
                                   .flex()
                                   .flex_col()
                                   .flex_grow(1)
                                   .flex_shrink(1)
                                   .flex_basis(px(0))
                                   .min_w(px(0))
                                   .gap(rem(0.25))
                                   .child(div("link-preview-title")
                                              .text_size(rem(0.875))
                                              .overflow_hidden()
                                              .whitespace_nowrap()
                                              .text_clip()
                                              .child(notice->title))
                                   .child(div("link-preview-detail")
                                              .text_size(rem(0.75))
                                              .text_color(kMuted)
                                              .overflow_hidden()
                                              .whitespace_nowrap()
                                              .text_clip()
                                              .child(notice->detail)));
  // Children are laid out in the order they are added, so the buttons stay to the right of the
  // text, with remove last.
  if (buttons.retry) card = std::move(card).child(retry_button(window, weak));
  if (buttons.remove) card = std::move(card).child(remove_button(window, weak));
  return AnyElement(std::move(card));
}

}  // namespace marvek::desktop::view

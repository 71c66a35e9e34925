/*
 * Turns chained calls into writes to one Style. Each setter ends in set(), which fetches the style
 * from the concrete builder, changes it at once and returns the same builder, so a later call
 * overrides an earlier one on the same field. Flow, size and border width fields are written
 * straight into the Style. Insets, decorations and text go through its shared look, whose first
 * change copies it into the current arena, so those setters need an arena to be current.
 * StyleRefiner offers the same setters over a Style that already exists.
 */
#pragma once

// Fluent style setters shared by every element builder and by hover and active refinements:
//
//   div().flex().flex_col().items_center().gap(rem(1)).padding_x(px(6)).bg(rgb(255, 255, 255))
//
// Setters hand the builder on as an rvalue, so that a chain goes straight into its parent,
// which uses it up.

#include <cstdint>
#include <string_view>

#include "ui/arena.hpp"
#include "ui/color.hpp"
#include "ui/style.hpp"

namespace marvek::ui {

// The base knows its builder by type, without virtual calls: D must derive from Styled<D> and have
// a style_ref() that this class can call and that returns the Style to change.
template <class D>
class Styled {
 public:
  // Display and flex container.
  D&& display(Display d) {
    return set([&](Style& s) { s.display = d; });
  }
  D&& flex() { return display(Display::Flex); }
  D&& block() { return display(Display::Block); }
  D&& display_none() { return display(Display::None); }
  D&& flex_row() {
    // Also switches the display, so no separate flex() is needed; called after display_none(), it
    // makes the element visible again.
    return set([](Style& s) {
      s.display = Display::Flex;
      s.flex_direction = FlexDirection::Row;
    });
  }
  D&& flex_col() {
    return set([](Style& s) {
      s.display = Display::Flex;
      s.flex_direction = FlexDirection::Column;
    });
  }
  D&& flex_row_reverse() {
    return set([](Style& s) {
      s.display = Display::Flex;
      s.flex_direction = FlexDirection::RowReverse;
    });
  }
  D&& flex_col_reverse() {
    return set([](Style& s) {
      s.display = Display::Flex;
      s.flex_direction = FlexDirection::ColumnReverse;
    });
  }
  D&& flex_wrap() {
    // Changes the wrapping alone: the element must be made a flex container separately.
    return set([](Style& s) { s.flex_wrap = FlexWrap::Wrap; });
  }
  D&& flex_wrap_reverse() {
    return set([](Style& s) { s.flex_wrap = FlexWrap::WrapReverse; });
  }
  D&& flex_nowrap() {
    return set([](Style& s) { s.flex_wrap = FlexWrap::NoWrap; });
  }
  D&& gap(Length l) {
    return set([&](Style& s) { s.row_gap = s.column_gap = l; });
  }
  D&& gap_x(Length l) {
    // The space between columns, so it separates items horizontally; gap_y() sets the space
    // between rows.
    return set([&](Style& s) { s.column_gap = l; });
  }
  D&& gap_y(Length l) {
    return set([&](Style& s) { s.row_gap = l; });
  }
  D&& items_start() { return align_items(AlignItems::Start); }
  D&& items_end() { return align_items(AlignItems::End); }
  D&& items_center() { return align_items(AlignItems::Center); }
  D&& items_stretch() { return align_items(AlignItems::Stretch); }
  D&& items_baseline() { return align_items(AlignItems::Baseline); }
  D&& align_items(AlignItems a) {
    return set([&](Style& s) { s.align_items = a; });
  }
  D&& justify_start() { return justify(JustifyContent::Start); }
  D&& justify_end() { return justify(JustifyContent::End); }
  D&& justify_center() { return justify(JustifyContent::Center); }
  D&& justify_between() { return justify(JustifyContent::SpaceBetween); }
  D&& justify_around() { return justify(JustifyContent::SpaceAround); }
  D&& justify_evenly() { return justify(JustifyContent::SpaceEvenly); }
  D&& justify(JustifyContent j) {
    return set([&](Style& s) { s.justify_content = j; });
  }
  D&& align_content(AlignContent a) {
    return set([&](Style& s) { s.align_content = a; });
  }

  // Flex item.
  D&& flex_grow(float g = 1) {
    return set([&](Style& s) { s.flex_grow = g; });
  }
  // Styles start with grow 0 and shrink 1: flex_grow() without an argument changes the default,
  // while flex_shrink() without one restores it.
  D&& flex_shrink(float f = 1) {
    return set([&](Style& s) { s.flex_shrink = f; });
  }
  D&& flex_shrink_0() { return flex_shrink(0); }
  D&& flex_basis(Length l) {
    return set([&](Style& s) { s.flex_basis = l; });
  }
  // grow 1, shrink 1, basis 0: takes an even share of the free space.
  D&& flex_1() {
    // Unlike flex_grow() alone, this drops the content's size from the sharing: two such items in
    // 300 px get 150 px each, unless a limit stops them. The automatic minimum width stays, so
    // long text also needs min_w(px(0)) to become narrower than its content.
    return set([](Style& s) {
      s.flex_grow = 1;
      s.flex_shrink = 1;
      s.flex_basis = px(0);
    });
  }
  D&& self_start() { return align_self(AlignSelf::Start); }
  D&& self_end() { return align_self(AlignSelf::End); }
  D&& self_center() { return align_self(AlignSelf::Center); }
  D&& self_stretch() { return align_self(AlignSelf::Stretch); }
  D&& align_self(AlignSelf a) {
    return set([&](Style& s) { s.align_self = a; });
  }

  // Sizes.
  D&& w(Length l) {
    return set([&](Style& s) { s.width = l; });
  }
  D&& h(Length l) {
    return set([&](Style& s) { s.height = l; });
  }
  D&& size(Length l) {
    return set([&](Style& s) { s.width = s.height = l; });
  }
  D&& w_full() { return w(full()); }
  D&& h_full() { return h(full()); }
  D&& size_full() { return size(full()); }
  D&& min_w(Length l) {
    // px(0) is not the same as the default auto, which gives flex items an automatic minimum.
    return set([&](Style& s) { s.min_width = l; });
  }
  D&& min_h(Length l) {
    return set([&](Style& s) { s.min_height = l; });
  }
  D&& max_w(Length l) {
    return set([&](Style& s) { s.max_width = l; });
  }
  D&& max_h(Length l) {
    return set([&](Style& s) { s.max_height = l; });
  }

  // Padding and margins (margins may be negative).
  D&& padding(Length l) {
    // Replaces all four edges, so a setter for one side has to come after it:
    // padding(px(6)).padding_left(px(0)) keeps 6 px on the other three.
    return set([&](Style& s) { s.padding = Edges<Length>::all(l); });
  }
  D&& padding_x(Length l) {
    return set([&](Style& s) { s.padding.left = s.padding.right = l; });
  }
  D&& padding_y(Length l) {
    return set([&](Style& s) { s.padding.top = s.padding.bottom = l; });
  }
  D&& padding_top(Length l) {
    return set([&](Style& s) { s.padding.top = l; });
  }
  D&& padding_right(Length l) {
    return set([&](Style& s) { s.padding.right = l; });
  }
  D&& padding_bottom(Length l) {
    return set([&](Style& s) { s.padding.bottom = l; });
  }
  D&& padding_left(Length l) {
    return set([&](Style& s) { s.padding.left = l; });
  }
  D&& margin(Length l) {
    return set([&](Style& s) { s.margin = Edges<Length>::all(l); });
  }
  D&& margin_x(Length l) {
    return set([&](Style& s) { s.margin.left = s.margin.right = l; });
  }
  D&& margin_y(Length l) {
    return set([&](Style& s) { s.margin.top = s.margin.bottom = l; });
  }
  D&& margin_top(Length l) {
    return set([&](Style& s) { s.margin.top = l; });
  }
  D&& margin_right(Length l) {
    return set([&](Style& s) { s.margin.right = l; });
  }
  D&& margin_bottom(Length l) {
    return set([&](Style& s) { s.margin.bottom = l; });
  }
  D&& margin_left(Length l) {
    return set([&](Style& s) { s.margin.left = l; });
  }

  // Position.
  D&& relative() {
    // The default, so this undoes absolute(). Within this class and its builders the name hides
    // the free relative(float); use percent() or a qualified call for a fraction there.
    return set([](Style& s) { s.position = Position::Relative; });
  }
  D&& absolute() {
    return set([](Style& s) { s.position = Position::Absolute; });
  }
  D&& inset(Length l) {
    // Insets are kept in the look, unlike margins, so setting one may copy the look first.
    return set([&](Style& s) { s.look.get_mut().inset = Edges<Length>::all(l); });
  }
  D&& top(Length l) {
    return set([&](Style& s) { s.look.get_mut().inset.top = l; });
  }
  D&& right(Length l) {
    return set([&](Style& s) { s.look.get_mut().inset.right = l; });
  }
  D&& bottom(Length l) {
    return set([&](Style& s) { s.look.get_mut().inset.bottom = l; });
  }
  D&& left(Length l) {
    return set([&](Style& s) { s.look.get_mut().inset.left = l; });
  }

  // Overflow.
  D&& overflow_hidden() {
    return set([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; });
  }
  D&& overflow_x_hidden() {
    return set([](Style& s) { s.overflow_x = Overflow::Hidden; });
  }
  D&& overflow_y_hidden() {
    return set([](Style& s) { s.overflow_y = Overflow::Hidden; });
  }
  D&& overflow_scroll() {
    return set([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Scroll; });
  }
  D&& overflow_x_scroll() {
    return set([](Style& s) { s.overflow_x = Overflow::Scroll; });
  }
  D&& overflow_y_scroll() {
    return set([](Style& s) { s.overflow_y = Overflow::Scroll; });
  }

  // Borders, corners, background, shadows, opacity.
  D&& border(Length l) {
    // Takes part in layout, whereas the colour belongs to the look and starts transparent: a width
    // without border_color() takes up space but shows nothing.
    return set([&](Style& s) { s.border_widths = Edges<Length>::all(l); });
  }
  D&& border_top(Length l) {
    return set([&](Style& s) { s.border_widths.top = l; });
  }
  D&& border_right(Length l) {
    return set([&](Style& s) { s.border_widths.right = l; });
  }
  D&& border_bottom(Length l) {
    return set([&](Style& s) { s.border_widths.bottom = l; });
  }
  D&& border_left(Length l) {
    return set([&](Style& s) { s.border_widths.left = l; });
  }
  D&& border_color(Hsla c) {
    return set([&](Style& s) { s.look.get_mut().border_color = c; });
  }
  // The theme is consulted now and the resulting colour stored, here and in the other themed
  // overloads.
  D&& border_color(ThemedColor c) { return border_color(c.resolve()); }
  D&& rounded(Length l) {
    return set([&](Style& s) { s.look.get_mut().corner_radii = Corners<Length>::all(l); });
  }
  D&& rounded_tl(Length l) {
    return set([&](Style& s) { s.look.get_mut().corner_radii.top_left = l; });
  }
  D&& rounded_tr(Length l) {
    return set([&](Style& s) { s.look.get_mut().corner_radii.top_right = l; });
  }
  D&& rounded_br(Length l) {
    return set([&](Style& s) { s.look.get_mut().corner_radii.bottom_right = l; });
  }
  D&& rounded_bl(Length l) {
    return set([&](Style& s) { s.look.get_mut().corner_radii.bottom_left = l; });
  }
  D&& rounded_full() { return rounded(px(9999)); }
  D&& bg(Hsla c) {
    return set([&](Style& s) { s.look.get_mut().background = c; });
  }
  D&& bg(ThemedColor c) { return bg(c.resolve()); }
  // Adds a shadow layer; at most kMaxShadows are kept.
  D&& shadow(BoxShadow b) {
    return set([&](Style& s) {
      // Returns from the lambda only, so the chain goes on; testing before get_mut() avoids
      // copying the look for a layer that is dropped.
      if (s.looks().shadow_count >= kMaxShadows) return;
      StyleLook& l = s.look.get_mut();
      // Other looks may point at the present array, so it is never extended in place. With two
      // layers, room for three is allocated, 0 and 1 are copied and the new one becomes index 2.
      auto* layers = static_cast<BoxShadow*>(
          current_arena().allocate(sizeof(BoxShadow) * (l.shadow_count + 1u), alignof(BoxShadow)));
      for (std::uint8_t i = 0; i < l.shadow_count; ++i) layers[i] = l.shadows[i];
      layers[l.shadow_count] = b;
      l.shadows = layers;
      ++l.shadow_count;
    });
  }
  D&& no_shadow() {
    return set([](Style& s) {
      // The test spares an unshadowed style a copy of its look. The old array can stay, since the
      // count decides what is read; the next shadow() starts again at index 0.
      if (s.looks().shadow_count != 0) s.look.get_mut().shadow_count = 0;
    });
  }
  D&& opacity(float o) {
    return set([&](Style& s) { s.look.get_mut().opacity = o; });
  }
  D&& cursor(CursorStyle c) {
    return set([&](Style& s) { s.cursor = c; });
  }
  D&& cursor_pointer() { return cursor(CursorStyle::PointingHand); }

  // Text (inherited by the children).
  D&& text_color(Hsla c) {
    // text_mut() also records that there is text to apply. A change written through get_mut().text
    // would leave has_text() false if nothing else had set it.
    return set([&](Style& s) { s.look.text_mut().color = c; });
  }
  D&& text_color(ThemedColor c) { return text_color(c.resolve()); }
  D&& text_size(Length l) {
    // A relative length is a fraction of the inherited text size and so compounds: relative(1.5)
    // gives 24 px under 16 px text, and 36 px when nested once more. A rem length does not.
    return set([&](Style& s) { s.look.text_mut().font_size = l; });
  }
  D&& font_weight(std::uint16_t w) {
    return set([&](Style& s) { s.look.text_mut().font_weight = w; });
  }
  // The family name is copied into the frame.
  D&& font_family(std::string_view f) {
    // The style keeps just a view, so the characters must outlast the caller's string, which may
    // be a temporary.
    const std::string_view copy = arena_text(f);
    return set([&](Style& s) { s.look.text_mut().font_family = copy; });
  }
  D&& italic() {
    return set([](Style& s) { s.look.text_mut().italic = true; });
  }
  D&& underline() {
    return set([](Style& s) { s.look.text_mut().underline = true; });
  }
  D&& line_through() {
    return set([](Style& s) { s.look.text_mut().strikethrough = true; });
  }
  D&& line_height(Length l) {
    // Resolved to px on this element, and children inherit the px: relative(1.5) on 16 px text is
    // 24 px, and stays 24 px for a child with 32 px text.
    return set([&](Style& s) { s.look.text_mut().line_height = LineHeight::length(l); });
  }
  D&& line_height_multiple(float f) {
    // Children inherit the factor: 1.5 gives 24 px on 16 px text and 48 px for a child with 32 px
    // text.
    return set([&](Style& s) { s.look.text_mut().line_height = LineHeight::multiple(f); });
  }
  D&& whitespace_nowrap() {
    return set([](Style& s) { s.look.text_mut().white_space = WhiteSpace::NoWrap; });
  }
  D&& whitespace_normal() {
    return set([](Style& s) { s.look.text_mut().white_space = WhiteSpace::Normal; });
  }
  D&& whitespace_pre_wrap() {
    return set([](Style& s) { s.look.text_mut().white_space = WhiteSpace::PreWrap; });
  }
  D&& text_ellipsis() {
    // Inherited like the other text settings, whereas the overflow_hidden() that truncate() adds
    // applies to this element alone.
    return set([](Style& s) { s.look.text_mut().text_overflow = TextOverflow::Ellipsis; });
  }
  D&& text_clip() {
    return set([](Style& s) { s.look.text_mut().text_overflow = TextOverflow::Clip; });
  }
  // A word wider than its line breaks inside it (a fingerprint, a long address).
  D&& break_words() {
    return set([](Style& s) { s.look.text_mut().overflow_wrap = OverflowWrap::BreakWord; });
  }
  // Single line, cut with "…" where it does not fit.
  D&& truncate() { return whitespace_nowrap().text_ellipsis().overflow_hidden(); }

 private:
  // The change runs before this returns, which is why setters may capture their arguments by
  // reference. Nothing is moved here: the result is the same object, so a chain begun on a
  // temporary must be used up within the same full expression.
  template <class F>
  D&& set(F&& f) {
    D& self = static_cast<D&>(*this);
    f(self.style_ref());
    return static_cast<D&&>(self);
  }
};

// What hover and active refinements are handed: the style to change, with the same setters.
class StyleRefiner : public Styled<StyleRefiner> {
 public:
  // Keeps a pointer without owning it: the Style must outlive the refiner, and the setters change
  // it directly.
  explicit StyleRefiner(Style& s) : style_(&s) {}
  Style& style_ref() { return *style_; }

 private:
  Style* style_;
};

}  // namespace marvek::ui

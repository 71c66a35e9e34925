/*
 * Turns the blocks of a prepared document into elements, one for each block, in document order.
 * The document-level function fills one context and hands it by reference to the per-block
 * dispatcher, which picks a builder by the block's kind. Text and code builders also append an
 * entry to a shared registry, tying the block's text to the layout cell of the element that draws
 * it. Click and key handlers run later, so they hold a weak handle and their own copies of what
 * they need, and change the desktop state through an update. The block index is part of the
 * element ids and ties selection, hovered link and registry to the same block.
 */
#include "view/message/content_block.hpp"

#include <algorithm>
#include <cmath>

#include "layout/reveal.hpp"
#include "math/formulas.hpp"
#include "panels/images.hpp"
#include "selection/selection.hpp"
#include "state/lifecycle.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/screen_scale.hpp"
#include "ui/window.hpp"
#include "view/elements/rich_content.hpp"
#include "view/message/focused_links.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

// Focus state remembered from the last layout, so that the arrival of the focus can be told from
// its staying.
struct FocusSeen {
  bool seen = false;
};

// A control in a message that the keyboard reaches: the message list scrolls just enough to
// show it when the focus arrives, as it does for a link; Tab went to copy buttons out of sight.
Div keep_in_view_when_focused(Div element, const FocusHandle& focus,
                              const WeakEntity<state::Desktop>& weak) {
  // The scrolling has to wait for the layout, because only then are the element's bounds known.
  return std::move(element).on_after_layout([focus, weak](Bounds bounds, Window& w, App& app) {
    bool& seen = w.own_state<FocusSeen>([] { return FocusSeen{}; }).seen;
    const bool now = focus.is_focused(w);
    const bool arrived = now && !seen;
    // Stored before the early return, so that losing the focus is recorded too and the next
    // arrival counts as one. A control that merely keeps the focus does not scroll again, which
    // leaves the user free to scroll away from it.
    seen = now;
    if (!arrived) return;
    bool moved = false;
    (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>&) {
      moved = reveal_in_message_list(d, bounds, true);
    });
    // The scroll changed after this layout was made, so another frame is needed to show it;
    // without a move no extra frame is asked for.
    if (moved) w.refresh();
  });
}

// In these pairs the first colour is for the light theme and the second for the dark one.
ThemedColor rule_colour() { return themed(rgb(0xC9, 0xCF, 0xD9), rgb(0x35, 0x3E, 0x4E)); }
ThemedColor panel_colour() { return themed(rgb(0xE6, 0xE8, 0xEC), rgb(0x0F, 0x12, 0x18)); }
ThemedColor border_colour() { return themed(rgb(0xE1, 0xE4, 0xEA), rgb(0x26, 0x2D, 0x3A)); }
ThemedColor muted_colour() { return themed(rgb(0x5D, 0x66, 0x78), rgb(0x94, 0x9F, 0xB2)); }
ThemedColor marker_colour() { return themed(rgb(0x47, 0x50, 0x66), rgb(0x9A, 0xA4, 0xB7)); }
ThemedColor copy_hover_colour() { return themed(rgb(0xD3, 0xD9, 0xE2), rgb(0x2C, 0x34, 0x43)); }
ThemedColor copied_colour() { return themed(rgb(0x13, 0x80, 0x4F), rgb(0x3C, 0xCF, 0x8E)); }
ThemedColor accent_colour() { return themed(rgb(0x3B, 0x5B, 0xDB), rgb(0x5B, 0x7C, 0xFA)); }
ThemedColor body_colour() { return themed(rgb(0x2A, 0x31, 0x42), rgb(0xDB, 0xDF, 0xE8)); }

// The runs for the current theme, empty when there are none. The span only borrows from the shared
// list, so the block that owns the list must outlive its use.
std::span<const PreparedRun> theme_runs(const SharedRuns& light, const SharedRuns& dark) {
  const SharedRuns& runs = light_theme() ? light : dark;
  if (!runs) return {};
  return *runs;
}

// Reads a missing list as an empty one; like the runs above, the result is a view that the list's
// owner must keep alive.
template <class T>
std::span<const T> all_of(const std::shared_ptr<const std::vector<T>>& list) {
  if (!list) return {};
  return *list;
}

void copy_code(const WeakEntity<state::Desktop>& weak, const std::string& code, App& app) {
  (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
    state::spawn_copy_task(d, code, cx);
  });
}

// Builds the element of a text block: first the selected part and the hovered link are worked out
// in byte ranges, then the text element is made from them, and last it is wrapped in the container
// its role asks for.
AnyElement text_block(BlockRenderContext& c, std::size_t index, const prepared::Text& t) {
  // A rule has no text to select, so it returns before anything is registered: a box one line high
  // with a one pixel line centred in it.
  if (t.role == TextRole::Rule) {
    return div(ElementId("rule", index))
        .h(px(c.line_height))
        .flex()
        .flex_row()
        .items_center()
        .child(div().w_full().h(px(1)).bg(rule_colour()));
  }
  const std::uint64_t length = t.text ? t.text->size() : 0;
  std::optional<ByteRange> link;
  const std::size_t link_count = t.links ? t.links->size() : 0;
  // The link index is checked against this block's own list, so an index past its end highlights
  // nothing instead of reading outside the list.
  if (c.hovered_link != nullptr && c.hovered_link->block == index &&
      c.hovered_link->link < link_count)
    link = whole_link_range(*t.links, c.hovered_link->link);
  MessageText text = message_text_element(
      ElementId("body", index), t.text, theme_runs(t.light, t.dark), all_of(t.code_ranges),
      block_selection_portion(c.selection, index, length), link, t.links, link_count, t.formulas,
      t.formulas ? t.formulas->size() : 0);
  // Set before the view is made from `text` below. The activation, the registry entry and the view
  // all refer to the same cell, which is how a position in the laid-out text can be matched to its
  // links.
  if (c.link_handler && link_count > 0)
    text.link_activation = LinkActivation{c.link_handler, t.text, text.cell, t.links};
  // Rules, images, formulas and breaks add no entry, so a place in the registry is not a block
  // index; the entry carries the index itself.
  if (c.registry != nullptr)
    c.registry->push_back(TextLayoutEntry{t.text, text.cell, index, t.links, link_count});
  AnyElement body = message_text_view(text);
  Div container = div(ElementId("text", index));
  switch (t.role) {
    case TextRole::Heading:
      container = std::move(container)
                      .font_weight(700)
                      .text_size(px(heading_size(t.depth)))
                      .child(std::move(body));
      break;
    case TextRole::Item:
      // Depth 0 and 1 both start at the left edge and each further level adds 18 pixels: depth 3
      // gives (3 - 1) * 18 = 36. The label keeps at least 18 pixels and does not shrink, while the
      // body's zero minimum width lets long text wrap instead of pushing the row wider.
      container = std::move(container)
                      .flex()
                      .flex_row()
                      .padding_left(px(static_cast<float>(std::max<int>(t.depth, 1) - 1) * 18.0F))
                      .child(div()
                                 .min_w(px(18))
                                 .padding_right(rem(0.25F))
                                 .flex_shrink_0()
                                 .text_color(marker_colour())
                                 .child(t.label))
                      .child(div().flex_1().min_w(px(0)).child(std::move(body)));
      break;
    case TextRole::Quote:
      container = std::move(container)
                      .padding_left(rem(0.75F))
                      .border_left(px(2))
                      .border_color(rule_colour())
                      .text_color(marker_colour())
                      .child(std::move(body));
      break;
    default:
      container = std::move(container).child(std::move(body));
      break;
  }
  // A message row's links take the keyboard focus, each through an element of its own after
  // the text, so that the focused one is laid out before it is brought into view.
  if (c.window != nullptr && c.desktop != nullptr && c.app != nullptr && text.link_activation) {
    // The activation exists only when the context has a link handler and the block has at least
    // one link, so the test above also leaves out blocks without links.
    container = std::move(container).relative().children(document_link_elements(
        *c.desktop, c.handle, c.message_id, index, *text.link_activation, *c.app));
  }
  AnyElement out = std::move(container);
  return out;
}

// Code is drawn by the same text element as prose but without links or formulas, and is registered
// as well. The panel around it adds a header with the language label and the copy button.
AnyElement code_block(BlockRenderContext& c, std::size_t index, const prepared::Code& code) {
  const std::uint64_t length = code.code ? code.code->size() : 0;
  MessageText text = message_text_element(
      ElementId("code-text", index), code.code, theme_runs(code.light, code.dark), {},
      block_selection_portion(c.selection, index, length), std::nullopt, nullptr, 0, nullptr, 0);
  if (c.registry != nullptr)
    c.registry->push_back(TextLayoutEntry{code.code, text.cell, index, nullptr, 0});
  // An own copy of the text, which the handlers below capture, so that a later click does not
  // depend on the document still being there.
  const std::string code_text = code.code ? *code.code : std::string();
  // The marker is compared by content, not by block: two blocks with the same code both show the
  // check mark after either one is copied.
  const bool copied =
      c.desktop != nullptr && c.desktop->copied_marker && *c.desktop->copied_marker == code_text;
  const WeakEntity<state::Desktop> weak = c.handle;
  auto icon_element = copied ? icon("check").size(px(14)).tint(copied_colour())
                             : icon("copy").size(px(14)).tint(muted_colour());
  Div copy_button = div(ElementId("copy-code", index));
  // Without a window the button is still drawn and clickable but is not registered for the
  // keyboard focus. The key holds the message id as well as the index, since blocks of different
  // messages share the same indexes.
  if (c.window != nullptr) {
    const FocusHandle focus = layout::register_focusable(
                                  *c.window, ElementId::key("copy-code:{}:{}", c.message_id, index))
                                  .focus;
    if (focus.is_focused(*c.window))
      copy_button = std::move(copy_button).shadow(kit::focus_ring_shadow());
    copy_button = keep_in_view_when_focused(std::move(copy_button).track_focus(focus), focus, weak);
  }
  return div(ElementId("code", index))
      .flex()
      .flex_col()
      .whitespace_pre_wrap()  // code keeps its indentation
      .rounded(px(8))
      .border(px(1))
      .border_color(border_colour())
      .bg(panel_colour())
      .font_family(c.code_font)
      .text_size(rem(0.875F))
      .child(
          div()
              .flex()
              .flex_row()
              .flex_wrap()
              .items_center()
              .justify_between()
              .gap(rem(0.5F))
              .padding_y(px(2))
              .padding_left(rem(0.75F))
              .padding_right(rem(0.25F))
              .border_bottom(px(1))
              .border_color(border_colour())
              .text_size(rem(0.75F))
              .text_color(muted_colour())
              .child(div(ElementId("language", index)).min_w(px(0)).truncate().child(code.label))
              .child(
                  std::move(copy_button)
                      .size(px(22))
                      .flex_shrink_0()
                      .rounded(px(5))
                      .flex()
                      .items_center()
                      .justify_center()
                      .cursor_pointer()
                      .role(Role::Button)
                      .aria_label("Copy code")
                      .tooltip(
                          [](Window& w, App& app) { return tooltips::copy_code_tooltip(w, app); })
                      .hover([](StyleRefiner& s) { s.bg(copy_hover_colour()); })
                      .on_click([weak, code_text](const ClickEvent&, Window&, App& app) {
                        copy_code(weak, code_text, app);
                      })
                      .on_key_down([weak, code_text](const KeyDownEvent& e, Window& w, App& app) {
                        // Other keys, Tab among them, return here and go on to the outer handlers;
                        // Enter and Space are stopped after copying so that nothing further out
                        // acts on them too.
                        if (e.keystroke.key != keys::kEnter && e.keystroke.key != keys::kSpace)
                          return;
                        copy_code(weak, code_text, app);
                        w.stop_propagation();
                      })
                      .child(icon_element)))
      .child(div().padding(rem(0.75F)).child(message_text_view(text)));
}

// A picture the viewer can show: a click opens it there, the right button opens its menu.
Div viewable(Div picture, const WeakEntity<state::Desktop>& weak, panels::ImageSubject subject) {
  // Both handlers capture their own copy of the subject. The picture is moved through and
  // returned, so a caller must go on with the result, as the image and formula builders do.
  return std::move(picture)
      .on_click([weak, subject](const ClickEvent&, Window& w, App& app) {
        (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
          // An image with its data asks for the full picture, as the menu's "Open image" does;
          // a rendered formula has nothing more to load.
          if (subject.source) {
            panels::open_image(d, subject);
          } else {
            open_image_viewer(d, subject.image, subject.width, subject.height, subject.source);
          }
          cx.notify();
        });
        w.refresh();
      })
      .on_mouse_down(MouseButton::Right,
                     [weak, subject](const MouseDownEvent& e, Window& w, App& app) {
                       (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                         // The whole subject, so that the menu's items act on this picture.
                         panels::open_image_menu(d, subject, e.position.x, e.position.y);
                         cx.notify();
                       });
                       // Keeps the press from outer elements, which could otherwise answer the
                       // same right click.
                       w.stop_propagation();
                       w.refresh();
                     });
}

// The box of an image block: the column's width, at most, and the height that keeps the image's
// proportions at the width laid out (the layout has no aspect ratio of its own, so the box is a
// measured leaf); the picture fills it.
class ImageBox final : public Element {
 public:
  // `ratio` is width divided by height and must be above zero, because measuring divides by it;
  // the image builder ensures this by raising both sides to at least 1.
  ImageBox(float width, float ratio, std::shared_ptr<const Image> picture)
      : width_(width), ratio_(ratio), picture_(std::move(picture)) {
    style_.width = full();
  }
  LayoutId request_layout(Window& window, App&) override {
    // The layout keeps a raw pointer to this element for measuring, so the element must stay at
    // its address until the layout is done.
    layout_id = window.request_measured_layout(style_, &measure, this);
    return layout_id;
  }
  void prepaint(Window&, App&) override {}
  void paint(Window& window, App&) override {
    // Without a picture nothing is painted, but the box has already been measured and keeps its
    // place.
    if (!picture_) return;
    ImagePrim prim;
    prim.bounds = window.layout_bounds(layout_id);
    // The picture is stretched over the whole box; it is not distorted because the box was
    // measured in the picture's proportions.
    prim.image_bounds = prim.bounds;
    prim.image = picture_;
    window.paint_image(prim);
  }

 private:
  static Size measure(void* self, const MeasureRequest& r) {
    const auto* box = static_cast<const ImageBox*>(self);
    // NaN marks a side that the layout has not fixed. A known width wins even when the height is
    // known too. For an 800 by 400 image the ratio is 2: a known width of 300 gives 300 by 150, a
    // known height of 100 gives 200 by 100, and with neither the size is 800 by 400.
    if (!std::isnan(r.known_width)) return {r.known_width, r.known_width / box->ratio_};
    if (!std::isnan(r.known_height)) return {r.known_height * box->ratio_, r.known_height};
    return {box->width_, box->width_ / box->ratio_};
  }
  Style style_;
  float width_;
  float ratio_;
  std::shared_ptr<const Image> picture_;
};

AnyElement image_block(BlockRenderContext& c, std::size_t index, const prepared::Image& image) {
  const WeakEntity<state::Desktop> weak = c.handle;
  const float width = static_cast<float>(image.width);
  // Both sides are raised to at least 1, so a zero height cannot divide by zero: 640 by 0 gives a
  // ratio of 640.
  const float ratio = static_cast<float>(std::max<std::uint32_t>(image.width, 1)) /
                      static_cast<float>(std::max<std::uint32_t>(image.height, 1));
  AnyElement box(current_arena().make<ImageBox>(width, ratio, image.picture));
  // The frame asks for the image's own width but at most the column's, so small images are not
  // enlarged and wide ones shrink. The height is left open here and comes from the measured box
  // inside.
  Div frame = div(ElementId("image", index))
                  .role(Role::Image)
                  .aria_label("Image (click to enlarge)")
                  .w(px(width))
                  .max_w(full())
                  .flex_shrink_0()
                  .rounded(px(8))
                  .overflow_hidden()
                  .border(px(1))
                  .border_color(border_colour())
                  .hover([](StyleRefiner& s) { s.border_color(accent_colour()); })
                  .cursor_pointer();
  return viewable(std::move(frame), weak, {image.picture, image.width, image.height, image.source})
      .child(std::move(box));
}

// Builds a display formula according to the state of its lookup: the rendered picture when ready,
// otherwise the source text in one of three forms. The container is labelled with the source in
// every state.
AnyElement math_block(BlockRenderContext& c, std::size_t index, const prepared::Math& m) {
  // Display formulas are a fifth larger than the text: a text size of 15 gives 18.
  const float size =
      (c.desktop != nullptr ? c.desktop->settings.appearance.text_size : 15.0F) * 1.2F;
  const math::Cache* cache = c.app != nullptr ? c.app->try_global<math::Cache>() : nullptr;
  float scale = cache != nullptr ? cache->scale : 1.0F;
  if (c.window != nullptr && c.app != nullptr) {
    // At the window's scale, as inline formulas are, also when no inline formula is shown.
    scale = ui::device_scale(*c.window);
    // The scale is synchronised before the lookup below, which is made with the same value.
    // Without a window the cache's last scale is used, or 1 when there is no cache.
    math::sync_formula_scale(*c.app, scale);
  }
  const math::FormulaLookup lookup =
      c.app != nullptr ? math::formula_for_span(m.latex, true, size, scale, *c.app)
                       : math::FormulaLookup(math::lookup::Disabled{});
  Div container = div(ElementId("math", index)).aria_label(m.source);
  if (const auto* ready = std::get_if<math::lookup::Ready>(&lookup)) {
    const math::RenderedFormula& f = *ready->formula;
    // The formula may have been rendered at another size than the one wanted, so its box is
    // scaled: wanted 18 and rendered at 20 gives 0.9, and a width of 200 becomes 180. A size of
    // zero leaves the dimensions unchanged.
    const float factor = f.size > 0 ? size / f.size : 1.0F;
    Div formula = div(ElementId("formula", index))
                      .w(px(static_cast<float>(f.width) * factor))
                      .h(px(static_cast<float>(f.height) * factor))
                      .flex_shrink_0();
    // The tint needs a concrete colour, so the themed one is resolved here. If no picture comes
    // back, the box keeps its size but stays empty and takes no clicks.
    if (auto picture = math::tinted_image(f, body_colour().resolve())) {
      formula.child(img(picture).size_full());
      // The subject's source is left empty, which makes a click open the picture directly instead
      // of asking for a fuller one.
      formula = viewable(std::move(formula), c.handle, {std::move(picture), f.width, f.height, {}});
    }
    return std::move(container)
        .w_full()
        .flex()
        .flex_row()
        .justify_center()
        .overflow_x_hidden()
        .child(std::move(formula));
  }
  if (std::holds_alternative<math::lookup::Pending>(lookup))
    return std::move(container).text_color(muted_colour()).child(m.source);
  if (const auto* failed = std::get_if<math::lookup::Failed>(&lookup)) {
    return std::move(container)
        .rounded(px(8))
        .bg(panel_colour())
        .border(px(1))
        .border_color(border_colour())
        .padding_y(rem(0.5F))
        .padding_x(rem(0.75F))
        .flex()
        .flex_col()
        .gap(rem(0.25F))
        .child(div().font_family(c.code_font).text_size(rem(0.875F)).child(m.source))
        .child(div()
                   .text_size(rem(0.75F))
                   .text_color(muted_colour())
                   .child("Formula not shown: " + failed->text));
  }
  // Reached when formulas are disabled, as they are without an app: the source is shown in the
  // ordinary text colour.
  return std::move(container).child(m.source);
}

}  // namespace

// The part of one block that a selection covers, or nothing. With a selection from block 1, offset
// 5, to block 3, offset 4, a first block 12 bytes long gives 5 to 12, a middle one gives its full
// length, and the last gives 0 to 4.
std::optional<ByteRange> block_selection_portion(const DocumentSelection* selection,
                                                 std::uint64_t block, std::uint64_t length) {
  if (selection == nullptr || block < selection->start_block || block > selection->end_block)
    return std::nullopt;
  const std::uint64_t from = block == selection->start_block ? selection->start_offset : 0;
  // An end offset past the block's length is cut to the length: offset 20 in a block of 12 bytes
  // ends at 12.
  const std::uint64_t to = block == selection->end_block && selection->end_offset <= length
                               ? selection->end_offset
                               : length;
  // Covers empty blocks, a selection that ends at offset 0 of its last block, and a start offset
  // at or past the end of the text.
  if (from >= to) return std::nullopt;
  return ByteRange{from, to};
}

float break_height(std::uint32_t count, std::size_t index, std::size_t last_index,
                   float line_height) {
  std::uint32_t lines = count;
  // A break between other blocks gives up one line, while one at the start or end of the document
  // keeps them all: a count of 3 is 2 lines high in the middle and 3 at either end. The test for
  // zero keeps the unsigned count from wrapping around.
  if (index != 0 && index != last_index && lines > 0) --lines;
  // The cap bounds the height however large the count in the document is.
  return static_cast<float>(std::min<std::uint32_t>(lines, 4096)) * line_height;
}

// Depths other than 1 and 2, zero included, share the smallest size.
float heading_size(std::uint8_t depth) {
  if (depth == 1) return 22;
  if (depth == 2) return 19;
  return 17;
}

AnyElement render_content_block(BlockRenderContext& context, std::size_t index,
                                const PreparedBlock& block) {
  if (const auto* t = std::get_if<prepared::Text>(&block)) return text_block(context, index, *t);
  if (const auto* code = std::get_if<prepared::Code>(&block))
    return code_block(context, index, *code);
  if (const auto* image = std::get_if<prepared::Image>(&block))
    return image_block(context, index, *image);
  if (const auto* m = std::get_if<prepared::Math>(&block)) return math_block(context, index, *m);
  // Break is the only kind left here. A new kind of block needs its own test above, or this `get`
  // throws.
  const auto& b = std::get<prepared::Break>(block);
  return div(ElementId("break", index))
      .flex_shrink_0()
      .h(px(break_height(b.count, index, context.last_index, context.line_height)));
}

// Appends to both `out` and `registry` without clearing them, so a caller that reuses either must
// empty it first. The context mostly borrows what it is given, and it lives only for this call.
void rich_content_element(std::vector<AnyElement>& out, std::vector<TextLayoutEntry>& registry,
                          const state::Desktop& desktop, const WeakEntity<state::Desktop>& handle,
                          const PreparedDocument& document, const DocumentSelection* selection,
                          const HoveredLink* hovered_link, App& app,
                          std::shared_ptr<const LinkHandler> link_handler, ui::Window* window,
                          std::uint64_t message_id) {
  // The plain documents' builder with no parts: the formula cache, the code font resolved and
  // remembered for this thread.
  std::vector<AnyElement> none;
  // Called for its side effects; the list of elements is thrown away. It has to come before the
  // code font is read below, which relies on the font remembered here.
  view::rich_content_element(none, desktop, handle, {}, app);
  const std::string configured = desktop.settings.appearance.mono_font.value_or("monospace");
  BlockRenderContext context;
  // An empty document is handled apart, since subtracting 1 from a size of zero would wrap around.
  context.last_index = document.blocks.empty() ? 0 : document.blocks.size() - 1;
  context.line_height = derived_text_size(desktop.settings.appearance.text_size);
  context.selection = selection;
  context.hovered_link = hovered_link;
  context.link_handler = std::move(link_handler);
  context.registry = &registry;
  context.app = &app;
  context.desktop = &desktop;
  context.handle = handle;
  context.window = window;
  context.message_id = message_id;
  context.code_font =
      std::string(resolved_code_font_of(configured).value_or(std::string_view("monospace")));
  // Counts the elements already in `out`, because reserve takes a total and not an addition.
  out.reserve(out.size() + document.blocks.size());
  for (std::size_t i = 0; i < document.blocks.size(); ++i)
    out.push_back(render_content_block(context, i, document.blocks[i]));
}

// Puts the picture into the viewer and closes any open menu first, clearing both the menu's data
// and its layer flag so that the two stay in step.
void open_image_viewer(state::Desktop& desktop, std::shared_ptr<const ui::Image> image,
                       std::uint32_t width, std::uint32_t height, SharedText source) {
  desktop.root_view.layers.menu_request = false;
  desktop.messages.menu.reset();
  desktop.messages.viewer.viewed_image =
      viewer::ViewedImage{std::move(image), width, height, std::move(source)};
  desktop.root_view.layers.viewed_image = true;
}

// Opens the menu for a picture at `position`. The subject, the menu and the layer flag are set
// together; when no conversation is selected the menu carries 0 in its place.
void open_image_menu(state::Desktop& desktop, std::shared_ptr<const ui::Image> image,
                     ui::Point position) {
  desktop.messages.image_menu_subject = std::move(image);
  const auto at = state::locate_selected_conversation(desktop);
  desktop.messages.menu = MessageMenu{5, at ? at->first : 0, position};
  desktop.root_view.layers.menu_request = true;
}

}  // namespace marvek::desktop::view

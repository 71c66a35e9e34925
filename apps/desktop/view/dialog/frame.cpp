#include "view/dialog/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handlers/content_wheel.hpp"
#include "handlers/dialog_frames.hpp"
#include "layout/reveal.hpp"
#include "log/logging.hpp"
#include "scrolling/scroll_area.hpp"
#include "scrolling/scroll_state.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

const ThemedColor kBackdrop{rgba(15, 23, 42, 0.4f), rgba(0, 0, 0, 170.0f / 255.0f)};
const ThemedColor kPanel{rgb(255, 255, 255), rgb(28, 33, 43)};
const ThemedColor kBorder{rgb(201, 207, 217), rgb(53, 62, 78)};

// The keys of the frames drawn in the window's last render and in the current one.
struct DrawnKeys {
  std::uint64_t frame = 0;
  std::vector<std::string> previous;
  std::vector<std::string> current;
};

// A frame that was not drawn in the last render starts at the top of its content. (Comparing
// with the top frame's key alone would reset a dialog under a prompt on every render, and with
// it the prompt's own scroll, which shares the handle.)
void record_key(state::Desktop& d, Window& window, App& app, std::string_view key) {
  view::LayerState& layers = d.root_view.layers;
  layers.overlay_focus_key = key;
  DrawnKeys& drawn = app.global_or_default<DrawnKeys>();
  if (drawn.frame != window.frame_count()) {
    // Keys count as drawn last time only when they were drawn in the render just before.
    const bool just_before = drawn.frame + 1 == window.frame_count();
    drawn.previous = just_before && layers.last_overlay_focus_key ? std::move(drawn.current)
                                                                  : std::vector<std::string>{};
    drawn.current.clear();
    drawn.frame = window.frame_count();
  }
  drawn.current.emplace_back(key);
  if (std::ranges::find(drawn.previous, key) != drawn.previous.end()) return;
  log::event(log::Level::Debug, "marvek::dialogs", "reset dialog scroll",
             {{"dialog", fmt::format("\"{}\"", key)},
              {"previous", layers.last_overlay_focus_key
                               ? fmt::format("Some(\"{}\")", *layers.last_overlay_focus_key)
                               : std::string("None")}});
  d.dialog_scroll.set_offset({0, 0});
  scrolling::reset_scroll_state(d.scroll_areas);
}

// A frame's own scroll handle, used while another frame is drawn above it.
struct FrameScroll {
  ScrollHandle handle;
  bool shared = true;
};

// The scrollbar of a dialog's scrolling body, on the panel's colour. Its track is the panel's
// own colour: while there is nothing to scroll it is left out, as it would only cover the right
// edge of what lies under it (a footer's colour and rounded corner).
Div dialog_scrollbar(const std::string& id, const ScrollHandle& handle) {
  const bool scrolls = handle.max_offset().height > 0;
  return scrolling::scrollbar(
      id, handle, scrolls ? kPanel : ThemedColor{transparent_black(), transparent_black()});
}

// The scroll container's keys, without modifiers: Up and Down by two rem, Page Up and Page Down
// by 85 % of what shows, Home and End to either end. Whether the key was one of them.
bool scroll_by_key(ScrollHandle handle, const Keystroke& keystroke, float rem) {
  if (keystroke.modifiers.any()) return false;
  const std::string_view key = keystroke.key;
  const float max = handle.max_offset().height;
  const float page = 0.85f * handle.bounds().size.height;
  float y = handle.offset().y;
  if (key == keys::kUp) {
    y += 2 * rem;
  } else if (key == keys::kDown) {
    y -= 2 * rem;
  } else if (key == keys::kPageUp) {
    y += page;
  } else if (key == keys::kPageDown) {
    y -= page;
  } else if (key == keys::kHome) {
    y = 0;
  } else if (key == keys::kEnd) {
    y = -max;
  } else {
    return false;
  }
  handle.set_offset({handle.offset().x, std::clamp(y, -max, 0.0f)});
  return true;
}

}  // namespace

AnyElement dialog_frame(state::Desktop& d, Window& window, App& app,
                        const WeakEntity<state::Desktop>& weak, FrameSpec spec, AnyElement body,
                        view::ButtonAction close) {
  record_key(d, window, app, spec.key);
  const std::string key(spec.key);
  auto shared_close = std::make_shared<view::ButtonAction>(std::move(close));
  auto run_close = [shared_close](state::Desktop& s, Window& w, Context<state::Desktop>& cx) {
    (*shared_close)(s, w, cx);
    cx.notify();
  };

  Div close_button = view::icon_button(ElementId(key + "-close", spec.token), "window-close",
                                       "Close dialog", window, weak, run_close, 32, 18);
  auto title_bar = div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .flex_shrink_0()
                       .padding_top(rem(1.25f))
                       .padding_right(rem(1.5f))
                       .padding_bottom(rem(0.75f))
                       .padding_left(rem(1.5f))
                       .gap(rem(0.75f))
                       .child(div()
                                  .flex_1()
                                  .min_w(px(0))
                                  .truncate()
                                  .text_size(rem(1.25f))
                                  .font_weight(700)
                                  .child(div(ElementId::named(key + "-title")).child(spec.title)))
                       .child(std::move(close_button));

  // A frame keeps its place while another is drawn above it and takes the shared handle over:
  // it moves to a handle of its own at the shared one's offset (frames below draw first, before
  // the one above resets it), and gives that offset back when it is on top again.
  FrameScroll& own =
      window.element_state<FrameScroll>(ElementId(key + "-frame", 1), [] { return FrameScroll{}; });
  if (spec.shared_scroll != own.shared) {
    if (spec.shared_scroll) {
      d.dialog_scroll.set_offset(own.handle.offset());
    } else {
      own.handle.set_offset(d.dialog_scroll.offset());
    }
    own.shared = spec.shared_scroll;
  }
  const ScrollHandle scroll = spec.shared_scroll ? d.dialog_scroll : own.handle;
  // The content's wheel listener comes after what the body scrolls inside it and before the
  // body's own scrolling, which would otherwise take the event at once.
  auto content = div(ElementId::named(key + "-content"))
                     .capture_mouse_down(MouseButton::Left,
                                         [](const MouseDownEvent& e, Window&, App& a) {
                                           handlers::content_mouse_down(menus::open_surfaces(a), e);
                                         })
                     .on_scroll_wheel([weak](const ScrollWheelEvent& e, Window& w, App& a) {
                       (void)weak.update(a, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                         handlers::content_wheel(s, e, w, cx);
                       });
                     })
                     .child(std::move(body));
  // Content height until the panel reaches its limit, then the body shrinks and scrolls. In the
  // capture phase: a gesture that holds the body keeps it over the inner areas too.
  // The body is a stop of Tab navigation of its own, from which its keys scroll it.
  const FocusHandle body_focus =
      layout::register_focusable(window, ElementId::named(key + "-body")).focus;
  auto scroll_body =
      scrolling::scroll_area(key, spec.accessible_name, scroll, std::move(content))
          .track_focus(body_focus)
          .flex_shrink()
          .listen<ScrollWheelEvent>(
              [weak](const ScrollWheelEvent& e, Window& w, App& a) {
                (void)weak.update(a, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                  handlers::latched_content_wheel(s, e, w, cx);
                });
              },
              std::nullopt, DispatchPhase::Capture);
  auto body_box = div()
                      .relative()
                      .flex()
                      .flex_col()
                      .flex_shrink()
                      .min_h(px(0))
                      .child(std::move(scroll_body))
                      .child(dialog_scrollbar(key + "-scrollbar", scroll));
  // The focused body shows a ring along the inside of its edges: the rounded panel clips
  // whatever lies outside the body.
  if (body_focus.is_focused(window)) {
    body_box = std::move(body_box).child(kit::inset_focus_ring());
  }

  auto panel = div(ElementId::named(key + "-frame"))
                   .track_focus(view::keyed_focus(d, app, spec.key))
                   .role(Role::Dialog)
                   .aria_label(spec.accessible_name)
                   .w(px(spec.width))
                   .max_h(relative(0.92f))
                   .flex()
                   .flex_col()
                   .overflow_hidden()
                   .rounded(px(12))
                   .border(px(1))
                   .border_color(kBorder)
                   .bg(kPanel)
                   .shadow({rgba(0, 0, 0, 0.1f), {0, 10}, 15, -3})
                   .shadow({rgba(0, 0, 0, 0.1f), {0, 4}, 6, -4})
                   .on_mouse_down(MouseButton::Left,
                                  [](const MouseDownEvent& e, Window& w, App&) {
                                    if (handlers::frame_mouse_down(e)) w.stop_propagation();
                                  })
                   // Keys from the body bubble up here too, so one listener serves both.
                   .on_key_down([scroll](const KeyDownEvent& e, Window& w, App&) {
                     if (!scroll_by_key(scroll, e.keystroke, w.rem_size())) return;
                     w.stop_propagation();
                     w.refresh();
                   })
                   .child(std::move(title_bar))
                   .child(std::move(body_box));

  const auto& radii = d.root_view.window_corner_radii;
  return div(ElementId::named(key + "-backdrop"))
      .absolute()
      .inset(px(0))
      .flex()
      .items_center()
      .justify_center()
      .bg(kBackdrop)
      .rounded_tl(px(radii[0]))
      .rounded_tr(px(radii[1]))
      .rounded_br(px(radii[2]))
      .rounded_bl(px(radii[3]))
      .block_mouse()
      .on_mouse_down(MouseButton::Left,
                     [weak, run_close](const MouseDownEvent&, Window& w, App& a) {
                       (void)weak.update(a, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                         run_close(s, w, cx);
                       });
                     })
      .child(std::move(panel));
}

}  // namespace marvek::desktop::dialogs

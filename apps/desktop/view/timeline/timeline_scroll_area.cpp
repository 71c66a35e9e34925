/*
 * Builds the scrolling part of the conversation pane anew for a frame and keeps its offset steady.
 * The builder wraps the items in spacers and attaches the wheel, key and scrollbar handlers, which
 * reach the desktop state through a weak entity. Once layout is known, the anchor layer's prepaint
 * measures the items and lets `anchor_frame` correct the offset; its paint then runs the scroll
 * step on the result. The timeline state is shared between these phases and carries the anchor
 * from one frame to the next.
 */
#include "view/timeline/timeline_scroll_area.hpp"

#include <fmt/format.h>

#include <utility>

#include "scrolling/anchor.hpp"
#include "scrolling/wheel.hpp"
#include "ui/app.hpp"
#include "ui/elements.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "ui/screen_scale.hpp"
#include "view/steps/pane_steps.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {
namespace {

// The theme is read at each call, so the hover style, which calls this from its own callback,
// follows the theme at that moment.
ui::Hsla pick(std::uint32_t light, std::uint32_t dark) {
  return ui::rgba_u32(ui::light_theme() ? light : dark);
}

template <class F>
void update_desktop(const ui::WeakEntity<state::Desktop>& entity, ui::App& app, F&& f) {
  (void)entity.update(app, std::forward<F>(f));
}

// Prepaint of the anchor layer: `bounds` is the list's box.
void anchor_prepaint(const TimelineAreaContext& c, ui::Bounds bounds, ui::Window& window) {
  // The state is changed in place: the anchor measured here is the starting point of the next
  // frame's correction.
  TimelineState& t = *c.timeline;
  std::vector<scrolling::TimelineItem> items;
  items.reserve(t.rendered.size());
  for (RenderedItem& r : t.rendered) {
    // Layout boxes before the list's scroll offset applies: content positions.
    const ui::Bounds box = window.layout_bounds(r.node);
    scrolling::TimelineItem item;
    // An item without a server id gets kind 0 and row 0, so it cannot pass for a message row. Its
    // key is recorded as well, because a target may be given by either server id or key.
    item.kind = r.server_id ? scrolling::kMessageRow : 0;
    item.row_id = r.server_id.value_or(0);
    // Relative to the list's top: a box at 340 in a list that starts at 100 has its top at 240.
    item.top = box.top() - bounds.top();
    item.height = box.size.height;
    item.key_kind = r.key.kind;
    item.key_value = r.key.value;
    items.push_back(item);
  }
  ui::ScrollHandle handle = c.scroll;
  const float current = handle.offset().y;
  const float next = anchor_frame(t, items, bounds.size.height, current, c.follow_latest,
                                  ui::device_scale(window));
  // Written during prepaint, so that the paint step below already works with the corrected offset.
  if (next != current) handle.state().offset.y = next;
}

// Paint of the anchor layer: metrics, the pending offset and, with the history loader, the
// older-history trigger.
void anchor_paint(const TimelineAreaContext& c, ui::Window& window) {
  // Without the loader this stays empty, and the scroll step still runs but gets no desktop to
  // work on.
  std::optional<ui::WeakEntity<state::Desktop>> desktop;
  if (c.history_loader) desktop = c.entity;
  timeline_scroll_step(*c.timeline, c.scroll, desktop, window);
}

ui::AnyElement jump_row(const TimelineAreaContext& c) {
  const std::uint64_t count = c.conversation->new_below;
  // The entity and the focus handle are copied because the activation handler outlives this call
  // and the context reference.
  auto entity = c.entity;
  ui::FocusHandle timeline = c.focus;
  ui::Div pill = ui::div("jump-to-latest").track_focus(c.jump_focus);
  if (c.jump_focused) pill = std::move(pill).shadow(ui::kit::focus_ring_shadow());
  return ui::div()
      .absolute()
      .left(ui::px(0))
      .right(ui::px(0))
      .bottom(ui::px(12))
      .flex()
      .flex_row()
      .justify_center()
      .child(std::move(pill)
                 .role(ui::Role::Button)
                 .cursor_pointer()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.5f))
                 .padding_top(ui::px(6))
                 .padding_bottom(ui::px(6))
                 .padding_right(ui::rem(1))
                 .padding_left(ui::rem(0.75f))
                 .rounded_full()
                 .bg(pick(0x3B5BDBFF, 0x5B7CFAFF))
                 .hover([](ui::StyleRefiner& s) { s.bg(pick(0x2F4BC2FF, 0x6F8CFFFF)); })
                 .on_activate([entity, timeline](const ui::ActivateEvent& e, ui::Window& w,
                                                 ui::App& app) {
                   // The jump changes the state first; focus moves only for a key press, so a
                   // mouse click leaves it where it was.
                   update_desktop(entity, app,
                                  [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
                                    jump_to_latest(d);
                                    cx.notify();
                                  });
                   // The pill goes with the jump: the keys go on to the messages it showed.
                   if (e.source == ui::ActivateEvent::Source::Key) w.focus(timeline);
                   w.refresh();
                 })
                 .child(ui::icon("chevron-down").size(ui::px(16)).tint(ui::white()))
                 .child(ui::div("jump-to-latest-label")
                            .text_color(ui::white())
                            .text_size(ui::rem(0.875f))
                            .font_weight(500)
                            .child(ui::text(jump_label(count)))));
}

}  // namespace

// The offset runs from 0 at the top down to `-max_offset`, so the sum is what is left below. With
// a maximum of 3000, an offset of -1200 and a viewport of 800, 1800 exceeds 1600 and the pill
// shows; at -1400 exactly 1600 is left and it does not. A single new message shows it at any
// distance.
bool jump_pill_visible(bool follow_latest, std::uint64_t new_messages, float offset,
                       float max_offset, float viewport_height) {
  if (follow_latest) return false;
  return new_messages >= 1 || max_offset + offset > 2 * viewport_height;
}

float anchor_frame(TimelineState& t, std::span<const scrolling::TimelineItem> items,
                   float viewport_height, float current, bool follow_latest, float scale) {
  scrolling::TimelineAnchorState& a = t.anchoring;
  // An offset that went from -500 to -520 at scale 1 lowers the anchor's distance by 20, so the
  // scroll is accepted instead of being undone as drift. The baseline is the offset this function
  // last returned, or the recorded metrics before it has run; with neither, the distance is left
  // alone.
  if (follow_latest) {
    // Nothing to hold while pinned to the bottom; a stale anchor would jump once let go.
    a.anchor = {};
  } else if (a.anchor.kind == scrolling::kMessageRow && (t.anchored_at || t.metrics.present)) {
    // The wheel, the scrollbar and the smooth scroll moved the view since the anchor was
    // measured, and the scroll area kept it within its range: that movement is not a drift.
    // Measured as drawn, like the distance, so that a fraction of a pixel is not counted again.
    a.anchor.distance +=
        scrolling::round_to_device(current, scale) -
        scrolling::round_to_device(t.anchored_at.value_or(t.metrics.offset), scale);
  }
  // A target switches anchoring on even while following the latest message, since it still has to
  // be positioned.
  a.enabled = !follow_latest || t.target.kind != TimelineTarget::Kind::None;
  // Cleared and rebuilt each frame from `t.target`, so a target that has since been dropped is not
  // positioned again.
  a.target.reset();
  if (t.target.kind == TimelineTarget::Kind::ServerMessage) {
    a.target = scrolling::ScrollTarget{scrolling::kMessageRow, t.target.server_id, false, false};
  } else if (t.target.kind == TimelineTarget::Kind::Key) {
    a.target = scrolling::ScrollTarget{static_cast<std::uint8_t>(t.target.key.kind),
                                       t.target.key.value, false, true};
  }
  // The anchor, the switch and the target must all be set by now, as this call works from them and
  // marks the target once it is positioned.
  const float next = scrolling::anchor_timeline(a, {items, viewport_height, scale}, current);
  // Only a positioned target leaves a pending offset for the paint step; an ordinary drift
  // correction is applied through the return value alone.
  if (a.target && a.target->positioned) t.pending_offset = next;
  // Stored even when nothing changed, as the next frame measures movement from it. After a
  // correction from -500 to -530, the next frame starts at -530 and sees no movement; against the
  // old -500 it would take those 30 for scrolling.
  t.anchored_at = next;
  return next;
}

ui::Div timeline_scroll_area(ui::Div column, TimelineAreaContext context) {
  // Shared because the anchor layer's two callbacks run after this function has returned. The
  // element vectors are emptied by the moves below, so the callbacks must not rely on them.
  auto c = std::make_shared<TimelineAreaContext>(std::move(context));
  const auto& conversation = *c->conversation;
  const ui::ScrollHandle handle = c->scroll;
  // Asked for again on each build while following, so the view stays at the end as items arrive or
  // grow.
  if (c->follow_latest) handle.state().to_bottom = true;

  // Laid over the whole area without taking space in it, so the bounds it receives match the
  // list's box.
  auto anchor_layer =
      ui::canvas([c](ui::Bounds b, ui::Window& w, ui::App&) { anchor_prepaint(*c, b, w); },
                 [c](ui::Bounds, ui::Window& w, ui::App&) { anchor_paint(*c, w); })
          .absolute()
          .inset(ui::px(0));

  // The spacers must not shrink: their heights are part of the scroll range, and a squeezed one
  // would shift the items between them.
  ui::Div above = ui::div().flex_shrink_0().h(ui::px(c->space_above));
  for (auto& e : c->before) above = std::move(above).child(std::move(e));
  ui::Div below = ui::div().flex_shrink_0().h(ui::px(c->space_below));
  for (auto& e : c->after) below = std::move(below).child(std::move(e));
  // At least as tall as the list and aligned to its end, so a short conversation sits at the
  // bottom of the pane.
  ui::Div content =
      ui::div("timeline-content")
          .min_h(ui::percent(100))
          .flex()
          .flex_col()
          .justify_end()
          .on_scroll_wheel([entity = c->entity](const ui::ScrollWheelEvent& e, ui::Window& w,
                                                ui::App& app) {
            // When `timeline_wheel` declines the event, it is passed on untouched. Otherwise it is
            // stopped here, so that the list does not scroll a second time for the same turn of
            // the wheel, and a frame is scheduled to carry the scroll on.
            update_desktop(entity, app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
              if (!timeline_wheel(d, e, false, w.line_height(), w.now())) return;
              w.stop_propagation();
              scrolling::schedule_scroll_frame(d, w, cx);
              cx.notify();
            });
          })
          .child(std::move(above));
  for (auto& e : c->built) content = std::move(content).child(std::move(e));
  content = std::move(content).child(std::move(below));

  const std::string label = c->channel ? fmt::format("Messages in #{}", conversation.title)
                                       : fmt::format("Messages with {}", conversation.title);
  // The id joins server and conversation, so two conversations do not share one element identity.
  // The label is copied into the arena because the local string ends with this function while the
  // element lives on.
  ui::Div list =
      ui::div(ui::ElementId::key("timeline:{}:{}", c->server->id, conversation.id))
          .role(ui::Role::List)
          .aria_label(ui::current_arena().copy(label))
          .track_focus(c->focus)
          .track_scroll(handle)
          .overflow_y_scroll()
          .flex_grow(1)
          .flex_shrink(1)
          .flex_basis(ui::px(0))
          .min_h(ui::px(0))
          .padding(ui::rem(1))
          .on_key_down([entity = c->entity, list = c->list](const ui::KeyDownEvent& e,
                                                            ui::Window& w, ui::App& app) {
            // Stays false if the update never runs, in which case the key passes on to other
            // handlers.
            bool handled = false;
            update_desktop(entity, app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
              handled = timeline_key_down(d, *list, e, w, cx);
              if (handled) cx.notify();
            });
            if (handled) {
              w.stop_propagation();
              w.refresh();
            }
          })
          .child(std::move(content));

  ui::Div area =
      ui::div()
          .relative()
          .flex_grow(1)
          .flex_shrink(1)
          .flex_basis(ui::px(0))
          .overflow_hidden()
          .flex()
          .flex_col()
          .min_h(ui::px(c->min_height))
          .child(std::move(anchor_layer))
          .child(std::move(list))
          .child(
              ui::div("chat-history-scrollbar-area")
                  .absolute()
                  .top(ui::px(0))
                  .right(ui::px(0))
                  .bottom(ui::px(0))
                  .w(ui::px(12))
                  .capture_mouse_down(
                      ui::MouseButton::Left,
                      [entity = c->entity](const ui::MouseDownEvent&, ui::Window&, ui::App& app) {
                        // Runs in the capture phase, before the scrollbar sees the press. A
                        // running animation would compete with the drag, and while following, each
                        // build would send the view back to the bottom.
                        update_desktop(entity, app,
                                       [](state::Desktop& d, ui::Context<state::Desktop>&) {
                                         d.timeline_scroll_animation.stop();
                                         let_go_of_latest(d);
                                       });
                      })
                  .child(ui::kit::scrollbar("chat-history-scrollbar", handle)
                             .colors({pick(0xFFFFFFFF, 0x1C212BFF)})
                             .size_full()));
  // This frame is not laid out yet, so the bounds and offsets are those of the previous one, and
  // the pill can lag a frame behind a change of size.
  const ui::Bounds viewport = handle.bounds();
  if (jump_pill_visible(c->follow_latest, conversation.new_below, handle.offset().y,
                        handle.max_offset().height, viewport.size.height)) {
    area = std::move(area).child(jump_row(*c));
  }
  return std::move(column).child(std::move(area));
}

}  // namespace marvek::desktop::view

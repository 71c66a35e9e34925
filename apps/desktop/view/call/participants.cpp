/*
 * Builds the call's picture tiles, lays them out in rows, and draws the volume panel of one
 * participant. Tiles and panel are rebuilt from current state, while whatever must outlast a frame
 * sits in one shared CallParticipants record: focus handles, slider geometry, hover flags and
 * volumes. Painting a remote tile reports its size and registers hover tracking. Clicking it opens
 * the volume panel, whose pointer and key handlers pass the input to native_call functions along
 * with that same record. Handlers hold the record by shared_ptr and copy the other values they
 * need, because they run after the building function has returned.
 */
#include "view/call/participants.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace marvek::desktop::view {
namespace {

using namespace ui;
using native_call::Feed;

// In the chip and panel pairs the first colour is a pale surface and the second a dark one, with
// kChipText reversed to stay readable. The chip's alpha of 235/255, about 0.92, lets a little of
// the picture through.
const ThemedColor kChip{rgba(255, 255, 255, 235.0f / 255.0f), rgba(28, 33, 43, 235.0f / 255.0f)};
const ThemedColor kChipText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kPanel{rgb(255, 255, 255), rgb(28, 33, 43)};
const ThemedColor kPanelBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kTrack{rgb(225, 228, 234), rgb(53, 62, 78)};
const ThemedColor kFill{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kIcon{rgb(71, 80, 102), rgb(154, 164, 183)};

// An unavailable source takes precedence, so a tile that is both unavailable and live does not
// claim to be waiting.
const char* missing_picture_text(const CallTile& tile) {
  if (tile.unavailable) return "Video source unavailable";
  return tile.live ? "Waiting for video" : "Local preview unavailable";
}

// Enter and leave of a remote tile, from every pointer move over the window: a tile left after
// another was entered leaves that one's hover alone, and a participant is left only once none of
// its tiles shown in this frame holds the pointer.
void watch_hover(Window& window, Bounds bounds, Feed feed,
                 std::shared_ptr<const std::vector<Feed>> shown,
                 const std::shared_ptr<CallParticipants>& state) {
  // Two tiles of participant 7 may see one move in either order. If the entered tile runs first,
  // its flag is already set and the other's leave is suppressed. If the left tile runs first, a
  // leave is reported and the enter follows at once. Both end hovered.
  window.on_mouse_event<MouseMoveEvent>(
      [bounds, feed, shown = std::move(shown), state](const MouseMoveEvent& e, DispatchPhase phase,
                                                      Window& w, App&) {
        if (phase != DispatchPhase::Bubble) return;
        const bool over = bounds.contains(e.position);
        bool& was = state->inside[{feed.participant, feed.kind}];
        if (over == was) return;
        // The flag is stored before the search below and even when the leave is suppressed, since
        // the participant's other tiles consult it on their own leave.
        was = over;
        const bool elsewhere = !over && shown && std::ranges::any_of(*shown, [&](const Feed& f) {
          if (f.local || f.participant != feed.participant || f.kind == feed.kind) return false;
          const auto other = state->inside.find({f.participant, f.kind});
          return other != state->inside.end() && other->second;
        });
        // An enter always gets here, because elsewhere can only be true for a leave.
        if (!elsewhere) native_call::on_participant_hover(state->volumes, feed.participant, over);
        w.refresh();
      });
}

}  // namespace

// Inverse of a cubic volume curve: volume 0.125 sits at position 0.5, and 1 at the right end.
// Volumes above 1 or below 0 are pinned to the ends. NaN needs its own test because clamp would
// hand it back and it would become a width.
float volume_slider_position(float volume, bool muted) {
  if (muted || std::isnan(volume)) return 0.0f;
  return std::clamp(std::cbrt(volume), 0.0f, 1.0f);
}

Div volume_slider_fill(float position) {
  return div()
      .absolute()
      .top(px(0))
      .left(px(0))
      .h_full()
      .w(relative(position))
      .rounded(px(3))
      .bg(kFill);
}

// The focus handles are created once per record and reused by each rebuilt panel, so keyboard
// focus is not tied to a single frame's elements.
std::shared_ptr<CallParticipants> new_call_participants(App& app) {
  auto record = std::make_shared<CallParticipants>();
  record->slider_focus = app.focus_handle();
  record->mute_focus = app.focus_handle();
  return record;
}

// Returns nothing for a tile without a feed, and render_tile_row then skips it. Without
// cx.participants the result is a plain picture with no size report, hover or click.
std::optional<AnyElement> render_call_picture(const CallTile& tile, const TileRowContext& cx) {
  if (!tile.feed) return std::nullopt;
  const Feed feed = *tile.feed;
  const std::string label = native_call::feed_label(feed);
  auto picture = div(ElementId::named(fmt::format("call-picture:{}", label)))
                     .relative()
                     .flex_grow(1)
                     .flex_shrink(1)
                     .flex_basis(px(0))
                     .min_w(px(0))
                     .min_h(px(0))
                     .overflow_hidden()
                     .bg(rgb(0, 0, 0))
                     .role(Role::Image)
                     .aria_label(label);
  // Corners stay square only in fullscreen with names hidden.
  if (cx.show_names || !cx.fullscreen) picture.rounded(px(8));
  if (!tile.picture) {
    picture.child(div()
                      .absolute()
                      .top(px(0))
                      .left(px(0))
                      .size_full()
                      .flex()
                      .items_center()
                      .justify_center()
                      .text_size(rem(0.875))
                      .text_color(rgb(255, 255, 255))
                      .child(std::string(missing_picture_text(tile))));
  } else {
    // Contain keeps the aspect ratio and leaves the black background visible around it: a
    // 1920x1080 picture in a 960x720 tile is drawn 960x540, with 90 pixel bars above and below.
    picture.child(img(tile.picture)
                      .absolute()
                      .top(px(0))
                      .left(px(0))
                      .size_full()
                      .object_fit(ObjectFit::Contain));
  }
  if (cx.show_names) {
    picture.child(div("call-picture-name")
                      .absolute()
                      .left(rem(0.5))
                      .bottom(rem(0.5))
                      .max_w(relative(1.0f))
                      .padding_x(rem(0.25))
                      .text_size(rem(0.75))
                      .bg(kChip)
                      .text_color(kChipText)
                      .child(label));
  }
  if (cx.participants) {
    const std::shared_ptr<CallParticipants> state = cx.participants;
    // Only a decoded remote picture has a size worth asking the sender for.
    std::optional<ui::Size> frame;
    if (tile.picture && !feed.local && cx.shown) {
      // Width and height are copied out so that the paint callback does not depend on the tile.
      // The cx.shown test above also covers the dereference of shown in that callback.
      frame = ui::Size{static_cast<float>(tile.picture->width),
                       static_cast<float>(tile.picture->height)};
    }
    const float scale = cx.scale;
    // This canvas draws nothing. It overlays the whole tile because its second callback receives
    // the final bounds, which are unknown while the element is being built.
    picture.child(
        canvas(
            [](Bounds, Window&, App&) {},
            [state, shown = cx.shown, frame, feed, scale](Bounds b, Window& w, App&) {
              if (frame) {
                const native_call::TileCapture capture{feed, *shown, frame->width, frame->height};
                // The record's table must be set by the time a remote picture is painted, as it is
                // dereferenced here.
                native_call::report_tile_size(*state->table, capture, b, scale);
              }
              if (!feed.local) watch_hover(w, b, feed, shown, state);
            })
            .absolute()
            .top(px(0))
            .left(px(0))
            .size_full());
    if (!feed.local) {
      picture.cursor_pointer().on_click(
          [state, participant = feed.participant, label](const ClickEvent&, Window& w, App&) {
            native_call::open_participant_volume(state->volumes, participant, label);
            w.refresh();
          });
    }
  }
  return AnyElement(std::move(picture));
}

// Takes up to per_row tiles off the front of run, so a caller can repeat it until it returns
// nothing: five tiles at two per row give rows of 2, 2 and 1. A zero per_row is refused because
// run would never shrink.
std::optional<AnyElement> render_tile_row(std::span<const CallTile>& run, std::size_t per_row,
                                          const TileRowContext& cx) {
  if (run.empty() || per_row == 0) return std::nullopt;
  const std::size_t n = std::min(per_row, run.size());
  auto row =
      div().flex().flex_row().flex_grow(1).flex_shrink(1).flex_basis(px(0)).min_w(px(0)).min_h(
          px(0));
  if (cx.show_names) row.gap(rem(0.25));
  for (std::size_t i = 0; i < n; ++i) {
    // A skipped tile still counts towards n but leaves no gap. The remaining pictures grow to
    // share the width, as does a lone tile in a short last row.
    if (auto picture = render_call_picture(run[i], cx)) row.child(std::move(*picture));
  }
  run = run.subspan(n);
  return AnyElement(std::move(row));
}

std::optional<AnyElement> participant_volume_control(
    const std::shared_ptr<CallParticipants>& state) {
  if (!state || !state->volumes.volume_control) return std::nullopt;
  const native_call::VolumeControl& open = *state->volumes.volume_control;
  // Copied by value, since the handlers below may run after the open control has changed.
  const std::uint64_t participant = open.participant;
  const native_call::ParticipantVolume value =
      native_call::current_volume(state->volumes, participant);
  // Assistive technology gets the volume itself while the fill uses the slider position: 0.125 is
  // announced as 0.125 but drawn half full. Muting shows 0 in both without altering the stored
  // volume.
  const float shown = value.muted ? 0.0f : value.volume;
  const float position = volume_slider_position(value.volume, value.muted);

  auto slider = div("participant-volume-slider")
                    .relative()
                    .flex_grow(1)
                    .h(px(6))
                    .rounded(px(3))
                    .bg(kTrack)
                    .cursor_pointer()
                    .track_focus(state->slider_focus)
                    .role(Role::Slider)
                    .aria_label(fmt::format("Volume of {}", open.name))
                    .aria_value(AccessibleValue{shown, 0, 1, native_call::kVolumeKeyStep})
                    .on_after_layout([state](const Bounds& b, Window&, App&) {
                      // Presses and drags turn the pointer's x into a volume using this left edge
                      // and width, so they must be refreshed after each layout.
                      state->slider = {b.left(), b.size.width};
                    })
                    .on_mouse_down(MouseButton::Left,
                                   [state, participant](const MouseDownEvent& e, Window& w, App&) {
                                     native_call::on_volume_press(state->volumes, state->slider,
                                                                  participant, e.position.x);
                                     w.refresh();
                                   })
                    .on_mouse_move([state, participant](const MouseMoveEvent& e, Window& w, App&) {
                      // The slider has no mouse-up handler. The button state is read from each
                      // move instead, so a release outside the slider is noticed on the next move
                      // over it.
                      const bool held = e.pressed && e.pressed_button == MouseButton::Left;
                      if (native_call::on_volume_drag(state->volumes, state->slider, participant,
                                                      e.position.x, held)) {
                        w.refresh();
                      }
                    })
                    .on_key_down([state, participant](const KeyDownEvent& e, Window& w, App&) {
                      // Keys the slider does not use return before stop_propagation and stay
                      // available to other handlers.
                      if (!native_call::on_volume_key(state->volumes, participant, e.keystroke.key))
                        return;
                      w.stop_propagation();
                      w.refresh();
                    })
                    .child(volume_slider_fill(position));

  // A volume of exactly 0 is presented as muted even when the muted flag is off, so the button
  // then offers Unmute.
  const bool muted = value.muted || value.volume == 0.0f;
  auto mute = div("participant-mute")
                  .w(px(28))
                  .h(px(28))
                  .flex_shrink_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .cursor_pointer()
                  .track_focus(state->mute_focus)
                  .role(Role::Button)
                  .aria_label(muted ? "Unmute" : "Mute")
                  .on_click([state, participant](const ClickEvent&, Window& w, App&) {
                    native_call::on_mute_click(state->volumes, participant);
                    // Keeps the click from also reaching handlers on elements around the button.
                    w.stop_propagation();
                    w.refresh();
                  })
                  .on_key_down([state, participant](const KeyDownEvent& e, Window& w, App&) {
                    if (!native_call::on_mute_key(state->volumes, participant, e.keystroke.key)) {
                      return;
                    }
                    w.stop_propagation();
                    w.refresh();
                  })
                  .child(icon(muted ? "volume-off" : "volume").size(px(16)).tint(kIcon));

  return AnyElement(div("participant-volume")
                        .flex()
                        .flex_col()
                        .gap(rem(0.25))
                        .padding(rem(0.5))
                        .rounded(px(8))
                        .border(px(1))
                        .border_color(kPanelBorder)
                        .bg(kPanel)
                        .child(div("participant-volume-name").child(open.name))
                        .child(div()
                                   .flex()
                                   .flex_row()
                                   .items_center()
                                   .gap(rem(0.5))
                                   .child(std::move(mute))
                                   .child(std::move(slider))));
}

}  // namespace marvek::desktop::view

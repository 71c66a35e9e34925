/*
 * Draws the call stage and keeps it in step with what the call controller publishes. A task
 * started by create_surface waits for a new snapshot version, takes the snapshot under the
 * controller's mutex and applies it to the Surface, whose render builds the tiles and the
 * shared-audio controls from it. Pictures move from frame to slot and from an old slot to its
 * successor, so pixels are copied only to drop row padding. Volume and mute run the other way: the
 * controls store them in the Surface and emit a change for the stream being edited.
 */
#include "calls/surface.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "calls/call_state.hpp"
#include "ui/async/wait.hpp"
#include "ui/screen_scale.hpp"
#include "view/call/participants.hpp"
#include "view/root/root.hpp"

namespace marvek::desktop::calls {
namespace {

using namespace ui;

const ThemedColor kStageText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kMutedIcon{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kTrack{rgb(225, 228, 234), rgb(53, 62, 78)};
constexpr float kTileGap = 8.0f;
constexpr float kKeyStep = 0.05f;

float slider_position(const SharedAudio& audio) {
  return view::volume_slider_position(audio.volume, audio.mute == SharedMute::Muted);
}

// Setting a volume also unmutes, even at 0. The open edit holds its own copy of the state, which
// would go stale if only the map were written.
void store_volume(Surface& s, std::uint64_t stream, float volume) {
  SharedAudio audio{volume, SharedMute::Unmuted};
  s.shared_audio[stream] = audio;
  if (s.edit.present && s.edit.stream == stream) s.edit.audio = audio;
}

// The bytes a frame's rows reach: each row starts `stride` bytes after the one before (a stride
// shorter than a row counts as packed rows) and the last one ends unpadded. None when that does
// not fit in 64 bits.
std::optional<std::uint64_t> frame_span(const DecodedFrame& f) {
  // Has to come before the `height - 1` below, which would wrap around at 0.
  if (f.height == 0) return std::uint64_t{0};
  const std::uint64_t row_bytes = std::uint64_t{f.width} * 4;
  const std::uint64_t pitch = std::max<std::uint64_t>(f.stride, row_bytes);
  const std::uint64_t rows_before = f.height - 1;
  // The limit is divided instead of the product being tested, so the check itself cannot overflow.
  // A frame of zero width and zero stride has pitch 0, which must not reach the division.
  if (pitch != 0 && rows_before > (std::numeric_limits<std::uint64_t>::max() - row_bytes) / pitch) {
    return std::nullopt;
  }
  // A frame 2 wide and 3 high with stride 12 spans 2 * 12 + 8 = 32 bytes, not 36.
  return rows_before * pitch + row_bytes;
}

// The new slot for one source, taking over a previous picture when no usable frame came.
StageSlot next_slot(StageSource& source, bool stage_shown,
                    std::array<StageSlot, kStageSlots>& previous) {
  StageSlot slot;
  if (source.kind == kEmptySlot) return slot;
  slot.kind = source.kind;
  slot.key = source.key;
  // Moved out of the source, so the comparison with the previous slots further down has to read
  // slot.display.
  slot.display = std::move(source.display);
  slot.focus = source.focus;
  // Leaves before the search through the previous slots, so a hidden stage or a source marked
  // no_picture does not keep its old picture either.
  if (!stage_shown || source.no_picture) return slot;
  if (source.frame) {
    DecodedFrame& f = *source.frame;
    const std::uint64_t row_bytes = std::uint64_t{f.width} * 4;
    const std::optional<std::uint64_t> span = frame_span(f);
    // `bytes` and the buffer itself must both cover the span, because the copy below steps through
    // the buffer by stride. A frame that falls short is treated as if none had come.
    if (span && f.bytes >= *span && f.pixels.size() >= *span) {
      // Never more than the span, which the buffer is known to hold, so neither the product nor
      // the cast can overflow.
      const auto needed = static_cast<std::size_t>(row_bytes * f.height);
      // The buffer moves into the picture; stride padding is dropped only when present.
      std::vector<std::uint8_t> rgba = std::move(f.pixels);
      // With width 2, stride 12 and height 3 the rows start at 0, 12 and 24, and 8 bytes of each
      // are kept, 24 in all.
      if (f.stride > row_bytes && f.height > 0) {
        std::vector<std::uint8_t> packed;
        packed.reserve(needed);
        for (std::uint32_t y = 0; y < f.height; ++y) {
          const auto* row = rgba.data() + std::size_t{y} * f.stride;
          packed.insert(packed.end(), row, row + std::size_t{f.width} * 4);
        }
        rgba = std::move(packed);
      } else {
        // Only ever shrinks: it cuts off whatever follows the last row.
        rgba.resize(needed);
      }
      // When no image can be made from the bytes, control falls through to the previous pictures.
      if (auto image = Image::from_rgba(f.width, f.height, std::move(rgba))) {
        slot.picture = std::move(*image);
        return slot;
      }
    }
  }
  for (StageSlot& old : previous) {
    // Key, display and focus must all be equal, so a source whose live state changed, for example,
    // starts without its old picture.
    if (old.occupied() && old.picture && old.key == slot.key && old.display == slot.display &&
        old.focus == slot.focus) {
      slot.picture = std::move(old.picture);
      // Travels with the picture, so render does not call keep_alive_for_frame for it a second
      // time.
      slot.drawn = old.drawn;
      old = StageSlot{};  // taken over once
      break;
    }
  }
  return slot;
}

}  // namespace

void apply_stage_snapshot(Surface& s, StageSnapshot&& snapshot, Context<Surface>& cx) {
  s.shared_list = std::move(snapshot.shared_list);
  s.shared_handle = std::move(snapshot.shared_handle);
  s.feeds = std::move(snapshot.feeds);
  s.status = std::move(snapshot.status);
  // The sources menu offers every listed feed, whether or not the stage draws it.
  s.stage_view->listed.clear();
  for (const FeedSlot& slot : s.feeds) {
    if (slot.key) s.stage_view->listed.push_back(slot.feed);
  }

  const std::optional<std::uint64_t> before = std::exchange(s.focused, snapshot.focused);
  // A request goes out only when the focus moves to another source that has no entry in
  // tile_focus, not with each snapshot.
  if (snapshot.focused && before != snapshot.focused && !s.tile_focus.contains(*snapshot.focused) &&
      s.link) {
    CallController& controller = *s.link;
    bool woke = false;
    {
      std::lock_guard lock(controller.mutex);
      if (!controller.closed) {
        controller.requests[*snapshot.focused] = s.request_flag ? 0 : s.request_value;
        // Raised under the same lock that guards the request, so a reader holding the mutex sees
        // both changes or neither.
        ++controller.request_version;
        woke = true;
      }
    }
    // Called after the lock is released, so the woken side does not run straight into a held
    // mutex. A closed controller gets neither the request nor the wake-up.
    if (woke) controller.requests_changed.notify();
  }

  // Built beside the current slots because a source may have moved to another index; assigning in
  // place could overwrite a picture that a later slot still has to take over.
  std::array<StageSlot, kStageSlots> next;
  for (std::size_t i = 0; i < kStageSlots; ++i) {
    next[i] = next_slot(snapshot.sources[i], snapshot.stage_shown, s.slots);
  }
  s.slots = std::move(next);
  cx.notify();
}

// An entry in the map wins over the edit's copy, which is used only while the stream has no entry.
SharedAudio shared_audio_state(const Surface& s, std::uint64_t stream) {
  SharedAudio state;
  if (auto it = s.shared_audio.find(stream); it != s.shared_audio.end()) {
    state = it->second;
  } else if (s.edit.present && s.edit.stream == stream) {
    state = s.edit.audio;
  }
  // While no mute state was ever set, the stored volume is ignored and reads as full.
  if (state.mute == SharedMute::None) state.volume = 1.0f;
  return state;
}

void toggle_shared_audio_mute(Surface& s, std::uint64_t stream, Context<Surface>& cx) {
  SharedAudio state = shared_audio_state(s, stream);
  // Volume 0 counts as silent just like Muted, so the button then unmutes and goes to full volume,
  // there being no earlier level to return to. A stream muted at 0.4 comes back at 0.4.
  const bool unmute = state.mute == SharedMute::Muted || state.volume == 0.0f;
  state.mute = unmute ? SharedMute::Unmuted : SharedMute::Muted;
  if (state.volume == 0.0f) state.volume = 1.0f;
  s.shared_audio[stream] = state;
  if (s.edit.present && s.edit.stream == stream) s.edit.audio = state;
  emit_shared_audio_change(s, stream, cx);
}

void emit_shared_audio_change(Surface& s, std::uint64_t stream, Context<Surface>& cx) {
  // The event names an application, which is known only for the edit's stream; for other streams
  // the view is redrawn and nothing is emitted.
  if (s.edit.present && s.edit.stream == stream) {
    cx.emit(SharedAudioChange{s.edit.application, shared_audio_state(s, stream)});
  }
  cx.notify();
}

// `x` is the pointer's position, measured against the bounds that the slider's last layout
// recorded; before a first layout the call does nothing. It stores the volume without emitting a
// change, as it runs for each step of a drag.
void set_shared_audio_volume(Surface& s, std::uint64_t stream, float x, Context<Surface>& cx) {
  const auto bounds = s.shared_sliders->find(stream);
  if (bounds == s.shared_sliders->end()) return;
  store_volume(s, stream, native_call::slider_volume(bounds->second, x));
  cx.notify();
}

bool shared_audio_volume_key(Surface& s, std::uint64_t stream, std::string_view key,
                             Context<Surface>& cx) {
  float position = slider_position(shared_audio_state(s, stream));
  if (key == keys::kRight || key == keys::kUp) {
    position += kKeyStep;
  } else if (key == keys::kLeft || key == keys::kDown) {
    position -= kKeyStep;
  } else if (key == keys::kHome) {
    position = 0.0f;
  } else if (key == keys::kEnd) {
    position = 1.0f;
  } else {
    // The state is untouched at this point, and the false lets the caller pass the key on.
    return false;
  }
  position = std::clamp(position, 0.0f, 1.0f);
  // The volume is the cube of the position: 0.5 stores 0.125 and one step up, 0.55, stores about
  // 0.166, so steps are finer at the quiet end.
  store_volume(s, stream, position * position * position);
  emit_shared_audio_change(s, stream, cx);
  return true;
}

AnyElement shared_audio_mute_button(const Surface& s, std::uint64_t stream,
                                    const WeakEntity<Surface>& weak) {
  const bool muted = shared_audio_state(s, stream).mute == SharedMute::Muted;
  const std::string_view label = muted ? "Unmute shared audio" : "Mute shared audio";
  // Shared by click and key press. The weak handle keeps a button of an earlier frame from holding
  // the surface alive.
  const auto act = [weak, stream](Window& w, App& app) {
    (void)weak.update(app, [stream](Surface& surface, Context<Surface>& cx) {
      toggle_shared_audio_mute(surface, stream, cx);
    });
    w.refresh();
  };
  const std::string id = fmt::format("shared-audio-mute:{}", stream);
  return div(ElementId::named(id))
      .flex_shrink_0()
      .w(px(28))
      .h(px(28))
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .role(Role::Button)
      .aria_label(label)
      .on_click([act](const ClickEvent&, Window& w, App& app) { act(w, app); })
      .on_key_down([act](const KeyDownEvent& e, Window& w, App& app) {
        if (e.keystroke.key != keys::kEnter && e.keystroke.key != keys::kSpace) return;
        act(w, app);
        w.stop_propagation();
      })
      .child(icon(muted ? "volume-off" : "volume").size(px(16)).tint(kMutedIcon));
}

AnyElement shared_audio_volume_slider(const Surface& s, std::uint64_t stream,
                                      const WeakEntity<Surface>& weak) {
  const float position = slider_position(shared_audio_state(s, stream));
  auto slider =
      div(ElementId::named(fmt::format("shared-audio-volume:{}", stream)))
          .relative()
          .flex_grow(1)
          .h(px(6))
          .rounded(px(3))
          .bg(kTrack)
          .cursor_pointer()
          .role(Role::Slider)
          .aria_label("Shared audio volume")
          .aria_value(AccessibleValue{position * position * position, 0, 1, kKeyStep})
          .on_after_layout([cell = s.shared_sliders, stream](const Bounds& b, Window&, App&) {
            (*cell)[stream] = {b.left(), b.size.width};
          })
          .on_mouse_down(MouseButton::Left,
                         [weak, stream](const MouseDownEvent& e, Window& w, App& app) {
                           (void)weak.update(app, [&](Surface& surface, auto& cx) {
                             set_shared_audio_volume(surface, stream, e.position.x, cx);
                           });
                           w.refresh();
                         })
          .on_mouse_move([weak, stream](const MouseMoveEvent& e, Window& w, App& app) {
            // Plain hovering also arrives here and must not change the volume.
            if (!e.pressed || e.pressed_button != MouseButton::Left) return;
            (void)weak.update(app, [&](Surface& surface, auto& cx) {
              set_shared_audio_volume(surface, stream, e.position.x, cx);
            });
            w.refresh();
          })
          .on_mouse_up(MouseButton::Left,
                       [weak, stream](const MouseUpEvent&, Window& w, App& app) {
                         (void)weak.update(app, [&](Surface& surface, auto& cx) {
                           // The one emit for a whole drag; the press and the moves before it only
                           // stored the volume.
                           emit_shared_audio_change(surface, stream, cx);
                         });
                         w.refresh();
                       })
          .on_key_down([weak, stream](const KeyDownEvent& e, Window& w, App& app) {
            bool taken = false;
            (void)weak.update(app, [&](Surface& surface, auto& cx) {
              // Stays false when the surface is already gone, so the key event then goes on to
              // other handlers.
              taken = shared_audio_volume_key(surface, stream, e.keystroke.key, cx);
            });
            if (!taken) return;
            w.stop_propagation();
            w.refresh();
          })
          .child(view::volume_slider_fill(position));
  if (const auto focus = s.audio_focus.find(stream); focus != s.audio_focus.end()) {
    // Index 1 of the pair belongs to the slider; render creates the pair before it builds the
    // controls.
    slider.track_focus(focus->second[1]);
  }
  return slider;
}

// The root view releases the previous frame's handles when a frame starts.
AnyElement Surface::render(Window& window, Context<Surface>& cx) {
  for (const StageSlot& slot : slots) {
    // Handles are made once for a stream and then kept, since new ones in each frame would lose
    // the keyboard focus.
    if (slot.kind == 1 && slot.focus && !audio_focus.contains(slot.key)) {
      audio_focus.emplace(slot.key,
                          std::array<FocusHandle, 2>{cx.focus_handle(), cx.focus_handle()});
    }
  }
  std::vector<std::size_t> occupied;
  for (std::size_t i = 0; i < kStageSlots; ++i) {
    StageSlot& slot = slots[i];
    if (!slot.occupied()) continue;
    occupied.push_back(i);
    if (slot.picture && !slot.drawn) {
      slot.drawn = true;
      view::keep_alive_for_frame(slot.picture);
    }
  }
  auto stage = div("native-call-stage")
                   .flex_1()
                   .min_h(px(0))
                   .w_full()
                   .flex()
                   .flex_col()
                   .text_color(kStageText);
  // A participant's volume control goes once none of its feeds is on the stage.
  if (const auto& open = participants->volumes.volume_control;
      open && std::ranges::none_of(occupied, [&](std::size_t i) {
        const native_call::Feed& f = slots[i].display.feed;
        return !f.local && f.participant == open->participant;
      })) {
    participants->volumes.volume_control.reset();
  }
  if (occupied.empty()) {
    // Cleared so that stage_view does not go on naming feeds of an earlier frame while the status
    // text takes the tiles' place.
    stage_view->shown.clear();
    stage_view->focused.reset();
    return stage.items_center().justify_center().child(
        div("native-call-status").role(Role::Status).aria_label(status).child(status));
  }
  std::vector<view::CallTile> tiles;
  std::vector<native_call::Feed> shown;
  tiles.reserve(occupied.size());
  for (std::size_t i : occupied) {
    const StageSlot& slot = slots[i];
    tiles.push_back({slot.display.feed, slot.display.live, slot.display.unavailable, slot.picture});
    shown.push_back(slot.display.feed);
  }
  // Copied here because `shown` is moved into the row context below. It has at least one feed at
  // this point, so front() is valid, and that feed stays the focused one unless the loop finds the
  // focused key on the stage.
  stage_view->shown = shown;
  stage_view->focused = shown.front();
  for (std::size_t i : occupied) {
    if (focused && slots[i].key == *focused) stage_view->focused = slots[i].display.feed;
  }
  // Sizes go out in the window's device pixels.
  const view::TileRowContext row_cx{
      occupied.size() >= 2, fullscreen, ui::device_scale(window),
      std::make_shared<const std::vector<native_call::Feed>>(std::move(shown)), participants};
  if (occupied.size() > 1) stage.gap(px(kTileGap));
  // A view into `tiles`, which must stay unchanged until the rows are built.
  std::span<const view::CallTile> run = tiles;
  while (std::optional<AnyElement> row = view::render_tile_row(run, 2, row_cx)) {
    stage.child(std::move(*row));
  }
  if (std::optional<AnyElement> control = view::participant_volume_control(participants)) {
    stage.child(std::move(*control));
  }
  const WeakEntity<Surface> weak = cx.weak_entity();
  for (std::size_t i : occupied) {
    const StageSlot& slot = slots[i];
    // The same condition as in the focus handle loop at the top, so the slider of each row finds
    // its handle.
    if (slot.kind != 1 || !slot.focus) continue;
    stage.child(div(ElementId::named(fmt::format("shared-audio:{}", slot.key)))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .w(px(240))
                    .child(shared_audio_mute_button(*this, slot.key, weak))
                    .child(shared_audio_volume_slider(*this, slot.key, weak)));
  }
  return stage;
}

// Hands out the current snapshot if its version differs from `seen`, and then advances `seen`.
// With `seen` at 4 and the version at 7 the caller gets the current one, and whatever was
// published in between is not delivered.
std::optional<StageSnapshot> take_published(CallController& c, std::uint64_t& seen) {
  std::lock_guard lock(c.mutex);
  if (!c.snapshot || c.snapshot_version == seen) return std::nullopt;
  seen = c.snapshot_version;
  // The frames are set aside before the copy, so no pixels are copied while the mutex is held. The
  // controller's snapshot stays in place without its frames, and the other fields remain readable
  // there.
  std::array<std::optional<DecodedFrame>, kStageSlots> frames;
  for (std::size_t i = 0; i < kStageSlots; ++i) {
    frames[i] = std::exchange(c.snapshot->sources[i].frame, std::nullopt);
  }
  std::optional<StageSnapshot> copy = *c.snapshot;
  for (std::size_t i = 0; i < kStageSlots; ++i) copy->sources[i].frame = std::move(frames[i]);
  return copy;
}

namespace {

Task<void> call_task(WeakEntity<Surface> weak, AsyncApp app,
                     std::weak_ptr<CallController> controller, std::uint64_t seen) {
  for (;;) {
    std::shared_ptr<CallController> c = controller.lock();
    if (!c) co_return;
    // The version makes the wait safe: a publish after the copy leaves a newer version (and the
    // notify's permit), so the next pass takes it instead of waiting.
    std::optional<StageSnapshot> next = take_published(*c, seen);
    if (!next) {
      // The handle is copied out so that the strong reference can go before the wait; a suspended
      // task would otherwise keep the controller alive.
      sync::Notify wake = c->published;
      c.reset();
      co_await notified(wake);
      continue;
    }
    c.reset();
    auto applied = app.update(weak, [&next](Surface& s, Context<Surface>& cx) {
      apply_stage_snapshot(s, std::move(*next), cx);
    });
    // The surface is gone, so the task ends by itself.
    if (!applied) co_return;
  }
}

}  // namespace

Entity<Surface> create_surface(App& app, const CallIdentity& identity,
                               std::shared_ptr<CallController> controller) {
  return app.new_entity<Surface>([&](Context<Surface>& cx) {
    Surface s;
    s.identity = identity;
    s.participants = view::new_call_participants(cx.app());
    s.stage_view->table = s.participants->table;
    s.link = controller;
    // The controller outlives its calls: what it published for an earlier one is not this
    // call's stage.
    std::uint64_t published = 0;
    if (controller) {
      std::lock_guard lock(controller->mutex);
      // Starting from the version already there makes the task wait for a newer one; starting from
      // 0 would apply the earlier call's last snapshot at once.
      published = controller->snapshot_version;
    }
    // A null controller gives an empty weak pointer, whose lock fails, so the task ends on its
    // first pass. The lambda is not a coroutine itself: it returns call_task, which takes its
    // arguments by value, so the suspended task does not depend on the captures.
    s.call_task = cx.spawn([weak = std::weak_ptr<CallController>(controller), published](
                               WeakEntity<Surface> entity, AsyncApp async) -> Task<void> {
      return call_task(std::move(entity), std::move(async), weak, published);
    });
    return s;
  });
}

}  // namespace marvek::desktop::calls

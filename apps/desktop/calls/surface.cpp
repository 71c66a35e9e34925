#include "calls/surface.hpp"

#include <fmt/format.h>

#include <utility>

#include "calls/call_state.hpp"
#include "ui/async/wait.hpp"
#include "view/root/root.hpp"

namespace marvek::desktop::calls {
namespace {

using namespace ui;

const ThemedColor kStageText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kTileBackground{rgb(20, 24, 32), rgb(20, 24, 32)};
const ThemedColor kMutedIcon{rgb(71, 80, 102), rgb(154, 164, 183)};
constexpr float kTileGap = 8.0f;

// The new slot for one source, taking over a previous picture when no usable frame came.
StageSlot next_slot(StageSource& source, bool stage_shown,
                    std::array<StageSlot, kStageSlots>& previous) {
  StageSlot slot;
  if (source.kind == kEmptySlot) return slot;
  slot.kind = source.kind;
  slot.key = source.key;
  slot.display = std::move(source.display);
  slot.focus = source.focus;
  if (!stage_shown || source.no_picture) return slot;
  if (source.frame) {
    DecodedFrame& f = *source.frame;
    const std::uint64_t needed = std::uint64_t{f.width} * f.height * 4;
    if (f.bytes >= needed && f.pixels.size() >= needed) {
      // The buffer moves into the picture; stride padding is dropped only when present.
      std::vector<std::uint8_t> rgba = std::move(f.pixels);
      if (f.stride > f.width * 4 && f.height > 0) {
        std::vector<std::uint8_t> packed;
        packed.reserve(needed);
        for (std::uint32_t y = 0; y < f.height; ++y) {
          const auto* row = rgba.data() + std::size_t{y} * f.stride;
          packed.insert(packed.end(), row, row + std::size_t{f.width} * 4);
        }
        rgba = std::move(packed);
      } else {
        rgba.resize(needed);
      }
      if (auto image = Image::from_rgba(f.width, f.height, std::move(rgba))) {
        slot.picture = std::move(*image);
        return slot;
      }
    }
  }
  for (StageSlot& old : previous) {
    if (old.occupied() && old.picture && old.key == slot.key && old.display == slot.display &&
        old.focus == slot.focus) {
      slot.picture = std::move(old.picture);
      slot.drawn = old.drawn;
      old = StageSlot{};  // taken over once
      break;
    }
  }
  return slot;
}

AnyElement tile(const StageSlot& slot, std::size_t index) {
  auto t = div(ElementId("native-call-tile", index))
               .relative()
               .flex_1()
               .min_w(px(0))
               .min_h(px(0))
               .rounded(px(8))
               .bg(kTileBackground)
               .aria_label(slot.display.label);
  if (slot.picture) t.child(img(slot.picture).size_full().object_fit(ObjectFit::Contain));
  t.child(div(ElementId("native-call-tile-label", index))
              .absolute()
              .left(px(8))
              .bottom(px(6))
              .text_size(rem(0.75))
              .child(slot.display.label));
  return t;
}

// One row of the stage from up to two tiles.
AnyElement render_feed_tile(const std::array<StageSlot, kStageSlots>& slots,
                            const std::vector<std::size_t>& row, std::size_t row_index) {
  auto r = div(ElementId("native-call-row", row_index))
               .flex()
               .flex_row()
               .flex_1()
               .min_h(px(0))
               .w_full()
               .gap(px(kTileGap));
  for (std::size_t i : row) r.child(tile(slots[i], i));
  return r;
}

}  // namespace

void apply_stage_snapshot(Surface& s, StageSnapshot&& snapshot, Context<Surface>& cx) {
  s.shared_list = std::move(snapshot.shared_list);
  s.shared_handle = std::move(snapshot.shared_handle);
  s.feeds = std::move(snapshot.feeds);
  s.status = std::move(snapshot.status);

  const std::optional<std::uint64_t> before = std::exchange(s.focused, snapshot.focused);
  if (snapshot.focused && before != snapshot.focused && !s.tile_focus.contains(*snapshot.focused) &&
      s.link) {
    CallController& controller = *s.link;
    bool woke = false;
    {
      std::lock_guard lock(controller.mutex);
      if (!controller.closed) {
        controller.requests[*snapshot.focused] = s.request_flag ? 0 : s.request_value;
        ++controller.request_version;
        woke = true;
      }
    }
    if (woke) controller.requests_changed.notify();
  }

  std::array<StageSlot, kStageSlots> next;
  for (std::size_t i = 0; i < kStageSlots; ++i) {
    next[i] = next_slot(snapshot.sources[i], snapshot.stage_shown, s.slots);
  }
  s.slots = std::move(next);
  cx.notify();
}

SharedAudio shared_audio_state(const Surface& s, std::uint64_t stream) {
  SharedAudio state;
  if (auto it = s.shared_audio.find(stream); it != s.shared_audio.end()) {
    state = it->second;
  } else if (s.edit.present && s.edit.stream == stream) {
    state = s.edit.audio;
  }
  if (state.mute == SharedMute::None) state.volume = 1.0f;
  return state;
}

void toggle_shared_audio_mute(Surface& s, std::uint64_t stream, Context<Surface>& cx) {
  SharedAudio state = shared_audio_state(s, stream);
  const bool unmute = state.mute == SharedMute::Muted || state.volume == 0.0f;
  state.mute = unmute ? SharedMute::Unmuted : SharedMute::Muted;
  if (state.volume == 0.0f) state.volume = 1.0f;
  s.shared_audio[stream] = state;
  if (s.edit.present && s.edit.stream == stream) {
    s.edit.audio = state;
    cx.emit(SharedAudioChange{s.edit.application, state});
  }
  cx.notify();
}

AnyElement shared_audio_mute_button(const Surface& s, std::uint64_t stream,
                                    const WeakEntity<Surface>& weak) {
  const bool muted = shared_audio_state(s, stream).mute == SharedMute::Muted;
  const std::string_view label = muted ? "Unmute shared audio" : "Mute shared audio";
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

// The root view releases the previous frame's handles when a frame starts.
AnyElement Surface::render(Window&, Context<Surface>&) {
  for (const StageSlot& slot : slots) {
    if (slot.kind == 1 && slot.focus && !audio_focus.contains(slot.key)) {
      audio_focus.emplace(slot.key, std::array<FocusHandle, 2>{});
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
  if (occupied.empty()) {
    return stage.items_center().justify_center().child(
        div("native-call-status").role(Role::Status).aria_label(status).child(status));
  }
  if (occupied.size() > 1) stage.gap(px(kTileGap));
  for (std::size_t r = 0; r * 2 < occupied.size(); ++r) {
    std::vector<std::size_t> row{occupied[r * 2]};
    if (r * 2 + 1 < occupied.size()) row.push_back(occupied[r * 2 + 1]);
    stage.child(render_feed_tile(slots, row, r));
  }
  return stage;
}

std::optional<StageSnapshot> take_published(CallController& c, std::uint64_t& seen) {
  std::lock_guard lock(c.mutex);
  if (!c.snapshot || c.snapshot_version == seen) return std::nullopt;
  seen = c.snapshot_version;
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
                     std::weak_ptr<CallController> controller) {
  std::uint64_t seen = 0;
  for (;;) {
    std::shared_ptr<CallController> c = controller.lock();
    if (!c) co_return;
    // The version makes the wait safe: a publish after the copy leaves a newer version (and the
    // notify's permit), so the next pass takes it instead of waiting.
    std::optional<StageSnapshot> next = take_published(*c, seen);
    if (!next) {
      sync::Notify wake = c->published;
      c.reset();
      co_await notified(wake);
      continue;
    }
    c.reset();
    auto applied = app.update(weak, [&next](Surface& s, Context<Surface>& cx) {
      apply_stage_snapshot(s, std::move(*next), cx);
    });
    if (!applied) co_return;
  }
}

}  // namespace

Entity<Surface> create_surface(App& app, const CallIdentity& identity,
                               std::shared_ptr<CallController> controller) {
  return app.new_entity<Surface>([&](Context<Surface>& cx) {
    Surface s;
    s.identity = identity;
    s.link = controller;
    s.call_task = cx.spawn([weak = std::weak_ptr<CallController>(controller)](
                               WeakEntity<Surface> entity, AsyncApp async) -> Task<void> {
      return call_task(std::move(entity), std::move(async), weak);
    });
    return s;
  });
}

}  // namespace marvek::desktop::calls

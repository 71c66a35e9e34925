#pragma once

// The native call as the desktop holds it: the identity of the call the user takes part in,
// the call controller it talks to, and the running call's window state (controls, stage,
// source and shared-audio channels, the surface). The controller's tasks live elsewhere; the
// desktop reaches them only through the bounded channels and the shared records here, so a
// test can stand in for them with the other ends.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "base/sync/oneshot.hpp"
#include "calls/identity.hpp"
#include "calls/surface.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "view/animation.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::calls {

// What the desktop shares with the call controller's tasks. Commands go over bounded channels
// with non-blocking sends (a full or closed channel drops the command); the snapshot and the
// request map are written under the controller's lock.
struct CallController {
  std::optional<sync::Sender<JoinRequest>> joins;

  std::mutex mutex;
  // The latest stage snapshot and its number; the surface's call task waits on `published`.
  std::optional<StageSnapshot> snapshot;
  std::uint64_t snapshot_version = 0;
  sync::Notify published;
  // Tiles the stage asks for, by feed key; the controller observes the version.
  std::map<std::uint64_t, std::uint32_t> requests;
  std::uint64_t request_version = 0;
  sync::Notify requests_changed;
  // The video-sources choice: the feed the user picked, or none with `show_all` for the tiled
  // view; the controller observes the version.
  std::optional<native_call::Feed> source_focus;
  bool show_all = false;
  std::uint64_t controls_version = 0;
  sync::Notify controls_changed;
  // The surface's link: once closed, the surface asks for nothing more.
  bool closed = false;

  // Stores a snapshot and wakes the waiting call task.
  void publish(StageSnapshot next);
};

// The flag shared with the call media task: whether the call window is shown.
struct SharedCallFlag {
  std::mutex mutex;
  bool value = true;
  sync::Notify changed;
};
void set_call_flag(SharedCallFlag& flag, bool value);

// What the expanded stage's focus observers watch: its handle and whether the focus was inside
// it. The window keeps its observers for its whole life, so they hold this weakly: once the
// expansion is gone they do nothing at all.
struct StageFocusWatch {
  ui::FocusHandle handle;
  bool inside = false;
};

// The expanded stage: the last activity, its focus handle, the fade-out timer and whether the
// pointer rests on the toolbar. `observers` tells this expansion's timer apart from those of
// earlier ones.
struct StageExpansion {
  ui::Instant last_activity{};
  ui::FocusHandle focus;
  std::uint64_t observers = 0;
  std::shared_ptr<StageFocusWatch> focus_watch;
  bool idle_pending = false;
  bool toolbar_hovered = false;
};

// The running native call (the call window's state).
struct NativeCall {
  CallIdentity identity;
  // Set for a call of a user (kind 1); none for a conversation's own call (kind 0).
  std::optional<UserCall> user;
  // The join's number (Desktop::call_generation): what handlers and menu rows capture, so that
  // those drawn for one call do nothing in the next, and what the controller's events carry.
  std::uint64_t call_id = 0;
  std::string server_key;
  bool media_session = true;
  bool minimized = false;
  bool sharing_monitor = false;
  // This desktop created the call: the end control ends it rather than leaving it.
  bool can_end = true;
  // Present while the call task runs.
  std::optional<sync::OneshotSender<bool>> stop;
  std::array<bool, 2> source_live{};
  bool publisher_ready = false;
  std::uint8_t pending_start = 2;  // 2: none
  bool shared_audio_on = false;
  std::array<std::optional<sync::Sender<SourceCommand>>, 2> source_channels;
  std::optional<sync::Sender<std::uint8_t>> shared_audio;
  std::shared_ptr<SharedCallFlag> window_shown = std::make_shared<SharedCallFlag>();
  std::optional<StageExpansion> expansion;
  std::optional<ui::Instant> stage_fullscreen;
  ui::FocusHandle window_focus;
  ui::Entity<Surface> surface;
  // What the surface's stage drew last (the call window's menus read it without the entity).
  std::shared_ptr<const StageView> stage_view;
};

// The call stage's task: while it runs, its active flag is set and firing the one-shot stop
// signal ends it.
struct CallStage {
  bool active = false;
  std::optional<sync::OneshotSender<bool>> stop;
};

// The desktop's whole call state (one member of the Desktop).
struct CallDesk {
  std::optional<CallIdentity> current;
  // The link to the controller's tasks: it outlives each call and carries every later join.
  std::shared_ptr<CallController> controller;
  std::optional<NativeCall> call;
  std::optional<CallStage> stage;
  // The stage's controls: visible while the pointer rests on them, they hold the focus or a
  // menu is open, and for 3 s after the last activity; faded over at most 180 ms.
  bool controls_hovered = false;
  ui::FocusHandle controls_focus;
  ui::FocusHandle stage_focus;
  view::AnimatedValue controls_animation;
  std::uint64_t expansions = 0;
  // Eased values jump to their targets (the user's reduced-motion choice).
  bool reduced_motion = false;
};

// The Desktop's call state, made on first use; find_call_desk gives none before that.
CallDesk& call_desk(state::Desktop& desktop);
const CallDesk* find_call_desk(const state::Desktop& desktop);

}  // namespace marvek::desktop::calls

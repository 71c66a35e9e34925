/*
 * Draws the running call's toolbar, the expanded stage around it and the bar for a call that is
 * out of view, and carries out what their controls ask. Listeners hold a weak handle to the
 * Desktop, and the actions look the running call up again, since it may have ended or changed
 * after the frame was built. A join gives the controller the receiving ends of the call's channels
 * and keeps the sending ends, over which sources, shared audio and the end of the call are
 * requested later. set_expanded keeps the expansion record and `call_expanded_since` in step;
 * activity renews that time, and the controls' visibility is derived from it.
 */
#include "view/call/window.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "calls/stage.hpp"
#include "sandbox/sandbox.hpp"
#include "selection/selection.hpp"
#include "state/desktop.hpp"
#include "ui/async/wait.hpp"
#include "view/call/dropdowns.hpp"
#include "view/call/handlers.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

const ThemedColor kStageText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kBarBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kControlBg{rgb(240, 242, 245), rgb(35, 41, 53)};
const ThemedColor kControlHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kEndBg{rgb(0xC6, 0x2B, 0x34), rgb(0xF2, 0x54, 0x5B)};
const ThemedColor kEndHover{rgb(0xA8, 0x22, 0x2A), rgb(0xFF, 0x6B, 0x72)};
const ThemedColor kButtonText{rgb(255, 255, 255), rgb(255, 255, 255)};

using Handler = void (*)(state::Desktop&, Window&, Context<state::Desktop>&);
using Act = std::function<void(state::Desktop&, Window&, Context<state::Desktop>&)>;

// A control's action on a click and on Enter or Space, the key then stopped.
Div control(const ElementId& id, std::string_view label, std::string_view icon_name,
            const WeakEntity<state::Desktop>& weak, Act act, const ThemedColor& tint = kStageText) {
  // Both listeners below keep a copy of this. The weak handle lets an element outlive the Desktop;
  // the update's result is dropped, because a click then has nothing to act on.
  const auto run = [weak, act = std::move(act)](Window& w, App& app) {
    (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) { act(d, w, cx); });
  };
  return div(id)
      .flex()
      .flex_row()
      .items_center()
      .gap(px(6))
      .flex_shrink_0()
      .padding_x(px(10))
      .padding_y(px(6))
      .rounded(px(6))
      .cursor_pointer()
      .bg(kControlBg)
      .hover([](StyleRefiner& s) { s.bg(kControlHover.resolve()); })
      .role(Role::Button)
      .aria_label(label)
      .on_click([run](const ClickEvent&, Window& w, App& app) {
        // Stopped so that the click does not also count as one on the elements around the control.
        w.stop_propagation();
        run(w, app);
      })
      .on_key_down([run](const KeyDownEvent& e, Window& w, App& app) {
        // Other keys return without being stopped, so Escape pressed on a focused toolbar button
        // still reaches the stage, which collapses on it.
        if (e.keystroke.key != keys::kEnter && e.keystroke.key != keys::kSpace) return;
        run(w, app);
        w.stop_propagation();
      })
      .child(icon(icon_name).size(px(16)).tint(tint))
      .child(std::string(label));
}

// Null both without a call desk and with a desk that has no call. The pointer leads into the
// Desktop's own state, so use it within the current update and look it up again in a later one;
// never capture it in a listener.
calls::NativeCall* running_call(state::Desktop& d) {
  if (!d.native_call || !d.native_call->call) return nullptr;
  return &*d.native_call->call;
}

// Tells whether the selected conversation is the one the call belongs to. A server or conversation
// that is no longer listed gives false, and call_bar then shows its bar.
bool same_conversation(const state::Desktop& d, const calls::NativeCall& call) {
  if (!d.client.selected_server || *d.client.selected_server != call.identity.server_id) {
    return false;
  }
  for (const client::client::ServerEntry& s : d.client.servers) {
    if (s.id != call.identity.server_id) continue;
    const client::client::ConversationRecord* c =
        s.find_conversation(d.client.selected_conversation);
    // The kind must match before the id: a channel and a direct conversation share numbers.
    return c && c->target == call.identity.target;
  }
  return false;
}

// Re-renders once the controls have been idle for 3 s; one timer at a time. The timer belongs to
// the expansion it was started for: once that stage is gone (collapsed, another call), it ends
// without touching the Desktop, and the new stage starts its own.
void start_idle_timer(state::Desktop& d, Context<state::Desktop>& cx) {
  calls::NativeCall* call = running_call(d);
  // `idle_pending` is what keeps it to one timer: activity during a wait returns here, and the
  // waiting timer picks up the newer time by itself.
  if (!call || !call->expansion || call->expansion->idle_pending) return;
  call->expansion->idle_pending = true;
  // set_expanded takes a new number from `desk.expansions` each time. If stage 4 is collapsed and
  // the next one opens as stage 5, the timer started for 4 sees the difference and ends.
  const std::uint64_t stage = call->expansion->observers;
  // The timer is the stage record's task: it ends on the record's stop signal.
  auto stop = std::make_shared<std::optional<sync::OneshotReceiver<bool>>>(
      calls::start_stage_task(calls::call_desk(d)));
  cx.spawn_bound([stage, stop](WeakEntity<state::Desktop> weak, AsyncApp app) -> Task<void> {
    for (;;) {
      // The lambda returns how long to sleep on, and zero for every reason to finish.
      auto wait = app.update(weak, [stage, stop](state::Desktop& s, Context<state::Desktop>& c) {
        if (*stop && calls::stage_task_stopped(**stop)) return Duration::zero();
        calls::NativeCall* running = running_call(s);
        if (!running || !running->expansion || running->expansion->observers != stage ||
            !s.root_view.call_expanded_since) {
          return Duration::zero();
        }
        // Time left since the latest activity, not since the timer began. With activity at 10 s
        // the timer wakes at 13 s; if the pointer moved at 12 s, 3 - (13 - 12) = 2 s remain and it
        // sleeps again.
        const Duration left = kControlsShown - (c.app().now() - *s.root_view.call_expanded_since);
        if (left > Duration::zero()) return left;
        // Cleared before the redraw, so the next activity can start a timer again. The redraw is
        // what lets stage_controls_value see that the time is up and begin the fade.
        running->expansion->idle_pending = false;
        if (*stop) calls::stage_task_ended(calls::call_desk(s));
        c.notify();
        return Duration::zero();
      });
      // An empty result means the update could not run, as when the Desktop is gone; it ends the
      // task like zero does.
      if (!wait || *wait <= Duration::zero()) co_return;
      co_await sleep_for(*wait);
    }
  });
}

// The video-sources dropdown while the feed table lists two feeds or more (drawn on the stage
// or not), and the quality dropdown of the feed the stage focuses.
Div call_dropdowns(const calls::NativeCall& call, Window& window,
                   const WeakEntity<state::Desktop>& weak) {
  auto row = div("native-call-dropdowns").flex().flex_row().items_center().gap(px(8));
  const calls::StageView* stage = call.stage_view.get();
  // Without a stage view the row stays empty, so the toolbar can add it unconditionally.
  if (!stage) return row;
  if (stage->listed.size() >= 2) {
    row.child(call_dropdown("native-call-feeds", "Video sources",
                            video_sources_request(call.call_id), window, weak));
  }
  // Both are dereferenced below: the label is a summary read from the table for the focused feed.
  if (stage->focused && stage->table) {
    row.child(call_dropdown("native-call-quality", quality_summary(*stage->table, *stage->focused),
                            video_quality_request(call.call_id, *stage->focused), window, weak));
  }
  return row;
}

// A published source offers its stop; otherwise a start only while video is available and no
// other start awaits its outcome, so that one start is pending at a time.
void add_source_buttons(Div& toolbar, const calls::NativeCall& call,
                        const WeakEntity<state::Desktop>& weak) {
  struct Source {
    ElementId id;
    std::string_view icon;
    std::string_view start;
    std::string_view stop;
  };
  static const Source kSources[] = {
      {"native-call-camera", "video", "Start camera", "Stop camera"},
      {"native-call-screen", "screen", "Share screen", "Stop sharing screen"},
  };
  // toggle_source stores the kind that awaits its outcome here, 0 or 1; 2 is neither, so a start
  // may go out.
  const bool can_start = call.publisher_ready && call.pending_start == 2;
  // `kind` indexes both `source_live` and kSources, so their order must agree: 0 is the camera, 1
  // the screen. With the camera live and a screen start pending, the toolbar has "Stop camera" and
  // no screen button.
  for (std::uint8_t kind = 0; kind < 2; ++kind) {
    const bool live = call.source_live[kind];
    if (!live && !can_start) continue;
    const Source& s = kSources[kind];
    toolbar.child(control(s.id, live ? s.stop : s.start, s.icon, weak,
                          [kind](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                            toggle_source(d, kind, cx);
                          }));
  }
}

// The answer set by set_media_worker_present, empty while none is set. It is shared by the whole
// process, not kept per window or Desktop.
std::optional<bool>& media_worker_answer() {
  static std::optional<bool> answer;
  return answer;
}

}  // namespace

// A set answer wins, also when it is false. Otherwise the sandbox is asked anew on each call, so
// the result may change between frames.
bool media_worker_present() {
  if (const auto answer = media_worker_answer()) return *answer;
  return sandbox::media_worker().has_value();
}

// An empty `answer` goes back to asking the sandbox. A set one stays until the next call here, so
// whoever sets it has to clear it.
void set_media_worker_present(std::optional<bool> answer) { media_worker_answer() = answer; }

AnyElement render_call_controls(const state::Desktop&, const calls::NativeCall& call,
                                const WeakEntity<state::Desktop>& weak) {
  // The id is copied because the click comes after this frame, when `call` may no longer exist;
  // return_to_call compares it with the call running then.
  const std::uint64_t id = call.call_id;
  return div("native-call-controls")
      .flex()
      .flex_row()
      .flex_wrap()
      .items_center()
      .gap(px(8))
      .child(control("native-call-restore", "Return to call", "fullscreen-exit", weak,
                     [id](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                       return_to_call(d, id, cx);
                     }));
}

// `can_end` changes only the label here: either way the click runs end_native_call. The colours
// set at the end replace the ones `control` gave the button.
AnyElement render_end_call_control(bool can_end, const WeakEntity<state::Desktop>& weak) {
  return control(
             "native-call-stop", can_end ? "End call" : "Leave video", "hang-up", weak,
             [](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
               end_native_call(d, cx);
             },
             kButtonText)
      .bg(kEndBg)
      .hover([](StyleRefiner& s) { s.bg(kEndHover.resolve()); })
      .text_color(white());
}

// Without a running call the result is a bare element, so callers need no check. `visibility` sets
// just the toolbar's opacity: at 0 the toolbar is still built and still tracks the focus that
// stage_controls_value asks about.
AnyElement render_call_window(state::Desktop& d, Window& window,
                              const WeakEntity<state::Desktop>& weak, float visibility) {
  auto root = div("native-call").relative().flex_1().min_h(px(0)).w_full().flex().flex_col();
  calls::NativeCall* call = running_call(d);
  if (!call) return root;
  // Captured by value in the listeners, so an action from an old frame is refused once another
  // call runs.
  const std::uint64_t call_id = call->call_id;
  // A right press opens the options whether or not they open, and goes no further.
  root.on_mouse_down(
      MouseButton::Right, [weak, call_id](const MouseDownEvent&, Window& w, App& app) {
        w.stop_propagation();
        (void)weak.update(app, [call_id](state::Desktop& s, Context<state::Desktop>& cx) {
          open_call_options(s, call_id, cx);
        });
      });
  if (call->window_focus.valid()) root.track_focus(call->window_focus);
  const bool expanded = call->expansion.has_value();
  auto toolbar =
      div("native-call-toolbar")
          .flex()
          .flex_row()
          .flex_wrap()
          .items_center()
          .gap(px(8))
          .padding(px(8))
          .opacity(visibility)
          .aria_label("Video call controls")
          .track_focus(d.native_call->controls_focus)
          .on_mouse_move([weak](const MouseMoveEvent&, Window& w, App& app) {
            // Without this the move would go on to the stage's own listener, which clears both
            // hover flags set below.
            w.stop_propagation();
            (void)weak.update(app, [&w](state::Desktop& s, Context<state::Desktop>& cx) {
              calls::NativeCall* c = running_call(s);
              if (!c || !c->expansion) return;
              c->expansion->toolbar_hovered = true;
              // This is the flag stage_controls_value reads: while it is set, the controls stay up
              // however long the pointer rests.
              s.native_call->controls_hovered = true;
              note_stage_activity(s, w, cx);
            });
          });
  add_source_buttons(toolbar, *call, weak);
  // Application audio goes out with the screen share, through the media worker.
  if (call->source_live[1] && media_worker_present()) {
    toolbar.child(control("native-call-audio",
                          call->shared_audio_on ? "Stop sharing audio" : "Share audio", "volume",
                          weak, [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                            toggle_shared_audio(s, cx);
                          }));
  }
  toolbar.child(call_dropdowns(*call, window, weak))
      .child(control("native-call-expand", expanded ? "Exit full screen" : "Full screen",
                     expanded ? "fullscreen-exit" : "fullscreen", weak,
                     [expanded](state::Desktop& s, Window& w, Context<state::Desktop>& cx) {
                       // Asks for the opposite of what the button showed when it was drawn, not of
                       // the state at the time of the click.
                       set_expanded(s, w, !expanded, cx);
                     }))
      .child(control("native-call-minimize", "Minimize call", "window-minimize", weak,
                     [](state::Desktop& s, Window& w, Context<state::Desktop>& cx) {
                       minimize_call(s, w, cx);
                     }))
      .child(control("native-call-options", "Video options", "more", weak,
                     [call_id](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                       open_call_options(s, call_id, cx);
                     }))
      .child(render_end_call_control(call->can_end, weak));
  root.child(std::move(toolbar));
  if (call->surface) {
    // The host may not have supplied the callback, so it is tested before it is called; without it
    // the surface is told the window is not full screen.
    const bool fullscreen = d.controls.fullscreen && d.controls.fullscreen();
    // Set before the view is added below, so the surface already holds this frame's value when it
    // is built.
    call->surface.update(window.app(), [fullscreen](calls::Surface& s, Context<calls::Surface>&) {
      s.fullscreen = fullscreen;
    });
    root.child(ui::view(call->surface));
  }
  return root;
}

std::optional<AnyElement> call_bar(state::Desktop& d, const WeakEntity<state::Desktop>& weak) {
  const calls::NativeCall* call = running_call(d);
  if (!call) return std::nullopt;
  // The bar stands in for a call the user can't see: one that is minimized, or one whose
  // conversation isn't selected. A call in channel 5 thus gets its bar as soon as channel 6 is
  // opened, without being minimized.
  if (!call->minimized && same_conversation(d, *call)) return std::nullopt;
  auto bar = div("native-call-minimized")
                 .w_full()
                 .min_w(px(0))
                 .flex_shrink_0()
                 .flex()
                 .flex_row()
                 .flex_wrap()
                 .items_center()
                 .gap(px(8))
                 .padding_y(px(4))
                 .padding_x(px(12))
                 .border_bottom(px(1))
                 .border_color(kBarBorder);
  if (call->sharing_monitor) bar.child(div("native-call-sharing").child("Sharing entire monitor"));
  bar.child(render_call_controls(d, *call, weak));
  bar.child(render_end_call_control(call->can_end, weak));
  return AnyElement(std::move(bar));
}

// Gives the toolbar's opacity for this frame. The target is 1 while a menu is open, the toolbar is
// hovered or focused, or activity was recent, and 0 otherwise; the animation moves towards it.
// Call it while building a frame, since it may ask for the next one.
float stage_controls_value(state::Desktop& d, Window& window, bool menu_open) {
  calls::CallDesk& desk = calls::call_desk(d);
  const Instant now = window.now();
  const std::optional<Instant>& since = d.root_view.call_expanded_since;
  // The comparison is strict, so at exactly 3 s the time is up, the same moment at which the idle
  // timer finds nothing left to wait for. A `since` later than `now` counts as recent.
  const bool recent = since && (now < *since || now - *since < kControlsShown);
  const float v =
      menu_open || desk.controls_hovered || desk.controls_focus.contains_focused(window) || recent
          ? 1.0f
          : 0.0f;
  view::AnimatedValue& a = desk.controls_animation;
  if (desk.reduced_motion) {
    // Both ends are set to `v`, so the value jumps without a fade, and `to` stays right for
    // note_stage_activity, which reads it.
    a = view::AnimatedValue{now, Duration::zero(), kControlsFade, v, v};
    return v;
  }
  a.rate = kControlsFade;
  // Retargeted before the frame request, so a change of target made in this frame already counts
  // as running and the fade gets its next frame.
  retarget_transition(a, v, false, now);
  request_frame_while_running(window, a);
  return animated_value(a, now);
}

std::optional<AnyElement> expanded_stage(state::Desktop& d, Window& window,
                                         const WeakEntity<state::Desktop>& weak,
                                         std::optional<AnyElement> menu) {
  // Both are needed: the time opens the stage, but there is nothing to show on it without a call.
  if (!running_call(d) || !d.root_view.call_expanded_since) return std::nullopt;
  const float value = stage_controls_value(d, window, menu.has_value());
  calls::CallDesk& desk = calls::call_desk(d);
  auto stage = div("expanded-video-call")
                   .relative()
                   .size_full()
                   .flex()
                   .flex_col()
                   .text_color(kStageText)
                   .bg(rgb(0, 0, 0))
                   .track_focus(desk.stage_focus)
                   .on_mouse_move([weak](const MouseMoveEvent&, Window& w, App& app) {
                     (void)weak.update(app, [&w](state::Desktop& s, Context<state::Desktop>& cx) {
                       calls::CallDesk& k = calls::call_desk(s);
                       // The toolbar stops the moves over itself, so a move that arrives here is
                       // outside it and ends the hover.
                       k.controls_hovered = false;
                       if (k.call && k.call->expansion) k.call->expansion->toolbar_hovered = false;
                       note_stage_activity(s, w, cx);
                     });
                   })
                   .on_key_down([weak](const KeyDownEvent& e, Window& w, App& app) {
                     const bool escape = e.keystroke.key == keys::kEscape;
                     if (escape) w.stop_propagation();
                     (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                       // Every key counts as activity. It is noted before the collapse, because
                       // note_stage_activity does nothing once the expansion is gone.
                       note_stage_activity(s, w, cx);
                       if (escape) set_expanded(s, w, false, cx);
                     });
                   })
                   .child(render_call_window(d, window, weak, value));
  // Added last, so it is painted after the call window.
  if (menu) stage.child(std::move(*menu));
  return AnyElement(std::move(stage));
}

// Only asks for the change: `source_live` is left as it is, so the button keeps its label until
// that flag changes elsewhere.
void toggle_source(state::Desktop& d, std::uint8_t source, Context<state::Desktop>& cx) {
  calls::NativeCall* call = running_call(d);
  // An empty `stop` means end_native_call has run, and no source is switched for an ending call.
  // The bound on `source` protects the two-element arrays indexed below.
  if (!call || !call->stop || source > 1) return;
  std::optional<sync::Sender<calls::SourceCommand>>& channel = call->source_channels[source];
  if (call->source_live[source]) {
    // 0 asks for a stop, 1 below for a start. A stop that finds no room is dropped; the source
    // still counts as live, so the button still offers the stop.
    if (channel) (void)channel->try_send({source, 0});
    return;
  }
  if (!call->publisher_ready || call->pending_start != 2) return;
  // A start that found no room is dropped without a pending mark, so the button works again.
  if (!channel || !channel->try_send({source, 1})) return;
  // Marked only after the send succeeded. Until it is 2 again, add_source_buttons offers no start
  // and this function refuses one.
  call->pending_start = source;
  cx.notify();
}

// Sends the state wanted, the inverse of the current one: 0 while audio is shared, 1 while it is
// not. `shared_audio_on` itself isn't changed here.
void toggle_shared_audio(state::Desktop& d, Context<state::Desktop>& cx) {
  calls::NativeCall* call = running_call(d);
  if (!call || !call->stop) return;
  if (call->shared_audio) {
    (void)call->shared_audio->try_send(call->shared_audio_on ? std::uint8_t{0} : std::uint8_t{1});
  }
  cx.notify();
}

void end_native_call(state::Desktop& d, Context<state::Desktop>& cx) {
  if (calls::NativeCall* call = running_call(d)) {
    // The sender is moved out, so a second click finds none and sends nothing. The call record
    // stays; the empty `stop` is what marks it as ending for the two toggles above.
    if (std::optional<sync::OneshotSender<bool>> stop = std::exchange(call->stop, std::nullopt)) {
      (void)std::move(*stop).send(true);
    }
  }
  cx.notify();
}

// The stage is collapsed first, so a minimized call holds no expansion and its idle timer ends.
void minimize_call(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  set_expanded(d, window, false, cx);
  if (calls::NativeCall* call = running_call(d)) {
    call->minimized = true;
    // The flag goes with `minimized`: return_to_call sets both back, and a change to one has to
    // change the other.
    calls::set_call_flag(*call->window_shown, false);
    cx.notify();
  }
}

void return_to_call(state::Desktop& d, std::uint64_t call_id, Context<state::Desktop>& cx) {
  calls::NativeCall* call = running_call(d);
  // The id comes from the frame that drew the button, so a click left over from an earlier call
  // does nothing.
  if (!call || call->call_id != call_id) return;
  const auto server = std::ranges::find_if(
      d.client.servers, [&](const auto& s) { return s.id == call->identity.server_id; });
  if (server == d.client.servers.end()) return;
  const auto conversation = std::ranges::find_if(
      server->conversations, [&](const auto& c) { return c.target == call->identity.target; });
  // Both lookups come before any change, so a call whose server or conversation is gone stays
  // minimized and keeps its bar.
  if (conversation == server->conversations.end()) return;
  call->minimized = false;
  calls::set_call_flag(*call->window_shown, true);
  // The server is part of the comparison, since the conversation id is only looked up within its
  // own server.
  const bool selected =
      d.client.selected_server == server->id && d.client.selected_conversation == conversation->id;
  // Opened like any other conversation, so the draft of the one selected now is kept.
  if (!selected) {
    state::open_conversation(d, static_cast<std::size_t>(server - d.client.servers.begin()),
                             conversation->id, cx);
  }
  cx.notify();
}

// Returns whether a menu was requested. It is refused for another call's id, for a minimized call
// and when the call's server is no longer in the list.
bool open_call_options(state::Desktop& d, std::uint64_t call_id, Context<state::Desktop>& cx) {
  calls::NativeCall* call = running_call(d);
  if (!call || call->call_id != call_id || call->minimized) return false;
  const bool saved = std::ranges::any_of(d.client.servers,
                                         [&](const auto& s) { return s.id == call->server_key; });
  if (!saved) return false;
  // The menu layer's stand-in until the menus carry the call's target.
  d.root_view.layers.menu_request = true;
  cx.notify();
  return true;
}

// Expands or collapses the stage. Expanding an expanded call replaces its record, which retires
// the old timer and focus observer. Collapsing also works without a call, so the shared state is
// cleared even if the call has just ended.
void set_expanded(state::Desktop& d, Window& window, bool expand, Context<state::Desktop>& cx) {
  calls::CallDesk& desk = calls::call_desk(d);
  calls::NativeCall* call = running_call(d);
  if (expand) {
    if (!call) return;
    calls::StageExpansion e;
    e.focus = cx.focus_handle();
    e.last_activity = window.now();
    // The number the idle timer compares to tell this expansion from earlier ones.
    e.observers = ++desk.expansions;
    call->expansion = std::move(e);
    calls::show_stage(desk);
    d.root_view.call_expanded_since = window.now();
    desk.controls_hovered = false;
    // The stage's focus observers: the handle entering or leaving the focus path is activity.
    // The window cannot drop an observer, so the expansion owns what it watches: once the
    // expansion is gone (collapsed, replaced or its call ended) the observer does nothing.
    const WeakEntity<state::Desktop> weak = cx.weak_entity();
    // `inside` is taken before the focus is moved below, so a move that enters the stage's handle
    // counts as a change.
    auto watch = std::make_shared<calls::StageFocusWatch>(calls::StageFocusWatch{
        call->expansion->focus, call->expansion->focus.contains_focused(window)});
    call->expansion->focus_watch = watch;
    // The observer may hold only a weak pointer: a shared one would keep the watch alive after its
    // expansion and the observer would never fall silent.
    const std::weak_ptr<calls::StageFocusWatch> watched = watch;
    // Focus may move inside an update of the Desktop: the observer acts after it.
    window.on_focus_changed([weak, watched](Window& window_now, App&) {
      if (watched.expired()) return;
      window_now.defer([weak, watched](Window& w, App& app) {
        // Checked again, since the expansion may have gone between the focus change and this
        // deferred step.
        const std::shared_ptr<calls::StageFocusWatch> live = watched.lock();
        if (!live) return;
        (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& c) {
          calls::NativeCall* running = running_call(s);
          if (!running || !running->expansion || running->expansion->focus_watch != live) return;
          const bool now_in = live->handle.contains_focused(w);
          // Focus moving from one control to another within the stage leaves this equal and is not
          // taken as activity; only entering or leaving is.
          if (now_in == live->inside) return;
          live->inside = now_in;
          note_stage_activity(s, w, c);
          w.refresh();
        });
      });
    });
    // The stage element tracks this expansion's handle, which the observers watch.
    desk.stage_focus = call->expansion->focus;
    // Made once and kept for later expansions, unlike the stage's handle, which is new each time.
    if (!desk.controls_focus.valid()) desk.controls_focus = cx.focus_handle();
    (call->window_focus.valid() ? call->window_focus : desk.stage_focus).focus(window);
    const bool fullscreen = d.controls.fullscreen && d.controls.fullscreen();
    // The callback toggles, so calling it in a window that is already full screen would leave that
    // mode. The times are recorded only when the stage itself asked for full screen.
    if (!fullscreen && d.controls.toggle_fullscreen) {
      d.controls.toggle_fullscreen();
      call->stage_fullscreen = window.now();
      d.root_view.fullscreen_marker = window.now();
    }
  } else {
    calls::hide_stage(desk);
    d.root_view.call_expanded_since.reset();
    if (call) {
      // Drops the last lasting owner of the focus watch, so the observer expires, and the idle
      // timer no longer finds its stage.
      call->expansion.reset();
      // The stage's element goes away with the collapse, so the focus is handed back to the call
      // window.
      if (call->window_focus.valid()) call->window_focus.focus(window);
      call->stage_fullscreen.reset();
    }
    d.root_view.layers.menu_request = false;
  }
  cx.notify();
}

// Renews the time that keeps the controls up and makes sure an idle timer runs. Without an
// expansion it does nothing, so listeners may call it freely.
void note_stage_activity(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  calls::NativeCall* call = running_call(d);
  if (!call || !call->expansion || !d.root_view.call_expanded_since) return;
  call->expansion->last_activity = window.now();
  d.root_view.call_expanded_since = window.now();
  // The target is 0 when the controls are hidden or fading out, and only then is a redraw needed
  // to bring them back. While they are shown, pointer moves cost no frame.
  if (d.native_call->controls_animation.to <= 0.5f) cx.notify();
  start_idle_timer(d, cx);
}

// Returns true once the controller has taken the join and the call is recorded. On false no call
// was recorded and the generation is unchanged.
bool join_video_call(state::Desktop& d, const calls::JoinRequest& request,
                     Context<state::Desktop>& cx) {
  calls::CallDesk& desk = calls::call_desk(d);
  // One call at a time, and only over the controller's link.
  if (desk.call || !desk.controller || !desk.controller->joins) return false;
  // One more would wrap to 0, and call ids must not repeat, because the actions compare them to
  // recognise a stale click.
  if (d.call_generation == std::numeric_limits<std::uint64_t>::max()) return false;
  const std::uint64_t generation = d.call_generation + 1;
  calls::CallController& controller = *desk.controller;
  // Each channel is split here: the sending ends go into the call record, the receiving ends
  // travel with the join.
  auto [stop, stopped] = sync::oneshot<bool>();
  auto [camera, camera_rx] = sync::channel<calls::SourceCommand>(calls::kCommandCapacity);
  auto [screen, screen_rx] = sync::channel<calls::SourceCommand>(calls::kCommandCapacity);
  auto [audio, audio_rx] = sync::channel<std::uint8_t>(calls::kCommandCapacity);
  // The controller outlives its calls: the video-sources choice starts afresh with each one.
  bool controls_reset = false;
  {
    // The lock covers the choice and its version together. The notify follows after it is
    // released, so a thread it wakes doesn't have to wait for this one.
    std::lock_guard lock(controller.mutex);
    if (controller.source_focus || controller.show_all) {
      controller.source_focus.reset();
      controller.show_all = false;
      ++controller.controls_version;
      controls_reset = true;
    }
  }
  if (controls_reset) controller.controls_changed.notify();
  // Made before the join goes out, so that nothing the controller publishes for it is missed.
  ui::Entity<calls::Surface> surface =
      calls::create_surface(cx.app(), request.identity, desk.controller);
  calls::JoinRequest sent = request;
  sent.stop = std::make_shared<sync::OneshotReceiver<bool>>(std::move(stopped));
  // Camera first, then screen, the same order as `source_channels` below. If only one of the two
  // were swapped, the camera button would drive the screen.
  sent.sources = std::make_shared<std::array<sync::Receiver<calls::SourceCommand>, 2>>(
      std::array<sync::Receiver<calls::SourceCommand>, 2>{std::move(camera_rx),
                                                          std::move(screen_rx)});
  sent.shared_audio = std::make_shared<sync::Receiver<std::uint8_t>>(std::move(audio_rx));
  sent.generation = generation;
  // A join nobody takes (the controller's end is gone or full) would leave a call that never
  // leaves "Joining" and cannot end.
  if (!controller.joins->try_send(std::move(sent))) return false;
  calls::NativeCall call;
  call.identity = request.identity;
  call.user = request.user;
  // Stored only now that the join was taken. From 4 the join goes out as 5; if it is refused the
  // count stays at 4 and the next attempt is 5 again.
  d.call_generation = generation;
  call.call_id = generation;
  // Whoever created the call gets "End call" on the button, others "Leave video".
  call.can_end = request.creator;
  call.server_key = request.identity.server_id;
  call.surface = std::move(surface);
  // Read through `call.surface`, because the local `surface` was moved from just above.
  // call_dropdowns takes its feeds from this view.
  call.stage_view = call.surface.read(cx.app()).stage_view;
  call.window_focus = cx.focus_handle();
  call.stop = std::move(stop);
  call.source_channels = {std::move(camera), std::move(screen)};
  call.shared_audio = std::move(audio);
  // Put in place once it is complete, so running_call never returns a call without its channels
  // and surface.
  desk.call = std::move(call);
  desk.current = request.identity;
  cx.notify();
  return true;
}

}  // namespace marvek::desktop::view

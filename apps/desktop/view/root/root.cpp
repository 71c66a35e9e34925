/*
 * Builds one frame of the main window from the shared Desktop state. render_desktop first works on
 * that state: it computes the layout from sizes measured in the last frame, takes the queued
 * requests, repairs the selection and moves the animations on. Only then does it resolve the
 * selection into list positions and build the element tree from them. An expanded call cuts this
 * short and fills the frame alone. Sizes, flags and running animations live in root_view and the
 * tile map, so each frame continues where the last one stopped.
 */
#include "view/root/root.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/unicode.hpp"
#include "client/conversation/conversation.hpp"
#include "compose/submit.hpp"
#include "composer_input/composer_input.hpp"
#include "moves/upkeep.hpp"
#include "rail/upkeep.hpp"
#include "ui/kit/text/text_field.hpp"
#include "view/call/window.hpp"
#include "view/frame/frame.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/rail/server_rail.hpp"
#include "view/root/conversation_upkeep.hpp"
#include "view/root/editor_requests.hpp"
#include "view/root/handlers.hpp"
#include "view/root/layout.hpp"
#include "view/root/summaries.hpp"
#include "view/shell/content_host.hpp"
#include "view/update/update_bar.hpp"
#include "voice/targets.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using client::client::ServerEntry;

const ThemedColor kRootText{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kRootBg{rgb(255, 255, 255), rgb(28, 33, 43)};

// A bump entry is dropped from tile_bumps once it is this old.
constexpr auto kTileBumpTime = std::chrono::milliseconds(220);
// The pause before the redraw that a pulse alone asks for: 40 ms gives at most 25 such redraws a
// second, instead of one on every frame.
constexpr auto kPulseTick = std::chrono::milliseconds(40);
constexpr auto kTileRate = std::chrono::milliseconds(180);
constexpr auto kPulseRate = std::chrono::milliseconds(700);
constexpr auto kOwnVoiceRate = std::chrono::milliseconds(180);

// Frames are drawn on the UI thread; the list dies with it.
struct FrameHandles {
  // The handles are untyped because nothing here reads them; holding the reference is their whole
  // use.
  std::vector<std::shared_ptr<const void>> held;
  bool alive = true;
  ~FrameHandles() { alive = false; }
};
thread_local FrameHandles t_frame_handles;

// At least one pixel, because the layout divides the free height by this number to get the
// composer's rows.
float composer_line_height(const state::Desktop&, const Window& window) {
  return std::max(window.line_height(), 1.0f);
}

// Steps 9 to 11: the requests other code left for this frame.
void take_requests(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  RootState& rv = d.root_view;
  App& app = cx.app();
  // The list is swapped for an empty one before the loop, so each confirmation is handled once and
  // one added meanwhile waits for the next frame.
  for (SentConfirmation& sent : std::exchange(rv.sent_confirmations, {})) {
    // Server, conversation and exact text must all match before the composer is emptied. If "hi"
    // was sent and the user has since typed "hi there", the text stays.
    const bool selected = d.client.selected_server == sent.server_id &&
                          d.client.selected_conversation == sent.conversation;
    if (selected && d.composer && d.composer.read(app).text() == sent.text) {
      d.composer.update(
          app, [](kit::TextField& f, Context<kit::TextField>& fcx) { f.set_text("", fcx); });
      state::composer_text_replaced(d, "");
    }
    // The conversation was left while the message waited: its saved draft is the sent text and
    // goes, so that coming back does not offer it again. A draft typed on since stays.
    if (const auto draft = d.drafts.find({sent.server_id, sent.conversation});
        draft != d.drafts.end() && draft->second == sent.text) {
      d.drafts.erase(draft);
    }
    // Sent while an edit of another message held it as the draft to put back: ending the edit
    // must not offer it again. Emptied, not dropped, so that the edited text is never kept.
    if (d.editing && d.editing->server_key == sent.server_id &&
        d.editing->conversation == sent.conversation && d.editing->replaced_draft == sent.text) {
      d.editing->replaced_draft = std::string{};
    }
  }

  // A message the ended connection never sent is the user's to send again.
  state::take_back_unsent_texts(d, cx);

  // Taken out of the Desktop at once, so a rejection shows in one frame only. It is dropped when
  // its row no longer exists in the server list.
  if (std::optional<state::LoginRejection> rejection = std::exchange(d.login_rejection, {})) {
    if (rejection->server_index < d.client.servers.size()) {
      if (d.calls.open_server_dialog) {
        d.calls.open_server_dialog(d, rejection->server_index, window, cx);
      }
      // Tested after the call above, since opening the dialog may be what creates this state; a
      // status written earlier would have no place to go.
      if (rv.layers.server_dialog) {
        // The same two kinds for which login_rejection_hint asks for the password, so the focused
        // field and the hint agree. Change both together.
        const bool password = rejection->reason == 3 || rejection->reason == 4;
        // The voice server's reasons often end without a stop; the hint is a sentence of its own.
        const std::string_view reason = rejection->message;
        // "Name in use" becomes "Name in use. Choose another username.", while "Name in use!" gets
        // no extra stop. An empty reason counts as ended, so no lone stop is put before the hint.
        const bool ended = reason.empty() || reason.ends_with('.') || reason.ends_with('!') ||
                           reason.ends_with('?');
        rv.layers.server_dialog->status = fmt::format("{}{} {}", reason, ended ? "" : ".",
                                                      login_rejection_hint(rejection->reason));
        // The field to mend takes the keys, over the address the opening focused.
        if (d.server_dialog) {
          const auto& field =
              password ? d.server_dialog->password_input : d.server_dialog->username_input;
          if (field) field.read(cx.app()).focus(window);
        }
      }
    }
  }

  // Also taken once: a request for a server that is not in the list is dropped, not kept for a
  // later frame.
  if (std::optional<state::PendingOpenConversation> request =
          std::exchange(d.pending_open_conversation, {})) {
    const auto& servers = d.client.servers;
    const bool known = std::any_of(servers.begin(), servers.end(), [&](const ServerEntry& s) {
      return s.id == request->server_id;
    });
    if (known && d.calls.open_conversation) {
      d.calls.open_conversation(d, request->server_id, request->conversation, window, cx);
    }
  }
}

// Step 12's default selection and bumps, step 14's tile targets and their pacing.
void keep_tiles(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  RootState& rv = d.root_view;
  const Instant now = window.now();
  const auto& servers = d.client.servers;
  if (!servers.empty() && !resolve_selection(d.client) && d.calls.select_server_row) {
    // Row 0 is the fallback. When the selected server still exists and only its conversation is
    // gone, the loop finds its row, so the user stays on that server.
    std::size_t row = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (d.client.selected_server == servers[i].id) row = i;
    }
    d.calls.select_server_row(d, row, window, cx);
  }
  std::erase_if(rv.tile_bumps,
                [&](const auto& e) { return now - e.second.first >= kTileBumpTime; });
  // A bump still running needs the next frame, both to move on and to be erased when its time is
  // over.
  if (!rv.tile_bumps.empty()) window.refresh();

  TileAnimationMap& tiles = d.server_tile_animations;
  // Animations of servers that left the list go too, so the map does not grow, and a server that
  // comes back starts at its current targets.
  std::erase_if(tiles, [&](const auto& e) {
    return std::none_of(servers.begin(), servers.end(),
                        [&](const ServerEntry& s) { return s.id == e.first; });
  });
  bool tile_running = false;
  bool pulse_running = false;
  for (std::size_t row = 0; row < servers.size(); ++row) {
    const ServerEntry& s = servers[row];
    const bool connected = s.connection == ServerEntry::Connection::Connected;
    const auto& voice = d.client.voice_list;
    // Without the callback the status is 0, which matches none of the codes tested below.
    const std::uint8_t status = d.calls.voice_status_of ? d.calls.voice_status_of(d, row) : 0;
    const bool highlight = d.client.selected_server == s.id;
    // Listening pulses only while someone else is there to be heard.
    const bool others_talk = status == 9 && voice::has_other_sessions(s);
    // The order is fixed: selected, connected with voice, status 18 or 19, then the pulse. The
    // loops below tell the pulse from the other three by its index 3.
    std::array<float, 4> targets = {
        highlight ? 1.0f : 0.0f,
        connected && std::find(voice.begin(), voice.end(), s.id) != voice.end() ? 1.0f : 0.0f,
        status == 18 || status == 19 ? 1.0f : 0.0f, others_talk ? 1.0f : 0.0f};
    auto [it, added] = tiles.try_emplace(s.id);
    TileAnimations& tile = it->second;
    if (added) {
      for (std::size_t i = 0; i < 4; ++i) {
        tile.values[i].rate = i < 3 ? kTileRate : kPulseRate;
        // A new tile starts at its targets, so a server already selected when it first appears
        // does not animate into that state.
        tile.values[i].from = tile.values[i].to = targets[i];
        tile.values[i].start = now;
      }
    }
    // Someone else talks: the pulse swings each time its run ends.
    if (others_talk && !animation_running(tile.values[3], now)) {
      // At the end of a run the pulse turns round: a value of 1 gets target 0, and one 700 ms run
      // later the value 0 gets target 1.
      targets[3] = animated_value(tile.values[3], now) > 0.5f ? 0.0f : 1.0f;
    } else if (others_talk) {
      // In mid-run the old destination is kept. The plain target of 1 would turn every downward
      // swing back up. Once nobody else talks, neither branch applies and the target is 0, so the
      // pulse settles.
      targets[3] = tile.values[3].to;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      retarget_transition(tile.values[i], targets[i], false, now);
      const bool running = animation_running(tile.values[i], now);
      (i < 3 ? tile_running : pulse_running) |= running;
    }
  }
  // The three short transitions redraw on every frame. A pulse alone uses the slower timer, and
  // the pending flag keeps that to one timer however many frames are drawn in between.
  if (tile_running) {
    window.refresh();
  } else if (pulse_running && !rv.pulse_tick_pending) {
    rv.pulse_tick_pending = true;
    // The task holds the Desktop weakly, so a waiting timer does not keep it alive.
    cx.spawn_bound([](WeakEntity<state::Desktop> weak, AsyncApp app) -> Task<void> {
      co_await sleep_for(kPulseTick);
      (void)app.update(weak, [](state::Desktop& s, Context<state::Desktop>& c) {
        // Cleared before the redraw is asked for, so that the coming frame can start the next
        // timer if the pulse still runs.
        s.root_view.pulse_tick_pending = false;
        c.notify();
      });
    });
  }
}

// Animates the user's own mute and deafen marks for the selected server. The two values belong to
// the window, not to a server, so choosing a server with other states animates from the previous
// server's.
void keep_own_voice(state::Desktop& d, Window& window) {
  const std::optional<ResolvedSelection> sel = resolve_selection(d.client);
  if (!sel) return;
  const ServerEntry& s = d.client.servers[sel->row];
  const Instant now = window.now();
  const float targets[2] = {s.self_mute ? 1.0f : 0.0f, s.self_deaf ? 1.0f : 0.0f};
  for (std::size_t i = 0; i < 2; ++i) {
    AnimatedValue& v = d.root_view.own_voice_transitions[i];
    // No start means never used: the value begins at its target, and the first frame shows the
    // state without a transition.
    if (!v.start) {
      v.rate = kOwnVoiceRate;
      v.from = v.to = targets[i];
      v.start = now;
    }
    retarget_transition(v, targets[i], false, now);
    request_frame_while_running(window, v);
  }
}

// A labelled box for a part of the window built elsewhere.
Div stub(const ElementId& id, std::string_view label) {
  return div(id).aria_label(label).text_color(themed(rgb(93, 102, 120), rgb(148, 159, 178)));
}

// The whole frame while the call is expanded: the stage, with the context menu it carries.
std::optional<AnyElement> expanded_call(state::Desktop& d, Window& window,
                                        const WeakEntity<state::Desktop>& weak) {
  RootState& rv = d.root_view;
  // With no result render_desktop goes on to draw the normal window.
  if (!rv.call_expanded_since) return std::nullopt;
  const bool fullscreen = d.controls.fullscreen && d.controls.fullscreen();
  std::optional<AnyElement> menu;
  if (rv.layers.menu_request) menu = menus::render_menu_layer(d, window, window.app(), weak);
  if (std::optional<AnyElement> call = expanded_stage(d, window, weak, std::move(menu))) {
    // Fullscreen returns the stage without window_frame, so the inset is set to zero here.
    if (fullscreen && d.controls.set_client_inset) d.controls.set_client_inset(0);
    return fullscreen ? std::move(*call) : window_frame(d, window, std::move(*call));
  }
  auto stage = div("expanded-video-call")
                   .size_full()
                   .flex()
                   .items_center()
                   .justify_center()
                   .bg(rgb(12, 14, 18))
                   .text_color(rgb(232, 235, 242))
                   .aria_label("Call")
                   .track_focus(keyed_focus(d, window.app(), "expanded-video-call"))
                   .on_key_down([weak](const KeyDownEvent& e, Window& w, App& app) {
                     // Other keys pass on untouched; Escape is stopped here and ends the expanded
                     // state, so the next frame draws the normal window.
                     if (e.keystroke.key != keys::kEscape) return;
                     w.stop_propagation();
                     (void)weak.update(app, [](state::Desktop& s, Context<state::Desktop>& cx) {
                       s.root_view.call_expanded_since.reset();
                       cx.notify();
                     });
                   })
                   .child("Call");
  if (rv.layers.menu_request) {
    stage.child(div("menu-layer").absolute().inset(px(0)).child(stub("menu", "Menu")));
  }
  if (fullscreen) return AnyElement(std::move(stage));
  return window_frame(d, window, std::move(stage));
}

// Leaves the fullscreen that expanding the call entered, at the latest 2 s after.
void keep_fullscreen_marker(state::Desktop& d, Window& window) {
  // Reached only in frames that expanded_call did not fill, so the call is already collapsed when
  // the marker is looked at.
  std::optional<Instant>& marker = d.root_view.fullscreen_marker;
  if (!marker) return;
  if (d.controls.fullscreen && d.controls.fullscreen()) {
    // Toggling waits until the window reports fullscreen, since a toggle before that would enter
    // it instead. The marker goes first, so that later frames do not toggle again.
    marker.reset();
    if (d.controls.toggle_fullscreen) d.controls.toggle_fullscreen();
  } else if (window.now() - *marker >= std::chrono::seconds(2)) {
    marker.reset();
  }
}

}  // namespace

void keep_alive_for_frame(std::shared_ptr<const void> handle) {
  if (!t_frame_handles.alive) return;
  t_frame_handles.held.push_back(std::move(handle));
}

void release_frame_handles() {
  if (!t_frame_handles.alive) return;
  // Dropping a handle may run code that keeps another one; it lives to the next frame.
  std::vector<std::shared_ptr<const void>> dropped = std::move(t_frame_handles.held);
  // Emptied before the drops begin, because a moved-from vector has no promised content and a
  // handle kept during the drops must not be cleared with the old ones.
  t_frame_handles.held.clear();
  dropped.clear();
}

std::size_t frame_handles_held() { return t_frame_handles.alive ? t_frame_handles.held.size() : 0; }

// Both the server and its conversation must exist; otherwise there is no result, and keep_tiles
// selects a row again. The positions hold only until the lists change, so resolve anew after
// anything that may edit them.
std::optional<ResolvedSelection> resolve_selection(const client::client::Client& client) {
  if (!client.selected_server) return std::nullopt;
  for (std::size_t row = 0; row < client.servers.size(); ++row) {
    const ServerEntry& s = client.servers[row];
    if (s.id != *client.selected_server) continue;
    for (std::size_t i = 0; i < s.conversations.size(); ++i) {
      if (s.conversations[i].id == client.selected_conversation) return ResolvedSelection{row, i};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string_view login_rejection_hint(std::uint8_t kind) {
  return kind == 3 || kind == 4 ? "Enter the password and try again." : "Choose another username.";
}

AnyElement render_desktop(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  RootState& rv = d.root_view;
  App& app = cx.app();
  const WeakEntity<state::Desktop> weak = cx.weak_entity();

  // Set before the early return below, so the radii are also current in frames that the expanded
  // call fills.
  rv.window_corner_radii = window_corner_radii(decoration_state(d));
  release_frame_handles();
  if (d.calls.sync_call_presence) d.calls.sync_call_presence(d, cx);

  // Nothing below runs while the call is expanded: sent confirmations, rejections and open
  // requests stay queued until the normal window is drawn again.
  if (std::optional<AnyElement> stage = expanded_call(d, window, weak)) return std::move(*stage);
  keep_fullscreen_marker(d, window);
  keep_own_voice(d, window);
  take_editor_requests(d, window, cx);

  const Size area = *rv.content_area_size;
  LayoutInputs in;
  in.width = area.width;
  in.height = area.height;
  in.line_height = composer_line_height(d, window);
  in.composer_extra = *rv.composer_area_height;
  in.controls_height = *rv.controls_height;
  // During a drag the live width counts; the settings hold the old one until the resize is saved.
  in.sidebar_width =
      rv.sidebar_resize.resizing ? rv.sidebar_resize.width : d.settings.sidebar_width;
  rv.layout = layout_record(in);
  // The rows are passed on only when they change. The stored count starts at 0 and the layout
  // gives at least 1, so the first normal frame always passes them on.
  if (rv.layout.composer_lines != rv.composer_lines) {
    rv.composer_lines = rv.layout.composer_lines;
    if (d.calls.set_composer_rows) d.calls.set_composer_rows(d, rv.composer_lines, cx);
  }

  run_layer_bookkeeping(d, window, rv.layout.sidebar_shown, cx);
  if (d.calls.drain_connection_notices) d.calls.drain_connection_notices(d, cx);
  // Requests come before keep_tiles, so a conversation they open is already selected when the
  // default selection is considered.
  take_requests(d, window, cx);
  keep_tiles(d, window, cx);
  // The two drags' upkeep (steps 12 and 13 of the frame).
  desktop::rail::keep_rail_drag(d, window, window.now());
  desktop::moves::keep_user_move(d, window, window.now());
  keep_selected_conversation(d);

  // Resolved only now, after the steps that may change the selection. The title, the rail and the
  // content below all use this one result.
  const std::optional<ResolvedSelection> sel = resolve_selection(d.client);
  if (!sel) close_channels_sheet(rv.layers);
  rv.window_title.clear();
  if (sel) {
    const ServerEntry& s = d.client.servers[sel->row];
    // The name is isolated so that right-to-left text in it cannot reorder the rest of the title.
    rv.window_title = fmt::format(
        "{} — {}", unicode::isolated_bidi(s.name),
        client::conversation::title_in_sentence(s.conversations[sel->conversation].title));
  }

  std::optional<AnyElement> finder = render_finder(d, window, app, weak);
  auto row = div("main-row").flex_1().min_h(px(0)).w_full().flex().flex_row();
  // With nothing selected the rail is added even when the window is too small for the sidebar.
  if (rv.layout.sidebar_shown || !sel) {
    row.child(
        server_rail(d, sel ? std::optional<std::size_t>(sel->row) : std::nullopt, window, weak));
  }
  row = content_host(std::move(row), sel, rv.layout, voice_routes(d), server_summaries(d), d,
                     window, weak, cx);
  // The row's size is read back on the next frame for the layout numbers.
  row.on_after_layout([cell = rv.content_area_size](const Bounds& b, Window& w, App&) {
    // Only a changed size asks for another frame; without this test every layout would cause the
    // next one. The callback shares ownership of the cell, so it stays valid.
    if (*cell == b.size) return;
    *cell = b.size;
    w.refresh();
  });

  const CornerRadii& r = rv.window_corner_radii;
  auto root = div("desktop")
                  .relative()
                  .size_full()
                  .flex()
                  .flex_col()
                  .text_color(kRootText)
                  .bg(kRootBg)
                  .rounded_tl(px(r[0]))
                  .rounded_tr(px(r[1]))
                  .rounded_br(px(r[2]))
                  .rounded_bl(px(r[3]))
                  .text_size(px(d.settings.appearance.text_size))
                  .track_focus(d.root_focus);
  if (d.settings.appearance.ui_font) root.font_family(*d.settings.appearance.ui_font);
  attach_root_handlers(root, weak);
  // Attached anew in each frame of a resize and left out once resizing is false.
  if (rv.sidebar_resize.resizing) follow_sidebar_resize(window, weak);

  root.child(title_bar(d, window, weak));
  if (std::optional<AnyElement> bar = update_bar(d, weak, keyed_focus(d, app, "update-button"))) {
    root.child(std::move(*bar));
  }
  if (std::optional<AnyElement> call = call_bar(d, weak)) root.child(std::move(*call));
  root.child(std::move(row));
  append_layers(root, d, window, app, std::move(finder), weak);
  if (std::optional<AnyElement> zoom = appearance::zoom_indicator(d)) root.child(std::move(*zoom));
  return window_frame(d, window, std::move(root));
}

}  // namespace marvek::desktop::view

#include "view/root/handlers.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "handlers/dialog_frames.hpp"
#include "handlers/menus.hpp"
#include "panels/images.hpp"
#include "preferences/setters.hpp"
#include "shortcuts/bindings.hpp"
#include "shortcuts/bus_services.hpp"
#include "view/drag/drop_targets.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/root/layout.hpp"
#include "view/root/root.hpp"
#include "view/viewer/viewer.hpp"
#include "voice/targets.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using session::settings::ClientSettings;
using session::settings::ShortcutAction;

constexpr std::uint8_t kFind = 4;
constexpr std::uint8_t kSearch = 5;
constexpr std::uint8_t kSearchAll = 6;
constexpr std::uint8_t kActionCount = 7;
constexpr std::uint8_t kVoiceActions = 4;  // push-to-talk to push-to-mute

void apply_voice(state::Desktop& d, Context<state::Desktop>& cx, shortcuts::VoiceEvent event) {
  if (d.calls.apply_voice_event) {
    d.calls.apply_voice_event(d, event, cx);
  } else {
    shortcuts::apply_voice_shortcut(d, event, voice::toggle_by_shortcut);
    cx.notify();
  }
}

void open_finder(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  LayerState& l = d.root_view.layers;
  l.menu_request = false;
  l.emoji_picker = false;
  l.finder = true;
  keyed_focus(d, cx.app(), "finder").focus(window);
}

bool escape_chain(state::Desktop& d, Window& window, Context<state::Desktop>& cx) {
  LayerState& l = d.root_view.layers;
  handlers::Surfaces& surfaces = menus::open_surfaces(cx.app());
  if (l.channels_sheet_open) {
    handlers::close_frame(d, surfaces, handlers::Frame::ChannelsSheet, {}, cx);
    return true;
  }
  if (l.viewed_image && !l.menu_request) {
    viewer::close_image_viewer(d);  // the picture, its reply and the request go with it
    return true;
  }
  // Every prompt record counts: the layer's own, the menus' and the delete question.
  const bool prompt = l.prompt || d.pending_prompt || d.delete_prompt;
  const bool any =
      l.menu_request || l.server_dialog || d.settings_open || prompt || d.speak_prompt || d.dialog;
  if (!any) return false;
  if (l.menu_request) {
    handlers::close_menu(d, surfaces, window);
  } else if (prompt) {
    handlers::cancel_prompt(d, surfaces);
  } else if (d.speak_prompt) {
    handlers::cancel_speak(d);
  } else if (!d.dialog) {
    handlers::cancel_server_form(d);
    if (d.settings_open) handlers::close_frame(d, surfaces, handlers::Frame::Settings, {}, cx);
  } else if (!handlers::keep_editing_on_escape(d, surfaces)) {
    handlers::close_dialog(d, surfaces, handlers::capture_drawn_dialog(d));
  }
  return true;
}

bool bare_modifier(std::string_view key) {
  return key == "alt" || key == "shift" || key == "control" || key == "platform" ||
         key == "function";
}

// The state of the modifier a chord names as its key; none for any other key.
std::optional<bool> modifier_named(std::string_view key, const Modifiers& held) {
  if (key == "alt") return held.alt;
  if (key == "shift") return held.shift;
  if (key == "control") return held.control;
  if (key == "platform") return held.super;
  return std::nullopt;
}

template <class F>
void update_desktop(const WeakEntity<state::Desktop>& weak, App& app, F&& f) {
  (void)weak.update(app, std::forward<F>(f));
}

}  // namespace

std::optional<std::string> shortcut_chord(const ClientSettings& settings, std::uint8_t action) {
  const auto it = settings.shortcuts.find(static_cast<ShortcutAction>(action));
  if (it != settings.shortcuts.end()) {
    if (it->second == "none") return std::nullopt;
    return it->second;
  }
  switch (action) {
    case kFind:
      return std::string("ctrl-k");
    case kSearch:
      return std::string("ctrl-f");
    case kSearchAll:
      return std::string("ctrl-shift-f");
    default:
      return std::nullopt;
  }
}

std::string chord_text(const Keystroke& key) {
  std::string text;
  if (key.modifiers.control) text += "ctrl-";
  if (key.modifiers.alt) text += "alt-";
  if (key.modifiers.shift) text += "shift-";
  if (key.modifiers.super) text += "super-";
  return text + key.key;
}

bool modal_layer_open(const state::Desktop& d) {
  const LayerState& l = d.root_view.layers;
  // The menus' prompts and the delete question are drawn as the same prompt layer.
  const bool prompt = l.prompt || d.pending_prompt || d.delete_prompt;
  return l.server_dialog || d.settings_open || d.dialog || prompt || d.speak_prompt ||
         l.channels_sheet_open;
}

// Within the topmost modal frame while one is open (what lies behind it cannot be used), else
// through the whole window.
void walk_tab_stops(state::Desktop& d, bool forward, Window& window, Context<state::Desktop>& cx) {
  const auto& l = d.root_view.layers;
  const auto frame = l.overlay_focus_key ? l.overlay_focus_key : l.last_overlay_focus_key;
  if (frame && l.overlay_mask != 0) {
    const FocusId scope = keyed_focus(d, cx.app(), *frame).id();
    if (forward) {
      window.focus_next_within(scope);
    } else {
      window.focus_prev_within(scope);
    }
  } else if (forward) {
    window.focus_next();
  } else {
    window.focus_prev();
  }
  cx.notify();
}

bool root_key_down(state::Desktop& d, const KeyDownEvent& e, Window& window,
                   Context<state::Desktop>& cx) {
  const Keystroke& key = e.keystroke;
  LayerState& l = d.root_view.layers;
  for (const std::uint8_t action : {kFind, kSearch, kSearchAll}) {
    const std::optional<std::string> chord = shortcut_chord(d.settings, action);
    if (!chord) continue;
    Result<Keystroke, UiError> parsed = Keystroke::parse(*chord);
    if (!parsed || !key.matches(*parsed)) continue;
    if (action == kFind) {
      if (l.finder) {
        // The keys go back to the root, not to a composer that may not be drawn, so that the
        // next Ctrl+K reaches this handler again.
        l.finder = false;
        l.overlay_focus_key.reset();
        window.focus(d.root_focus);
      } else if (!modal_layer_open(d)) {
        open_finder(d, window, cx);
      }
    } else if (d.calls.open_search) {
      d.calls.open_search(d, action == kSearch ? 0 : 2, window, cx);
    }
    return true;
  }

  const Modifiers only_control{true, false, false, false, false};
  if ((key.key == "." || key.key == ";") && key.modifiers == only_control &&
      resolve_selection(d.client) && !modal_layer_open(d) && !l.finder) {
    l.emoji_picker = true;
    return true;
  }

  if (e.is_repeat) {
    return !shortcuts::matching_bindings(d.shortcut_bindings.held, d.settings, key, true).empty();
  }

  if (key.key == keys::kEscape && escape_chain(d, window, cx)) return true;

  const Modifiers& m = key.modifiers;
  if (key.key == keys::kTab && !m.control && !m.alt && !m.super && !m.function && !l.finder) {
    walk_tab_stops(d, !m.shift, window, cx);
    return true;
  }

  return shortcuts::dispatch_voice_shortcuts(
      d.shortcut_bindings, d.settings, key, true,
      [&](shortcuts::VoiceEvent event) { apply_voice(d, cx, event); });
}

bool root_capture_key_down(state::Desktop& d, const KeyDownEvent& e, Window& window,
                           Context<state::Desktop>& cx) {
  const Keystroke& key = e.keystroke;
  // Escape ends a rail drag or a user move before anything below the root sees the key.
  if (key.key == keys::kEscape && cancel_drags(d, window)) return true;
  // The image viewer shows over the list, which keeps the keys: the Menu key and Shift+F10 open
  // the viewed image's menu, where they opened the menu of the message behind it.
  const LayerState& layers = d.root_view.layers;
  const bool menu_key = key.key == "menu" || (key.key == "f10" && key.modifiers.shift &&
                                              !key.modifiers.control && !key.modifiers.alt);
  if (menu_key && layers.viewed_image && !layers.menu_request && d.messages.viewer.viewed_image) {
    const Size view = window.viewport_size();
    panels::open_image_menu(d, *d.messages.viewer.viewed_image, view.width / 2, view.height / 2);
    return true;
  }
  std::optional<ShortcutAction>& slot = d.shortcut_recording;
  if (!slot) return false;
  // The recorder belongs to the settings window: keys meant for a prompt or dialog over it (the
  // export password above all) are never taken as a chord, and the recording ends.
  if (view::frame_drawn_above(d, view::overlay_bit::kSettings)) {
    slot.reset();
    cx.notify();
    return false;
  }
  if (bare_modifier(key.key)) return false;
  const ShortcutAction recorded = *std::exchange(slot, std::nullopt);
  if (key.key == keys::kEscape) return true;
  const std::string chord = chord_text(key);
  settings::apply_settings_change(
      d,
      [&](ClientSettings& s) {
        // The chord moves here: every other action holding it is left unbound. A voice action
        // has no default, so losing its entry unbinds it; an in-window one would fall back to
        // its default (which another action may hold) and is stored as "none" instead.
        for (std::uint8_t action = 0; action < kActionCount; ++action) {
          const auto other = static_cast<ShortcutAction>(action);
          if (other == recorded || shortcut_chord(s, action) != chord) continue;
          if (action < kVoiceActions) {
            s.shortcuts.erase(other);
          } else {
            s.shortcuts[other] = "none";
          }
        }
        s.shortcuts[recorded] = chord;
      },
      cx);
  return true;
}

bool root_key_up(state::Desktop& d, const KeyUpEvent& e, Context<state::Desktop>& cx) {
  return shortcuts::dispatch_voice_shortcuts(
      d.shortcut_bindings, d.settings, e.keystroke, false,
      [&](shortcuts::VoiceEvent event) { apply_voice(d, cx, event); });
}

bool root_modifiers_changed(state::Desktop& d, const ModifiersChangedEvent& e,
                            Context<state::Desktop>& cx) {
  // While a chord is recorded its modifiers press nothing, but a hold taken before still ends.
  const bool recording = d.shortcut_recording.has_value();
  bool released = false;
  shortcuts::HeldShortcuts& held = d.shortcut_bindings.held;
  for (const shortcuts::ShortcutBinding& b : shortcuts::bound_shortcuts(d.settings)) {
    if (b.action >= kVoiceActions) continue;
    Result<Keystroke, UiError> parsed = Keystroke::parse(b.chord);
    if (!parsed) continue;
    std::string key = parsed->key;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::optional<bool> down = modifier_named(key, e.modifiers);
    if (!down || *down == held.contains({b.action, shortcuts::kWindowSource})) continue;
    if (recording && *down) continue;
    released = released || !*down;
    // The window's hold of the action, as for its key: the other source's hold still counts.
    if (auto event =
            shortcuts::track_shortcut_hold(held, b.action, shortcuts::kWindowSource, *down)) {
      apply_voice(d, cx, *event);
    }
  }
  return !recording || released;
}

void save_sidebar_width(state::Desktop& d, Context<state::Desktop>& cx) {
  settings::save_sidebar_width(d, cx);
}

void follow_sidebar_resize(Window& window, const WeakEntity<state::Desktop>& weak) {
  // Every move over the window counts, wherever the pointer is (it leaves the handle at once).
  window.on_pointer_move([weak](const MouseMoveEvent& e, MouseButtons held, Window&, App& app) {
    update_desktop(weak, app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      SidebarResize& r = d.root_view.sidebar_resize;
      if (!r.resizing) return;
      if (held.contains(MouseButton::Left)) {
        r.width = std::clamp(e.position.x + r.start_width - r.start_x, kSidebarMinWidth,
                             kSidebarMaxWidth);
      } else {
        save_sidebar_width(d, cx);
      }
      cx.notify();
    });
  });
}

void attach_root_handlers(Div& root, const WeakEntity<state::Desktop>& weak) {
  root.capture_key_down([weak](const KeyDownEvent& e, Window& w, App& app) {
    update_desktop(weak, app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      if (!root_capture_key_down(d, e, w, cx)) return;
      w.stop_propagation();
      cx.notify();
    });
  });
  root.on_key_down([weak](const KeyDownEvent& e, Window& w, App& app) {
    update_desktop(weak, app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      if (!root_key_down(d, e, w, cx)) return;
      w.stop_propagation();
      cx.notify();
    });
  });
  root.on_key_up([weak](const KeyUpEvent& e, Window& w, App& app) {
    update_desktop(weak, app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      if (!root_key_up(d, e, cx)) return;
      w.stop_propagation();
      cx.notify();
    });
  });
  root.on_modifiers_changed([weak](const ModifiersChangedEvent& e, Window&, App& app) {
    update_desktop(weak, app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      if (root_modifiers_changed(d, e, cx)) cx.notify();
    });
  });
  root.on_mouse_up(MouseButton::Left, [weak](const MouseUpEvent&, Window&, App& app) {
    update_desktop(weak, app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      if (!d.root_view.sidebar_resize.resizing) return;
      save_sidebar_width(d, cx);
      cx.notify();
    });
  });
  // The zoom runs after the key's dispatch has ended.
  const auto zoom = [weak](float (*step)(float)) {
    return [weak, step](Window& w, App&) { appearance::deferred_zoom_step(w, weak, step); };
  };
  root.on_action<ZoomIn>(
      [f = zoom(appearance::zoom_in_step)](const ZoomIn&, Window& w, App& app) { f(w, app); });
  root.on_action<ZoomOut>(
      [f = zoom(appearance::zoom_out_step)](const ZoomOut&, Window& w, App& app) { f(w, app); });
  root.on_action<ResetZoom>([f = zoom(appearance::reset_zoom_step)](const ResetZoom&, Window& w,
                                                                    App& app) { f(w, app); });
}

}  // namespace marvek::desktop::view

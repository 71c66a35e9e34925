#pragma once

// What the main window's root view keeps between frames, as one Desktop member: the layout
// numbers and their measuring cells, the window-frame and title-bar state, the layer
// bookkeeping with the stand-in layers, the root's pending requests and the sidebar resize.
// Plain data; the functions live beside it in view/root, view/frame and view/layers.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "view/animation.hpp"

namespace marvek::desktop::view {

// Which window edges touch the screen's edge or another window.
struct Tiling {
  bool top = false;
  bool left = false;
  bool right = false;
  bool bottom = false;
  bool any() const { return top || left || right || bottom; }
  static Tiling all() { return {true, true, true, true}; }
  friend bool operator==(const Tiling&, const Tiling&) = default;
};

// What the root reads of the platform window on each frame.
struct DecorationState {
  bool client_side = false;
  bool maximized = false;
  bool fullscreen = false;
  Tiling tiling;
  bool can_minimize = true;
  bool can_maximize = true;
};

// Top-left, top-right, bottom-right, bottom-left, in px.
using CornerRadii = std::array<float, 4>;

// The layout values worked out on every frame for the sidebar, the pane and the composer.
struct LayoutRecord {
  bool sidebar_shown = false;
  float sidebar_width = 0;
  std::uint64_t composer_lines = 1;
  float top_space = 0;
  // What the conversation controls may take when their banners need more than top_space.
  float top_limit = 0;
  float timeline_min_height = 0;
  bool compact = true;
  bool wide = false;
  friend bool operator==(const LayoutRecord&, const LayoutRecord&) = default;
};

// A message the server accepted: the composer empties when it still shows this text.
struct SentConfirmation {
  std::string server_id;
  std::int32_t conversation = 0;
  std::string text;
};

// The server dialog's stand-in: which row it edits and its status line.
struct ServerDialogState {
  std::optional<std::size_t> server_index;  // none: adding
  std::string status;
};

// The overlay layers' states, each present only while its layer shows, with the bookkeeping
// that decides which modal layer holds the keyboard focus.
struct LayerState {
  std::optional<ServerDialogState> server_dialog;
  std::optional<std::string> prompt;  // the prompt's question
  bool finder = false;
  bool channels_sheet_open = false;
  bool emoji_picker = false;
  bool emoji_card = false;
  bool viewed_image = false;
  bool menu_request = false;

  std::uint8_t overlay_mask = 0;
  std::optional<std::string_view> overlay_focus_key;
  std::optional<std::string_view> last_overlay_focus_key;
  // The modal frames' focus handles by their key, made on first use.
  std::map<std::string, ui::FocusHandle, std::less<>> keyed_focus;
  // The sidebar's wheel-scroll tracking, reset whenever the sheet closes.
  std::uint32_t sidebar_wheel_resets = 0;
};

// The sidebar resize in progress (logical px).
struct SidebarResize {
  bool resizing = false;
  float start_x = 0;
  float start_width = 0;
  float width = 0;
};

struct RootState {
  CornerRadii window_corner_radii{};
  std::uint64_t composer_lines = 0;
  LayoutRecord layout;
  // Written during layout, read back on the next frame.
  std::shared_ptr<ui::Size> content_area_size = std::make_shared<ui::Size>();
  // The composer's own height beyond its input row, written by the composer after its layout.
  std::shared_ptr<float> composer_area_height = std::make_shared<float>(0.0f);
  // The conversation controls' height (header and banners), written by the pane after its layout.
  std::shared_ptr<float> controls_height = std::make_shared<float>(0.0f);
  std::string window_title;

  bool title_bar_armed = false;
  SidebarResize sidebar_resize;
  LayerState layers;
  // The call stage fills the window from this instant (a fixed box until the call window
  // exists); the marker is set when expanding put the window into fullscreen.
  std::optional<ui::Instant> call_expanded_since;
  std::optional<ui::Instant> fullscreen_marker;

  std::vector<SentConfirmation> sent_confirmations;

  std::array<AnimatedValue, 2> own_voice_transitions;  // mute, deafen
  std::map<std::string, std::pair<ui::Instant, float>, std::less<>> tile_bumps;
  bool pulse_tick_pending = false;
};

}  // namespace marvek::desktop::view

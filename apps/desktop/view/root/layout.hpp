#pragma once

// The root view's per-frame numbers that depend only on the window and the last layout: the
// window's corner radii and the layout record of the sidebar, pane and composer.

#include "view/root/root_state.hpp"

namespace marvek::desktop::view {

inline constexpr float kRailWidth = 84;
inline constexpr float kSidebarHandle = 5;
inline constexpr float kSidebarMinWidth = 200;
inline constexpr float kSidebarMaxWidth = 560;
inline constexpr float kSidebarDefaultWidth = 248;
inline constexpr std::uint64_t kComposerMaxLines = 10;

// The root content's radii: none with the platform's frame, maximized or fullscreen; else 9 px
// (10 px once any edge is tiled) on each corner whose two edges are free.
CornerRadii window_corner_radii(const DecorationState& decoration);
// The same rule for the window surface, whose free corners are always 10 px.
CornerRadii surface_corner_radii(const DecorationState& decoration);

// What the layout needs from the last frame: the content area (w, h), the composer's line
// height, the composer's extra height and the sidebar width to use.
struct LayoutInputs {
  float width = 0;
  float height = 0;
  float line_height = 0;
  float composer_extra = 0;
  float sidebar_width = kSidebarDefaultWidth;
  // The conversation controls' height in the last frame: banners taller than a quarter of the
  // height leave the composer fewer lines.
  float controls_height = 0;
};

// An unmeasured area (non-finite numbers) lays out as compact with one composer line.
LayoutRecord layout_record(const LayoutInputs& in);

}  // namespace marvek::desktop::view

#pragma once

// The main window's own decorations: the frame with its shadow margin and resize edges around
// the window surface, and the title bar with the icon, the name, the title and the window
// buttons.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/root/root_state.hpp"

namespace marvek::desktop::view {

// The platform's resize-edge order.
enum class FrameEdge : std::uint8_t {
  Top = 0,
  TopRight = 1,
  Right = 2,
  BottomRight = 3,
  Bottom = 4,
  BottomLeft = 5,
  Left = 6,
  TopLeft = 7
};

inline constexpr float kShadowMargin = 10;
inline constexpr float kTitleBarHeight = 38;

// The edge a point of the window (logical px) would resize from; none away from every free edge.
std::optional<FrameEdge> resize_edge_at(const Tiling& tiling, float x, float y, float width,
                                        float height);
ui_qt::ResizeEdge host_edge(FrameEdge edge);
ui::CursorStyle edge_cursor(FrameEdge edge);
// The resize border's two canvas steps: a hit area over the whole window (layout), and the
// resize cursor on it while the pointer is on a free edge (paint).
ui::HitboxId insert_frame_hitbox(ui::Window& window);
void set_resize_cursor(const Tiling& tiling, ui::HitboxId hitbox, ui::Window& window);

// What the window reports of its decorations this frame.
DecorationState decoration_state(const state::Desktop& desktop);

// The frame around `content`: bare with the platform's decorations.
ui::AnyElement window_frame(state::Desktop& desktop, ui::Window& window, ui::AnyElement content);

enum class WindowButtonKind : std::uint8_t { Close = 1, Maximize = 2, Minimize = 3 };
ui::AnyElement window_button(std::string_view id, std::string_view label, WindowButtonKind kind,
                             std::function<void(ui::Window&)> action);

// The title bar; `weak` reaches the Desktop from its press, release and move listeners.
ui::AnyElement title_bar(state::Desktop& desktop, ui::Window& window,
                         const ui::WeakEntity<state::Desktop>& weak);

// The application icon at 20 px, rendered once per process (none without a Qt application or
// when it cannot be rendered).
std::shared_ptr<const ui::Image> title_icon(ui::App& app);

}  // namespace marvek::desktop::view

#pragma once

// The main window's root view: the per-frame upkeep of the Desktop (radii, layout numbers,
// layers, pending requests, selection, animation targets), then the tree of title bar, update
// bar, main row and layers inside the window frame. The window-wide handlers live in
// view/root/handlers.

#include <memory>
#include <optional>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// Keeps a handle alive until the current frame has been drawn; released at the start of the
// next frame. Both do nothing on a thread whose list is gone.
void keep_alive_for_frame(std::shared_ptr<const void> handle);
void release_frame_handles();
std::size_t frame_handles_held();

// The selected server's row and the selected conversation's position in its list.
struct ResolvedSelection {
  std::size_t row = 0;
  std::size_t conversation = 0;
};
std::optional<ResolvedSelection> resolve_selection(const client::client::Client& client);

// The hint after a server's refusal text: kinds 3 and 4 are a wrong password.
std::string_view login_rejection_hint(std::uint8_t kind);

ui::AnyElement render_desktop(state::Desktop& desktop, ui::Window& window,
                              ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view

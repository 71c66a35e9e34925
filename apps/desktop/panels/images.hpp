#pragma once

// The image menu and the image viewer's opening. The viewer asks the content worker for a full
// decode of an image that carries its data; each opening draws a new request id, and a reply
// with another id is dropped when it arrives (state/client_event).

#include <string_view>
#include <vector>

#include "panels/panel_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"

namespace marvek::desktop::panels {

inline constexpr std::string_view kOpenImage = "Open image";
inline constexpr std::string_view kCopyImage = "Copy image";
inline constexpr std::string_view kSaveImage = "Save image as…";

// Opens the image's context menu at the pointer for the server row of the selected conversation
// (row 0 without one). With no saved server nothing opens and the subject is released.
void open_image_menu(state::Desktop& desktop, ImageSubject subject, float x, float y);

struct ImageMenuItem {
  std::string_view id;
  std::string_view label;
  std::string_view icon;
};
// In order: "Open image" while the viewer is closed, "Copy image", and "Save image as…" when
// the subject carries its data.
std::vector<ImageMenuItem> image_menu_items(const state::Desktop& desktop,
                                            const ImageSubject& subject);
// The open image menu's rows for the menu layer: the items above for the subject the menu was
// opened for, each running its item on that subject through the Desktop's handle (nothing once
// the Desktop is gone).
std::vector<menus::MenuItem> image_menu_rows(const state::Desktop& desktop,
                                             const ui::WeakEntity<state::Desktop>& handle,
                                             ui::App& app);
// Runs the item of that id on the subject the menu was opened for (an item the menu would not
// offer now does nothing).
void run_image_menu_item(state::Desktop& desktop, std::string_view id, const ImageSubject& subject,
                         ui::Context<state::Desktop>& cx);

// Opens the image in the viewer (closing any menu); with data it starts the content request and
// waits for it (state 1), else it shows the image as it is (state 0).
void open_image(state::Desktop& desktop, ImageSubject subject);

}  // namespace marvek::desktop::panels

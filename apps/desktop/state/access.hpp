#pragma once

// How the document-link listeners reach the Desktop: through a weak handle and one entity
// update, which does nothing once the Desktop is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/ui.hpp"

namespace marvek::desktop::state {

class Desktop;

// The element a link of a rendered document stands for: a server (kind 0), a channel (1) or a
// user (2) of one connection, with the token the element registered when it was drawn.
struct DocumentLinkTarget {
  std::string server_key;
  std::uint64_t generation = 0;
  std::uint8_t kind = 0;
  std::uint32_t target_id = 0;
  std::weak_ptr<const void> token;
};

// A link of a document: its text, and the element it targets when it has one.
struct LinkData {
  std::string link;
  std::optional<DocumentLinkTarget> target;
};

// Opens the link when its target is still current; nothing once the Desktop is gone.
void update_desktop_entity(const ui::WeakEntity<Desktop>& desktop, const LinkData& link,
                           ui::Window& window, ui::App& app);

// Moves the keyboard focus to the pressed document's handle when the link's target is still
// current; nothing once the Desktop is gone.
void update_desktop_entity_with(const ui::WeakEntity<Desktop>& desktop,
                                const ui::FocusHandle& focus, const LinkData& link,
                                ui::Window& window, ui::App& app);

}  // namespace marvek::desktop::state

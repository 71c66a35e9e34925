#pragma once

// A link inside a rendered message that takes the keyboard focus: it becomes the focused link
// (once per arrival of the focus, not while it stays), and the message list scrolls just enough
// to show it while its target still resolves.

#include <cstdint>
#include <optional>
#include <span>

#include "ui/ui.hpp"

namespace marvek::desktop::document_links {

// Which link of which rendered message holds the focus.
struct LinkIdentity {
  std::uint64_t message = 0;
  std::uint32_t block = 0;
  std::uint32_t index = 0;
  friend bool operator==(const LinkIdentity&, const LinkIdentity&) = default;
};

struct FocusedLink {
  std::optional<LinkIdentity> focused;
};

// The focus moved from `previous_path` to `new_path` (outermost first): when the link's handle
// is the last entry of the new path and was not of the previous one, records the link, logs
// "document link received focus" and answers true (the caller re-renders).
bool link_focus_in(FocusedLink& state, const LinkIdentity& link, ui::FocusId link_focus,
                   std::span<const ui::FocusId> previous_path,
                   std::span<const ui::FocusId> new_path);

// Scrolls the message list (`list`, offsets 0 at the top and negative further down) so that
// the link's bounds show: a link above the viewport comes to its top, one reaching below comes
// up by its overflow. Nothing when the target no longer resolves or the link sits in the user
// information dialog. Whether the offset changed.
bool keep_link_visible(const ui::ScrollHandle& list, ui::Bounds viewport, ui::Bounds link,
                       bool target_resolves, bool in_user_dialog);

}  // namespace marvek::desktop::document_links

/*
 * Decides when a link has newly gained the keyboard focus and how far the list must scroll to show
 * it. Both functions work on values passed in and report whether they changed anything, so the
 * caller can redraw only then.
 */
#include "view/drag/link_focus.hpp"

#include <string>

#include "log/logging.hpp"

namespace marvek::desktop::document_links {

bool link_focus_in(FocusedLink& state, const LinkIdentity& link, ui::FocusId link_focus,
                   std::span<const ui::FocusId> previous_path,
                   std::span<const ui::FocusId> new_path) {
  // Only the innermost entry counts; focus on something inside the link does not make the link
  // itself focused.
  const bool now_last = !new_path.empty() && new_path.back() == link_focus;
  const bool was_last = !previous_path.empty() && previous_path.back() == link_focus;
  if (!now_last || was_last) return false;
  state.focused = link;
  log::debug("marvek::document_links", "document link received focus",
             {{"index", std::to_string(link.index)}});
  return true;
}

bool keep_link_visible(const ui::ScrollHandle& list, ui::Bounds viewport, ui::Bounds link,
                       bool target_resolves, bool in_user_dialog) {
  if (!target_resolves || in_user_dialog) return false;
  const float view_top = viewport.origin.y;
  const float view_bottom = view_top + viewport.size.height;
  const float link_top = link.origin.y;
  const float link_bottom = link_top + link.size.height;
  float delta = 0;
  // The top edge is checked first, so a link that overflows both edges is aligned by its top.
  if (link_top < view_top) {
    delta = view_top - link_top;
  } else if (link_bottom > view_bottom) {
    delta = -(link_bottom - view_bottom);
  }
  if (delta == 0) return false;
  // The handle is const but its state can be written, so the caller's list moves. A larger offset
  // brings content down.
  list.state().offset.y += delta;
  return true;
}

}  // namespace marvek::desktop::document_links

/*
 * Both functions enter the Desktop through its weak handle and ask whether the link's target is
 * still current inside the same update that then acts, so the answer and the action refer to one
 * state.
 */
#include "state/access.hpp"

#include "state/desktop.hpp"

namespace marvek::desktop::state {
namespace {

// A link that targets no element (a plain web link) has nothing to go stale.
bool target_current(const Desktop& d, const LinkData& link) {
  if (!link.target) return true;
  // With no resolver set, a link that has a target counts as stale: it neither opens nor takes the
  // focus.
  return d.calls.resolve_link_target && d.calls.resolve_link_target(*link.target, d);
}

}  // namespace

void update_desktop_entity(const ui::WeakEntity<Desktop>& desktop, const LinkData& link,
                           ui::Window& window, ui::App& app) {
  (void)desktop.update(app, [&](Desktop& d, ui::Context<Desktop>& cx) {
    if (!target_current(d, link)) return;
    if (d.calls.open_link) d.calls.open_link(d, link.link, window, cx);
  });
}

void update_desktop_entity_with(const ui::WeakEntity<Desktop>& desktop,
                                const ui::FocusHandle& focus, const LinkData& link,
                                ui::Window& window, ui::App& app) {
  (void)desktop.update(app, [&](Desktop& d, ui::Context<Desktop>&) {
    if (target_current(d, link)) window.focus(focus);
  });
}

}  // namespace marvek::desktop::state

/*
 * Supplies the channels sheet with its two columns, the same server rail and channel sidebar
 * builders used with the current selection. Each function resolves the selection itself, so
 * neither depends on the other having run.
 */
#include "view/root/channels_sheet.hpp"

#include "view/rail/server_rail.hpp"
#include "view/root/root.hpp"
#include "view/root/summaries.hpp"
#include "view/shell/content_host.hpp"
#include "view/sidebar/channel_sidebar.hpp"

namespace marvek::desktop::view {

ui::AnyElement channels_sheet_rail(const state::Desktop& d, ui::Window& window,
                                   const ui::WeakEntity<state::Desktop>& weak) {
  const std::optional<ResolvedSelection> sel = resolve_selection(d.client);
  // Without a selection there is no row to pass on, so an empty element with the rail's id takes
  // its place.
  if (!sel) return ui::div("rail");
  return server_rail(d, sel->row, window, weak);
}

ui::AnyElement channels_sheet_sidebar(const state::Desktop& d, float width, ui::Window& window,
                                      const ui::WeakEntity<state::Desktop>& weak) {
  const std::optional<ResolvedSelection> sel = resolve_selection(d.client);
  // Returns before the voice routes and server summaries are gathered, which only the real sidebar
  // needs.
  if (!sel) return ui::div("sidebar");
  return channel_sidebar(d, sel->row, sel->conversation,
                         labelled_routes(voice_routes(d), server_summaries(d)), width, true, window,
                         weak);
}

}  // namespace marvek::desktop::view

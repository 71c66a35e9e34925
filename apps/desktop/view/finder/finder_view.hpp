#pragma once

// The quick finder's overlay: the backdrop, the panel with its query field, the result rows and
// the hints, over the finder handlers (handlers/finder_search). The open record, its query field
// and the field's subscriptions live in an application global beside the Desktop; the layer
// flag `LayerState::finder` says whether the finder is open, and the record follows it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "handlers/finder_search.hpp"
#include "state/desktop.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::finder {

struct FinderSurface {
  std::optional<handlers::Finder> finder;
  ui::Entity<ui::kit::TextField> query;  // "Where to? A channel, person or conversation"
  std::vector<ui::Subscription> subscriptions;
};
FinderSurface& finder_surface(ui::App& app);

// "1 result" or "{} results".
std::string result_count_text(std::size_t count);
// The label as one line of text with each matched byte range in the match style (the finder's
// and the pickers'), widened to whole character clusters; cut with one "…" as a whole when its
// box truncates.
ui::AnyElement highlighted_label(std::string_view label,
                                 const std::vector<client::finder::ByteRange>& ranges);
// A row's accessible name: label, kind, context, server name and unread count.
std::string row_label(const client::finder::FinderItem& item, std::string_view server_name);

// The overlay, or none while the finder is closed. Makes the record when the layer flag was
// set since the last frame, drops it once the flag is cleared.
std::optional<ui::AnyElement> render_finder(state::Desktop& desktop, ui::Window& window,
                                            ui::App& app,
                                            const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::finder

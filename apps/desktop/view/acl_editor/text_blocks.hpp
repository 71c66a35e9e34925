#pragma once

// The dialog text blocks the permissions editor and its retained view are written with: a quiet
// text under an id, a heading with its explanation under it ("{id}-hint"), and a wrapper that
// gives any element a help tooltip. Their colours are theme pairs, chosen as each frame is drawn,
// so a change of appearance shows at the next frame. They keep no state.

#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

// Quiet text, 0.875 rem: a fixed or a built text under a fixed or built id. The four names say
// which of them the caller builds; they draw the same element.
ui::Div muted_text(const ui::ElementId& id, std::string_view text);
ui::Div detail_text(const ui::ElementId& id, std::string text);
ui::Div hint_line(const ui::ElementId& id, std::string_view text);
ui::Div owned_text(const ui::ElementId& id, std::string text);

// A column with a 1 px rule on its top edge, 1 rem of padding under it, the title (1 rem, weight
// 600) under `id` and, 0.5 rem below, the explanation as a hint line "{id}-hint" (also when
// empty).
ui::Div section_heading(const ui::ElementId& id, std::string title, std::string_view explanation);
ui::Div field_heading(const ui::ElementId& id, std::string_view title,
                      std::string_view explanation);

// `child` inside an element `id` that shows `help` as a tooltip while the pointer rests on it;
// no style of its own.
ui::Div help_wrapper(const ui::ElementId& id, std::string help, ui::AnyElement child);

}  // namespace marvek::desktop::dialogs

#pragma once

// The strip under the title bar that offers an update, shows its download and offers the
// restart into it.

#include <optional>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// "1.2.3", with "-pre.1" and "+build" parts when the version has them.
std::string version_text(const state::SemanticVersion& version);

// The bar's text, for the three states that show the bar.
std::optional<std::string> update_bar_text(const state::UpdateStatus& status);

// The bar, or nothing for the states without one. `weak` reaches the Desktop from the button,
// which takes the keyboard focus through `button_focus`.
std::optional<ui::AnyElement> update_bar(const state::Desktop& desktop,
                                         const ui::WeakEntity<state::Desktop>& weak,
                                         const ui::FocusHandle& button_focus);

}  // namespace marvek::desktop::view

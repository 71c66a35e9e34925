#pragma once

// The settings window's APPEARANCE section: the theme, the two font pickers with their chooser,
// the message text size, math rendering and the zoom. The chooser's search field, the installed
// families and the list's scroll live in an application global beside the Desktop, made when
// `Desktop::font_chooser` opens and dropped when it closes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/desktop.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"
#include "view/settings/controls.hpp"

namespace marvek::appearance {

struct FontChoice {
  std::string name;
  std::string key;  // the name lower-cased
};

// Families as the text system lists them: hidden ones (a leading ".") dropped, sorted by their
// lower-cased name, then the name, without repeats.
std::vector<FontChoice> font_choices_from(const std::vector<std::string>& families);

// The chooser's rows for a query: "System default" (an empty name) first while the query is
// empty, then the first 60 families whose key holds the query; `more` counts the rest.
struct FontRows {
  std::vector<std::string> names;
  std::size_t more = 0;
};
FontRows font_rows(const std::vector<FontChoice>& choices, std::string_view query);

struct FontChooserSurface {
  std::optional<bool> mono;  // the kind the field was made for; none: closed
  ui::Entity<ui::kit::TextField> search;
  std::vector<ui::Subscription> subscriptions;
  std::shared_ptr<const std::vector<FontChoice>> choices;  // built once, on the first opening
  ui::ScrollHandle list_scroll;
  // The picker (by kind) that takes the keys back once Escape closed its chooser.
  std::optional<bool> refocus_picker;
};
FontChooserSurface& font_chooser_surface(ui::App& app);

// One step of a stepper row: its accessible name and action (none: the step is not possible).
struct StepperStep {
  std::string_view label;
  std::optional<settings::RowAction> action;
};

// The page's elements in order, each managed key wrapping its own item.
std::vector<ui::AnyElement> appearance_section(const desktop::state::Desktop& desktop,
                                               ui::Window& window, const settings::Weak& weak);

}  // namespace marvek::appearance

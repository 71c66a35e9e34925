#pragma once

// The composer's link-preview card: what happens to the draft's link when the message goes
// (being prepared, ready, unavailable, removed, or not applicable), with at most a "Preview"
// button (try again, or bring a removed preview back) and a remove button. Everything is read
// from the Desktop's draft previews on each frame.

#include <optional>

#include "link-preview/draft/draft.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// The buttons a state offers: "Preview" while unavailable or removed, remove while preparing,
// ready or unavailable.
struct LinkCardButtons {
  bool retry = false;
  bool remove = false;
  friend bool operator==(const LinkCardButtons&, const LinkCardButtons&) = default;
};
LinkCardButtons link_card_buttons(const ::marvek::link_preview::draft::SlotState& state);

// The card for the composer's current candidate; none without a candidate or while its state is
// idle (or previews are off).
std::optional<ui::AnyElement> link_preview_card(const state::Desktop& desktop, ui::Window& window,
                                                const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::view

#pragma once

// The comment box of a profile: the user's rendered comment, once it has arrived and while it
// is still theirs. Its links register the user's link token and open only while it holds.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

// None while the user's current comment has no rendered document.
std::optional<ui::AnyElement> comment_box(state::Desktop& desktop, std::size_t row,
                                          std::uint32_t session, ui::App& app,
                                          const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::dialogs

#pragma once

// The composer attachment chip's file icon and its remove button's action, and the short time
// label of connection notices.

#include <cstdint>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// Removes the attachment with `id` from every conversation's list (the others keep their
// order), drops conversations left without attachments, clears the composer notice, refreshes
// the link preview and re-renders. A staged copy of ours is deleted with it.
void remove_attachment(state::Desktop& desktop, std::uint64_t id, ui::Context<state::Desktop>& cx);

// The chip's icon: "file" at 20 px in the secondary colour of the appearance.
ui::AnyElement attachment_chip();

}  // namespace marvek::desktop::view

namespace marvek::desktop::dialogs {

// The timestamp's label without a leading "Today at ": the bare time for today, older times
// keeping their prefix or date. `now_ms` is the current wall time.
std::string relative_time_label(std::int64_t timestamp_ms, std::int64_t now_ms);

}  // namespace marvek::desktop::dialogs

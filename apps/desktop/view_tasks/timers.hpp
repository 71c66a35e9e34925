#pragma once

// Timers of the views' transient state: the search notice, which its own expiry removes only
// while it is still the notice it was started for. (The recovery key's copy feedback is
// identity_handlers/'.)

#include <chrono>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view_tasks {

inline constexpr auto kSearchNoticeTime = std::chrono::milliseconds(2'500);
// Sets the search notice and schedules its expiry 2.5 s from now.
void show_search_notice(state::Desktop& desktop, std::string text, ui::Context<state::Desktop>& cx);
// With a notice present: stamps it with now + 2.5 s and spawns its expiry task.
void schedule_notice_expiry(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// Removes the notice only when it still carries that expiry instant.
void expire_notice(state::Desktop& desktop, ui::Instant expires, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view_tasks

#pragma once

// Timers of the views' transient state: the identity views' copy feedback, which a newer copy
// restarts (the slot holds one task; replacing it cancels the old one), and the search notice,
// which its own expiry removes only while it is still the notice it was started for.

#include <chrono>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view_tasks {

inline constexpr auto kCopyFeedbackTime = std::chrono::seconds(2);
inline constexpr auto kSearchNoticeTime = std::chrono::milliseconds(2'500);
inline constexpr std::string_view kCopied = "✓ Copied";
inline constexpr std::string_view kCopy = "Copy";

// Puts the text on the clipboard and shows the feedback for 2 s after the last copy.
void copy_text(state::Desktop& desktop, std::string text, ui::Context<state::Desktop>& cx);
void end_copy_feedback(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// The copy button's label: "✓ Copied" while the feedback slot holds a task, else "Copy".
std::string_view copy_label(const state::Desktop& desktop);

// Sets the search notice and schedules its expiry 2.5 s from now.
void show_search_notice(state::Desktop& desktop, std::string text, ui::Context<state::Desktop>& cx);
// With a notice present: stamps it with now + 2.5 s and spawns its expiry task.
void schedule_notice_expiry(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// Removes the notice only when it still carries that expiry instant.
void expire_notice(state::Desktop& desktop, ui::Instant expires, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view_tasks

// The permissions editor's timed work: the 15 s time-outs of its ACL query and of its account
// lookup, and the fade of a highlighted access-table row. Each task holds the editor's generation
// and its request number, and its step re-checks them in the update instead of trusting
// cancellation alone.
#pragma once

#include <chrono>
#include <cstdint>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

namespace state = desktop::state;

inline constexpr auto kReplyTimeout = std::chrono::seconds(15);
inline constexpr auto kHighlightRound = std::chrono::milliseconds(16);
inline constexpr auto kHighlightFade = std::chrono::milliseconds(1600);
// The access table may never draw the row (scrolled away, editor hidden): without a first
// paint by then the highlight is given up rather than polled for as long as the editor is open.
inline constexpr auto kHighlightPaintWait = std::chrono::seconds(5);

inline constexpr std::string_view kLookupTimedOut =
    "Account lookup timed out. Your draft is retained; wait for the earlier reply or reconnect "
    "before resolving again.";

// The open editor when the step may act on it: the permissions editor, of this generation, not
// detached, its origin still current.
state::AclEditor* editor_for(state::Desktop& desktop, std::uint64_t generation);

// Gives the query up when it still waits under `query`; notifies in every case.
void expire_acl_query(state::Desktop& desktop, std::uint64_t generation, std::uint64_t query,
                      ui::Context<state::Desktop>& cx);
void expire_account_lookup(state::Desktop& desktop, std::uint64_t generation, std::uint64_t lookup,
                           ui::Context<state::Desktop>& cx);

enum class Fade { Continue, Stop };
// One round of the fade; `started` is when the highlight was set. Notifies only when the drawn
// fade changes (after the first paint, and when the highlight goes).
Fade highlight_fade_step(state::Desktop& desktop, std::uint64_t generation, ui::Instant started,
                         ui::Context<state::Desktop>& cx);

ui::Task<void> query_timeout_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  std::uint64_t generation, std::uint64_t query);
ui::Task<void> lookup_timeout_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                   std::uint64_t generation, std::uint64_t lookup);
ui::Task<void> highlight_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                              std::uint64_t generation, ui::Instant started);

// Arming, as the editor's request paths call it: each kind has its own slot, and arming one
// never touches the other.
void arm_query_timeout(state::Desktop& desktop, std::uint64_t query,
                       ui::Context<state::Desktop>& cx);
void arm_lookup_timeout(state::Desktop& desktop, std::uint64_t lookup, std::string account_text,
                        ui::Context<state::Desktop>& cx);
// Sets the highlight with no first paint yet and starts its fade, replacing an earlier one.
void start_highlight(state::Desktop& desktop, state::AccessHighlight highlight,
                     ui::Context<state::Desktop>& cx);

}  // namespace marvek::acl_editor

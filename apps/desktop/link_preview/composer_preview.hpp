#pragma once

// The composer's link-preview hook: after every change that can touch the preview it feeds the
// draft to the draft previews, hands a due fetch to the fetcher, keeps one timer for the next due
// fetch and decodes one thumbnail at a time. UI thread only; it never fetches or decodes there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link_preview/preview_state.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::link_preview {

// Milliseconds since an instant taken once per process at first use, saturating, 0 for a
// reading before it. Tests put their own clock in (an empty one restores the real one).
std::uint64_t monotonic_now_ms();
void replace_monotonic_clock(std::function<std::uint64_t()> clock);

// Present only for a candidate whose preview is a ready card with a thumbnail.
std::optional<ComposerPreviewSnapshot> composer_preview_snapshot(const draft::DraftPreviews& state);
bool preview_eq(const ComposerPreviewSnapshot& a, const ComposerPreviewSnapshot& b);

void refresh_composer_preview(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// The start timer's run: the flag cleared, the hook again, a new frame.
void on_start_timer(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
// A finished decoding (no picture when it failed). Taken only for the snapshot in decoding; shown
// only while that is still the current snapshot, else the newer one is decoded.
void accept_decoded_thumbnail(state::Desktop& desktop, const ComposerPreviewSnapshot& snapshot,
                              std::shared_ptr<const ui::Image> picture,
                              ui::Context<state::Desktop>& cx);

// The composer's retry and remove actions.
void retry_clicked(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
void remove_clicked(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// The texts the composer shows for the candidate's preview, none for Idle and Off. A card shows
// its title (its site when the title is empty) over its site and description.
struct PreviewNotice {
  std::string title;
  std::string detail;
  friend bool operator==(const PreviewNotice&, const PreviewNotice&) = default;
};
std::optional<PreviewNotice> preview_notice(const draft::SlotState& state);

// Puts in the runtime's fetcher and the decoder when none was given.
void install_composer_preview(state::Desktop& desktop);

}  // namespace marvek::desktop::link_preview

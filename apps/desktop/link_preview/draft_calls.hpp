#pragma once

// The client model's side of the draft previews, on the Desktop that holds them: building the
// draft's candidate from the composer text and the selected conversation, re-checking it, the
// preview mode, the card a sent message may carry, a finished fetch, and the runtime's fetcher.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "client/chat/sending.hpp"
#include "client/native/handle.hpp"
#include "client/native/records.hpp"
#include "link_preview/preview_state.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::link_preview {

// Editing, an over-long text or no selected conversation clears the candidate. Otherwise the
// first web link of the text is the candidate's link, unless it still ends the text (it may be
// being typed) and the text was not pasted and the link is not the stored one, or the URL
// policy refuses it. Aborts what must be aborted.
void update_draft_candidate(state::Desktop& desktop, std::string_view text, bool pasted,
                            bool attachments, bool editing, std::uint64_t now_ms);
// Whether the selected conversation has attachments waiting, as the send reads them.
bool selected_has_attachments(const state::Desktop& desktop);
// Clears the candidate when the selected conversation is no longer its conversation.
void recheck_draft_candidate(state::Desktop& desktop, bool attachments, std::uint64_t now_ms);
// The `link_previews` setting (0 off, 1 direct); nothing when it is the stored mode.
void set_link_preview_mode(draft::DraftPreviews& state, std::uint8_t mode, std::uint64_t now_ms);

// The slot a message being sent may take its card from, and that card.
struct ReadySlot {
  draft::DraftKey key;
  std::uint64_t touch = 0;
  std::uint64_t generation = 0;
};
std::optional<ReadySlot> ready_preview_slot(const draft::DraftPreviews& state);
std::optional<::marvek::link_preview::card::LinkPreviewCard> ready_preview_card(
    const draft::DraftPreviews& state);
// The ready card with the draft it was made for, as the client model's send takes it.
std::optional<client::chat::ComposedPreview> ready_composed_preview(
    const draft::DraftPreviews& state);

// A fetch the runtime finished.
void apply_preview_ready(state::Desktop& desktop, client::native::PreviewReady&& ready,
                         std::uint64_t now_ms);

// The client runtime's link-preview slot as the draft's fetcher.
std::unique_ptr<draft::PreviewFetcher> runtime_fetcher(client::native::ClientHandle handle);

}  // namespace marvek::desktop::link_preview

/*
 * Turns the composer's text and the selected conversation into a draft candidate, and hands a
 * finished preview card out again for sending. The shared state is the `DraftPreviews` inside the
 * Desktop's `composer_preview`. Candidate changes go through `update`, which passes what the draft
 * module returns straight on to `abort_fetches`. A finished fetch first has the candidate checked
 * again, then lands in the same state. The `ready_*` functions read that state without changing
 * it, and each later one builds on the one before.
 */
#include "link_preview/draft_calls.hpp"

#include <limits>
#include <utility>

#include "client/preview/context.hpp"
#include "legacy-html/lib.hpp"
#include "link-preview/policy/policy.hpp"

namespace marvek::desktop::link_preview {

namespace {

namespace model = client::client;
namespace card = ::marvek::link_preview::card;

// The conversation allows previews when its messages may carry HTML.
constexpr std::uint8_t kHtmlMode = 255;

bool has_web_scheme(std::string_view link) {
  const auto lowered_prefix = [&](std::string_view prefix) {
    if (link.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = link[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) != prefix[i]) {
        return false;
      }
    }
    return true;
  };
  return lowered_prefix("https://") || lowered_prefix("http://");
}

// The fields are filled by position, so their order must follow `DraftKey`'s members. The
// context's generation is left out: the candidate carries it separately, and a check for the same
// conversation has to compare both.
draft::DraftKey key_of(const model::PreviewContext& ctx) {
  return {ctx.peer,
          ctx.server_id,
          ctx.server_key_id,
          ctx.description_version,
          ctx.own_session,
          ctx.own_authority,
          static_cast<std::uint32_t>(ctx.conversation)};
}

// Attachments win over the conversation's mode. Without them a mode other than 255 is itself the
// reason code: mode 3 gives reason 3.
std::uint8_t reason_of(const model::PreviewContext& ctx, bool attachments) {
  if (attachments) return draft::kAttachmentsReason;
  return ctx.mode == kHtmlMode ? draft::kNoReason : ctx.mode;
}

// The fetch pipeline's kind for a page that yields no card.
constexpr std::uint8_t kNoCard = 0;

// The candidate is taken by value, so a caller may pass `state.candidate` itself: the copy stays
// valid while the state is rewritten.
void update(draft::DraftPreviews& state, std::optional<draft::DraftCandidate> candidate,
            std::uint64_t now_ms) {
  draft::abort_fetches(state, draft::update_candidate(state, std::move(candidate), now_ms));
}

class RuntimeFetcher final : public draft::PreviewFetcher {
 public:
  explicit RuntimeFetcher(client::native::ClientHandle handle) : handle_(std::move(handle)) {}
  // The mode is reduced to on or off for the runtime. A refusal comes back as its error code in
  // the same byte that otherwise holds `kStarted`.
  std::uint8_t start(std::uint8_t mode, const draft::FetchRequest& request) override {
    client::native::PreviewRequest wanted{request.id, request.key.server_id,
                                          request.url.serialize()};
    auto started = handle_.set_preview_target(mode != draft::kModeOff, std::move(wanted));
    if (!started) return static_cast<std::uint8_t>(started.error());
    return draft::kStarted;
  }
  void cancel(std::uint64_t id) override { (void)handle_.clear_preview_target(id); }

 private:
  client::native::ClientHandle handle_;
};

}  // namespace

void update_draft_candidate(state::Desktop& desktop, std::string_view text, bool pasted,
                            bool attachments, bool editing, std::uint64_t now_ms) {
  draft::DraftPreviews& state = desktop.composer_preview.draft;
  const auto ctx = model::preview_context(desktop.client);
  // The limit counts bytes, and a text of exactly `kMaxDraftText` still passes.
  if (editing || text.size() > draft::kMaxDraftText || !ctx) {
    update(state, std::nullopt, now_ms);
    return;
  }
  draft::DraftCandidate candidate;
  candidate.key = key_of(*ctx);
  candidate.text = std::string(text);
  candidate.context = ctx->generation;
  candidate.reason = reason_of(*ctx, attachments);
  // This points into the state, so it must be used before `update` below replaces the candidate.
  const std::optional<std::string>* stored = state.candidate ? &state.candidate->link : nullptr;
  for (const auto& range : legacy_html::find_links(text)) {
    const std::string_view link = text.substr(range.start, range.end - range.start);
    // A link with another scheme is skipped without ending the search, so a later web link can
    // still be chosen.
    if (!has_web_scheme(link)) continue;
    // Only the first web link counts; one that still ends the text may be half typed.
    const bool settled =
        range.end != text.size() || pasted || (stored != nullptr && *stored && **stored == link);
    if (settled && ::marvek::link_preview::policy::validate_url(link)) {
      candidate.link = std::string(link);
    }
    // Stops even when the link was unsettled or refused: the candidate then has no link, and a
    // second link is not tried in its place.
    break;
  }
  update(state, std::move(candidate), now_ms);
}

bool selected_has_attachments(const state::Desktop& desktop) {
  // The list the Desktop keeps for the selected conversation.
  const ComposerPreview& preview = desktop.composer_preview;
  // A callback that is set replaces the Desktop's own list entirely.
  if (preview.pending_attachments) return preview.pending_attachments(desktop);
  if (!desktop.client.selected_server) return false;
  const auto listed = desktop.composer_attachments.find(
      {*desktop.client.selected_server, desktop.client.selected_conversation});
  return listed != desktop.composer_attachments.end() && !listed->second.empty();
}

void recheck_draft_candidate(state::Desktop& desktop, bool attachments, std::uint64_t now_ms) {
  draft::DraftPreviews& state = desktop.composer_preview.draft;
  if (!state.candidate) return;
  const auto ctx = model::preview_context(desktop.client);
  // The text is not compared, just what depends on the conversation and its attachments. Adding a
  // first attachment changes the reason and so clears the candidate too.
  if (ctx && key_of(*ctx) == state.candidate->key && ctx->generation == state.candidate->context &&
      reason_of(*ctx, attachments) == state.candidate->reason) {
    return;
  }
  update(state, std::nullopt, now_ms);
}

void set_link_preview_mode(draft::DraftPreviews& state, std::uint8_t mode, std::uint64_t now_ms) {
  // `mode_set` lets the first call through even when the mode equals the field's initial value.
  if (state.mode_set && state.mode == mode) return;
  state.mode_set = true;
  state.mode = mode;
  draft::bump_revision(state);
  // Incrementing the maximum would wrap to 0 and repeat generations that were already handed out
  // in a `ReadySlot`, so the previews shut down instead.
  if (state.generation == std::numeric_limits<std::uint64_t>::max()) {
    draft::shut_down(state);
  } else {
    ++state.generation;
  }
  if (!state.shut_down) state.enabled = mode != draft::kModeOff;
  state.results.clear();
  std::vector<draft::PreviewEffect> effects;
  if (auto cancel = draft::cancel_current_fetch(state)) effects.emplace_back(*cancel);
  draft::abort_fetches(state, draft::apply_draft_effects(state, effects, now_ms));
  // Submits the stored candidate again, now that mode, generation and `enabled` have their new
  // values.
  update(state, state.candidate, now_ms);
}

// Stops at the first condition that fails. Finding a slot under the candidate's key is not enough:
// its context, text and URL must also be those of the current candidate.
std::optional<ReadySlot> ready_preview_slot(const draft::DraftPreviews& state) {
  if (!state.enabled || !state.candidate) return std::nullopt;
  const draft::DraftCandidate& candidate = *state.candidate;
  if (candidate.reason != draft::kNoReason || candidate.text.size() > draft::kMaxDraftText) {
    return std::nullopt;
  }
  const draft::PreviewSlot* slot = draft::find_slot(state, candidate.key);
  if (slot == nullptr || slot->removed || !candidate.link) return std::nullopt;
  const auto* ready = std::get_if<draft::state::Ready>(&slot->slot_state);
  if (ready == nullptr || slot->context != candidate.context || slot->text != candidate.text) {
    return std::nullopt;
  }
  // The URL is derived again from the text and compared in serialized form with the one the slot
  // holds.
  const auto url = draft::validated_link_in_text(candidate.text, candidate.link);
  if (!url || !slot->url || url->serialize() != slot->url->serialize()) return std::nullopt;
  if (!card::matches_normalized_url(ready->card.url, *candidate.link)) return std::nullopt;
  return ReadySlot{slot->key, slot->touch, state.generation};
}

std::optional<card::LinkPreviewCard> ready_preview_card(const draft::DraftPreviews& state) {
  if (!ready_preview_slot(state)) return std::nullopt;
  // The dereferences and `std::get` rely on the check above, which proved that the candidate and a
  // `Ready` slot exist; nothing changes the state in between.
  const draft::PreviewSlot* slot = draft::find_slot(state, state.candidate->key);
  return std::get<draft::state::Ready>(slot->slot_state).card;
}

std::optional<client::chat::ComposedPreview> ready_composed_preview(
    const draft::DraftPreviews& state) {
  auto card = ready_preview_card(state);
  if (!card) return std::nullopt;
  const draft::DraftCandidate& candidate = *state.candidate;
  // `key_of` stored the conversation as unsigned 32 bits; the cast restores the sign, so
  // 4294967294 becomes -2 again.
  return client::chat::ComposedPreview{candidate.key.server_id,
                                       static_cast<std::int32_t>(candidate.key.conversation),
                                       candidate.text, *candidate.link, std::move(*card)};
}

void apply_preview_ready(state::Desktop& desktop, client::native::PreviewReady&& ready,
                         std::uint64_t now_ms) {
  namespace outcome = client::native::preview_outcome;
  // A fetch made for a candidate the selection has left since must not land on its slot.
  recheck_draft_candidate(desktop, selected_has_attachments(desktop), now_ms);
  // This failure stands when the outcome is neither a card nor a reported failure.
  draft::FetchOutcome result = draft::Failure{kNoCard};
  if (auto* c = std::get_if<outcome::Card>(&ready.outcome)) {
    result = std::move(c->card);
  } else if (const auto* failed = std::get_if<outcome::Failed>(&ready.outcome)) {
    result = draft::Failure{failed->kind};
  }
  draft::apply_fetch_result(desktop.composer_preview.draft, ready.number, std::move(result),
                            now_ms);
}

std::unique_ptr<draft::PreviewFetcher> runtime_fetcher(client::native::ClientHandle handle) {
  return std::make_unique<RuntimeFetcher>(std::move(handle));
}

}  // namespace marvek::desktop::link_preview

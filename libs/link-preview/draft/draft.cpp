/*
 * Turns composer events into slot states and at most one wanted fetch. update_candidate and
 * rescan_candidate pass the draft to refresh_slot, which answers its slot from the stored results
 * or asks for a fetch, and returns effects instead of calling the fetcher. Those effects must go
 * through apply_draft_effects, which schedules the start and gives back the ids to abort.
 * current_fetch names the fetch a slot waits for, in_flight the one handed to the fetcher;
 * apply_fetch_result uses an outcome only when both match its id.
 */
#include "link-preview/draft/draft.hpp"

#include <algorithm>
#include <iterator>

#include "core/links.hpp"
#include "link-preview/policy/policy.hpp"

namespace marvek::link_preview::draft {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool same_url(const std::optional<core::url::Url>& a, const std::optional<core::url::Url>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->serialize() == b->serialize();
}

bool fetching_current(const DraftPreviews& state, const PreviewSlot& slot) {
  const auto* fetching = std::get_if<state::Fetching>(&slot.slot_state);
  return fetching != nullptr && state.current_fetch && fetching->id == *state.current_fetch;
}

// Must run before the slot is erased or its slot_state overwritten, since the fetch is recognised
// by the id stored there.
void cancel_if_fetching(DraftPreviews& state, const PreviewSlot& slot,
                        std::vector<PreviewEffect>& effects) {
  if (!fetching_current(state, slot)) return;
  if (auto cancel = cancel_current_fetch(state)) effects.emplace_back(*cancel);
}

// The next touch number; none when the counter is exhausted, which shuts the state down.
std::optional<std::uint64_t> next_touch(DraftPreviews& state) {
  if (state.touch_counter == kMax) {
    shut_down(state);
    return std::nullopt;
  }
  return ++state.touch_counter;
}

// At the maximum the state shuts down instead of wrapping around to ids that older fetches had.
std::optional<std::uint64_t> next_fetch_id(DraftPreviews& state) {
  if (state.last_fetch_id == kMax) {
    shut_down(state);
    return std::nullopt;
  }
  return ++state.last_fetch_id;
}

std::size_t text_bytes(const std::deque<PreviewSlot>& slots) {
  std::size_t total = 0;
  for (const auto& slot : slots) total += slot.text.size();
  return total;
}

std::size_t result_size(const CachedResult& result) {
  std::size_t size = result.url.size();
  if (const auto* card = std::get_if<card::LinkPreviewCard>(&result.outcome)) {
    size += card->url.size() + card->site.size() + card->title.size() + card->description.size();
    if (card->image) size += card->image->bytes.size() + card->image->alt.size();
  }
  return size;
}

// A stored time ahead of now_ms counts as age 0, since the unsigned difference would wrap around.
// A failure stored at 1,000 is expired from 121,000 on.
bool expired(const CachedResult& result, std::uint64_t now_ms) {
  const std::uint64_t age = result.stored_ms > now_ms ? 0 : now_ms - result.stored_ms;
  const bool failure = std::holds_alternative<Failure>(result.outcome);
  return age >= (failure ? kFailureLifetimeMs : kCardLifetimeMs);
}

PreviewSlot* slot_with_key(DraftPreviews& state, const DraftKey& key) {
  const auto it = std::ranges::find(state.slots, key, &PreviewSlot::key);
  return it == state.slots.end() ? nullptr : &*it;
}

// Takes the slot's state from a stored result for its URL, or asks for a fetch.
void answer_or_fetch(DraftPreviews& state, PreviewSlot& slot, const DraftCandidate& candidate,
                     std::uint64_t now_ms, std::vector<PreviewEffect>& effects) {
  std::erase_if(state.results, [&](const CachedResult& r) { return expired(r, now_ms); });
  const std::string url_text = slot.url->serialize();
  const auto hit = std::ranges::find(state.results, url_text, &CachedResult::url);
  if (hit != state.results.end()) {
    // A hit moves to the back, away from the end where apply_fetch_result evicts. stored_ms stays
    // as it was, so repeated use does not extend the lifetime.
    CachedResult result = std::move(*hit);
    state.results.erase(hit);
    if (const auto* card = std::get_if<card::LinkPreviewCard>(&result.outcome)) {
      slot.slot_state = state::Ready{*card};
    } else {
      slot.slot_state = state::FetchFailed{std::get<Failure>(result.outcome).kind};
    }
    state.results.push_back(std::move(result));
    return;
  }
  // Only one fetch is wanted at a time: the slot that waited for the former one falls back to
  // Idle.
  if (auto cancel = cancel_current_fetch(state)) effects.emplace_back(*cancel);
  const auto id = next_fetch_id(state);
  if (!id) {
    slot.slot_state = state::FetchFailed{kFailureInternal};
    return;
  }
  state.current_fetch = *id;
  effects.emplace_back(
      effect::Fetch{FetchRequest{slot.key, *slot.url, *id, candidate.context, state.generation}});
  slot.slot_state = state::Fetching{*id};
}

}  // namespace

void abort_fetches(DraftPreviews& state, const AbortIds& ids) {
  if (!state.fetcher) return;
  for (const std::uint64_t id : ids) state.fetcher->cancel(id);
}

void bump_revision(DraftPreviews& state) {
  if (state.revision != kMax) ++state.revision;
}

// Ends the wish for the fetch only: current_fetch is cleared and its slot becomes Idle, while
// pending_start and in_flight stay until the caller passes the returned Cancel to
// apply_draft_effects.
std::optional<effect::Cancel> cancel_current_fetch(DraftPreviews& state) {
  if (!state.current_fetch) return std::nullopt;
  const std::uint64_t id = *std::exchange(state.current_fetch, std::nullopt);
  for (auto& slot : state.slots) {
    const auto* fetching = std::get_if<state::Fetching>(&slot.slot_state);
    if (fetching != nullptr && fetching->id == id) slot.slot_state = state::Idle{};
  }
  return effect::Cancel{id};
}

// Leaves in_flight set, so a late result still clears it in apply_fetch_result but changes no
// slot. Slots that were removed stay Removed.
void shut_down(DraftPreviews& state) {
  state.enabled = false;
  state.shut_down = true;
  state.current_fetch.reset();
  // A start still waiting would hand a fetch over after the state has closed.
  state.pending_start.reset();
  state.results.clear();
  for (auto& slot : state.slots) {
    if (!std::holds_alternative<state::Removed>(slot.slot_state)) slot.slot_state = state::Off{};
  }
}

// The link must occur in the text byte for byte. An oversized text gives no URL, even when the
// link is in it.
std::optional<core::url::Url> validated_link_in_text(std::string_view text,
                                                     const std::optional<std::string>& link) {
  if (!link || text.size() > kMaxDraftText) return std::nullopt;
  if (text.find(*link) == std::string_view::npos) return std::nullopt;
  auto url = policy::validate_url(*link);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// Brings the candidate's slot up to date. Order matters: the old fields are compared first, then
// overwritten, and the new state is chosen last.
std::vector<PreviewEffect> refresh_slot(DraftPreviews& state, const DraftCandidate& candidate,
                                        std::uint64_t now_ms) {
  std::vector<PreviewEffect> effects;
  if (state.shut_down) return effects;
  const auto url = validated_link_in_text(candidate.text, candidate.link);

  const auto found = std::ranges::find(state.slots, candidate.key, &PreviewSlot::key);
  if (found != state.slots.end()) {
    // Moving the slot to the back keeps the least recently refreshed one at the front, where slots
    // are evicted.
    PreviewSlot moved = std::move(*found);
    state.slots.erase(found);
    state.slots.push_back(std::move(moved));
  } else {
    const auto touch = next_touch(state);
    if (!touch) return effects;
    if (state.slots.size() >= kMaxSlots) {
      cancel_if_fetching(state, state.slots.front(), effects);
      state.slots.pop_front();
    }
    PreviewSlot fresh;
    fresh.key = candidate.key;
    fresh.slot_state = state::Idle{};
    fresh.touch = *touch;
    fresh.context = candidate.context;
    state.slots.push_back(std::move(fresh));
  }

  PreviewSlot& slot = state.slots.back();
  // A difference takes a new touch, so the old number fails is_current_slot. With touch_counter at
  // 0, a new slot gets touch 1 on creation and 2 here when the draft has text.
  const bool changed = slot.context != candidate.context || slot.text != candidate.text ||
                       !same_url(slot.url, url) || slot.reason != candidate.reason;
  if (changed) {
    const auto touch = next_touch(state);
    if (!touch) return effects;
    slot.touch = *touch;
  }
  // An edit that leaves URL and context alone keeps a running fetch or a card. Only a new URL
  // forgets a removal; after a mere context change the slot can return to Removed below.
  const bool url_changed = !same_url(slot.url, url);
  if (url_changed || slot.context != candidate.context) {
    cancel_if_fetching(state, slot, effects);
    if (url_changed) slot.removed = false;
    slot.slot_state = state::Idle{};
    slot.url = url;
    slot.context = candidate.context;
  }
  const bool storable = !candidate.text.empty() && candidate.text.size() <= kMaxDraftText;
  slot.text = storable ? candidate.text : std::string();
  slot.reason = candidate.reason;

  if (state.enabled && candidate.reason == kNoReason && slot.url) {
    if (slot.removed) {
      cancel_if_fetching(state, slot, effects);
      slot.slot_state = state::Removed{};
    } else if (!std::holds_alternative<state::Fetching>(slot.slot_state) &&
               !std::holds_alternative<state::Ready>(slot.slot_state) &&
               !std::holds_alternative<state::FetchFailed>(slot.slot_state)) {
      // Idle, Off and Disallowed slots get here. One that is Fetching, Ready or FetchFailed keeps
      // its state, so a failure is not retried on each edit.
      answer_or_fetch(state, slot, candidate, now_ms, effects);
    }
  } else {
    cancel_if_fetching(state, slot, effects);
    if (!state.enabled) {
      slot.slot_state = state::Off{};
    } else if (candidate.reason != kNoReason && slot.url) {
      slot.slot_state = state::Disallowed{candidate.reason};
    } else {
      slot.slot_state = state::Idle{};
    }
  }

  // The newest slot is never evicted for its text.
  while (state.slots.size() > 1 && text_bytes(state.slots) > kMaxStoredBytes) {
    // Four drafts of 262,144 bytes make exactly 1,048,576 and all stay; a fifth slot with any text
    // evicts the front one.
    cancel_if_fetching(state, state.slots.front(), effects);
    state.slots.pop_front();
  }
  return effects;
}

// A fetch still waiting in pending_start is dropped without telling the fetcher; only a cancelled
// id that is in_flight is returned. in_flight is cleared at once, so a late result with that id is
// ignored.
AbortIds apply_draft_effects(DraftPreviews& state, const std::vector<PreviewEffect>& effects,
                             std::uint64_t now_ms) {
  AbortIds ids;
  for (const auto& e : effects) {
    if (const auto* cancel = std::get_if<effect::Cancel>(&e)) {
      if (state.pending_start && state.pending_start->id == cancel->id) state.pending_start.reset();
      if (state.in_flight == cancel->id) {
        state.in_flight.reset();
        ids.push_back(cancel->id);
      }
    } else {
      state.pending_start = std::get<effect::Fetch>(e).request;
      // Each new request starts the delay again: asked for at 1,000 it is due at 1,750. Close to
      // the maximum the time stays at kMax instead of wrapping around.
      state.start_at = now_ms > kMax - kStartDelayMs ? kMax : now_ms + kStartDelayMs;
    }
  }
  return ids;
}

AbortIds update_candidate(DraftPreviews& state, std::optional<DraftCandidate> candidate,
                          std::uint64_t now_ms) {
  AbortIds ids;
  // The text is not compared: typing around the same link leaves the running fetch alone. Two
  // absent candidates do not count as the same, so they still bump the revision.
  const bool same = state.candidate && candidate && state.candidate->key == candidate->key &&
                    state.candidate->context == candidate->context &&
                    state.candidate->link == candidate->link &&
                    state.candidate->reason == candidate->reason;
  if (!same) {
    std::vector<PreviewEffect> effects;
    if (auto cancel = cancel_current_fetch(state)) effects.emplace_back(*cancel);
    ids = apply_draft_effects(state, effects, now_ms);
    bump_revision(state);
  }
  state.candidate = std::move(candidate);
  // Without a candidate the slots are kept, so a draft that comes back can find its card or
  // removal again.
  if (state.candidate) {
    const DraftCandidate current = *state.candidate;
    const AbortIds more = apply_draft_effects(state, refresh_slot(state, current, now_ms), now_ms);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return ids;
}

// Undoes a removal or clears a failure by setting the slot to Idle, then leaves the rest to
// refresh_slot. In other states it is a plain refresh.
void rescan_candidate(DraftPreviews& state, std::uint64_t now_ms) {
  if (!state.candidate) return;
  const DraftCandidate candidate = *state.candidate;
  if (std::holds_alternative<state::Removed>(find_candidate_state(state, candidate))) {
    const auto it = std::ranges::find_if(
        state.slots, [&](const PreviewSlot& s) { return s.key == candidate.key && s.removed; });
    if (it != state.slots.end()) {
      if (const auto touch = next_touch(state)) {
        it->touch = *touch;
        it->removed = false;
        if (std::holds_alternative<state::Removed>(it->slot_state)) it->slot_state = state::Idle{};
      }
    }
  } else if (const auto url = validated_link_in_text(candidate.text, candidate.link)) {
    const std::string url_text = url->serialize();
    const auto it = std::ranges::find_if(state.slots, [&](const PreviewSlot& s) {
      return s.key == candidate.key && s.context == candidate.context && s.url &&
             s.url->serialize() == url_text &&
             std::holds_alternative<state::FetchFailed>(s.slot_state);
    });
    if (it != state.slots.end()) {
      if (const auto touch = next_touch(state)) {
        it->touch = *touch;
        it->slot_state = state::Idle{};
        // Without this the refresh below would answer with the stored failure until its 120,000 ms
        // are over.
        std::erase_if(state.results, [&](const CachedResult& r) {
          return r.url == url_text && std::holds_alternative<Failure>(r.outcome);
        });
      }
    }
  }
  const auto effects = refresh_slot(state, candidate, now_ms);
  bump_revision(state);
  abort_fetches(state, apply_draft_effects(state, effects, now_ms));
}

void close_candidate(DraftPreviews& state, std::uint64_t now_ms) {
  if (!state.candidate) return;
  std::vector<PreviewEffect> effects;
  PreviewSlot* slot = slot_with_key(state, state.candidate->key);
  if (slot != nullptr && slot->url) {
    if (const auto touch = next_touch(state)) {
      slot->touch = *touch;
      cancel_if_fetching(state, *slot, effects);
      // The flag outlasts slot_state: switching previews off replaces Removed with Off, and the
      // flag lets a refresh restore it once they are on again.
      slot->removed = true;
      slot->slot_state = state::Removed{};
    }
  }
  bump_revision(state);
  abort_fetches(state, apply_draft_effects(state, effects, now_ms));
}

void apply_fetch_result(DraftPreviews& state, std::uint64_t id, FetchOutcome outcome,
                        std::uint64_t now_ms) {
  if (state.in_flight != id) return;
  state.in_flight.reset();
  // in_flight is free again even when no slot waits for the result, as after shut_down.
  if (state.current_fetch != id) return;
  state.current_fetch.reset();
  const auto it = std::ranges::find_if(state.slots, [&](const PreviewSlot& s) {
    const auto* fetching = std::get_if<state::Fetching>(&s.slot_state);
    return fetching != nullptr && fetching->id == id;
  });
  if (it == state.slots.end()) return;
  PreviewSlot& slot = *it;
  if (!slot.url) {
    slot.slot_state = state::Idle{};
    bump_revision(state);
    return;
  }
  const std::string url_text = slot.url->serialize();
  if (const auto* card = std::get_if<card::LinkPreviewCard>(&outcome)) {
    // The card must be for the slot's URL in normalised form. `outcome` is read afresh below
    // because this assignment destroys the card the pointer refers to.
    const auto normal = core::links::normalize_url(url_text);
    if (!normal || normal->serialize() != card->url) outcome = Failure{kFailureInternal};
  }
  if (const auto* card = std::get_if<card::LinkPreviewCard>(&outcome)) {
    slot.slot_state = state::Ready{*card};
  } else {
    slot.slot_state = state::FetchFailed{std::get<Failure>(outcome).kind};
  }

  std::erase_if(state.results, [&](const CachedResult& r) { return r.url == url_text; });
  CachedResult result{url_text, std::move(outcome), now_ms};
  // An outcome too large to store is still shown by the slot. As a stored one fits by itself, the
  // loop below drops only older ones.
  if (result_size(result) <= kMaxStoredBytes) {
    state.results.push_back(std::move(result));
    const auto total = [&] {
      std::size_t sum = 0;
      for (const auto& r : state.results) sum += result_size(r);
      return sum;
    };
    while (state.results.size() > kMaxResults || total() > kMaxStoredBytes) {
      state.results.pop_front();
    }
  }
  bump_revision(state);
}

bool is_current_slot(const DraftPreviews& state, const DraftKey& key, std::uint64_t touch,
                     std::uint64_t generation) {
  if (state.shut_down || state.generation != generation) return false;
  return std::ranges::any_of(
      state.slots, [&](const PreviewSlot& s) { return s.key == key && s.touch == touch; });
}

void drop_sent_slot(DraftPreviews& state, const DraftKey& key, std::uint64_t touch,
                    std::uint64_t generation, std::uint64_t now_ms) {
  if (!is_current_slot(state, key, touch, generation)) return;
  const auto it = std::ranges::find_if(
      state.slots, [&](const PreviewSlot& s) { return s.key == key && s.touch == touch; });
  // Read before the erase, which invalidates `it`. cancel_current_fetch works without the slot, as
  // it needs only current_fetch.
  const bool was_fetching = fetching_current(state, *it);
  state.slots.erase(it);
  std::vector<PreviewEffect> effects;
  if (was_fetching) {
    if (auto cancel = cancel_current_fetch(state)) effects.emplace_back(*cancel);
  }
  abort_fetches(state, apply_draft_effects(state, effects, now_ms));
  bump_revision(state);
}

SlotState find_candidate_state(const DraftPreviews& state, const DraftCandidate& candidate) {
  if (const PreviewSlot* slot = find_slot(state, candidate.key)) return slot->slot_state;
  if (!state.enabled) return state::Off{};
  return state::Idle{};
}

const PreviewSlot* find_slot(const DraftPreviews& state, const DraftKey& key) {
  const auto it = std::ranges::find(state.slots, key, &PreviewSlot::key);
  return it == state.slots.end() ? nullptr : &*it;
}

}  // namespace marvek::link_preview::draft

namespace marvek::link_preview::card {

// card_url is compared as it stands, only the link is normalised; a link that cannot be normalised
// never matches.
bool matches_normalized_url(std::string_view card_url, std::string_view link) {
  const auto normal = core::links::normalize_url(link);
  return normal && normal->serialize() == card_url;
}

}  // namespace marvek::link_preview::card

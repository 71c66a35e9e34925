/*
 * Records withdrawals in the preview draft, replaces its candidate and sets the time of its next
 * refresh. Both kinds of change pass through apply_draft_effects, which counts the delay afresh
 * from the time it is given.
 */
#include "client/preview/draft.hpp"

#include <algorithm>
#include <utility>

#include "core/links.hpp"

namespace marvek::client::preview {

namespace {
constexpr std::uint64_t kRefreshDelayMs = 750;
}

std::vector<std::uint64_t> apply_draft_effects(client::PreviewDraft& draft,
                                               const std::vector<DraftEffect>& effects,
                                               std::uint64_t now_ms) {
  std::vector<std::uint64_t> out;
  for (const auto& effect : effects) {
    draft.withdrawn.push_back(effect.withdraw);
    std::erase(draft.fetching, effect.withdraw);
    out.push_back(effect.withdraw);
  }
  // Set even when there are no effects; update_candidate relies on this. A change at 1000 gives
  // 1750.
  draft.refresh_at = now_ms + kRefreshDelayMs;
  return out;
}

std::vector<std::uint64_t> update_candidate(client::PreviewDraft& draft,
                                            std::optional<client::PreviewCandidate> candidate,
                                            std::uint64_t now_ms) {
  // An equal candidate leaves refresh_at alone, so rescanning an unchanged draft does not postpone
  // the refresh.
  if (draft.candidate == candidate) return {};
  draft.candidate = std::move(candidate);
  return apply_draft_effects(draft, {}, now_ms);
}

bool check_link(std::string_view link) { return core::links::normalize_url(link).has_value(); }

}  // namespace marvek::client::preview

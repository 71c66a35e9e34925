#pragma once

// The composer's draft previews: for each conversation whose draft was seen, what its preview is
// (nothing, off, being fetched, a card, failed, removed, not possible), at most one fetch for all
// drafts together, handed to the fetcher only 750 ms after it was asked for, and a small cache of
// recent outcomes so that a link typed again is not fetched again. UI thread only; every
// operation takes the current time in milliseconds of the desktop's monotonic clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/url.hpp"
#include "link-preview/card/card.hpp"

namespace marvek::link_preview::draft {

inline constexpr std::size_t kMaxDraftText = 262'144;
inline constexpr std::size_t kMaxSlots = 64;
inline constexpr std::size_t kMaxResults = 16;
inline constexpr std::size_t kMaxStoredBytes = 1'048'576;
inline constexpr std::uint64_t kStartDelayMs = 750;
inline constexpr std::uint64_t kFailureLifetimeMs = 120'000;
inline constexpr std::uint64_t kCardLifetimeMs = 600'000;
// A candidate's reason when previews are possible; 3 when the draft has attachments.
inline constexpr std::uint8_t kNoReason = 255;
inline constexpr std::uint8_t kAttachmentsReason = 3;
// What the fetcher's start answers for a started fetch; any other value is a failure kind.
inline constexpr std::uint8_t kStarted = 255;
// The failure of a card for another URL, or of an exhausted id counter.
inline constexpr std::uint8_t kFailureInternal = 8;
// The fetcher's modes: the `link_previews` setting.
inline constexpr std::uint8_t kModeOff = 0;
inline constexpr std::uint8_t kModeDirect = 1;

// The conversation a draft belongs to, as the client model identifies it.
struct DraftKey {
  std::optional<std::pair<std::uint32_t, std::uint64_t>> peer;
  std::string server_id;
  std::string server_key;
  std::uint64_t description_version = 0;
  std::uint32_t own_session = 0;
  std::uint64_t own_authority = 0;
  std::uint32_t conversation = 0;
  friend bool operator==(const DraftKey&, const DraftKey&) = default;
};

struct DraftCandidate {
  DraftKey key;
  std::string text;
  std::optional<std::string> link;  // the link the client model chose in the text
  std::uint64_t context = 0;        // a slot whose context differs counts as changed
  std::uint8_t reason = kNoReason;
  friend bool operator==(const DraftCandidate&, const DraftCandidate&) = default;
};

// The states of a slot; the alternative's index is the status the composer shows.
namespace state {
struct Idle {};
struct Off {};
struct Fetching {
  std::uint64_t id = 0;
};
struct Ready {
  card::LinkPreviewCard card;
};
struct FetchFailed {
  std::uint8_t kind = 0;
};
struct Removed {};
struct Disallowed {
  std::uint8_t reason = 0;
};
}  // namespace state
using SlotState = std::variant<state::Idle, state::Off, state::Fetching, state::Ready,
                               state::FetchFailed, state::Removed, state::Disallowed>;

inline std::uint8_t status_of(const SlotState& s) { return static_cast<std::uint8_t>(s.index()); }

struct PreviewSlot {
  DraftKey key;
  std::string text;  // empty for an empty draft or one over kMaxDraftText
  std::optional<core::url::Url> url;
  SlotState slot_state;
  std::uint64_t touch = 0;
  std::uint64_t context = 0;
  bool removed = false;
  std::uint8_t reason = kNoReason;
};

struct FetchRequest {
  DraftKey key;
  core::url::Url url;
  std::uint64_t id = 0;
  std::uint64_t context = 0;
  std::uint64_t generation = 0;
};

struct Failure {
  std::uint8_t kind = 0;
};
using FetchOutcome = std::variant<card::LinkPreviewCard, Failure>;

struct CachedResult {
  std::string url;  // the validated URL's serialisation
  FetchOutcome outcome;
  std::uint64_t stored_ms = 0;
};

namespace effect {
struct Fetch {
  FetchRequest request;
};
struct Cancel {
  std::uint64_t id = 0;
};
}  // namespace effect
using PreviewEffect = std::variant<effect::Fetch, effect::Cancel>;

// Implemented by the client runtime. Neither call may block: they hand work to its tasks.
class PreviewFetcher {
 public:
  virtual ~PreviewFetcher() = default;
  // kStarted when the fetch runs, else its failure kind.
  virtual std::uint8_t start(std::uint8_t mode, const FetchRequest& request) = 0;
  // Aborts that fetch if it runs.
  virtual void cancel(std::uint64_t id) = 0;
};

struct DraftPreviews {
  std::optional<std::uint64_t> current_fetch;  // the one fetch wanted now
  std::deque<PreviewSlot> slots;               // oldest first
  std::deque<CachedResult> results;            // oldest first
  std::uint64_t generation = 0;
  std::uint64_t last_fetch_id = 0;
  std::uint64_t touch_counter = 0;
  bool enabled = false;
  bool shut_down = false;
  std::optional<std::uint64_t> in_flight;  // the id the fetcher was asked to start
  std::optional<DraftCandidate> candidate;
  std::optional<FetchRequest> pending_start;
  std::uint64_t start_at = 0;
  std::uint64_t revision = 0;  // saturating
  std::uint8_t mode = kModeOff;
  bool mode_set = false;  // whether a mode was ever given
  std::unique_ptr<PreviewFetcher> fetcher;
};

// Ids of in-flight fetches that must be aborted, in order.
using AbortIds = std::vector<std::uint64_t>;

// Calls the fetcher's cancel for each id, in order.
void abort_fetches(DraftPreviews& state, const AbortIds& ids);
void bump_revision(DraftPreviews& state);

std::optional<effect::Cancel> cancel_current_fetch(DraftPreviews& state);
void shut_down(DraftPreviews& state);
std::optional<core::url::Url> validated_link_in_text(std::string_view text,
                                                     const std::optional<std::string>& link);
std::vector<PreviewEffect> refresh_slot(DraftPreviews& state, const DraftCandidate& candidate,
                                        std::uint64_t now_ms);
AbortIds apply_draft_effects(DraftPreviews& state, const std::vector<PreviewEffect>& effects,
                             std::uint64_t now_ms);

// After every composer edit, selection change and setting change; the caller aborts the ids.
AbortIds update_candidate(DraftPreviews& state, std::optional<DraftCandidate> candidate,
                          std::uint64_t now_ms);
// The composer's retry and remove actions; they abort through the fetcher themselves.
void rescan_candidate(DraftPreviews& state, std::uint64_t now_ms);
void close_candidate(DraftPreviews& state, std::uint64_t now_ms);
// A finished fetch, or a start the fetcher refused.
void apply_fetch_result(DraftPreviews& state, std::uint64_t id, FetchOutcome outcome,
                        std::uint64_t now_ms);
bool is_current_slot(const DraftPreviews& state, const DraftKey& key, std::uint64_t touch,
                     std::uint64_t generation);
// A message composed with this slot's preview was handed over.
void drop_sent_slot(DraftPreviews& state, const DraftKey& key, std::uint64_t touch,
                    std::uint64_t generation, std::uint64_t now_ms);
// Without a slot for the candidate: Off when previews are disabled, else Idle.
SlotState find_candidate_state(const DraftPreviews& state, const DraftCandidate& candidate);
const PreviewSlot* find_slot(const DraftPreviews& state, const DraftKey& key);

}  // namespace marvek::link_preview::draft

namespace marvek::link_preview::card {
// Normalising the link text gives exactly the card's url.
bool matches_normalized_url(std::string_view card_url, std::string_view link);
}  // namespace marvek::link_preview::card

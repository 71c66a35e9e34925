/*
 * Drives the draft preview state by hand: times are plain millisecond arguments and the fetcher
 * only records ids, so no test sleeps or touches the network. A test feeds a candidate through
 * update_candidate, plays the hook by moving pending_start into in_flight, and hands a card or a
 * failure back through apply_fetch_result. Aborts surface in two ways, as ids returned to the
 * caller or as cancel calls on the fetcher, and each test looks at the way its path uses.
 */
#include "link-preview/draft/draft.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace marvek::link_preview::draft {
namespace {

// Kept outside the fetcher because the state owns the fetcher through a unique_ptr, while the
// tests still need to read what it recorded.
struct Calls {
  std::vector<std::uint64_t> started;
  std::vector<std::uint64_t> cancelled;
};

// Never delivers a result: a test decides when, and for which id, apply_fetch_result runs.
class RecordingFetcher : public PreviewFetcher {
 public:
  // Holds a reference, so the Calls object has to outlive the fetcher.
  explicit RecordingFetcher(Calls& calls) : calls_(calls) {}
  std::uint8_t start(std::uint8_t, const FetchRequest& request) override {
    calls_.started.push_back(request.id);
    return kStarted;
  }
  void cancel(std::uint64_t id) override { calls_.cancelled.push_back(id); }

 private:
  Calls& calls_;
};

// The conversation number is the one part that varies, so two keys from here differ exactly when
// their numbers do.
DraftKey key(std::uint32_t conversation) {
  DraftKey k;
  k.server_id = "server";
  k.server_key = "key";
  k.conversation = conversation;
  return k;
}

// The url decides whether the state accepts the card for the link it fetched; a card with another
// url ends as a failure.
card::LinkPreviewCard card_for(std::string url) {
  card::LinkPreviewCard c;
  c.url = std::move(url);
  c.site = "news.example.net";
  c.title = "A page";
  return c;
}

constexpr std::string_view kLinkA = "https://news.example.net/a";
constexpr std::string_view kLinkB = "https://news.example.net/b";

class Draft : public ::testing::Test {
 protected:
  Draft() {
    state_.enabled = true;
    state_.mode = kModeDirect;
    state_.fetcher = std::make_unique<RecordingFetcher>(calls_);
  }

  // An empty link gives a text without a link and leaves c.link unset. The context is the same in
  // all candidates, so it never accounts for a difference between two of them.
  DraftCandidate candidate(std::uint32_t conversation, std::string_view link,
                           std::uint8_t reason = kNoReason) {
    DraftCandidate c;
    c.key = key(conversation);
    c.text = link.empty() ? std::string("no link here") : "see " + std::string(link) + " now";
    if (!link.empty()) c.link = std::string(link);
    c.context = 7;
    c.reason = reason;
    return c;
  }
  // Returns the fetch ids the caller has to abort; an empty list means no started fetch was
  // replaced.
  AbortIds update(std::uint32_t conversation, std::string_view link, std::uint64_t now,
                  std::uint8_t reason = kNoReason) {
    return update_candidate(state_, candidate(conversation, link, reason), now);
  }
  // The numbers the tests expect: 0 idle, 1 off, 2 fetching (waiting or started), 3 card, 4
  // failed, 5 removed. The lookup uses the plain text and no reason, yet it still finds a slot
  // whose text was edited or that was stored with a reason.
  std::uint8_t status(std::uint32_t conversation, std::string_view link) {
    return status_of(find_candidate_state(state_, candidate(conversation, link)));
  }
  // What the hook does with a due start.
  std::uint64_t start_pending() {
    // Needs a pending start, since the optional is dereferenced without a check. The exchange
    // empties it, so the same request cannot be started twice.
    const FetchRequest request = *std::exchange(state_.pending_start, std::nullopt);
    state_.in_flight = request.id;
    state_.fetcher->start(state_.mode, request);
    return request.id;
  }

  // Declared before state_ and therefore destroyed after it, which keeps the fetcher's reference
  // valid for as long as the state owns the fetcher.
  Calls calls_;
  DraftPreviews state_;
};

TEST_F(Draft, AFetchWaitsItsDelayAndOnlyANewerLinkReplacesIt) {
  EXPECT_TRUE(update(1, kLinkA, 1000).empty());
  ASSERT_TRUE(state_.pending_start);
  EXPECT_EQ(state_.pending_start->id, 1U);
  EXPECT_EQ(state_.pending_start->url.serialize(), kLinkA);
  // The delay is 750 ms: 1000 + 750 = 1750, and for the replacing link below 1500 + 750 = 2250.
  EXPECT_EQ(state_.start_at, 1750U);
  EXPECT_EQ(status(1, kLinkA), 2);

  // Other words of the draft change: the same fetch, no new delay, a renewed touch number.
  const std::uint64_t touch = state_.slots.back().touch;
  auto more = candidate(1, kLinkA);
  more.text += " and more words";
  EXPECT_TRUE(update_candidate(state_, more, 1400).empty());
  EXPECT_EQ(state_.start_at, 1750U);
  EXPECT_EQ(state_.pending_start->id, 1U);
  EXPECT_GT(state_.slots.back().touch, touch);
  EXPECT_EQ(state_.slots.back().text, more.text);

  // A new link before the start: the first request is dropped, the new one waits anew.
  EXPECT_TRUE(update(1, kLinkB, 1500).empty());
  EXPECT_EQ(state_.pending_start->id, 2U);
  EXPECT_EQ(state_.start_at, 2250U);
  // current_fetch already names a request that is only waiting; in_flight is set once it starts.
  EXPECT_EQ(state_.current_fetch, 2U);

  // Once started, replacing the link aborts the in-flight fetch.
  EXPECT_EQ(start_pending(), 2U);
  EXPECT_EQ(update(1, kLinkA, 3000), AbortIds{2});
  EXPECT_EQ(state_.pending_start->id, 3U);
  EXPECT_FALSE(state_.in_flight);
  // Id 1 was replaced before its start and id 3 is still waiting, so the fetcher saw only id 2.
  EXPECT_EQ(calls_.started, std::vector<std::uint64_t>{2});
}

TEST_F(Draft, StoredCardsAndFailuresAnswerAgainUntilTheyExpire) {
  update(1, kLinkA, 0);
  apply_fetch_result(state_, start_pending(), card_for(std::string(kLinkA)), 1000);
  EXPECT_EQ(status(1, kLinkA), 3);

  // Another conversation with the same link: the stored card, no fetch.
  update(2, kLinkA, 600'999);
  EXPECT_EQ(status(2, kLinkA), 3);
  EXPECT_FALSE(state_.pending_start);
  // Ten minutes after it was stored the card is gone.
  update(3, kLinkA, 601'000);
  EXPECT_EQ(status(3, kLinkA), 2);

  // A failure is remembered for two minutes.
  update(4, kLinkB, 700'000);
  apply_fetch_result(state_, start_pending(), Failure{3}, 700'000);
  // 700,000 + 120,000 = 820,000, so this is the last millisecond at which the failure still
  // answers.
  update(5, kLinkB, 819'999);
  const auto failed = find_candidate_state(state_, candidate(5, kLinkB));
  ASSERT_TRUE(std::holds_alternative<state::FetchFailed>(failed));
  EXPECT_EQ(std::get<state::FetchFailed>(failed).kind, 3);
  update(6, kLinkB, 820'000);
  EXPECT_EQ(status(6, kLinkB), 2);
}

TEST_F(Draft, RetryForgetsTheFailureAndRemoveThenRetryAnswersFromTheResults) {
  update(1, kLinkA, 0);
  apply_fetch_result(state_, start_pending(), Failure{5}, 10);
  EXPECT_EQ(status(1, kLinkA), 4);
  const std::uint64_t revision = state_.revision;
  // Retry has to erase the stored failure first, otherwise the same link would be answered by it
  // again instead of being fetched.
  rescan_candidate(state_, 20);
  EXPECT_EQ(status(1, kLinkA), 2);
  EXPECT_GT(state_.revision, revision);
  EXPECT_TRUE(state_.results.empty());

  apply_fetch_result(state_, start_pending(), card_for(std::string(kLinkA)), 30);
  EXPECT_EQ(status(1, kLinkA), 3);
  close_candidate(state_, 40);
  EXPECT_EQ(status(1, kLinkA), 5);
  // Edits keep it removed; retry brings the stored card back without a fetch.
  auto edited = candidate(1, kLinkA);
  edited.text += "!";
  update_candidate(state_, edited, 50);
  EXPECT_EQ(status(1, kLinkA), 5);
  rescan_candidate(state_, 60);
  EXPECT_EQ(status(1, kLinkA), 3);
  EXPECT_FALSE(state_.pending_start);

  // Removing while fetching aborts the fetch.
  update(1, kLinkB, 70);
  const std::uint64_t id = start_pending();
  close_candidate(state_, 80);
  // This abort goes straight to the fetcher's cancel, unlike the ids update_candidate returns.
  EXPECT_EQ(calls_.cancelled, std::vector<std::uint64_t>{id});
  EXPECT_EQ(status(1, kLinkB), 5);
}

TEST_F(Draft, ReasonsOffAndLateResults) {
  update(1, kLinkA, 0, kAttachmentsReason);
  const auto disallowed = find_candidate_state(state_, candidate(1, kLinkA));
  ASSERT_TRUE(std::holds_alternative<state::Disallowed>(disallowed));
  EXPECT_EQ(std::get<state::Disallowed>(disallowed).reason, 3);
  EXPECT_FALSE(state_.pending_start);
  // The attachments are gone: it fetches.
  update(1, kLinkA, 10);
  EXPECT_EQ(status(1, kLinkA), 2);
  // A draft without a link is idle, not disallowed.
  update(1, "", 20, kAttachmentsReason);
  EXPECT_EQ(status(1, ""), 0);

  // A result for a fetch that is no longer current changes nothing.
  update(1, kLinkA, 30);
  // Started but then replaced by kLinkB, so its id no longer matches current_fetch when the result
  // arrives.
  const std::uint64_t old = start_pending();
  update(1, kLinkB, 40);
  const std::uint64_t revision = state_.revision;
  apply_fetch_result(state_, old, card_for(std::string(kLinkA)), 50);
  EXPECT_EQ(status(1, kLinkB), 2);
  EXPECT_EQ(state_.revision, revision);
  EXPECT_TRUE(state_.results.empty());

  // A card for another page is a failure of kind 8.
  apply_fetch_result(state_, start_pending(), card_for("https://elsewhere.example.net/"), 60);
  const auto failed = find_candidate_state(state_, candidate(1, kLinkB));
  ASSERT_TRUE(std::holds_alternative<state::FetchFailed>(failed));
  EXPECT_EQ(std::get<state::FetchFailed>(failed).kind, kFailureInternal);

  // Previews off.
  state_.enabled = false;
  update(2, kLinkA, 70);
  EXPECT_EQ(status(2, kLinkA), 1);
  EXPECT_EQ(status(9, kLinkA), 1);  // no slot at all
}

TEST_F(Draft, TheOldestOfSixtyFourSlotsLeavesAndItsFetchIsCancelled) {
  update(0, kLinkA, 0);
  const std::uint64_t id = start_pending();
  // Refreshing other drafts alone keeps the fetch; only the 65th slot pushes its slot out.
  for (std::uint32_t c = 1; c < kMaxSlots; ++c) {
    EXPECT_TRUE(refresh_slot(state_, candidate(c, ""), c).empty());
  }
  EXPECT_EQ(state_.slots.size(), kMaxSlots);
  EXPECT_EQ(state_.current_fetch, id);
  const auto effects = refresh_slot(state_, candidate(kMaxSlots, ""), 100);
  ASSERT_EQ(effects.size(), 1U);
  // refresh_slot only describes the cancellation as an effect; current_fetch is cleared when
  // apply_draft_effects carries it out and returns the id to abort.
  EXPECT_EQ(std::get<effect::Cancel>(effects[0]).id, id);
  EXPECT_EQ(apply_draft_effects(state_, effects, 100), AbortIds{id});
  EXPECT_EQ(state_.slots.size(), kMaxSlots);
  EXPECT_FALSE(find_slot(state_, key(0)));
  EXPECT_FALSE(state_.current_fetch);

  // Selecting another conversation cancels the running fetch at once.
  update(1, kLinkB, 200);
  const std::uint64_t second = start_pending();
  EXPECT_EQ(update(2, "", 210), AbortIds{second});
  EXPECT_EQ(status(1, kLinkB), 0);

  // Stored texts beyond their total push the oldest slots out, never the newest.
  DraftCandidate big = candidate(200, "");
  big.text = std::string(kMaxDraftText, 'x');
  // Five drafts of the greatest allowed text, selected in turn, so 204 is the newest and has to
  // survive.
  for (std::uint32_t c = 200; c < 205; ++c) {
    big.key = key(c);
    update_candidate(state_, big, 200);
  }
  std::size_t total = 0;
  for (const auto& slot : state_.slots) total += slot.text.size();
  EXPECT_LE(total, kMaxStoredBytes);
  EXPECT_TRUE(find_slot(state_, key(204)));
  // Over the text limit nothing is stored.
  big.text.push_back('y');
  big.key = key(300);
  update_candidate(state_, big, 300);
  // One byte over the limit: the slot exists, but its text is left empty rather than cut short.
  EXPECT_EQ(find_slot(state_, key(300))->text, "");
}

TEST_F(Draft, ASentSlotIsDroppedOnlyWhileItIsStillThatSlot) {
  update(1, kLinkA, 0);
  const std::uint64_t id = start_pending();
  // A copy, because the touch number is still needed after the slot itself is gone.
  const PreviewSlot slot = *find_slot(state_, key(1));
  // Generation and touch must both match. A wrong generation and then a wrong touch each leave the
  // slot alone; only the exact pair drops it and cancels its fetch.
  drop_sent_slot(state_, key(1), slot.touch, state_.generation + 1, 10);
  drop_sent_slot(state_, key(1), slot.touch + 1, state_.generation, 10);
  EXPECT_TRUE(find_slot(state_, key(1)));
  drop_sent_slot(state_, key(1), slot.touch, state_.generation, 10);
  EXPECT_FALSE(find_slot(state_, key(1)));
  EXPECT_EQ(calls_.cancelled, std::vector<std::uint64_t>{id});
  EXPECT_FALSE(state_.current_fetch);
}

TEST_F(Draft, ExhaustedCountersShutTheStateDown) {
  update(1, kLinkA, 0);
  apply_fetch_result(state_, start_pending(), card_for(std::string(kLinkA)), 0);
  // No further id can be handed out after the maximum, so the next link that needs a fetch shuts
  // the state down instead of wrapping to an id already used.
  state_.last_fetch_id = std::numeric_limits<std::uint64_t>::max();
  update(2, kLinkB, 10);
  EXPECT_TRUE(state_.shut_down);
  EXPECT_EQ(std::get<state::FetchFailed>(find_candidate_state(state_, candidate(2, kLinkB))).kind,
            kFailureInternal);
  EXPECT_EQ(status(1, kLinkA), 1);
  EXPECT_TRUE(state_.results.empty());
  // Nothing changes any more.
  update(1, kLinkB, 20);
  EXPECT_EQ(status(1, kLinkA), 1);
  EXPECT_FALSE(state_.pending_start);

  // A separate state without a fetcher: an exhausted touch counter shuts it down before a slot is
  // stored.
  DraftPreviews touched;
  touched.enabled = true;
  touched.touch_counter = std::numeric_limits<std::uint64_t>::max();
  update_candidate(touched, candidate(1, kLinkA), 0);
  EXPECT_TRUE(touched.shut_down);
  EXPECT_TRUE(touched.slots.empty());
}

TEST(MatchesNormalizedUrl, ComparesWithTheNormalForm) {
  EXPECT_TRUE(card::matches_normalized_url("https://news.example.net/a", kLinkA));
  // Lower-casing the host, dropping its final dot and adding the root path turn the typed link
  // into the card's url.
  EXPECT_TRUE(
      card::matches_normalized_url("https://news.example.net/", "https://NEWS.example.net."));
  EXPECT_FALSE(card::matches_normalized_url("https://news.example.net/a", kLinkB));
  // Text that does not parse has no normal form, so not even an empty url matches it.
  EXPECT_FALSE(card::matches_normalized_url("", "not a link"));
}

}  // namespace
}  // namespace marvek::link_preview::draft

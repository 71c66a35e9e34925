/*
 * Draws the card in a view harness and checks its texts, buttons, layout and remove action through
 * element ids. Tests put the candidate's slot into a chosen state with set_state, the harness
 * draws again, and the drawn elements or the desktop state are then read back. When there is no
 * card the harness draws a "no-card" element, so absence is checked by something that is shown.
 */
#include "view/link_card/card.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/url.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::desktop::view {
namespace {

namespace draft = ::marvek::link_preview::draft;

// The candidate and its slot both take this key, which is how the slot is found for the candidate.
// The server id is that of the server added by the fixture.
draft::DraftKey key() {
  draft::DraftKey k;
  k.server_id = "alpha";
  k.conversation = 7;
  return k;
}

// A draft whose candidate's slot is in `state`.
void set_state(state::Desktop& d, draft::SlotState state) {
  auto& previews = d.composer_preview.draft;
  previews.enabled = true;
  previews.candidate = draft::DraftCandidate{key(), "see https://example.net/a", {}, 0, 255};
  // Clearing first leaves exactly one slot after each call, so a state set earlier can't linger
  // and slots[0] is the slot made here.
  previews.slots.clear();
  draft::PreviewSlot slot;
  slot.key = key();
  slot.slot_state = std::move(state);
  previews.slots.push_back(std::move(slot));
}

// The title may be empty: the table below expects the site, "example.net", to take its place on
// the card.
draft::SlotState ready(std::string title) {
  ::marvek::link_preview::card::LinkPreviewCard card;
  card.url = "https://example.net/a";
  card.site = "example.net";
  card.title = std::move(title);
  card.description = "All about a";
  return draft::state::Ready{std::move(card)};
}

class LinkCard : public ::testing::Test {
 protected:
  LinkCard()
      : harness_([](const state::Desktop& d, ui::Window& w, ui::App&,
                    const ui::WeakEntity<state::Desktop>& weak) -> ui::AnyElement {
          auto card = link_preview_card(d, w, weak);
          return card ? std::move(*card) : ui::AnyElement(ui::div("no-card"));
        }) {
    // Runs before each test body, so the server named by key() is there when the first state is
    // set.
    harness_.update([](state::Desktop& d, auto&) { d.client.servers.emplace_back().id = "alpha"; });
  }
  testing::ViewHarness harness_;
};

TEST_F(LinkCard, EachStateHasItsTextsAndButtons) {
  struct Case {
    draft::SlotState state;
    std::string title;
    std::string detail;
    bool retry;
    bool remove;
  };
  // The two Disallowed rows differ only in their number, which selects the text; neither offers a
  // button.
  const std::vector<Case> cases = {
      {draft::state::Fetching{1}, "Preparing link preview…",
       "Your message can be sent without waiting.", false, true},
      {ready("A"), "A", "example.net · All about a", false, true},
      {ready(""), "example.net", "example.net · All about a", false, true},
      {draft::state::FetchFailed{2}, "Link preview unavailable", "Your original text will be sent.",
       true, true},
      {draft::state::Removed{}, "Link preview removed", "Only your text will be sent.", true,
       false},
      {draft::state::Disallowed{3}, "No link preview with attachments", "The link is sent as text.",
       false, false},
      {draft::state::Disallowed{1}, "Text only in this conversation",
       "Link previews are unavailable for this message type.", false, false},
  };
  auto& w = harness_.w();
  for (const Case& c : cases) {
    // set_state takes the state by value, so the case keeps its own copy for the comparison at the
    // end of the loop.
    harness_.update([&](state::Desktop& d, auto&) { set_state(d, c.state); });
    SCOPED_TRACE(c.title);
    const auto card = w.find("composer-link-preview");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->label, "Link preview");
    EXPECT_EQ(w.text("link-preview-title"), c.title);
    EXPECT_EQ(w.text("link-preview-detail"), c.detail);
    EXPECT_EQ(harness_.shown("retry-link-preview"), c.retry);
    EXPECT_EQ(harness_.shown("remove-link-preview"), c.remove);
    // The drawn buttons and the function's answer are both held against the same flags, so a card
    // that ignored link_card_buttons would fail here.
    EXPECT_EQ(link_card_buttons(c.state), (LinkCardButtons{c.retry, c.remove}));
  }
  // The last case above has no buttons, so the removed state is set again to bring the "Preview"
  // button back.
  harness_.update([&](state::Desktop& d, auto&) { set_state(d, draft::state::Removed{}); });
  EXPECT_EQ(w.find("retry-link-preview")->label, "Preview");
  EXPECT_EQ(w.text("button-label"), "Preview");
}

TEST_F(LinkCard, ALongTitleNeverPushesTheButtonsOut) {
  // 600 characters on a single line are far wider than the card, so the title has to be clipped.
  harness_.update([](state::Desktop& d, auto&) { set_state(d, ready(std::string(600, 't'))); });
  auto& w = harness_.w();
  const auto card = w.find("composer-link-preview");
  const auto button = w.find("remove-link-preview");
  ASSERT_TRUE(card && button);
  // Exactly 32 shows that the button was not squeezed; the next check shows that its right edge
  // lies within the card.
  EXPECT_EQ(button->bounds.size.width, 32.0f);
  EXPECT_LE(button->bounds.origin.x + 32.0f, card->bounds.origin.x + card->bounds.size.width);
  EXPECT_LE(w.find("link-preview-title")->bounds.size.width, card->bounds.size.width);
}

TEST_F(LinkCard, NoCandidateOrAnIdleOneHasNoCard) {
  // This first check relies on a new desktop having no candidate; the later ones set a candidate
  // and vary its slot.
  EXPECT_TRUE(harness_.shown("no-card"));
  harness_.update([](state::Desktop& d, auto&) { set_state(d, draft::state::Idle{}); });
  EXPECT_TRUE(harness_.shown("no-card"));
  harness_.update([](state::Desktop& d, auto&) { set_state(d, draft::state::Off{}); });
  EXPECT_TRUE(harness_.shown("no-card"));
  // A candidate without a slot is idle too.
  harness_.update([](state::Desktop& d, auto&) { d.composer_preview.draft.slots.clear(); });
  EXPECT_TRUE(harness_.shown("no-card"));
}

TEST_F(LinkCard, RemoveClosesTheCandidate) {
  harness_.update([](state::Desktop& d, auto&) {
    set_state(d, ready("A"));
    // Drawing needs only the card's texts; for the click the slot is given its parsed URL as well.
    d.composer_preview.draft.slots[0].url = core::url::parse("https://example.net/a");
  });
  ASSERT_TRUE(harness_.w().click("remove-link-preview"));
  // The desktop is read only after the harness has settled, so that the effects of the click are
  // in place.
  harness_.settle();
  // Removing keeps the slot and changes its state, so the slot must still be found under the same
  // key.
  const draft::PreviewSlot* slot = draft::find_slot(harness_.read().composer_preview.draft, key());
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(std::holds_alternative<draft::state::Removed>(slot->slot_state));
}

}  // namespace
}  // namespace marvek::desktop::view

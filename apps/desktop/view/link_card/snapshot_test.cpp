// The link-preview card drawn by the real renderer on Qt's offscreen platform, ready and
// removed, compared with its committed pictures (MARVEK_UPDATE_GOLDENS=1 rewrites them).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/golden.hpp"
#include "view/link_card/card.hpp"
#include "view/notices/test_snapshot.hpp"

namespace marvek::desktop::view {
namespace {

namespace draft = ::marvek::link_preview::draft;

// Each pass fills a desktop through the setup callback and draws it at 520 × 80: first the ready
// card, then the removed one, each against a picture of its own.
TEST(LinkCardSnapshots, ReadyAndRemoved) {
  for (const bool removed : {false, true}) {
    const QImage image = testing::desktop_snapshot(
        {520, 80},
        [removed](state::Desktop& d) {
          d.client.servers.emplace_back().id = "alpha";
          // The conversation keeps its default value. That is enough here, since the candidate and
          // the slot are given the same key.
          draft::DraftKey key;
          key.server_id = "alpha";
          auto& previews = d.composer_preview.draft;
          previews.enabled = true;
          previews.candidate = draft::DraftCandidate{key, "https://example.net/a", {}, 0, 255};
          draft::PreviewSlot slot;
          slot.key = key;
          ::marvek::link_preview::card::LinkPreviewCard card;
          card.url = "https://example.net/a";
          card.site = "example.net";
          // Too long on purpose, so the picture also shows how the title is clipped beside the
          // thumbnail and the button.
          card.title = "A page whose title is far too long to fit on the card in one line";
          card.description = "All about a";
          // Both branches are wrapped in SlotState because the conditional operator needs one
          // common type. The card is moved from only in the ready pass.
          slot.slot_state = removed ? draft::SlotState(draft::state::Removed{})
                                    : draft::SlotState(draft::state::Ready{std::move(card)});
          previews.slots.push_back(std::move(slot));
          if (!removed) {
            // A 32 × 18 thumbnail, half green and half grey, fitted into its 96 × 54 box.
            std::vector<std::uint8_t> rgba;
            // Pixels are appended row by row, four bytes each, which makes 32 × 18 × 4 = 2304
            // bytes. Column 15 is the last green one and column 16 the first grey one.
            for (int y = 0; y < 18; ++y) {
              for (int x = 0; x < 32; ++x) {
                const bool left = x < 16;
                rgba.insert(rgba.end(), {static_cast<std::uint8_t>(left ? 40 : 160),
                                         static_cast<std::uint8_t>(left ? 170 : 160),
                                         static_cast<std::uint8_t>(left ? 90 : 170), 255});
              }
            }
            d.composer_preview.thumbnail = ui::Image::from_rgba(32, 18, std::move(rgba)).value();
          }
        },
        [](const state::Desktop& d, ui::Window& w, ui::App&,
           const ui::WeakEntity<state::Desktop>& weak) {
          // A missing card would be drawn as an empty "no-card" element and show up as a
          // difference from the picture.
          auto card = link_preview_card(d, w, weak);
          return card ? std::move(*card) : ui::AnyElement(ui::div("no-card"));
        });
    marvek::desktop::testing::expect_matches_golden(image, "view/link_card/testdata",
                                                    removed ? "removed.png" : "ready.png");
  }
}

}  // namespace
}  // namespace marvek::desktop::view

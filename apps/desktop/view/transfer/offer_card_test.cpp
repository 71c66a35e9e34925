/*
 * Checks the plain functions behind a file offer's card against expected texts and numbers, and
 * the controls of a saved download by clicking them in a headless window. Downloads are covered by
 * their status text and by whether an old outcome still counts for a later offer, own offers by
 * the status and progress summed up over their receivers. Status texts are compared whole, so a
 * change of wording or of a "·" separator in the functions has to be made here too.
 */
#include "view/transfer/offer_card.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ui/headless.hpp"

namespace marvek::desktop::transfer {
namespace {

namespace download = compose::download;
using core::message_text::FileOffer;

// Only what follows the last dot counts, and its case doesn't matter: "archive.tar.gz" gives GZ.
// The six letters of "backup" are too long for a badge and "x." has nothing after its dot, so both
// end as FILE, like a name with no dot.
TEST(OfferCard, KindAndBadgeFollowTheLastExtension) {
  struct Case {
    const char* name;
    OfferKind kind;
    const char* badge;
  };
  for (const Case& c :
       {Case{"report.PDF", OfferKind::Document, "PDF"},
        Case{"photo.JPEG", OfferKind::Image, "JPEG"},
        Case{"archive.tar.gz", OfferKind::Archive, "GZ"}, Case{"notes", OfferKind::File, "FILE"},
        Case{"data.backup", OfferKind::File, "FILE"}, Case{"x.", OfferKind::File, "FILE"},
        Case{"song.flac", OfferKind::Audio, "FLAC"}, Case{"clip.webm", OfferKind::Video, "WEBM"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(offer_kind(c.name), c.kind);
    EXPECT_EQ(badge_text(c.name), c.badge);
  }
}

// For the last two rows done × 100 would wrap in 64 bits. kMax is odd, so kMax / 2 lies just under
// half and rounds down to 49; kMax - 1 must likewise stay at 99, since 100 is kept for a finished
// transfer.
TEST(OfferCard, PercentIsExactNearTheTopAndCapped) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(percent(0, 0), 100u);
  EXPECT_EQ(percent(5, 3), 100u);
  EXPECT_EQ(percent(1, 3), 33u);
  EXPECT_EQ(percent(kMax / 2, kMax), 49u);
  EXPECT_EQ(percent(kMax - 1, kMax), 99u);
}

TEST(OfferCard, ADownloadsStatusFollowsItsState) {
  const FileOffer open{"a.txt", "1-abc", std::nullopt, 10};
  const FileOffer gone{"a.txt", std::nullopt, std::nullopt, 10};
  auto entry = [](compose::DownloadState s) {
    compose::DownloadEntry e;
    e.state = std::move(s);
    // The target's name differs from the offered "a.txt", so the Saved case shows that the status
    // names the file as it was stored.
    e.target = "/home/u/Downloads/a (1).txt";
    return e;
  };
  EXPECT_EQ(download_status(open, nullptr), "");
  EXPECT_EQ(download_status(gone, nullptr), "No longer available");
  struct Case {
    compose::DownloadState state;
    // `with_code` is expected while the offer still has its code, `without` once the code is gone.
    // They differ only for Failed and Cancelled, whose old outcome then gives way to the notice
    // that the offer is gone; running, saved and staged downloads keep their text.
    std::string with_code, without;
  };
  const std::vector<Case> cases = {
      {download::Starting{}, "Connecting…", "Connecting…"},
      {download::Receiving{0, 0}, "Downloading · 100 % · 0 bytes of 0 bytes",
       "Downloading · 100 % · 0 bytes of 0 bytes"},
      {download::Receiving{1'200'000, 2'400'000}, "Downloading · 50 % · 1.2 MB of 2.4 MB",
       "Downloading · 50 % · 1.2 MB of 2.4 MB"},
      {download::Saving{}, "Saving…", "Saving…"},
      {download::Saved{}, "Saved as a (1).txt", "Saved as a (1).txt"},
      {download::Failed{"Wrong code."}, "Wrong code.", "No longer available"},
      {download::SaveFailed{"Cannot save x: full"}, "Cannot save x: full", "Cannot save x: full"},
      {download::Cancelled{}, "Download cancelled", "No longer available"},
  };
  for (const Case& c : cases) {
    const compose::DownloadEntry e = entry(c.state);
    EXPECT_EQ(download_status(open, &e), c.with_code);
    EXPECT_EQ(download_status(gone, &e), c.without);
  }
}

// A new offer of a file after its withdrawal showed the old download's failure, and "Try
// again" saved it where that one was to go.
TEST(OfferCard, AnOfferAfterAWithdrawalStartsAfresh) {
  client::client::ConversationRecord conversation;
  const auto add = [&](std::string author, std::optional<std::string> code) {
    client::timeline::MessageRow row;
    row.author = std::move(author);
    row.offer = FileOffer{"a.txt", std::move(code), std::nullopt, 10};
    conversation.rows.push_back(std::move(row));
  };
  add("ann", "1-old");    // 0: the download was for this one
  add("ann", "2-again");  // 1: announced again
  add("bob", std::nullopt);
  add("ann", std::nullopt);  // 3: withdrawn
  add("ann", "3-new");       // 4: offered anew
  compose::DownloadEntry entry;
  // The code ties the download to row 0. Row 1 has another code, but no withdrawal lies between
  // the two, so the old outcome still holds there. Before row 4 the same author's row 3 has no
  // code, which cuts the download off from the new offer.
  entry.code = "1-old";
  // A saved one too: the file offered anew may differ from the one saved before.
  for (const compose::DownloadState& ended :
       {compose::DownloadState(download::Failed{"x"}),
        compose::DownloadState(download::Cancelled{}), compose::DownloadState(download::Saved{})}) {
    entry.state = ended;
    EXPECT_FALSE(ended_before_offer(entry, conversation, 1));
    EXPECT_TRUE(ended_before_offer(entry, conversation, 4));
  }
  // A running or staged download stays what it is.
  for (const compose::DownloadState& kept : {compose::DownloadState(download::Starting{}),
                                             compose::DownloadState(download::SaveFailed{"y"})}) {
    entry.state = kept;
    EXPECT_FALSE(ended_before_offer(entry, conversation, 4));
  }
}

// A saved download's controls, clicked as the user would.
struct SavedCard {
  ui::WeakEntity<state::Desktop> desktop;
  std::filesystem::path target;
  ui::AnyElement render(ui::Window& window, ui::Context<SavedCard>&) {
    // The entry dies when render returns, while the controls are clicked later, so their handlers
    // have to hold copies of what they need from it.
    compose::DownloadEntry entry;
    entry.state = download::Saved{};
    entry.target = target;
    OfferActions actions =
        offer_actions({}, FileOffer{"x.pdf", "1-abc", std::nullopt, 1}, &entry, 0, window, desktop);
    ui::Div root = ui::div("card").size_full().flex();
    for (ui::AnyElement& c : actions.controls) root = std::move(root).child(std::move(c));
    return root;
  }
};

// An unescaped "#" would start a URL fragment and cut the path short, so it must become %23 and
// the space %20, while the slashes stay. The second click opens the folder that holds the file,
// not the file.
TEST(OfferCard, OpenAndShowInFolderEscapeThePath) {
  ui::HeadlessApp h;
  auto desktop = h.app().new_entity<state::Desktop>(
      [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
  ui::HeadlessWindow w = h.open_window<SavedCard>({600, 200}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<SavedCard>([&](ui::Context<SavedCard>&) {
      return SavedCard{desktop.downgrade(), "/tmp/My report #1.pdf"};
    });
  });
  ASSERT_TRUE(w.click("offer-open", 0));
  ASSERT_TRUE(w.click("offer-reveal", 0));
  EXPECT_EQ(h.platform().opened_urls(),
            (std::vector<std::string>{"file:///tmp/My%20report%20%231.pdf", "file:///tmp"}));
}

TEST(OfferCard, AnOwnOffersStatusCountsItsReceivers) {
  compose::OfferEntry e;
  EXPECT_EQ(own_offer_status(e), "Preparing…");
  // The code alone moves the entry on from preparing to waiting; there are no receivers yet.
  e.code = "1-abc";
  EXPECT_EQ(own_offer_status(e), "Waiting for someone to download");
  e.receivers[1] = {"", 10, 100};
  e.receivers[2] = {"", 50, 100};
  e.receivers[3] = {"", 7, 7};
  e.completed = 2;
  EXPECT_EQ(own_offer_status(e), "Sending to 3 people · 10 %, 50 %, 100 % · sent to 2 people");
  ASSERT_TRUE(own_offer_progress(e));
  // The progress is the mean of the receivers' percentages, (10 + 50 + 100) / 3 = 53.3 %, not the
  // share of all bytes, which would be 67 of 207 or about 32 %.
  EXPECT_FLOAT_EQ(*own_offer_progress(e), 160.0F / 3.0F / 100.0F);
  // Finished transfers are counted in `completed`, apart from the receiver list, so the count
  // outlasts the receivers.
  e.receivers.clear();
  e.completed = 1;
  e.last_error = "Transfer failed.";
  EXPECT_EQ(own_offer_status(e),
            "Waiting for someone to download · sent to 1 person (Transfer failed.)");
  // Ending replaces the waiting text and leaves out the error, though last_error is still set; the
  // count of people served stays.
  e.ended = true;
  EXPECT_EQ(own_offer_status(e), "No longer available · sent to 1 person");
  EXPECT_FALSE(own_offer_progress(e));
}

}  // namespace
}  // namespace marvek::desktop::transfer

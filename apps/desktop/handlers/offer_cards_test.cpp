/*
 * Checks the offer card's buttons against fake operations that write each call into a list as
 * text. The fixture fills one card with every optional id and path, so each button has something
 * to act on. Tests press keys through the helper or call the handlers inside an update, then
 * compare the list, where the order of calls counts too.
 */
#include "handlers/offer_cards.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "selection/desktop_fixture.hpp"

namespace marvek::desktop::handlers {
namespace {

using testing::DesktopFixture;

class OfferCards : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    // The offer has a rendezvous but no relay; the fake download writes a missing value as "-",
    // which is why the expected line ends in " -".
    card_->offer = {"7-crossover-clockwork", "ws://127.0.0.1:4000/v1", std::nullopt, "notes.txt",
                    12};
    card_->transfer_id = 4;
    // Differs from the transfer id 4, so a button that used the wrong id would show up.
    card_->download_id = 9;
    card_->saved_path = "/home/u/Downloads/moved away/notes.txt";
    ops_.download_offer = [this](state::Desktop&, const std::string& code,
                                 const std::optional<std::string>& rendezvous,
                                 const std::optional<std::string>& relay, auto&) {
      calls_.push_back("download " + code + " " + rendezvous.value_or("-") + " " +
                       relay.value_or("-"));
    };
    ops_.stop_transfer = [this](state::Desktop&, std::uint64_t id, auto&) {
      calls_.push_back("stop " + std::to_string(id));
    };
    ops_.choose_save_path = [this](state::Desktop&, const std::shared_ptr<OfferCard>& c, auto&) {
      calls_.push_back("save " + c->offer.file_name);
    };
    ops_.open_path = [this](const std::filesystem::path& p) {
      calls_.push_back("open " + p.string());
    };
    ops_.reveal_path = [this](const std::filesystem::path& p) {
      calls_.push_back("reveal " + p.string());
    };
  }
  // Sends a key press with only the key name set and answers what the handler returned.
  bool key(OfferButton button, std::string name) {
    ui::KeyDownEvent event;
    event.keystroke.key = std::move(name);
    bool out = false;
    run([&](state::Desktop& d, auto& cx) {
      out = offer_button_key(d, transfers_, ops_, button, card_, event, cx);
    });
    return out;
  }
  std::shared_ptr<OfferCard> card_ = std::make_shared<OfferCard>();
  std::vector<TransferEntry> transfers_;
  TransferOps ops_;
  std::vector<std::string> calls_;
};

TEST_F(OfferCards, EnterOrSpaceActAndStopOtherKeysAreLeftAlone) {
  // This press must leave no line in the list, which the full comparison below also proves.
  EXPECT_FALSE(key(OfferButton::Download, "a"));
  EXPECT_TRUE(key(OfferButton::Download, "enter"));
  EXPECT_TRUE(key(OfferButton::Stop, "space"));
  EXPECT_TRUE(key(OfferButton::Save, "enter"));
  EXPECT_TRUE(key(OfferButton::Open, "enter"));
  EXPECT_TRUE(key(OfferButton::Reveal, "enter"));
  // The saved path goes to the platform unchanged, moved away or not.
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "download 7-crossover-clockwork ws://127.0.0.1:4000/v1 -", "stop 4",
                        "save notes.txt", "open /home/u/Downloads/moved away/notes.txt",
                        "reveal /home/u/Downloads/moved away/notes.txt"}));
  // The handled keys put no text in the composer.
  EXPECT_EQ(desktop().composer.read(h_.app()).text(), "");
}

TEST_F(OfferCards, CancellingTwiceSendsOneCancel) {
  int sent = 0;
  // Adds 100 where the right entry adds 1, so a cancel sent to the wrong transfer cannot pass for
  // the expected total of 1.
  transfers_.push_back({8, TransferEntry::Status::Running, std::nullopt, [&] { sent += 100; }});
  transfers_.push_back({9, TransferEntry::Status::Running, "40 %", [&] { ++sent; }});
  EXPECT_TRUE(key(OfferButton::Cancel, "enter"));
  // The second press is still handled, though the sender was used up by the first.
  EXPECT_TRUE(key(OfferButton::Cancel, "space"));
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(transfers_[1].status, TransferEntry::Status::Cancelled);
  EXPECT_FALSE(transfers_[1].text);
  EXPECT_FALSE(transfers_[1].send_cancel);
  EXPECT_EQ(transfers_[0].status, TransferEntry::Status::Running);
  cancel_download(transfers_, 77);  // no such entry: nothing changes
  EXPECT_EQ(transfers_[0].status, TransferEntry::Status::Running);
}

TEST_F(OfferCards, TheModalGateRefusesTheWrapperButNotTheClick) {
  // An open dialog is enough to count as a modal layer.
  desktop().dialog = state::Dialog{{}, state::dialog::BanList{}};
  run([&](state::Desktop& d, auto& cx) {
    EXPECT_FALSE(offer_button_activation(d, transfers_, ops_, OfferButton::Download, card_, cx));
    activate_offer_button(d, transfers_, ops_, OfferButton::Stop, card_, cx);
    d.dialog.reset();
    EXPECT_TRUE(offer_button_activation(d, transfers_, ops_, OfferButton::Download, card_, cx));
  });
  // The refused download leaves no line: "stop 4" comes from the direct call with the dialog open,
  // and the one download from the activation after the dialog was closed.
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "stop 4", "download 7-crossover-clockwork ws://127.0.0.1:4000/v1 -"}));
}

}  // namespace
}  // namespace marvek::desktop::handlers

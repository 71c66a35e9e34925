#pragma once

// The file-offer card's buttons: "offer-download", "offer-cancel", "offer-stop", "offer-save",
// "offer-open" and "offer-reveal". Each acts the same from its click, its Enter or Space (the
// key then stops) and its focusable wrapper's activation, which the modal gate refuses while a
// modal layer is open. The transfer operations and the platform's open and reveal are passed
// in until the transfer module's entries live in the Desktop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

// The offer as parsed from its message.
struct OfferDetails {
  std::string code;
  std::optional<std::string> rendezvous;
  std::optional<std::string> relay;
  std::string file_name;
  std::uint64_t size = 0;
};

// What a card keeps between frames; the card's buttons share it.
struct OfferCard {
  OfferDetails offer;
  std::optional<std::uint64_t> transfer_id;  // the own offer's
  std::optional<std::uint64_t> download_id;
  std::optional<std::filesystem::path> saved_path;
};

// A transfer as the cards see it: a running download holds its control channel's sending end,
// here the one call that sends the cancel.
struct TransferEntry {
  enum class Status : std::uint8_t { Running, Done, Failed, Cancelled };
  std::uint64_t id = 0;
  Status status = Status::Running;
  std::optional<std::string> text;
  std::function<void()> send_cancel;
};

struct TransferOps {
  std::function<void(state::Desktop&, const std::string& code,
                     const std::optional<std::string>& rendezvous,
                     const std::optional<std::string>& relay, ui::Context<state::Desktop>&)>
      download_offer;
  std::function<void(state::Desktop&, std::uint64_t, ui::Context<state::Desktop>&)> stop_transfer;
  // A save dialog in the downloads folder with the name suggested; answered asynchronously.
  std::function<void(state::Desktop&, const std::shared_ptr<OfferCard>&,
                     ui::Context<state::Desktop>&)>
      choose_save_path;
  std::function<void(const std::filesystem::path&)> open_path;
  std::function<void(const std::filesystem::path&)> reveal_path;
};

enum class OfferButton : std::uint8_t { Download, Cancel, Stop, Save, Open, Reveal };

// "offer-save" through the transfer tasks: the save dialog in `downloads` with the offer's file
// name suggested; a chosen place starts the download there, a closed dialog changes nothing.
// The default of `TransferOps::choose_save_path`, given the downloads folder.
void choose_offer_save_path(state::Desktop& desktop, const OfferCard& card,
                            const std::filesystem::path& downloads,
                            ui::Context<state::Desktop>& cx);

// The button's effect (a click, or an activation the gate let through).
void activate_offer_button(state::Desktop& desktop, std::vector<TransferEntry>& transfers,
                           const TransferOps& ops, OfferButton button,
                           const std::shared_ptr<OfferCard>& card, ui::Context<state::Desktop>& cx);
// Enter or Space; answers whether it acted (the caller stops the key).
bool offer_button_key(state::Desktop& desktop, std::vector<TransferEntry>& transfers,
                      const TransferOps& ops, OfferButton button,
                      const std::shared_ptr<OfferCard>& card, const ui::KeyDownEvent& event,
                      ui::Context<state::Desktop>& cx);
// The focusable wrapper's activation: nothing while a modal layer is open.
bool offer_button_activation(state::Desktop& desktop, std::vector<TransferEntry>& transfers,
                             const TransferOps& ops, OfferButton button,
                             const std::shared_ptr<OfferCard>& card,
                             ui::Context<state::Desktop>& cx);

// Sends the cancel once, on the entry's control channel when it still has one, and marks the
// entry cancelled in any case.
void cancel_download(std::vector<TransferEntry>& transfers, std::uint64_t id);

}  // namespace marvek::desktop::handlers

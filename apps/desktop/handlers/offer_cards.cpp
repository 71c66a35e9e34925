/*
 * Turns a press on a file-offer card's button into a call on the transfer operations or the
 * platform. Key presses come through offer_button_key and wrapper activations through
 * offer_button_activation; both end in activate_offer_button, which a click reaches directly.
 * Cancel is the one button handled here, by changing the matching entry in the transfer list. The
 * card is shared and only read here, so new ids and paths must be put in it elsewhere.
 */
#include "handlers/offer_cards.hpp"

#include <utility>

#include "handlers/surfaces.hpp"
#include "transfer/tasks.hpp"
#include "view/root/handlers.hpp"

namespace marvek::desktop::handlers {

void cancel_download(std::vector<TransferEntry>& transfers, std::uint64_t id) {
  for (TransferEntry& entry : transfers) {
    if (entry.id != id) continue;
    // The sender is taken out of the entry before it is called, so a second cancel finds it empty
    // and sends nothing. The call must not add or remove transfers, because the entry is written
    // again right after it.
    if (auto send = std::exchange(entry.send_cancel, nullptr)) send();
    entry.status = TransferEntry::Status::Cancelled;
    entry.text.reset();
    return;
  }
}

void activate_offer_button(state::Desktop& desktop, std::vector<TransferEntry>& transfers,
                           const TransferOps& ops, OfferButton button,
                           const std::shared_ptr<OfferCard>& card,
                           ui::Context<state::Desktop>& cx) {
  if (!card) return;
  switch (button) {
    case OfferButton::Download: {
      // A copy, so the strings handed over by reference stay valid even if the operation changes
      // the shared card.
      const OfferDetails offer = card->offer;
      if (ops.download_offer) {
        ops.download_offer(desktop, offer.code, offer.rendezvous, offer.relay, cx);
      }
      break;
    }
    case OfferButton::Cancel:
      // A card without a download id, or with an id that matches no entry, changes nothing.
      if (card->download_id) cancel_download(transfers, *card->download_id);
      break;
    case OfferButton::Stop:
      if (card->transfer_id && ops.stop_transfer)
        ops.stop_transfer(desktop, *card->transfer_id, cx);
      break;
    case OfferButton::Save:
      if (ops.choose_save_path) ops.choose_save_path(desktop, card, cx);
      break;
    case OfferButton::Open:
      if (card->saved_path && ops.open_path) ops.open_path(*card->saved_path);
      break;
    case OfferButton::Reveal:
      if (card->saved_path && ops.reveal_path) ops.reveal_path(*card->saved_path);
      break;
  }
  // Reached for every button, even when its operation is unset or its id or path is missing; only
  // a null card returns before it.
  cx.notify();
}

bool offer_button_key(state::Desktop& desktop, std::vector<TransferEntry>& transfers,
                      const TransferOps& ops, OfferButton button,
                      const std::shared_ptr<OfferCard>& card, const ui::KeyDownEvent& event,
                      ui::Context<state::Desktop>& cx) {
  if (!is_activation_key(event)) return false;
  // The answer depends on the key alone: Enter on a card with nothing to stop still counts as
  // handled.
  activate_offer_button(desktop, transfers, ops, button, card, cx);
  return true;
}

bool offer_button_activation(state::Desktop& desktop, std::vector<TransferEntry>& transfers,
                             const TransferOps& ops, OfferButton button,
                             const std::shared_ptr<OfferCard>& card,
                             ui::Context<state::Desktop>& cx) {
  // The gate sits here and not in activate_offer_button, since clicks and keys must work without
  // it.
  if (view::modal_layer_open(desktop)) return false;
  activate_offer_button(desktop, transfers, ops, button, card, cx);
  return true;
}

void choose_offer_save_path(state::Desktop& desktop, const OfferCard& card,
                            const std::filesystem::path& downloads,
                            ui::Context<state::Desktop>& cx) {
  core::message_text::FileOffer offer;
  offer.name = card.offer.file_name;
  offer.code = card.offer.code;
  offer.relay_url = card.offer.relay;
  offer.size = card.offer.size;
  transfer::download_offer(desktop, std::move(offer), {}, std::nullopt, downloads, cx);
}

}  // namespace marvek::desktop::handlers

#pragma once

// The card a file offer's message shows in place of its text: kind badge, name, size and author,
// progress, status and the controls for the offer's state. Rebuilt from the Desktop's offers and
// downloads on every render; it keeps nothing of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "compose/completions.hpp"
#include "core/message_text.hpp"
#include "state/desktop.hpp"
#include "transfer/offer_key.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::transfer {

inline constexpr std::string_view kNoLongerAvailable = "No longer available";

struct OfferActions {
  std::string status;
  std::vector<ui::AnyElement> controls;
  std::optional<float> progress;
};

enum class OfferKind : std::uint8_t { Image, Video, Audio, Archive, Document, File };
OfferKind offer_kind(std::string_view name);
std::string_view kind_label(OfferKind kind);
// The upper-cased extension of one to four characters, else "FILE".
std::string badge_text(std::string_view name);
// done × 100 / total without overflow, capped at 100; 100 for a total of 0.
std::uint32_t percent(std::uint64_t done, std::uint64_t total);
std::string people(std::uint64_t n);

// The status of another person's offer (the download's state) and of an own offer (its entry).
// Whether `entry`, ended (failed, cancelled or saved), was for an offer that the sender withdrew
// before making the one of row `index` (a later offer of the same file): that one starts afresh,
// not with the old outcome and the old place to save.
bool ended_before_offer(const compose::DownloadEntry& entry,
                        const client::client::ConversationRecord& conversation, std::size_t index);

std::string download_status(const core::message_text::FileOffer& offer,
                            const compose::DownloadEntry* entry);
std::string own_offer_status(const compose::OfferEntry& entry);
std::optional<float> own_offer_progress(const compose::OfferEntry& entry);

OfferActions unavailable_actions();
OfferActions offer_actions(OfferMessageKey key, const core::message_text::FileOffer& offer,
                           const compose::DownloadEntry* entry, std::size_t index,
                           ui::Window& window, const ui::WeakEntity<state::Desktop>& handle);
OfferActions own_offer_actions(const compose::OfferEntry& entry, std::size_t index,
                               ui::Window& window, const ui::WeakEntity<state::Desktop>& handle);

// None when the row is past the end or carries no offer.
std::optional<ui::AnyElement> render_offer_card(
    const state::Desktop& desktop, const client::client::ServerEntry& server,
    const client::client::ConversationRecord& conversation, std::size_t index, ui::Window& window,
    const ui::WeakEntity<state::Desktop>& handle);

}  // namespace marvek::desktop::transfer

#pragma once

// The waits of file transfer on the UI executor: the save dialog's answer (for a received file
// and for an offer to download), the one offer-notice timer, a transfer's updates in order, and
// the files named with --offer, which wait until the conversation the start-up link opened (else
// the selected one) can take them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/records.hpp"
#include "base/sync/channel.hpp"
#include "state/desktop.hpp"
#include "transfer/offer_key.hpp"
#include "transfer/records.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::transfer {

inline constexpr auto kOfferPollInterval = std::chrono::milliseconds(500);
inline constexpr std::uint32_t kOfferPolls = 240;
inline constexpr std::size_t kOfferUpdateCapacity = 32;
inline constexpr std::size_t kSaveUpdateCapacity = 1;

inline constexpr std::string_view kSaveDialogFailed = "Cannot ask where to save: ";
inline constexpr std::string_view kConnectBeforeOffering = "Connect before offering a file.";
inline constexpr std::string_view kOffersEncrypted =
    "File offers are not supported on encrypted servers yet.";
inline constexpr std::string_view kOffersUnavailable = "File offers are not available yet.";
inline constexpr std::string_view kStartupLinkOpenedNothing =
    "The start-up link opened no conversation, so the files were not offered.";

// Offers files in a conversation: the transfer subsystem's (DesktopCalls::offer_files), else
// refused with a status text. Staged copies of refused offers are deleted.
void offer_files(state::Desktop& desktop, const attachments::Target& target,
                 std::vector<OfferedFile> files, ui::Context<state::Desktop>& cx);

// The update step of both save dialogs: a path goes on, an error is shown, nothing else changes.
void apply_save_path(state::Desktop& desktop, SaveAnswer answer, std::uint64_t transfer_id,
                     ui::Context<state::Desktop>& cx);
void apply_download_target(state::Desktop& desktop, SaveAnswer answer,
                           core::message_text::FileOffer offer, OfferMessageKey key,
                           ui::Context<state::Desktop>& cx);
SaveAnswer save_answer_of(std::optional<ui::PickedPath> picked);

ui::Task<void> save_received_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                  ui::PathReceiver answer, std::uint64_t transfer_id);
ui::Task<void> download_target_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                    ui::PathReceiver answer,
                                    std::shared_ptr<const core::message_text::FileOffer> offer,
                                    std::shared_ptr<const OfferMessageKey> key);
// The save dialog in the downloads folder, suggesting the name made safe, and its wait.
void choose_save_path(state::Desktop& desktop, std::uint64_t transfer_id, std::string_view name,
                      const std::filesystem::path& downloads, ui::Context<state::Desktop>& cx);
// With a target the download starts there (the retry, `replace` as the first attempt had it);
// else the save dialog asks for one.
void download_offer(state::Desktop& desktop, core::message_text::FileOffer offer,
                    OfferMessageKey key, std::optional<std::filesystem::path> target,
                    const std::filesystem::path& downloads, ui::Context<state::Desktop>& cx,
                    bool replace = false);

// Spawns the timer only when the slot is empty.
void schedule_offer_notices(state::Desktop& desktop, ui::Duration delay,
                            ui::Context<state::Desktop>& cx);
void fire_offer_notice_timer(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

ui::Task<void> entry_update_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                 std::uint64_t transfer_id,
                                 std::shared_ptr<sync::Receiver<TransferUpdate>> updates);
void spawn_entry_task(state::Desktop& desktop, std::uint64_t transfer_id,
                      sync::Receiver<TransferUpdate> updates, ui::Context<state::Desktop>& cx);

// Whether the conversation for the command line's files can take offers: its server connected
// with the own session known, and the own user in that conversation's channel. That is the
// selected conversation, or with a start-up link the one the link opened on its server (once
// the link's channel is open there).
bool offer_target_ready(const state::Desktop& desktop);
// The records the command line's paths become, in order.
std::vector<OfferedFile> command_line_records(const std::vector<std::filesystem::path>& paths);
// Offers them in that conversation (offer_files reports its own refusals). Without a link and no
// server selected they are dropped; a start-up link that opened nothing drops them with a status
// line.
void offer_command_line_files(state::Desktop& desktop, std::vector<OfferedFile> files,
                              ui::Context<state::Desktop>& cx);
// Polls offer_target_ready until it holds, the start-up link is known to open nothing, or
// kOfferPolls polls are done, then offers once.
ui::Task<void> command_line_offer_task(
    ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
    std::shared_ptr<const std::vector<std::filesystem::path>> paths);
// Nothing is spawned without paths.
void spawn_command_line_offers(state::Desktop& desktop, std::vector<std::filesystem::path> paths,
                               ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::transfer

#pragma once

// Writing a message: the composer's Enter decides between saving an edit and writing a new
// message, checks it, and either hands a plain message to the client model or queues a message
// with attachments, which send_composed_message sends once its images are prepared.

#include <cstdint>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

inline constexpr std::size_t kMaxEditBytes = 65'536;
inline constexpr std::uint64_t kClientMessageLimit = 262'144;

inline constexpr std::string_view kEditTooLong = "The edited message exceeds 64 KiB.";
inline constexpr std::string_view kEditNoLonger = "This message can no longer be edited.";
inline constexpr std::string_view kEditReconnect =
    "Connect again to save your edit; Escape discards it.";
inline constexpr std::string_view kPlainTooLong = "Message exceeds 256 KiB.";
inline constexpr std::string_view kAttachmentsEncrypted =
    "Attachments and file offers are not supported on encrypted servers yet.";
inline constexpr std::string_view kConnectBeforeSending = "Connect before sending.";
inline constexpr std::string_view kNoImages = "This server does not accept images.";
inline constexpr std::string_view kQueuedEncrypted =
    "Queued attachments cannot be sent to an encrypted server.";
inline constexpr std::string_view kWaitingReconnect = "Waiting for this conversation to reconnect.";
inline constexpr std::string_view kRecipientGone =
    "This recipient is no longer available. Your message was not sent.";
inline constexpr std::string_view kConversationRemoved =
    "This conversation is no longer available. Your message was not sent.";
inline constexpr std::string_view kNotSent = "Not sent: {}";
inline constexpr std::string_view kImagesRefitted =
    "Not sent: the images no longer fit this server's limit and are prepared again.";

inline constexpr std::string_view kDeleteOwnTitle = "Delete this message?";
inline constexpr std::string_view kDeleteOwnDetail =
    "It is removed from the server's history for everyone. People using stock Mumble keep "
    "seeing it.";
inline constexpr std::string_view kDeleteModeratorTitle = "Delete this message as a moderator?";
inline constexpr std::string_view kDeleteModeratorDetail =
    "You delete it as a moderator; others see that a moderator removed it. People using stock "
    "Mumble keep seeing it.";

// Enter in the composer (or the send button).
void submit_composer(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx);

// Sends the queued messages that can go, in submission order; each message that was queued at
// the start is looked at once.
void send_composed_message(Desktop& desktop, ui::Context<Desktop>& cx);

// The text of a queued message given back stays in, or returns to, its composer (or the saved
// draft of a conversation not shown).
void return_queued_text(Desktop& desktop, const compose::PendingSend& message,
                        ui::Context<Desktop>& cx);

// The texts of the model's `unsent_texts` go back to their composers (or the saved drafts of
// conversations not shown), before what was written there since.
void take_back_unsent_texts(Desktop& desktop, ui::Context<Desktop>& cx);

// Starts editing a row of the selected conversation (by its local id).
void begin_editing(Desktop& desktop, std::uint64_t row, ui::Window& window,
                   ui::Context<Desktop>& cx);
// Ends an edit, putting the draft it replaced back; whether one was in progress.
bool cancel_editing(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx);
// Opens the own or moderator delete prompt for a row of the selected conversation.
void confirm_delete_message(Desktop& desktop, std::uint64_t row, ui::Window& window,
                            ui::Context<Desktop>& cx);

// The queued image limit: the server's image_message_length within 1..262,143, else 262,144.
std::uint64_t image_limit_of(std::uint32_t image_message_length);

}  // namespace marvek::desktop::state

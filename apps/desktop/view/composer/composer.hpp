#pragma once

// The composer column of the conversation pane: the message being edited, sends in progress,
// the attach note, the attachments, who is typing or the focused link, where the message goes,
// whether the local history keeps it and which key sends; the shortcode popup; and the input
// row with the text area and its three buttons. Rebuilt from the Desktop on every render.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"
#include "view/root/root_state.hpp"

namespace marvek::desktop::view {

inline constexpr std::uint64_t kTypingWindowMs = 5'999;

// "Sending {} of {}…" or "Preparing …" for the selected conversation; none when nothing is
// selected or nothing is under way.
std::optional<std::string> sending_status_text(const state::Desktop& desktop);
// The attach note, when it belongs to the selected conversation of `server`.
const compose::ComposerNotice* visible_attach_note(const state::Desktop& desktop,
                                                   const client::client::ServerEntry& server);
// Who is typing in `conversation` at `now_ms` (monotonic), the own session left out.
std::optional<std::string> typing_text(const client::client::ServerEntry& server,
                                       const client::client::ConversationRecord& conversation,
                                       const std::map<std::string, std::string>& nicknames,
                                       std::uint64_t now_ms);
// "Message #general", or "Message ann" for a direct conversation titled "@ ann".
std::string target_text(std::string_view title);
struct KeyHint {
  std::string_view shown;
  std::string_view description;  // also the tooltip
};
KeyHint key_hint(bool enter_sends);
std::string_view history_note(bool kept);

// One link of a message: its text and its address.
struct MessageLink {
  std::string text;
  std::string url;
};
// "Link {} of {}: {}{} · Enter opens it" for link `index`; none when it is not there.
std::optional<std::string> link_announcement(const std::vector<MessageLink>& links,
                                             std::size_t index);

// The attachment strip with its options, and the link-preview card; empty when there is none.
ui::AnyElement attachment_strip_slot(state::Desktop& desktop, ui::Window& window,
                                     ui::Context<state::Desktop>& cx);
ui::AnyElement link_card_slot(state::Desktop& desktop, ui::Window& window,
                              ui::Context<state::Desktop>& cx);

// The column for the conversation at (server_index, conversation_index), both valid. In the
// stacked layout it starts with the channel header and the notification stack.
ui::AnyElement composer(state::Desktop& desktop, std::size_t server_index,
                        std::size_t conversation_index, const LayoutRecord& layout,
                        ui::Window& window, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view

namespace marvek::desktop::state {

// The timeline's keyboard link as (message id, link index), while the message that holds the
// timeline's keyboard focus is that link's and lies in the selected conversation.
std::optional<view::LinkCursor> focused_link(const Desktop& desktop);
// The links of a message's rendered document, in document order, a link cut into spans by its
// styles once with its whole text; empty without one.
std::vector<view::MessageLink> message_links(const Desktop& desktop, std::uint64_t message_id);

}  // namespace marvek::desktop::state

#pragma once

// The channel header: the open conversation's name and status line, the actions that fit the
// state (channels sheet, join voice, calls, connect, message search) and the conversation's
// security badge, rebuilt on every frame; and the badge itself, which the server rail shows too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/client/model.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/header/header_state.hpp"

namespace marvek::desktop::view {

// The host of the stream service when the settings name none.
inline constexpr std::string_view kDefaultCallHost = "call.marvek.app";

inline constexpr std::string_view kSetupText = "End-to-end encryption is being set up";
inline constexpr std::string_view kNeedsAttention = "End-to-end encrypted, needs attention: ";

// What the conversation pane hands to the header (and the composer).
struct ConversationHeaderInput {
  std::optional<float> sidebar_width;  // none: the window is too narrow for the sidebar
  bool wide_content = false;
  const client::client::ConversationRecord* conversation = nullptr;  // never null
  std::string_view status_text;
  std::size_t server_row = 0;  // a valid row
  bool is_channel = false;
  bool joined = false;
  bool stacked = false;
  float details_length = 0;
};

// The lock or open lock of `level` at `size` px, with `label` as its accessible name; its id is
// ("security", key).
ui::AnyElement security_badge(SecurityLevel level, std::string label, std::uint64_t key,
                              float size);
inline ui::AnyElement encryption_status_icon(SecurityLevel level, std::string label,
                                             std::uint64_t key, float size) {
  return security_badge(level, std::move(label), key, size);
}

// The server-level sentence of a security status byte (0 to 3).
std::string_view server_security_text(std::uint8_t status);

// The level and sentence the header shows for its server row and the open conversation.
std::pair<SecurityLevel, std::string> conversation_security(const state::Desktop& desktop,
                                                            std::size_t server_row);

// The message search is open and active: open, and no hit has been opened from it since
// `open_search` last ran.
bool message_search_active(const state::Desktop& desktop);

// Whether the header offers the call buttons.
bool call_buttons_allowed(const state::Desktop& desktop, const ConversationHeaderInput& input);

ui::AnyElement channel_header(const state::Desktop& desktop, const ConversationHeaderInput& input,
                              ui::Window& window, const ui::WeakEntity<state::Desktop>& weak);
ui::AnyElement channel_header(state::Desktop& desktop, const ConversationHeaderInput& input,
                              ui::Window& window, ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::view

namespace marvek::desktop::state {

// The header buttons' operations; each re-renders.
void open_channels_sheet(Desktop& desktop, ui::Context<Desktop>& cx);
// Joins the voice of the selected conversation's channel, read when it runs.
void join_selected_channel(Desktop& desktop, ui::Context<Desktop>& cx);
// Connects the server at `row` only while it is disconnected.
void connect_server_row(Desktop& desktop, std::size_t row, ui::Context<Desktop>& cx);
void toggle_message_search(Desktop& desktop, ui::Window& window, ui::Context<Desktop>& cx);

}  // namespace marvek::desktop::state

#pragma once

// The actions of the server and channel menus' rows that are this module's: listening, shouting,
// channel links, the copied addresses and share links, the permissions editor, removing a
// channel, voice on a server, self-registration and the access tokens with their prompt's
// confirmation. Each runs with the data its row captured; the menu layer has checked the row's
// origin before. Commands to a server index outside the list are dropped; a refused command's
// text becomes that server's status.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::menus {

inline constexpr std::string_view kAccessTokensTitle = "Access tokens";
inline constexpr std::string_view kAccessTokensDetail =
    "Comma-separated. Tokens grant membership in password-protected groups and are saved with "
    "this server.";
inline constexpr std::string_view kNoShareLink = "No share link: {}";
// At most this many tokens are taken from the prompt's text.
inline constexpr std::size_t kMaxPromptTokens = 64;

// "Listen to channel" / "Stop listening": listen = not listening now.
void toggle_listen(state::Desktop& desktop, std::size_t server_index, std::uint32_t channel,
                   bool listening_now, ui::Context<state::Desktop>& cx);
// "Shout to channel" / "Shout to channel and sub-channels": the menus' voice target on the
// channel, with or without its sub-channels.
void shout_to_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t channel,
                      std::string label, ui::Context<state::Desktop>& cx);
void shout_to_channel_tree(state::Desktop& desktop, std::size_t server_index, std::uint32_t channel,
                           std::string label, ui::Context<state::Desktop>& cx);
// "Link with my channel" / "Unlink from my channel": the channel's links gain or lose the own
// channel.
void toggle_channel_link(state::Desktop& desktop, std::size_t server_index, std::uint32_t own,
                         std::uint32_t channel, bool linked_now, ui::Context<state::Desktop>& cx);
// "Unlink all": one command removing every captured link, ascending.
void unlink_all_channels(state::Desktop& desktop, std::size_t server_index, std::uint32_t channel,
                         const std::set<std::uint32_t>& links, ui::Context<state::Desktop>& cx);
// "Copy link" and a locally built "Copy share link": one plain-text clipboard entry.
void copy_text(std::string text, ui::Context<state::Desktop>& cx);
// The share web host: the setting trimmed of white space, or the built-in host when that is
// empty.
std::string share_web_host(const state::Desktop& desktop);
// "Copy share link" built when it runs: the channel's invite as a web link on the clipboard, or
// "No share link: {}" as the server's status; nothing is copied while a server-issued token is
// on its way (its notice copies the link).
void copy_channel_share_link(state::Desktop& desktop, std::size_t server_index,
                             std::uint32_t channel, ui::Context<state::Desktop>& cx);
// "Edit permissions…": the permissions editor on the channel.
void open_permissions(state::Desktop& desktop, std::size_t server_index, std::uint32_t channel,
                      ui::Window& window, ui::Context<state::Desktop>& cx);
// "Remove channel".
void remove_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t channel,
                    ui::Context<state::Desktop>& cx);
// "Use voice here": this server becomes the voice server.
void use_voice_here(state::Desktop& desktop, std::size_t server_index,
                    ui::Context<state::Desktop>& cx);
// "Register your name" and "Register this name": registers the own user.
void register_self(state::Desktop& desktop, std::size_t server_index,
                   ui::Context<state::Desktop>& cx);
// "Access tokens…": the prompt with the stored tokens (joined with ", ") as its text.
void edit_access_tokens(state::Desktop& desktop, std::size_t server_index, std::string text,
                        ui::Context<state::Desktop>& cx);

// The tokens of a text: its pieces between ',' and newlines, trimmed of white space, empty ones
// skipped, at most `kMaxPromptTokens` of them.
struct AccessTokenIterator {
  std::string_view text;
  std::size_t position = 0;
  std::size_t remaining = kMaxPromptTokens;
};
std::optional<std::string> next_access_token(AccessTokenIterator& tokens);

// The confirmed access-token prompt on the server at the index: the tokens of the text replace
// the stored ones, the saved-server list is written (a failure's text becomes the Desktop's
// status) and the tokens go to the server. Tokens longer than the saved-server list takes are
// left out, since one would make the whole list unreadable.
void save_access_tokens(state::Desktop& desktop, std::size_t server_index, std::string_view text,
                        ui::Context<state::Desktop>& cx);

}  // namespace marvek::desktop::menus

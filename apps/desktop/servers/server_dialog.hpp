#pragma once

// Saved servers: the add/edit-server dialog (opening, the name that follows the address,
// saving with its port and address rules, removing), pinning a presented certificate, and
// opening a server link from the command line or from a clicked message link.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/connect.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

inline constexpr std::string_view kPortError = "Enter a port from 1 to 65535.";
inline constexpr std::string_view kPolicyNotSaved = "Could not save the invite's security policy: ";
inline constexpr std::string_view kDefaultPortText = "64738";

// Digits only with one optional leading "+", at most 65535 (0 passes: the address rule refuses
// it).
std::optional<std::uint16_t> parse_port(std::string_view text);

// For the saved server at `row` when it is one, else empty for a new server. Replaces an open
// dialog.
void open_server_dialog(Desktop& desktop, std::optional<std::size_t> row, ui::Window& window,
                        ui::Context<Desktop>& cx);

// The name mirrors the address until the user types a name of their own.
void follow_address(Desktop& desktop, ui::Context<Desktop>& cx);

void save_server_dialog(Desktop& desktop, ui::Context<Desktop>& cx);

// Removes the (not managed) saved server the open dialog edits.
void remove_server(Desktop& desktop, ui::Context<Desktop>& cx);

// Forgets the desktop's own state of the conversations of server `id` that are gone (all of them
// when the server is removed, its direct ones when an edit rebuilt its entry, a channel the
// server removed): drafts, attachments with their staged copies, send options, the finder's and
// the last-opened entries, the notice, the edit, queued messages and file offers.
void forget_conversations(Desktop& desktop, std::string_view id,
                          const std::function<bool(std::int32_t)>& conversation_gone,
                          ui::Context<Desktop>& cx);

// Pins the certificate the server at `row` presented and the user accepted.
void update_server_bookmark(std::size_t row, Desktop& desktop, ui::Context<Desktop>& cx);

// A link from the command line: a saved server it names is opened (a link with a user name adds
// one); otherwise the add dialog opens pre-filled. Where it led goes to desktop.startup_link,
// when the start-up has set one.
void open_server_link(Desktop& desktop, const core::connect::ConnectTarget& target,
                      ui::Window& window, ui::Context<Desktop>& cx);

// A link clicked in a message, whose text nobody vouches for: it never pins a certificate, never
// records a protocol demand for a saved server and never adds a server by itself. A saved server
// it names is opened as above; any other opens the add dialog pre-filled, without the link's
// fingerprint.
void open_clicked_server_link(Desktop& desktop, const core::connect::ConnectTarget& target,
                              ui::Window& window, ui::Context<Desktop>& cx);

// A server link's text as the desktop shows it: a "mumble://" link without the password of its
// user part (the password is never copied); any other text unchanged.
std::string link_without_password(std::string_view link);

}  // namespace marvek::desktop::state

#pragma once

// The actions of a user menu's rows and the three prompts they open ("Kick {}", "Ban {}", "Your
// comment"). Each runs on the server row the menu layer found for it, with the data its row
// captured when the menu's rows were built; commands go to that row's connection, and a refusal
// becomes the server's status line. "Profile and connection" is `open_user_info`
// (handlers/dialog_openers).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/prompt_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::menus {

inline constexpr std::string_view kKickDetail = "Optional reason, shown to the user.";
inline constexpr std::string_view kBanDetail =
    "Bans this certificate and address. Optional reason.";
inline constexpr std::string_view kCommentTitle = "Your comment";
inline constexpr std::string_view kCommentDetail =
    "Shown to others in your profile. Plain text; line breaks are kept.";

// "Edit comment…": the comment prompt, filled with the own comment as plain text.
void edit_comment(state::Desktop& desktop, std::size_t server_index, std::uint32_t own_session,
                  ui::Window& window, ui::Context<state::Desktop>& cx);
// "Send direct message": the user's direct conversation, with the composer focused, so that
// what the user types next is the message (the menu that took the focus is closing).
void send_direct_message(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                         ui::Window& window, ui::Context<state::Desktop>& cx);
// "Whisper to {}": the one user as the menus' voice target, named by `label`.
void whisper_to_user(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                     std::string label, ui::Context<state::Desktop>& cx);
// "Move to my channel"; the model's refusal becomes the server's status line.
void move_to_my_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                        std::uint32_t own_channel, ui::Context<state::Desktop>& cx);
// "Move to channel…": starts a keyboard move of the user, whose destination the next channel
// chosen in the sidebar is; the user's row takes the focus, so its Up, Down and Enter choose.
void move_to_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                     ui::Window& window, ui::Context<state::Desktop>& cx);
// The server-side toggles send the opposite of the state the row showed.
void toggle_server_mute(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                        bool muted_now, ui::Context<state::Desktop>& cx);
void toggle_server_deafen(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                          bool deafened_now, ui::Context<state::Desktop>& cx);
void toggle_priority_speaker(state::Desktop& desktop, std::size_t server_index,
                             std::uint32_t session, bool priority_now,
                             ui::Context<state::Desktop>& cx);
// "Register {}", "Reset comment", "Reset avatar".
void register_user(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                   ui::Context<state::Desktop>& cx);
void reset_comment(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                   ui::Context<state::Desktop>& cx);
void reset_avatar(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                  ui::Context<state::Desktop>& cx);
// "Kick…" and "Ban…": the reason prompt titled `title`, bound to the user record the server row
// holds now; nothing when the user has gone.
void kick_user(state::Desktop& desktop, std::size_t server_index, std::string title,
               std::uint32_t session, ui::Window& window, ui::Context<state::Desktop>& cx);
void ban_user(state::Desktop& desktop, std::size_t server_index, std::string title,
              std::uint32_t session, ui::Window& window, ui::Context<state::Desktop>& cx);

// The confirm button of the kinds opened here: "Kick" and "Ban" destructive, "Save"; none for
// another kind.
struct PromptConfirm {
  std::string_view label;
  bool destructive = false;
};
std::optional<PromptConfirm> user_prompt_confirm(const actions::PromptKind& kind);

// Carries out a confirmed Kick, Ban or Comment prompt with the input's text, only while the
// prompt's connection is the live one (and, for a kick or ban, the user it was opened for is
// still there): the user-moderation command with the trimmed reason (none when only white space
// is left), or the own comment with the text as typed. False for any other kind.
bool run_user_prompt(state::Desktop& desktop, const actions::Prompt& prompt, std::string_view text);

}  // namespace marvek::desktop::menus

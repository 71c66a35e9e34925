/*
 * Turns the rows of a user menu into commands, a voice target, a keyboard move, a conversation or
 * a prompt. Simple moderation rows go through one sender at once, while kick, ban and the own
 * comment first open a prompt that remembers which records it was opened for. The second half of
 * those three is run_user_prompt, which runs on confirmation and looks up the connection and the
 * user again, since both may have changed while the prompt was open.
 */
#include "actions/user_actions.hpp"

#include <utility>
#include <variant>

#include "actions/menu_actions.hpp"
#include "base/unicode.hpp"
#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "handlers/dialog_openers.hpp"
#include "legacy-html/lib.hpp"
#include "moves/user_move.hpp"
#include "selection/selection.hpp"
#include "state/action_scopes.hpp"

namespace marvek::desktop::menus {
namespace {

namespace command = session::connection::command;
namespace user_action = session::connection::user_action;

// Sends the action without a reason; only a confirmed kick or ban carries one. The result of the
// send is dropped here, and a frame is asked for whether or not it succeeded.
void send_user_action(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                      session::connection::UserActionKind kind, ui::Context<state::Desktop>& cx) {
  (void)send_to_server(desktop, server_index, command::UserAction{std::nullopt, kind, session});
  cx.notify();
}

// The prompt's one input, titled and holding `text`, with the keyboard focus.
ui::Entity<ui::kit::TextField> prompt_input(ui::Window& window, ui::App& app,
                                            const std::string& title, std::string_view text,
                                            bool multi_line) {
  auto input = app.new_entity<ui::kit::TextField>([&](ui::Context<ui::kit::TextField>& f) {
    ui::kit::TextFieldOptions options;
    options.id = "prompt-input";
    options.label = title;
    options.placeholder = title;
    // Multi-line so that a comment's line breaks show and are kept; Enter still confirms, as the
    // prompt takes it before the field.
    options.multi_line = multi_line;
    return ui::kit::TextField(f, std::move(options));
  });
  // The text is set and the focus given once the entity exists, so what the user types next goes
  // into the prompt. An empty `text` leaves the placeholder, which repeats the title.
  input.update(app, [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& f) {
    field.set_text(text, f);
    window.focus(field.focus_handle());
  });
  return input;
}

// Shared opening of the kick and ban prompts. `Kind` must be buildable from a session and a stamp,
// in that order; the stamp is what lets run_user_prompt tell this user from a later one with the
// same session.
template <class Kind>
void open_moderation_prompt(state::Desktop& desktop, std::size_t server_index, std::string title,
                            std::string_view detail, std::uint32_t session, ui::Window& window,
                            ui::Context<state::Desktop>& cx) {
  if (server_index >= desktop.client.servers.size()) return;
  const auto& users = desktop.client.servers[server_index].users;
  const auto user = users.find(session);
  if (user == users.end()) return;
  // The field copies the title, so it has to be built before the title is moved into open_prompt.
  auto input = prompt_input(window, cx.app(), title, {}, false);
  open_prompt(desktop, server_index, Kind{session, user->second.stamp}, std::move(title),
              std::string(detail), std::move(input), cx);
}

}  // namespace

void edit_comment(state::Desktop& desktop, std::size_t server_index, std::uint32_t own_session,
                  ui::Window& window, ui::Context<state::Desktop>& cx) {
  if (server_index >= desktop.client.servers.size()) return;
  const auto& users = desktop.client.servers[server_index].users;
  std::string text;
  // An own user that is not listed, or one without a comment, still gets the prompt, with an empty
  // field. Markup is flattened first: "<b>Hello</b><br>there" is offered as "Hello", a line break
  // and "there".
  if (const auto own = users.find(own_session); own != users.end() && own->second.comment) {
    text = legacy_html::to_plain_text(*own->second.comment, U'\n');
  }
  const std::string title(kCommentTitle);
  auto input = prompt_input(window, cx.app(), title, text, true);
  open_prompt(desktop, server_index, actions::prompt_kind::Comment{}, title,
              std::string(kCommentDetail), std::move(input), cx);
}

void send_direct_message(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                         ui::Window& window, ui::Context<state::Desktop>& cx) {
  if (server_index >= desktop.client.servers.size()) return;
  state::open_user_conversation(desktop, server_index, session, cx);
  // The conversation is opened before the focus moves. The composer entity may not be set, in
  // which case the conversation opens without a focus change.
  if (desktop.composer) desktop.composer.read(cx.app()).focus(window);
}

void whisper_to_user(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                     std::string label, ui::Context<state::Desktop>& cx) {
  session::connection::VoiceTargetEntry target;
  target.sessions = {session};
  submit_voice_target(desktop, server_index, std::move(target), std::move(label), cx);
}

void move_to_my_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                        std::uint32_t own_channel, ui::Context<state::Desktop>& cx) {
  if (server_index >= desktop.client.servers.size()) return;
  // A returned text is the refusal and goes to the server's status; no value means there is
  // nothing to report. The frame below is asked for in both cases.
  if (std::optional<std::string> refused =
          client::chat::move_user(desktop.client, server_index, session, own_channel)) {
    client::client::set_server_status(desktop.client.servers[server_index], *refused);
  }
  cx.notify();
}

// Sidebar and keyboard focus change only when the move has really begun; otherwise they stay as
// they were and just a new frame is requested.
void move_to_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                     ui::Window& window, ui::Context<state::Desktop>& cx) {
  if (moves::begin_user_drag(desktop, server_index, session, false)) {
    // The moved user's row takes the keys: Up and Down choose the channel, Enter moves. With
    // the focus left on the window's root, nothing could choose or confirm the target.
    desktop.shell.sidebar_focus = view::SidebarFocus{server_index, 1, session};
    // The root's focus handle stands in as long as the sidebar's own handle is not valid.
    window.focus(desktop.sidebar_focus_handle.valid() ? desktop.sidebar_focus_handle
                                                      : desktop.root_focus);
  }
  cx.notify();
}

// The flag sent is derived from what the row showed, not from the current record: a row drawn for
// a muted user passes true and sends Mute{false}. A second run with the same captured value
// therefore repeats the request instead of undoing it.
void toggle_server_mute(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                        bool muted_now, ui::Context<state::Desktop>& cx) {
  send_user_action(desktop, server_index, session, user_action::Mute{!muted_now}, cx);
}

void toggle_server_deafen(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                          bool deafened_now, ui::Context<state::Desktop>& cx) {
  send_user_action(desktop, server_index, session, user_action::Deafen{!deafened_now}, cx);
}

void toggle_priority_speaker(state::Desktop& desktop, std::size_t server_index,
                             std::uint32_t session, bool priority_now,
                             ui::Context<state::Desktop>& cx) {
  send_user_action(desktop, server_index, session, user_action::PrioritySpeaker{!priority_now}, cx);
}

void register_user(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                   ui::Context<state::Desktop>& cx) {
  send_user_action(desktop, server_index, session, user_action::Register{}, cx);
}

void reset_comment(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                   ui::Context<state::Desktop>& cx) {
  send_user_action(desktop, server_index, session, user_action::ResetComment{}, cx);
}

void reset_avatar(state::Desktop& desktop, std::size_t server_index, std::uint32_t session,
                  ui::Context<state::Desktop>& cx) {
  send_user_action(desktop, server_index, session, user_action::ResetAvatar{}, cx);
}

// Nothing is sent here. The kick goes out from run_user_prompt once the prompt is confirmed.
void kick_user(state::Desktop& desktop, std::size_t server_index, std::string title,
               std::uint32_t session, ui::Window& window, ui::Context<state::Desktop>& cx) {
  open_moderation_prompt<actions::prompt_kind::Kick>(desktop, server_index, std::move(title),
                                                     kKickDetail, session, window, cx);
}

void ban_user(state::Desktop& desktop, std::size_t server_index, std::string title,
              std::uint32_t session, ui::Window& window, ui::Context<state::Desktop>& cx) {
  open_moderation_prompt<actions::prompt_kind::Ban>(desktop, server_index, std::move(title),
                                                    kBanDetail, session, window, cx);
}

// Keep the kinds here in step with those run_user_prompt accepts: a kind with a button but no
// handling there would make it answer false.
std::optional<PromptConfirm> user_prompt_confirm(const actions::PromptKind& kind) {
  if (std::holds_alternative<actions::prompt_kind::Kick>(kind)) return PromptConfirm{"Kick", true};
  if (std::holds_alternative<actions::prompt_kind::Ban>(kind)) return PromptConfirm{"Ban", true};
  if (std::holds_alternative<actions::prompt_kind::Comment>(kind)) return PromptConfirm{"Save"};
  return std::nullopt;
}

// The result tells whether the prompt's kind belongs here, not whether something was sent. Each
// later early exit answers true, because the prompt is dealt with even when its command is
// dropped.
bool run_user_prompt(state::Desktop& desktop, const actions::Prompt& prompt,
                     std::string_view text) {
  const auto* kick = std::get_if<actions::prompt_kind::Kick>(&prompt.kind);
  const auto* ban = std::get_if<actions::prompt_kind::Ban>(&prompt.kind);
  const bool comment = std::holds_alternative<actions::prompt_kind::Comment>(prompt.kind);
  if (kick == nullptr && ban == nullptr && !comment) return false;
  // Confirmed after its connection went, the prompt is dropped without a word.
  if (!prompt.origin) return true;
  // The row is found from the prompt's origin at the moment of confirming, and this fresh index is
  // the one used for the server list and the sends below.
  const std::optional<std::size_t> row = state::origin_is_current(desktop, *prompt.origin);
  if (!row) return true;
  // What the prompt sends is bound to the records it was opened for.
  const state::OriginScope scope(desktop, *prompt.origin);
  // The comment is sent untrimmed and even when empty, as an empty text is how the user clears it.
  if (comment) {
    (void)send_to_server(desktop, *row, command::SetComment{std::string(text)});
    return true;
  }
  // With the comment handled above, exactly one of `kick` and `ban` is set, so the other branch
  // can be dereferenced.
  const std::uint32_t session = kick != nullptr ? kick->session : ban->session;
  const std::uint64_t stamp = kick != nullptr ? kick->stamp : ban->stamp;
  // Another user who took the session since is not the one the prompt names.
  const auto& users = desktop.client.servers[*row].users;
  const auto user = users.find(session);
  // The session number alone is not enough: a prompt opened for session 2 with stamp 70 is dropped
  // when session 2 now carries stamp 71.
  if (user == users.end() || user->second.stamp != stamp) return true;
  const std::string_view reason = unicode::trim_white_space(text);
  command::UserAction action;
  action.session = session;
  // "  rude " becomes "rude"; white space alone leaves the reason unset instead of sending an
  // empty string.
  if (!reason.empty()) action.reason = std::string(reason);
  if (kick != nullptr) {
    action.kind = user_action::Kick{};
  } else {
    action.kind = user_action::Ban{};
  }
  (void)send_to_server(desktop, *row, std::move(action));
  return true;
}

}  // namespace marvek::desktop::menus

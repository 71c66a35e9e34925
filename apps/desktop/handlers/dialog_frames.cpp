/*
 * Carries out what the user does on the dialog frames: closing them, answering prompts, and saving
 * or removing a server. State is split between the Desktop, which holds the open dialog and the
 * pending questions, and Surfaces and PromptInputs, which hold what the drawn frames add, such as
 * callbacks, the password field and the origin of a delete question. Buttons may act on an older
 * drawing and answers may come after a reconnect, so handlers compare the editor generation or the
 * captured origin before acting. sync_prompt_inputs has to see a delete question before it is
 * confirmed, because an answer without a captured origin deletes nothing.
 */
#include "handlers/dialog_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "acl/open.hpp"
#include "actions/channel_actions.hpp"
#include "actions/menu_actions.hpp"
#include "actions/user_actions.hpp"
#include "base/clock.hpp"
#include "base/secret.hpp"
#include "base/unicode.hpp"
#include "client/actions/server.hpp"
#include "client/chat/checks.hpp"
#include "client/client/status.hpp"
#include "client/conversation/conversation.hpp"
#include "client/names.hpp"
#include "client/native/delivery.hpp"
#include "client/settings.hpp"
#include "preferences/setters.hpp"
#include "servers/server_dialog.hpp"
#include "session/config/settings_file.hpp"
#include "settings/view.hpp"
#include "state/action_scopes.hpp"
#include "state/dialog_origin.hpp"
#include "view/layers/layers.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::handlers {
namespace {

// Null has three causes: no dialog, a dialog of another kind, or a permissions dialog that holds
// no editor. Callers that must tell the last one apart ask is_permissions_dialog as well.
const state::AclEditor* shown_editor(const state::Desktop& desktop) {
  if (!desktop.dialog) return nullptr;
  const auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&desktop.dialog->kind);
  return permissions != nullptr ? permissions->editor.get() : nullptr;
}

bool is_permissions_dialog(const state::Desktop& desktop) {
  return desktop.dialog &&
         std::holds_alternative<state::dialog::ChannelPermissions>(desktop.dialog->kind);
}

// A direct conversation is titled by the name its peer is shown by, which a nickname changes.
void retitle_direct_conversations(state::Desktop& desktop) {
  // Nicknames are kept in the client's settings and not per server, so the conversations of all
  // servers are gone through.
  for (client::client::ServerEntry& entry : desktop.client.servers) {
    for (client::client::ConversationRecord& conversation : entry.conversations) {
      client::conversation::retitle_direct(conversation, desktop.settings.nicknames);
    }
  }
}

}  // namespace

bool is_activation_key(const ui::KeyDownEvent& event) {
  return event.keystroke.key == "enter" || event.keystroke.key == "space";
}

// Taken when a dialog is drawn and handed back by its close button. An empty result stands for a
// dialog without an editor, and close_dialog compares it with what is open at the click.
DrawnDialog capture_drawn_dialog(const state::Desktop& desktop) {
  const state::AclEditor* editor = shown_editor(desktop);
  if (editor == nullptr) return {};
  return {editor->generation};
}

void clear_scroll_targets(Surfaces& surfaces) { surfaces.scroll_targets.clear(); }

PromptInputs& prompt_inputs(ui::App& app) { return app.global_or_default<PromptInputs>(); }

std::optional<ui::Entity<ui::kit::TextField>> channel_password_field(const state::Desktop& desktop,
                                                                     ui::App& app) {
  PromptInputs& inputs = prompt_inputs(app);
  const actions::Prompt* prompt = desktop.pending_prompt ? &*desktop.pending_prompt : nullptr;
  if (prompt == nullptr || !prompt->input ||
      !std::holds_alternative<actions::prompt_kind::CreateChannel>(prompt->kind)) {
    return std::nullopt;
  }
  // The field is made on the first request for a prompt and found again by the id of the prompt's
  // own input, so redrawing keeps the typed password. A new prompt has another input id and starts
  // with an empty field.
  if (inputs.owner != prompt->input.id() || !inputs.password) {
    inputs.owner = prompt->input.id();
    inputs.password = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& f) {
      ui::kit::TextFieldOptions options;
      options.id = "create-channel-password";
      options.label = std::string(menus::kChannelPasswordLabel);
      // Shown in clear, as the editor shows a channel's password: the creator chooses it to
      // hand on to others.
      options.placeholder = std::string(menus::kChannelPasswordLabel);
      return ui::kit::TextField(f, std::move(options));
    });
  }
  return inputs.password;
}

void sync_prompt_inputs(const state::Desktop& desktop, ui::App& app) {
  PromptInputs& inputs = prompt_inputs(app);
  const bool creating =
      desktop.pending_prompt && desktop.pending_prompt->input &&
      std::holds_alternative<actions::prompt_kind::CreateChannel>(desktop.pending_prompt->kind) &&
      desktop.pending_prompt->input.id() == inputs.owner;
  // Also reached when another create prompt has taken the old one's place: with owner 12 and a
  // pending input 15, the password typed for 12 is dropped here.
  if (!creating) {
    inputs.owner = 0;
    inputs.password = {};
  }
  if (!desktop.delete_prompt) {
    inputs.deletion.reset();
    return;
  }
  // A question already captured keeps its first origin. Capturing again on a later pass would tie
  // it to whatever connection is there by then, and the check at confirmation would lose its
  // meaning.
  if (inputs.deletion && inputs.deletion->question == *desktop.delete_prompt) return;
  inputs.deletion.reset();
  const compose::DeletePrompt& question = *desktop.delete_prompt;
  // From here on an early return leaves `deletion` empty, and confirming the question then does
  // nothing.
  if (desktop.client.selected_server != question.server_key) return;
  const auto& servers = desktop.client.servers;
  const auto entry =
      std::ranges::find(servers, question.server_key, &client::client::ServerEntry::id);
  if (entry == servers.end()) return;
  // A channel's question goes with the channel record. A direct conversation's does not go with
  // its peer: deleting an own message needs no one present, and a peer who has left (or was
  // never online) would make it fail without a word.
  state::OriginTarget target;
  if (const auto* shown = entry->find_conversation(desktop.client.selected_conversation);
      shown != nullptr && shown->target.kind == client::client::ConversationTarget::Kind::Channel) {
    target = state::OriginTarget::channel(shown->target.id);
  }
  inputs.deletion = DeleteOrigin{question, state::capture_origin(*entry, target),
                                 desktop.client.selected_conversation};
}

// Closes the panel dialog, or turns the close into a question when an attached permissions editor
// has unsaved changes. `drawn` is what capture_drawn_dialog returned for the frame the click came
// from.
void close_dialog(state::Desktop& desktop, Surfaces& surfaces, const DrawnDialog& drawn) {
  if (!desktop.dialog) return;
  // A close button drawn for another dialog than the open one does nothing.
  if (is_permissions_dialog(desktop)) {
    const state::AclEditor* editor = shown_editor(desktop);
    const std::optional<std::uint64_t> shown =
        editor != nullptr ? std::optional(editor->generation) : std::nullopt;
    // Generations tell one editor from the next: a button drawn for editor 7 does not close editor
    // 8, nor does a button drawn for a dialog without an editor.
    if (!drawn.editor || shown != drawn.editor) return;
    // A detached editor closes without the question, even with changes in it.
    if (editor != nullptr && editor->changed && !editor->detached) {
      surfaces.editor_marks.editor = editor->generation;
      surfaces.editor_marks.leave_requested = true;
      // The editor's own question, which its "Discard" and "Keep editing" answer.
      std::get<state::dialog::ChannelPermissions>(desktop.dialog->kind).editor->ui.leave_prompt =
          true;
      return;
    }
  } else if (drawn.editor) {
    // The reverse case: the button was drawn for an editor, but a dialog of another kind is open
    // now.
    return;
  }
  desktop.dialog.reset();
}

// Answers an open leave question on Escape and returns whether there was one. On false nothing has
// changed, and the caller can treat the key as an ordinary Escape.
bool keep_editing_on_escape(state::Desktop& desktop, Surfaces& surfaces) {
  if (!is_permissions_dialog(desktop)) return false;
  state::AclEditor* editor =
      std::get<state::dialog::ChannelPermissions>(desktop.dialog->kind).editor.get();
  if (editor == nullptr) return false;
  EditorMarks& marks = surfaces.editor_marks;
  // The marks outlive an editor, so a leave request counts only when its generation is that of the
  // editor shown now.
  const bool marked = marks.editor == editor->generation && marks.leave_requested;
  if (!editor->ui.leave_prompt && !marked) return false;
  // As "Keep editing": the draft stays, and the navigation that asked is forgotten.
  if (marked) marks.leave_requested = false;
  editor->ui.leave_prompt = false;
  editor->waiting_navigation.reset();
  return true;
}

// The single entry for closing any frame. `drawn` matters to the panel alone; the other frames
// close by their own state.
void close_frame(state::Desktop& desktop, Surfaces& surfaces, Frame frame, const DrawnDialog& drawn,
                 ui::Context<state::Desktop>& cx) {
  view::LayerState& layers = desktop.root_view.layers;
  switch (frame) {
    case Frame::Prompt:
      cancel_prompt(desktop, surfaces);
      break;
    case Frame::Panel:
      close_dialog(desktop, surfaces, drawn);
      break;
    case Frame::ServerDialog:
      cancel_server_form(desktop);
      break;
    case Frame::Speak:
      cancel_speak(desktop);
      break;
    case Frame::Settings:
      state::close_settings(desktop, cx);
      break;
    case Frame::ChannelsSheet:
      // With the sheet already closed, the scroll targets may belong to something else on screen
      // and are left alone.
      if (layers.channels_sheet_open) {
        view::close_channels_sheet(layers);
        clear_scroll_targets(surfaces);
      }
      break;
  }
}

bool frame_mouse_down(const ui::MouseDownEvent& event) {
  return event.button == ui::MouseButton::Left;
}

void content_mouse_down(Surfaces& surfaces, const ui::MouseDownEvent& event) {
  if (event.button == ui::MouseButton::Left) clear_scroll_targets(surfaces);
}

void cancel_prompt(state::Desktop& desktop, Surfaces& surfaces) {
  // The prompt view shows one record at a time, in this order; closing drops the shown one.
  if (desktop.root_view.layers.prompt) {
    desktop.root_view.layers.prompt.reset();
    surfaces.prompt.reset();
  } else if (desktop.pending_prompt) {
    desktop.pending_prompt.reset();
  } else {
    desktop.delete_prompt.reset();
  }
}

// Goes through the records in the same order as cancel_prompt, so the answer reaches the prompt
// that is shown.
void confirm_prompt(state::Desktop& desktop, Surfaces& surfaces, ui::Context<state::Desktop>& cx) {
  if (desktop.root_view.layers.prompt) {
    // Moved out before cancel_prompt resets it. The callback then runs with the prompt already
    // closed, so a prompt that it opens itself is not wiped afterwards.
    std::optional<PromptRecord> record = std::move(surfaces.prompt);
    cancel_prompt(desktop, surfaces);
    if (!record || !record->confirm) return;
    // The layer's prompts ask for passwords: the copy handed on is one that wipes itself.
    SecretBytes typed;
    if (record->field) {
      const std::string& shown = record->field.read(cx.app()).text();
      typed =
          SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size()));
    }
    // The view points into `typed`, which ends with this block: a callback that needs the text
    // later has to copy it. A prompt without a field passes empty text.
    record->confirm(
        desktop, std::string_view(reinterpret_cast<const char*>(typed.view().data()), typed.size()),
        cx);
    return;
  }
  if (desktop.pending_prompt) {
    // A channel needs a name: without one the prompt stays, with its type and password, rather
    // than closing as if the channel were made.
    if (std::holds_alternative<actions::prompt_kind::CreateChannel>(desktop.pending_prompt->kind) &&
        desktop.pending_prompt->input &&
        unicode::trim_white_space(desktop.pending_prompt->input.read(cx.app()).text()).empty()) {
      return;
    }
    // Taken out first: the prompt is gone whatever its confirmation does.
    actions::Prompt prompt = std::move(*desktop.pending_prompt);
    desktop.pending_prompt.reset();
    run_pending_prompt(desktop, prompt, cx);
    return;
  }
  if (!desktop.delete_prompt) return;
  const compose::DeletePrompt question = std::move(*desktop.delete_prompt);
  desktop.delete_prompt.reset();
  // The origin is taken out together with its question, so it cannot be used for a second answer.
  run_delete_prompt(desktop, question, std::exchange(prompt_inputs(cx.app()).deletion, {}));
}

void run_delete_prompt(state::Desktop& desktop, const compose::DeletePrompt& question,
                       const std::optional<DeleteOrigin>& origin) {
  // Without the connection it was asked on, or once another conversation is shown, the
  // question deletes nothing.
  if (!origin || origin->question != question) return;
  // The row is looked up anew at the answer, since the server list may have changed while the
  // question was open. No row means that the connection it was asked on is no longer the current
  // one.
  const std::optional<std::size_t> row = state::origin_is_current(desktop, origin->origin);
  if (!row || desktop.client.selected_server != origin->origin.server_id ||
      desktop.client.selected_conversation != origin->conversation) {
    return;
  }
  client::client::ServerEntry& entry = desktop.client.servers[*row];
  client::client::ConversationRecord* conversation = entry.find_conversation(origin->conversation);
  if (conversation == nullptr || !conversation->server_conversation_id) return;
  const auto message =
      std::ranges::find(conversation->rows, question.row, &client::timeline::MessageRow::local_id);
  // The message may have gone from the rows since the question, or have no server id to name it
  // by. The right to delete is checked again here, because it can change while the prompt is open.
  if (message == conversation->rows.end() || !message->message_id ||
      !client::chat::can_delete_message(entry, *conversation, *message)) {
    return;
  }
  client::native::HistoryRequest request;
  request.server_id = entry.id;
  request.conversation = *conversation->server_conversation_id;
  request.sequence = static_cast<std::uint64_t>(*message->message_id);
  if (auto failure = client::client::send_history_edit(desktop.client, std::move(request))) {
    client::client::set_server_status(entry, *failure);
  }
}

// Tries the kinds in turn: nickname, the user prompts that menus::run_user_prompt takes, access
// tokens, and last channel creation. The caller has already taken the prompt off the Desktop, so
// nothing here can keep it open.
void run_pending_prompt(state::Desktop& desktop, const actions::Prompt& prompt,
                        ui::Context<state::Desktop>& cx) {
  const std::string text = prompt.input ? prompt.input.read(cx.app()).text() : std::string();
  if (const auto* nickname = std::get_if<actions::prompt_kind::Nickname>(&prompt.kind)) {
    // Set from inside the settings change and read after it, to tell the user that the nickname
    // limit was reached.
    bool refused = false;
    ::marvek::settings::apply_settings_change(
        desktop,
        [&](session::settings::ClientSettings& s) {
          refused = !client::settings::set_or_clear_nickname(s.nicknames, nickname->key, text);
        },
        cx);
    if (refused) {
      desktop.status_message = state::StatusMessage{fmt::format(
          "You have {} nicknames, the most Marvek keeps.", session::config::kMaxNicknames)};
    }
    retitle_direct_conversations(desktop);
    return;
  }
  if (menus::run_user_prompt(desktop, prompt, text)) return;
  if (std::holds_alternative<actions::prompt_kind::AccessTokens>(prompt.kind)) {
    // The tokens belong to the saved server, so a reconnect since does not stop them.
    if (!prompt.origin) return;
    if (const auto row = state::find_server_by_key(desktop, *prompt.origin)) {
      menus::save_access_tokens(desktop, *row, text, cx);
    }
    return;
  }
  // Whatever is left must be a channel creation: std::get throws for any other kind, so a new
  // prompt kind needs its own branch above this line.
  const auto& create = std::get<actions::prompt_kind::CreateChannel>(prompt.kind);
  // The password field goes with its prompt, whatever the confirmation does.
  PromptInputs& inputs = prompt_inputs(cx.app());
  std::string password;
  // Only a password typed for this very prompt is used. When the owner differs or no field was
  // made, the channel is created with an empty one.
  if (inputs.password && prompt.input && inputs.owner == prompt.input.id()) {
    password = inputs.password.read(cx.app()).text();
  }
  inputs.owner = 0;
  inputs.password = {};
  // A prompt whose connection has gone since creates nothing on its successor.
  if (!prompt.origin || !state::origin_is_current(desktop, *prompt.origin)) return;
  const state::OriginScope scope(desktop, *prompt.origin);
  // The chosen kind is a plain number turned into an AccessMode by a cast, so the prompt's choices
  // must keep the numbering of that enum.
  acl_editor::create_channel(desktop, *prompt.origin, create.parent, create.temporary,
                             static_cast<core::admin::AccessMode>(prompt.channel_kind), text,
                             password, cx);
}

bool prompt_field_key(state::Desktop& desktop, Surfaces& surfaces, const ui::KeyDownEvent& event,
                      ui::Context<state::Desktop>& cx) {
  // Space types into the field; only Enter confirms.
  if (event.keystroke.key != "enter") return false;
  confirm_prompt(desktop, surfaces, cx);
  // Enter counts as handled even when confirm_prompt kept the prompt open for want of a channel
  // name.
  return true;
}

void cancel_speak(state::Desktop& desktop) { desktop.speak_prompt.reset(); }

void answer_speak(state::Desktop& desktop, std::uint8_t answer, ui::Context<state::Desktop>& cx) {
  // 0 means only here; any other answer means both.
  voice::answer_speak_prompt(
      desktop, answer == 0 ? voice::SpeakChoice::OnlyHere : voice::SpeakChoice::Both, cx);
}

void save_server_form(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  state::save_server_dialog(desktop, cx);
  // The form lives in two places, its state on the Desktop and its layer in the root view. If the
  // save leaves the state in place, the layer stays too and the user can go on editing.
  if (!desktop.server_dialog) desktop.root_view.layers.server_dialog.reset();
}

void cancel_server_form(state::Desktop& desktop) {
  desktop.server_dialog.reset();
  desktop.root_view.layers.server_dialog.reset();
}

void remove_saved_server(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  state::remove_server(desktop, cx);
  // As after a save: the layer goes only once the removal has cleared the form's state.
  if (!desktop.server_dialog) desktop.root_view.layers.server_dialog.reset();
}

// Asks the server for new statistics of the user whose info dialog is open. It does nothing
// without a client handle, or when the dialog's connection is no longer current.
void refresh_user_stats(state::Desktop& desktop) {
  if (!desktop.dialog || !desktop.client_handle) return;
  const auto* info = std::get_if<state::dialog::UserInfo>(&desktop.dialog->kind);
  if (info == nullptr) return;
  const auto row = state::origin_is_current(desktop, desktop.dialog->origin);
  if (!row) return;
  auto& entry = desktop.client.servers[*row];
  auto sent = desktop.client_handle->send_client_command(
      entry.id, client::native::client_command::RequestUserStats{info->session});
  // A refused send shows on the server's status line, as the other commands' do.
  if (!sent) client::client::set_server_status(entry, sent.error().message());
}

void choose_editor_view(state::Desktop& desktop, Surfaces& surfaces, std::uint64_t drawn_editor,
                        std::uint8_t view) {
  const state::AclEditor* editor = shown_editor(desktop);
  // A click drawn for an earlier editor, or on one that is detached by now, changes nothing.
  if (editor == nullptr || editor->generation != drawn_editor || editor->detached) return;
  if (!state::origin_is_current(desktop, desktop.dialog->origin)) return;
  // Marks left by another editor are replaced whole, so its leave request does not pass to this
  // one. For the same editor they stay and only the view changes.
  if (surfaces.editor_marks.editor != drawn_editor) surfaces.editor_marks = {drawn_editor};
  surfaces.editor_marks.view = view;
}

}  // namespace marvek::desktop::handlers

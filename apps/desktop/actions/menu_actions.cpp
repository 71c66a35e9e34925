/*
 * Carries out menu choices on the Desktop, working from data captured when the menu was built.
 * Since servers, calls and editors may have changed in the meantime, server indices are checked
 * against the list, and call ids and editor generations against the live state, before they are
 * used. Prompts are built by open_prompt, which the sub-channel and nickname actions feed with an
 * input of their own. Server commands and voice targets go out through the client runtime, and a
 * failed send ends up as the server's status. The feed table is shared with a watching task, so it
 * is changed under its lock.
 */
#include "actions/menu_actions.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "acl_handlers/operations.hpp"
#include "actions/user_actions.hpp"
#include "calls/call_state.hpp"
#include "client/actions/connect.hpp"
#include "client/client/status.hpp"
#include "client/events/rules.hpp"
#include "client/native/delivery.hpp"
#include "client/native/scope/action_scope.hpp"
#include "client/voice_intent.hpp"
#include "view/message/content_block.hpp"

namespace marvek::desktop::menus {

namespace {

// Whether the choice names a feed the call view still shows: a remote feed by participant and
// kind, a local one by kind alone; tiled view always applies.
bool choice_applies(const VideoSourceChoice& choice,
                    const std::vector<std::optional<Feed>>& shown) {
  // The tiled view names no feed, so it passes even when nothing is shown.
  if (choice.kind == 2) return true;
  for (const std::optional<Feed>& feed : shown) {
    if (!feed || feed->kind != choice.kind || feed->media != choice.media) continue;
    // With a local screen of participant 99 shown, a local screen choice for participant 7 still
    // matches; a remote choice would need the same participant.
    if (choice.kind == 0 || feed->participant == choice.participant) return true;
  }
  return false;
}

ui::Entity<ui::kit::TextField> single_line_input(ui::App& app, std::string id, std::string label,
                                                 std::string placeholder) {
  return app.new_entity<ui::kit::TextField>([&](ui::Context<ui::kit::TextField>& f) {
    ui::kit::TextFieldOptions options;
    options.id = std::move(id);
    options.label = std::move(label);
    options.placeholder = std::move(placeholder);
    return ui::kit::TextField(f, std::move(options));
  });
}

}  // namespace

void open_image_item(state::Desktop& desktop, std::shared_ptr<const ui::Image> image,
                     std::uint32_t width, std::uint32_t height, view::SharedText source,
                     ui::Context<state::Desktop>& cx) {
  view::open_image_viewer(desktop, std::move(image), width, height, std::move(source));
  cx.notify();
}

// The id is the one of the call the row was built in. A row left over from an earlier call, or
// used after the call ended, changes nothing and asks for no frame.
void toggle_video_stats(state::Desktop& desktop, CallView& view, std::uint64_t call_id,
                        ui::Context<state::Desktop>& cx) {
  const calls::CallDesk* desk = calls::find_call_desk(desktop);
  if (desk == nullptr || !desk->call || desk->call->call_id != call_id) return;
  view.stats_shown = !view.stats_shown;
  cx.notify();
}

// Works in two steps: it copies the shown feeds under their own lock, then tests the choice
// against that copy and stores it under the table's write lock. The version rises only with a real
// change, so a watcher can compare versions to learn whether there is something new.
void choose_video_source(state::Desktop& desktop, CallView& view, const VideoSourceChoice& choice,
                         std::uint64_t call_id, ui::Context<state::Desktop>& cx) {
  const calls::CallDesk* desk = calls::find_call_desk(desktop);
  if (desk == nullptr || !desk->call || desk->call->call_id != call_id || desk->call->minimized) {
    return;
  }
  std::vector<std::optional<Feed>> shown;
  {
    std::lock_guard call_state(view.feeds->lock);
    shown = view.feeds->shown;
  }
  bool changed = false;
  {
    std::unique_lock table(view.table->lock);
    if (choice_applies(choice, shown)) {
      // Comparing whole values catches both fields at once. Choosing the focused feed again leaves
      // them equal, but choosing it while tiled clears the flag and therefore counts as a change.
      const FeedSlotValue before = view.table->value;
      // Only the flag is set here; the focused feed stays stored beneath the tiled view.
      if (choice.kind == 2) {
        view.table->value.tiled = true;
      } else {
        view.table->value.focused = choice;
        view.table->value.tiled = false;
      }
      changed = !(view.table->value == before);
      if (changed) ++view.table->version;
    }
  }
  // The flag carries the result out of the locked block, so that a woken watcher does not run into
  // a lock still held here.
  if (changed) view.table->watchers.notify();
  cx.notify();
}

std::vector<PermissionSourceRow> permission_source_rows(state::Desktop& desktop,
                                                        const acl_editor::EditorView& view) {
  std::vector<PermissionSourceRow> rows;
  const auto live = state::current_editor(desktop);
  // The generation ties the view's places to one opening of the editor. After the editor was
  // closed and opened again the numbers differ, and the old places yield no rows.
  if (!live || view.editor != live->editor->generation) return rows;
  // Each place highlights the row that sets the permission there; a place that does not name it
  // falls back to the cell's own.
  for (const acl_editor::PermissionPlace& place : view.source_places) {
    // The server id comes from the open dialog's origin, which is read only after the check for a
    // live editor above; keep that order.
    rows.push_back({place.label, "search",
                    state::WaitingNavigation{desktop.dialog->origin.server_id, place.conversation,
                                             place.subject ? place.subject : view.source_subject}});
  }
  return rows;
}

void go_to_permission_source(state::Desktop& desktop, const state::WaitingNavigation& target,
                             ui::Context<state::Desktop>& cx) {
  acl_editor::request_close(desktop, target);
  cx.notify();
}

void disconnect_item(state::Desktop& desktop, std::size_t server_index,
                     ui::Context<state::Desktop>& cx) {
  // The list may have become shorter since the menu was built. An index past its end disconnects
  // nothing, though the frame is still requested.
  if (server_index < desktop.client.servers.size()) {
    client::client::disconnect_server(desktop.client, server_index);
  }
  cx.notify();
}

namespace {

// What a prompt acts on: the parent of a channel it creates, the user it kicks or bans, else the
// server as a whole.
state::OriginTarget prompt_target(const actions::PromptKind& kind) {
  if (const auto* create = std::get_if<actions::prompt_kind::CreateChannel>(&kind)) {
    return state::OriginTarget::channel(create->parent);
  }
  if (const auto* kick = std::get_if<actions::prompt_kind::Kick>(&kind)) {
    return state::OriginTarget::user(kick->session);
  }
  if (const auto* ban = std::get_if<actions::prompt_kind::Ban>(&kind)) {
    return state::OriginTarget::user(ban->session);
  }
  return {};
}

}  // namespace

// Collects everything in a local Prompt and stores it in one step at the end. The order matters:
// the kind is inspected for the nickname flag and the origin before it is moved into the prompt,
// and later tests read prompt.kind instead.
void open_prompt(state::Desktop& desktop, std::size_t server_index, actions::PromptKind kind,
                 std::string title, std::string detail, ui::Entity<ui::kit::TextField> input,
                 ui::Context<state::Desktop>& cx) {
  actions::Prompt prompt;
  const bool nickname = std::holds_alternative<actions::prompt_kind::Nickname>(kind);
  // An index outside the list is no error: the prompt still opens, but without an origin.
  if (!nickname && server_index < desktop.client.servers.size()) {
    const client::client::ServerEntry& entry = desktop.client.servers[server_index];
    prompt.origin = state::capture_origin(entry, prompt_target(kind));
  }
  prompt.kind = std::move(kind);
  prompt.title = std::move(title);
  prompt.detail = std::move(detail);
  prompt.input = std::move(input);
  // Starts from the general label and lets later steps override it: a kind known to
  // user_prompt_confirm brings its own label and destructive flag, and access tokens turn the
  // label into "Save" last of all.
  prompt.confirm_label = nickname ? "Save" : "Create";
  if (const std::optional<PromptConfirm> user = user_prompt_confirm(prompt.kind)) {
    prompt.confirm_label = std::string(user->label);
    prompt.destructive = user->destructive;
  }
  if (std::holds_alternative<actions::prompt_kind::AccessTokens>(prompt.kind)) {
    prompt.confirm_label = "Save";
  }
  desktop.pending_prompt = std::move(prompt);
  cx.notify();
}

// Both variants share title and input; the temporary flag selects the detail text and travels
// inside the prompt's kind.
void create_sub_channel(state::Desktop& desktop, std::size_t server_index, std::uint32_t parent,
                        bool temporary, ui::Context<state::Desktop>& cx) {
  // The name's field; the password has its own beside the prompt (handlers/dialog_frames).
  auto input = single_line_input(cx.app(), "prompt-input", std::string(kCreateChannelTitle),
                                 std::string(kCreateChannelTitle));
  open_prompt(desktop, server_index, actions::prompt_kind::CreateChannel{parent, temporary},
              std::string(kCreateChannelTitle),
              std::string(temporary ? kCreateTemporaryChannelDetail : kCreateChannelDetail),
              std::move(input), cx);
}

void set_nickname(state::Desktop& desktop, std::string key, std::string display_name,
                  std::string nickname, ui::Window& window, ui::Context<state::Desktop>& cx) {
  std::string title = fmt::format("Nickname for {}", display_name);
  std::string detail = fmt::format(
      "Shown instead of \u201c{}\u201d, only to you. Leave empty to show their own name.",
      display_name);
  // The title is copied here for the label and the placeholder, because the call below moves it
  // into the prompt.
  auto input = single_line_input(cx.app(), "prompt-input", title, title);
  input.update(cx.app(), [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& f) {
    field.set_text(nickname, f);
    window.focus(field.focus_handle());
  });
  // A nickname is the user's own: it needs no server and no origin.
  open_prompt(desktop, std::numeric_limits<std::size_t>::max(),
              actions::prompt_kind::Nickname{std::move(key)}, std::move(title), std::move(detail),
              std::move(input), cx);
}

// The session and channel say what the action applies to; with neither set it is meant for the
// server. On success nothing in the model changes here, so a new frame is requested only for the
// error text.
void run_server_context_action(state::Desktop& desktop, std::size_t server_index,
                               std::string action, std::optional<std::uint32_t> session,
                               std::optional<std::uint32_t> channel,
                               ui::Context<state::Desktop>& cx) {
  session::connection::SessionCommand command =
      session::connection::command::RunContextAction{std::move(action), session, channel};
  if (server_index >= desktop.client.servers.size()) return;
  client::client::ServerEntry& entry = desktop.client.servers[server_index];
  // Starts out as a failure, so a missing client handle or runtime is reported through the same
  // path as a refused send.
  Result<void, client::native::DeliveryError> sent =
      fail(client::native::DeliveryError::not_connected());
  if (desktop.client_handle && desktop.client_handle->runtime()) {
    sent = client::native::send_server_command(*desktop.client_handle->runtime(), entry.id,
                                               std::move(command));
  }
  if (!sent) {
    client::client::set_server_status(entry, sent.error().message());
    cx.notify();
  }
}

namespace {

// The scope of a voice target chosen from a menu: the own user and what the target names, with
// the stamps the model holds for them.
client::native::ActionScope voice_target_scope(
    const client::client::ServerEntry& entry, const session::connection::VoiceTargetEntry& target) {
  namespace rules = client::client::rules;
  client::native::ActionScope scope;
  // Reading own_session below relies on own_user giving a record only when the own session is
  // known. Without a record the actor fields keep their defaults.
  if (const client::client::UserRecord* own = rules::own_user(entry)) {
    scope.actor_session = *entry.own_session;
    scope.actor_authority = own->stamp;
  }
  // Sessions the model does not hold are left out: a target naming 4 and 9 while only 4 is in the
  // list yields the single pair of 4 and its stamp.
  for (const std::uint32_t session : target.sessions) {
    if (const auto user = entry.users.find(session); user != entry.users.end()) {
      scope.allowed_users.emplace_back(session, user->second.stamp);
    }
  }
  // For a channel the description version serves as the stamp, where users have a stamp of their
  // own.
  if (target.channel) {
    if (const auto* channel = rules::channel_conversation(entry, *target.channel)) {
      scope.allowed_channels.emplace_back(*target.channel, channel->description_version);
    }
  }
  return scope;
}

}  // namespace

// Works out the scope, submits the target inside it, then records the outcome in the server's
// notices. The scope has to be built first, because it reads the target that is later moved into
// the command.
void submit_voice_target(state::Desktop& desktop, std::size_t server_index,
                         session::connection::VoiceTargetEntry target, std::string label,
                         ui::Context<state::Desktop>& cx) {
  if (server_index >= desktop.client.servers.size()) return;
  client::client::ServerEntry& entry = desktop.client.servers[server_index];
  // The banner's label holds while the scope's people are the ones picked, as the target does.
  client::native::ActionScope picked = voice_target_scope(entry, target);
  Result<void, client::native::DeliveryError> sent =
      fail(client::native::DeliveryError::not_connected());
  if (desktop.client_handle && desktop.client_handle->runtime()) {
    client::native::ClientRuntime& runtime = *desktop.client_handle->runtime();
    // A whisper or shout goes out only inside the action's scope: the connection sends it only
    // while the people and channels it names are the ones the user picked.
    client::native::InnerScopeGuard scope(runtime, entry.id, entry.generation, picked);
    session::connection::command::SubmitVoiceTarget submit;
    submit.targets.push_back(std::move(target));
    submit.target_id = kMenuVoiceTarget;
    sent =
        client::native::send_voice_intent(runtime, entry.id, entry.generation, std::move(submit));
  }
  view::ServerNotices& notices = desktop.notices.servers[entry.id];
  // Generation and users are recorded whether or not the send succeeded; only the label tells the
  // two outcomes apart.
  notices.voice_target_generation = entry.generation;
  // The picked users can be moved out here because the guard that was given them has already
  // ended.
  notices.voice_target_users = std::move(picked.allowed_users);
  if (sent) {
    notices.voice_target_label = std::move(label);
  } else {
    notices.voice_target_label = std::string(kMenuVoiceSuspended);
    client::client::set_server_status(entry, sent.error().message());
  }
  cx.notify();
}

}  // namespace marvek::desktop::menus

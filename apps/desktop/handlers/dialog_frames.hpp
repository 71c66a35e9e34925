#pragma once

// The handlers the six dialog frames share (close button, backdrop, the frame that keeps
// presses, the content's press) and those of the dialog buttons whose operations exist. Each
// acts inside an update of the Desktop; the caller re-renders, and stops a key the handler
// answers true for.

#include <cstdint>
#include <optional>

#include "compose/records.hpp"
#include "handlers/surfaces.hpp"
#include "state/desktop.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::handlers {

enum class Frame : std::uint8_t { Prompt, Panel, ServerDialog, Speak, Settings, ChannelsSheet };

// The permissions editor the "panel" frame showed when it drew (none for other dialogs); a
// close applies only to that drawing.
struct DrawnDialog {
  std::optional<std::uint64_t> editor;
  friend bool operator==(const DrawnDialog&, const DrawnDialog&) = default;
};
DrawnDialog capture_drawn_dialog(const state::Desktop& desktop);

void clear_scroll_targets(Surfaces& surfaces);

// Kept beside the Desktop's prompts, whose records cannot hold them: the channel creation's
// password field, made for the pending prompt whose name input it names, and the connection and
// conversation a delete question was first drawn for, which its confirmation re-checks.
struct DeleteOrigin {
  compose::DeletePrompt question;
  state::ActionOrigin origin;
  std::int32_t conversation = 0;
};
struct PromptInputs {
  ui::EntityId owner = 0;
  ui::Entity<ui::kit::TextField> password;
  std::optional<DeleteOrigin> deletion;
};
PromptInputs& prompt_inputs(ui::App& app);
// The pending channel creation's password field, made on first use; none for another prompt.
std::optional<ui::Entity<ui::kit::TextField>> channel_password_field(const state::Desktop& desktop,
                                                                     ui::App& app);
// Once per frame: lets go of a password field whose prompt is gone, and records the selected
// connection and conversation for a delete question not seen before.
void sync_prompt_inputs(const state::Desktop& desktop, ui::App& app);

// The close button's three registrations and the backdrop's left press.
void close_frame(state::Desktop& desktop, Surfaces& surfaces, Frame frame, const DrawnDialog& drawn,
                 ui::Context<state::Desktop>& cx);
// The "panel" frame: asks the unsaved-changes question for a dirty, attached editor.
void close_dialog(state::Desktop& desktop, Surfaces& surfaces, const DrawnDialog& drawn);
// Escape on the unsaved-changes question answers "Keep editing"; false when it is not shown.
bool keep_editing_on_escape(state::Desktop& desktop, Surfaces& surfaces);

// "{}-frame": a left press stops there, so it never reaches the backdrop.
bool frame_mouse_down(const ui::MouseDownEvent& event);
// "{}-content" capture: a left press clears the lists' pending scroll targets.
void content_mouse_down(Surfaces& surfaces, const ui::MouseDownEvent& event);

// Prompt: "prompt-cancel", "prompt-confirm", and its field's key (Enter only). They act on the
// record the prompt view shows: the layer's own prompt, else the menus' pending prompt, else
// the delete question.
void cancel_prompt(state::Desktop& desktop, Surfaces& surfaces);
void confirm_prompt(state::Desktop& desktop, Surfaces& surfaces, ui::Context<state::Desktop>& cx);
// A confirmed pending prompt. A nickname is stored (or cleared when empty) in the settings and
// retitles the direct conversations; a channel creation is sent with its password while its
// origin is current and its trimmed name is not empty, and a type other than "Open" waits for
// the new channel to open its permissions; a kick, ban or comment goes out as
// `menus::run_user_prompt` says.
void run_pending_prompt(state::Desktop& desktop, const actions::Prompt& prompt,
                        ui::Context<state::Desktop>& cx);
// A confirmed delete question: while its connection and conversation are still the selected
// ones and the own user may still delete the row, asks the server to delete the message; a
// refusal becomes the server's status line.
void run_delete_prompt(state::Desktop& desktop, const compose::DeletePrompt& question,
                       const std::optional<DeleteOrigin>& origin);
bool prompt_field_key(state::Desktop& desktop, Surfaces& surfaces, const ui::KeyDownEvent& event,
                      ui::Context<state::Desktop>& cx);

// Two-server voice question: "speak-cancel", "speak-only-here" (0), "speak-both" (1).
void cancel_speak(state::Desktop& desktop);
void answer_speak(state::Desktop& desktop, std::uint8_t answer, ui::Context<state::Desktop>& cx);

// Server form: "save-connect", "cancel-server", "remove-server".
void save_server_form(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
void cancel_server_form(state::Desktop& desktop);
void remove_saved_server(state::Desktop& desktop, ui::Context<state::Desktop>& cx);

// User information: "refresh-stats" asks for fresh statistics of the shown user while the
// dialog's connection is still current; otherwise nothing is sent.
void refresh_user_stats(state::Desktop& desktop);

// A view button of the permissions editor `drawn_editor` drew, carrying `view`.
void choose_editor_view(state::Desktop& desktop, Surfaces& surfaces, std::uint64_t drawn_editor,
                        std::uint8_t view);

}  // namespace marvek::desktop::handlers

#pragma once

// The prompt layer: the one pending question of the window drawn in the "prompt-dialog" frame,
// with its detail line, its text input (none for a delete), the channel-type choice of a channel
// creation (with its password field for the type "Password", kept in `handlers::PromptInputs`),
// and Cancel and the confirm button. Three records can be pending, drawn in this
// order of precedence: the layer's own prompt (`LayerState::prompt` with the application's
// `handlers::Surfaces::prompt`: the certificate passwords), the menus' `Desktop::pending_prompt`
// (channel creation, nickname) and the composer's `Desktop::delete_prompt`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/surfaces.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::prompts {

inline constexpr std::string_view kExportDetail =
    "Choose a password for the .p12 file. Anyone with the file and password can log in as you.";
inline constexpr std::string_view kHiddenChannels = "hidden-channels/1";

// What the view shows of whichever record is pending.
struct PromptLook {
  std::string title;
  std::string detail;
  std::string confirm_label;
  bool destructive = false;
  bool confirm_only = false;                 // no text input: accessible name "Confirm"
  std::optional<std::uint8_t> channel_kind;  // a channel creation's chosen type
  float width = 460;
};
std::optional<PromptLook> pending_look(const state::Desktop& desktop,
                                       const handlers::Surfaces& surfaces);

// The channel types' labels and the help line under the choice; "Private" depends on whether
// the server announces hidden channels.
const std::vector<std::string_view>& channel_kind_labels();
std::string_view channel_kind_help(std::uint8_t kind, bool hidden_channels);

// Makes the layer's record for a prompt the settings opened by its title alone: a masked field
// and, for the certificate export, the export as its confirmation.
void ensure_layer_record(state::Desktop& desktop, handlers::Surfaces& surfaces, ui::App& app);
// The certificate import's password question for the chosen file (the Desktop's
// `ask_certificate_password` call).
void ask_certificate_password(state::Desktop& desktop, std::filesystem::path file,
                              ui::Context<state::Desktop>& cx);

// The layer, or none when no prompt is pending.
std::optional<ui::AnyElement> render_prompt(state::Desktop& desktop, ui::Window& window,
                                            ui::App& app,
                                            const ui::WeakEntity<state::Desktop>& weak);

}  // namespace marvek::desktop::prompts

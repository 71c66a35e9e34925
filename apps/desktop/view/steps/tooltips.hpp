#pragma once

// The tooltip builders of the main window, the settings window and the permissions editor:
// each call builds a fresh tooltip view holding one text; nothing is cached between showings.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ui/ui.hpp"

namespace marvek::desktop::tooltips {

// The descriptions of the permission bits 0..20; bits 12 to 15 have none.
inline constexpr std::array<std::string_view, 21> kPermissionDescriptions = {
    "Change this channel's permissions and groups.",
    "Pass through this channel to reach its subchannels.",
    "Join this channel.",
    "Talk in this channel.",
    "Mute or deafen others in this channel.",
    "Move people out of and into this channel.",
    "Create subchannels.",
    "Link this channel with others, so voice crosses between them.",
    "Whisper to this channel from another one.",
    "Write messages in this channel.",
    "Create subchannels that disappear when they are empty.",
    "Listen to this channel without joining it.",
    "",
    "",
    "",
    "",
    "Remove people from the server.",
    "Ban people from the server.",
    "Register other people's accounts.",
    "Register one's own account.",
    "Clear other people's avatars and comments.",
};

// The texts.
std::string_view permission_description(std::uint32_t permission);  // empty unless one known bit
std::string collapsed_members_text(
    std::uint64_t count);  // "{} person|people in collapsed channels"
std::string linked_channels_text(std::span<const std::string> names);  // "Linked with a, b"

inline constexpr std::string_view kRecording = "Recording";
inline constexpr std::string_view kPrioritySpeaker = "Priority speaker";
inline constexpr std::string_view kCannotSpeak = "Can't speak here";
inline constexpr std::string_view kJoinVoice = "Join voice (Shift+Enter)";
inline constexpr std::string_view kAddServer = "Add a server";
inline constexpr std::string_view kCopyCode = "Copy code";
inline constexpr std::string_view kStripMetadata =
    "Remove image metadata such as GPS coordinates, capture time, device model, etc.";

// The builders: a new tooltip view for the window.
ui::AnyElement text_tooltip(std::string_view text, ui::Window& window, ui::App& app);
// What an element's `.tooltip(…)` takes to show `text` in the tooltip box.
inline auto text_tip(std::string text) {
  return [text = std::move(text)](ui::Window& window, ui::App& app) {
    return text_tooltip(text, window, app);
  };
}
ui::AnyElement linked_channels_tooltip(std::span<const std::string> names, ui::Window& window,
                                       ui::App& app);
ui::AnyElement collapsed_members_tooltip(std::uint64_t count, ui::Window& window, ui::App& app);
ui::AnyElement permission_tooltip(std::uint32_t permission, ui::Window& window, ui::App& app);
ui::AnyElement recording_tooltip(ui::Window& window, ui::App& app);
ui::AnyElement priority_speaker_tooltip(ui::Window& window, ui::App& app);
ui::AnyElement cannot_speak_tooltip(ui::Window& window, ui::App& app);
ui::AnyElement join_voice_tooltip(ui::Window& window, ui::App& app);
ui::AnyElement add_server_tooltip(ui::Window& window, ui::App& app);
ui::AnyElement copy_code_tooltip(ui::Window& window, ui::App& app);
ui::AnyElement strip_metadata_tooltip(ui::Window& window, ui::App& app);
// An access-table column's description, held by the column table.
ui::AnyElement column_help_tooltip(const std::string_view& description, ui::Window& window,
                                   ui::App& app);

}  // namespace marvek::desktop::tooltips

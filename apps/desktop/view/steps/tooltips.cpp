/*
 * Tooltip texts are looked up or formatted here and then wrapped into an element. The builders all
 * end in text_tooltip, which passes the text on with the window's viewport size.
 */
#include "view/steps/tooltips.hpp"

#include <fmt/format.h>

#include <bit>
#include <memory>

#include "view/drag/ghosts.hpp"

namespace marvek::desktop::tooltips {

std::string_view permission_description(std::uint32_t permission) {
  // Zero and combined masks stop here. Without this test, 0b110 would show the text of bit 1, its
  // lowest set bit.
  if (std::popcount(permission) != 1) return {};
  const int bit = std::countr_zero(permission);
  // Bit 20 is the last entry, so 1 << 21 gives an empty text instead of reading past the array.
  if (bit >= static_cast<int>(kPermissionDescriptions.size())) return {};
  return kPermissionDescriptions[static_cast<std::size_t>(bit)];
}

std::string collapsed_members_text(std::uint64_t count) {
  // Only exactly 1 is singular; 0 reads "0 people".
  return fmt::format("{} {} in collapsed channels", count, count == 1 ? "person" : "people");
}

std::string linked_channels_text(std::span<const std::string> names) {
  return fmt::format("Linked with {}", fmt::join(names, ", "));
}

// The text is copied into a string the tooltip shares ownership of, so the caller's view has to
// stay valid only for the duration of this call.
ui::AnyElement text_tooltip(std::string_view text, ui::Window& window, ui::App&) {
  return dialogs::tooltip_element(dialogs::Tooltip{std::make_shared<const std::string>(text)},
                                  window.viewport_size());
}

ui::AnyElement linked_channels_tooltip(std::span<const std::string> names, ui::Window& window,
                                       ui::App& app) {
  // The formatted string is a temporary that lives until the end of this full expression, long
  // enough for text_tooltip to copy it.
  return text_tooltip(linked_channels_text(names), window, app);
}

ui::AnyElement collapsed_members_tooltip(std::uint64_t count, ui::Window& window, ui::App& app) {
  return text_tooltip(collapsed_members_text(count), window, app);
}

// A mask without a description still yields a tooltip element, with empty text; a caller that
// wants none has to check permission_description first.
ui::AnyElement permission_tooltip(std::uint32_t permission, ui::Window& window, ui::App& app) {
  return text_tooltip(permission_description(permission), window, app);
}

ui::AnyElement recording_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kRecording, window, app);
}
ui::AnyElement priority_speaker_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kPrioritySpeaker, window, app);
}
ui::AnyElement cannot_speak_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kCannotSpeak, window, app);
}
ui::AnyElement join_voice_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kJoinVoice, window, app);
}
ui::AnyElement add_server_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kAddServer, window, app);
}
ui::AnyElement copy_code_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kCopyCode, window, app);
}
ui::AnyElement strip_metadata_tooltip(ui::Window& window, ui::App& app) {
  return text_tooltip(kStripMetadata, window, app);
}
ui::AnyElement column_help_tooltip(const std::string_view& description, ui::Window& window,
                                   ui::App& app) {
  return text_tooltip(description, window, app);
}

}  // namespace marvek::desktop::tooltips

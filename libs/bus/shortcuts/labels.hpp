#pragma once

// The vocabulary of the bindable actions and the texts around a binding: the trigger we ask the
// shortcuts portal for, and the labels made from what the portal answers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvek::bus::shortcuts {

// Actions by index: push-to-talk, toggle-mute, toggle-deafen, push-to-mute, find, search,
// search-all.
inline constexpr std::uint8_t kActionCount = 7;

// The shortcut id the portal knows the action by, and the description it may show.
std::string_view shortcut_id(std::uint8_t action);
std::string_view shortcut_description(std::uint8_t action);
// Exactly the seven ids (case-sensitive); anything else gives nothing.
std::optional<std::uint8_t> shortcut_from_id(std::string_view id);

struct ShortcutBinding {
  std::uint8_t action = 0;
  std::string chord;  // the key-binding notation, "ctrl-shift-f"
  friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

using LabelMap = std::map<std::uint8_t, std::string>;

struct Pressed {
  std::uint8_t action = 0;
  friend bool operator==(const Pressed&, const Pressed&) = default;
};
struct Released {
  std::uint8_t action = 0;
  friend bool operator==(const Released&, const Released&) = default;
};
struct Labels {
  LabelMap labels;
  friend bool operator==(const Labels&, const Labels&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using GlobalShortcutEvent = std::variant<Pressed, Released, Labels, Failed>;

// One shortcut of a portal answer: its id and trigger_description.
struct PortalShortcut {
  std::string id;
  std::string trigger_description;
};

// The XDG trigger ("CTRL+SHIFT+F5") of a chord; nothing when the chord does not parse.
std::optional<std::string> xdg_trigger(std::string_view chord);
// "Ctrl+Shift+A" for a chord; a chord that does not parse comes back unchanged.
std::string chord_label(std::string_view chord);
// "Press <Control><Shift>a" gives "Ctrl+Shift+A"; a text of another form gives nothing.
std::optional<std::string> trigger_label(std::string_view description);
// The label of one portal shortcut bound to `chord`.
std::string shortcut_label(std::string_view trigger_description, std::string_view chord);
// Applies a portal answer to `labels` and gives the event carrying a copy of them.
Labels update_labels(const std::vector<ShortcutBinding>& bindings, LabelMap& labels,
                     const std::vector<PortalShortcut>& shortcuts);

}  // namespace marvek::bus::shortcuts

#pragma once

// The bindings in force and how a window key event matches them. A chord is the UI layer's
// keystroke notation ("ctrl-shift-m"); its label comes from the bus layer's `chord_label`.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bus/shortcuts/labels.hpp"
#include "session/settings/record.hpp"
#include "shortcuts/hold.hpp"
#include "ui/input.hpp"

namespace marvek::desktop::shortcuts {

using bus::shortcuts::chord_label;
using bus::shortcuts::ShortcutBinding;

// Whether the action's rule allows it under these settings: push-to-talk only in push-to-talk
// mode, push-to-mute only outside it.
bool is_live(std::uint8_t action, const session::settings::ClientSettings& settings);
// The next id from `*next` on whose rule allows it and whose entry exists and is not "none".
std::optional<ShortcutBinding> next_bound_shortcut(const session::settings::ClientSettings& s,
                                                   std::uint8_t* next);
// The live bindings in action-id order.
std::vector<ShortcutBinding> bound_shortcuts(const session::settings::ClientSettings& settings);

// The next binding of `remaining` that the key event matches, consuming the list up to and
// including it: a press needs the key (ASCII letters without case) and all four modifiers
// equal; a release needs the key and the action held through the window, whatever modifiers
// are still down. A chord that does not parse never matches.
std::optional<std::uint8_t> next_matching_binding(std::span<const ShortcutBinding>& remaining,
                                                  bool press, const HeldShortcuts& held,
                                                  const ui::Keystroke& key);

// Every action whose live binding matches the event, in id order.
std::vector<std::uint8_t> matching_bindings(const HeldShortcuts& held,
                                            const session::settings::ClientSettings& settings,
                                            const ui::Keystroke& key, bool press);

}  // namespace marvek::desktop::shortcuts

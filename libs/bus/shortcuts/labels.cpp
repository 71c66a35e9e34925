/*
 * Translates between action indices, portal shortcut ids, key chords and the labels shown to
 * people. Chords are parsed by ui::Keystroke and rendered in two ways: xdg_trigger for what the
 * portal is asked for, chord_label for what a person reads. In the other direction update_labels
 * matches a portal answer to the bindings by id, and shortcut_label turns each trigger text into a
 * label, with the configured chord as its fallback.
 */
#include "bus/shortcuts/labels.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "base/unicode.hpp"
#include "ui/input.hpp"

namespace marvek::bus::shortcuts {

namespace {

struct Action {
  std::string_view id;
  std::string_view description;
};
// The position in this table is the action number, so reordering it changes the meaning of every
// stored action. A list shorter than kActionCount would still compile and leave empty ids at the
// end.
constexpr std::array<Action, kActionCount> kActions{{
    {"push-to-talk", "Push to talk"},
    {"toggle-mute", "Toggle mute"},
    {"toggle-deafen", "Toggle deafen"},
    {"push-to-mute", "Push to mute"},
    {"find", "Find a channel or person"},
    {"search", "Search this conversation"},
    {"search-all", "Search all servers"},
}};

// Key names of the chord notation with their X keysym names. Letters and "space" need no entry,
// because xdg_trigger passes an unlisted name through and theirs is already the keysym.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kKeysyms{{
    {"shift", "Shift_L"},
    {"alt", "Alt_L"},
    {"control", "Control_L"},
    {"platform", "Super_L"},
    {"enter", "Return"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"escape", "Escape"},
    {"delete", "Delete"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"up", "Up"},
    {"down", "Down"},
    {"insert", "Insert"},
    {"'", "apostrophe"},
    {",", "comma"},
    {"-", "minus"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"=", "equal"},
    {"[", "bracketleft"},
    {"\\", "backslash"},
    {"]", "bracketright"},
    {"`", "grave"},
}};

// "f0" to "f255".
bool is_function_key(std::string_view key) {
  // The minimum length keeps the plain letter "f" out; the maximum allows three digits.
  if (key.size() < 2 || key.size() > 4 || key[0] != 'f') return false;
  unsigned value = 0;
  const char* begin = key.data() + 1;
  const char* end = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Requiring the parse to reach the end rejects "f1x". "f256" parses but is out of range, so it
  // is treated as an ordinary key name.
  return ec == std::errc() && ptr == end && value <= 255;
}

std::string upper_first(std::string_view key) {
  if (key.empty()) return {};
  // Works on a whole code point, not a byte, and appends because the upper-case form can be
  // longer: "ß" becomes "SS". The rest is copied as it is, so "space" becomes "Space".
  const unicode::Decoded d = unicode::decode(key, 0);
  std::string out;
  unicode::append_upper(out, d.scalar);
  out.append(key.substr(d.size));
  return out;
}

}  // namespace

std::string_view shortcut_id(std::uint8_t action) {
  // An action out of range gives an empty view. The views point at string literals, so callers may
  // keep them.
  return action < kActionCount ? kActions[action].id : std::string_view();
}

std::string_view shortcut_description(std::uint8_t action) {
  return action < kActionCount ? kActions[action].description : std::string_view();
}

std::optional<std::uint8_t> shortcut_from_id(std::string_view id) {
  for (std::uint8_t i = 0; i < kActionCount; ++i) {
    if (kActions[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<std::string> xdg_trigger(std::string_view chord) {
  auto parsed = ui::Keystroke::parse(chord);
  if (!parsed || parsed->key.empty()) return std::nullopt;
  std::string out;
  // The order is fixed here and does not follow the chord. A modifier without a line here is
  // dropped: "fn-space" gives "space".
  if (parsed->modifiers.control) out += "CTRL+";
  if (parsed->modifiers.alt) out += "ALT+";
  if (parsed->modifiers.shift) out += "SHIFT+";
  if (parsed->modifiers.super) out += "LOGO+";
  const std::string& key = parsed->key;
  for (const auto& [name, keysym] : kKeysyms) {
    if (key == name) return out += keysym;
  }
  if (is_function_key(key)) return out += "F" + key.substr(1);
  return out += key;
}

std::string chord_label(std::string_view chord) {
  auto parsed = ui::Keystroke::parse(chord);
  if (!parsed || parsed->key.empty()) return std::string(chord);
  std::string out;
  if (parsed->modifiers.control) out += "Ctrl+";
  if (parsed->modifiers.alt) out += "Alt+";
  if (parsed->modifiers.shift) out += "Shift+";
  if (parsed->modifiers.super) out += "Super+";
  const std::string& key = parsed->key;
  // Only names that would read badly with just their first letter raised are listed; "enter" needs
  // no entry and becomes "Enter".
  if (key == "pageup") return out += "Page Up";
  if (key == "pagedown") return out += "Page Down";
  if (key == "escape") return out += "Esc";
  if (key == "platform") return out += "Super";
  if (key == "control") return out += "Ctrl";
  return out += upper_first(key);
}

std::optional<std::string> trigger_label(std::string_view description) {
  constexpr std::string_view kPress = "Press ";
  if (!description.starts_with(kPress)) return std::nullopt;
  std::string_view rest = description.substr(kPress.size());
  if (rest.empty()) return std::nullopt;
  std::string out;
  // Each turn takes one leading "<Name>" group and adds "Name+", so "<Control><Shift>a" leaves "a"
  // with "Ctrl+Shift+" written. An unclosed group rejects the whole text.
  while (rest.starts_with('<')) {
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = rest.substr(1, close - 1);
    if (name == "Meta" || name == "Super") {
      out += "Super";
    } else if (name == "Control" || name == "Primary") {
      out += "Ctrl";
    } else {
      out += name;
    }
    out += '+';
    rest.remove_prefix(close + 1);
  }
  // Exactly one bare key must remain. In "<Control> a" the space shows an unknown form, and giving
  // nothing lets shortcut_label show the portal's text whole.
  if (rest.empty() || rest.find_first_of(" <>") != std::string_view::npos) return std::nullopt;
  const unicode::Decoded first = unicode::decode(rest, 0);
  // A single character is raised, "a" to "A"; a longer name such as "space" or "F5" stays as the
  // portal wrote it.
  if (first.size == rest.size()) {
    out += upper_first(rest);
  } else {
    out += rest;
  }
  return out;
}

std::string shortcut_label(std::string_view trigger_description, std::string_view chord) {
  if (trigger_description.empty()) return chord_label(chord);
  if (auto label = trigger_label(trigger_description)) return std::move(*label);
  return std::string(trigger_description);
}

Labels update_labels(const std::vector<ShortcutBinding>& bindings, LabelMap& labels,
                     const std::vector<PortalShortcut>& shortcuts) {
  for (const auto& shortcut : shortcuts) {
    for (const auto& binding : bindings) {
      // Ids without a binding add no label, and actions absent from the answer keep the label they
      // had. If two bindings share an action, the first one supplies the chord.
      if (shortcut_id(binding.action) != shortcut.id) continue;
      labels[binding.action] = shortcut_label(shortcut.trigger_description, binding.chord);
      break;
    }
  }
  return Labels{labels};
}

}  // namespace marvek::bus::shortcuts

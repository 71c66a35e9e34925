#pragma once

// Input events as the platform backend delivers them, in logical window pixels, and keystrokes
// in the text notation of key bindings ("ctrl-shift-f", "ctrl--", "enter").

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ui/geometry.hpp"
#include "ui/ui_error.hpp"

namespace marvek::ui {

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

// A set of mouse buttons.
struct MouseButtons {
  std::uint8_t bits = 0;

  static MouseButtons of(MouseButton b) { return MouseButtons{}.with(b); }
  MouseButtons with(MouseButton b) const {
    return {static_cast<std::uint8_t>(bits | (1u << static_cast<unsigned>(b)))};
  }
  MouseButtons without(MouseButton b) const {
    return {static_cast<std::uint8_t>(bits & ~(1u << static_cast<unsigned>(b)))};
  }
  bool contains(MouseButton b) const { return (bits >> static_cast<unsigned>(b)) & 1u; }
  bool any() const { return bits != 0; }
  friend bool operator==(const MouseButtons&, const MouseButtons&) = default;
};

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;  // the platform key
  bool function = false;

  bool any() const { return control || alt || shift || super || function; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// A key with its modifiers. `key` is the key's name in lower case for named keys ("enter",
// "space", "escape", "tab", "backspace", "up", "pageup", "f4") and the character otherwise
// ("a", "=", "-"); `key_char` is the text the key types, when it types any.
struct Keystroke {
  Modifiers modifiers;
  std::string key;
  std::string key_char;

  // Parses the notation of key bindings: modifier words ("ctrl", "alt", "shift", "super",
  // "fn") each followed by "-", then the key.
  static Result<Keystroke, UiError> parse(std::string_view text);
  // The notation parse() reads.
  std::string text() const;
  // Same modifiers and the same key, letters compared without case.
  bool matches(const Keystroke& binding) const;
};

// The names of the named keys, as Keystroke::key holds them.
namespace keys {
inline constexpr std::string_view kEnter = "enter";
inline constexpr std::string_view kSpace = "space";
inline constexpr std::string_view kEscape = "escape";
inline constexpr std::string_view kTab = "tab";
inline constexpr std::string_view kBackspace = "backspace";
inline constexpr std::string_view kDelete = "delete";
inline constexpr std::string_view kUp = "up";
inline constexpr std::string_view kDown = "down";
inline constexpr std::string_view kLeft = "left";
inline constexpr std::string_view kRight = "right";
inline constexpr std::string_view kHome = "home";
inline constexpr std::string_view kEnd = "end";
inline constexpr std::string_view kPageUp = "pageup";
inline constexpr std::string_view kPageDown = "pagedown";
}  // namespace keys

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  std::uint32_t click_count = 1;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  std::uint32_t click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  // The button held during the move, if any.
  bool pressed = false;
  MouseButton pressed_button = MouseButton::Left;
  Modifiers modifiers;
};

// The pointer left the window.
struct MouseExitedEvent {
  Point position;
  MouseButtons held;
  Modifiers modifiers;
};

// Files dragged in from outside the application: they enter with their paths, move, and are
// dropped or leave.
struct FileDropEvent {
  enum class Phase : std::uint8_t { Entered, Moved, Dropped, Exited };
  Phase phase = Phase::Entered;
  Point position;
  std::vector<std::filesystem::path> paths;  // Entered only
};

struct ScrollWheelEvent {
  Point position;
  // Either pixels or lines; lines are turned into pixels with the window's line height.
  bool in_lines = false;
  Point delta;  // positive y: towards the top of the content
  Modifiers modifiers;
};

struct KeyDownEvent {
  Keystroke keystroke;
  bool is_repeat = false;
};

struct KeyUpEvent {
  Keystroke keystroke;
};

// The held modifiers changed with no other key (a bare Ctrl, Shift, Alt or Super pressed or
// released); `modifiers` is the set held after the change. Dispatched along the focus path like
// a key, with no key bindings and no text.
struct ModifiersChangedEvent {
  Modifiers modifiers;
};

// A pointer click on an element: a press and a release of the same button over it.
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  std::uint32_t click_count() const { return up.click_count; }
};

using InputEvent =
    std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent, KeyDownEvent,
                 KeyUpEvent, MouseExitedEvent, FileDropEvent, ModifiersChangedEvent>;

// The phase of a dispatched event: from the root to the target, then back up.
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

}  // namespace marvek::ui

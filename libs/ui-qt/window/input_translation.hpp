#pragma once

// Qt input in the UI layer's terms: key names of the binding notation, modifiers, buttons,
// cursor shapes, and click counts that go past two (Qt reports only double clicks).

#include <QPointF>
#include <QString>
#include <QUrl>
#include <Qt>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/input.hpp"
#include "ui/style.hpp"

namespace marvek::ui_qt {

ui::Modifiers modifiers_from(Qt::KeyboardModifiers mods);
std::optional<ui::MouseButton> button_from(Qt::MouseButton button);
Qt::CursorShape cursor_shape(ui::CursorStyle style);

// The keystroke of a key event; an empty key for a key that names nothing (a lone modifier). A
// symbol that Shift produced ("+", "?") keeps the symbol and drops Shift, as bindings name it.
// `keycode` is the event's native scan code (its XKB keycode), 0 when unknown: with Ctrl, Alt or
// Super, a letter of a non-Latin layout is named by the US letter of that key.
ui::Keystroke keystroke_from(int key, Qt::KeyboardModifiers mods, const QString& text,
                             std::uint32_t keycode = 0);

// For a press or release of Ctrl, Shift, Alt or Super alone: the modifiers held after it. Qt's
// modifier state around such an event differs between platforms, so the key's own bit is set
// from the press or release. Nothing for any other key.
std::optional<ui::Modifiers> modifiers_after(int key, Qt::KeyboardModifiers mods, bool pressed);

// The local file a dropped URL names, its path bytes exactly as encoded (a name need not be
// UTF-8). Only a "file" URL without a host or with "localhost" is local; one naming another host
// or a relative path names none.
std::optional<std::filesystem::path> dropped_file_path(const QUrl& url);

// Counts successive presses of one button that come within the double-click interval and
// distance of the previous one: 1, 2, 3, ...
class ClickCounter {
 public:
  ClickCounter(int interval_ms, qreal distance) : interval_ms_(interval_ms), distance_(distance) {}
  std::uint32_t press(ui::MouseButton button, QPointF position, std::uint64_t timestamp_ms);

 private:
  int interval_ms_;
  qreal distance_;
  std::uint32_t count_ = 0;
  ui::MouseButton button_ = ui::MouseButton::Left;
  QPointF position_;
  std::uint64_t time_ = 0;
};

}  // namespace marvek::ui_qt

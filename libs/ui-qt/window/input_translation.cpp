/*
 * Converts between Qt's input values and the UI layer's types: keys, modifiers and buttons come in
 * from Qt, cursor styles go out to it, and dropped URLs become paths. A key is tried as a fixed
 * name, then as a function key, letter, symbol or national character, and last by the event's
 * text; the first match wins, so the order of these tests matters. Apart from ClickCounter, which
 * remembers the previous press, nothing here keeps state between calls.
 */
#include "ui-qt/window/input_translation.hpp"

#include <QLineF>
#include <string_view>

#include "base/unicode.hpp"

namespace marvek::ui_qt {

ui::Modifiers modifiers_from(Qt::KeyboardModifiers mods) {
  ui::Modifiers m;
  m.control = mods.testFlag(Qt::ControlModifier);
  m.alt = mods.testFlag(Qt::AltModifier);
  m.shift = mods.testFlag(Qt::ShiftModifier);
  m.super = mods.testFlag(Qt::MetaModifier);
  return m;
}

std::optional<ui::MouseButton> button_from(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return ui::MouseButton::Left;
    case Qt::RightButton:
      return ui::MouseButton::Right;
    case Qt::MiddleButton:
      return ui::MouseButton::Middle;
    case Qt::BackButton:
      return ui::MouseButton::Back;
    case Qt::ForwardButton:
      return ui::MouseButton::Forward;
    default:
      return std::nullopt;
  }
}

Qt::CursorShape cursor_shape(ui::CursorStyle style) {
  using C = ui::CursorStyle;
  switch (style) {
    case C::Arrow:
      return Qt::ArrowCursor;
    case C::PointingHand:
      return Qt::PointingHandCursor;
    case C::IBeam:
      return Qt::IBeamCursor;
    case C::ResizeColumn:
    case C::ResizeLeftRight:
      return Qt::SizeHorCursor;
    case C::ResizeRow:
    case C::ResizeUpDown:
      return Qt::SizeVerCursor;
    case C::ResizeUpLeftDownRight:
      return Qt::SizeFDiagCursor;
    case C::ResizeUpRightDownLeft:
      return Qt::SizeBDiagCursor;
    case C::Grab:
      return Qt::OpenHandCursor;
    case C::Grabbing:
      return Qt::ClosedHandCursor;
    case C::NotAllowed:
      return Qt::ForbiddenCursor;
    // A style without a case of its own shows the plain arrow.
    default:
      return Qt::ArrowCursor;
  }
}

namespace {

// Null means the key has no fixed name, and keystroke_from goes on to its next test.
const char* named_key(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "enter";
    case Qt::Key_Escape:
      return "escape";
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; giving it the same name leaves the Shift modifier
    // to tell the two apart.
    case Qt::Key_Backtab:
      return "tab";
    case Qt::Key_Backspace:
      return "backspace";
    case Qt::Key_Delete:
      return "delete";
    case Qt::Key_Insert:
      return "insert";
    // Space has to be named here, since the symbol range in keystroke_from starts above 0x20.
    case Qt::Key_Space:
      return "space";
    case Qt::Key_Left:
      return "left";
    case Qt::Key_Right:
      return "right";
    case Qt::Key_Up:
      return "up";
    case Qt::Key_Down:
      return "down";
    case Qt::Key_Home:
      return "home";
    case Qt::Key_End:
      return "end";
    case Qt::Key_PageUp:
      return "pageup";
    case Qt::Key_PageDown:
      return "pagedown";
    case Qt::Key_Menu:
      return "menu";
    default:
      return nullptr;
  }
}

bool modifier_key(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
      return true;
    default:
      return false;
  }
}

// The letter of a US keyboard at an XKB keycode (the evdev code plus 8, as X11 and Wayland number
// keys); none elsewhere.
char us_letter_at(std::uint32_t keycode) {
  constexpr std::string_view kTop = "qwertyuiop";  // 24 to 33
  constexpr std::string_view kHome = "asdfghjkl";  // 38 to 46
  constexpr std::string_view kBottom = "zxcvbnm";  // 52 to 58
  if (keycode >= 24 && keycode < 24 + kTop.size()) return kTop[keycode - 24];
  if (keycode >= 38 && keycode < 38 + kHome.size()) return kHome[keycode - 38];
  if (keycode >= 52 && keycode < 52 + kBottom.size()) return kBottom[keycode - 52];
  // Zero doubles as false in the caller's condition, so an unknown keycode, or a key that bears no
  // letter on a US keyboard, keeps the layout's own character.
  return 0;
}

// A letter of a script other than Latin: Greek onwards, without the Latin extensions.
bool non_latin_letter(char32_t c) {
  // Accented Latin letters such as U+00C9 lie below 0x370, so a chord with one keeps that letter.
  return c >= 0x370 && !(c >= 0x1E00 && c <= 0x1EFF) && !(c >= 0x2C60 && c <= 0x2C7F) &&
         !(c >= 0xA720 && c <= 0xA7FF) && unicode::is_alphabetic(c);
}

bool printable(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    // The test runs per UTF-16 unit; surrogates have a category of their own, so characters beyond
    // the BMP pass.
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

}  // namespace

ui::Keystroke keystroke_from(int key, Qt::KeyboardModifiers mods, const QString& text,
                             std::uint32_t keycode) {
  ui::Keystroke k;
  k.modifiers = modifiers_from(mods);
  // The modifiers are already filled in here, while key and key_char both stay empty.
  if (modifier_key(key)) return k;
  if (const char* name = named_key(key)) {
    k.key = name;
  } else if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
    // Qt numbers the function keys consecutively: Key_F12 is 11 above Key_F1, which gives "f12".
    k.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
  } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    // Shift stays set for letters: Shift+A has the key "a" with shift, and "A" only as key_char.
    k.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  } else if (key > 0x20 && key < 0x7F) {
    // A symbol: the key is the symbol itself, so Shift is part of it already.
    k.key = std::string(1, static_cast<char>(key));
    k.modifiers.shift = false;
  } else if (key > 0x7F && key < 0x110000 && key < Qt::Key_Escape) {
    // A key for a character outside ASCII (a national layout).
    const char32_t cp = static_cast<char32_t>(key);
    const bool command = k.modifiers.control || k.modifiers.alt || k.modifiers.super;
    // A command chord under a non-Latin layout names the key as a US keyboard labels it, as
    // shortcuts elsewhere on the desktop do: Ctrl+F stays one key whichever layout is active.
    if (const char latin = command && non_latin_letter(cp) ? us_letter_at(keycode) : 0) {
      k.key = std::string(1, latin);
    } else {
      k.key = QString::fromUcs4(&cp, 1).toLower().toStdString();
    }
  } else if (printable(text)) {
    k.key = text.toLower().toStdString();
  }
  // What the key types: only without command modifiers, and never a control character.
  if (!k.modifiers.control && !k.modifiers.alt && !k.modifiers.super && printable(text) &&
      key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Tab &&
      key != Qt::Key_Backtab) {
    k.key_char = text.toStdString();
  }
  return k;
}

std::optional<ui::Modifiers> modifiers_after(int key, Qt::KeyboardModifiers mods, bool pressed) {
  // The other modifiers come from Qt's state, and only the bit of the key itself is overwritten
  // below.
  ui::Modifiers m = modifiers_from(mods);
  switch (key) {
    case Qt::Key_Control:
      m.control = pressed;
      return m;
    case Qt::Key_Shift:
      m.shift = pressed;
      return m;
    case Qt::Key_Alt:
      m.alt = pressed;
      return m;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      m.super = pressed;
      return m;
    default:
      return std::nullopt;
  }
}

std::uint32_t ClickCounter::press(ui::MouseButton button, QPointF position,
                                  std::uint64_t timestamp_ms) {
  // The order of the time tests matters: the subtraction is unsigned and would wrap to a huge
  // value for a timestamp earlier than the last. A count of zero marks that no press has been
  // seen, so the initial button, position and time are never matched.
  const bool continues = count_ > 0 && button == button_ && timestamp_ms >= time_ &&
                         timestamp_ms - time_ <= static_cast<std::uint64_t>(interval_ms_) &&
                         QLineF(position, position_).length() <= distance_;
  count_ = continues ? count_ + 1 : 1;
  // Stored even when the chain breaks, so each press is measured against the one just before it.
  // With an interval of 400 ms, presses at 1000, 1300 and 1600 in one spot count 1, 2, 3, and one
  // at 2100 starts again at 1.
  button_ = button;
  position_ = position;
  time_ = timestamp_ms;
  return count_;
}

std::optional<std::filesystem::path> dropped_file_path(const QUrl& url) {
  if (url.scheme() != QStringLiteral("file")) return std::nullopt;
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
    return std::nullopt;
  }
  // The fully encoded path is pure ASCII, so toLatin1 loses nothing, and decoding into bytes keeps
  // "%FF" as the single byte 0xFF, which a detour through QString would not preserve.
  const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // Checked after decoding, because "%00" turns into a NUL only then, and a NUL would end the name
  // early in system calls. An empty path fails the first test.
  if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
  return std::filesystem::path(path.toStdString());
}

}  // namespace marvek::ui_qt

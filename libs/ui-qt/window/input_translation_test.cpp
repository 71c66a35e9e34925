#include "ui-qt/window/input_translation.hpp"

#include <gtest/gtest.h>

namespace marvek::ui_qt {
namespace {

TEST(KeystrokeFrom, NamesKeysAsBindingsWriteThem) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    const char* notation;  // Keystroke::text()
    const char* typed;
  };
  const Case cases[] = {
      {Qt::Key_A, Qt::NoModifier, "a", "a", "a"},
      {Qt::Key_A, Qt::ShiftModifier, "A", "shift-a", "A"},
      {Qt::Key_W, Qt::ControlModifier, "\x17", "ctrl-w", ""},
      {Qt::Key_D, Qt::AltModifier, "d", "alt-d", ""},
      {Qt::Key_Equal, Qt::ControlModifier, "=", "ctrl-=", ""},
      // Shift made the "+": the binding names the symbol without Shift.
      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+", "ctrl-+", ""},
      {Qt::Key_Minus, Qt::ControlModifier, "-", "ctrl--", ""},
      {Qt::Key_Question, Qt::ShiftModifier, "?", "?", "?"},
      {Qt::Key_Return, Qt::NoModifier, "\r", "enter", ""},
      {Qt::Key_Enter, Qt::KeypadModifier, "\r", "enter", ""},
      {Qt::Key_Space, Qt::NoModifier, " ", "space", " "},
      {Qt::Key_Backspace, Qt::NoModifier, "\b", "backspace", ""},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b", "escape", ""},
      {Qt::Key_Tab, Qt::NoModifier, "\t", "tab", ""},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", "shift-tab", ""},
      {Qt::Key_PageUp, Qt::NoModifier, "", "pageup", ""},
      {Qt::Key_F4, Qt::AltModifier, "", "alt-f4", ""},
      {Qt::Key_Left, Qt::MetaModifier, "", "super-left", ""},
      {0xE9, Qt::NoModifier, QString(QChar(0xE9)), "\xC3\xA9", "\xC3\xA9"},
      {Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x4F60)), "", "\xE4\xBD\xA0"},
  };
  for (const Case& c : cases) {
    const ui::Keystroke k = keystroke_from(c.key, c.mods, c.text);
    if (c.key == Qt::Key_unknown) {
      // A key Qt cannot name is no keystroke, whatever it would type.
      EXPECT_TRUE(k.key.empty());
      continue;
    }
    EXPECT_EQ(k.text(), c.notation) << c.notation;
    EXPECT_EQ(k.key_char, c.typed) << c.notation;
  }
  EXPECT_TRUE(keystroke_from(Qt::Key_Shift, Qt::ShiftModifier, "").key.empty());
  EXPECT_TRUE(keystroke_from(Qt::Key_Control, Qt::ControlModifier, "").key.empty());
}

// With a non-Latin layout active, a command chord names the key's letter on a US keyboard (its
// XKB keycode), so that Ctrl+F is the same key under Russian, Greek or Hebrew. Typing and Latin
// layouts keep the character.
TEST(KeystrokeFrom, ACommandChordOfANonLatinLetterNamesTheKeysLatinLetter) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    std::uint32_t scan_code;
    const char* notation;
  };
  const Case cases[] = {
      {0x424, Qt::ControlModifier, "\x06", 41, "ctrl-f"},                        // Ф
      {0x42c, Qt::ControlModifier | Qt::ShiftModifier, "", 58, "ctrl-shift-m"},  // Ь
      {0x3a6, Qt::AltModifier, QString(QChar(0x3c6)), 41, "alt-f"},              // Φ
      {0x5db, Qt::ControlModifier, "", 41, "ctrl-f"},                            // כ
      {0x424, Qt::NoModifier, QString(QChar(0x444)), 41, "\xD1\x84"},            // typed: ф
      {0x424, Qt::ControlModifier, "", 0, "ctrl-\xD1\x84"},                      // no keycode
      {0x416, Qt::ControlModifier, "", 47, "ctrl-\xD0\xB6"},  // Ж: not a letter key
      {0xE9, Qt::ControlModifier, "", 41, "ctrl-\xC3\xA9"},   // é is Latin
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keystroke_from(c.key, c.mods, c.text, c.scan_code).text(), c.notation) << c.notation;
  }
}

TEST(ModifiersAfter, TheKeysOwnBitFollowsThePressOrRelease) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    bool pressed;
    ui::Modifiers after;
  };
  // Qt may report a modifier's own bit on its press or not, and on its release or not.
  const Case cases[] = {
      {Qt::Key_Shift, Qt::NoModifier, true, {.shift = true}},
      {Qt::Key_Shift, Qt::ShiftModifier, false, {}},
      {Qt::Key_Control, Qt::ShiftModifier, true, {.control = true, .shift = true}},
      {Qt::Key_Alt, Qt::AltModifier | Qt::ControlModifier, false, {.control = true}},
      {Qt::Key_Super_L, Qt::NoModifier, true, {.super = true}},
      {Qt::Key_Meta, Qt::MetaModifier, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifiers_after(c.key, c.mods, c.pressed), c.after) << c.key << " " << c.pressed;
  }
  EXPECT_FALSE(modifiers_after(Qt::Key_A, Qt::ShiftModifier, true));
  EXPECT_FALSE(modifiers_after(Qt::Key_CapsLock, Qt::NoModifier, true));
}

TEST(ClickCounter, CountsPressesWithinTheIntervalAndDistanceOfTheLast) {
  ClickCounter c(400, 5);
  using ui::MouseButton;
  EXPECT_EQ(c.press(MouseButton::Left, {10, 10}, 1000), 1u);
  EXPECT_EQ(c.press(MouseButton::Left, {11, 10}, 1200), 2u);
  EXPECT_EQ(c.press(MouseButton::Left, {12, 11}, 1500), 3u);   // a triple click
  EXPECT_EQ(c.press(MouseButton::Left, {12, 11}, 2000), 1u);   // too late
  EXPECT_EQ(c.press(MouseButton::Left, {30, 11}, 2100), 1u);   // too far
  EXPECT_EQ(c.press(MouseButton::Right, {30, 11}, 2200), 1u);  // another button
  EXPECT_EQ(c.press(MouseButton::Right, {30, 11}, 2300), 2u);
  EXPECT_EQ(c.press(MouseButton::Right, {30, 11}, 100), 1u);  // the clock went back
}

TEST(DroppedFilePath, OnlyLocalFilesAndTheirBytesAsEncoded) {
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/ok.png", "/tmp/ok.png"},
      {"file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
      {"file:///tmp/caf%E9.jpg", "/tmp/caf\xE9.jpg"},  // not UTF-8: kept as it is
      {"file://remote/share/x.pdf", std::nullopt},
      {"https://example.org/x.png", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto path = dropped_file_path(QUrl(QString::fromLatin1(c.url)));
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (path) {
      EXPECT_EQ(path->string(), *c.path);
    }
  }
}

TEST(InputTranslation, MapsButtonsModifiersAndCursors) {
  EXPECT_EQ(button_from(Qt::LeftButton), ui::MouseButton::Left);
  EXPECT_EQ(button_from(Qt::BackButton), ui::MouseButton::Back);
  EXPECT_EQ(button_from(Qt::ExtraButton5), std::nullopt);
  const ui::Modifiers m = modifiers_from(Qt::ControlModifier | Qt::MetaModifier);
  EXPECT_TRUE(m.control && m.super && !m.alt && !m.shift);
  EXPECT_EQ(cursor_shape(ui::CursorStyle::IBeam), Qt::IBeamCursor);
  EXPECT_EQ(cursor_shape(ui::CursorStyle::ResizeUpLeftDownRight), Qt::SizeFDiagCursor);
}

}  // namespace
}  // namespace marvek::ui_qt

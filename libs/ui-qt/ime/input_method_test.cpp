#include "ui-qt/ime/input_method.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/text/text_input.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt {
namespace {

using ui::TextInput;
using ui::TextRange;

class InputMethod : public ::testing::Test {
 protected:
  void SetUp() override { open({}); }
  void open(ui::TextInputOptions options) {
    QtApplication& qt = offscreen_qt_application();
    host_ = &qt.open_window<TextInput>(HostOptions{}, [&](ui::Window& w, ui::App& app) {
      input_ = app.new_entity<TextInput>([&](ui::Context<TextInput>& cx) {
        TextInput t(cx, options);
        t.set_text(
            "ab\xF0\x9F\x98\x80"
            "cd",
            cx);
        t.edit(cx, [](ui::TextModel& m) { m.move_to(6); });  // after the emoji: UTF-16 4
        return t;
      });
      input_.read(app).focus(w);
      return input_;
    });
    ASSERT_TRUE(spin_until([&] { return host_->frames_presented() > 0; }));
  }
  void TearDown() override {
    if (host_ != nullptr) host_->close_window();
  }

  const ui::TextModel& model() { return input_.read(offscreen_qt_application().app()).model(); }
  QVariant query(Qt::InputMethodQuery q) {
    QInputMethodQueryEvent e(q);
    QCoreApplication::sendEvent(host_, &e);
    return e.value(q);
  }
  void send(QInputMethodEvent&& e) { QCoreApplication::sendEvent(host_, &e); }
  void send(QInputMethodEvent& e) { QCoreApplication::sendEvent(host_, &e); }

  WindowHost* host_ = nullptr;
  ui::Entity<TextInput> input_;
};

TEST_F(InputMethod, AnswersQueriesInUtf16FromTheFocusedInput) {
  EXPECT_TRUE(query(Qt::ImEnabled).toBool());
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImAnchorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                                                       "cd"));
  EXPECT_EQ(query(Qt::ImTextBeforeCursor).toString(), QString::fromUtf8("ab\xF0\x9F\x98\x80"));
  // Where the input is drawn, for the input method's popup.
  const QRectF caret = query(Qt::ImCursorRectangle).toRectF();
  EXPECT_GT(caret.height(), 0);
  EXPECT_GE(caret.left(), 0);
  EXPECT_LE(caret.right(), host_->width());
  EXPECT_EQ(query(Qt::ImHints).toInt() & Qt::ImhHiddenText, 0);
}

TEST_F(InputMethod, AMaskedInputIsHiddenAndSensitive) {
  host_->close_window();
  open({.id = "password", .masked = true});
  const int h = query(Qt::ImHints).toInt();
  EXPECT_NE(h & Qt::ImhHiddenText, 0);
  EXPECT_NE(h & Qt::ImhSensitiveData, 0);
  EXPECT_NE(h & Qt::ImhNoPredictiveText, 0);
  const QString shown = query(Qt::ImSurroundingText).toString();
  EXPECT_FALSE(shown.contains(QStringLiteral("ab")));
  EXPECT_TRUE(query(Qt::ImCurrentSelection).toString().isEmpty());
}

// The input method learns a field's kind from the field itself: password fields are kit fields.
TEST(InputMethodKinds, AMaskedFieldIsHiddenAndAMultiLineOneTakesLineBreaks) {
  QtApplication& qt = offscreen_qt_application();
  for (const bool masked : {true, false}) {
    ui::Entity<ui::kit::TextField> field;
    WindowHost& host =
        qt.open_window<ui::kit::TextField>(HostOptions{}, [&](ui::Window& w, ui::App& app) {
          field = app.new_entity<ui::kit::TextField>([&](ui::Context<ui::kit::TextField>& cx) {
            return ui::kit::TextField(cx, {.id = "f", .multi_line = !masked, .masked = masked});
          });
          field.read(app).focus(w);
          return field;
        });
    ASSERT_TRUE(spin_until([&] { return host.frames_presented() > 0; }));
    QInputMethodQueryEvent query(Qt::ImHints);
    QCoreApplication::sendEvent(&host, &query);
    const int hints = query.value(Qt::ImHints).toInt();
    EXPECT_EQ((hints & Qt::ImhHiddenText) != 0, masked);
    EXPECT_EQ((hints & Qt::ImhNoPredictiveText) != 0, masked);
    EXPECT_EQ((hints & Qt::ImhMultiLine) != 0, !masked);
    host.close_window();
  }
}

TEST_F(InputMethod, PreeditIsMarkedAndACommitReplacesAtUtf16Positions) {
  // Preedit "にほ" with the cursor after its first character.
  send(QInputMethodEvent(QString::fromUtf8("\xE3\x81\xAB\xE3\x81\xBB"),
                         {{QInputMethodEvent::Cursor, 1, 1, QVariant()}}));
  EXPECT_EQ(model().text(),
            "ab\xF0\x9F\x98\x80\xE3\x81\xAB\xE3\x81\xBB"
            "cd");
  ASSERT_TRUE(model().marked_range().has_value());
  EXPECT_EQ(*model().marked_range(), (TextRange{6, 12}));
  EXPECT_EQ(model().head(), 9u);
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 5);

  // A new preedit replaces the marked text.
  send(QInputMethodEvent(QString::fromUtf8("\xE6\x97\xA5"), {}));
  EXPECT_EQ(model().text(),
            "ab\xF0\x9F\x98\x80\xE6\x97\xA5"
            "cd");

  // Commit "本" over the two units before the preedit: the emoji, a surrogate pair.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xE6\x9C\xAC"), -2, 2);
  send(commit);
  EXPECT_EQ(model().text(),
            "ab\xE6\x9C\xAC"
            "cd");
  EXPECT_FALSE(model().marked_range().has_value());
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 3);

  // A plain commit types at the caret; an empty event withdraws a preedit.
  QInputMethodEvent typed;
  typed.setCommitString(QStringLiteral("!"));
  send(typed);
  send(QInputMethodEvent(QStringLiteral("zz"), {}));
  EXPECT_EQ(model().text(), "ab\xE6\x9C\xAC!zzcd");
  send(QInputMethodEvent());
  EXPECT_EQ(model().text(), "ab\xE6\x9C\xAC!cd");
  EXPECT_FALSE(model().marked_range().has_value());
}

TEST_F(InputMethod, IsDisabledWithoutAFocusedInput) {
  ui::Window& w = *host_->window();
  w.blur();
  const std::uint64_t drawn = w.frame_count();
  w.refresh();
  ASSERT_TRUE(spin_until([&] { return w.frame_count() > drawn; }));
  EXPECT_FALSE(query(Qt::ImEnabled).toBool());
  send(QInputMethodEvent(QStringLiteral("x"), {}));
  EXPECT_EQ(model().text(),
            "ab\xF0\x9F\x98\x80"
            "cd");
}

}  // namespace
}  // namespace marvek::ui_qt

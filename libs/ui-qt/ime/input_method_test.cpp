/*
 * Exercises the input method bridge from outside: Qt query and input-method events are sent to an
 * offscreen window host, and the answers and the text model are compared with what the input
 * should hold. One fixture opens a single input with an emoji before its caret, so that byte and
 * UTF-16 positions differ; the other opens two inputs and swaps the platform's input method for a
 * recording one, to see what it is told. Changes made by the program are followed by a wait for a
 * new frame before anything is checked. Tests that install a recorder give the host the
 * application's input method back before the recorder is destroyed.
 */
#include "ui-qt/ime/input_method.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <utility>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/text/text_input.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt {
namespace {

using ui::TextInput;
using ui::TextRange;

// The text is "ab", an emoji, "cd". The model counts UTF-8 bytes and the input method UTF-16
// units: the emoji takes bytes 2 to 6 but units 2 to 4, so the caret at byte 6 must be reported as
// 4.
class InputMethod : public ::testing::Test {
 protected:
  void SetUp() override { open({}); }
  // Replaces `host_` and `input_`, and TearDown closes just the window held last, so a test that
  // calls this again closes the current window first.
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
    // The caret rectangle is where the input is drawn, so there is none to ask for before a frame
    // exists.
    ASSERT_TRUE(spin_until([&] { return host_->frames_presented() > 0; }));
  }
  void TearDown() override {
    if (host_ != nullptr) host_->close_window();
  }

  const ui::TextModel& model() { return input_.read(offscreen_qt_application().app()).model(); }
  // sendEvent delivers before it returns, so the answer is already in the event. A query that was
  // left unset gives an invalid QVariant, which reads as false, 0 or an empty string.
  QVariant query(Qt::InputMethodQuery q) {
    QInputMethodQueryEvent e(q);
    QCoreApplication::sendEvent(host_, &e);
    return e.value(q);
  }
  // sendEvent needs a modifiable event with an address: this overload lets a test pass a
  // temporary, the next one a named event that was given a commit string first.
  void send(QInputMethodEvent&& e) { QCoreApplication::sendEvent(host_, &e); }
  void send(QInputMethodEvent& e) { QCoreApplication::sendEvent(host_, &e); }

  WindowHost* host_ = nullptr;
  ui::Entity<TextInput> input_;
};

TEST_F(InputMethod, AnswersQueriesInUtf16FromTheFocusedInput) {
  EXPECT_TRUE(query(Qt::ImEnabled).toBool());
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 4);
  // Anchor and cursor at the same unit mean that nothing is selected.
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
  // SetUp has already opened an unmasked input; its window goes before `open` overwrites the
  // pointer to it.
  host_->close_window();
  open({.id = "password", .masked = true});
  const int h = query(Qt::ImHints).toInt();
  EXPECT_NE(h & Qt::ImhHiddenText, 0);
  EXPECT_NE(h & Qt::ImhSensitiveData, 0);
  EXPECT_NE(h & Qt::ImhNoPredictiveText, 0);
  const QString shown = query(Qt::ImSurroundingText).toString();
  // The surrounding text goes to another program, so the typed characters of a masked input must
  // not be in it.
  EXPECT_FALSE(shown.contains(QStringLiteral("ab")));
  EXPECT_TRUE(query(Qt::ImCurrentSelection).toString().isEmpty());
}

// The input method learns a field's kind from the field itself: password fields are kit fields.
TEST(InputMethodKinds, AMaskedFieldIsHiddenAndAMultiLineOneTakesLineBreaks) {
  QtApplication& qt = offscreen_qt_application();
  // The two options are set opposite to each other, so each pass also checks that the other kind's
  // hints are absent.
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
  // Each of the two characters takes three bytes: the mark runs from the caret's byte 6 to 12, and
  // the cursor, one unit into the preedit, lands on byte 6 + 3 = 9.
  EXPECT_EQ(*model().marked_range(), (TextRange{6, 12}));
  EXPECT_EQ(model().head(), 9u);
  // The input method reads the text around its composition, with the caret where it starts.
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                                                       "cd"));
  // The preedit is left out here too, although the model's text holds it between the emoji and
  // "cd".
  EXPECT_EQ(query(Qt::ImTextAfterCursor).toString(), QStringLiteral("cd"));

  // A new preedit replaces the marked text.
  send(QInputMethodEvent(QString::fromUtf8("\xE6\x97\xA5"), {}));
  EXPECT_EQ(model().text(),
            "ab\xF0\x9F\x98\x80\xE6\x97\xA5"
            "cd");

  // Commit "本" over the two units before the preedit: the emoji, a surrogate pair.
  QInputMethodEvent commit;
  // The start of -2 counts from where the marked text begins, unit 4, so units 2 to 4 are
  // replaced: bytes 2 to 6 in the model. The event carries no preedit, so the marked character
  // goes as well.
  commit.setCommitString(QString::fromUtf8("\xE6\x9C\xAC"), -2, 2);
  send(commit);
  EXPECT_EQ(model().text(),
            "ab\xE6\x9C\xAC"
            "cd");
  EXPECT_FALSE(model().marked_range().has_value());
  // "ab" and the committed character are one unit each, though the caret is at byte 5.
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 3);

  // A plain commit types at the caret; an empty event withdraws a preedit.
  QInputMethodEvent typed;
  typed.setCommitString(QStringLiteral("!"));
  send(typed);
  send(QInputMethodEvent(QStringLiteral("zz"), {}));
  // A preedit is part of the model's text while it lasts, which is why withdrawing it below must
  // take "zz" out again.
  EXPECT_EQ(model().text(), "ab\xE6\x9C\xAC!zzcd");
  send(QInputMethodEvent());
  EXPECT_EQ(model().text(), "ab\xE6\x9C\xAC!cd");
  EXPECT_FALSE(model().marked_range().has_value());
}

TEST_F(InputMethod, IsDisabledWithoutAFocusedInput) {
  ui::Window& w = *host_->window();
  w.blur();
  // Taken before the refresh, so that only a frame drawn after the blur ends the wait.
  const std::uint64_t drawn = w.frame_count();
  w.refresh();
  ASSERT_TRUE(spin_until([&] { return w.frame_count() > drawn; }));
  EXPECT_FALSE(query(Qt::ImEnabled).toBool());
  // With no focused handler the event has no target; the entity outlives its focus, so its text
  // can still be read.
  send(QInputMethodEvent(QStringLiteral("x"), {}));
  EXPECT_EQ(model().text(),
            "ab\xF0\x9F\x98\x80"
            "cd");
}

// An input method that records what it is told. Like a platform one, it holds the preedit it
// sent and hands it over as a commit when told to commit.
class RecordingInputMethod final : public InputMethodPlatform {
 public:
  // Flags add up over calls; a test clears them just before the step it measures.
  void update(Qt::InputMethodQueries queries) override { updated |= queries; }
  // Sends its event from inside the call, so the host receives the commit while it is still
  // dealing with the change of focus. The text must then reach the field it was typed in, not the
  // newly focused one.
  void commit() override {
    ++commits;
    if (hands_over && !preedit.isEmpty()) {
      // It converts as it commits, as a kana-to-kanji input method does.
      QInputMethodEvent e;
      // The preedit is emptied before the event goes out, so it cannot be handed over twice. Upper
      // case tells the two outcomes apart: "NI" came through the commit, "ni" was merely left in
      // place.
      e.setCommitString(std::exchange(preedit, QString()).toUpper());
      QCoreApplication::sendEvent(host, &e);
    }
  }
  void reset() override {
    ++resets;
    preedit.clear();
  }
  void compose(const QString& text) {
    preedit = text;
    QInputMethodEvent e(text, {});
    QCoreApplication::sendEvent(host, &e);
  }

  WindowHost* host = nullptr;
  // When false, a commit is counted but no event follows, as with an input method that ignores the
  // request.
  bool hands_over = true;
  QString preedit;
  Qt::InputMethodQueries updated;
  int commits = 0;
  int resets = 0;
};

struct TwoInputs {
  ui::Entity<TextInput> first, second;
  ui::AnyElement render(ui::Window&, ui::Context<TwoInputs>&) {
    return ui::div().size_full().child(ui::view(first)).child(ui::view(second));
  }
};

class InputMethodFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApplication& qt = offscreen_qt_application();
    host_ = &qt.open_window<TwoInputs>(HostOptions{}, [&](ui::Window& w, ui::App& app) {
      auto pair = app.new_entity<TwoInputs>([&](ui::Context<TwoInputs>&) {
        TwoInputs t;
        t.first = app.new_entity<TextInput>(
            [](ui::Context<TextInput>& cx) { return TextInput(cx, {.id = "first"}); });
        t.second = app.new_entity<TextInput>(
            [](ui::Context<TextInput>& cx) { return TextInput(cx, {.id = "second"}); });
        return t;
      });
      pair_ = pair;
      pair.read(app).first.read(app).focus(w);
      return pair;
    });
    ASSERT_TRUE(spin_until([&] { return host_->frames_presented() > 0; }));
    ime_.host = host_;
    // Installed after the first frame, so nothing reported while the window opened enters the
    // counts.
    host_->set_input_method(ime_);
  }
  void TearDown() override {
    if (host_ == nullptr) return;
    // The host was given a reference to `ime_`, a member that dies with the fixture, so it is
    // pointed elsewhere first.
    host_->set_input_method(qt_input_method());
    host_->close_window();
  }

  ui::App& app() { return offscreen_qt_application().app(); }
  const ui::TextModel& first() { return pair_.read(app()).first.read(app()).model(); }
  const ui::TextModel& second() { return pair_.read(app()).second.read(app()).model(); }
  // Moves the focus as the program does, and waits for the frame that draws it.
  void focus_second() {
    ui::Window& w = *host_->window();
    pair_.read(app()).second.read(app()).focus(w);
    const std::uint64_t drawn = w.frame_count();
    w.refresh();
    ASSERT_TRUE(spin_until([&] { return w.frame_count() > drawn; }));
    // Drawing and presenting are counted apart: the first wait sees the frame drawn, this one sees
    // it reach the host.
    ASSERT_TRUE(spin_until([&] { return host_->frames_presented() >= w.frame_count(); }));
  }

  WindowHost* host_ = nullptr;
  ui::Entity<TwoInputs> pair_;
  RecordingInputMethod ime_;
};

TEST_F(InputMethodFocus, APreeditIsCommittedInTheFieldThatLosesTheFocus) {
  for (const bool hands_over : {true, false}) {
    SCOPED_TRACE(hands_over ? "the input method hands the preedit over" : "it does not");
    if (!hands_over) {  // again, on a fresh window
      // The recorder is replaced between the two calls, while no host refers to it; SetUp then
      // sets its `host` again.
      TearDown();
      ime_ = RecordingInputMethod();
      SetUp();
    }
    ime_.hands_over = hands_over;
    ime_.compose(QStringLiteral("ni"));
    ASSERT_TRUE(first().marked_range().has_value());
    // Composing may have asked for updates of its own; from here on the flags come from the focus
    // change.
    ime_.updated = {};

    focus_second();
    EXPECT_EQ(first().text(), hands_over ? "NI" : "ni");
    EXPECT_FALSE(first().marked_range().has_value());
    EXPECT_EQ(ime_.commits, 1);
    // The reset is expected in both passes: without a hand-over it is what ends the composition,
    // so that "ni" does not follow the focus into the second field.
    EXPECT_EQ(ime_.resets, 1);
    EXPECT_TRUE(ime_.updated.testFlag(Qt::ImEnabled));

    // What comes next goes to the focused field only.
    ime_.compose(QStringLiteral("x"));
    EXPECT_EQ(first().text(), hands_over ? "NI" : "ni");
    EXPECT_EQ(second().text(), "x");
  }
}

// Disabling the field ends the composition without a change of text: the mark goes, the letters
// stay.
TEST(InputMethodDisabled, APreeditInAFieldThatIsDisabledStaysAsTypedAndTheCompositionEnds) {
  QtApplication& qt = offscreen_qt_application();
  ui::Entity<ui::kit::TextField> field;
  WindowHost& host =
      qt.open_window<ui::kit::TextField>(HostOptions{}, [&](ui::Window& w, ui::App& app) {
        field = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& cx) {
          return ui::kit::TextField(cx, {.id = "f"});
        });
        field.read(app).focus(w);
        return field;
      });
  ASSERT_TRUE(spin_until([&] { return host.frames_presented() > 0; }));
  RecordingInputMethod ime;
  ime.host = &host;
  host.set_input_method(ime);
  ui::App& app = qt.app();
  ime.compose(QStringLiteral("ka"));
  ASSERT_TRUE(field.read(app).model().marked_range().has_value());

  field.update(app, [](ui::kit::TextField& f, ui::Context<ui::kit::TextField>& cx) {
    f.set_enabled(false, cx);
  });
  ui::Window& w = *host.window();
  const std::uint64_t drawn = w.frame_count();
  w.refresh();
  ASSERT_TRUE(spin_until([&] { return host.frames_presented() > drawn; }));
  EXPECT_EQ(ime.resets, 1);
  EXPECT_FALSE(field.read(app).model().marked_range().has_value());

  // Enabled and focused again, what is typed goes after it.
  field.update(app, [&](ui::kit::TextField& f, ui::Context<ui::kit::TextField>& cx) {
    f.set_enabled(true, cx);
    f.focus(w);
  });
  const std::uint64_t again = w.frame_count();
  w.refresh();
  ASSERT_TRUE(spin_until([&] { return host.frames_presented() > again; }));
  QInputMethodEvent typed;
  typed.setCommitString(QStringLiteral("x"));
  QCoreApplication::sendEvent(&host, &typed);
  // Shows both halves at once: had "ka" been dropped the text would be "x", and had it still been
  // marked the commit would have replaced it.
  EXPECT_EQ(field.read(app).text(), "kax");
  // `ime` is a local, so the host lets go of it before the test returns.
  host.set_input_method(qt_input_method());
  host.close_window();
}

TEST_F(InputMethodFocus, AProgramThatReplacesThePreeditEndsTheCompositionAndCaretMovesAreTold) {
  ime_.compose(QStringLiteral("ka"));
  // The preedit changed the text and caret, but through the input method's own event, which must
  // not count as the program interfering.
  EXPECT_EQ(ime_.resets, 0);
  ime_.updated = {};
  ui::Window& w = *host_->window();
  pair_.read(app()).first.update(
      app(), [](TextInput& t, ui::Context<TextInput>& cx) { t.set_text("sent", cx); });
  const std::uint64_t drawn = w.frame_count();
  w.refresh();
  ASSERT_TRUE(spin_until([&] { return host_->frames_presented() > drawn; }));
  EXPECT_EQ(ime_.resets, 1);
  EXPECT_TRUE(ime_.updated.testFlag(Qt::ImCursorPosition));
  EXPECT_TRUE(ime_.updated.testFlag(Qt::ImSurroundingText));
  EXPECT_EQ(first().text(), "sent");
  // A commit here would have put "ka" into the text the program had just set.
  EXPECT_EQ(ime_.commits, 0);
}

}  // namespace
}  // namespace marvek::ui_qt

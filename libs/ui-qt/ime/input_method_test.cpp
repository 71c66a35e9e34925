#include "ui-qt/ime/input_method.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/text/text_model.hpp"
#include "ui/ui.hpp"

namespace marvek::ui_qt {
namespace {

using ui::TextRange;
using ui::Utf16Range;

struct Field {
  ui::TextModel model;
  ui::FocusHandle focus;
  ui::AnyElement render(ui::Window& window, ui::Context<Field>& cx);
};

// The focused field as the input method sees it: its model, in UTF-16 units.
class FieldInput final : public ui::InputHandler {
 public:
  explicit FieldInput(ui::WeakEntity<Field> field) : field_(std::move(field)) {}

  std::optional<ui::Utf16Selection> selected_text_range(ui::Window&, ui::App& app) override {
    return read(app, [](ui::TextModel& m) {
      return ui::Utf16Selection{m.to_utf16(m.selection()), m.selection_reversed()};
    });
  }
  std::optional<Utf16Range> marked_text_range(ui::Window&, ui::App& app) override {
    return read(app,
                [](ui::TextModel& m) -> std::optional<Utf16Range> {
                  if (!m.marked_range()) return std::nullopt;
                  return m.to_utf16(*m.marked_range());
                })
        .value_or(std::nullopt);
  }
  std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted,
                                            ui::Window&, ui::App& app) override {
    return read(app, [&](ui::TextModel& m) {
      const TextRange r = m.from_utf16(range);
      adjusted = m.to_utf16(r);
      return m.text().substr(r.start, r.size());
    });
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, ui::Window&,
                             ui::App& app) override {
    edit(app, [&](ui::TextModel& m) {
      std::optional<TextRange> r;
      if (range) r = m.from_utf16(*range);
      m.commit_text(r, text);
    });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected, ui::Window&,
                                      ui::App& app) override {
    edit(app, [&](ui::TextModel& m) {
      std::optional<TextRange> r, sel;
      if (range) r = m.from_utf16(*range);
      if (selected) sel = ui::TextModel(text).from_utf16(*selected);
      m.set_marked_text(r, text, sel);
    });
  }
  void unmark_text(ui::Window&, ui::App& app) override {
    edit(app, [](ui::TextModel& m) { m.unmark(); });
  }
  std::optional<ui::Bounds> bounds_for_range(Utf16Range range, ui::Window&, ui::App&) override {
    return ui::Bounds{{10.0f + 8.0f * static_cast<float>(range.start), 20}, {1, 18}};
  }

 private:
  template <class F>
  auto read(ui::App& app, F f) -> std::optional<std::invoke_result_t<F&, ui::TextModel&>> {
    auto r = field_.update(app, [&](Field& fl, ui::Context<Field>&) { return f(fl.model); });
    if (!r) return std::nullopt;
    return *r;
  }
  template <class F>
  void edit(ui::App& app, F f) {
    (void)field_.update(app, [&](Field& fl, ui::Context<Field>& cx) {
      f(fl.model);
      cx.notify();
    });
  }
  ui::WeakEntity<Field> field_;
};

ui::AnyElement Field::render(ui::Window& window, ui::Context<Field>& cx) {
  window.handle_input(focus, std::make_shared<FieldInput>(cx.weak_entity()));
  return ui::div().id("field").size_full().track_focus(focus).child(model.text());
}

class InputMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApplication& qt = offscreen_qt_application();
    host_ = &qt.open_window<Field>(HostOptions{}, [&](ui::Window& w, ui::App& app) {
      field_ = app.new_entity<Field>([&](ui::Context<Field>& cx) {
        Field f{ui::TextModel("ab\xF0\x9F\x98\x80"
                              "cd"),
                cx.focus_handle()};
        f.model.move_to(6);  // after the emoji: UTF-16 position 4
        return f;
      });
      field_.read(app).focus.focus(w);
      return field_;
    });
    host_->set_input_hints([this](ui::Window&) { return hints_; });
    ASSERT_TRUE(spin_until([&] { return host_->frames_presented() > 0; }));
  }
  void TearDown() override { host_->close_window(); }

  const ui::TextModel& model() { return field_.read(offscreen_qt_application().app()).model; }
  QVariant query(Qt::InputMethodQuery q) {
    QInputMethodQueryEvent e(q);
    QCoreApplication::sendEvent(host_, &e);
    return e.value(q);
  }
  void send(QInputMethodEvent&& e) { QCoreApplication::sendEvent(host_, &e); }
  void send(QInputMethodEvent& e) { QCoreApplication::sendEvent(host_, &e); }

  WindowHost* host_ = nullptr;
  ui::Entity<Field> field_;
  InputHints hints_;
};

TEST_F(InputMethod, AnswersQueriesInUtf16FromTheFocusedInput) {
  EXPECT_TRUE(query(Qt::ImEnabled).toBool());
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImAnchorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                                                       "cd"));
  EXPECT_EQ(query(Qt::ImTextBeforeCursor).toString(), QString::fromUtf8("ab\xF0\x9F\x98\x80"));
  EXPECT_EQ(query(Qt::ImCursorRectangle).toRectF(), QRectF(42, 20, 1, 18));
  EXPECT_EQ(query(Qt::ImHints).toInt() & Qt::ImhHiddenText, 0);

  // A masked input says so and shows the input method no text.
  hints_.hidden = true;
  const int h = query(Qt::ImHints).toInt();
  EXPECT_NE(h & Qt::ImhHiddenText, 0);
  EXPECT_NE(h & Qt::ImhSensitiveData, 0);
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString(6, QChar(0x2022)));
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

/*
 * Connects Qt's input methods to the focused text field. Queries are answered from the field's
 * handler, input method events become edits on it, and a tracker compares focus, selection,
 * preedit and caret bounds with what it saw last to decide what the input method must be told.
 * Offsets count UTF-16 units, as QString does. The field's own offsets include the preedit while
 * the text reported to the input method leaves it out, so both directions convert between the two.
 */
#include "ui-qt/ime/input_method.hpp"

#include <QGuiApplication>
#include <QInputMethod>
#include <QRectF>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <string>

namespace marvek::ui_qt {

namespace {

// Serves both as "up to the end of the text" in a range and as the upper limit for computed
// offsets.
constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();

// The head is the end where the caret sits: for a reversed selection of 2 to 5 it is 2 and the
// anchor is 5.
std::uint32_t head_of(const ui::Utf16Selection& s) {
  return s.reversed ? s.range.start : s.range.end;
}
std::uint32_t anchor_of(const ui::Utf16Selection& s) {
  return s.reversed ? s.range.end : s.range.start;
}

// The sum is made in 64 bits so that a negative delta cannot wrap: base 3 with delta -5 gives 0.
std::uint32_t offset(std::uint32_t base, int delta) {
  const std::int64_t v = static_cast<std::int64_t>(base) + delta;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kEnd));
}

}  // namespace

void answer_input_method_query(QInputMethodQueryEvent& query, ui::InputHandler* handler,
                               const InputHints& hints, ui::Window& window, ui::App& app) {
  const Qt::InputMethodQueries asked = query.queries();
  std::optional<ui::Utf16Selection> selection;
  if (handler != nullptr) selection = handler->selected_text_range(window, app);
  // A field without a selection is treated like no field: input is reported as disabled and the
  // other queries stay unanswered.
  if (!selection) {
    if (asked & Qt::ImEnabled) query.setValue(Qt::ImEnabled, false);
    return;
  }
  if (asked & Qt::ImEnabled) query.setValue(Qt::ImEnabled, true);
  // The caret is drawn inside the preedit, but input methods read the text around their
  // composition: without it, with the caret where it starts.
  const std::uint32_t drawn_head = head_of(*selection);
  const std::optional<ui::Utf16Range> marked = handler->marked_text_range(window, app);
  // With "abXYcd" and XY as preedit (2 to 4), head and anchor are both 2, and the text reported
  // further down is "abcd", split into "ab" and "cd".
  const std::uint32_t head = marked ? marked->start : drawn_head;
  const std::uint32_t anchor = marked ? marked->start : anchor_of(*selection);
  // Rectangles follow the caret as drawn, inside the preedit, unlike the text positions below.
  if (asked & (Qt::ImCursorRectangle | Qt::ImAnchorRectangle)) {
    auto rect = [&](std::uint32_t at) {
      const auto b = handler->bounds_for_range({at, at}, window, app);
      if (!b) return QRectF();
      // Window coordinates already, which are Qt's logical pixels.
      return QRectF(b->origin.x, b->origin.y, std::max(1.0f, b->size.width), b->size.height);
    };
    if (asked & Qt::ImCursorRectangle) query.setValue(Qt::ImCursorRectangle, rect(drawn_head));
    if (asked & Qt::ImAnchorRectangle)
      query.setValue(Qt::ImAnchorRectangle, rect(marked ? drawn_head : anchor_of(*selection)));
  }
  if (asked & (Qt::ImSurroundingText | Qt::ImTextBeforeCursor | Qt::ImTextAfterCursor)) {
    std::optional<ui::Utf16Range> adjusted;
    QString all = QString::fromStdString(
        handler->text_for_range({0, kEnd}, adjusted, window, app).value_or(std::string()));
    if (marked) {
      // Both ends are clamped to the text, so a marked range that reaches past its end removes
      // just what is there.
      const auto start = std::min<qsizetype>(marked->start, all.size());
      const auto end = std::clamp<qsizetype>(marked->end, start, all.size());
      all.remove(start, end - start);
    }
    // A masked input does not give its text away.
    const QString text = hints.hidden ? QString(all.size(), QChar(0x2022)) : all;
    // The masked text has one bullet for each UTF-16 unit, so head and anchor stay valid positions
    // in it.
    if (asked & Qt::ImSurroundingText) query.setValue(Qt::ImSurroundingText, text);
    if (asked & Qt::ImTextBeforeCursor)
      query.setValue(Qt::ImTextBeforeCursor, text.left(static_cast<qsizetype>(head)));
    if (asked & Qt::ImTextAfterCursor)
      query.setValue(Qt::ImTextAfterCursor, text.mid(static_cast<qsizetype>(head)));
  }
  if (asked & Qt::ImCursorPosition) query.setValue(Qt::ImCursorPosition, static_cast<int>(head));
  if (asked & Qt::ImAbsolutePosition)
    query.setValue(Qt::ImAbsolutePosition, static_cast<int>(head));
  if (asked & Qt::ImAnchorPosition) query.setValue(Qt::ImAnchorPosition, static_cast<int>(anchor));
  if (asked & Qt::ImCurrentSelection) {
    std::optional<ui::Utf16Range> adjusted;
    // The selection range counts with the preedit in place, which the other text answers leave
    // out, so none is reported during a composition.
    const std::string sel = hints.hidden || marked
                                ? std::string()
                                : handler->text_for_range(selection->range, adjusted, window, app)
                                      .value_or(std::string());
    query.setValue(Qt::ImCurrentSelection, QString::fromStdString(sel));
  }
  if (asked & Qt::ImHints) {
    Qt::InputMethodHints h = Qt::ImhNone;
    if (hints.hidden) {
      h |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
           Qt::ImhNoAutoUppercase;
    }
    if (hints.multiline) h |= Qt::ImhMultiLine;
    query.setValue(Qt::ImHints, static_cast<int>(h));
  }
  if (asked & Qt::ImReadOnly) query.setValue(Qt::ImReadOnly, false);
}

// One event can carry both a commit and a new preedit, so the commit is applied first and the
// preedit set after it. The marked range is read before either edit. An event with neither, nor a
// replacement, removes a preedit that is still there.
void apply_input_method_event(const QInputMethodEvent& event, ui::InputHandler& handler,
                              ui::Window& window, ui::App& app) {
  const std::string commit = event.commitString().toStdString();
  const std::string preedit = event.preeditString().toStdString();
  // A start offset alone counts as a replacement too: the commit then goes in away from the caret,
  // with nothing removed if the length is 0.
  const bool replaces = event.replacementLength() != 0 || event.replacementStart() != 0;
  const std::optional<ui::Utf16Range> marked = handler.marked_text_range(window, app);

  if (!commit.empty() || replaces) {
    if (replaces) {
      // The replacement counts in the text without the preedit, from where the preedit starts
      // (or the caret): take the preedit out first.
      std::uint32_t base = 0;
      if (marked) {
        handler.replace_text_in_range(*marked, "", window, app);
        base = marked->start;
      } else if (const auto sel = handler.selected_text_range(window, app)) {
        base = head_of(*sel);
      }
      // With the caret at 5, a start of -2 and a length of 2 replace the range 3 to 5 with the
      // committed text.
      const std::uint32_t start = offset(base, event.replacementStart());
      const std::uint32_t end = offset(start, event.replacementLength());
      handler.replace_text_in_range(ui::Utf16Range{start, end}, commit, window, app);
    } else {
      handler.replace_text_in_range(std::nullopt, commit, window, app);
    }
  }

  if (!preedit.empty()) {
    // Stays empty when the event has no cursor or selection attribute; if there are several, the
    // last one wins.
    std::optional<ui::Utf16Range> selected;
    for (const QInputMethodEvent::Attribute& a : event.attributes()) {
      if (a.type == QInputMethodEvent::Cursor) {
        const auto at = static_cast<std::uint32_t>(std::max(0, a.start));
        selected = ui::Utf16Range{at, at};
      } else if (a.type == QInputMethodEvent::Selection) {
        // The length can be negative when the selection runs backwards: start 4 with length -2
        // gives 2 to 4.
        const int s = std::min(a.start, a.start + a.length);
        const int e = std::max(a.start, a.start + a.length);
        selected = ui::Utf16Range{static_cast<std::uint32_t>(std::max(0, s)),
                                  static_cast<std::uint32_t>(std::max(0, e))};
      }
    }
    handler.replace_and_mark_text_in_range(std::nullopt, preedit, selected, window, app);
  } else if (commit.empty() && !replaces && marked) {
    // The input method withdrew its preedit.
    handler.replace_text_in_range(*marked, "", window, app);
  }
}

namespace {

class QtInputMethod final : public InputMethodPlatform {
 public:
  void update(Qt::InputMethodQueries queries) override {
    QGuiApplication::inputMethod()->update(queries);
  }
  void commit() override { QGuiApplication::inputMethod()->commit(); }
  void reset() override { QGuiApplication::inputMethod()->reset(); }
};

// What the input method reads again when the caret, selection or preedit moved.
constexpr Qt::InputMethodQueries kCaretQueries =
    Qt::ImCursorRectangle | Qt::ImAnchorRectangle | Qt::ImCursorPosition | Qt::ImAnchorPosition |
    Qt::ImAbsolutePosition | Qt::ImSurroundingText | Qt::ImCurrentSelection |
    Qt::ImTextBeforeCursor | Qt::ImTextAfterCursor;

// Whether the input method must read the caret, selection or preedit again.
template <class State>
bool caret_moved(const State& now, const State& last) {
  // The caret's bounds are compared as well, since it can move on screen while the selection
  // offsets stay the same.
  return now.selection != last.selection || now.marked != last.marked || now.caret != last.caret;
}

}  // namespace

InputMethodPlatform& qt_input_method() {
  static QtInputMethod platform;
  return platform;
}

// While a composition is being committed after a focus change, this names the field it was typed
// in rather than the one that has focus now.
std::shared_ptr<ui::InputHandler> InputMethodTracker::target(ui::Window& window) const {
  return committing_to_ ? committing_to_ : window.focused_input_handler();
}

InputMethodTracker::State InputMethodTracker::read(ui::Window& window, ui::App& app) {
  State s;
  s.focus = window.focused();
  s.handler = window.focused_input_handler();
  if (s.handler) {
    s.selection = s.handler->selected_text_range(window, app);
    s.marked = s.handler->marked_text_range(window, app);
    if (s.selection) {
      const std::uint32_t head = head_of(*s.selection);
      s.caret = s.handler->bounds_for_range({head, head}, window, app);
    }
  }
  return s;
}

// Takes the state after an input method edit as the new baseline, so that check() does not mistake
// the new preedit for a change by the program and reset the composition. During a commit made by
// check() it does nothing, because check() still needs the old last_.
void InputMethodTracker::applied(ui::Window& window, ui::App& app) {
  if (committing_to_) return;
  State now = read(window, app);
  const bool moved = caret_moved(now, last_);
  last_ = std::move(now);
  if (moved) platform_->update(kCaretQueries);
}

void InputMethodTracker::check(ui::Window& window, ui::App& app) {
  if (committing_to_) return;
  State now = read(window, app);
  // Handlers are compared by presence, not identity: a different handler object under the same
  // focus does not count as a change of field.
  if (now.focus != last_.focus || (now.handler == nullptr) != (last_.handler == nullptr)) {
    if (last_.handler && last_.marked) {
      // The composition belongs to the field it was typed in: the input method commits it
      // there, and what it did not hand over stays there as typed. A preedit the field already
      // ended (it was disabled, or its text replaced) needs only the composition dropped.
      if (last_.handler->marked_text_range(window, app)) {
        // Set before commit(), which can deliver its event before it returns, so that target()
        // gives the old field and last_ is left alone meanwhile.
        committing_to_ = last_.handler;
        platform_->commit();
        committing_to_.reset();
        // Asked again because the commit may have ended the preedit; one that is still marked is
        // turned into ordinary text.
        if (last_.handler->marked_text_range(window, app)) {
          last_.handler->unmark_text(window, app);
        }
      }
      platform_->reset();
      // The commit may have changed the text or selection, so the state read above could be out of
      // date.
      now = read(window, app);
    }
    last_ = std::move(now);
    // Another field can differ in everything, hints and enabled state included, so more than the
    // caret queries is refreshed.
    platform_->update(Qt::ImQueryAll);
    return;
  }
  // The program replaced or moved the preedit (it set the field's text, for one): the input
  // method must not go on composing into what is no longer there.
  if (last_.marked && now.marked != last_.marked) platform_->reset();
  const bool moved = caret_moved(now, last_);
  last_ = std::move(now);
  if (moved) platform_->update(kCaretQueries);
}

}  // namespace marvek::ui_qt

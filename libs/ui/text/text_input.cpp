/*
 * Turns keystrokes, clipboard actions and input method calls into operations on one TextModel, and
 * draws the result as a focusable box. Default bindings map keys to actions under a key context;
 * render() sets that context on its element and attaches the listeners that carry the actions out.
 * Operations that may change text go through edit(), while caret moves, select-all and set_text()
 * touch the model directly and only ask for a repaint. The input method reaches the same model
 * through a Handler that render() creates anew and hands to the window, and which learns the
 * input's box after layout.
 */
#include "ui/text/text_input.hpp"

#include <utility>

#include "ui/div.hpp"
#include "ui/text/editing.hpp"
#include "ui/text/input_kind.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

namespace input {

namespace {

// Ties one keystroke to an action within input::kContext, so the binding applies only where an
// element carries that key context, as the one from render() does. Without a third argument the
// action is default-constructed.
template <ActionType A>
void bind(Keymap& keymap, std::string_view keystroke, A action = A{}) {
  auto binding = KeyBinding::make(keystroke, AnyAction(std::move(action)), kContext);
  // The keystrokes are literals of this program, so one that does not parse is a programming error
  // and stops it at once instead of leaving a dead key.
  if (!binding) detail::fatal("a default input binding does not parse");
  keymap.add(std::move(*binding));
}

}  // namespace

void add_default_bindings(Keymap& keymap) {
  bind<Backspace>(keymap, "backspace");
  bind<Backspace>(keymap, "shift-backspace");
  bind<Delete>(keymap, "delete");
  bind<DeleteToPreviousWordStart>(keymap, "ctrl-w");
  bind<DeleteToPreviousWordStart>(keymap, "ctrl-backspace");
  bind<DeleteToNextWordEnd>(keymap, "alt-d");
  bind<DeleteToNextWordEnd>(keymap, "ctrl-delete");
  bind<Left>(keymap, "left");
  bind<Right>(keymap, "right");
  bind<SelectLeft>(keymap, "shift-left");
  bind<SelectRight>(keymap, "shift-right");
  bind<WordLeft>(keymap, "ctrl-left");
  bind<WordRight>(keymap, "ctrl-right");
  bind<SelectWordLeft>(keymap, "ctrl-shift-left");
  bind<SelectWordRight>(keymap, "ctrl-shift-right");
  bind<Up>(keymap, "up");
  bind<Down>(keymap, "down");
  bind<SelectUp>(keymap, "shift-up");
  bind<SelectDown>(keymap, "shift-down");
  bind<Home>(keymap, "home");
  bind<End>(keymap, "end");
  bind<SelectToHome>(keymap, "shift-home");
  bind<SelectToEnd>(keymap, "shift-end");
  bind<DocumentStart>(keymap, "ctrl-home");
  bind<DocumentEnd>(keymap, "ctrl-end");
  bind<SelectAll>(keymap, "ctrl-a");
  bind<Copy>(keymap, "ctrl-c");
  bind<Cut>(keymap, "ctrl-x");
  bind<Paste>(keymap, "ctrl-v");
  bind<Undo>(keymap, "ctrl-z");
  bind<Redo>(keymap, "ctrl-shift-z");
  bind<Redo>(keymap, "ctrl-y");
  bind<Enter>(keymap, "enter");
  // The flags tell the Enter listener which modifier was held: shift here, secondary for
  // ctrl-enter below.
  bind<Enter>(keymap, "shift-enter", Enter{true, false});
  bind<Enter>(keymap, "ctrl-enter", Enter{false, true});
  bind<Indent>(keymap, "tab");
  bind<Escape>(keymap, "escape");
}

// Covers every action type bound in add_default_bindings(). A new action needs an entry here and a
// listener, either in render() or in editing::bind_caret_actions().
void register_actions(ActionRegistry& registry) {
  registry.add<Backspace>();
  registry.add<Delete>();
  registry.add<DeleteToPreviousWordStart>();
  registry.add<DeleteToNextWordEnd>();
  registry.add<Left>();
  registry.add<Right>();
  registry.add<SelectLeft>();
  registry.add<SelectRight>();
  registry.add<WordLeft>();
  registry.add<WordRight>();
  registry.add<SelectWordLeft>();
  registry.add<SelectWordRight>();
  registry.add<Up>();
  registry.add<Down>();
  registry.add<SelectUp>();
  registry.add<SelectDown>();
  registry.add<Home>();
  registry.add<End>();
  registry.add<SelectToHome>();
  registry.add<SelectToEnd>();
  registry.add<DocumentStart>();
  registry.add<DocumentEnd>();
  registry.add<SelectAll>();
  registry.add<Copy>();
  registry.add<Cut>();
  registry.add<Undo>();
  registry.add<Redo>();
  registry.add<Paste>();
  registry.add<Enter>();
  registry.add<Indent>();
  registry.add<Escape>();
}

}  // namespace input

// The input method's view of one input; does nothing once the input is gone.
class TextInput::Handler final : public InputHandler, public InputKind {
 public:
  explicit Handler(WeakEntity<TextInput> input) : input_(std::move(input)) {}

  std::optional<TextModelOptions> input_options(App& app) override {
    return read(app, [](const TextModel& m) { return m.options(); });
  }

  std::optional<Utf16Selection> selected_text_range(Window&, App& app) override {
    return read(app, [](const TextModel& m) { return editing::selected_range(m); });
  }
  // read() wraps the answer in a second optional: the outer one is empty when the input is gone,
  // the inner one when nothing is marked. Both come out as nullopt.
  std::optional<Utf16Range> marked_text_range(Window&, App& app) override {
    auto r = read(app, [](const TextModel& m) { return editing::marked_range(m); });
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted,
                                            Window&, App& app) override {
    return read(app,
                [&](const TextModel& m) { return editing::text_for_range(m, range, adjusted); });
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window&,
                             App& app) override {
    edit(app, [&](TextModel& m) { editing::replace_text(m, range, text); });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected, Window&,
                                      App& app) override {
    edit(app, [&](TextModel& m) { editing::replace_and_mark(m, range, text, selected); });
  }
  void unmark_text(Window&, App& app) override {
    edit(app, [](TextModel& m) { m.unmark(); });
  }
  // The range is ignored, so every range gets the same box. There is no answer until the first
  // layout after the render that made this handler.
  std::optional<Bounds> bounds_for_range(Utf16Range, Window& window, App&) override {
    // The text is not laid out per character here: the input's box places the popup.
    if (!bounds_) return std::nullopt;
    // Layout reports logical pixels and the caller wants window coordinates: at zoom 1.5, a 200 by
    // 24 box at (10, 20) becomes 300 by 36 at (15, 30).
    const float z = window.zoom();
    return Bounds{{bounds_->origin.x * z, bounds_->origin.y * z},
                  {bounds_->size.width * z, bounds_->size.height * z}};
  }
  std::optional<Bounds> bounds_;  // logical pixels, from the last layout

 private:
  // Runs f on the model and returns its result by value, so nothing handed to the input method
  // points into the entity. Empty when the input is gone.
  template <class F>
  auto read(App& app, F f) -> std::optional<std::invoke_result_t<F&, const TextModel&>> {
    auto r = input_.update(app, [&](TextInput& t, Context<TextInput>&) { return f(t.model_); });
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // Goes through TextInput::edit() like the key actions, so typing by input method and by keyboard
  // share one path for change events and repaints.
  template <class F>
  void edit(App& app, F f) {
    (void)input_.update(app, [&](TextInput& t, Context<TextInput>& cx) { t.edit(cx, f); });
  }
  // Weak, so that a handler still held by the window does not keep a closed input alive.
  WeakEntity<TextInput> input_;
};

TextInput::TextInput(Context<TextInput>& cx, TextInputOptions options)
    : model_(TextModelOptions{!options.multi_line, options.read_only, options.masked}),
      focus_(cx.focus_handle()),
      options_(std::move(options)) {
  focus_.tab_stop(true);
}

void TextInput::set_text(std::string_view text, Context<TextInput>& cx) {
  model_.set_text(text);
  cx.notify();
}

// The flag is kept twice, in options_ and in the model. The Cut listener reads the model's copy,
// so both must change together.
void TextInput::set_read_only(bool on, Context<TextInput>& cx) {
  options_.read_only = on;
  model_.set_read_only(on);
  cx.notify();
}

void TextInput::set_placeholder(std::string text, Context<TextInput>& cx) {
  options_.placeholder = std::move(text);
  cx.notify();
}

// False for a single-line input, which is left untouched; otherwise whatever the model's insert
// reported.
bool TextInput::insert_line_break(Context<TextInput>& cx) {
  if (!options_.multi_line) return false;
  bool done = false;
  edit(cx, [&](TextModel& m) { done = m.insert("\n"); });
  return done;
}

void TextInput::replace_selection(std::string_view text, Context<TextInput>& cx) {
  edit(cx, [&](TextModel& m) { m.insert(text); });
}

// `before` is the model's revision from ahead of the operation. If it was 7 and still is, only a
// repaint follows; if it is now 8, InputChanged goes out as well.
void TextInput::changed(Context<TextInput>& cx, std::uint64_t before) {
  if (model_.revision() != before) cx.emit(InputChanged{});
  cx.notify();
}

// When the model has nothing to copy, the clipboard keeps its present content.
void TextInput::copy_to_clipboard(App& app) const {
  if (auto text = model_.copy()) app.write_to_clipboard(ClipboardItem::plain(std::move(*text)));
}

AnyElement TextInput::render(Window& window, Context<TextInput>& cx) {
  // The window and the after-layout callback below must share this one object: the callback stores
  // the bounds that bounds_for_range() later answers with.
  auto handler = std::make_shared<Handler>(cx.weak_entity());
  window.handle_input(focus_, handler);
  using Dir = TextModel::Direction;
  using Unit = TextModel::Unit;
  // The generic action parameter lets one lambda serve every caret action. The listener runs after
  // render() has returned, so it captures its arguments by value and uses the context it is given,
  // not cx.
  auto move = [&cx](Unit unit, Dir dir, bool extend) {
    return cx.listener(
        [unit, dir, extend](TextInput& self, const auto&, Window&, Context<TextInput>& c) {
          self.model_.move(unit, dir, extend);
          c.notify();
        });
  };
  auto edit_action = [&cx](bool (TextModel::*op)()) {
    return cx.listener([op](TextInput& self, const auto&, Window&, Context<TextInput>& c) {
      self.edit(c, [op](TextModel& m) { (m.*op)(); });
    });
  };
  // The test is on the real text, so the placeholder gives way as soon as something is typed; a
  // masked input then shows its masks.
  const std::string shown = model_.text().empty() ? options_.placeholder : model_.display_text();
  Div root = div()
                 .id(ElementId::named(options_.id))
                 .key_context(input::kContext)
                 .track_focus(focus_)
                 .role(Role::TextInput)
                 // An empty input still has a box to click into.
                 .min_w(px(window.line_height()))
                 .min_h(px(window.line_height()))
                 .aria_label(options_.label)
                 .on_after_layout([handler](Bounds b, Window&, App&) { handler->bounds_ = b; });
  return editing::bind_caret_actions(std::move(root), edit_action, move)
      .on_action<input::SelectAll>(
          cx.listener([](TextInput& self, const input::SelectAll&, Window&, Context<TextInput>& c) {
            self.model_.select_all();
            c.notify();
          }))
      .on_action<input::Copy>(cx.listener([](TextInput& self, const input::Copy&, Window&,
                                             Context<TextInput>& c) { self.copy_to_clipboard(c); }))
      .on_action<input::Cut>(
          cx.listener([](TextInput& self, const input::Cut&, Window&, Context<TextInput>& c) {
            // Checked ahead of the copy, so that a refused cut does not overwrite the clipboard.
            if (self.model_.options().read_only || self.model_.options().masked) return;
            self.copy_to_clipboard(c);
            self.edit(c, [](TextModel& m) { m.cut(); });
          }))
      .on_action<input::Paste>(
          cx.listener([](TextInput& self, const input::Paste&, Window&, Context<TextInput>& c) {
            std::optional<ClipboardItem> item = c.app().read_from_clipboard();
            // The clipboard may be empty or hold an item without text; the input then stays as it
            // is.
            if (!item || !item->text) return;
            self.edit(c, [&](TextModel& m) { m.paste(*item->text); });
          }))
      .on_action<input::Enter>(
          cx.listener([](TextInput& self, const input::Enter& e, Window&, Context<TextInput>& c) {
            if (e.shift && self.options_.multi_line) self.insert_line_break(c);
            // Both flags travel with the event, so a subscriber can tell the three Enter bindings
            // apart.
            c.emit(InputSubmitted{e.shift, e.secondary});
          }))
      .on_action<input::Indent>(
          cx.listener([](TextInput& self, const input::Indent&, Window& w, Context<TextInput>& c) {
            // A single-line input leaves Tab to focus movement.
            if (!self.options_.multi_line) {
              w.propagate();
              return;
            }
            self.edit(c, [](TextModel& m) { m.insert("\t"); });
          }))
      .on_action<input::Escape>(
          cx.listener([](TextInput& self, const input::Escape&, Window& w, Context<TextInput>& c) {
            // With preedit text pending, closing a surrounding dialog takes two presses: the first
            // ends the marking and stops here, the second finds none and is passed on.
            if (!editing::escape(self.model_)) {
              w.propagate();
              return;
            }
            c.notify();
          }))
      .child(AnyElement(shown));
}

}  // namespace marvek::ui

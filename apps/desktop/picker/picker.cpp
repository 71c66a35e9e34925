/*
 * Keeps a drop-down list in step with a text field and turns a key or a press into a pick. Text
 * and focus changes become query events that open, close and re-rank the list; each render
 * compares the offered options, the text and the filtering flag with those of the last ranking and
 * ranks again only when one differs. Handlers hold no pointer to the state: they go through a weak
 * Desktop handle and the owner's accessor each time, so a picker that is gone is skipped. Enter
 * and a press both end in pick_option.
 */
#include "picker/picker.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "ui/kit/scroll/scroll_area.hpp"
#include "view/finder/finder_view.hpp"

namespace marvek::desktop::picker {

namespace {

using namespace ui;

const ThemedColor kMuted{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kDetail{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kRowSelected{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kRowHover{rgb(230, 233, 238), rgb(35, 42, 54)};

void to_first_row(PickerState& picker) {
  picker.selected = 0;
  picker.list_scroll.set_offset({0, 0});
  picker.list_scroll.scroll_to_item(0);
}

std::string query_text(const PickerState& picker, App& app) {
  return picker.query_input ? picker.query_input.read(app).text() : std::string();
}

// Writes the options and the record of what they were ranked from together; a render trusts that
// record to decide whether to rank again. The rows are a separate shared copy, so a list already
// handed to layout keeps its contents when the options are replaced. The offered pointer must not
// be null.
void rank(PickerState& picker, std::string query, bool filtering) {
  picker.options = rank_options(*picker.offered, query, filtering);
  picker.ranking = {picker.offered, std::move(query), filtering,
                    std::make_shared<const std::vector<PickerOption>>(picker.options)};
}

AnyElement option_row(std::size_t index, const PickerOption& option, bool selected,
                      const WeakEntity<state::Desktop>& weak, const PickerAccessor& accessor) {
  // The press handler copies the value and label, since the option it is built from may be
  // replaced before the press comes.
  return div(ElementId("picker-option", index))
      .h(px(kRowHeight))
      .padding_x(rem(0.5f))
      .rounded(px(4))
      .flex()
      .flex_row()
      .items_center()
      .gap(rem(0.5f))
      .cursor_pointer()
      .when(selected, [](Div& row) { std::move(row).bg(kRowSelected); })
      .hover([](StyleRefiner& s) { s.bg(kRowHover); })
      .role(Role::ListItem)
      .aria_label(option.label)
      // The pick happens on the press: the release may land after the list has closed.
      .on_mouse_down(MouseButton::Left,
                     [weak, accessor, value = option.value, label = option.label](
                         const MouseDownEvent&, Window& w, App& app) {
                       w.stop_propagation();
                       (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                         pick_option(d, accessor, value, label, w, cx);
                         cx.notify();
                       });
                     })
      .child(div().min_w(px(0)).truncate().child(
          finder::highlighted_label(option.label, option.match_ranges)))
      .child(div()
                 .flex_shrink_0()
                 .text_size(rem(0.875f))
                 .text_color(kDetail)
                 .child(std::string(option.detail)));
}

}  // namespace

std::vector<PickerOption> rank_options(std::span<const PickerOption> options,
                                       std::string_view query_text, bool filtering) {
  // Without filtering the typed text is ignored, which leads to the same path as an empty query.
  const std::u32string query =
      filtering ? client::finder::query_characters(query_text) : std::u32string();
  if (query.empty()) {
    std::vector<PickerOption> all(options.begin(), options.end());
    // Clears marks that the given options may still carry, so an unfiltered list shows no
    // highlighted letters.
    for (PickerOption& option : all) option.match_ranges.clear();
    return all;
  }
  std::vector<std::pair<std::int32_t, PickerOption>> scored;
  for (const PickerOption& option : options) {
    std::optional<client::finder::Match> match = client::finder::score_text(query, option.label);
    // An option without a match is left out altogether and does not sink to the end with a low
    // score.
    if (!match) continue;
    PickerOption kept = option;
    kept.match_ranges = std::move(match->highlights);
    scored.emplace_back(match->score, std::move(kept));
  }
  // The sort must be stable to keep the owner's order among equals: scores 5, 9, 5 become 9, 5, 5
  // with the two fives in their old order.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PickerOption> out;
  out.reserve(scored.size());
  for (auto& [score, option] : scored) out.push_back(std::move(option));
  return out;
}

void apply_query_event(PickerState& picker, QueryEvent event, App& app) {
  switch (event) {
    case QueryEvent::TextChanged:
      picker.open = true;
      picker.filtering = true;
      to_first_row(picker);
      // Ranked at once, so that an Enter before the next frame picks from the new text.
      rank(picker, query_text(picker, app), true);
      break;
    // The field may still hold the label of an earlier pick, so filtering is turned off and the
    // full list is offered. Selecting the text lets the next typed letter replace it.
    case QueryEvent::Focused:
      picker.open = true;
      picker.filtering = false;
      to_first_row(picker);
      rank(picker, {}, false);
      if (picker.query_input) {
        picker.query_input.update(app, [](kit::TextField& field, Context<kit::TextField>& fcx) {
          field.select_all(fcx);
        });
      }
      break;
    // Only the open flag changes; the options and the selected index stay until the next focus or
    // text change resets them.
    case QueryEvent::Blurred:
      picker.open = false;
      break;
  }
}

// Stops at row 0 and does not wrap round. On a closed list it answers false, which lets the Up
// handler pass the key on.
bool select_previous(PickerState& picker) {
  if (!picker.open) return false;
  picker.selected = picker.selected == 0 ? 0 : picker.selected - 1;
  picker.list_scroll.scroll_to_item(picker.selected);
  return true;
}

bool select_next(PickerState& picker) {
  if (picker.open) {
    // Guards the subtraction for an empty list. With three options the last index is 2, so a step
    // from 2 stays at 2.
    const std::size_t last = picker.options.empty() ? 0 : picker.options.size() - 1;
    picker.selected = std::min(picker.selected + 1, last);
  } else {
    // On a closed list the first press opens it at row 0 and does not step to row 1.
    picker.selected = 0;
  }
  picker.open = true;
  picker.list_scroll.scroll_to_item(picker.selected);
  return true;
}

void pick_option(state::Desktop& desktop, const PickerAccessor& accessor, std::string_view value,
                 std::string_view label, Window& window, Context<state::Desktop>& cx) {
  // Looks the picker up afresh, as it may have gone since the row was drawn or the key was bound.
  PickerState* picker = accessor ? accessor(desktop, cx.app()) : nullptr;
  if (picker == nullptr) return;
  // The picker's state is settled before the action runs, because the action may drop the picker
  // and the pointer must not be used after it.
  picker->open = false;
  picker->filtering = false;
  if (picker->query_input) {
    picker->query_input.update(cx.app(), [&](kit::TextField& field, Context<kit::TextField>& fcx) {
      field.set_text(label, fcx);
    });
  }
  // Held here: the action may drop the picker.
  const std::shared_ptr<const PickAction> pick = picker->pick;
  // A default PickerState has no action, and calling an empty std::function would throw, so both
  // are checked.
  if (pick && *pick) (*pick)(desktop, value, window, cx);
}

void pick_selected(state::Desktop& desktop, const PickerAccessor& accessor, Window& window,
                   Context<state::Desktop>& cx) {
  PickerState* picker = accessor ? accessor(desktop, cx.app()) : nullptr;
  // Also covers an empty list, where the index 0 is not below the size 0.
  if (picker == nullptr || picker->selected >= picker->options.size()) return;
  // A copy, because pick_option takes views of these strings and the action may replace or destroy
  // the options they would point into.
  const PickerOption chosen = picker->options[picker->selected];
  pick_option(desktop, accessor, chosen.value, chosen.label, window, cx);
}

PickerState new_picker(App& app, std::string_view input_id, std::string_view label,
                       std::string_view hint, const WeakEntity<state::Desktop>& weak,
                       PickerAccessor accessor, PickAction pick) {
  PickerState picker;
  picker.number = state::next_query_number();
  picker.pick = std::make_shared<const PickAction>(std::move(pick));
  picker.query_input = app.new_entity<kit::TextField>([&](Context<kit::TextField>& fcx) {
    kit::TextFieldOptions options;
    options.id = std::string(input_id);
    options.placeholder = std::string(label);
    options.label = std::string(hint);
    return kit::TextField(fcx, std::move(options));
  });
  // The subscription is stored in the picker it serves. Its handler asks the accessor for the
  // state on each change, since the PickerState built here is returned by value and its final
  // address is not known yet. The accessor must not be empty, as it is called here without a
  // check.
  picker.subscriptions.push_back(app.subscribe<InputChanged>(
      picker.query_input,
      [weak, accessor = std::move(accessor)](Entity<kit::TextField>, const InputChanged&, App& a) {
        (void)weak.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
          if (PickerState* p = accessor(d, cx.app())) {
            apply_query_event(*p, QueryEvent::TextChanged, cx.app());
            cx.notify();
          }
        });
      }));
  return picker;
}

AnyElement render_picker(PickerState& picker, const std::string& id, std::string_view label,
                         std::shared_ptr<const std::vector<PickerOption>> options, Window& window,
                         App& app, const WeakEntity<state::Desktop>& weak,
                         const PickerAccessor& accessor) {
  // Equal contents keep the old pointer, so the ranking below still counts as current. This
  // matters for the overload that takes a vector, which makes a new shared pointer on every
  // render.
  if (options != picker.offered && *options != *picker.offered) picker.offered = std::move(options);
  // The focus is followed as it is drawn, so every frame shows the list for the focus it has.
  const bool focused =
      picker.query_input && picker.query_input.read(app).focus_handle().is_focused(window);
  // The event is sent only when the focus changes; repeating it on each frame would reset the
  // selection and select the text again.
  if (focused != picker.focused) {
    picker.focused = focused;
    apply_query_event(picker, focused ? QueryEvent::Focused : QueryEvent::Blurred, app);
  }
  std::string query = query_text(picker, app);
  // Comparing pointers is enough for the options, because the pointer was replaced above only if
  // their contents differ. The selected index is not changed here; pick_selected ignores one past
  // the end.
  if (picker.ranking.from != picker.offered || picker.ranking.query != query ||
      picker.ranking.filtering != picker.filtering) {
    rank(picker, std::move(query), picker.filtering);
  }

  // Runs f on the live state and tells whether it acted; the answer is false when the Desktop or
  // the picker is gone. The picker is not touched after f returns, so f may drop it.
  const auto update = [weak, accessor](App& a, auto&& f) {
    bool acted = false;
    (void)weak.update(a, [&](state::Desktop& d, Context<state::Desktop>& cx) {
      if (PickerState* p = accessor(d, cx.app())) acted = f(d, *p, cx);
      if (acted) cx.notify();
    });
    return acted;
  };
  Div element =
      div(ElementId::named(id))
          .flex()
          .flex_col()
          .gap(px(4))
          .aria_label(label)
          .capture_action<input::Enter>([update, accessor](const input::Enter&, Window& w, App& a) {
            update(a, [&](state::Desktop& d, PickerState& p, Context<state::Desktop>& cx) {
              // With the list closed nothing is offered: the pick shown stays.
              if (!p.open) return false;
              pick_selected(d, accessor, w, cx);
              return true;
            });
          })
          .capture_action<input::Up>([update](const input::Up&, Window& w, App& a) {
            const bool acted = update(
                a, [](state::Desktop&, PickerState& p, auto&) { return select_previous(p); });
            if (!acted) w.propagate();
          })
          .capture_action<input::Down>([update](const input::Down&, Window& w, App& a) {
            const bool acted =
                update(a, [](state::Desktop&, PickerState& p, auto&) { return select_next(p); });
            // A closed list opens on Down and counts as acted, so the key is passed on only when
            // the Desktop or the picker is gone.
            if (!acted) w.propagate();
          });
  if (picker.query_input) {
    element = std::move(element).child(ui::view(picker.query_input));
    // The area around scrolls to the field the keyboard reaches, with the list it opens.
    element = kit::reveal_on_focus(std::move(element), picker.query_input.read(app).focus_handle());
  }
  // While closed, the element holds at most the query input.
  if (!picker.open) return AnyElement(std::move(element));
  if (picker.options.empty()) {
    return AnyElement(std::move(element).child(
        div(ElementId::named(id + "-empty")).text_color(kMuted).child("Nothing matches.")));
  }
  // The options and the shared rows are written together by rank, so this count fits the rows
  // captured below.
  const std::size_t count = picker.options.size();
  // The rows are built during layout, from the visible range only.
  const std::shared_ptr<const std::vector<PickerOption>> rows = picker.ranking.rows;
  // Three matches give 3 * 30 = 90 pixels; fifty are capped at 8 * 30 = 240 and the rest is
  // reached by scrolling.
  const float height = static_cast<float>(std::min(count, kVisibleRows)) * kRowHeight;
  return AnyElement(std::move(element).child(
      div(ElementId::named(id + "-options"))
          .relative()
          .w_full()
          .h(px(height))
          .role(Role::List)
          .aria_label(label)
          .child(uniform_list(
                     "picker-options", count,
                     [rows, selected = picker.selected, weak, accessor](
                         std::size_t begin, std::size_t end, ListItems& items, Window&, App&) {
                       for (std::size_t i = begin; i < end && i < rows->size(); ++i) {
                         // The index is the place in the ranked list, the same numbering that the
                         // selected index and pick_selected use.
                         items.push(option_row(i, (*rows)[i], i == selected, weak, accessor));
                       }
                     })
                     .track_scroll(picker.list_scroll)
                     .w_full()
                     .h(px(height)))));
}

}  // namespace marvek::desktop::picker

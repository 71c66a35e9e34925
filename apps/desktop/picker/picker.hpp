#pragma once

// The picker: a query input over a drop-down list of the owner's options, filtered and ranked by
// the typed query (client::finder::score_text), best first with the matched letters emphasised;
// Enter or a press on a row picks one. The owner keeps the picker's state and hands the options
// to render_picker on every render; everything else reaches the state through the owner's
// accessor, which yields nothing once that picker is gone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/finder/score_text.hpp"
#include "state/desktop.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::picker {

inline constexpr float kRowHeight = 30;
inline constexpr std::size_t kVisibleRows = 8;

// One choice. The owner leaves `match_ranges` empty; the ranked list carries the byte ranges of
// `label` that matched the query.
struct PickerOption {
  std::string value;  // handed to the pick action, never shown
  std::string label;
  std::vector<client::finder::ByteRange> match_ranges;
  std::string_view detail;  // a fixed text shown after the label
  friend bool operator==(const PickerOption&, const PickerOption&) = default;
};

using PickAction = std::function<void(state::Desktop&, std::string_view value, ui::Window&,
                                      ui::Context<state::Desktop>&)>;

struct PickerState {
  // The owner's options at the last render, in its order; kept while a render hands the same.
  std::shared_ptr<const std::vector<PickerOption>> offered =
      std::make_shared<const std::vector<PickerOption>>();
  std::vector<PickerOption> options;  // the ranked matches of the last render
  // What `options` was last ranked from, so that a render with the same options, query and
  // filtering keeps it (with a list of a hundred thousand accounts ranking is most of a frame),
  // and the copy of it the drawn list reads.
  struct Ranking {
    std::shared_ptr<const std::vector<PickerOption>> from;
    std::string query;
    bool filtering = false;
    std::shared_ptr<const std::vector<PickerOption>> rows;
  };
  Ranking ranking;
  std::size_t selected = 0;
  bool open = false;
  bool filtering = false;
  bool focused = false;  // the query input held the focus when last looked at
  ui::Entity<ui::kit::TextField> query_input;
  std::shared_ptr<const PickAction> pick;
  ui::ScrollHandle list_scroll;
  std::uint64_t number = 0;
  std::vector<ui::Subscription> subscriptions;
};

using PickerAccessor = std::function<PickerState*(state::Desktop&, ui::App&)>;

// The options that pass, best first; equal scores keep the owner's order. Without filtering, or
// with a query that is empty once trimmed, every option passes unmarked.
std::vector<PickerOption> rank_options(std::span<const PickerOption> options,
                                       std::string_view query_text, bool filtering);

enum class QueryEvent : std::uint8_t { TextChanged, Focused, Blurred };
// What an event of the query input does to the list: typing filters from the first row, the
// focus lists everything from the first row with the whole text selected, the blur closes.
void apply_query_event(PickerState& picker, QueryEvent event, ui::App& app);

// The select-previous and select-next keys; whether they acted (a closed list ignores the
// former).
bool select_previous(PickerState& picker);
bool select_next(PickerState& picker);

// Closes the list, writes `label` into the query input and runs the pick action.
void pick_option(state::Desktop& desktop, const PickerAccessor& accessor, std::string_view value,
                 std::string_view label, ui::Window& window, ui::Context<state::Desktop>& cx);
// Enter in the query input: picks the match at the selected index, if there is one.
void pick_selected(state::Desktop& desktop, const PickerAccessor& accessor, ui::Window& window,
                   ui::Context<state::Desktop>& cx);

// A picker whose query input, element id `input_id`, shows `label` as its placeholder and is
// named `hint` for assistive technology; its input's events reach the state through `accessor`.
PickerState new_picker(ui::App& app, std::string_view input_id, std::string_view label,
                       std::string_view hint, const ui::WeakEntity<state::Desktop>& weak,
                       PickerAccessor accessor, PickAction pick);

// The query input and, while open, "{id}-empty" or "{id}-options" with the list
// "picker-options" of "picker-option" rows (for the visible range only).
ui::AnyElement render_picker(PickerState& picker, const std::string& id, std::string_view label,
                             std::shared_ptr<const std::vector<PickerOption>> options,
                             ui::Window& window, ui::App& app,
                             const ui::WeakEntity<state::Desktop>& weak,
                             const PickerAccessor& accessor);
inline ui::AnyElement render_picker(PickerState& picker, const std::string& id,
                                    std::string_view label, std::vector<PickerOption> options,
                                    ui::Window& window, ui::App& app,
                                    const ui::WeakEntity<state::Desktop>& weak,
                                    const PickerAccessor& accessor) {
  return render_picker(picker, id, label,
                       std::make_shared<const std::vector<PickerOption>>(std::move(options)),
                       window, app, weak, accessor);
}

}  // namespace marvek::desktop::picker

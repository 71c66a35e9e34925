#include "view/emoji_picker/emoji_picker_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "composer_input/composer_input.hpp"
#include "handlers/emoji_picker.hpp"
#include "layout/reveal.hpp"
#include "ui/kit/focus/focus_trap.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "view/elements/panel.hpp"
#include "view/frame/frame.hpp"
#include "view/steps/tooltips.hpp"
#include "view/viewer/viewer.hpp"

namespace marvek::desktop::emoji_picker {
namespace {

using namespace ui;
using emoji::Emoji;
using emoji::EmojiRow;

constexpr float kPanelHeight = 400;
constexpr float kPanelBottom = 78;  // above the composer's emoji button
// A window too low for the whole panel takes height from its grid, keeping the title bar and a
// little more free above it, so that the window's buttons, the tabs and the focused search field
// stay on screen.
constexpr float kPanelTopGap = view::kTitleBarHeight + 8;

const ThemedColor kPanel{rgb(0xe9, 0xec, 0xf0), rgb(0x26, 0x2c, 0x38)};
const ThemedColor kBorder{rgb(0xc9, 0xcf, 0xd9), rgb(0x35, 0x3e, 0x4e)};
const ThemedColor kField{rgb(0xf0, 0xf2, 0xf5), rgb(0x23, 0x29, 0x35)};
const ThemedColor kAccent{rgb(0x3b, 0x5b, 0xdb), rgb(0x5b, 0x7c, 0xfa)};
const ThemedColor kMuted{rgb(0x47, 0x50, 0x66), rgb(0x9a, 0xa4, 0xb7)};
const ThemedColor kStrong{rgb(0x1b, 0x21, 0x30), rgb(0xe8, 0xeb, 0xf2)};
const ThemedColor kHover{rgb(0xe6, 0xe9, 0xee), rgb(0x23, 0x2a, 0x36)};
const ThemedColor kItemHover{rgb(230, 233, 238), rgb(35, 42, 54)};
const ThemedColor kChosen{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kSelectedTab{rgb(0xd3, 0xd9, 0xe2), rgb(0x2c, 0x34, 0x43)};
const ThemedColor kGrid{rgb(0xff, 0xff, 0xff), rgb(0x1c, 0x21, 0x2b)};
const ThemedColor kHintRule{rgb(0xe1, 0xe4, 0xea), rgb(0x26, 0x2d, 0x3a)};
const ThemedColor kHintText{rgb(0x5d, 0x66, 0x78), rgb(0x94, 0x9f, 0xb2)};

constexpr std::array<std::string_view, 3> kTabs = {"Emoji", "Stickers", "GIFs"};

constexpr float kGridTopPadding = 3;  // above the grid's first row

// What the picker keeps between frames beside its record: the grid's scroll, the search
// text it last followed, and whether the last frame drew the panel.
struct PickerSurface {
  ScrollHandle grid;
  std::string query;
  bool shown = false;
  bool open_requested = false;
  // The cell an arrow key moved to, by its id number: it takes the focus in the frame that
  // draws it (a row scrolled in may be built only then).
  std::optional<std::uint64_t> focus_cell;
  // The cell last focused: the grid's one tab stop while it is drawn, so that Tab passes the
  // grid in one step and comes back to where the arrows left off.
  std::optional<std::uint64_t> tab_cell;
  // The tabs', the tone button's, the six tone options' and the nine category buttons': tab
  // stops, for Enter and Space; made on first use.
  std::optional<std::array<FocusHandle, 19>> focus;
  // Whether the last frame drew the tone row in place of the search row.
  bool tones_shown = false;
};

constexpr std::size_t kToneOptionFocus = 4;
constexpr std::size_t kCategoryFocus = 10;

const FocusHandle& control_focus(App& app, std::size_t index) {
  auto& focus = app.global_or_default<PickerSurface>().focus;
  if (!focus) {
    focus.emplace();
    for (FocusHandle& handle : *focus) {
      handle = app.focus_handle();
      handle.tab_stop(true);  // Tab reaches the tabs, the tone button and the categories
    }
  }
  return (*focus)[std::min(index, focus->size() - 1)];
}

template <class F>
void update_desktop(const WeakEntity<state::Desktop>& weak, App& app, F&& f) {
  (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
    f(d, cx);
    cx.notify();
  });
}

// The emoji drawn at `size`: the built-in image when exactly one covers the whole text, else
// the text itself in the emoji font at `text_size`.
AnyElement emoji_glyph(std::string_view text, float size, float text_size, App& app) {
  if (const auto* assets = app.try_global<viewer::EmojiAssets>(); assets && assets->find) {
    const std::vector<viewer::EmojiAsset> found = assets->find(text);
    if (found.size() == 1 && found[0].covers == text.size() && found[0].image)
      return div().size(px(size)).flex_shrink_0().child(img(found[0].image).size_full());
  }
  return div()
      .flex_shrink_0()
      .font_family("Noto Color Emoji")
      .text_size(px(text_size))
      .child(std::string(text));
}

// A control of the picker's own row of focus handles: it holds the keys and shows the ring
// while it does.
AnyElement picker_control(Div control, std::size_t index, Window& window, App& app) {
  const FocusHandle& focus = control_focus(app, index);
  return kit::show_focus(std::move(control).track_focus(focus), focus, window);
}

AnyElement picker_tab(std::uint8_t index, std::uint8_t selected, std::string_view label,
                      Window& window, App& app, const WeakEntity<state::Desktop>& weak) {
  const bool on = index == selected;
  Div tab = div(ElementId::named(std::string(label)))
                .padding_y(px(4))
                .padding_x(rem(0.75f))
                .rounded(px(6))
                .cursor_pointer()
                .text_size(rem(0.875f))
                .text_color(on ? kStrong : kMuted)
                .when(on, [](Div& t) { std::move(t).bg(kSelectedTab); })
                .hover([](StyleRefiner& s) { s.bg(kHover); })
                .role(Role::Button)
                .aria_label(label)
                .aria_checked(on)  // which tab is shown
                .on_activate([weak, index](const ActivateEvent&, Window&, App& a) {
                  update_desktop(weak, a, [&](state::Desktop& d, auto&) {
                    handlers::choose_emoji_tab(d, index);
                  });
                })
                .child(div("emoji-tab-label").child(std::string(label)));
  return picker_control(std::move(tab), index, window, app);
}

AnyElement coming_soon(std::string_view message) {
  return div("emoji-coming-soon")
      .flex_1()
      .flex()
      .items_center()
      .justify_center()
      .text_size(rem(0.875f))
      .text_color(kMuted)
      .child(std::string(message));
}

// A 30 px square button holding a tone's sample.
Div tone_square(std::string id, std::string_view label) {
  return div(ElementId::named(std::move(id)))
      .size(px(30))
      .flex_shrink_0()
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .rounded(px(6))
      .role(Role::Button)
      .aria_label(label);
}

AnyElement tone_button(std::uint64_t tone, Window& window, App& app,
                       const WeakEntity<state::Desktop>& weak) {
  const std::string label(tone_label(tone));
  Div button =
      tone_square("emoji-tone-current-" + std::to_string(tone), label)
          .hover([](StyleRefiner& s) { s.bg(kHover); })
          .tooltip([label](Window& w, App& a) { return tooltips::text_tooltip(label, w, a); })
          .on_activate([weak](const ActivateEvent&, Window& w, App& a) {
            update_desktop(weak, a, [&](state::Desktop& d, auto& cx) {
              handlers::open_tone_chooser(d, w, cx);
            });
          })
          .child(emoji_glyph(tone_sample(tone), 20, 16, app));
  return picker_control(std::move(button), 3, window, app);
}

AnyElement tone_option(std::uint64_t tone, std::uint64_t chosen, Window& window, App& app,
                       const WeakEntity<state::Desktop>& weak) {
  const std::string label(tone_label(tone));
  Div option =
      tone_square("emoji-tone-" + std::to_string(tone), label)
          .when(tone == chosen, [](Div& o) { std::move(o).bg(kChosen); })
          .hover([](StyleRefiner& s) { s.bg(kItemHover); })
          .tooltip([label](Window& w, App& a) { return tooltips::text_tooltip(label, w, a); })
          .on_activate([weak, tone](const ActivateEvent&, Window& w, App& a) {
            update_desktop(weak, a, [&](state::Desktop& d, auto& cx) {
              handlers::choose_skin_tone(d, tone, w, cx);
            });
          })
          .child(emoji_glyph(tone_sample(tone), 20, 16, app));
  return picker_control(std::move(option), kToneOptionFocus + std::min<std::uint64_t>(tone, 5),
                        window, app);
}

AnyElement category_button(const emoji::EmojiGroup& group, std::size_t index,
                           std::string_view current, Window& window, App& app,
                           const WeakEntity<state::Desktop>& weak) {
  const bool on = group.name == current;
  const std::string title(group.name);
  Div button =
      div(ElementId::named("emoji-category-" + title))
          .size(px(36))
          .flex()
          .items_center()
          .justify_center()
          .cursor_pointer()
          .border_bottom(px(2))
          .border_color(on ? kAccent.resolve() : rgba(0, 0, 0, 0))
          .hover([](StyleRefiner& s) { s.bg(kItemHover); })
          .role(Role::Button)
          .aria_label(title)
          .tooltip([title](Window& w, App& a) { return tooltips::text_tooltip(title, w, a); })
          .on_activate([weak, title](const ActivateEvent&, Window& w, App& a) {
            update_desktop(weak, a, [&](state::Desktop& d, auto& cx) {
              handlers::choose_category(d, title, w, cx);
            });
          })
          .child(emoji_glyph(group.emojis.front().emoji, 22, 18, app));
  return picker_control(std::move(button), kCategoryFocus + index, window, app);
}

// An arrow key on a cell moves the keys to the next cell its way, scrolled into view.
bool step_in_grid(const state::Desktop& d, std::size_t row, std::size_t column,
                  const KeyDownEvent& e, Window& window, App& app) {
  if (!d.composer_input.emoji_picker || e.keystroke.modifiers.any()) return false;
  const std::optional<handlers::GridCell> to =
      handlers::emoji_grid_step(d.composer_input.emoji_picker->rows, row, column, e.keystroke.key);
  if (!to) return false;
  PickerSurface& s = app.global_or_default<PickerSurface>();
  s.grid.scroll_to_item(to->row);
  s.focus_cell = to->row * kCellIdColumns + to->column;
  window.refresh();
  return true;
}

// The grid's tab stop among the rows drawn: the cell last focused, or else the first cell of the
// first row that shows whole (a row cut at the top lies under the category bar).
std::optional<std::uint64_t> grid_tab_stop(const std::vector<EmojiRow>& rows, std::size_t begin,
                                           std::size_t end, std::optional<std::uint64_t> last,
                                           float scrolled) {
  end = std::min(end, rows.size());
  const auto cells = [&](std::size_t row) -> std::size_t {
    const auto* line = std::get_if<emoji::row::Emojis>(&rows[row]);
    return line != nullptr ? line->emojis.size() : 0;
  };
  if (last) {
    const std::size_t row = *last / kCellIdColumns;
    if (row >= begin && row < end && *last % kCellIdColumns < cells(row)) return last;
  }
  const auto whole = static_cast<std::size_t>(
      std::ceil(std::max(0.0f, scrolled - kGridTopPadding) / kGridRowHeight - 0.01f));
  for (std::size_t row = std::max(begin, whole); row < end; ++row) {
    if (cells(row) > 0) return row * kCellIdColumns;
  }
  for (std::size_t row = begin; row < end; ++row) {
    if (cells(row) > 0) return row * kCellIdColumns;
  }
  return std::nullopt;
}

AnyElement grid_row(std::size_t index, const EmojiRow& row, std::uint64_t tone,
                    std::optional<std::uint64_t> tab_stop, Window& window, App& app,
                    const WeakEntity<state::Desktop>& weak) {
  if (std::holds_alternative<emoji::row::NoResults>(row)) {
    return div("emoji-none")
        .h(px(kGridRowHeight))
        .flex()
        .items_center()
        .text_size(rem(0.875f))
        .text_color(kMuted)
        .child("No emoji found");
  }
  if (const auto* header = std::get_if<emoji::row::Header>(&row)) {
    return div(ElementId("emoji-section", index))
        .h(px(kGridRowHeight))
        .flex()
        .items_end()
        .padding_bottom(px(4))
        .text_size(rem(0.75f))
        .font_weight(600)
        .text_color(kMuted)
        .child(std::string(header->label));
  }
  Div line = div(ElementId("emoji-row", index)).h(px(kGridRowHeight)).flex().flex_row();
  const auto& emojis = std::get<emoji::row::Emojis>(row).emojis;
  for (std::size_t c = 0; c < emojis.size(); ++c) {
    const Emoji& record = *emojis[c];
    const std::string name = emoji_name(record);
    const ElementId cell_id("emoji-cell", index * kCellIdColumns + c);
    FocusHandle& focus = layout::register_focusable(window, cell_id).focus;
    PickerSurface& surface = app.global_or_default<PickerSurface>();
    if (surface.focus_cell == cell_id.number()) {
      focus.focus(window);
      surface.focus_cell.reset();
    }
    const bool focused = focus.is_focused(window);
    if (focused) surface.tab_cell = cell_id.number();
    focus.tab_stop(focused || tab_stop == cell_id.number());
    // The ring shows where the keys are as the arrows walk the grid.
    line.child(
        kit::show_focus(div(cell_id), focus, window)
            .track_focus(focus)
            .size(px(36))
            .flex()
            .items_center()
            .justify_center()
            .rounded(px(6))
            .cursor_pointer()
            .hover([](StyleRefiner& s) { s.bg(kItemHover); })
            .role(Role::Button)
            .aria_label(name)
            .tooltip([name](Window& w, App& a) { return tooltips::text_tooltip(name, w, a); })
            .on_click([weak, &record](const ClickEvent& e, Window& w, App& a) {
              update_desktop(weak, a, [&](state::Desktop& d, auto& cx) {
                handlers::emoji_cell_click(d, record, e, w, cx);
              });
            })
            .on_key_down([weak, &record, index, c](const KeyDownEvent& e, Window& w, App& a) {
              bool stop = false;
              update_desktop(weak, a, [&](state::Desktop& d, auto& cx) {
                stop = handlers::emoji_cell_key(d, record, e, w, cx) ||
                       step_in_grid(d, index, c, e, w, a);
              });
              if (stop) w.stop_propagation();
            })
            .child(emoji_glyph(emoji::emoji_text(record, tone), 26, 22, app)));
  }
  return line;
}

// The section the grid shows at its top: the last heading at or above its first visible row.
std::string current_category(const std::vector<EmojiRow>& rows, const ScrollHandle& grid) {
  const auto first = static_cast<std::size_t>(std::max(0.0f, -grid.offset().y) / kGridRowHeight);
  std::string title;
  for (std::size_t i = 0; i < rows.size() && i <= first; ++i) {
    if (const auto* header = std::get_if<emoji::row::Header>(&rows[i])) title = header->label;
  }
  return title;
}

// Follows the composer input's scroll requests (a category jump) and puts the grid back to
// its top when the search text changed. A request is consumed once applied, so the same jump
// asked again (after the user scrolled away) scrolls again.
void follow_scroll(PickerSurface& s, const composer_input::EmojiPicker& picker,
                   const std::string& query) {
  composer_input::PickerScroll& asked = *picker.scroll;
  if (asked.request == emoji::kScrollToTop) {
    s.grid.set_offset(
        {0, -(static_cast<float>(asked.row) * kGridRowHeight + static_cast<float>(asked.offset))});
    asked = composer_input::PickerScroll{};
  } else if (query != s.query) {
    s.grid.set_offset({});
  }
  s.query = query;
}

// The layer flag and the record agree after this; answers whether the panel is drawn.
bool settle_flag(state::Desktop& d, PickerSurface& s, Window& window, App& app,
                 const WeakEntity<state::Desktop>& weak) {
  bool& flag = d.root_view.layers.emoji_picker;
  auto& picker = d.composer_input.emoji_picker;
  if (picker && !flag && s.shown) picker.reset();  // another layer closed it
  if (!picker) {
    if (flag && !s.shown && !s.open_requested) {
      // The window's shortcut asked: the record needs the Desktop's own context.
      s.open_requested = true;
      app.defer([weak, w = &window](App& a) {
        a.global_or_default<PickerSurface>().open_requested = false;
        (void)weak.update(a, [&](state::Desktop& live, Context<state::Desktop>& cx) {
          if (live.root_view.layers.emoji_picker && !live.composer_input.emoji_picker)
            emoji::open_picker(live, *w, cx);
        });
      });
    } else if (s.shown) {
      flag = false;
    }
    s.shown = false;
    return false;
  }
  flag = true;
  if (!s.shown) {
    s.grid = ScrollHandle{};
    s.query.clear();
    s.focus_cell.reset();
    s.tones_shown = false;
  }
  s.shown = true;
  return true;
}

}  // namespace

std::string_view tone_label(std::uint64_t tone) {
  return emoji::kToneNames[std::min<std::uint64_t>(tone, 5)];
}

std::string tone_sample(std::uint64_t tone) {
  static constexpr std::array<std::string_view, 6> kModifiers = {
      "", "\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"};
  return std::string("\u270B") + std::string(kModifiers[std::min<std::uint64_t>(tone, 5)]);
}

std::string emoji_name(const Emoji& emoji) { return std::string(emoji.name); }

std::optional<AnyElement> render_picker(state::Desktop& d, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak) {
  PickerSurface& s = app.global_or_default<PickerSurface>();
  if (!settle_flag(d, s, window, app, weak)) return std::nullopt;
  composer_input::EmojiPicker& picker = *d.composer_input.emoji_picker;
  const std::uint64_t tone = std::min<std::uint64_t>(d.composer_input.skin_tone, 5);
  const std::string query = picker.search_input ? picker.search_input.read(app).text() : "";
  follow_scroll(s, picker, query);

  Div tabs = div("emoji-tabs").margin(rem(0.5f)).flex().flex_row().gap(rem(0.25f));
  for (std::uint8_t i = 0; i < kTabs.size(); ++i)
    tabs.child(picker_tab(i, picker.tab, kTabs[i], window, app, weak));

  Div panel = view::floating_panel(
                  div("emoji-picker").w(px(350)).h(px(kPanelHeight)).flex_shrink(1).min_h(px(0)),
                  10, kPanel, kBorder)
                  .role(Role::Dialog)
                  .aria_label("Emoji, stickers and GIFs")
                  .track_focus(d.picker_focus)
                  .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w,
                                                       App&) { w.stop_propagation(); })
                  .on_key_down([weak, scope = d.picker_focus.id()](const KeyDownEvent& e, Window& w,
                                                                   App& a) {
                    // Tab and Shift+Tab stay inside, round the ends: the panel floats over
                    // the window, and keys that wandered behind it would leave it open
                    // where Escape no longer reaches it.
                    if (kit::tab_within(e, w, scope)) return;
                    handlers::KeyOutcome outcome;
                    (void)weak.update(a, [&](state::Desktop& live, Context<state::Desktop>& cx) {
                      outcome = handlers::emoji_picker_key(live, e, w, cx);
                      // A close that lets the key travel on still needs a new frame.
                      if (outcome.render || !live.composer_input.emoji_picker) cx.notify();
                    });
                    if (outcome.stop) w.stop_propagation();
                  })
                  .child(std::move(tabs));

  // The tone row takes the place of the button that opens it: the keys go to the chosen tone.
  // (Its choice gives them to the search field.)
  if (picker.tone_chooser_open != s.tones_shown) {
    s.tones_shown = picker.tone_chooser_open;
    if (picker.tone_chooser_open) control_focus(app, kToneOptionFocus + tone).focus(window);
  }
  if (picker.tab == 1 || picker.tab == 2) {
    panel.child(
        coming_soon(picker.tab == 1 ? "Stickers are coming soon." : "GIFs are coming soon."));
  } else {
    Div body = div().flex_1().min_h(px(0)).flex().flex_col();
    if (picker.tone_chooser_open) {
      Div tones = div("emoji-tones")
                      .margin_x(rem(0.5f))
                      .margin_bottom(rem(0.5f))
                      .padding(rem(0.25f))
                      .rounded(px(6))
                      .bg(kField)
                      .border(px(1))
                      .border_color(kBorder)
                      .flex()
                      .flex_row()
                      .justify_between()
                      .aria_label("Skin tone");
      for (std::uint64_t t = 0; t <= 5; ++t) tones.child(tone_option(t, tone, window, app, weak));
      body.child(std::move(tones));
    } else {
      body.child(div()
                     .margin_x(rem(0.5f))
                     .margin_bottom(rem(0.5f))
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(rem(0.25f))
                     .child(view::search_box(div().flex_1().padding_y(px(6)).padding_x(rem(0.75f)),
                                             6, kField, kAccent)
                                .text_size(rem(0.875f))
                                .child(icon("search").size(px(14)).tint(kMuted))
                                .child(div("emoji-search")
                                           .flex_1()
                                           .min_w(px(0))
                                           .when(static_cast<bool>(picker.search_input),
                                                 [&](Div& box) {
                                                   box.child(ui::view(picker.search_input));
                                                 })))
                     .child(tone_button(tone, window, app, weak)));
    }
    const std::string current = current_category(picker.rows, s.grid);
    Div categories = div("emoji-categories").margin_x(rem(0.5f)).flex().flex_row().justify_center();
    const emoji::Dataset& groups = emoji::load_dataset();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (!groups[g].emojis.empty()) {
        categories.child(category_button(groups[g], g, current, window, app, weak));
      }
    }
    body.child(std::move(categories));

    auto rows = std::make_shared<std::vector<EmojiRow>>(picker.rows);
    Div area = div("emoji-grid-area")
                   .flex_1()
                   .min_h(px(0))
                   .relative()
                   .bg(kGrid)
                   .border_top(px(1))
                   .border_color(kBorder)
                   .on_any_mouse_down([](const MouseDownEvent&, Window& w, App&) { w.refresh(); });
    area.child(div("emoji-grid")
                   .absolute()
                   .inset(px(0))
                   .child(uniform_list(
                              "emoji-grid-list", rows->size(),
                              [rows, tone, weak](std::size_t begin, std::size_t end,
                                                 ListItems& items, Window& w, App& a) {
                                const PickerSurface& surface = a.global_or_default<PickerSurface>();
                                const std::optional<std::uint64_t> stop = grid_tab_stop(
                                    *rows, begin, end, surface.tab_cell, -surface.grid.offset().y);
                                for (std::size_t i = begin; i < end && i < rows->size(); ++i)
                                  items.push(grid_row(i, (*rows)[i], tone, stop, w, a, weak));
                              })
                              .track_scroll(s.grid)
                              .size_full()
                              .padding_top(px(kGridTopPadding))
                              .padding_right(px(12))
                              .padding_bottom(rem(0.5f))
                              .padding_left(rem(0.5f)))
                   .child(kit::scrollbar("emoji-grid-scrollbar", s.grid)
                              .absolute()
                              .top(px(0))
                              .right(px(0))
                              .h_full()
                              .w(px(8))));
    body.child(std::move(area));
    body.child(div("emoji-hint")
                   .padding_y(rem(0.25f))
                   .padding_x(rem(0.75f))
                   .border_top(px(1))
                   .border_color(kHintRule)
                   .text_size(rem(0.75f))
                   .text_color(kHintText)
                   .child("Shift+click adds several"));
    panel.child(std::move(body));
  }

  return AnyElement(div("emoji-backdrop")
                        .absolute()
                        .inset(px(0))
                        .block_mouse()
                        .on_mouse_down(MouseButton::Left,
                                       [weak](const MouseDownEvent& e, Window& w, App& a) {
                                         update_desktop(
                                             weak, a, [&](state::Desktop& live, auto& cx) {
                                               handlers::emoji_backdrop_mouse_down(live, e, w, cx);
                                             });
                                       })
                        .child(div("emoji-picker-area")
                                   .absolute()
                                   .top(px(kPanelTopGap))
                                   .right(px(24))
                                   .bottom(px(kPanelBottom))
                                   .flex()
                                   .flex_col()
                                   .justify_end()
                                   .child(std::move(panel))));
}

}  // namespace marvek::desktop::emoji_picker

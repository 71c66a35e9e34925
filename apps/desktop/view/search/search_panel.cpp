/*
 * Draws the message search panel: the query field, the scope buttons, a status line and the
 * scrollable hits with a "More results" button. render_panel rebuilds it from SearchState on each
 * call and keeps only the scroll handle and a focus note in the window's element state. Actions go
 * back through the weak entity: a scope button stores the scope and searches again, a hit is
 * opened by its index, and the last button loads the next page. The focus handles of the rows are
 * gathered in drawing order, which both the arrow keys and the focus repair after the last page
 * depend on.
 */
#include "view/search/search_panel.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "core/search.hpp"
#include "handlers/search_continuation.hpp"
#include "layout/reveal.hpp"
#include "scrolling/scroll_area.hpp"
#include "search/pages.hpp"
#include "search/search.hpp"
#include "ui/kit/scroll/scrollbar.hpp"
#include "ui/kit/text/text_field.hpp"
#include "view/elements/list_keys.hpp"
#include "view/header/header.hpp"
#include "view/message/message_text.hpp"
#include "view/message/row.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::search {
namespace {

using namespace ui;
using client::search::SearchResultRow;

const ThemedColor kBoxBorder{rgb(201, 207, 217), rgb(53, 62, 78)};
const ThemedColor kBoxBackground{rgb(240, 242, 245), rgb(35, 41, 53)};
const ThemedColor kIcon{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kError{rgb(198, 43, 52), rgb(242, 84, 91)};
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kStrong{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kChosen{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kHover{rgb(230, 233, 238), rgb(35, 42, 54)};
const ThemedColor kTrack{rgb(255, 255, 255), rgb(28, 33, 43)};
const ThemedColor kMoreBackground{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kHighlight{rgb(59, 91, 219), rgb(91, 124, 250)};

// The position is the scope value: render_panel pairs label v with scope v and counts to a fixed
// 3, so a new scope needs both changed. The labels also serve as the buttons' element ids and must
// differ from each other.
constexpr std::string_view kScopeLabels[] = {"This conversation", "This server", "All servers"};

using Action = std::function<void(state::Desktop&, Window&, Context<state::Desktop>&)>;

// The snippet's text with each highlighted range drawn in the one highlight style.
AnyElement snippet_text(std::size_t index, const client::search::Snippet& snippet) {
  std::vector<view::PreparedRun> runs;
  // An alpha of 85/255 is one third, so the text stays readable on the highlight.
  const Hsla background = kHighlight.resolve().with_alpha(85.0f / 255);
  const std::uint64_t length = snippet.text.size();
  for (const core::search::MatchRange& r : snippet.highlights) {
    // Ranges are byte offsets and are cut to the text. With 12 bytes, 5 to 40 becomes 5 to 12,
    // while 20 to 30 becomes 12 to 12 and is dropped as empty by the check below.
    const std::uint64_t start = std::min<std::uint64_t>(r.start, length);
    const std::uint64_t end = std::min<std::uint64_t>(r.end, length);
    // Keeps the runs in ascending order without overlap. After 0 to 5, a range of 3 to 8 is
    // dropped whole, not trimmed, while 5 to 8 is kept because it only touches the run before it.
    if (start >= end || (!runs.empty() && start < runs.back().end)) continue;
    view::PreparedRun run;
    run.start = start;
    run.end = end;
    run.color = kStrong.resolve();
    run.weight = 600;
    run.background = background;
    runs.push_back(run);
  }
  // The element gets its own shared copy of the snippet, so it does not depend on the hit staying
  // in the list.
  auto text = std::make_shared<const std::string>(snippet.text);
  view::MessageText shaped =
      view::message_text_element(ElementId("search-snippet", index), std::move(text), runs, {},
                                 std::nullopt, std::nullopt, nullptr, 0, nullptr, 0);
  return view::message_text_view(shaped);
}

Div hit_row(const state::Desktop& d, App& app, std::size_t index, Window& window,
            const WeakEntity<state::Desktop>& weak) {
  // Needs a search to be present and index to be within its hits; neither is checked here.
  // render_panel returns early without a search and loops over the hits themselves.
  const SearchState& s = *d.search;
  const SearchResultRow& hit = s.hits[index];
  const std::string title = hit_title(hit, s.scope);
  const std::string time(hit_time(d, app, index));
  // render_panel registers the focus handle under this same id. If the two differed, the arrow
  // keys would move focus to something other than this row.
  const ElementId id("search-hit", index);
  Div row =
      div(id)
          .role(Role::ListItem)
          .aria_label(fmt::format("{} in {}, {}: {}", hit.author, title, time, hit.snippet.text))
          .flex()
          .flex_col()
          .gap(rem(0.25))
          .padding(rem(0.75))
          .rounded(px(8))
          .cursor_pointer()
          .hover([](StyleRefiner& st) { st.bg(kHover.resolve()); })
          .child(div()
                     .flex()
                     .flex_row()
                     .gap(rem(0.5))
                     .text_size(rem(0.75))
                     .text_color(kIcon)
                     .child(div().child(title))
                     .child(div().child(time)))
          .child(div()
                     .flex()
                     .flex_row()
                     .gap(rem(0.5))
                     .child(div("search-author")
                                .flex_shrink_0()
                                .font_weight(600)
                                .text_color(view::author_colour(hit.author, light_theme()))
                                .child(hit.author))
                     .child(div()
                                .flex_grow()
                                .flex_shrink()
                                .flex_basis(px(0))
                                .min_w(px(0))
                                .text_color(kMuted)
                                .child(snippet_text(index, hit.snippet))));
  return view::three_way(std::move(row), id, window, weak,
                         [index](state::Desktop& desk, Window& w, Context<state::Desktop>& cx) {
                           // The action carries the hit's index, not the hit, so it refers to
                           // whatever is at that place when it runs.
                           open_search_result(desk, index, w, cx);
                           cx.notify();
                         });
}

// The button for the next page. Its id is the same whether it reads "Loading…" or "More results",
// so keyboard focus stays on it while a page loads. The loading flag changes only the text; the
// action remains attached.
Div more_row(bool loading, Window& window, const WeakEntity<state::Desktop>& weak) {
  const std::string_view text = loading ? "Loading…" : "More results";
  const ElementId id = ElementId::named("search-more");
  Div button = div(id)
                   .role(Role::Button)
                   .aria_label(text)
                   .padding_y(px(6))
                   .padding_x(rem(0.75))
                   .rounded(px(6))
                   .cursor_pointer()
                   .flex_shrink_0()
                   .max_w(percent(100))
                   .min_w(px(0))
                   .bg(kMoreBackground)
                   .hover([](StyleRefiner& st) { st.bg(kChosen.resolve()); })
                   .text_size(rem(0.875))
                   .font_weight(500)
                   .text_color(kStrong)
                   .child(div("button-label").min_w(px(0)).child(std::string(text)));
  return div().flex().flex_row().justify_center().padding_y(rem(0.5)).child(view::three_way(
      std::move(button), id, window, weak,
      [](state::Desktop& d, Window&, Context<state::Desktop>& cx) { load_more_results(d, cx); }));
}

}  // namespace

// Picks one message, and the order of the cases decides which. An error comes before everything,
// then the hint when the query holds nothing to search for. "Searching…" needs an empty list, so
// hits already shown keep their count while a search runs.
std::string status_text(const SearchState& s, std::string_view query, bool has_next) {
  std::string text;
  const core::search::SearchQuery parsed = core::search::parse_query(query);
  if (s.error) {
    text = fmt::format("Search failed: {}", *s.error);
  } else if (parsed.phrases.empty() && !parsed.from) {
    text = std::string(kSearchHint);
  } else if (s.hits.empty() && s.running) {
    text = "Searching…";
  } else if (s.hits.empty()) {
    text = fmt::format("No messages match \u201c{}\u201d.", unicode::trim_white_space(query));
  } else {
    // One hit with nothing to follow gives "1 message, best first"; 50 hits with another page give
    // "50 messages so far, best first".
    text = fmt::format("{} {}{}", s.hits.size(), s.hits.size() == 1 ? "message" : "messages",
                       has_next ? " so far, best first" : ", best first");
  }
  // Added to whichever text was chosen, including the error and the hint.
  if (s.backfill) text += kIndexingNote;
  return text;
}

// The server's name is added only when all servers are searched, as in "general · Home"; in the
// narrower scopes it would be the same on each hit.
std::string hit_title(const SearchResultRow& hit, std::uint8_t scope) {
  if (scope == client::search::kScopeAllServers) {
    return fmt::format("{} \u00b7 {}", hit.conversation_label, hit.server_name);
  }
  return hit.conversation_label;
}

// The spoken name of the result list. Zero takes the plural form: "0 results".
std::string results_label(std::size_t count) {
  return count == 1 ? std::string("1 result") : fmt::format("{} results", count);
}

void choose_scope(state::Desktop& d, std::uint8_t value, Context<state::Desktop>& cx) {
  cx.notify();
  if (!d.search) return;
  // The scope is stored first because run_search receives nothing but the desktop state and has to
  // find the new value there. Pressing the scope already chosen runs the search again.
  d.search->scope = value;
  run_search(d, cx);
}

// One of the scope buttons. The chosen one is marked by text colour and background for the eye and
// by aria_checked for screen readers, all from the same comparison, so they cannot disagree.
Div scope_label(std::uint8_t value, std::uint8_t current, std::string_view label, Window& window,
                const WeakEntity<state::Desktop>& weak) {
  const bool chosen = value == current;
  const ElementId id = ElementId::named(label);
  Div option = div(id)
                   .role(Role::Button)
                   .aria_label(label)
                   .aria_checked(chosen)
                   .padding_y(px(4))
                   .padding_x(rem(0.75))
                   .rounded(px(6))
                   .cursor_pointer()
                   .text_size(rem(0.875))
                   .text_color(chosen ? kStrong : kMuted)
                   .hover([](StyleRefiner& st) { st.bg(kHover.resolve()); })
                   .child(div("scope-label").child(std::string(label)));
  if (chosen) option = std::move(option).bg(kChosen);
  return view::three_way(std::move(option), id, window, weak,
                         [value](state::Desktop& d, Window&, Context<state::Desktop>& cx) {
                           choose_scope(d, value, cx);
                         });
}

std::optional<Div> render_panel(const state::Desktop& d, Window& window,
                                Context<state::Desktop>& cx) {
  // Once a hit has been opened the panel gives way although the search state still exists, so a
  // caller must not take the presence of d.search to mean the panel is drawn.
  if (!d.search || d.search->hit_opened) return std::nullopt;
  const SearchState& s = *d.search;
  App& app = cx.app();
  const WeakEntity<state::Desktop> weak = cx.weak_entity();
  // The input may not exist yet; the query then counts as empty and the field is drawn without
  // content.
  const std::string query = s.input ? s.input.read(app).text() : std::string();
  // Decides together whether the "More results" button exists and whether the status says "so
  // far", so the two always match.
  const bool has_next = continuation(d, app).has_value();

  Div field = div().flex_grow().flex_shrink().flex_basis(px(0)).min_w(px(0));
  if (s.input) field = std::move(field).child(ui::view(s.input));
  Div box = div()
                .flex()
                .flex_row()
                .items_center()
                .gap(rem(0.5))
                .padding_y(px(9))
                .padding_x(rem(0.75))
                .rounded(px(8))
                .border(px(1))
                .border_color(kBoxBorder)
                .bg(kBoxBackground)
                .child(icon("search").size(px(16)).tint(kIcon))
                .child(std::move(field));

  Div scopes = div("search-scope")
                   .role(Role::Group)
                   .aria_label("Search in")
                   .flex()
                   .flex_row()
                   .gap(rem(0.25));
  for (std::uint8_t v = 0; v < 3; ++v) {
    scopes = std::move(scopes).child(scope_label(v, s.scope, kScopeLabels[v], window, weak));
  }

  Div status = div()
                   .text_size(rem(0.875))
                   .text_color(s.error ? kError : kMuted)
                   .child(div("search-status").child(status_text(s, query, has_next)));

  Div rows = div().flex().flex_col().gap(rem(0.25));
  // The rows' keys, in the state their buttons' focus lives in, under the same ids.
  std::vector<FocusHandle> row_focus;
  // rows and row_focus grow in step: entry i is hit i, and the button, if there is one, comes
  // last. The focus code below indexes by this order.
  for (std::size_t i = 0; i < s.hits.size(); ++i) {
    rows = std::move(rows).child(hit_row(d, app, i, window, weak));
    row_focus.push_back(layout::register_focusable(window, ElementId("search-hit", i)).focus);
  }
  if (has_next) {
    rows = std::move(rows).child(more_row(s.running, window, weak));
    row_focus.push_back(layout::register_focusable(window, ElementId::named("search-more")).focus);
  }
  // "More results" goes away with the last page: the keys it held go to the first hit it
  // brought (or the last hit), not nowhere, where Escape no longer reaches the panel.
  std::optional<std::size_t>& more_held = window.element_state<std::optional<std::size_t>>(
      ElementId("search-more-held", 0), [] { return std::nullopt; });
  // back() is only reached when has_next is true, and then the button's handle has just been
  // added, so the vector is not empty even without hits.
  if (has_next && row_focus.back().is_focused(window)) {
    // Noted on each draw while the button has focus. With 20 hits the note is 20; if the last page
    // brings 7, row_focus[20] is the first new hit. If it brings none, the smaller value, 19,
    // picks the last hit.
    more_held = s.hits.size();
  } else if (more_held) {
    // The test for hits also protects the subtraction, which would wrap round on an empty list.
    // While the button still exists, focus was moved away by other means and is left where it is.
    if (!has_next && !s.hits.empty())
      row_focus[std::min(*more_held, s.hits.size() - 1)].focus(window);
    // Cleared so that focus is moved once and not pulled back on later draws.
    more_held.reset();
  }

  // Kept in element state so the scroll position lasts from one draw to the next. The scroll area
  // and the scrollbar share this handle, which is how they stay in step.
  const ScrollHandle handle = window.element_state<ScrollHandle>(ElementId("search-results", 0),
                                                                 [] { return ScrollHandle(); });
  kit::ScrollbarColors colours;
  colours.track = kTrack.resolve();
  // The zero basis and zero minimum height make the list fill the remaining height and scroll
  // inside it instead of stretching the panel. The scrollbar is placed absolutely over the right
  // edge and takes no width from the rows.
  Div list =
      div()
          .relative()
          .w_full()
          .flex()
          .flex_col()
          .flex_grow()
          .flex_shrink()
          .flex_basis(px(0))
          .min_h(px(0))
          .child(scrolling::scroll_area("search-results", "Search results", handle, std::move(rows))
                     .role(Role::List)
                     .aria_label(results_label(s.hits.size()))
                     .h_full())
          .child(kit::scrollbar(ElementId::named("search-results-scrollbar"), handle)
                     .colors(colours)
                     .absolute()
                     .top(px(0))
                     .right(px(0))
                     .bottom(px(0))
                     .w(px(12)));

  // Escape anywhere in the panel, in the field, on a scope button or on a hit, closes it.
  Div panel = div("search-panel");
  // The arrow keys need the field's focus handle, so they are wired only when the input exists.
  // row_focus is moved away here, so all code that reads it has to stay above.
  if (s.input) {
    panel = view::list_arrow_keys(std::move(panel), std::move(row_focus),
                                  s.input.read(app).focus_handle());
  }
  return std::move(panel)
      .on_key_down([weak](const KeyDownEvent& e, Window& w, App& a) {
        if (e.keystroke.key != keys::kEscape) return;
        (void)weak.update(a, [&](state::Desktop& desk, Context<state::Desktop>& c) {
          // The call is a toggle, so it is made only while the search is active; otherwise Escape
          // could open the search instead of closing it.
          if (view::message_search_active(desk)) state::toggle_message_search(desk, w, c);
        });
        // Escape ends here in either case, so handlers outside the panel do not act on the same
        // key press.
        w.stop_propagation();
      })
      .flex()
      .flex_col()
      .flex_grow()
      .flex_shrink()
      .flex_basis(px(0))
      .min_h(px(0))
      .padding_y(rem(0.75))
      .padding_x(rem(1))
      .gap(rem(0.75))
      .child(std::move(box))
      .child(std::move(scopes))
      .child(std::move(status))
      .child(std::move(list));
}

}  // namespace marvek::desktop::search

/*
 * Appends each answered history page to the open search's hits and keeps a time label for each hit
 * under the same index. Labels and cursor live in the application-wide SearchSide, and the request
 * id stored with them decides whether they still belong to the open search. apply_search_page
 * resets them when the first answer of a new run arrives; until then continuation and hit_time
 * have nothing to give.
 */
#include "search/pages.hpp"

#include <utility>
#include <variant>

#include "base/clock.hpp"
#include "client/search/messages.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::search {

namespace {

using client::native::storage::LocalSearchResults;

// Run ids start at 1, so pages that still carry the default id 0 match no started run.
bool current(const state::Desktop& d, const RunPages& pages) {
  return d.search && pages.request_id == d.search->request_id;
}

// Results kept open past midnight: their "Today" is yesterday now.
void relabel(RunPages& pages, const SearchState& s, std::int64_t now_ms) {
  // The day number makes repeated calls on one day cheap: labels are formatted again only when it
  // differs from the stored one.
  const int today = view::local_day_number(now_ms);
  if (today == pages.times_day) return;
  for (std::size_t i = 0; i < pages.times.size() && i < s.hits.size(); ++i) {
    pages.times[i] = view::format_timestamp_label(s.hits[i].observed_ms, now_ms);
  }
  pages.times_day = today;
}

}  // namespace

SearchSide& search_side(ui::App& app) { return app.global_or_default<SearchSide>(); }

std::optional<ipc::records::SearchCursor> continuation(const state::Desktop& d, ui::App& app) {
  const RunPages& pages = search_side(app).pages;
  if (!current(d, pages)) return std::nullopt;
  return pages.next;
}

std::string_view hit_time(const state::Desktop& d, ui::App& app, std::size_t index) {
  return hit_time(d, app, index, clock::unix_ms(clock::wall_now()));
}

std::string_view hit_time(const state::Desktop& d, ui::App& app, std::size_t index,
                          std::int64_t now_ms) {
  // The returned view points into `times`, so use it before the next page or the next change of
  // day, which rewrite the labels.
  RunPages& pages = search_side(app).pages;
  if (!current(d, pages) || index >= pages.times.size()) return {};
  relabel(pages, *d.search, now_ms);
  return pages.times[index];
}

bool apply_search_page(state::Desktop& d, client::native::storage::HistoryEvent& event,
                       std::int64_t now_ms, ui::Context<state::Desktop>& cx) {
  auto* results = std::get_if<LocalSearchResults>(&event);
  if (results == nullptr) return false;
  // True here means that the event was a search page and is dealt with; a late page of an older
  // run changes nothing.
  if (!d.search || results->token != d.search->request_id) return true;
  SearchState& s = *d.search;
  RunPages& pages = search_side(cx.app()).pages;
  if (pages.request_id != s.request_id) {
    pages = RunPages{s.request_id, std::nullopt, {}};
  }
  s.running = false;
  cx.notify();
  // The text is moved out of the event. Hits and cursor from earlier pages of the run stay as they
  // are.
  if (auto* failure = std::get_if<std::string>(&results->result)) {
    s.error = std::move(*failure);
    return true;
  }
  auto& page = std::get<ipc::storage::reply::SearchPage>(results->result);
  s.backfill = page.indexing;
  pages.next = page.next;
  const std::string query = s.input ? s.input.read(cx.app()).text() : std::string();
  std::vector<client::search::SearchResultRow> rows =
      client::search::local_matches(d.client, page.hits, query);
  // Earlier hits may have been added without a label (none are lost): keep the two aligned.
  pages.times.resize(s.hits.size());
  // This comes before the new labels are added: the old ones are brought to the day of `now_ms`,
  // so the one stored day holds for the whole list.
  relabel(pages, s, now_ms);
  for (client::search::SearchResultRow& row : rows) {
    pages.times.push_back(view::format_timestamp_label(row.observed_ms, now_ms));
    s.hits.push_back(std::move(row));
  }
  s.hit_count = s.hits.size();
  return true;
}

bool apply_search_page(state::Desktop& d, client::native::storage::HistoryEvent& event,
                       ui::Context<state::Desktop>& cx) {
  return apply_search_page(d, event, clock::unix_ms(clock::wall_now()), cx);
}

}  // namespace marvek::desktop::search

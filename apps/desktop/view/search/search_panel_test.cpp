#include "view/search/search_panel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "search/pages.hpp"
#include "search/search.hpp"
#include "view/root/test_desktop.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::search {
namespace {

using client::search::SearchResultRow;
using view::testing::TestDesktop;

SearchResultRow hit(std::string author, std::string snippet,
                    std::vector<core::search::MatchRange> highlights = {}) {
  SearchResultRow row;
  row.server_id = "alpha";
  row.server_name = "Alpha";
  row.conversation_key = "channel:0";
  row.conversation_label = "#Lobby";
  row.author = std::move(author);
  row.snippet = {std::move(snippet), std::move(highlights)};
  return row;
}

TEST(SearchPanel, StatusTextInItsOrderWithTheIndexingNoteAfterEach) {
  struct Case {
    const char* name;
    std::string query;
    std::size_t hits;
    bool running;
    bool next;
    std::optional<std::string> error;
    std::string expected;
  };
  const std::string hint(kSearchHint);
  const std::vector<Case> cases = {
      {"empty", "", 0, false, false, {}, hint},
      {"blanks only", " \t\u3000", 3, true, true, {}, hint},
      {"a sender filter alone is a query", "from:bob", 0, true, false, {}, "Searching…"},
      {"no match, trimmed",
       "  \u00a0hello world \u3000",
       0,
       false,
       false,
       {},
       "No messages match \u201chello world\u201d."},
      {"one hit", "hello", 1, false, false, {}, "1 message, best first"},
      {"a page with more", "hello", 40, true, true, {}, "40 messages so far, best first"},
      {"a failure wins over the count", "hello", 3, false, true,
       std::string("Search covers at most 64 servers at once."),
       "Search failed: Search covers at most 64 servers at once."},
  };
  for (const Case& c : cases) {
    for (bool indexing : {false, true}) {
      SearchState s;
      s.hits.resize(c.hits);
      s.running = c.running;
      s.error = c.error;
      s.backfill = indexing;
      const std::string expected = indexing ? c.expected + std::string(kIndexingNote) : c.expected;
      EXPECT_EQ(status_text(s, c.query, c.next), expected) << c.name << " " << indexing;
    }
  }
  EXPECT_EQ(results_label(0), "0 results");
  EXPECT_EQ(results_label(1), "1 result");
  EXPECT_EQ(results_label(40), "40 results");
  EXPECT_EQ(hit_title(hit("bob", "x"), client::search::kScopeServer), "#Lobby");
  EXPECT_EQ(hit_title(hit("bob", "x"), client::search::kScopeAllServers), "#Lobby \u00b7 Alpha");
}

// A Desktop showing the conversation pane of server "alpha", with the real search opening.
class SearchPanelView : public ::testing::Test {
 protected:
  SearchPanelView() {
    t_.update([](state::Desktop& d, auto&) {
      d.client.servers.push_back(view::testing::server("alpha"));
      d.client.servers[0].name = "Alpha";
      d.client.selected_server = "alpha";
      d.client.selected_conversation = 0;
      d.calls.open_search = [](state::Desktop& s, std::uint8_t scope, ui::Window& w,
                               ui::Context<state::Desktop>& cx) {
        open_search(s, scope != 0, w, cx);
      };
    });
    t_.settle();
  }
  void open() {
    ASSERT_TRUE(t_.w().click("open-search"));
    t_.settle();
    ASSERT_TRUE(t_.read().search);
  }
  // The run's state as a page would leave it; the query is typed into the field.
  void show(std::string_view query, std::vector<SearchResultRow> hits, bool running = false) {
    ui::Entity<ui::kit::TextField> input = t_.read().search->input;
    input.update(t_.h().app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(query, fcx); });
    t_.update([&](state::Desktop& d, auto&) {
      d.search->hits = std::move(hits);
      d.search->error.reset();
      d.search->running = running;
    });
    t_.settle();
  }
  bool focus(std::string_view name, std::uint64_t number) {
    for (const ui::InspectedElement& e : t_.window().inspected()) {
      if (e.id.name() == name && e.id.number() == number && e.focus != 0) {
        return t_.window().focus_id(e.focus);
      }
    }
    return false;
  }
  TestDesktop t_;
};

TEST_F(SearchPanelView, TheOpenSearchTakesThePlaceOfTheTimelineUntilAHitIsOpened) {
  // The header's toggle is checked for a screen reader while the search is open.
  const auto toggle_checked = [&]() -> std::optional<bool> {
    const ui::InspectedElement* e = t_.inspected_element("open-search");
    return e != nullptr ? e->states.checked : std::nullopt;
  };
  EXPECT_TRUE(t_.w().find("timeline-content"));
  EXPECT_FALSE(t_.w().find("search-panel"));
  EXPECT_EQ(toggle_checked(), false);
  open();
  EXPECT_EQ(toggle_checked(), true);
  EXPECT_TRUE(t_.w().find("search-panel"));
  EXPECT_FALSE(t_.w().find("timeline-content"));
  EXPECT_EQ(t_.w().text("search-status"), std::string(kSearchHint));
  const auto list = t_.w().find("search-results");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->role, ui::Role::List);
  EXPECT_EQ(list->label, "0 results");
  EXPECT_FALSE(t_.w().find("search-more"));
  const auto chosen = t_.w().find("This conversation");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->label, "This conversation");

  show("hello", {hit("bob", "hello there", {{0, 5}}), hit("carol", "say hello")});
  EXPECT_EQ(t_.w().find("search-results")->label, "2 results");
  const auto first = t_.w().find("search-hit", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->role, ui::Role::ListItem);
  // No page arrived for this run, so the hits carry no time label.
  EXPECT_EQ(first->label, "bob in #Lobby, : hello there");
  EXPECT_EQ(t_.w().text("search-snippet", 1), "say hello");
  EXPECT_EQ(t_.w().text("search-status"), "2 messages, best first");

  // Choosing all servers names the server in each title; a query failing to reach storage
  // (there is no runtime here) shows as the failure.
  ASSERT_TRUE(t_.w().click("All servers"));
  t_.settle();
  EXPECT_EQ(t_.read().search->scope, client::search::kScopeAllServers);

  show("hello", {hit("bob", "hello there")});
  t_.update([](state::Desktop& d, auto&) { d.search->scope = client::search::kScopeAllServers; });
  t_.settle();
  EXPECT_EQ(t_.w().find("search-hit", 0)->label, "bob in #Lobby \u00b7 Alpha, : hello there");

  // Enter on a hit opens it: the panel hides and the timeline is back.
  ASSERT_TRUE(focus("search-hit", 0));
  ASSERT_TRUE(t_.w().key_down("enter"));
  t_.settle();
  EXPECT_TRUE(t_.read().search->hit_opened);
  EXPECT_FALSE(t_.w().find("search-panel"));
  EXPECT_TRUE(t_.w().find("timeline-content"));
  // Opening the search again shows the panel with the field's text kept.
  open();
  EXPECT_TRUE(t_.w().find("search-panel"));
  EXPECT_EQ(t_.read().search->input.read(t_.h().app()).text(), "hello");
}

TEST_F(SearchPanelView, OnlyTheHighlightedWordsOfASnippetAreDrawnStrongOnTheHighlight) {
  open();
  show("wor", {hit("bob", "hello world, big world", {{6, 11}, {17, 22}})});
  std::vector<std::string> strong;
  std::vector<std::string> plain;
  std::size_t highlights = 0;
  const ui::Hsla background =
      (ui::light_theme() ? ui::rgb(59, 91, 219) : ui::rgb(91, 124, 250)).with_alpha(85.0f / 255);
  for (const ui::Primitive& p : t_.w().display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p)) {
      const std::string text(run->text);
      if (text.find("world") == std::string::npos && text.find("hello") == std::string::npos &&
          text.find("big") == std::string::npos)
        continue;
      (run->font.weight == 600 ? strong : plain).push_back(text);
    } else if (const auto* quad = std::get_if<ui::QuadPrim>(&p)) {
      if (quad->background == background) ++highlights;
    }
  }
  // The author "bob" is strong as well, but is no part of the snippet.
  EXPECT_EQ(strong, (std::vector<std::string>{"world", "world"}));
  EXPECT_EQ(highlights, 2u);
  for (const std::string& text : plain) EXPECT_EQ(text.find("world"), std::string::npos) << text;
  // The chosen scope is the one flagged for assistive technology.
  for (const ui::InspectedElement& e : t_.window().inspected()) {
    if (e.id.name() == "This conversation") {
      EXPECT_EQ(e.states.checked, true);
    } else if (e.id.name() == "All servers") {
      EXPECT_EQ(e.states.checked, false);
    }
  }
}

TEST_F(SearchPanelView, AScopeOptionRunsTheSearchAgainAndAFailureKeepsTheHits) {
  open();
  show("hello", {hit("bob", "hello there")});
  ASSERT_TRUE(t_.w().click("This server"));
  t_.settle();
  const SearchState& s = *t_.read().search;
  EXPECT_EQ(s.scope, client::search::kScopeServer);
  // The run started over: its list is empty, and this Desktop has no runtime to ask, so the
  // refused run is not kept as the last search.
  EXPECT_TRUE(s.hits.empty());
  EXPECT_FALSE(s.last);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(t_.w().text("search-status"), "Search failed: " + *s.error);
}

TEST_F(SearchPanelView, MoreResultsShowsWhileTheRunContinuesAndReadsLoadingWhileAsked) {
  open();
  show("hello", {hit("bob", "hello there")});
  // Without a continuation there is no row to ask with.
  EXPECT_FALSE(t_.w().find("search-more"));
  EXPECT_EQ(t_.w().text("search-status"), "1 message, best first");

  search_side(t_.h().app()).pages =
      RunPages{t_.read().search->request_id, ipc::records::SearchCursor{1, 2, 3}, {"Today"},
               view::local_day_number(clock::unix_ms(clock::wall_now()))};
  show("hello", {hit("bob", "hello there")}, true);
  EXPECT_EQ(t_.w().text("search-more"), "Loading…");
  EXPECT_EQ(t_.w().find("search-more")->label, "Loading…");
  EXPECT_EQ(t_.w().find("search-hit", 0)->label, "bob in #Lobby, Today: hello there");
  show("hello", {hit("bob", "hello there")});
  EXPECT_EQ(t_.w().text("search-more"), "More results");
  EXPECT_EQ(t_.w().text("search-status"), "1 message so far, best first");
  // Asked without a runtime to take it: the failure shows and the row stays to try again.
  ASSERT_TRUE(t_.w().click("search-more"));
  t_.settle();
  ASSERT_TRUE(t_.read().search->error);
  EXPECT_EQ(t_.w().text("search-status"), "Search failed: " + *t_.read().search->error);
  EXPECT_EQ(t_.w().text("search-more"), "More results");
}

// Down from the field enters the hits, Up and Down step through them and "More results" and
// back to the field, Home and End go to the ends.
TEST_F(SearchPanelView, ArrowKeysWalkFromTheFieldThroughTheHits) {
  open();
  show("hello", {hit("bob", "hello one"), hit("ann", "hello two"), hit("cy", "hello three")});
  const auto focused = [&]() -> std::string {
    const ui::InspectedElement* e = t_.focused_element();
    if (e == nullptr) return "none";
    return fmt::format("{}{}", e->id.name(), e->id.number() ? std::to_string(*e->id.number()) : "");
  };
  const auto press = [&](std::string_view key) {
    (void)t_.w().key_down(key);
    t_.settle();
    return focused();
  };
  const ui::FocusHandle field = t_.read().search->input.read(t_.h().app()).focus_handle();
  EXPECT_EQ(press("down"), "search-hit0");
  EXPECT_EQ(press("down"), "search-hit1");
  EXPECT_EQ(press("down"), "search-hit2");
  EXPECT_EQ(press("down"), "search-hit2");  // the last stays
  EXPECT_EQ(press("up"), "search-hit1");
  EXPECT_EQ(press("home"), "search-hit0");
  (void)press("up");
  EXPECT_TRUE(field.is_focused(t_.window()));

  // "More results" is the last row while the run continues.
  search_side(t_.h().app()).pages =
      RunPages{t_.read().search->request_id,
               ipc::records::SearchCursor{1, 2, 3},
               {"Today"},
               view::local_day_number(clock::unix_ms(clock::wall_now()))};
  show("hello", {hit("bob", "hello one"), hit("ann", "hello two")});
  EXPECT_EQ(press("down"), "search-hit0");
  EXPECT_EQ(press("end"), "search-more");
  EXPECT_EQ(press("up"), "search-hit1");

  // The last page takes "More results" away: the keys go to the first hit it brought.
  EXPECT_EQ(press("down"), "search-more");
  search_side(t_.h().app()).pages.next.reset();
  show("hello", {hit("bob", "hello one"), hit("ann", "hello two"), hit("cy", "hello three")});
  EXPECT_EQ(focused(), "search-hit2");
  ASSERT_TRUE(t_.w().key_down("escape"));
  t_.settle();
  EXPECT_FALSE(t_.read().search);
}

TEST_F(SearchPanelView, EscapeInTheFieldClosesTheSearchAndGivesTheComposerTheKeys) {
  open();
  EXPECT_TRUE(t_.read().search->input.read(t_.h().app()).focus_handle().is_focused(t_.window()));
  t_.w().type("hel");
  t_.settle();
  ASSERT_TRUE(t_.w().key_down("escape"));
  t_.settle();
  EXPECT_FALSE(t_.read().search);
  EXPECT_FALSE(t_.w().find("search-panel"));
  EXPECT_TRUE(t_.composer_focused());
}

TEST_F(SearchPanelView, EscapeOnAScopeButtonClosesTheSearchToo) {
  open();
  t_.w().type("hel");
  t_.settle();
  ASSERT_TRUE(t_.w().key_down("tab"));
  t_.settle();
  ASSERT_FALSE(t_.read().search->input.read(t_.h().app()).focus_handle().is_focused(t_.window()));
  ASSERT_TRUE(t_.w().key_down("escape"));
  t_.settle();
  EXPECT_FALSE(t_.read().search);
  EXPECT_TRUE(t_.composer_focused());
}

TEST_F(SearchPanelView, EscapeClosesTheSearchAlsoWhileItsTextIsSelected) {
  // Reopening selects the last query; one Escape must still close rather than clear the selection.
  open();
  t_.w().type("pelican");
  t_.w().key_down("ctrl-a");
  t_.settle();
  ASSERT_TRUE(t_.w().key_down("escape"));
  t_.settle();
  EXPECT_FALSE(t_.read().search);
  EXPECT_TRUE(t_.composer_focused());
  t_.w().type("x");
  t_.settle();
  EXPECT_EQ(t_.composer_text(), "x");
}

}  // namespace
}  // namespace marvek::desktop::search

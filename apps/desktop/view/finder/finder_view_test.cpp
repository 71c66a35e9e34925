#include "view/finder/finder_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"
#include "session/connection/commands.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::finder {
namespace {

using view::testing::TestDesktop;
namespace model = client::client;

// A server whose channel conversations are "Room 1" … "Room {count}" (ids 1 …), with unread
// counts on the first two.
model::ServerEntry rooms(std::string id, int count) {
  model::ServerEntry s;
  s.id = id;
  s.name = std::move(id);
  for (int i = 1; i <= count; ++i) {
    model::ConversationRecord c;
    c.id = i;
    c.target = model::ConversationTarget::channel(static_cast<std::uint32_t>(i));
    c.title = "Room " + std::to_string(i);
    c.position = i;
    s.channel_ids.insert(static_cast<std::uint32_t>(i));
    s.conversations.push_back(std::move(c));
  }
  s.conversations[0].unread = 1500;
  return s;
}

std::string query_text(TestDesktop& t) {
  const FinderSurface& s = finder_surface(t.h().app());
  return s.query ? s.query.read(t.h().app()).text() : std::string("(none)");
}

// The index of the highlighted row as the handlers see it.
std::optional<std::size_t> selected_row(TestDesktop& t) {
  const FinderSurface& s = finder_surface(t.h().app());
  if (!s.finder || !s.finder->selected) return std::nullopt;
  for (std::size_t i = 0; i < s.finder->rows.size(); ++i) {
    if (handlers::finder_key(s.finder->rows[i]) == *s.finder->selected) return i;
  }
  return std::nullopt;
}

TEST(FinderView, OpensEmptyFocusedAndStartsEmptyAgainAfterEscape) {
  TestDesktop t;
  ASSERT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  ASSERT_TRUE(t.w().find("finder-backdrop"));
  const auto panel = t.w().find("finder");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->role, ui::Role::Dialog);
  EXPECT_EQ(panel->label, "Quick switcher");
  EXPECT_EQ(panel->bounds.size.width, 600);
  const FinderSurface& s = finder_surface(t.h().app());
  EXPECT_TRUE(s.query.read(t.h().app()).focus_handle().is_focused(t.window()));
  // The query row is the field's one frame: the field inside it draws no second box.
  const ui::Bounds field = t.w().find("finder-query")->bounds;
  for (const ui::Primitive& p : t.w().display_list().primitives) {
    const auto* q = std::get_if<ui::QuadPrim>(&p);
    EXPECT_FALSE(q != nullptr && q->bounds == field && q->border_widths.top > 0);
  }
  EXPECT_EQ(t.w().text("finder-empty"),
            "Type to find a channel, person or conversation on any server.");
  EXPECT_EQ(t.w().find("finder-list")->label, "0 results");
  for (const auto& [id, text] : {std::pair{"finder-hint-move", "↑↓ choose"},
                                 {"finder-hint-open", "Enter open"},
                                 {"finder-hint-join", "Shift+Enter join voice"},
                                 {"finder-hint-close", "Esc close"}}) {
    EXPECT_EQ(t.w().text(id), text) << id;
  }

  // Only spaces count as empty for the texts; anything else that matches nothing says so.
  t.w().type("   ");
  t.settle();
  EXPECT_EQ(t.w().text("finder-empty"),
            "Type to find a channel, person or conversation on any server.");
  t.w().type("zq");
  t.settle();
  EXPECT_EQ(t.w().text("finder-empty"), "Nothing matches. Messages are found with Ctrl+F.");
  EXPECT_EQ(s.query.read(t.h().app()).options().label, "Find a channel or person: no results");

  // A press inside the panel keeps it; Escape closes.
  ASSERT_TRUE(t.w().click("finder-hint-open"));
  t.settle();
  EXPECT_TRUE(t.read().root_view.layers.finder);
  t.w().key_down("escape");
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.finder);
  EXPECT_FALSE(t.w().find("finder"));
  // No conversation is open, so no composer is drawn: the window keeps the keys.
  EXPECT_TRUE(t.read().root_focus.is_focused(t.window()));

  t.w().key_down("ctrl-k");
  t.settle();
  ASSERT_TRUE(t.w().find("finder"));
  EXPECT_EQ(query_text(t), "");
  // Escape closes even while the query is selected: the field does not keep it to clear the
  // selection.
  t.w().type("zq");
  t.w().key_down("ctrl-a");
  t.settle();
  t.w().key_down("escape");
  t.settle();
  EXPECT_FALSE(t.w().find("finder"));
  EXPECT_TRUE(t.read().root_focus.is_focused(t.window()));
  t.w().key_down("ctrl-k");
  t.settle();
  ASSERT_TRUE(t.w().find("finder"));
  // The scrim closes.
  t.w().mouse_down({30, 700});
  t.w().mouse_up({30, 700});
  t.settle();
  EXPECT_FALSE(t.w().find("finder"));
}

TEST(FinderView, KeysMoveTheSelectionWithinTheRowsAndEnterOpensIt) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { d.client.servers.push_back(rooms("alpha", 9)); });
  ASSERT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  t.w().type("room");
  t.settle();
  EXPECT_EQ(t.w().find("finder-list")->label, "9 results");
  // Eight rows show; the rest scroll.
  ASSERT_TRUE(t.w().find("finder-results"));
  EXPECT_EQ(t.w().find("finder-results")->bounds.size.height, 384);
  EXPECT_TRUE(t.w().find("finder-item", 0));
  EXPECT_FALSE(t.w().find("finder-item", 8));
  const FinderSurface& s = finder_surface(t.h().app());
  const std::string first = s.finder->rows[0].title;
  EXPECT_EQ(s.query.read(t.h().app()).options().label,
            "Find a channel or person: 9 results, " + first + " (channel) highlighted");

  struct Step {
    const char* key;
    std::size_t row;
  } steps[] = {{"up", 0},   {"down", 1},   {"pagedown", 8}, {"pagedown", 8},
               {"down", 8}, {"pageup", 0}, {"pagedown", 8}};
  for (const Step& step : steps) {
    EXPECT_TRUE(t.w().key_down(step.key)) << step.key;
    t.settle();
    EXPECT_EQ(selected_row(t), step.row) << step.key;
  }
  EXPECT_EQ(query_text(t), "room");           // the keys never reached the field
  EXPECT_TRUE(t.w().find("finder-item", 8));  // scrolled into view

  // Typing puts the selection back on the first row and the list at its top.
  t.w().type(" ");
  t.settle();
  EXPECT_EQ(selected_row(t), std::nullopt);
  EXPECT_TRUE(t.w().find("finder-item", 0));

  EXPECT_TRUE(t.w().key_down("down"));
  const std::int32_t expected = s.finder->rows[1].item_id;
  t.w().key_down("enter");
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.finder);
  EXPECT_EQ(t.read().client.selected_server, "alpha");
  EXPECT_EQ(t.read().client.selected_conversation, expected);
}

TEST(FinderView, RowsShowTheirPlaceServerAndUnreadCount) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(rooms("alpha", 1));
    model::ServerEntry empty_name = rooms("beta", 1);
    empty_name.name.clear();
    empty_name.conversations[0].unread = 1;
    empty_name.conversations[0].title = "Room b";
    d.client.servers.push_back(std::move(empty_name));
  });
  ASSERT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  t.w().type("room");
  t.settle();
  const FinderSurface& s = finder_surface(t.h().app());
  ASSERT_EQ(s.finder->rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto row = t.w().find("finder-item", i);
    ASSERT_TRUE(row);
    if (s.finder->rows[i].server_id == "alpha") {
      // The badge stops at 999, the name carries the whole count.
      EXPECT_EQ(row->label, "Room 1, channel, alpha, 1500 unread messages");
      EXPECT_NE(row->text.find("999"), std::string::npos);
      EXPECT_EQ(row->text.find("1500"), std::string::npos);
    } else {
      EXPECT_EQ(row->label, "Room b, channel, , 1 unread message");
    }
  }
  // The join button of a channel row, with the row's hover group.
  const auto join = t.w().find("finder-join", 0);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->label, "Join voice");

  // A row's click opens its place; a row index no longer listed is ignored by the handler.
  const std::string server = s.finder->rows[1].server_id;
  ASSERT_TRUE(t.w().click("finder-item", 1));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.finder);
  EXPECT_EQ(t.read().client.selected_server, server);
}

// A drawn run's text without the zero-width joiners that keep its edges' letters joined.
std::string run_text(const ui::TextRunPrim& run) {
  std::string text(run.text);
  for (std::size_t at; (at = text.find("\u200d")) != std::string::npos;) text.erase(at, 3);
  return text;
}

// The label's drawn runs in the finder row `index`, left to right: the runs inside the row
// whose text is part of the label.
std::vector<ui::TextRunPrim> label_runs(TestDesktop& t, std::size_t index, std::string_view label) {
  const auto row = t.w().find("finder-item", index);
  std::vector<ui::TextRunPrim> runs;
  if (!row) return runs;
  for (const ui::Primitive& p : t.w().display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (run == nullptr || !row->bounds.contains(run->origin)) continue;
    const std::string text = run_text(*run);
    if ((text.empty() && run->ellipsis) ||
        (!text.empty() && label.find(text) != std::string_view::npos)) {
      runs.push_back(*run);
    }
  }
  std::ranges::sort(runs, {}, [](const ui::TextRunPrim& r) { return r.origin.x; });
  return runs;
}

TEST(FinderView, AMatchedLabelIsOneTextWithTheMatchDrawnInPlace) {
  struct Case {
    const char* title;
    const char* query;
    std::vector<std::string> runs;  // left to right; the match is the one drawn bold
    std::string match;
  };
  const std::vector<Case> cases = {
      {"Caf\u00e9 Grand No\u00ebl", "grand", {"Caf\u00e9 ", "Grand", " No\u00ebl"}, "Grand"},
      // The accent combines with the matched "e": it is drawn with it, never alone.
      {"Cafe\u0301 Bar", "cafe", {"Cafe\u0301", " Bar"}, "Cafe\u0301"},
      {"\u65e5\u672c\u8a9e\u306e\u90e8\u5c4b",
       "\u306e",
       {"\u65e5\u672c\u8a9e", "\u306e", "\u90e8\u5c4b"},
       "\u306e"},
  };
  for (const Case& c : cases) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto&) {
      model::ServerEntry s = rooms("alpha", 1);
      s.conversations[0].unread = 0;
      s.conversations[0].title = c.title;
      d.client.servers.push_back(std::move(s));
    });
    ASSERT_TRUE(t.w().key_down("ctrl-k"));
    t.settle();
    t.w().type(c.query);
    t.settle();
    const auto row = t.w().find("finder-item", 0);
    ASSERT_TRUE(row) << c.title;
    // One text: the accessible text holds the label whole.
    EXPECT_NE(row->text.find(c.title), std::string::npos) << row->text;
    const std::vector<ui::TextRunPrim> runs = label_runs(t, 0, c.title);
    std::vector<std::string> texts;
    for (const ui::TextRunPrim& r : runs) texts.push_back(run_text(r));
    EXPECT_EQ(texts, c.runs) << c.title;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const bool match = run_text(runs[i]) == c.match;
      EXPECT_EQ(runs[i].font.weight, match ? 700 : 400) << c.title << " " << i;
      EXPECT_EQ(runs[i].underline, match) << c.title << " " << i;
      if (i > 0) {
        EXPECT_FLOAT_EQ(runs[i].origin.x, runs[i - 1].origin.x + runs[i - 1].width);
      }
    }
  }
}

TEST(FinderView, ALongLabelIsCutOnceAtItsEnd) {
  // The match lies past the cut: the label still ends in one "…" within its box.
  const std::string title = std::string(400, 'x') + " Room";
  TestDesktop t;
  t.update([&](state::Desktop& d, auto&) {
    model::ServerEntry s = rooms("alpha", 1);
    s.conversations[0].title = title;
    d.client.servers.push_back(std::move(s));
  });
  ASSERT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  t.w().type("room");
  t.settle();
  const std::vector<ui::TextRunPrim> runs = label_runs(t, 0, title);
  ASSERT_FALSE(runs.empty());
  EXPECT_TRUE(runs.back().ellipsis);
  float width = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].ellipsis, i + 1 == runs.size()) << i;
    width += runs[i].width;
  }
  // At most 70 % of the 600 px panel.
  EXPECT_GT(width, 100.0f);
  EXPECT_LE(width, 420.0f);
}

// A label drawn alone by the real shaping, in a box of `width` that cuts it.
struct LabelView {
  std::string label;
  std::vector<client::finder::ByteRange> ranges;
  float width = 400;
  ui::AnyElement render(ui::Window&, ui::Context<LabelView>&) {
    return ui::div("label").w(ui::px(width)).truncate().child(highlighted_label(label, ranges));
  }
};

TEST(FinderLabel, TheRealShapingPlacesARightToLeftNameInItsOwnOrder) {
  ui_qt::OffscreenApp h(assets::asset_source());
  // "Shalom olam": the match is the second word, which a right-to-left line draws on the left.
  const std::string label = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
  const std::string match = "\u05e2\u05d5\u05dc\u05dd";
  ui_qt::OffscreenWindow w = h.open_window<LabelView>({420, 40}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<LabelView>([&](ui::Context<LabelView>&) {
      return LabelView{label, {{label.size() - match.size(), label.size()}}};
    });
  });
  w.settle();
  std::vector<ui::TextRunPrim> runs;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p)) runs.push_back(*run);
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(run_text(runs[0]), match);
  EXPECT_EQ(runs[0].font.weight, 700);
  EXPECT_EQ(run_text(runs[1]), label.substr(0, label.size() - match.size()));
  EXPECT_FLOAT_EQ(runs[1].origin.x, runs[0].origin.x + runs[0].width);
  // The first word keeps the width of its space.
  EXPECT_GT(runs[1].width,
            h.text_system().x_for_index(runs[1].font, "\u05e9\u05dc\u05d5\u05dd", 8));
}

// A name mixing directions: each drawn run's box holds its glyphs and lies beside the others.
TEST(FinderLabel, AMixedDirectionNameIsDrawnInRunsThatDoNotOverlap) {
  ui_qt::OffscreenApp h(assets::asset_source());
  const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd";
  const std::string arabic = "\u0645\u0631\u062d\u0628\u0627";
  const std::string leftwards = hebrew + " Hello " + arabic + " world";
  const std::string rightwards = "Go " + hebrew + " 7 " + arabic + " now";
  struct Case {
    std::string label;
    std::string match;
  };
  for (const Case& c : {Case{leftwards, "Hello"}, Case{leftwards, hebrew.substr(4) + " He"},
                        Case{leftwards, "llo " + arabic}, Case{rightwards, "o " + hebrew},
                        Case{rightwards, arabic.substr(4) + " n"}}) {
    SCOPED_TRACE(c.match);
    const std::string& label = c.label;
    const std::size_t at = label.find(c.match);
    ASSERT_NE(at, std::string::npos);
    ui_qt::OffscreenWindow w = h.open_window<LabelView>({420, 40}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<LabelView>([&](ui::Context<LabelView>&) {
        return LabelView{label, {{at, at + c.match.size()}}};
      });
    });
    w.settle();
    std::vector<ui::TextRunPrim> runs;
    for (const ui::Primitive& p : w.display_list().primitives) {
      if (const auto* run = std::get_if<ui::TextRunPrim>(&p)) runs.push_back(*run);
    }
    ASSERT_GE(runs.size(), 3u);
    std::string bold;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string text = run_text(runs[i]);
      bytes += text.size();
      if (runs[i].font.weight == 700) bold += text;
      // The box holds the glyphs drawn from its left edge, to a pixel.
      EXPECT_GE(runs[i].width + 1.0f,
                h.text_system().x_for_index(runs[i].font, runs[i].text,
                                            static_cast<std::uint32_t>(runs[i].text.size())))
          << text;
      if (i > 0) {
        EXPECT_GE(runs[i].origin.x + 0.01f, runs[i - 1].origin.x + runs[i - 1].width) << text;
      }
    }
    EXPECT_EQ(bytes, label.size());
    EXPECT_EQ(bold.size(), c.match.size());
  }
}

// Cut, a right-to-left name ends on the left: the "…" is drawn there, plain even after a match.
TEST(FinderLabel, ACutRightToLeftNameEndsInItsEllipsisOnTheLeft) {
  ui_qt::OffscreenApp h(assets::asset_source());
  const std::string label =
      "\u05d7\u05d3\u05e8 \u05d9\u05e9\u05d9\u05d1\u05d5\u05ea meeting room "
      "for the whole team \u0645\u0631\u062d\u0628\u0627";
  for (const std::string match : {"meeting", "room"}) {
    SCOPED_TRACE(match);
    const std::size_t at = label.find(match);
    ui_qt::OffscreenWindow w = h.open_window<LabelView>({420, 40}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<LabelView>([&](ui::Context<LabelView>&) {
        return LabelView{label, {{at, at + match.size()}}, 250};
      });
    });
    w.settle();
    std::vector<ui::TextRunPrim> runs;
    for (const ui::Primitive& p : w.display_list().primitives) {
      if (const auto* run = std::get_if<ui::TextRunPrim>(&p)) runs.push_back(*run);
    }
    ASSERT_GE(runs.size(), 3u);
    std::size_t ellipses = 0;
    for (const ui::TextRunPrim& run : runs) {
      if (!run.ellipsis) continue;
      ++ellipses;
      EXPECT_TRUE(run.text.empty());
      EXPECT_NE(run.font.weight, 700);
      EXPECT_FALSE(run.underline);
      for (const ui::TextRunPrim& other : runs) EXPECT_LE(run.origin.x, other.origin.x);
    }
    EXPECT_EQ(ellipses, 1u);
    // The English words kept read left to right.
    std::vector<std::pair<std::size_t, float>> english;
    for (const ui::TextRunPrim& run : runs) {
      const std::string text = run_text(run);
      if (text.find_first_not_of(' ') == std::string::npos ||
          static_cast<unsigned char>(text[0]) >= 0x80)
        continue;
      english.emplace_back(label.find(text), run.origin.x);
    }
    ASSERT_GE(english.size(), 2u);
    std::ranges::sort(english);
    for (std::size_t i = 1; i < english.size(); ++i)
      EXPECT_GT(english[i].second, english[i - 1].second);
  }
}

// The kept part of a cut name is its start, as much as fits: in a right-to-left stretch an x
// position counts from the logical end, so the cut is measured. No space is left before "…".
TEST(FinderLabel, ACutKeepsAsMuchOfTheNamesStartAsFits) {
  ui_qt::OffscreenApp h(assets::asset_source());
  const std::string hebrew_first =
      "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d1\u05e8\u05d5\u05db\u05d9\u05dd "
      "\u05d4\u05d1\u05d0\u05d9\u05dd Hello world general";
  const std::string english_first = "Hello world general discussion lounge";
  struct Case {
    std::string label;
    std::string match;
    float width;
  };
  for (const Case& c : {Case{hebrew_first, "world", 90}, Case{hebrew_first, "world", 140},
                        Case{english_first, "general", 100}, Case{english_first, "world", 75}}) {
    SCOPED_TRACE(::testing::Message() << c.match << " in " << c.width);
    const std::size_t at = c.label.find(c.match);
    ui_qt::OffscreenWindow w = h.open_window<LabelView>({420, 40}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<LabelView>([&](ui::Context<LabelView>&) {
        return LabelView{c.label, {{at, at + c.match.size()}}, c.width};
      });
    });
    w.settle();
    std::vector<ui::TextRunPrim> runs;
    for (const ui::Primitive& p : w.display_list().primitives) {
      if (const auto* run = std::get_if<ui::TextRunPrim>(&p)) runs.push_back(*run);
    }
    ASSERT_FALSE(runs.empty());
    float width = 0;
    std::size_t kept = 0;
    for (const ui::TextRunPrim& run : runs) {
      width += run.width;
      if (!run.ellipsis) kept += run_text(run).size();
    }
    ASSERT_GT(kept, 0u);
    EXPECT_LE(width, c.width + 0.5f);
    // Not much more would have fitted: a space and a wide bold letter.
    EXPECT_GT(width + 20, c.width);
    EXPECT_NE(c.label[kept - 1], ' ');
  }
}

TEST(FinderLabel, ALineBreakInANameIsASpace) {
  ui_qt::OffscreenApp h(assets::asset_source());
  ui_qt::OffscreenWindow w = h.open_window<LabelView>({420, 40}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<LabelView>([&](ui::Context<LabelView>&) {
      return LabelView{"Big\nRoom", {{0, 3}}};
    });
  });
  w.settle();
  std::string drawn;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p)) drawn += run_text(*run);
  }
  EXPECT_EQ(drawn, "Big Room");
}

TEST(FinderViewLabels, KindsContextsAndCounts) {
  client::finder::FinderItem person;
  person.title = "alice";
  person.detail = "in Lobby";
  person.item_kind = client::finder::kPersonItem;
  client::finder::FinderItem direct = person;
  direct.item_kind = client::finder::kDirectItem;
  direct.detail = "Direct conversation";
  client::finder::FinderItem root;
  root.title = "Root";
  EXPECT_EQ(row_label(person, "home"), "alice, person in Lobby, home");
  EXPECT_EQ(row_label(direct, "home"), "alice, direct conversation, home");
  EXPECT_EQ(row_label(root, ""), "Root, channel, ");
  root.detail = "Games";
  root.unread = 2;
  EXPECT_EQ(row_label(root, "s"), "Root, channel in Games, s, 2 unread messages");
  EXPECT_EQ(result_count_text(1), "1 result");
  EXPECT_EQ(result_count_text(0), "0 results");
}

// With a real client runtime, to see the join command.
class FinderJoin : public desktop::testing::DesktopFixture {};

TEST_F(FinderJoin, TheJoinButtonOpensAndJoinsOnceWithoutTheRowsClick) {
  ui::kit::init(h_.app());
  auto& e = add(uid('a'));
  channel(e, 5, 0, "Games");
  run([](state::Desktop& d, auto& cx) {
    d.root_view.layers.finder = true;
    cx.notify();
  });
  w_->draw();
  w_->type("games");
  w_->draw();
  ASSERT_TRUE(w_->find("finder-join", 0));
  ASSERT_TRUE(w_->click("finder-join", 0));
  w_->draw();
  EXPECT_FALSE(desktop().root_view.layers.finder);
  EXPECT_EQ(client().selected_conversation, 5);
  ASSERT_TRUE(taken_reach<session::connection::command::JoinChannel>(1));
  h_.run_until_parked();
  const auto joins = taken<session::connection::command::JoinChannel>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].second.channel, 5u);

  // Shift+Enter in the query field opens the highlighted channel and joins it; Enter only opens.
  run([](state::Desktop& d, auto& cx) {
    state::open_conversation(d, 0, 0, cx);
    d.root_view.layers.finder = true;
    cx.notify();
  });
  w_->draw();
  w_->type("games");
  w_->draw();
  w_->key_down("enter");
  w_->draw();
  EXPECT_FALSE(desktop().root_view.layers.finder);
  EXPECT_EQ(client().selected_conversation, 5);
  h_.run_until_parked();
  EXPECT_EQ(taken<session::connection::command::JoinChannel>().size(), 1u);
  run([](state::Desktop& d, auto& cx) {
    d.root_view.layers.finder = true;
    cx.notify();
  });
  w_->draw();
  w_->type("games");
  w_->draw();
  w_->key_down("shift-enter");
  w_->draw();
  ASSERT_TRUE(taken_reach<session::connection::command::JoinChannel>(2));
  h_.run_until_parked();
  EXPECT_EQ(taken<session::connection::command::JoinChannel>().size(), 2u);
}

}  // namespace
}  // namespace marvek::desktop::finder

/*
 * Tests the option picker at three levels: the ranking function alone, the key moves on a bare
 * PickerState, and a picker drawn in a test window. The window tests share one fixture: its render
 * callback creates the picker on the first draw, and the pick callback records each chosen value.
 * Input goes in as clicks, text and keys, and the checks then read back the drawn rows, the
 * input's text and the recorded values.
 */
#include "picker/picker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "view/notices/test_view.hpp"

namespace marvek::desktop::picker {
namespace {

using Cx = ui::Context<state::Desktop>;

// The value is the label with "v:" in front, so a check on picked values cannot pass by comparing
// labels by mistake.
std::vector<PickerOption> options_of(std::initializer_list<const char*> labels) {
  std::vector<PickerOption> out;
  for (const char* label : labels) out.push_back({std::string("v:") + label, label, {}, "Group"});
  return out;
}

std::vector<std::string> labels(const std::vector<PickerOption>& options) {
  std::vector<std::string> out;
  for (const PickerOption& o : options) out.push_back(o.label);
  return out;
}

// Each case ranks the same six labels, so the expected lists differ only through the query.
TEST(PickerRanking, BestFirstWithTiesInTheOwnersOrder) {
  const std::vector<PickerOption> owner =
      options_of({"Mega games", "Gamers", "Lobby", "GAMES", "Games night", "Board games"});
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Whole label in another case, then the prefix, then the word starts (nearer first),
      // then the scattered one.
      {"games", {"GAMES", "Games night", "Mega games", "Board games", "Gamers"}},
      {"  LOB ", {"Lobby"}},
      {"the lobby room", {}},  // longer than every label
      {"zz", {}},
      // Empty once trimmed: everything, in the owner's order.
      {"   ", {"Mega games", "Gamers", "Lobby", "GAMES", "Games night", "Board games"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels(rank_options(owner, c.query, true)), c.want) << c.query;
  }
  // Equal scores keep the owner's order: both are prefixes with one character to spare.
  EXPECT_EQ(labels(rank_options(options_of({"ab2", "ab1", "abc"}), "ab", true)),
            (std::vector<std::string>{"ab2", "ab1", "abc"}));
  // Not filtering: all, unmarked, whatever the query.
  std::vector<PickerOption> marked = options_of({"Games"});
  // Starts with a mark already set, to prove that the unfiltered path clears old ranges instead of
  // copying them through.
  marked[0].match_ranges = {{0, 1}};
  const std::vector<PickerOption> all = rank_options(marked, "zz", false);
  // Stops the test here if the list is empty, since the next check reads element 0.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].match_ranges.empty());
  // "ga" also occurs at bytes 2 to 4, inside "Mega". The expected range is the one at the word
  // start, with the end exclusive: byte 5 is 'g', byte 6 is 'a', and 7 is one past them.
  EXPECT_EQ(rank_options(options_of({"Mega games"}), "ga", true)[0].match_ranges,
            (std::vector<client::finder::ByteRange>{{5, 7}}));
}

TEST(PickerKeys, MovesSaturateAndAClosedListIgnoresPrevious) {
  PickerState picker;
  picker.options = options_of({"a", "b", "c"});
  EXPECT_FALSE(select_previous(picker));  // closed
  // A leftover selection on a closed list, which opening has to reset to 0 instead of moving on
  // from it.
  picker.selected = 2;
  EXPECT_TRUE(select_next(picker));  // a closed list opens at the first row
  EXPECT_TRUE(picker.open);
  EXPECT_EQ(picker.selected, 0u);
  std::vector<std::size_t> seen;
  // Three moves from row 0 of three rows: to 1, to 2, then held at 2 because there is no row 3.
  for (int i = 0; i < 3; ++i) {
    select_next(picker);
    seen.push_back(picker.selected);
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 2}));
  // The move also asks the list to scroll to the selected row, so the selection stays in view.
  EXPECT_EQ(picker.list_scroll.state().to_item, 2u);
  picker.selected = 0;
  // The return value says that the key was taken, not that the selection moved: on an open list it
  // is true even at row 0.
  EXPECT_TRUE(select_previous(picker));
  EXPECT_EQ(picker.selected, 0u);
  picker.options.clear();
  select_next(picker);
  EXPECT_EQ(picker.selected, 0u);  // an empty list stays at 0
}

// A picker over a list of options in a window, with the picks it made.
class PickerView : public ::testing::Test {
 protected:
  PickerView()
      : view_(
            [this](const state::Desktop&, ui::Window& window, ui::App& app,
                   const ui::WeakEntity<state::Desktop>& weak) {
              // The picker needs the app and the weak entity, which first become available while
              // drawing. It is assigned into the existing object, so the pointer handed out by
              // accessor() stays valid.
              if (!picker_->query_input) {
                *picker_ = new_picker(app, "pick-input", "Group for this rule", "Pick a group",
                                      weak, accessor(),
                                      [this](state::Desktop&, std::string_view value, ui::Window&,
                                             Cx&) { picked_.emplace_back(value); });
              }
              return render_picker(*picker_, "pick", "Group for this rule", options_, window, app,
                                   weak, accessor());
            },
            {600, 900}) {
    view_.update([](state::Desktop& d, Cx&) { d.client.servers.emplace_back(); });
  }
  // Looks the picker up on each call, so setting gone_ makes it vanish even for handlers that were
  // drawn earlier.
  PickerAccessor accessor() {
    return [this](state::Desktop&, ui::App&) { return gone_ ? nullptr : picker_.get(); };
  }
  // The options live in the fixture and not in the Desktop, so the empty update follows to have
  // the view drawn with the new list.
  void show(std::vector<PickerOption> options) {
    options_ = std::move(options);
    view_.update([](state::Desktop&, Cx&) {});
  }
  const ui::kit::TextField& input() { return picker_->query_input.read(view_.window().app()); }
  void type(std::string_view text) {
    view_.w().type(text);
    view_.settle();
  }
  // The optional number tells apart elements that share an id, such as the rows. The answer is
  // false when no such element was found.
  bool click(std::string_view id, std::optional<std::uint64_t> n = std::nullopt) {
    const bool found = view_.w().click(id, n);
    view_.settle();
    return found;
  }
  void key(std::string_view k) {
    view_.w().key_down(k);
    view_.settle();
  }
  // Counts up from row 0 and stops at the first index that is not drawn, so it suits lists that
  // are not scrolled.
  std::vector<std::string> row_texts() {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; view_.w().find("picker-option", i); ++i) {
      out.push_back(view_.w().find("picker-option", i)->label);
    }
    return out;
  }

  std::shared_ptr<PickerState> picker_ = std::make_shared<PickerState>();
  std::vector<PickerOption> options_ = options_of({"Lobby", "Mega games", "Games", "Gamers"});
  std::vector<std::string> picked_;
  bool gone_ = false;
  // Declared last, so the members its render callback reads are constructed before it and
  // destroyed after it.
  desktop::view::testing::ViewHarness view_;
};

TEST_F(PickerView, TheFocusListsAllInTheOwnersOrderWithTheTextSelected) {
  EXPECT_FALSE(view_.w().find("pick-options"));  // closed until focused
  picker_->query_input.update(view_.window().app(),
                              [](ui::kit::TextField& f, ui::Context<ui::kit::TextField>& fcx) {
                                f.set_text("games", fcx);
                              });
  ASSERT_TRUE(click("pick-input"));
  // The input already holds "games", yet "Lobby" is listed too: focus alone does not filter.
  EXPECT_EQ(row_texts(), (std::vector<std::string>{"Lobby", "Mega games", "Games", "Gamers"}));
  // Four rows of 30 each; the three matches below give 90.
  EXPECT_EQ(view_.w().find("pick-options")->bounds.size.height, 120);
  // The selection covers all five characters, so the next typed text replaces the old one.
  EXPECT_EQ(input().model().anchor(), 0u);
  EXPECT_EQ(input().model().head(), 5u);

  // Typing ranks: the whole label, the word start, the scattered match.
  type("games");
  EXPECT_EQ(row_texts(), (std::vector<std::string>{"Games", "Mega games", "Gamers"}));
  EXPECT_EQ(view_.w().find("pick-options")->bounds.size.height, 90);
  // The label as one text ("games" emphasised in it), then the detail.
  EXPECT_EQ(view_.w().text("picker-option", 1), "Mega games Group");

  // Down moves the selection Enter picks; the list closes with the label in the input.
  key("down");
  EXPECT_EQ(picker_->selected, 1u);
  key("enter");
  EXPECT_EQ(picked_, std::vector<std::string>{"v:Mega games"});
  EXPECT_EQ(input().text(), "Mega games");
  EXPECT_FALSE(view_.w().find("pick-options"));
  EXPECT_FALSE(picker_->filtering);
  // Enter again, with the list closed, keeps the pick.
  key("enter");
  EXPECT_EQ(picked_, std::vector<std::string>{"v:Mega games"});
  EXPECT_EQ(input().text(), "Mega games");
}

TEST_F(PickerView, EnterPicksTheBestMatchAndNothingWithoutOne) {
  ASSERT_TRUE(click("pick-input"));
  type("gam");
  key("enter");
  EXPECT_EQ(picked_, std::vector<std::string>{"v:Games"});  // prefix before the middle

  // The pick left the text unselected, so the typed letter is added to "Games" instead of
  // replacing it.
  type("x");  // "Gamesx" matches nothing
  EXPECT_FALSE(view_.w().find("pick-options"));
  EXPECT_EQ(view_.w().text("pick-empty"), "Nothing matches.");
  key("enter");
  EXPECT_EQ(picked_.size(), 1u);
  EXPECT_EQ(input().text(), "Gamesx");
}

TEST_F(PickerView, APressOnARowPicksItAndClosesTheList) {
  ASSERT_TRUE(click("pick-input"));
  type("g");
  ASSERT_EQ(row_texts().size(), 3u);
  ASSERT_TRUE(click("picker-option", 2));
  ASSERT_EQ(picked_.size(), 1u);
  // Cuts the two characters of "v:" off the value, which leaves the label the input should show.
  EXPECT_EQ(input().text(), picked_[0].substr(2));
  EXPECT_FALSE(view_.w().find("pick-options"));

  // A picker that is gone picks nothing.
  view_.update([this](state::Desktop&, Cx&) { picker_->open = true; });
  // The row must be drawn before the picker goes, so that the click below reaches a real row whose
  // handler then gets null from the accessor.
  ASSERT_TRUE(view_.w().find("picker-option", 0));
  gone_ = true;
  view_.w().click("picker-option", 0);
  EXPECT_EQ(picked_.size(), 1u);
}

TEST_F(PickerView, ALongListShowsEightRowsAndBuildsOnlyTheVisibleOnes) {
  std::vector<PickerOption> many;
  for (int i = 0; i < 20; ++i) {
    many.push_back({std::to_string(i), "Group " + std::to_string(i), {}, "Group"});
  }
  show(std::move(many));
  ASSERT_TRUE(click("pick-input"));
  // Eight rows of 30 each, although there are 20 options; only rows 0 to 7 exist as elements.
  EXPECT_EQ(view_.w().find("pick-options")->bounds.size.height, 240);
  EXPECT_EQ(view_.w().find_all("picker-option").size(), 8u);
  EXPECT_TRUE(view_.w().find("picker-option", 7));
  EXPECT_FALSE(view_.w().find("picker-option", 8));
}

}  // namespace
}  // namespace marvek::desktop::picker

/*
 * Draws rule rows, an access cell, a help mark and a heading in a test window and checks what they
 * show, what clicks on them change and where the focus ring lands. The fixture first builds the
 * view, whose callback draws the page, then puts a connected server and an open editor into the
 * Desktop. Tests reach an element by its id, let the view settle, and read the result from the
 * dialog, the recorded menus or `editor_view_`. The ids carry the generation as a plain 3, so they
 * hold only while `kGen` is 3.
 */
#include "acl_handlers/elements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "acl_handlers/editor_fixture.hpp"
#include "testing/origins.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::acl_editor {
namespace {

using namespace fixture;
using namespace std::chrono_literals;
namespace access = core::access;

// The editor's elements in a window, over the fixture's editor; the cell is Everyone's "See &
// join", set by the @crew row of the parent channel 2 ("Root").
class EditorElements : public ::testing::Test {
 protected:
  EditorElements()
      : view_([view = editor_view_](const state::Desktop& d, ui::Window& window, ui::App&,
                                    const ui::WeakEntity<state::Desktop>& weak) {
          ui::Div page = ui::div("editor").flex().flex_col();
          // The view exists before the body below adds a server, so the page must also be drawable
          // with an empty list. Static storage lets the empty entry outlive this call's references
          // to it.
          static const client::client::ServerEntry kNoServer;
          const AccountNames names(d.client.servers.empty() ? kNoServer : d.client.servers[0]);
          // One index more than the three rules: the last has no rule, so `rule_row` gives none
          // and nothing is added.
          for (std::size_t i = 0; i < 4; ++i) {
            if (auto row = rule_row(d, kGen, i, window, weak, names)) page.child(std::move(*row));
          }
          CellView cell;
          cell.cell = AccessCell{access::Everyone{}, 0, 2, access::Group{"crew"}};
          cell.text = "Partly";
          cell.label = "Everyone · See & join: Partly, not set here";
          cell.explanation = "Allowed by the parent channel. Right-click to show where it is set.";
          cell.places = {{"Root", 2}};
          page.child(access_cell(kGen, cell, view, window, weak));
          page.child(permission_help_mark(kGen, 1, 0x8));
          page.child(column_heading(kGen, 1));
          return ui::AnyElement(std::move(page));
        }) {
    view_.update([this](state::Desktop& d, Cx&) {
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = 7;
      entry.connection = client::client::ServerEntry::Connection::Connected;
      // Account 9 has a name here, which is what lets the third row read "nine (#9)" and not a
      // bare id.
      entry.registered_users = std::vector<session::proto::User>{{9, "nine", {}, {}}};
      entry.own_session = 1;
      entry.users[1].session = 1;
      entry.users[1].stamp = 101;
      d.client.servers.push_back(std::move(entry));
      auto editor = std::make_unique<state::AclEditor>();
      editor->generation = kGen;
      editor->model.draft = admin::new_draft(three_rules());
      // The origin is made for "alpha" from the Desktop, so the server has to be in its list by
      // now.
      d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                               state::dialog::ChannelPermissions{5, std::move(editor)}};
      // Records the menu kind in place of opening a menu, so a test can count the openings.
      d.calls.open_target_menu = [this](state::Desktop&, std::size_t, std::uint8_t kind,
                                        std::uint32_t, ui::Point,
                                        auto&) { menus_.push_back(kind); };
    });
  }
  // Null once no dialog is open; a dialog of another kind makes `std::get` throw and fails the
  // test.
  const state::AclEditor* editor() {
    const auto& dialog = view_.read().dialog;
    if (!dialog) return nullptr;
    return std::get<state::dialog::ChannelPermissions>(dialog->kind).editor.get();
  }
  std::string tooltip_of(std::string_view id) { return fixture::tooltip_of(view_, id); }

  // Must stay above `view_`: members are initialised in the order of declaration, and the callback
  // copies this pointer while `view_` is built.
  std::shared_ptr<EditorView> editor_view_ = std::make_shared<EditorView>();
  desktop::view::testing::ViewHarness view_;
  std::vector<std::uint8_t> menus_;
};

TEST_F(EditorElements, RuleRowsShowTheirTextAndSelectOnAClick) {
  const std::uint64_t second = editor()->model.draft->rules[1].row_id;
  const std::string id = fmt::format("acl-rule-3-{}", second);
  EXPECT_EQ(view_.w().text(id), "@team · Allows Speak");
  EXPECT_EQ(view_.w().text(fmt::format("acl-rule-3-{}", editor()->model.draft->rules[2].row_id)),
            "nine (#9) · Allows Text message");
  EXPECT_EQ(view_.w().find_all("editor").size(), 1u);
  ASSERT_TRUE(view_.w().click(id));
  view_.settle();
  EXPECT_EQ(editor()->selected_rule, second);

  // Another editor on screen: the old rows are not drawn.
  view_.update([](state::Desktop& d, Cx&) {
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->generation = kGen + 1;
  });
  EXPECT_FALSE(view_.w().find(id));
}

TEST_F(EditorElements, ACellCyclesOnAClickAndOpensItsPlacesOnARightClick) {
  const std::string cell = "acl-cell-3-0-0";
  ASSERT_TRUE(view_.w().click(cell));  // "Partly allowed" becomes allowed
  view_.settle();
  EXPECT_TRUE(editor()->changed);
  EXPECT_TRUE(menus_.empty());

  ASSERT_TRUE(view_.w().click(cell, std::nullopt, ui::MouseButton::Right));
  view_.settle();
  EXPECT_EQ(menus_, std::vector<std::uint8_t>{kAccessCellMenu});
  EXPECT_EQ(editor_view_->source_places, (std::vector<PermissionPlace>{{"Root", 2}}));
  // The place leads to the row that sets the value there.
  EXPECT_EQ(editor_view_->source_subject, (state::AccessHighlight{std::string("crew"), 0}));

  // Alt with a dirty draft: the unsaved-changes prompt first, the parent channel waiting.
  ui::Modifiers alt;
  // The left click at the start made the draft dirty, which is what brings up the prompt here.
  alt.alt = true;
  ASSERT_TRUE(view_.w().click(cell, std::nullopt, ui::MouseButton::Left, alt));
  view_.settle();
  ASSERT_TRUE(editor());
  EXPECT_TRUE(editor()->ui.leave_prompt);
  EXPECT_EQ(editor()->waiting_navigation,
            (state::WaitingNavigation{"alpha", 2, state::AccessHighlight{std::string("crew"), 0}}));
}

// A cell that Tab reaches shows where the keyboard is, as every other control does: by a ring
// inside its own box, which the next cell of the row, painted after it, cannot cover.
TEST_F(EditorElements, AFocusedCellDrawsTheFocusRingInsideItself) {
  // Looks for a quad whose border has the ring's colour, with its centre and side edges inside the
  // cell and nearly its width: in a cell 100 wide, a ring 98 to 100 wide counts.
  const auto ringed = [&] {
    const ui::Bounds cell = view_.w().find("acl-cell-3-0-0")->bounds;
    return std::ranges::any_of(view_.w().display_list().primitives, [&](const ui::Primitive& p) {
      const auto* q = std::get_if<ui::QuadPrim>(&p);
      return q && q->border_color == ui::kit::focus_ring_shadow().color &&
             cell.contains(q->bounds.center()) && q->bounds.left() >= cell.left() &&
             q->bounds.right() <= cell.right() && q->bounds.size.width >= cell.size.width - 2;
    });
  };
  // Without this check a border drawn in that colour at rest would pass for the ring.
  EXPECT_FALSE(ringed());
  ASSERT_TRUE(view_.focus("acl-cell-3-0-0"));
  view_.window().refresh();
  view_.settle();
  EXPECT_TRUE(ringed());
}

TEST_F(EditorElements, HelpMarksAndHeadingsExplainThemselves) {
  // The id ends in the bit as a decimal number: 0x8 gives 8.
  EXPECT_EQ(tooltip_of("acl-help-3-1-8"), "Talk in this channel.");
  EXPECT_EQ(tooltip_of("acl-column-3-1"), "Talk and whisper in the channel.");
  EXPECT_EQ(tooltip_of("acl-cell-help-3-0-0"),
            "Allowed by the parent channel. Right-click to show where it is set.");
  EXPECT_EQ(view_.w().text("acl-column-3-1"), "Speak");
  EXPECT_EQ(view_.w().find("acl-cell-3-0-0")->label, "Everyone · See & join: Partly, not set here");
}

}  // namespace
}  // namespace marvek::acl_editor

/*
 * Checks the cell and row texts against literal strings, then follows a right-click from the
 * stored places through the menu's rows to the navigation they start. The menu tests replace the
 * Desktop's menu call with a recorder, so they see what would open without drawing it. The view
 * belongs to the test and carries the places from the click to the row builder. The last test
 * derives the input flags repeatedly on one view, so each step starts from the flags the previous
 * one left.
 */
#include "acl_handlers/cells.hpp"

#include <gtest/gtest.h>

#include "acl_handlers/editor_fixture.hpp"
#include "actions/menu_actions.hpp"

namespace marvek::acl_editor {
namespace {

using namespace fixture;

TEST(AllowDenySummary, NamesTheTablesPermissionsOnBothSides) {
  struct Case {
    std::uint32_t allow, deny;
    std::string_view full, short_form;
  };
  // Each case is checked in both forms; they differ only where a side has more than three names.
  // 0x3E has five bits set, so two are named and 3 counted; 0x1E has four, so 2 are counted.
  for (const Case& c : {
           Case{0x4, 0, "Allows Enter", "Allows Enter"},
           Case{0x4 | 0x8, 0x200, "Allows Enter, Speak; denies Text message",
                "Allows Enter, Speak; denies Text message"},
           // Deny wins: Speak, granted and denied, is only denied.
           Case{0x0E, 0x08, "Allows Traverse, Enter; denies Speak",
                "Allows Traverse, Enter; denies Speak"},
           Case{0, 0x2 | 0x4 | 0x8, "Denies Traverse, Enter, Speak",
                "Denies Traverse, Enter, Speak"},
           // More than three names: the short form counts the rest.
           Case{0x3E, 0, "Allows Traverse, Enter, Speak, Mute/deafen, Move",
                "Allows Traverse, Enter and 3 more"},
           Case{0x1, 0x1E, "Allows Write ACL; denies Traverse, Enter, Speak, Mute/deafen",
                "Allows Write ACL; denies Traverse, Enter and 2 more"},
           Case{0x8, 0x8, "Denies Speak", "Denies Speak"},
           Case{0, 0, "Sets no permissions", "Sets no permissions"},
           Case{0x1000, 0, "Sets no permissions", "Sets no permissions"},  // no such permission
       }) {
    EXPECT_EQ(allow_deny_summary(c.allow, c.deny, false), c.full) << c.allow << " " << c.deny;
    EXPECT_EQ(allow_deny_summary(c.allow, c.deny, true), c.short_form) << c.allow << " " << c.deny;
  }
  // Unnamed bits are skipped before counting.
  EXPECT_EQ(summary_list(0x1000 | 0x2 | 0x4 | 0x8 | 0x10, 0, true, true),
            "Traverse, Enter and 2 more");
  // Three names are the most that the short form still writes out.
  EXPECT_EQ(summary_list(0x2 | 0x4 | 0x8, 0, true, true), "Traverse, Enter, Speak");
  EXPECT_EQ(summary_list(0x2, 0x2, false, true), "");
  EXPECT_EQ(summary_list(0x2, 0x2, false, false), "Traverse");
}

TEST(RuleRowText, MarksInheritedRulesAndNamesTheirTargets) {
  admin::AclSnapshot acl = three_rules();
  acl.acls.push_back(admin::group_rule("#s3cret", 0, 0x8));
  acl.acls.push_back(admin::user_rule(10, 0, 0));
  acl.acls[1].inherited = true;
  admin::AclDraft draft = admin::new_draft(acl);
  client::client::ServerEntry server;
  // Account 10 is listed without a name, so it is left out of the index and its row falls back to
  // "#10".
  server.registered_users =
      std::vector<session::proto::User>{{9, "nine", {}, {}}, {10, {}, {}, {}}};

  // Keeps a pointer to `server` and indexes at the first account lookup, here for row 2, so the
  // list has to be filled before that and then left alone.
  const AccountNames names(server);
  EXPECT_EQ(rule_row_text(draft, 0, names), "Everyone · Allows Enter");
  EXPECT_EQ(rule_row_text(draft, 1, names), "Inherited · @team · Allows Speak");
  EXPECT_EQ(rule_row_text(draft, 2, names), "nine (#9) · Allows Text message");
  EXPECT_EQ(rule_row_text(draft, 3, names), "Password holders (#s3cret) · Denies Speak");
  EXPECT_EQ(rule_row_text(draft, 4, names), "#10 · Sets no permissions");  // no name known
  // The rules list uses the short form.
  draft.rules[4].grant = 0x2 | 0x4 | 0x8 | 0x200;
  // Four names now, one above the limit, so the row shows two and counts two.
  EXPECT_EQ(rule_row_text(draft, 4, names), "#10 · Allows Traverse, Enter and 2 more");
  // The inherited rule stays in the draft with its masks; only its mark changes.
  draft.inherit_acls = false;
  EXPECT_EQ(rule_row_text(draft, 1, names), "Inactive inherited · @team · Allows Speak");
  // Both temporaries live until the end of the full expression, so the pointer inside AccountNames
  // is valid throughout the call.
  EXPECT_EQ(rule_row_text(draft, 2, AccountNames(client::client::ServerEntry{})),
            "#9 · Allows Text message");  // no account list loaded
}

class CellMenu : public AclHandlers {
 protected:
  void SetUp() override {
    // Has to come first: the Desktop whose menu call is replaced below is set up by the base.
    AclHandlers::SetUp();
    d().calls.open_target_menu = [this](state::Desktop&, std::size_t row, std::uint8_t kind,
                                        std::uint32_t, ui::Point at, auto&) {
      opened_.push_back({row, kind, at});
    };
  }
  void right_click() {
    with([&](auto& d, auto& cx) {
      access_cell_right_click(d, view_, {{"Root", 0}, {"Lobby", 4}}, ui::Point{30, 40}, cx,
                              state::AccessHighlight{std::uint32_t{9}, 1});
    });
  }
  struct Opened {
    std::size_t row;
    std::uint8_t kind;
    ui::Point at;
  };
  std::vector<Opened> opened_;
  EditorView view_;
};

// Takes the same two rows through three states of the editor: a changed draft, an unchanged one,
// and an editor that is detached or closed.
TEST_F(CellMenu, ARightClickOpensThePlacesAndARowLeavesBehindThePrompt) {
  right_click();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].kind, kAccessCellMenu);
  EXPECT_EQ(opened_[0].at.x, 30);
  // Built from the view alone, not from the recorded menu call, which carries no places.
  const auto rows =
      with([&](auto& d, auto&) { return desktop::menus::permission_source_rows(d, view_); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].label, "Lobby");
  EXPECT_EQ(rows[1].icon, "search");
  // Each place leads to its channel's editor with the cell's subject highlighted.
  EXPECT_EQ(rows[1].target,
            (state::WaitingNavigation{"alpha", 4, state::AccessHighlight{std::uint32_t{9}, 1}}));

  // A dirty draft asks first and keeps the place waiting.
  ed().changed = true;
  with([&](auto& d, auto& cx) { desktop::menus::go_to_permission_source(d, rows[1].target, cx); });
  ASSERT_TRUE(d().dialog);
  EXPECT_TRUE(ed().ui.leave_prompt);
  // While the prompt is up the target waits on the editor; only discarding hands it to the Desktop
  // and closes the dialog.
  EXPECT_EQ(ed().waiting_navigation, rows[1].target);
  with([&](auto& d, auto& cx) { leave_discard(d, kGen, cx); });
  EXPECT_FALSE(d().dialog);
  EXPECT_EQ(d().waiting_navigation, rows[1].target);

  // A clean editor leaves at once.
  open();
  // The rows were made for the earlier editor but still work, as each holds its whole target.
  with([&](auto& d, auto& cx) { desktop::menus::go_to_permission_source(d, rows[0].target, cx); });
  EXPECT_FALSE(d().dialog);
  EXPECT_EQ(d().waiting_navigation, rows[0].target);

  // A detached editor, or none, goes nowhere.
  open();
  // Still holds the target of the clean leave above; without the reset the last check would find
  // that one.
  d().waiting_navigation.reset();
  ed().detached = true;
  with([&](auto& d, auto& cx) { desktop::menus::go_to_permission_source(d, rows[0].target, cx); });
  EXPECT_TRUE(d().dialog);
  d().dialog.reset();
  with([&](auto& d, auto& cx) { desktop::menus::go_to_permission_source(d, rows[0].target, cx); });
  EXPECT_FALSE(d().waiting_navigation);
}

TEST_F(CellMenu, ACellWithNoPlaceOpensNothingAndForgetsTheLastPlaces) {
  right_click();
  // The second click has a subject but no places. It must replace the stored list all the same, or
  // the first cell's places would stay behind.
  with([&](auto& d, auto& cx) {
    access_cell_right_click(d, view_, {}, ui::Point{30, 40}, cx,
                            state::AccessHighlight{std::uint32_t{9}, 2});
  });
  EXPECT_EQ(opened_.size(), 1u);  // the first click's menu only
  EXPECT_TRUE(view_.source_places.empty());
}

TEST_F(CellMenu, NothingOpensOnceTheOriginIsGone) {
  // The editor's origin no longer matches the server, so the click returns at its first check and
  // the view is never written.
  d().client.servers[0].generation = 8;
  right_click();
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(view_.source_places.empty());
  EXPECT_TRUE(with([&](auto& d, auto&) {
                return desktop::menus::permission_source_rows(d, view_);
              }).empty());
}

TEST_F(AclHandlers, InputsFollowTheSelectionAndAreAllDisabledWhileBusy) {
  EditorView view;
  // Copies the flags in the inputs' index order; the first two are the rule target and the group
  // member.
  const auto disabled = [&] {
    std::array<bool, kEditorInputs> out{};
    for (std::size_t i = 0; i < kEditorInputs; ++i) out[i] = view.inputs[i].disabled;
    return out;
  };
  EXPECT_TRUE(sync_input_states(ed(), view));  // nothing selected: rule target and member off
  EXPECT_EQ(view.editor, kGen);
  EXPECT_EQ(disabled(), (std::array<bool, 4>{true, true, false, false}));
  EXPECT_FALSE(sync_input_states(ed(), view));  // unchanged: nothing touched

  // Rule 0 is a local rule, which the target input needs; an inherited one would leave it
  // disabled.
  with([&](auto& d, auto&) { select_rule(d, kGen, 0); });
  with([&](auto& d, auto&) { select_group(d, kGen, 1, group_row(1)); });
  EXPECT_TRUE(sync_input_states(ed(), view));
  EXPECT_EQ(disabled(), (std::array<bool, 4>{false, false, false, false}));

  // A pending query disables everything and ends the editing of the focused input.
  view.inputs[static_cast<std::size_t>(EditorInput::Password)].active = true;
  // Touches the model only and leaves the editor's `busy` alone, so the pending query by itself
  // has to disable the inputs.
  ASSERT_TRUE(admin::begin_request(ed().model, 99, admin::AclRequestMode::SaveCheck));
  EXPECT_TRUE(sync_input_states(ed(), view));
  EXPECT_EQ(disabled(), (std::array<bool, 4>{true, true, true, true}));
  EXPECT_FALSE(view.inputs[static_cast<std::size_t>(EditorInput::Password)].active);
  // One reason for disabling replaces another with no sync in between, so the derived flags stay
  // the same and the next sync reports no change.
  admin::abandon_pending_load(ed().model, 99);
  ed().detached = true;  // a detached editor edits nothing
  EXPECT_FALSE(sync_input_states(ed(), view));

  // All inputs are disabled at this point, so the first call changes the flag and the second finds
  // it already set.
  EXPECT_TRUE(set_input_enabled(view, EditorInput::GroupName, true));
  EXPECT_FALSE(set_input_enabled(view, EditorInput::GroupName, true));
}

}  // namespace
}  // namespace marvek::acl_editor

// The permissions editor's handlers against a real mumble-server: the root channel's ACL is
// loaded, a rule and a group with a member are added through the handlers, saved (save check,
// save and verify), and a fresh editor loads them back from the server; a member lookup asked
// for while the parent check's query is out, twice, resolves on the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "acl/open.hpp"
#include "acl/parents.hpp"
#include "acl_handlers/choices.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "acl_handlers/elements.hpp"
#include "acl_handlers/handlers.hpp"
#include "desktop/peer_fixture.hpp"
#include "servers/server_dialog.hpp"
#include "state/desktop.hpp"
#include "view/acl_editor/access_cells.hpp"

namespace marvek::desktop {
namespace {

constexpr std::string_view kSuperUserPassword = "peer-supw-acl";
using Cx = ui::Context<state::Desktop>;

class AclHandlersPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    open_desktop_window();
  }
  const state::AclEditor* editor() {
    if (!desktop().dialog) return nullptr;
    const auto* p = std::get_if<state::dialog::ChannelPermissions>(&desktop().dialog->kind);
    return p ? p->editor.get() : nullptr;
  }
  // Opens the editor of `generation` on `channel` (the root by default) and loads its ACL.
  void open_and_load(std::uint64_t generation, std::uint32_t channel = 0) {
    run([&](state::Desktop& d, Cx& cx) {
      auto editor = std::make_unique<state::AclEditor>();
      editor->generation = generation;
      editor->model.channel_id = channel;
      const auto& e = d.client.servers.at(0);
      d.dialog = state::Dialog{state::capture_origin(e),
                               state::dialog::ChannelPermissions{channel, std::move(editor)}};
      acl_editor::start_load(d, generation, acl_editor::LoadMode::Load, cx);
    });
    ASSERT_EQ(editor()->model.status, acl_editor::kLoading);
    ASSERT_TRUE(pump_until([&] { return editor() && editor()->model.draft && idle(); }))
        << editor()->model.status << server_->log();
  }
  bool idle() { return !state::pending_query(*editor()); }
  // Adds the server as SuperUser, confirms its certificate and waits for the connection.
  void connect_as_superuser() {
    add_server_as_superuser();
    ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
        << server_->log();
    run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
    ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();
  }
};

TEST_F(AclHandlersPeer, ARuleAndAGroupAddedThroughTheHandlersAreSavedOnTheServer) {
  ASSERT_NO_FATAL_FAILURE(connect_as_superuser());

  ASSERT_NO_FATAL_FAILURE(open_and_load(1));
  const std::size_t rules_before = editor()->model.draft->rules.size();
  run([](state::Desktop& d, Cx& cx) {
    acl_editor::add_rule(d, 1);
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    const std::uint64_t rule = *ed.selected_rule;
    acl_editor::set_rule_permission(d, 1, rule, core::admin::permission::kTextMessage, 0);
    ed.ui.rule_target_input = "auth";
    acl_editor::apply_rule_target_from_input(d, 1, rule, acl_editor::TargetMode::GroupExpression);
    ed.ui.group_name_input = "testers";
    acl_editor::add_group_from_input(d, 1);
    ed.ui.member_input = "#0";  // SuperUser's account
    acl_editor::resolve_account_input(d, 1, *ed.selected_group, acl_editor::kMemberSlot, cx);
    acl_editor::add_group_member_from_input(d, 1, *ed.selected_group, false);
    acl_editor::save(d, 1, cx);
  });
  ASSERT_TRUE(editor()->changed);
  ASSERT_EQ(editor()->model.status, acl_editor::kCheckingConflicts);
  ASSERT_TRUE(pump_until([&] { return idle() && !editor()->changed; }))
      << editor()->model.status << server_->log();
  EXPECT_FALSE(editor()->model.status_is_error) << editor()->model.status;

  // A new editor reads the server's ACL afresh.
  ASSERT_NO_FATAL_FAILURE(open_and_load(2));
  const auto& draft = *editor()->model.draft;
  ASSERT_EQ(draft.rules.size(), rules_before + 1);
  const auto added = std::find_if(draft.rules.begin(), draft.rules.end(), [](const auto& r) {
    return !r.inherited && r.group == "auth" && r.deny == core::admin::permission::kTextMessage;
  });
  EXPECT_NE(added, draft.rules.end());
  const auto group = std::find_if(draft.groups.begin(), draft.groups.end(),
                                  [](const auto& g) { return g.name == "testers"; });
  ASSERT_NE(group, draft.groups.end());
  EXPECT_EQ(group->add, (std::vector<std::uint32_t>{0}));
}

// This server (1.3) keeps no Listen bit: a "See & join" cell sets, saves and shows what it keeps.
TEST_F(AclHandlersPeer, AColumnSetOnAServerWithoutTheListenBitIsSavedAndShownAllowed) {
  ASSERT_NO_FATAL_FAILURE(connect_as_superuser());
  ASSERT_NO_FATAL_FAILURE(open_and_load(1));
  ASSERT_EQ(editor()->model.draft->base.held_permissions & core::admin::kListenPermission, 0u);
  const core::access::AclSubject admins = core::access::Group{"admin"};
  run([&](state::Desktop& d, Cx& cx) {
    acl_editor::access_cell_clicked(d, 1, acl_editor::AccessCell{admins, 0, {}, {}}, false);
    acl_editor::save(d, 1, cx);
  });
  ASSERT_TRUE(pump_until([&] { return idle() && !editor()->changed; }))
      << editor()->model.status << server_->log();
  EXPECT_FALSE(editor()->model.status_is_error) << editor()->model.status;

  ASSERT_NO_FATAL_FAILURE(open_and_load(2));
  const auto& draft = *editor()->model.draft;
  const auto rule = std::find_if(draft.rules.begin(), draft.rules.end(), [](const auto& r) {
    return !r.inherited && r.group == "admin" && (r.grant & 0x806u) == 0x6u;
  });
  EXPECT_NE(rule, draft.rules.end());
  const acl_editor::RowEvaluation row = acl_editor::evaluate_row(draft, 0, admins, nullptr);
  EXPECT_EQ(
      acl_editor::effective_state(row.bits, acl_editor::kAccessKindColumns[0].mask & row.held),
      acl_editor::EffectiveState::Allowed);
}

TEST_F(AclHandlersPeer, AReloadDropsTheRowsAddedThroughAddSomeone) {
  ASSERT_NO_FATAL_FAILURE(connect_as_superuser());
  ASSERT_NO_FATAL_FAILURE(open_and_load(1));
  const auto added = [&] {
    std::size_t n = 0;
    run([&](state::Desktop&, Cx& cx) { n = acl_editor::editor_record(cx.app())->subjects.size(); });
    return n;
  };
  run([](state::Desktop& d, Cx& cx) {
    acl_editor::on_subject_added(d, *acl_editor::editor_record(cx.app()), 1, "group:admin", cx);
  });
  ASSERT_EQ(added(), 1u);
  run([](state::Desktop& d, Cx& cx) { acl_editor::reload(d, 1, cx); });
  ASSERT_TRUE(pump_until([&] { return idle(); })) << editor()->model.status << server_->log();
  EXPECT_FALSE(editor()->model.status_is_error) << editor()->model.status;
  EXPECT_EQ(added(), 0u);
}

// The server refuses an account lookup while an ACL query of the connection is unanswered, and
// runs one lookup at a time. Pressed twice while the check asks for the root's list, "Resolve
// member" waits for that list, and the second press is the one resolved.
TEST_F(AclHandlersPeer, ResolvingWhileTheCheckReadsAParentAndPressingTwiceResolvesTheLastPress) {
  ASSERT_NO_FATAL_FAILURE(connect_as_superuser());
  run([](state::Desktop& d, Cx& cx) {
    acl_editor::create_channel(d, state::capture_origin(d.client.servers.at(0)), 0, false,
                               core::admin::AccessMode::Open, "Lobby", "", cx);
  });
  std::optional<std::uint32_t> lobby;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& c : entry().conversations) {
      if (c.target.kind == client::client::ConversationTarget::Kind::Channel &&
          c.title == "Lobby") {
        lobby = c.target.id;
      }
    }
    return lobby.has_value();
  })) << server_->log();
  ASSERT_NO_FATAL_FAILURE(open_and_load(3, *lobby));

  run([](state::Desktop& d, Cx& cx) {
    acl_editor::parents::install_parent_check(d.calls);
    acl_editor::install_account_lookups(d.calls);
    acl_editor::parents::advance_subchannel_check(d, 3);  // asks for the root's list
    ASSERT_TRUE(acl_editor::parents::check_state(3).pending);
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    ed.ui.group_name_input = "testers";
    acl_editor::add_group_from_input(d, 3);
    ed.ui.member_input = "SuperUser";
    acl_editor::resolve_account_input(d, 3, *ed.selected_group, acl_editor::kMemberSlot, cx);
    acl_editor::resolve_account_input(d, 3, *ed.selected_group, acl_editor::kMemberSlot, cx);
  });
  ASSERT_EQ(editor()->model.status, acl_editor::kResolving);
  ASSERT_TRUE(pump_until([&] { return !editor()->pending_lookup; }))
      << editor()->model.status << server_->log();
  EXPECT_EQ(editor()->model.status,
            "Resolved SuperUser (#0). Apply explicitly to the selected rule or group.");
  EXPECT_EQ(acl_editor::resolved_account_for_input(*editor(), acl_editor::kMemberSlot), 0u);
  // The check went on with what it had asked for.
  ASSERT_TRUE(pump_until([] { return acl_editor::parents::check_state(3).parents_complete; }))
      << acl_editor::parents::check_state(3).error.value_or("") << server_->log();
  EXPECT_FALSE(acl_editor::parents::check_state(3).error);
}

}  // namespace
}  // namespace marvek::desktop

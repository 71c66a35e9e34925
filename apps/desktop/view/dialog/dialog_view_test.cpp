/*
 * Drives the dialog frame and its bodies in headless windows. A test adds a server entry to the
 * Desktop, sets a dialog on it or opens a window around one list body, then reads element texts,
 * clicks elements by id and looks at the commands handed to the session. State written straight
 * into the Desktop sends no notice of its own, so such tests refresh and then settle or draw
 * before they look again. Sent commands are first awaited with taken_reach, and the lists that
 * taken returns are cumulative. One plain test covers the text formatters without a window.
 */
#include "view/dialog/dialog_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acl_handlers/editor_inputs.hpp"
#include "acl_handlers/editor_view.hpp"
#include "acl_handlers/picker.hpp"
#include "session/connection/commands.hpp"
#include "state/dialogs.hpp"
#include "view/dialog/layer_fixture.hpp"
#include "view/dialog/lists.hpp"
#include "view/menus/menu_layer.hpp"

namespace marvek::desktop::dialogs {
namespace {

namespace cmd = session::connection::command;
using Cx = ui::Context<state::Desktop>;

// Stored as the peer's identity and used as the index into contact_identities; that match joins
// the person shown to the contact's state.
const state::IdentityKey kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class DialogView : public desktop::testing::LayerFixture {
 protected:
  // Takes the connection as it is at the call, so the entry must be added first and a change to it
  // afterwards can make the origin stale.
  state::ActionOrigin origin_of(const client::client::ServerEntry& e) {
    return state::capture_origin(e);
  }
  // Takes the dialog by value and moves it in, as the permissions kind owns its editor through a
  // unique_ptr. It overwrites a dialog already open without going through its close button, and
  // settles so the caller can query the new frame at once.
  void open(state::Dialog dialog) {
    run([&](state::Desktop& d, Cx&) { d.dialog = std::move(dialog); });
    settle();
  }
};

TEST_F(DialogView, ThePermissionsFrameClosesOnlyForTheEditorItDrew) {
  auto& entry = add(uid('a'));
  channel(entry, 4, 0, "Lobby");
  // Both editors carry unsaved changes, so the detached flag alone decides between asking and
  // closing.
  auto dirty = [&](std::uint64_t generation, bool detached) {
    auto editor = std::make_unique<state::AclEditor>();
    editor->generation = generation;
    editor->changed = true;
    editor->detached = detached;
    return state::Dialog{origin_of(entry), state::dialog::ChannelPermissions{4, std::move(editor)}};
  };
  open(dirty(7, false));
  EXPECT_EQ(w().text("panel-title"), "Permissions \u00b7 Lobby");
  // The number in the button's id is the editor's generation, so this finds the button only while
  // editor 7 is the one drawn.
  ASSERT_TRUE(w().click("panel-close", 7));
  settle();
  // Unsaved and attached: the question shows instead.
  ASSERT_TRUE(desktop().dialog);
  // The wish to leave is kept as a mark in the app's open surfaces, while the dialog itself stays
  // set in the Desktop.
  EXPECT_TRUE(menus::open_surfaces(h_.app()).editor_marks.leave_requested);

  // A close button drawn for an earlier editor does nothing; the detached one closes at once.
  const auto stale_button = w().find("panel-close", 7);
  ASSERT_TRUE(stale_button);
  open(dirty(8, true));
  // Presses at the remembered place of the old button: after the second open() its id, with
  // generation 7, is no longer drawn.
  w().mouse_down(stale_button->bounds.center());
  EXPECT_FALSE(w().find("panel-close", 7));
  ASSERT_TRUE(w().click("panel-close", 8));
  settle();
  EXPECT_FALSE(desktop().dialog);
  EXPECT_FALSE(w().find("panel"));
}

TEST_F(DialogView, TheProfileShowsOneIdentityButtonByStateAndSendsForTheShownPerson) {
  auto& entry = add(uid('a'));
  entry.users[7] = client::client::UserRecord{};
  entry.users[7].name = "bob";
  entry.users[7].session = 7;
  // Differs from the session number 7 so that a command sent with the registration id instead
  // would show up in the checks below.
  entry.users[7].registered_id = 42;
  auto& trust = desktop().server_trust[entry.id];
  // Peers are indexed by session and contacts by key: session 7 leads to kKey, and kKey to the
  // Verified state.
  trust.peer_identities[7] = state::PeerIdentity{"bob", kKey};
  trust.contact_identities[kKey].state = state::ContactIdentity::State::Verified;
  open(state::Dialog{origin_of(entry), state::dialog::UserInfo{0, 7}});
  EXPECT_EQ(w().text("panel-title"), "Profile");
  EXPECT_EQ(w().text("kt-status"), "Verified");
  EXPECT_FALSE(w().find("kt-verify"));
  ASSERT_TRUE(w().click("kt-unverify"));
  ASSERT_TRUE(w().click("refresh-stats"));
  ASSERT_TRUE(taken_reach<cmd::IdentityRequest>(1));
  ASSERT_TRUE(taken_reach<cmd::RequestUserStats>(1));
  const auto sent = taken<cmd::IdentityRequest>();
  ASSERT_EQ(sent.size(), 1u);
  // The click on "kt-unverify" is what has to produce this kind.
  EXPECT_EQ(sent[0].second.request.kind, 3u);
  // Statistics are asked for by session, 7, and not by the registration id, 42.
  EXPECT_EQ(taken<cmd::RequestUserStats>()[0].second.session, 7u);

  // Changes the same contact in place while the dialog stays open; the refresh below redraws it,
  // and the offered button must follow the new state.
  desktop().server_trust[entry.id].contact_identities[kKey].state =
      state::ContactIdentity::State::Changed;
  window().refresh();
  settle();
  EXPECT_EQ(w().text("kt-status"), "Identity changed");
  EXPECT_TRUE(w().find("kt-accept"));
  EXPECT_FALSE(w().find("kt-unverify"));

  // The person left: the profile is not drawn any more.
  desktop().client.servers[0].users.erase(7);
  window().refresh();
  settle();
  EXPECT_FALSE(w().find("panel-frame"));
}

TEST_F(DialogView, TheIdentityAlarmShowsItsServerAndIsAcknowledged) {
  auto& entry = add(uid('a'));
  desktop().server_trust[entry.id].alarm_reason = "Your key changed.";
  // The alarm is opened with an empty origin and is still drawn: unlike the profile, it does not
  // depend on a captured connection.
  open(state::Dialog{{}, state::dialog::IdentityAlarm{0}});
  EXPECT_EQ(w().text("panel-title"), "Your identity on " + entry.name);
  EXPECT_EQ(w().text("kt-alarm-reason"), "Your key changed.");
  ASSERT_TRUE(w().click("kt-alarm-acknowledge"));
  settle();
  EXPECT_FALSE(desktop().dialog);
  // Acknowledging has two effects, closing the dialog and clearing the stored reason under the
  // server's id.
  EXPECT_FALSE(desktop().server_trust[uid('a')].alarm_reason);
}

TEST(DialogLists, DurationsAndBanDetails) {
  // Units are cut off, not rounded: 3599 s is 59 whole minutes, and 7260 s is 2 × 3600 + 60, so 2
  // h 1 min. From one hour on the minutes are written even when they are 0.
  const std::vector<std::pair<std::uint32_t, std::string>> durations{
      {59, "59 s"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1 h 0 min"}, {7260, "2 h 1 min"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(format_duration(seconds), text);
  session::proto::BanEntry ban;
  ban.name = "a";
  // A reason that is set but empty still takes its place between the separators, hence the two
  // dots in a row below; a part that is not set takes its separator away with it.
  ban.reason = "";
  ban.start = "b";
  EXPECT_EQ(ban_detail_text(ban), "a \u00b7  \u00b7 b");
  // A duration of 0 adds no text, just like one that is not set.
  ban.duration = 0;
  EXPECT_EQ(ban_detail_text(ban), "a \u00b7  \u00b7 b");
  ban.duration = 90;
  ban.name.reset();
  // Without the name the text begins with the empty reason, then the start; 90 s is cut to 1 min.
  EXPECT_EQ(ban_detail_text(ban), " \u00b7 b \u00b7 for 1 min");
}

// The two list bodies in a window of their own, over the fixture's Desktop, with the origin of
// the connection they were opened on (as a dialog keeps it).
struct ListsView {
  // Must still be alive at each render, which dereferences upgrade() without a check.
  ui::WeakEntity<state::Desktop> desktop;
  bool bans = false;
  // Fixed when the window opens, while the entry is read anew at each render. A later change of
  // generation therefore leaves the rows drawn but their origin out of date.
  state::ActionOrigin origin;
  ui::AnyElement render(ui::Window& window, ui::Context<ListsView>& cx) {
    const state::Desktop& d = desktop.upgrade()->read(cx.app());
    // Needs at least one server in the list, so tests add an entry before they open the window.
    const auto& e = d.client.servers.front();
    return ui::div("lists").size_full().child(
        bans ? ban_list_body(e, origin, window, desktop)
             : registered_users_body(e, origin, window, desktop));
  }
};

class DialogListsView : public DialogView {
 protected:
  // The origin is captured while the window is being built, so whatever a test does to the entry
  // afterwards counts as a change since opening.
  ui::HeadlessWindow open_lists(bool bans) {
    return h_.open_window<ListsView>({800, 600}, [&](ui::Window&, ui::App& app) {
      return app.new_entity<ListsView>([&](ui::Context<ListsView>&) {
        const auto& e = desktop().client.servers.front();
        return ListsView{desktop_.downgrade(), bans, state::capture_origin(e)};
      });
    });
  }
  // Registered users #0 to #{n-1}, named "user0" on.
  static std::vector<session::proto::User> numbered_users(std::uint32_t n) {
    std::vector<session::proto::User> list(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      list[i].user_id = i;
      list[i].name = "user" + std::to_string(i);
    }
    return list;
  }
};

TEST_F(DialogListsView, UnregisterAndUnbanSendTheChangeForTheRow) {
  auto& entry = add(uid('a'));
  ui::HeadlessWindow users = open_lists(false);
  // The list is an optional: not set means it has not arrived and reads as loading, which differs
  // from a list that is there and empty.
  EXPECT_EQ(users.text("loading"), "Loading\u2026");
  session::proto::User root, bob;
  root.user_id = 0;
  root.name = "root";
  bob.user_id = 42;
  bob.name = "bob";
  bob.last_seen = "yesterday";
  entry.registered_users = std::vector{root, bob};
  users.window().refresh();
  users.draw();
  // The number in a row's id is its position, not the user's id: row 1 holds user 42.
  EXPECT_EQ(users.text("user-id", 1), "#42");
  EXPECT_EQ(users.text("last-seen", 1), "yesterday");
  // Row 0 is user 0, who is listed but gets no button to unregister.
  EXPECT_FALSE(users.find("unregister", 0));
  // The row button is a plain text button: filled in the panel colour, no outline.
  ui::set_light_theme(true);
  users.window().refresh();
  const auto button = users.find("unregister", 1);
  ASSERT_TRUE(button);
  bool plain = false;
  // Looks for a filled quad with exactly the button's bounds; the light theme was set first so
  // that the expected panel colour is known to be white.
  for (const ui::Primitive& p : users.display_list().primitives) {
    const auto* q = std::get_if<ui::QuadPrim>(&p);
    plain |= q != nullptr && q->bounds == button->bounds && q->background == ui::rgb(255, 255, 255);
  }
  EXPECT_TRUE(plain);
  ASSERT_TRUE(users.click("unregister", 1));
  ASSERT_TRUE(taken_reach<cmd::UpdateRegisteredUsers>(1));
  const auto edits = taken<cmd::UpdateRegisteredUsers>()[0].second.edits;
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].user_id, 42u);
  // An edit that carries an id and no name is what unregisters the user.
  EXPECT_FALSE(edits[0].name);
  // The local list drops the row as well, leaving just user 0.
  EXPECT_EQ(desktop().client.servers[0].registered_users->size(), 1u);

  ui::HeadlessWindow bans = open_lists(true);
  EXPECT_EQ(bans.text("loading"), "Loading\u2026");
  // Creates a list that is present but empty, which turns the loading text into "No bans."
  desktop().client.servers[0].ban_list.emplace();
  bans.window().refresh();
  bans.draw();
  EXPECT_EQ(bans.text("no-bans"), "No bans.");
  session::proto::BanEntry ban;
  ban.address = Bytes(16, 0);
  // All 128 bits of the 16-byte address count, so the ban covers a single address.
  ban.mask = 128;
  ban.name = "eve";
  desktop().client.servers[0].ban_list->push_back(ban);
  bans.window().refresh();
  bans.draw();
  // Reason, start and duration are not set, so the name stands alone without separators.
  EXPECT_EQ(bans.text("ban-detail", 0), "eve");
  ASSERT_TRUE(bans.click("unban", 0));
  ASSERT_TRUE(taken_reach<cmd::UpdateBanList>(1));
  // Unbanning sends the whole list that remains, here none, whereas unregistering sends just the
  // edit for one user.
  EXPECT_TRUE(taken<cmd::UpdateBanList>()[0].second.bans.empty());

  // A reconnected server: the rows' buttons send nothing.
  ++desktop().client.servers[0].generation;
  desktop().client.servers[0].ban_list->push_back(ban);
  const auto stale = bans.find("unban", 0);
  ASSERT_TRUE(stale);
  bans.click("unban", 0);
  h_.run_until_parked();
  // Still the one command from the first click, as taken keeps earlier ones; the run before it
  // gives a second command the chance to arrive.
  EXPECT_EQ(taken<cmd::UpdateBanList>().size(), 1u);
}

// Enter held on a row's button removes that row only: its repeats reach the button that takes
// the row's place.
TEST_F(DialogListsView, AHeldEnterUnregistersOneUser) {
  auto& entry = add(uid('a'));
  ui::HeadlessWindow users = open_lists(false);
  entry.registered_users = numbered_users(4);
  // Inspection has to be on before the draw, since the loop below reads the focus ids of the drawn
  // elements from it.
  users.window().set_inspection(true);
  users.window().refresh();
  users.draw();
  bool focused = false;
  for (const ui::InspectedElement& e : users.window().inspected()) {
    // Skips elements without a focus id; user ids equal row positions in this list, so row 1 is
    // user 1.
    if (e.id.name() == "unregister" && e.id.number() == 1u && e.focus != 0)
      focused = users.window().focus_id(e.focus);
  }
  ASSERT_TRUE(focused);
  const auto enter = *ui::Keystroke::parse("enter");
  // The flag tells a first press (false) from a repeat of a held key (true).
  users.window().dispatch_event(ui::KeyDownEvent{enter, false});
  for (int i = 0; i < 3; ++i) {
    // Drawing between the repeats puts user 2 into row 1, so the next repeat meets a live button
    // for another user.
    users.window().refresh();
    users.draw();
    users.window().dispatch_event(ui::KeyDownEvent{enter, true});
  }
  // The local list loses a row only once its command was handed on: one row, one command.
  EXPECT_EQ(desktop().client.servers[0].registered_users->size(), 3u);
  ASSERT_TRUE(taken_reach<cmd::UpdateRegisteredUsers>(1));
  EXPECT_EQ(taken<cmd::UpdateRegisteredUsers>()[0].second.edits.at(0).user_id, 1u);
}

// A double click on a row's button removes that row only: its second click lands on the button
// of the row that takes its place.
TEST_F(DialogListsView, ADoubleClickUnregistersOneUser) {
  auto& entry = add(uid('a'));
  ui::HeadlessWindow users = open_lists(false);
  entry.registered_users = numbered_users(4);
  users.window().refresh();
  users.draw();
  ASSERT_TRUE(users.click("unregister", 1));
  users.window().refresh();
  users.draw();
  // The last argument is the click count: 2 marks this as the second half of a double click, now
  // over user 2 after the redraw.
  ASSERT_TRUE(users.click("unregister", 1, ui::MouseButton::Left, {}, 2));
  // Lets a command sent by mistake arrive before the commands are counted.
  h_.run_until_parked();
  EXPECT_EQ(desktop().client.servers[0].registered_users->size(), 3u);
  ASSERT_TRUE(taken_reach<cmd::UpdateRegisteredUsers>(1));
  EXPECT_EQ(taken<cmd::UpdateRegisteredUsers>().size(), 1u);
  EXPECT_EQ(taken<cmd::UpdateRegisteredUsers>()[0].second.edits.at(0).user_id, 1u);
}

TEST_F(DialogView, ARemovedChannelDetachesItsPermissionsEditorOnALiveConnection) {
  auto& entry = add(uid('a'));
  channel(entry, 4, 0, "Lobby");
  auto editor = std::make_unique<state::AclEditor>();
  editor->generation = 3;
  editor->model.status = "Loaded.";
  open(state::Dialog{origin_of(entry), state::dialog::ChannelPermissions{4, std::move(editor)}});
  EXPECT_EQ(w().text("panel-title"), "Permissions \u00b7 Lobby");

  // Removed as the model removes it, while the connection stays.
  run([](state::Desktop& d, Cx& cx) {
    std::erase_if(d.client.servers[0].conversations, [](const auto& c) {
      return c.target.kind == client::client::ConversationTarget::Kind::Channel && c.target.id == 4;
    });
    // Erasing the conversation by hand bypasses the usual event handling, so the check that
    // detaches the editor has to be called here.
    state::revalidate_dialog_origin(d);
    cx.notify();
  });
  settle();
  // The dialog stays open with its draft instead of being closed like a profile whose person left.
  ASSERT_TRUE(desktop().dialog);
  EXPECT_TRUE(w().text("panel-title").starts_with("Retained permissions"));
  EXPECT_FALSE(w().find("acl-save-3"));
  EXPECT_TRUE(w().text("acl-stale").starts_with("The original connection or channel changed."));
}

// The dialog scrolls to a text field that takes the focus below what shows, as it does to its
// buttons: Tab went to fields out of sight.
TEST_F(DialogView, APermissionsFieldFocusedBelowTheViewIsScrolledTo) {
  auto& entry = add(uid('a'));
  channel(entry, 4, 0, "Lobby");
  core::admin::AclSnapshot acl;
  acl.channel_id = 4;
  // Twelve rules make the body taller than what the panel shows, which pushes the group name field
  // below the edge.
  for (std::uint32_t id = 1; id <= 12; ++id) acl.acls.push_back(core::admin::user_rule(id, 0x8, 0));
  auto editor = std::make_unique<state::AclEditor>();
  editor->generation = 9;
  editor->model.draft = core::admin::new_draft(acl);
  open(state::Dialog{origin_of(entry), state::dialog::ChannelPermissions{4, std::move(editor)}});
  // The editor's inputs are looked up after open(), once the dialog has been drawn.
  const auto field = acl_editor::editor_record(h_.app())
                         ->fields[static_cast<std::size_t>(acl_editor::EditorInput::GroupName)];
  ASSERT_TRUE(field);
  const auto body = w().find("panel");
  const auto before = w().find("acl-group-name-field");
  ASSERT_TRUE(body && before);
  // Without this the test would prove nothing: a field already in view needs no scrolling.
  ASSERT_GT(before->bounds.bottom(), body->bounds.bottom());
  window().focus(field.read(h_.app()).focus_handle());
  window().refresh();
  settle();
  const auto after = w().find("acl-group-name-field");
  ASSERT_TRUE(after);
  // Half a pixel is allowed for rounding at both edges.
  EXPECT_LE(after->bounds.bottom(), body->bounds.bottom() + 0.5f);
  EXPECT_GE(after->bounds.top(), body->bounds.top() - 0.5f);
  // A picker's field, with the list it opens.
  const auto& picker = acl_editor::editor_record(h_.app())->pickers[acl_editor::kCheckPicker];
  ASSERT_TRUE(picker.query_input);
  const auto unseen = w().find("acl-check-9");
  ASSERT_TRUE(unseen);
  // Either side will do, as the scroll to the group name may have moved past the picker.
  ASSERT_TRUE(unseen->bounds.top() < body->bounds.top() ||
              unseen->bounds.bottom() > body->bounds.bottom());
  window().focus(picker.query_input.read(h_.app()).focus_handle());
  window().refresh();
  settle();
  const auto check = w().find("acl-check-9");
  ASSERT_TRUE(check);
  EXPECT_LE(check->bounds.bottom(), body->bounds.bottom() + 0.5f);
  EXPECT_GE(check->bounds.top(), body->bounds.top() - 0.5f);
}

TEST_F(DialogView, APermissionsDialogOffItsOriginShowsTheRetainedDraftReadOnly) {
  auto& entry = add(uid('a'));
  channel(entry, 4, 0, "Lobby");
  core::admin::AclSnapshot acl;
  acl.channel_id = 4;
  acl.acls = {core::admin::user_rule(42, 0x8, 0), core::admin::group_rule("all", 0x4, 0)};
  acl.acls[0].inherited = true;
  core::admin::AclGroup team;
  team.name = "team";
  team.add = {1, 2};
  team.inherit = false;
  team.inheritable = false;
  acl.groups = {team};
  auto editor = std::make_unique<state::AclEditor>();
  editor->generation = 9;
  editor->model.draft = core::admin::new_draft(acl);
  editor->model.status = "Loaded.";
  // Longer than the 512 characters that the retained view shows of this field.
  editor->ui.rule_target_input = std::string(600, 'x');
  // Read now, because the editor is moved into the dialog next; the draft gave the row this id.
  const std::uint64_t inherited_row = editor->model.draft->rules[0].row_id;
  open(state::Dialog{origin_of(entry), state::dialog::ChannelPermissions{4, std::move(editor)}});
  // Live: the editor's own body.
  EXPECT_EQ(w().text("panel-title"), "Permissions \u00b7 Lobby");
  EXPECT_TRUE(w().find("acl-save-9"));
  EXPECT_FALSE(w().find("acl-stale"));

  run([&](state::Desktop& d, Cx& cx) {
    // The connection the editor was opened on is gone.
    d.client.servers[0].connection = client::client::ServerEntry::Connection::Disconnected;
    // Sets the flag directly, without the origin check, so the editor's own status "Loaded." is
    // still the text shown below.
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->detached = true;
    cx.notify();
  });
  settle();
  // The title names the channel by its id, although its conversation is still in the entry.
  EXPECT_EQ(w().text("panel-title"), "Retained permissions \u00b7 channel 4");
  EXPECT_FALSE(w().find("acl-save-9"));
  EXPECT_EQ(w().text("acl-stale"), "Loaded.");
  EXPECT_EQ(w().text("acl-stale-dirty"), "Original snapshot retained \u00b7 read-only");
  EXPECT_EQ(w().text("acl-stale-inherit"), "Inherits the parent channel's permissions");
  EXPECT_EQ(w().text("acl-stale-rules-title"), "Advanced rules \u00b7 2");
  // The target field belongs to a rule's details, which appear after the rule is clicked.
  EXPECT_FALSE(w().find("acl-stale-target-field"));
  // The id is built from the editor's generation, the row's id in the draft and its position, here
  // 0.
  const std::string rule = fmt::format("acl-inspect-row-9-rules-{}-0", inherited_row);
  EXPECT_EQ(w().text(rule), "Inherited \u00b7 #42 \u00b7 Allows Speak");
  ASSERT_TRUE(w().click(rule));
  settle();
  EXPECT_EQ(w().text("acl-stale-rule-detail"),
            "Inherited \u00b7 Applies here and in subchannels \u00b7 Allows Speak");
  // The first 512 characters of the target field.
  EXPECT_EQ(w().text("acl-stale-target-field"), "Retained target field: " + std::string(512, 'x'));

  const auto& draft =
      *std::get<state::dialog::ChannelPermissions>(desktop().dialog->kind).editor->model.draft;
  ASSERT_TRUE(w().click(fmt::format("acl-inspect-row-9-groups-{}-0", draft.groups[0].row_id)));
  settle();
  // Follows the group's two flags: inherit false gives "ignores the parent's members", inheritable
  // false gives "this channel only".
  EXPECT_EQ(
      w().text("acl-stale-group-flags"),
      "@team \u00b7 defined here \u00b7 ignores the parent's members \u00b7 this channel only");
  EXPECT_EQ(w().text("acl-stale-member-title-0"), "Local members \u00b7 2");
  // Section 0, user 2, position 1: the second of the members {1, 2}.
  EXPECT_EQ(w().text("acl-inspect-row-9-members-0-2-1"), "#2");
  EXPECT_FALSE(w().find("acl-set-password-9"));
}

}  // namespace
}  // namespace marvek::desktop::dialogs

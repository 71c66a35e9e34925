/*
 * Checks the context menu layer mostly from the outside: a test records what an opener would
 * record in the desktop state, lets the window settle, then finds, clicks or presses keys on the
 * drawn elements and reads back the state. The recorded target and the `menu_request` flag go in
 * together, and settling turns them into a numbered request in `open_surfaces`. That number is
 * part of the row ids, so a test looks the ids up through `item_id` while the menu is open.
 * Closing shows in three places, the request, the flag and the drawn layer, and the tests check
 * those that matter to them.
 */
#include "view/menus/menu_layer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "handlers/menus.hpp"
#include "testing/origins.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::menus {
namespace {

using view::testing::TestDesktop;

// The action ids, "volume" for a volume row and "-" for a separator.
std::vector<std::string> layer_ids(const std::vector<MenuItem>& items) {
  // Keeps the order of the rows, so an expected list checks order as well as presence. A variant
  // holds one alternative at a time, so an item adds at most one entry; an item of another type
  // than these three adds none and would go unnoticed in a comparison.
  std::vector<std::string> out;
  for (const MenuItem& i : items) {
    if (const auto* a = std::get_if<item::Action>(&i)) out.push_back(a->id);
    if (std::holds_alternative<item::Volume>(i)) out.push_back("volume");
    if (std::holds_alternative<item::Separator>(i)) out.push_back("-");
  }
  return out;
}

// Plays the opener of a message row: context and menu record are written in one update together
// with the flag, so the layer never sees a request without its target. The context has text and a
// link but no selection, which gives the rows "copy-link" and "copy-message". Pass another
// `message` to get another target.
void open_message_menu(TestDesktop& t, ui::Point at, std::uint64_t message = 7) {
  t.update([&](state::Desktop& d, auto&) {
    d.messages.menu_context =
        view::MessageMenuContext{"hello there", std::nullopt, "https://example.org/a", message};
    d.messages.menu = view::MessageMenu{6, 0, at};
    d.root_view.layers.menu_request = true;
  });
  t.settle();
}

// A connected entry needs more than the connection value: the session in `own_session` must also
// belong to one of the users, here `users[1]` with session 1, or the entry has no own user. A
// disconnected entry keeps what `testing::server` gave it.
client::client::ServerEntry menu_server(std::string id, bool connected) {
  client::client::ServerEntry s = view::testing::server(std::move(id));
  s.connection = connected ? client::client::ServerEntry::Connection::Connected
                           : client::client::ServerEntry::Connection::Disconnected;
  if (connected) {
    s.own_session = 1;
    s.users[1].session = 1;
    s.users[1].stamp = 101;
  }
  return s;
}

// Reads the number of the menu open right now, and dereferences it without a check. Call it only
// while a menu is open, and again after each new opening: an id kept from an earlier menu carries
// the old number and matches no row.
std::string item_id(TestDesktop& t, std::string_view item) {
  return fmt::format("menu-item:{}:{}", open_surfaces(t.h().app()).menu->id, item);
}

// Feeds the row builder directly, without a window, so that only the context decides the rows.
// Each source adds its own row: a link, a selection that is not empty, and a text that is not
// empty.
TEST(ContextMenuLayer, MessageMenuRowsFollowTheContext) {
  struct Case {
    std::string text;
    std::optional<std::string> selection;
    std::optional<std::string> link;
    std::vector<std::string> rows;
  };
  // The second case has all three sources and so fixes their order: link, selection, whole
  // message. In the last one the empty text drops "copy-message" although the link still gives a
  // row.
  const std::vector<Case> cases = {
      {"hi", std::nullopt, std::nullopt, {"copy-message"}},
      {"hi", "h", "https://a.example", {"copy-link", "copy-selection", "copy-message"}},
      {"", "", std::nullopt, {}},  // an empty selection copies nothing
      {"", std::nullopt, "https://a.example", {"copy-link"}},
  };
  const state::Desktop d;  // no selected conversation: no edit rows
  for (const Case& c : cases) {
    EXPECT_EQ(layer_ids(message_menu_items(d, {c.text, c.selection, c.link, 1})), c.rows) << c.text;
  }
}

// Two messages that differ in ownership stand in the selected conversation, so the rows for
// editing can only come from the model's answer for the message itself. The second half follows
// the edit row through to the composer.
TEST(ContextMenuLayer, TheOwnSettledMessageOffersEditAndDelete) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry e = menu_server("alpha", true);
    e.history = true;
    e.capabilities = {"history/1"};
    e.own_session = 1;
    e.users[1].session = 1;
    e.users[1].name = "me";
    e.users[1].registered_id = 7;
    e.conversations[0].server_conversation_id = client::client::ConversationId{1, 2, 3};
    // The row has two numbers, and the menu context names it by `local_id`: the test asks for 900,
    // not for 42. The edit state later holds 900 as well.
    client::timeline::MessageRow row;
    row.message_id = 42;
    row.text = "original";
    row.own = true;
    row.local_id = 900;
    e.conversations[0].rows.push_back(row);
    // `push_back` stored a copy, so the same variable can be changed and stored again as the
    // second message.
    row.own = false;  // someone else's, and no moderator deletes here
    row.message_id = 43;
    row.local_id = 901;
    e.conversations[0].rows.push_back(row);
    d.client.servers.push_back(std::move(e));
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 0;
  });
  const auto rows = [&](std::uint64_t id) {
    std::vector<std::string> out;
    for (const MenuItem& i :
         message_menu_items(t.read(), {"original", std::nullopt, std::nullopt, id})) {
      if (const auto* a = std::get_if<item::Action>(&i)) out.push_back(a->id);
      if (std::holds_alternative<item::Separator>(i)) out.push_back("-");
    }
    return out;
  };
  EXPECT_EQ(rows(900),
            (std::vector<std::string>{"copy-message", "-", "edit-message", "delete-message"}));
  EXPECT_EQ(rows(901), (std::vector<std::string>{"copy-message"}));

  open_message_menu(t, {200, 150}, 900);
  // `open_message_menu` records "hello there" as the text; this makes the open menu's context
  // agree with the stored message before its row is clicked.
  t.update([](state::Desktop& d, auto&) { d.messages.menu_context->message_text = "original"; });
  t.settle();
  ASSERT_TRUE(t.w().click(item_id(t, "edit-message")));
  t.settle();
  ASSERT_TRUE(t.read().editing);
  EXPECT_EQ(t.read().editing->row, 900u);
  EXPECT_EQ(t.composer_text(), "original");
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
}

// Follows one row through its whole life: drawn at the pointer, holding the keyboard while open,
// then run by a click that copies, closes the menu and gives the focus back to the window's root.
TEST(ContextMenuLayer, ARowCopiesClosesTheMenuAndFocusesTheWindow) {
  TestDesktop t;
  open_message_menu(t, {200, 150});
  ASSERT_TRUE(t.w().find("menu-layer"));
  ASSERT_TRUE(t.w().find(fmt::format("context-menu:{}", open_surfaces(t.h().app()).menu->id)));
  const auto surface = t.w().find("context-menu");
  ASSERT_TRUE(surface);
  // There is room for the surface at the pointer, so it starts exactly there: 200 + 320 ends at
  // 520, well inside the window. The next test covers the case without room.
  EXPECT_EQ(surface->bounds.origin, (ui::Point{200, 150}));
  EXPECT_EQ(surface->bounds.size.width, 320);
  // The menu holds the keys.
  EXPECT_TRUE(t.window().focused());
  EXPECT_FALSE(t.read().root_focus.is_focused(t.window()));
  EXPECT_FALSE(t.composer_focused());

  ASSERT_TRUE(t.w().click(item_id(t, "copy-message")));
  t.settle();
  ASSERT_TRUE(t.h().platform().read_clipboard());
  EXPECT_EQ(t.h().platform().read_clipboard()->text, "hello there");
  EXPECT_FALSE(open_surfaces(t.h().app()).menu);
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  EXPECT_FALSE(t.w().find("menu-layer"));
  EXPECT_TRUE(t.read().root_focus.is_focused(t.window()));
}

// The surface must be moved rather than cut off. At x = 1275 a menu 320 wide would end at 1595,
// but its right edge has to stay at or below 1272, which is 8 short of the window's 1280; in the
// same way 812 is 8 short of 820.
TEST(ContextMenuLayer, AMenuOpenedAtTheCornerStaysInsideTheWindow) {
  TestDesktop t;  // 1280 x 820
  open_message_menu(t, {1275, 815});
  const auto surface = t.w().find("context-menu");
  ASSERT_TRUE(surface);
  EXPECT_LE(surface->bounds.right(), 1272);
  EXPECT_LE(surface->bounds.bottom(), 812);
  // An empty surface would pass both limits above, so the height is checked too.
  EXPECT_GT(surface->bounds.size.height, 0);
}

TEST(ContextMenuLayer, PressesOutsideTheSurfaceAndEscapeClose) {
  TestDesktop t;
  open_message_menu(t, {200, 150});
  // Copied by value, because the element is gone once the menu closes while the numbers are still
  // needed.
  const ui::Bounds b = t.w().find("context-menu")->bounds;
  // A press inside the surface keeps the menu; on its right edge, outside, it closes.
  t.w().mouse_down({b.left() + 2, b.top() + 2});
  t.settle();
  EXPECT_TRUE(open_surfaces(t.h().app()).menu);
  // The right edge is the first x outside the surface, since the bounds include their left edge
  // but not their right one. With a left edge of 200 and a width of 320 this press lands at 520,
  // while 519 would still be inside.
  t.w().mouse_down({b.right(), b.top() + 2});
  t.settle();
  EXPECT_FALSE(open_surfaces(t.h().app()).menu);
  EXPECT_FALSE(t.w().find("menu-layer"));

  open_message_menu(t, {300, 200});
  // The secondary button closes like the primary one. The point lies left of and above the
  // surface, which starts at 300, 200.
  t.w().mouse_down({100, 100}, ui::MouseButton::Right);
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.menu_request);

  open_message_menu(t, {300, 200});
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(open_surfaces(t.h().app()).menu);
  EXPECT_TRUE(t.read().root_focus.is_focused(t.window()));
}

// The request number ties a row to one opening of the menu. Redrawing must keep it, or the ids
// would change under the pointer; another target must change it, or a late click on an old row
// would act on the new message.
TEST(ContextMenuLayer, AnotherOpeningIsANewRequestAndOldRowsRunNothing) {
  TestDesktop t;
  open_message_menu(t, {200, 150}, 7);
  const std::uint64_t first = open_surfaces(t.h().app()).menu->id;
  t.settle();
  EXPECT_EQ(open_surfaces(t.h().app()).menu->id, first);  // redrawing keeps the request
  open_message_menu(t, {220, 160}, 8);
  const std::uint64_t second = open_surfaces(t.h().app()).menu->id;
  EXPECT_NE(first, second);
  EXPECT_FALSE(t.w().find(fmt::format("menu-item:{}:copy-message", first)));
  // The old row is no longer drawn and can't be clicked, so its handler is called directly with
  // the first number. It must neither copy nor close the second menu.
  t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    handlers::activate_menu_item(d, open_surfaces(t.h().app()), "copy-message", first, t.window(),
                                 cx);
  });
  EXPECT_FALSE(t.h().platform().read_clipboard());
  EXPECT_TRUE(open_surfaces(t.h().app()).menu);
}

TEST(ContextMenuLayer, TheImageMenuOpensTheViewer) {
  TestDesktop t;
  auto image = std::make_shared<ui::Image>();
  image->width = image->height = 4;
  // 4 by 4 pixels with 4 bytes each make 64.
  image->rgba.assign(64, 255);
  t.update([&](state::Desktop& d, auto&) {
    // The null last member is the image's data, which the save row depends on; opening and copying
    // work from the decoded pixels. Kind 5 here belongs to `messages.menu`; in `shell.target_menu`
    // the same number means the access-table cell.
    d.panels.context_menu_subject = panels::ImageSubject{image, 4, 4, nullptr};
    d.messages.menu = view::MessageMenu{5, 0, {100, 100}};
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  // Without the image's data there is nothing to save.
  EXPECT_TRUE(t.w().find(item_id(t, "open-image")));
  EXPECT_TRUE(t.w().find(item_id(t, "copy-image")));
  EXPECT_FALSE(t.w().find(item_id(t, "save-image")));
  ASSERT_TRUE(t.w().click(item_id(t, "open-image")));
  t.settle();
  EXPECT_FALSE(open_surfaces(t.h().app()).menu);
  EXPECT_TRUE(t.read().root_view.layers.viewed_image);
  EXPECT_TRUE(t.w().find("image-viewer"));
}

// The address belongs to the opening of the menu, not to the click, so a channel renamed in
// between doesn't change what is copied.
TEST(ContextMenuLayer, AChannelMenuCopiesTheAddressMadeWhenItOpened) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(menu_server("alpha", true));
    auto& alpha = d.client.servers[0];
    alpha.bookmark.host = "voice.example";
    alpha.bookmark.port = 64738;
    alpha.conversations[1].target = client::client::ConversationTarget::channel(5);
    alpha.conversations[1].parent = 0;
    // For a channel menu the third member is the index of the conversation, 1 here, and not the
    // channel number, which is 5.
    d.shell.target_menu = view::TargetMenuRequest{3, "alpha", 1, {50, 50}};
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  // The settle before this has already made the request with the title "Games". Without it the
  // address would be made from "Later" and the test would no longer show anything.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].conversations[1].title = "Later"; });
  t.settle();
  ASSERT_TRUE(t.w().click(item_id(t, "copy-link")));
  t.settle();
  ASSERT_TRUE(t.h().platform().read_clipboard());
  EXPECT_EQ(t.h().platform().read_clipboard()->text, "mumble://voice.example:64738/Games");
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
}

TEST(ContextMenuLayer, AServerRowRunsOnTheServerOfItsKey) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // "beta" takes index 0 so that "alpha" sits at index 1. A row that ignored the key and took
    // the first server would report "server dialog 0" instead.
    d.client.servers.push_back(menu_server("beta", false));
    d.client.servers.push_back(menu_server("alpha", false));
    d.shell.target_menu = view::TargetMenuRequest{4, "alpha", 0, {50, 50}};
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  ASSERT_TRUE(t.w().click(item_id(t, "edit-server")));
  t.settle();
  EXPECT_EQ(std::ranges::count(t.calls, "server dialog 1"), 1);
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
}

// Both dialogs must carry the server of the menu, which again is not the first in the list. The
// origin also records the connection's generation, 3 here, so the dialog is bound to that
// connection and not only to the name.
TEST(ContextMenuLayer, TheDialogRowsOpenTheirDialogForTheRowsServer) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(menu_server("beta", false));
    d.client.servers.push_back(menu_server("alpha", true));
    auto& alpha = d.client.servers[1];
    alpha.generation = 3;
    alpha.channel_permissions[0] = 0x40000;
    alpha.conversations[1].target = client::client::ConversationTarget::channel(5);
    alpha.channel_ids.insert(5);
    alpha.channel_permissions[5] = 0x1;
    // An empty list that is present counts as known; the click has to reset it, which the later
    // check can only see if there was something to reset.
    alpha.registered_users.emplace();
    d.shell.target_menu = view::TargetMenuRequest{4, "alpha", 0, {50, 50}};
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  ASSERT_TRUE(t.w().click(item_id(t, "registered-users")));
  t.settle();
  ASSERT_TRUE(t.read().dialog);
  EXPECT_EQ(t.read().dialog->origin.server_id, "alpha");
  EXPECT_EQ(t.read().dialog->origin.generation, 3u);
  EXPECT_TRUE(std::holds_alternative<state::dialog::RegisteredUsers>(t.read().dialog->kind));
  EXPECT_FALSE(t.read().client.servers[1].registered_users);  // asked for again
  EXPECT_EQ(t.w().text("panel-title"), "Registered users");

  // The registered-users dialog is still open here, so this also shows that a dialog row replaces
  // the dialog in place. Conversation 1 leads to channel 5 in the result, and "alpha" to server
  // index 1.
  t.update([](state::Desktop& d, auto&) {
    d.shell.target_menu = view::TargetMenuRequest{3, "alpha", 1, {50, 50}};
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  ASSERT_TRUE(t.w().click(item_id(t, "edit-channel")));
  t.settle();
  ASSERT_TRUE(t.read().dialog);
  const auto* edit = std::get_if<state::dialog::ChannelEdit>(&t.read().dialog->kind);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->channel, 5u);
  EXPECT_EQ(edit->server_index, 1u);
  EXPECT_EQ(t.w().text("panel-title"), "Edit Games");
}

// The server list is empty, so the target can't be resolved and the menu has no rows. Dropping it
// must clear the flag, the opener's record and the request together, because a flag left behind
// would make an invisible menu take the Escape meant for the dialog.
TEST(ContextMenuLayer, AMenuWithoutRowsIsDroppedSoEscapeReachesTheDialog) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.dialog = state::Dialog{{}, state::dialog::BanList{}};
    d.shell.target_menu = view::TargetMenuRequest{3, "alpha", 1, {50, 50}};  // no such server
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  EXPECT_FALSE(t.w().find("menu-layer"));
  // Nothing is left open to swallow the next Escape.
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  EXPECT_FALSE(t.read().shell.target_menu);
  EXPECT_FALSE(open_surfaces(t.h().app()).menu);
  ASSERT_TRUE(t.read().dialog);
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().dialog);
}

// The same rule for a menu that did have rows at first: the rows are worked out again while it is
// open, and it goes away as soon as none are left.
TEST(ContextMenuLayer, AMenuWhoseRowsGoAwayWhileOpenIsDroppedToo) {
  TestDesktop t;
  open_message_menu(t, {200, 150});
  ASSERT_TRUE(t.w().find("menu-layer"));
  t.update([](state::Desktop& d, auto&) {
    // The dialog is there to receive the Escape at the end. The context never had a selection, so
    // clearing the text and the link removes the last sources of rows.
    d.dialog = state::Dialog{{}, state::dialog::BanList{}};
    d.messages.menu_context->message_text.clear();
    d.messages.menu_context->hovered_link.reset();
  });
  t.settle();
  EXPECT_FALSE(t.w().find("menu-layer"));
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().dialog);
}

// A connected "alpha" with channels 0 ("Lobby") and 1 ("Games") and the permissions editor of
// generation 41 on channel 1, whose access-table cell kept `places` for its right-click.
void open_editor_with_places(state::Desktop& d, ui::App& app,
                             std::vector<acl_editor::PermissionPlace> places, bool dirty) {
  // Two generations are in play and must not be mixed up: 12 is the server connection's, 41 is the
  // editor's own. The dialog's origin is bound to the first, the editor's view record is looked up
  // by the second.
  client::client::ServerEntry e = menu_server("alpha", true);
  e.generation = 12;
  e.conversations[0].target = client::client::ConversationTarget::channel(0);
  e.conversations[1].target = client::client::ConversationTarget::channel(1);
  e.channel_ids = {0, 1};
  d.client.servers.push_back(std::move(e));
  d.client.saved_order = {"alpha"};
  auto editor = std::make_unique<state::AclEditor>();
  editor->generation = 41;
  editor->model.channel_id = 1;
  editor->changed = dirty;
  // The server has to be in the list before this, since the origin is taken from the desktop's
  // entry for "alpha". The dialog takes over the editor, so the local pointer is empty afterwards.
  d.dialog =
      state::Dialog{desktop::testing::origin_for(d, "alpha", state::OriginTarget::channel(1)),
                    state::dialog::ChannelPermissions{1, std::move(editor)}};
  acl_editor::EditorView& view = acl_editor::view_for(*acl_editor::editor_record(app), 41);
  view.source_places = std::move(places);
  // The subject of the cell itself, used as the highlight for a place that brings none of its own.
  view.source_subject = state::AccessHighlight{std::string("all"), 2};
}

// Null when no dialog is open or the open one is of another kind. The editor belongs to the
// dialog, so the pointer ends with it; ask again after anything that may replace the dialog.
const state::AclEditor* shown_editor(TestDesktop& t) {
  const auto& dialog = t.read().dialog;
  if (!dialog) return nullptr;
  const auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&dialog->kind);
  return permissions ? permissions->editor.get() : nullptr;
}

TEST(ContextMenuLayer, ACellsPlacesMenuListsEachPlaceAndARowGoesThere) {
  TestDesktop t;
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    open_editor_with_places(d, cx.app(),
                            {{"Show in Lobby", 0, state::AccessHighlight{std::string("crew"), 2}},
                             {"Show in Games", 1}},
                            false);
    open_target_menu(d, 0, acl_editor::kAccessCellMenu, 0, {60, 60}, cx);
  });
  t.settle();
  ASSERT_TRUE(t.w().find("menu-layer"));
  ASSERT_TRUE(t.w().find(item_id(t, "show-in:0:0")));
  ASSERT_TRUE(t.w().find(item_id(t, "show-in:1:1")));
  EXPECT_EQ(t.w().text(item_id(t, "show-in:0:0")), "Show in Lobby");
  EXPECT_EQ(t.w().text(item_id(t, "show-in:1:1")), "Show in Games");
  // Asks the request for its rows directly, which also rules out extra rows that the lookups by id
  // above would miss.
  EXPECT_EQ(layer_ids(open_surfaces(t.h().app()).menu->items(t.read())),
            (std::vector<std::string>{"show-in:0:0", "show-in:1:1"}));

  // The clean editor closes and the place's editor opens, its row highlighted.
  ASSERT_TRUE(t.w().click(item_id(t, "show-in:0:0")));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  const state::AclEditor* opened = shown_editor(t);
  ASSERT_TRUE(opened);
  // Another number than 41 proves that a new editor was opened rather than the old one pointed at
  // another channel. The highlight is then "crew", from the place, and not the "all" of the cell.
  EXPECT_NE(opened->generation, 41u);
  EXPECT_EQ(std::get<state::dialog::ChannelPermissions>(t.read().dialog->kind).channel, 0u);
  EXPECT_EQ(opened->highlight, (state::AccessHighlight{std::string("crew"), 2}));
}

// With unsaved changes the row must not replace the editor: number 41 stays, the question is
// shown, and the destination is kept in `waiting_navigation`. This place has only a label and a
// channel, so the fallback highlight applies.
TEST(ContextMenuLayer, APlaceOfADirtyEditorWaitsBehindTheUnsavedChangesQuestion) {
  TestDesktop t;
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    open_editor_with_places(d, cx.app(), {{"Show in Lobby", 0}}, true);
    open_target_menu(d, 0, acl_editor::kAccessCellMenu, 0, {60, 60}, cx);
  });
  t.settle();
  ASSERT_TRUE(t.w().click(item_id(t, "show-in:0:0")));
  t.settle();
  const state::AclEditor* editor = shown_editor(t);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->generation, 41u);
  EXPECT_TRUE(editor->ui.leave_prompt);
  // A place without a row of its own highlights the cell's subject.
  EXPECT_EQ(editor->waiting_navigation,
            (state::WaitingNavigation{"alpha", 0, state::AccessHighlight{std::string("all"), 2}}));
}

TEST(ContextMenuLayer, ACellsPlacesMenuWithoutACurrentEditorIsNotLeftOpen) {
  TestDesktop t;
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    open_editor_with_places(d, cx.app(), {{"Show in Lobby", 0}}, false);
    // The dialog's origin was taken at generation 12, so after this it no longer matches the
    // server and the recorded places count for nothing.
    d.client.servers[0].generation = 13;  // reconnected since the editor opened
    open_target_menu(d, 0, acl_editor::kAccessCellMenu, 0, {60, 60}, cx);
  });
  t.settle();
  EXPECT_FALSE(t.w().find("menu-layer"));
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  EXPECT_FALSE(t.read().shell.target_menu);
}

TEST(ContextMenuLayer, ATileOpensItsServerMenuThroughTheDefaultOpener) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto& cx) {
    d.client.servers.push_back(menu_server("alpha", true));
    d.client.saved_order = {"alpha"};
    d.calls.open_target_menu = open_target_menu;
    // With one server in the list, index 5 is outside it; the call must return without recording a
    // target or raising the flag.
    open_target_menu(d, 5, 4, 0, {30, 30}, cx);  // no such row
    EXPECT_FALSE(d.root_view.layers.menu_request);
  });
  ASSERT_TRUE(t.w().click("server-tile:alpha", std::nullopt, ui::MouseButton::Right));
  t.settle();
  ASSERT_TRUE(t.read().shell.target_menu);
  EXPECT_EQ(t.read().shell.target_menu->kind, 4);
  EXPECT_TRUE(t.w().find(item_id(t, "edit-server")));
  EXPECT_TRUE(t.w().find(item_id(t, "disconnect")));
}

// Permissions are asked for before the menu opens, and only those its rows depend on that are not
// yet known. The keys of `permission_requests` show which channels were asked about.
TEST(ContextMenuLayer, ASecondaryClickAsksForThePermissionsItsRowsRead) {
  TestDesktop t;
  const auto asked = [&](std::size_t row) {
    std::vector<std::uint32_t> out;
    for (const auto& [channel, query] : t.read().client.servers[row].permission_requests)
      out.push_back(channel);
    return out;
  };
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    for (const bool connected : {true, false}) {
      client::client::ServerEntry e = menu_server(connected ? "alpha" : "beta", connected);
      e.conversations[0].target = client::client::ConversationTarget::channel(0);
      e.conversations[1].target = client::client::ConversationTarget::channel(5);
      for (auto& c : e.conversations) c.description_version = 1;
      // The id passed for kind 2 is a session, so 3 means this user, whose channel 5 is the one to
      // be asked about besides the root.
      e.users[3].session = 3;
      e.users[3].channel = 5;
      d.client.servers.push_back(std::move(e));
    }
    // A user in channel 5: the root and that channel, both still unknown.
    open_target_menu(d, 0, 2, 3, {40, 40}, cx);
    // Disconnected: the menu opens without any query.
    open_target_menu(d, 1, 2, 3, {40, 40}, cx);
  });
  t.settle();
  EXPECT_EQ(asked(0), (std::vector<std::uint32_t>{0, 5}));
  EXPECT_TRUE(asked(1).empty());
  EXPECT_TRUE(t.read().shell.target_menu);
  // No client runtime here: the refused send is the server's status.
  EXPECT_TRUE(t.read().client.servers[0].status);

  // Known permissions are not asked again; the channel of a channel menu is.
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    auto& alpha = d.client.servers[0];
    // Emptied so that what is found afterwards comes from this click alone. The root now has known
    // permissions and drops out; the id 1 is the conversation index, which leads to channel 5.
    alpha.permission_requests.clear();
    alpha.channel_permissions[0] = 0x1;
    open_target_menu(d, 0, 3, 1, {40, 40}, cx);
  });
  EXPECT_EQ(asked(0), (std::vector<std::uint32_t>{5}));
  // The server menu asks about the root alone.
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    auto& alpha = d.client.servers[0];
    alpha.permission_requests.clear();
    // The root was made known in the step before, so it has to be forgotten again or the server
    // menu would have nothing to ask.
    alpha.channel_permissions.clear();
    open_target_menu(d, 0, 4, 0, {40, 40}, cx);
  });
  EXPECT_EQ(asked(0), (std::vector<std::uint32_t>{0}));
}

// Two openers have a record at the same time here. The one that differs from the open menu is the
// newer and wins, with a new number, and the message menu's record is cleared so that it can't
// come back on the next draw.
TEST(ContextMenuLayer, TheNewerOpenerWinsOverTheOpenMenu) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(menu_server("alpha", false));
    d.client.saved_order = {"alpha"};
  });
  open_message_menu(t, {200, 150});
  const std::uint64_t message = open_surfaces(t.h().app()).menu->id;
  // The server's menu is asked for while the message menu is still recorded.
  t.update([](state::Desktop& d, auto&) {
    // The flag needs no setting, because it is still up from the message menu.
    d.shell.target_menu = view::TargetMenuRequest{4, "alpha", 0, {60, 60}};
  });
  t.settle();
  ASSERT_TRUE(open_surfaces(t.h().app()).menu);
  EXPECT_NE(open_surfaces(t.h().app()).menu->id, message);
  EXPECT_TRUE(t.w().find(item_id(t, "edit-server")));
  EXPECT_FALSE(t.read().messages.menu);
}

}  // namespace
}  // namespace marvek::desktop::menus

/*
 * Drives the dialog in a `TestDesktop` with clicks, typing and keys, then checks the element
 * texts, the drawn primitives and the Desktop's state. `open` sets up the dialog, either empty or
 * for a row of the server list. `settle` is called after a batch of input or a direct state
 * change, before the results are read. The colour test switches the theme, which lies outside the
 * `TestDesktop`, and sets it back to light at its end.
 */
#include "view/server_dialog/server_dialog_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "servers/server_dialog.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ServerEntry;
using testing::TestDesktop;

// Opens the dialog as the add buttons and the sidebar's settings do: its state and its layer.
void open(TestDesktop& t, std::optional<std::size_t> row) {
  // No `row` means adding; otherwise it is an index into `d.client.servers`, so the server must be
  // in the list before this call. Both parts are needed: the view reads the form from
  // `server_dialog` and the login status from the layer, which starts without one.
  t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    state::open_server_dialog(d, row, t.window(), cx);
    d.root_view.layers.server_dialog = ServerDialogState{row, {}};
  });
  t.settle();
}

// `f` picks one of the dialog's inputs, so one helper serves them all. The unary `*` binds before
// `.*`: the optional is dereferenced first and the member chosen from the result. The dialog must
// be open.
std::string field_text(TestDesktop& t, ui::Entity<ui::kit::TextField> servers::ServerDialog::*f) {
  return (*t.read().server_dialog.*f).read(t.h().app()).text();
}

TEST(ServerDialogView, AddingShowsTheEmptyFormWhoseNameFollowsTheTypedAddress) {
  TestDesktop t;
  open(t, std::nullopt);
  EXPECT_EQ(t.w().text("server-dialog-title"), "Add a server");
  EXPECT_EQ(t.w().text("save-connect"), "Add and connect");
  EXPECT_FALSE(t.w().find("remove-server"));
  EXPECT_FALSE(t.w().find("server-form-error"));
  EXPECT_FALSE(t.w().find("managed-server-note"));
  EXPECT_TRUE(t.w().find("credential-note"));
  // The group's text is the label in upper case followed by the input's text, which for a new
  // server is already the default port.
  EXPECT_EQ(t.w().text("server-port-field"), "PORT 64738");
  // Typing an address fills the name, until a name of the user's own is typed.
  ASSERT_TRUE(t.w().click("server-address"));
  t.w().type("Voice.Example");
  t.settle();
  EXPECT_EQ(field_text(t, &servers::ServerDialog::name_input), "Voice.Example");
  ASSERT_TRUE(t.w().click("server-name"));
  // From here on the name is the user's own. The "y" typed into the address next must not reach
  // it, so it stays "Voice.Example" plus "x".
  t.w().type("x");
  t.settle();
  ASSERT_TRUE(t.w().click("server-address"));
  t.w().type("y");
  t.settle();
  EXPECT_EQ(field_text(t, &servers::ServerDialog::name_input), "Voice.Examplex");

  // Cancel drops the dialog with its layer, and nothing was saved.
  ASSERT_TRUE(t.w().click("cancel-server"));
  t.settle();
  // The form state and its layer are separate members, so each is checked to be gone.
  EXPECT_FALSE(t.read().server_dialog);
  EXPECT_FALSE(t.read().root_view.layers.server_dialog);
  EXPECT_FALSE(t.w().find("server-dialog-content"));
  EXPECT_TRUE(t.read().client.servers.empty());
}

// Tab walks the form's fields and buttons, and never leaves the dialog for what lies behind it.
TEST(ServerDialogView, TabWalksTheFormAndStaysInTheDialog) {
  TestDesktop t;
  open(t, std::nullopt);
  // Gives the name of the element that holds the focus, or an empty string when no inspected
  // element does. The later check for "" therefore proves that the focus was not lost at any step.
  const auto focused = [&] {
    for (const ui::InspectedElement& e : t.window().inspected()) {
      if (e.focus != 0 && t.window().focused() == e.focus) return std::string(e.id.name());
    }
    return std::string();
  };
  ASSERT_TRUE(t.w().click("server-address"));
  ASSERT_EQ(focused(), "server-address");
  std::vector<std::string> walked;
  // Thirty presses are meant to go round more than once. The starting field is not recorded before
  // the loop, so finding "server-address" in the list shows that the walk came back to it.
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(t.w().key_down("tab"));
    t.settle();
    walked.push_back(focused());
  }
  const auto reached = [&](std::string_view name) {
    return std::ranges::find(walked, name) != walked.end();
  };
  EXPECT_TRUE(reached("server-username")) << ::testing::PrintToString(walked);
  EXPECT_TRUE(reached("save-connect")) << ::testing::PrintToString(walked);
  EXPECT_TRUE(reached("server-address"));  // round again
  // The add button belongs to the window behind the dialog.
  EXPECT_FALSE(reached("add-server"));
  EXPECT_FALSE(reached(""));
  // Shift+Tab goes back the same way.
  ASSERT_TRUE(t.w().click("server-address"));
  EXPECT_TRUE(t.w().key_down("tab"));
  t.settle();
  const std::string next = focused();
  EXPECT_TRUE(t.w().key_down("shift-tab"));
  t.settle();
  EXPECT_EQ(focused(), "server-address") << next;
}

// The column stretches the footer to its full width; a set width would keep it from reaching
// over the body's scrollbar room to the panel's edge.
TEST(ServerDialogView, TheFooterReachesThePanelEdge) {
  TestDesktop t;
  open(t, std::nullopt);
  const auto footer = t.w().find("server-dialog-footer");
  const auto frame = t.w().find("server-dialog-frame");
  ASSERT_TRUE(footer && frame);
  // The two checks together allow the footer to end at most one pixel short of the frame's edge,
  // and not beyond it.
  EXPECT_GE(footer->bounds.right(), frame->bounds.right() - 1);
  EXPECT_LE(footer->bounds.right(), frame->bounds.right());
}

// A server's reason can hold a word longer than the dialog is wide (an address, a token): it
// breaks inside the form instead of running past the dialog's edge.
TEST(ServerDialogView, ALongUnbrokenStatusWrapsInsideTheDialog) {
  TestDesktop t;
  open(t, std::nullopt);
  t.update([](state::Desktop& d, auto&) {
    // The 300 letters have no space among them, so ordinary wrapping between words could not keep
    // them inside the dialog.
    d.root_view.layers.server_dialog->status =
        "server rejected connection: " + std::string(300, 'x') + " Choose another username.";
  });
  t.settle();
  const auto frame = t.w().find("server-dialog-frame");
  ASSERT_TRUE(frame);
  int lines = 0;
  for (const ui::Primitive& p : t.w().display_list().primitives) {
    // A line of the broken word is recognised by four x's in a row. Each such run must end within
    // half a pixel of the frame's right edge, and at least two runs show that the word was really
    // broken.
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p);
        run != nullptr && run->text.find("xxxx") != std::string_view::npos) {
      ++lines;
      EXPECT_LE(run->origin.x + run->width, frame->bounds.right() + 0.5f);
    }
  }
  EXPECT_GE(lines, 2);
}

TEST(ServerDialogView, TheInputsHaveTheirPlaceholdersAndNamesAndANewServerConnectsAtStart) {
  TestDesktop t;
  open(t, std::nullopt);
  // `name` is the input's own label option, which can differ from the visible one: the address
  // field is "Server address" here, under the heading "Hostname or IP address".
  struct Field {
    ui::Entity<ui::kit::TextField> servers::ServerDialog::*input;
    const char* placeholder;
    const char* name;
    bool masked;
  };
  const Field fields[] = {
      {&servers::ServerDialog::name_input, "Server name", "Server name", false},
      {&servers::ServerDialog::address_input, "Hostname or IP address", "Server address", false},
      {&servers::ServerDialog::port_input, "64738", "Port", false},
      {&servers::ServerDialog::username_input, "Your Mumble username", "Username", false},
      {&servers::ServerDialog::password_input, "Optional; kept only for this connection",
       "Server password", true},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    const ui::kit::TextFieldOptions& options =
        (*t.read().server_dialog.*f.input).read(t.h().app()).options();
    EXPECT_EQ(options.placeholder, f.placeholder);
    EXPECT_EQ(options.label, f.name);
    EXPECT_EQ(options.masked, f.masked);
    EXPECT_FALSE(options.multi_line);
  }
  // The port's placeholder and its initial text read the same, so the loop above does not show
  // that the field is filled in.
  EXPECT_EQ(field_text(t, &servers::ServerDialog::port_input), "64738");
  EXPECT_TRUE(t.read().server_dialog->auto_connect);
  EXPECT_FALSE(t.read().server_dialog->managed);
}

TEST(ServerDialogView, AFailedSaveShowsItsErrorAndKeepsTheForm) {
  TestDesktop t;
  open(t, std::nullopt);
  ASSERT_TRUE(t.w().click("server-address"));
  t.w().type("voice.example");
  ASSERT_TRUE(t.w().click("server-port"));
  t.w().key_down("end");
  // Makes the port "64738 ", and the one trailing space is enough for the save to refuse it.
  t.w().type(" ");
  t.settle();
  ASSERT_TRUE(t.w().click("save-connect"));
  t.settle();
  ASSERT_TRUE(t.read().server_dialog);
  EXPECT_EQ(t.w().text("server-form-error"), "Enter a port from 1 to 65535.");
  EXPECT_EQ(field_text(t, &servers::ServerDialog::address_input), "voice.example");
  // Enter in a field saves as the button does: the port is right now, the user name is missing.
  ASSERT_TRUE(t.w().click("server-port"));
  t.w().key_down("end");
  // Takes the space away again, leaving "64738". The port now passes, and the message moves on to
  // the user name, which is still empty.
  t.w().key_down("backspace");
  t.w().key_down("enter");
  t.settle();
  EXPECT_EQ(t.w().text("server-form-error"),
            "Enter a username of at most 128 bytes without control characters.");
}

TEST(ServerDialogView, EditingNamesThePrimaryButtonByTheConnection) {
  struct Case {
    ServerEntry::Connection connection;
    bool managed;
    const char* primary;
  };
  // The last case shows that the label follows the connection alone: a managed server gets the
  // same "Save" as the user's own.
  const Case cases[] = {
      {ServerEntry::Connection::Connected, false, "Save"},
      {ServerEntry::Connection::Connecting, false, "Save"},
      {ServerEntry::Connection::Disconnected, false, "Save and connect"},
      {ServerEntry::Connection::Connected, true, "Save"},
  };
  for (const Case& c : cases) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto&) {
      ServerEntry s = testing::server("alpha");
      s.bookmark.host = "alpha.example";
      s.bookmark.port = 64738;
      s.bookmark.username = "me";
      s.bookmark.auto_connect = true;
      s.bookmark.managed = c.managed;
      s.connection = c.connection;
      d.client.servers.push_back(std::move(s));
    });
    open(t, 0);
    SCOPED_TRACE(c.primary);
    EXPECT_EQ(t.w().text("server-dialog-title"), "Server settings");
    EXPECT_EQ(t.w().text("save-connect"), c.primary);
    EXPECT_EQ(t.w().find("remove-server").has_value(), !c.managed);
    EXPECT_EQ(t.w().find("managed-server-note").has_value(), c.managed);
    EXPECT_EQ(field_text(t, &servers::ServerDialog::address_input), "alpha.example");
    // The switch turns for a server of the user's own, never for a managed one.
    ASSERT_TRUE(t.w().click("server-auto-connect"));
    t.settle();
    // The flag starts as true. The click turns it to false for the user's own server and leaves it
    // true for a managed one, so the expected value equals `c.managed`.
    EXPECT_EQ(t.read().server_dialog->auto_connect, c.managed);
  }
}

// The fill and border drawn over exactly the element's box, if any.
std::optional<ui::QuadPrim> box_of(TestDesktop& t, std::string_view id) {
  // Empty when the element is not found or when no quad has exactly its bounds. Among several such
  // quads the first one drawn is returned.
  const auto found = t.w().find(id);
  if (!found) return std::nullopt;
  for (const ui::Primitive& p : t.w().display_list().primitives) {
    if (const auto* q = std::get_if<ui::QuadPrim>(&p); q != nullptr && q->bounds == found->bounds)
      return *q;
  }
  return std::nullopt;
}

TEST(ServerDialogView, TheFooterButtonsArePlainBesideTheAccentedPrimary) {
  for (const bool light : {true, false}) {
    ui::set_light_theme(light);
    TestDesktop t;
    // The dialog must edit a listed server, because the Remove button is absent while adding.
    t.update([&](state::Desktop& d, auto&) { d.client.servers.push_back(testing::server("a")); });
    open(t, 0);
    SCOPED_TRACE(light);
    const ui::Hsla plain = light ? ui::rgb(255, 255, 255) : ui::rgb(28, 33, 43);
    for (const std::string_view id : {"remove-server", "cancel-server"}) {
      const auto box = box_of(t, id);
      ASSERT_TRUE(box) << id;
      EXPECT_EQ(box->background, plain) << id;
      EXPECT_EQ(box->border_widths.top, 0) << id;  // no outline
    }
    const auto primary = box_of(t, "save-connect");
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->background, light ? ui::rgb(59, 91, 219) : ui::rgb(91, 124, 250));
    // Under the pointer the fill changes to the second colour of the button's look.
    ASSERT_TRUE(t.w().hover("cancel-server"));
    EXPECT_EQ(box_of(t, "cancel-server")->background,
              light ? ui::rgb(230, 233, 238) : ui::rgb(35, 42, 54));
  }
  ui::set_light_theme(true);
}

TEST(ServerDialogView, AnEditedServerThatIsGoneOffersSaveAndConnect) {
  TestDesktop t;
  t.update([&](state::Desktop& d, auto&) { d.client.servers.push_back(testing::server("alpha")); });
  open(t, 0);
  // The dialog keeps its server id while the list no longer holds that server. The lookup then
  // finds nothing, and the label must not turn into "Add and connect", which is for a dialog
  // without an id.
  t.update([](state::Desktop& d, auto&) { d.client.servers.clear(); });
  t.settle();
  EXPECT_EQ(t.w().text("save-connect"), "Save and connect");
}

}  // namespace
}  // namespace marvek::desktop::view

/*
 * Exercises the dialogs through the layer fixture, from opener to drawn frame to the commands that
 * go out. A test opens a dialog with its opener or writes desktop().dialog directly, settles a
 * frame, then reads the drawn elements by id or looks at the commands the fixture has taken. The
 * last test needs no window: it calls channel_edit_command alone to pin down how the inputs' texts
 * become fields of the command.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/channel_edit.hpp"
#include "handlers/dialog_openers.hpp"
#include "session/connection/commands.hpp"
#include "state/dialog_origin.hpp"
#include "view/dialog/dialog_view.hpp"
#include "view/dialog/layer_fixture.hpp"
#include "view/layers/layers.hpp"

namespace marvek::desktop::dialogs {
namespace {

namespace cmd = session::connection::command;
using Cx = ui::Context<state::Desktop>;

class DialogKinds : public desktop::testing::LayerFixture {
 protected:
  // The tests change desktop() directly, so the redraw is requested here before settling; without
  // it the elements read afterwards could still be those of the previous frame.
  void settle_frame() {
    window().refresh();
    settle();
  }
  std::string title() { return w().text("panel-title"); }
  // With no frame drawn this gives 0, so a width check fails as an ordinary mismatch instead of
  // reading an empty optional.
  float width() {
    const auto frame = w().find("panel-frame");
    return frame ? frame->bounds.size.width : 0;
  }
  void set(const ui::Entity<ui::kit::TextField>& input, std::string_view text) {
    input.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
  }
  std::string text_of(const ui::Entity<ui::kit::TextField>& input) {
    return input.read(h_.app()).text();
  }
  // Needs an open dialog of the channel-edit kind: std::get throws for another kind. The reference
  // points into the dialog itself, so it must not be kept across a save that closes it.
  state::dialog::ChannelEdit& edit() {
    return std::get<state::dialog::ChannelEdit>(desktop().dialog->kind);
  }
};

TEST_F(DialogKinds, TheServerLevelOpenersAskAgainAndEachKindHasItsTitleAndWidth) {
  add(uid('a'));
  auto& entry = add(uid('b'));
  // Both lists start out present, so finding them absent after the openers ran shows that the
  // openers dropped them. The second server is used throughout, so that a mix-up with row 0 would
  // show in the server id of the command.
  entry.registered_users.emplace();
  entry.ban_list.emplace();

  run([](state::Desktop& d, Cx&) { menus::open_registered_users(d, 1); });
  settle_frame();
  EXPECT_EQ(title(), "Registered users");
  EXPECT_EQ(width(), 560);
  // The cached list was dropped and asked for again; the body waits for the answer.
  EXPECT_FALSE(desktop().client.servers[1].registered_users);
  EXPECT_EQ(w().text("loading"), "Loading\u2026");
  ASSERT_TRUE(taken_reach<cmd::QueryRegisteredUsers>(1));
  EXPECT_EQ(taken<cmd::QueryRegisteredUsers>()[0].first, uid('b'));

  run([](state::Desktop& d, Cx&) { menus::open_ban_list(d, 1); });
  settle_frame();
  EXPECT_EQ(title(), "Ban list");
  EXPECT_FALSE(desktop().client.servers[1].ban_list);
  ASSERT_TRUE(taken_reach<cmd::QueryBanList>(1));
  // A list that is present but empty means the server answered with no bans. An absent one means
  // the answer is still awaited and draws the loading text instead.
  desktop().client.servers[1].ban_list.emplace();
  settle_frame();
  EXPECT_EQ(w().text("no-bans"), "No bans.");

  run([](state::Desktop& d, Cx&) { menus::open_connection_info(d, 1); });
  settle_frame();
  EXPECT_EQ(title(), "Connection");
  EXPECT_EQ(width(), 560);
  EXPECT_EQ(w().text("row-value", 0), "b.example:64738");
  EXPECT_EQ(w().text("row-value", 1), "Connected");
  EXPECT_FALSE(w().find("row-label", 4));  // no transport measured yet

  // A row outside the list opens nothing and keeps the open dialog.
  run([](state::Desktop& d, Cx&) { menus::open_ban_list(d, 7); });
  EXPECT_TRUE(std::holds_alternative<state::dialog::ServerInfo>(desktop().dialog->kind));
}

TEST_F(DialogKinds, TheConnectionOutlivesItsConnectionTheListsDoNotAndTheRowFollowsTheServer) {
  add(uid('a'));
  const auto& b = add(uid('b'));
  // Captured before any reconnect, so all three dialogs below carry the generation that server b
  // has at this point.
  const state::ActionOrigin origin_b = state::capture_origin(b);
  struct Case {
    state::Dialog dialog;
    bool after_reconnect;
  };
  std::vector<Case> cases;
  cases.push_back({state::Dialog{origin_b, state::dialog::ServerInfo{1}}, true});
  cases.push_back({state::Dialog{origin_b, state::dialog::RegisteredUsers{1}}, false});
  cases.push_back({state::Dialog{origin_b, state::dialog::BanList{1}}, false});
  for (Case& c : cases) {
    // The previous pass raised this generation to play a reconnect. Without putting it back, the
    // list dialogs would count as belonging to an earlier connection before their own pass had
    // begun.
    desktop().client.servers[1].generation = origin_b.generation;
    const auto kind = c.dialog.kind.index();
    desktop().dialog = std::move(c.dialog);
    settle_frame();
    ASSERT_TRUE(w().find("panel-frame")) << kind;

    // The first server goes: the list moves up and the cached row follows it.
    auto moved = std::move(desktop().client.servers[0]);
    // Server b slides from row 1 to row 0 while the dialog still caches row 1; revalidation has to
    // rewrite that cached index to 0.
    desktop().client.servers.erase(desktop().client.servers.begin());
    state::revalidate_dialog_origin(desktop());
    ASSERT_TRUE(desktop().dialog) << kind;
    std::visit(
        [&](const auto& k) {
          // The visitor is compiled for each kind the variant can hold, so the requires test
          // leaves out those without a cached server_index.
          if constexpr (requires { k.server_index; }) {
            EXPECT_EQ(k.server_index, 0u) << kind;
          }
        },
        desktop().dialog->kind);

    // A new connection of the same server: only the connection information stays.
    ++desktop().client.servers[0].generation;
    // Two things are checked after the reconnect: first that the frame is drawn or gone, then that
    // revalidation keeps or clears the stored dialog to match.
    settle_frame();
    EXPECT_EQ(w().find("panel-frame").has_value(), c.after_reconnect) << kind;
    state::revalidate_dialog_origin(desktop());
    EXPECT_EQ(desktop().dialog.has_value(), c.after_reconnect) << kind;
    // Puts the first server back in front, so b is at row 1 again for the next case.
    desktop().client.servers.insert(desktop().client.servers.begin(), std::move(moved));
    desktop().dialog.reset();
  }
}

TEST_F(DialogKinds, ChannelEditFillsItsInputsAndSavesOnceClosingFirst) {
  auto& entry = add(uid('a'));
  channel(entry, 4, 0, "Lobby");
  auto& lobby = entry.conversations.back();
  // A negative position and a maximum of zero are both real values: the inputs must show "-5" and
  // "0", not stay blank.
  lobby.position = -5;
  lobby.max_users = 0;
  lobby.description = "<b>Quiet</b> please";

  run([&](state::Desktop& d, Cx& cx) { menus::open_channel_edit(d, 0, 9, cx.app()); });
  EXPECT_FALSE(desktop().dialog);  // no such channel
  run([&](state::Desktop& d, Cx& cx) { menus::open_channel_edit(d, 0, 4, cx.app()); });
  settle_frame();
  EXPECT_EQ(title(), "Edit Lobby");
  EXPECT_EQ(width(), 520);
  EXPECT_EQ(text_of(edit().name_input), "Lobby");
  EXPECT_EQ(text_of(edit().description_input), "Quiet please");
  EXPECT_EQ(text_of(edit().position_input), "-5");
  EXPECT_EQ(text_of(edit().max_users_input), "0");
  // The name has the focus as the dialog opens.
  EXPECT_TRUE(edit().name_input.read(h_.app()).focus_handle().is_focused(window()));
  // Opening asks the server for the description of channel 4 even though the model already holds a
  // description text.
  ASSERT_TRUE(taken_reach<cmd::RequestBlobs>(1));
  EXPECT_EQ(taken<cmd::RequestBlobs>()[0].second.description_channels,
            std::vector<std::uint32_t>{4});

  set(edit().name_input, "  Hall  ");
  set(edit().description_input, "  spaced  ");
  // A changed number that does not parse keeps the dialog open with the keys in its input.
  const std::vector<std::pair<std::string, std::string>> refused{{"5 0", "0"}, {"9", "-1"}};
  // Each pair has one input that is refused. "5 0" has a blank between its digits, while its
  // maximum "0" is unchanged; in the second pair "9" is a good position and "-1" cannot be an
  // unsigned count. The error text and the focus must therefore move from the position to the
  // maximum between the two rounds.
  for (const auto& [position, max_users] : refused) {
    set(edit().position_input, position);
    set(edit().max_users_input, max_users);
    ASSERT_TRUE(w().click("save-channel"));
    settle_frame();
    ASSERT_TRUE(desktop().dialog) << position;
    const bool position_refused = position == "5 0";
    EXPECT_EQ(w().text("channel-edit-error"), position_refused ? kPositionError : kMaxUsersError);
    const auto& refused_input = position_refused ? edit().position_input : edit().max_users_input;
    EXPECT_TRUE(refused_input.read(h_.app()).focus_handle().is_focused(window()));
  }
  // Lets queued work finish first, so a command sent by mistake would have arrived before the list
  // is found empty.
  h_.run_until_parked();
  EXPECT_TRUE(taken<cmd::EditChannel>().empty());
  set(edit().position_input, " 50 ");
  set(edit().max_users_input, "0");
  ASSERT_TRUE(w().click("save-channel"));
  settle();
  EXPECT_FALSE(desktop().dialog);
  EXPECT_FALSE(w().find("panel-frame"));
  ASSERT_TRUE(taken_reach<cmd::EditChannel>(1));
  // The name loses its outer blanks and " 50 " is read as 50, but the description goes out exactly
  // as typed, blanks included.
  const cmd::EditChannel sent = taken<cmd::EditChannel>()[0].second;
  EXPECT_EQ(sent.channel, 4u);
  EXPECT_EQ(sent.name, "Hall");
  EXPECT_EQ(sent.description, "  spaced  ");
  EXPECT_EQ(sent.position, 50);
  EXPECT_FALSE(sent.max_users);  // unchanged, so left out
  EXPECT_FALSE(sent.new_parent);

  // After a reconnect the save closes the dialog and sends nothing; so does a vanished channel.
  run([&](state::Desktop& d, Cx& cx) { menus::open_channel_edit(d, 0, 4, cx.app()); });
  // The dialog's origin holds the generation from when it was opened, so raising the server's own
  // makes the dialog belong to an earlier connection. It is lowered again below so that the next
  // opening starts from a matching one.
  ++desktop().client.servers[0].generation;
  run([&](state::Desktop& d, Cx& cx) { save_channel_edit(d, window(), cx.app()); });
  EXPECT_FALSE(desktop().dialog);
  --desktop().client.servers[0].generation;
  run([&](state::Desktop& d, Cx& cx) { menus::open_channel_edit(d, 0, 4, cx.app()); });
  // Removed as the model removes it: its conversation goes (the seen ids keep it).
  std::erase_if(desktop().client.servers[0].conversations, [](const auto& c) {
    return c.target.kind == client::client::ConversationTarget::Kind::Channel && c.target.id == 4;
  });
  settle_frame();
  EXPECT_FALSE(w().find("panel-frame"));
  run([&](state::Desktop& d, Cx& cx) { save_channel_edit(d, window(), cx.app()); });
  EXPECT_FALSE(desktop().dialog);
  h_.run_until_parked();
  // The one command is still the save of "Hall" from above; neither of the two later saves added
  // another.
  EXPECT_EQ(taken<cmd::EditChannel>().size(), 1u);

  // A save with another kind open takes that dialog out and sends nothing either.
  desktop().dialog = state::Dialog{state::capture_origin(entry), state::dialog::BanList{0}};
  run([&](state::Desktop& d, Cx& cx) { save_channel_edit(d, window(), cx.app()); });
  EXPECT_FALSE(desktop().dialog);
}

// The description is a text area, yet Tab leaves it for the next field instead of typing a tab.
TEST_F(DialogKinds, TabLeavesTheChannelDescriptionForTheNextField) {
  auto& entry = add(uid('a'));
  channel(entry, 4, 0, "Lobby");
  entry.conversations.back().description = "Quiet";
  run([&](state::Desktop& d, Cx& cx) { menus::open_channel_edit(d, 0, 4, cx.app()); });
  settle_frame();
  const auto focused = [&](const ui::Entity<ui::kit::TextField>& input) {
    return input.read(h_.app()).focus_handle().is_focused(window());
  };
  // The click puts the focus into the description, since the dialog opens with it in the name. Tab
  // should then land in the position input, the next one in order.
  ASSERT_TRUE(w().click("channel-description"));
  settle();
  ASSERT_TRUE(focused(edit().description_input));
  EXPECT_TRUE(w().key_down("tab"));
  settle();
  EXPECT_EQ(text_of(edit().description_input), "Quiet");
  EXPECT_FALSE(focused(edit().description_input));
  EXPECT_TRUE(focused(edit().position_input));
}

TEST_F(DialogKinds, ATallBodyScrollsUnderTheDialogScrollbarOnThePanelColour) {
  // The colours compared further down are those of the light theme, so it is chosen before the
  // first frame is drawn.
  ui::set_light_theme(true);
  auto& entry = add(uid('a'));
  entry.ban_list.emplace();
  session::proto::BanEntry ban;
  ban.address = Bytes(16, 0);
  // Eighty equal entries make the body taller than its frame; a body that fits would have nothing
  // to scroll. The dialog is then set directly because open_ban_list would drop this list and ask
  // the server for it.
  for (int i = 0; i < 80; ++i) entry.ban_list->push_back(ban);
  desktop().dialog = state::Dialog{state::capture_origin(entry), state::dialog::BanList{0}};
  settle_frame();
  const auto body = w().find("panel");
  ASSERT_TRUE(body);
  // The 4 px thumb, 2 px in from the right edge of the body's 8 px bar, on the panel's white.
  bool thumb = false, track = false;
  for (const ui::Primitive& p : w().display_list().primitives) {
    const auto* q = std::get_if<ui::QuadPrim>(&p);
    if (q == nullptr) continue;
    const float right = body->bounds.origin.x + body->bounds.size.width;
    thumb |= q->background == ui::rgb(201, 207, 217) && q->bounds.size.width == 4 &&
             q->bounds.origin.x == right - 6;
    track |= q->background == ui::rgb(255, 255, 255) && q->bounds.size.width == 8 &&
             q->bounds.origin.x == right - 8;
  }
  EXPECT_TRUE(thumb);
  EXPECT_TRUE(track);

  // The keys scroll the body from inside the frame, clamped at both ends.
  run([&](state::Desktop& d, Cx& cx) {
    // The frame hears the scroll keys only with the focus inside it. kPanelKey is the same key
    // that render_dialog gives the frame, so this picks the focus of the drawn dialog.
    window().focus(view::keyed_focus(d, cx.app(), view::kPanelKey));
  });
  settle();
  const ui::ScrollHandle scroll = desktop().dialog_scroll;
  // A page is 85 % of the visible height, which leaves a strip of the old content in view. The
  // assertion that the maximum exceeds a page makes sure that the first page down is not cut short
  // by the clamp.
  const float page = 0.85f * scroll.bounds().size.height;
  const float max = scroll.max_offset().height;
  ASSERT_GT(max, page);
  const auto offset_after = [&](std::string_view key) {
    EXPECT_TRUE(w().key_down(key)) << key;
    settle();
    return scroll.offset().y;
  };
  // Offsets run from 0 at the top to -max at the end. With a visible height of 400 px and a rem of
  // 16 px, page down gives -340 and one step up then adds 32, giving -308. "down" at the end and
  // "pageup" at the top leave the offset where it is.
  EXPECT_FLOAT_EQ(offset_after("pagedown"), -page);
  EXPECT_FLOAT_EQ(offset_after("up"), -page + 2 * window().rem_size());
  EXPECT_FLOAT_EQ(offset_after("end"), -max);
  EXPECT_FLOAT_EQ(offset_after("down"), -max);
  EXPECT_FLOAT_EQ(offset_after("home"), 0);
  EXPECT_FLOAT_EQ(offset_after("pageup"), 0);
  // With shift held the key is not taken: key_down reports false and the offset stays at 0.
  EXPECT_FALSE(w().key_down("shift-pagedown"));
  EXPECT_FLOAT_EQ(scroll.offset().y, 0);
}

TEST_F(DialogKinds, TheProfileShowsTheNameRowsAndStatisticsOnceTheyArrive) {
  auto& entry = add(uid('a'));
  channel(entry, 0, std::nullopt, "Root");
  auto& ann = entry.users[7];
  ann.session = 7;
  ann.name = "ann lee";
  ann.hash = "h7";
  // The nickname is filed under the user's hash, not the session or the name. It replaces the name
  // in the heading, while the user's own name, "ann lee", still appears in a row further down.
  desktop().settings.nicknames["h7"] = "Annie Lee";
  desktop().dialog = state::Dialog{state::capture_origin(entry, state::OriginTarget::user(7)),
                                   state::dialog::UserInfo{0, 7}};
  settle_frame();
  EXPECT_EQ(w().text("info-name"), "Annie Lee");
  EXPECT_EQ(w().text("info-avatar"), "AL");
  EXPECT_FALSE(w().find("kt-panel"));  // not registered: no identity section
  EXPECT_EQ(w().text("row-value", 0), "Root");
  EXPECT_EQ(w().text("row-value", 1), "No");
  EXPECT_EQ(w().text("row-value", 14), "ann lee");
  EXPECT_EQ(w().text("row-value", 13), "Loading\u2026");

  session::connection::UserStatsReport stats;
  stats.session = 7;
  stats.version = "1.2.4";
  // The report sets only the session and the version. A value it does not carry must read "Not
  // reported" once the loading row is gone.
  desktop().client.servers[0].user_statistics[7] = stats;
  desktop().client.servers[0].users[7].registered_id = 3;
  settle_frame();
  // The rows shift when the statistics arrive: index 13 held the loading text before, and now
  // index 12 is the last row. Row numbers in these checks hold only for the state they were read
  // in.
  EXPECT_FALSE(w().find("row-label", 13));
  EXPECT_EQ(w().text("row-value", 12), "Opus");
  EXPECT_EQ(w().text("row-value", 9), "Not reported");
  EXPECT_TRUE(w().find("kt-panel"));
}

TEST_F(DialogKinds, AProfileNameLongerThanTheDialogBreaksAndLeavesTheAvatarRound) {
  auto& entry = add(uid('a'));
  channel(entry, 0, std::nullopt, "Root");
  auto& long_name = entry.users[7];
  long_name.session = 7;
  // Three hundred letters without a blank offer no ordinary place to break the line, so the layout
  // must break inside the word.
  long_name.name = std::string(300, 'x');
  desktop().dialog = state::Dialog{state::capture_origin(entry, state::OriginTarget::user(7)),
                                   state::dialog::UserInfo{0, 7}};
  settle_frame();
  ASSERT_TRUE(w().find("info-name"));
  // These are the bounds of the initials, not of the circle around them. Because the initials are
  // centred, their middle is also the circle's centre, and the distance to the name must be at
  // least 28 + 12 - 0.5 = 39.5 px. A circle squeezed by the long name would bring that below the
  // limit.
  const ui::Bounds avatar = w().find("info-avatar")->bounds;
  const ui::Bounds name = w().find("info-name")->bounds;
  // Half the 56 px circle and the 0.75 rem gap lie between the initials' centre and the name.
  EXPECT_GE(name.left() - (avatar.left() + avatar.size.width / 2), 28 + 0.75f * 16 - 0.5f);
  // The right edge of a value row stands for the edge of the dialog's content. Each drawn piece of
  // the name has to end there, give or take half a pixel.
  const float right = w().find("row-value", 0)->bounds.right();
  for (const ui::Primitive& p : w().display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p);
        run != nullptr && run->text.find("xxxx") != std::string_view::npos) {
      EXPECT_LE(run->origin.x + run->width, right + 0.5f);
    }
  }
}

TEST(ChannelEditCommand, TrimsTheNameKeepsTheDescriptionAndLeavesOutWhatDoesNotParse) {
  struct Case {
    std::string position, max_users;
    std::optional<std::int32_t> sent_position;
    std::optional<std::uint32_t> sent_max;
  };
  // Outer blanks and a single leading plus are accepted; inner blanks, a doubled sign,
  // hexadecimal, digit grouping and digits outside ASCII are not. The limits are those of the
  // field types: -2147483648 and 4294967295 pass, while 2147483648 as a position and 4294967296 as
  // a maximum are one too high and come out absent.
  const std::vector<Case> cases{
      {"-5", "0", -5, 0u},
      {"+7", "+12", 7, 12u},
      {"5 ", " 4294967295", 5, 4294967295u},
      {"5 0", "-1", std::nullopt, std::nullopt},
      {"abc", "4294967296", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"-2147483648", "0x10", -2147483648, std::nullopt},
      {"2147483648", "1,000", std::nullopt, std::nullopt},
      {"+", "-", std::nullopt, std::nullopt},
      {"+-3", "٣", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto command = channel_edit_command(3, {"  Hall ", "", c.position, c.max_users});
    EXPECT_EQ(command.position, c.sent_position) << c.position;
    EXPECT_EQ(command.max_users, c.sent_max) << c.max_users;
    EXPECT_EQ(command.name, "Hall");
    EXPECT_EQ(command.description, "");  // an emptied description is still sent
  }
  // A name made only of blanks trims to nothing and is left out, so the channel keeps the one it
  // has.
  EXPECT_FALSE(channel_edit_command(3, {" \t ", "x", "", ""}).name);
  // The name it has already is left out, as the voice server refuses it.
  EXPECT_FALSE(channel_edit_command(3, {" Hall", "x", "", ""}, "Hall").name);
  // The comparison with the present name uses the trimmed text: " Hall" counts as unchanged above,
  // while "Hall 2" differs and is sent.
  EXPECT_EQ(channel_edit_command(3, {"Hall 2", "x", "", ""}, "Hall").name, "Hall 2");
}

}  // namespace
}  // namespace marvek::desktop::dialogs

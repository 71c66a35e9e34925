/*
 * Renders message rows through message_row in a test host and checks what the drawn window holds:
 * headers, avatars, tombstones, collapsed bodies and hover cards. rows_of fills the state and
 * draws the list, a test's setup adjusts that state, and the checks look elements up by name and
 * row index. Render-cache entries are keyed by message id instead, so message 1 is row 0. Helpers
 * such as time_text are also called directly. The last test draws nothing: it calls
 * message_context_menu on a state it fills itself and counts the commands sent through the
 * fixture's client handle.
 */
#include "view/message/row.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "client/actions/test_fixture.hpp"
#include "view/elements/avatar.hpp"
#include "view/message/test_documents.hpp"
#include "view/message/test_host.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using namespace testing;
using client::timeline::Delivery;

// The selected conversation 0 of "alpha" with `rows`; rows whose index is in `continued`
// continue their author's run.
MessageHost rows_of(std::vector<client::timeline::MessageRow> rows,
                    std::vector<bool> continued = {},
                    std::function<void(state::Desktop&)> setup = {}) {
  // The builder runs again when a test updates the state, after rows_of has returned, so it owns a
  // copy of `continued` and reads the rows from the state each time.
  return MessageHost(
      [continued](const state::Desktop& d, ui::Window& window, ui::App& app,
                  const ui::WeakEntity<state::Desktop>& handle) {
        ui::Div list = ui::div("list").w(ui::px(600)).flex().flex_col();
        const auto& server = d.client.servers[0];
        const auto& conversation = server.conversations[0];
        for (std::size_t i = 0; i < conversation.rows.size(); ++i) {
          // Users are matched by name, and an author who is not on the server leaves this null.
          // The loop does not stop at a match: if two sessions share the name, the later one in
          // the map's order is used.
          const client::client::UserRecord* user = nullptr;
          for (const auto& [session, u] : server.users)
            if (u.name == conversation.rows[i].author) user = &u;
          list.child(message_row(d, server, conversation, i, user,
                                 i < continued.size() && continued[i], window, app, handle));
        }
        return ui::AnyElement(std::move(list));
      },
      {800, 2000},
      [rows = std::move(rows), setup](state::Desktop& d) {
        d.client.servers.push_back(testing::server("alpha"));
        d.client.selected_server = "alpha";
        d.client.selected_conversation = 0;
        d.client.servers[0].conversations[0].rows = rows;
        // Runs last, so a setup can index servers[0] and override what was filled in above.
        if (setup) setup(d);
      });
}

TEST(MessageRow, HeaderTimeAndContinuation) {
  auto a = message(1, 1000);
  auto b = message(2, 2000);
  b.delivery = Delivery::Sending;
  MessageHost host =
      rows_of({a, b, message(3, 3000, "bob")}, {false, true, false}, [](state::Desktop& d) {
        // Labels are set by hand so that the header checks depend on neither the clock nor the
        // time zone.
        d.messages.render_cache[1].time_label = "Today at 10:00";
        d.messages.render_cache[2].time_label = "Today at 10:01";
        d.messages.render_cache[3].time_label = "Today at 10:02";
        client::client::UserRecord bob;
        bob.name = "bob";
        bob.session = 5;
        bob.hash = "cafe";
        d.client.servers[0].users[5] = bob;
        // The nickname is filed under the user's hash, not the name or session: the author "bob"
        // leads to the record of session 5, its hash "cafe" leads to "Bobby".
        d.settings.nicknames["cafe"] = "Bobby";
      });
  auto& w = host.w();
  EXPECT_EQ(w.text("author", 0), "ada");
  EXPECT_EQ(w.text("time", 0), "Today at 10:00");
  // A continuation: no header, 2 px above its content, an empty avatar column.
  EXPECT_FALSE(w.find("author", 1));
  EXPECT_FALSE(w.find("avatar", 1));
  EXPECT_EQ(w.find("message-content", 1)->bounds.top() - w.find("message", 1)->bounds.top(), 2);
  EXPECT_EQ(w.find("message-content", 0)->bounds.top() - w.find("message", 0)->bounds.top() > 12,
            true);
  // The nickname is the label, its colour is the nickname's, the tooltip names the user.
  EXPECT_EQ(w.text("author", 2), "Bobby");
  EXPECT_EQ(author_colour("Bobby", true), ui::hsla(avatar_hue("Bobby"), 0.5F, 0.3F, 1));
  ASSERT_TRUE(w.hover("author-name", 2));
  // The tooltip appears only after a delay, so the test moves the host's clock forward instead of
  // sleeping.
  host.h().advance_clock(ui::kTooltipDelay);
  ASSERT_TRUE(w.find("tooltip"));
  EXPECT_EQ(w.find("tooltip")->text, "Bobby (bob)");
  EXPECT_EQ(time_text("T", Delivery::Sending), "T \u00B7 sending\u2026");
  EXPECT_EQ(time_text("T", Delivery::NotSaved), "T \u00B7 not saved");
  EXPECT_EQ(time_text("T", Delivery::None), "T");
  EXPECT_EQ(author_colour("", false), ui::hsla(61.0F / 360.0F, 0.55F, 0.74F, 1));
}

TEST(MessageRow, NotSavedShowsOnlyOnAServerThatKeepsHistory) {
  auto a = message(1, 1000);
  a.delivery = Delivery::NotSaved;
  // The message is marked NotSaved in both rounds; the server's history flag alone decides whether
  // the label says so.
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history);
    MessageHost host = rows_of({a}, {}, [history](state::Desktop& d) {
      d.messages.render_cache[1].time_label = "Today at 10:00";
      d.client.servers[0].history = history;
    });
    EXPECT_EQ(host.w().text("time", 0),
              history ? "Today at 10:00 \u00B7 not saved" : "Today at 10:00");
  }
}

TEST(MessageRow, ANameLongerThanTheRowBreaksWithinIt) {
  // 300 letters without a space offer no word break, so the name stays inside the 600 px row only
  // if it can break within a word.
  MessageHost host = rows_of({message(1, 1000, std::string(300, 'x'))});
  auto& w = host.w();
  ASSERT_TRUE(w.find("author", 0));
  EXPECT_LE(w.find("author", 0)->bounds.right(), w.find("message", 0)->bounds.right());
  EXPECT_LE(w.find("time", 0)->bounds.right(), w.find("message", 0)->bounds.right());
  // Its drawn lines too.
  float right = 0;
  // An element's box can end inside the row while its text is painted past it, so the furthest
  // right edge of the painted runs is checked as well.
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p))
      right = std::max(right, run->origin.x + run->width);
  }
  EXPECT_LE(right, w.find("message", 0)->bounds.right());
}

TEST(MessageRow, TheAvatarShowsTheAuthorsStoredPicture) {
  // One pixel is enough, since the drawn image is recognised by its pointer and not by its
  // content.
  const std::shared_ptr<const ui::Image> picture =
      ui::Image::from_rgba(1, 1, {10, 20, 30, 255}).value();
  MessageHost host =
      rows_of({message(1, 1000), message(2, 2000, "bob")}, {}, [&](state::Desktop& d) {
        client::client::UserRecord ada;
        ada.name = "ada";
        ada.session = 3;
        ada.avatar_hash = "ab";
        d.client.servers[0].users[3] = ada;
        // The picture is found in two steps: the user record gives the hash "ab", and the extras
        // of the same server map that hash to the image. Bob has no record here, so his row falls
        // back to initials.
        d.server_extras["alpha"].avatars["ab"] = picture;
      });
  auto& w = host.w();
  EXPECT_FALSE(w.find("avatar", 0));     // the picture instead of the initials
  EXPECT_EQ(w.text("avatar", 1), "BO");  // no user, no picture
  int drawn = 0;
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* image = std::get_if<ui::ImagePrim>(&p); image && image->image == picture)
      ++drawn;
  }
  EXPECT_EQ(drawn, 1);
}

TEST(MessageRow, Tombstones) {
  auto own = message(1, 1000);
  own.kind = 3;  // deleted, by its author
  auto moderated = message(2, 2000);
  moderated.kind = 3;
  // With kind 3, a kind_value of 1 turns the label into the moderator's one and drops the author's
  // name.
  moderated.kind_value = 1;
  moderated.deleted_ms = 5'000;
  MessageHost host = rows_of({own, moderated}, {false, true});
  auto& w = host.w();
  EXPECT_EQ(w.text("tombstone-label", 0), "Message deleted");
  EXPECT_EQ(w.text("tombstone-author", 0), "\u00B7 ada");
  EXPECT_EQ(w.text("tombstone-label", 1), "Message deleted by a moderator");
  EXPECT_FALSE(w.find("tombstone-author", 1));
  EXPECT_FALSE(w.find("message-content", 0));
  ASSERT_TRUE(w.hover("tombstone", 1));
  // The moderated row's tooltip carries the deletion time, 5,000 ms, and not the time the message
  // was sent, 2,000 ms.
  host.h().advance_clock(ui::kTooltipDelay);
  ASSERT_TRUE(w.find("tooltip"));
  EXPECT_EQ(w.find("tooltip")->text,
            "Deleted " + format_timestamp_label(5000, clock::unix_ms(clock::wall_now())));
  // The second argument is "now". The same instant is today in any time zone, 86,400,000 ms later
  // is one day on, and 400 days later the label falls back to a full date of 16 characters.
  EXPECT_EQ(format_timestamp_label(2000, 2000).rfind("Today at ", 0), 0u);
  EXPECT_EQ(format_timestamp_label(2000, 2000 + 86'400'000).rfind("Yesterday at ", 0), 0u);
  EXPECT_EQ(format_timestamp_label(0, 400 * 86'400'000LL).size(), 16u);  // "1970-01-01 HH:MM"
}

TEST(MessageRow, CallLinksOnlyWithoutTheCreatorsSecret) {
  const std::string k(43, 'A');
  EXPECT_EQ(call_link_host("https://meet.example/call#v=1"), "meet.example");
  // A link without a host, or without the fragment after "/call", yields no host at all.
  EXPECT_EQ(call_link_host("https:///call#v=1"), std::nullopt);
  EXPECT_EQ(call_link_host("https://h/call"), std::nullopt);
  auto creator = message(1, 1000);
  // This link carries a `p` value besides `k` and `h`. Such a message is not an announcement, so
  // it is drawn as ordinary text without a call card.
  creator.parts[0].text = "Call: https://meet.example/call#v=1&k=" + k + "&h=" + k + "&p=" + k;
  EXPECT_FALSE(is_call_announcement(creator));
  MessageHost host = rows_of({creator});
  EXPECT_FALSE(host.w().find("call-card", 0));
  EXPECT_TRUE(host.w().find("message-content", 0));
}

TEST(MessageRow, TallBodiesCollapseAndShowMoreFlipsTheEntry) {
  float cell = 0;
  // The result tells whether the height crossed 301 px, not whether it changed: 301 to 301.5
  // crosses, 250 to 320 crosses, 320 to 400 does not. The cell takes the new height either way, as
  // the 400 below shows.
  EXPECT_FALSE(track_content_height(cell, 301));
  EXPECT_TRUE(track_content_height(cell, 301.5F));
  cell = 250;
  EXPECT_TRUE(track_content_height(cell, 320));
  EXPECT_FALSE(track_content_height(cell, 400));
  EXPECT_EQ(cell, 400);

  std::vector<PreparedBlock> tall;
  for (int i = 0; i < 3; ++i) tall.push_back(gap(8));  // 8 × 24 px each, about 576 px
  MessageHost host = rows_of({message(1, 1000), message(2, 2000)}, {}, [&](state::Desktop& d) {
    d.messages.render_cache[1].document = document(tall);
    d.messages.render_cache[2].document = document({paragraph("short")});
  });
  auto& w = host.w();
  // The box is cut to 300 px while the cache keeps the full height of the content, which is what
  // tells a collapsed body from a short one.
  EXPECT_EQ(w.find("message-content", 0)->bounds.size.height, 300);
  EXPECT_GT(*host.read().messages.render_cache.at(1).measured_height, 301);
  ASSERT_TRUE(w.find("show-more", 0));
  EXPECT_EQ(w.text("show-more-label", 0), "Show more");
  EXPECT_TRUE(w.find("message-fade"));
  EXPECT_FALSE(w.find("show-more", 1));
  ASSERT_TRUE(w.click("show-more", 0));
  // The click changes the state; the host has to settle before the redrawn label and height can be
  // read.
  host.settle();
  EXPECT_TRUE(host.read().messages.render_cache.at(1).expanded);
  EXPECT_EQ(w.text("show-more-label", 0), "Show less");
  EXPECT_GT(w.find("message-content", 0)->bounds.size.height, 500);
  EXPECT_FALSE(w.find("message-fade"));
  // Without a cache entry nothing changes, and nothing fails.
  host.update([](state::Desktop& d, auto&) { toggle_message_expanded(d, 99); });
  EXPECT_FALSE(host.read().messages.render_cache.contains(99));
}

TEST(MessageRow, HoverCardsAndTheEditedMark) {
  auto edited = message(1, 1000);
  edited.edited_ms = 5000;
  MessageHost host = rows_of({edited}, {}, [](state::Desktop& d) {
    // The link range 0 to 20 spans the whole text, which is 20 bytes long.
    d.messages.render_cache[1].document =
        document({paragraph("https://example.org/", TextRole::Paragraph, 1,
                            {TextLink{{0, 20}, "https://example.org/"}})});
    // Both hovers are put straight into the state, the link's already in its Shown phase, so no
    // pointer movement or waiting is needed.
    d.messages.link_hover =
        LinkHover{"https://example.org/", 1, {}, {40, 40}, LinkHover::Phase::Shown};
    // Static because EmojiHover keeps a pointer to the record, which must outlive this setup
    // function. Tone 3 gives the "medium skin tone" expected below.
    static const emoji::Emoji thumbs{"", "Thumbs up", "", "", std::nullopt};
    d.messages.emoji_hover = EmojiHover{&thumbs, 3, 1, 0, 0, {40, 40}};
  });
  auto& w = host.w();
  EXPECT_EQ(w.text("edited-label", 0), "(edited)");
  EXPECT_EQ(w.text("link-hover-card"), "https://example.org/");
  EXPECT_EQ(w.text("emoji-hover-card"), "Thumbs up: medium skin tone");
  // A menu hides both; the emoji card of the window hides the emoji's.
  host.update([](state::Desktop& d, auto&) { d.messages.viewer.emoji_card.emplace(); });
  EXPECT_FALSE(w.find("emoji-hover-card"));
  EXPECT_TRUE(w.find("link-hover-card"));
  host.update([](state::Desktop& d, auto&) { d.root_view.layers.menu_request = true; });
  EXPECT_FALSE(w.find("link-hover-card"));
}

class MessageMenu : public client::client::testing::ModelFixture {};

TEST_F(MessageMenu, AChannelWithoutCachedPermissionsIsAskedOncePerPress) {
  add("alpha");
  state::Desktop d;
  // The desktop shares the fixture's handle, so commands sent by the menu code can be read back
  // with taken.
  d.client.handle = c_.handle;
  d.client.servers.push_back(std::move(c_.servers.back()));
  auto& conversation = d.client.servers[0].conversations[0];
  conversation.rows = {message(1, 1000), message(2, 2000)};
  d.client.selected_server = "alpha";
  d.client.selected_conversation = conversation.id;
  // A message outside the selected conversation opens nothing.
  message_context_menu(d, 99, {5, 5});
  EXPECT_FALSE(d.root_view.layers.menu_request);
  // The selection runs from the start of message 1 to byte 3 of message 2. Only message 2 has a
  // cached document, so the selected text is "hel", while the message text is the whole "hello".
  d.messages.selection = TimelineTextSelection{{1000, 1, 0, 0}, {1000, 1, 0, 0}, {2000, 2, 0, 3}};
  d.messages.render_cache[2].document = document({paragraph("hello")});
  message_context_menu(d, 2, {5, 5});
  ASSERT_TRUE(d.root_view.layers.menu_request);
  ASSERT_TRUE(d.messages.menu);
  EXPECT_EQ(d.messages.menu->kind, 6);
  EXPECT_EQ(d.messages.menu_context->message_text, "hello");
  EXPECT_EQ(d.messages.menu_context->selection_text, "hel");
  // A second press on the same message sends a second query, because no permissions have arrived
  // in the meantime.
  message_context_menu(d, 2, {5, 5});
  ASSERT_TRUE(taken_reach<client::client::testing::cmd::QueryPermissions>(2));
  EXPECT_EQ(taken<client::client::testing::cmd::QueryPermissions>().size(), 2u);
  // With the permissions cached no query goes out.
  d.client.servers[0].channel_permissions[conversation.target.id] = 0x20;
  message_context_menu(d, 1, {5, 5});
  EXPECT_EQ(taken<client::client::testing::cmd::QueryPermissions>().size(), 2u);
  d.client.handle.reset();
}

}  // namespace
}  // namespace marvek::desktop::view

#include "view/message/selectable_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "selection/link_registration.hpp"
#include "view/message/handlers.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/row.hpp"
#include "view/message/test_documents.hpp"
#include "view/message/test_host.hpp"
#include "view/message/test_rows.hpp"
#include "view/pane/timeline_entries.hpp"
#include "view/root/test_desktop.hpp"
#include "view/steps/link_focus.hpp"
#include "view/timeline/list_handlers.hpp"

namespace marvek::desktop::view {
namespace {

using namespace testing;

// The rows of conversation 0 of "alpha" (connected, its root channel shown), laid out from
// their texts, under the list's listeners; `change` adjusts the Desktop before the first frame.
MessageHost rows_with_texts(std::vector<std::string> texts,
                            std::function<void(state::Desktop&)> change = {}) {
  return MessageHost(
      [](const state::Desktop& d, ui::Window& window, ui::App& app,
         const ui::WeakEntity<state::Desktop>& handle) {
        ui::Div list = conversation_rows(d, window, app, handle);
        return ui::AnyElement(
            ui::div().size_full().child(std::move(list)).child(selection_list_listeners(handle)));
      },
      {800, 600},
      [texts = std::move(texts), change = std::move(change)](state::Desktop& d) {
        d.client.servers.push_back(testing::server("alpha"));
        d.client.servers[0].connection = client::client::ServerEntry::Connection::Connected;
        d.client.selected_server = "alpha";
        d.client.selected_conversation = 0;
        auto& conversation = d.client.servers[0].conversations[0];
        for (std::size_t i = 0; i < texts.size(); ++i) {
          auto row = message(i + 1, static_cast<std::int64_t>(i + 1) * 1000);
          row.parts[0].text = texts[i];
          conversation.rows.push_back(row);
        }
        if (change) change(d);
        refresh_message_cache(d, conversation, clock::unix_ms(clock::wall_now()));
      });
}

// Where the drawn run with exactly this text starts, and the advance of one of its characters
// (the test text system's advance is fixed).
struct DrawnRun {
  ui::Point origin;
  float advance = 0;
  ui::Point at(std::size_t character, float dx = 0) const {
    // A quarter into the character: on it, and nearest to the boundary before it.
    return {origin.x + (static_cast<float>(character) + 0.25F) * advance + dx, origin.y + 5};
  }
};
DrawnRun run_of(ui::HeadlessWindow& w, std::string_view text) {
  for (const ui::Primitive& p : w.display_list().primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p); run && run->text == text) {
      const auto characters = std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
      });
      return {run->origin, run->width / static_cast<float>(characters)};
    }
  }
  ADD_FAILURE() << "no run \"" << text << "\"";
  return {};
}

void press(MessageHost& host, ui::Point at, std::uint32_t clicks = 1) {
  host.w().mouse_move(at);
  host.w().mouse_down(at, ui::MouseButton::Left, clicks);
  host.settle();
}
void release(MessageHost& host, ui::Point at, std::uint32_t clicks = 1) {
  host.w().mouse_up(at, ui::MouseButton::Left, clicks);
  host.settle();
}

TEST(SelectableText, ADragAcrossTwoMessagesGoesToThePrimarySelectionOnly) {
  MessageHost host = rows_with_texts({"hello world", "second line"});
  host.h().app().write_to_clipboard(ui::ClipboardItem::plain("before"));
  const DrawnRun first = run_of(host.w(), "hello world");
  const DrawnRun second = run_of(host.w(), "second line");
  press(host, first.at(6));
  ASSERT_TRUE(host.read().messages.selection);
  EXPECT_EQ(host.read().messages.selection->drag, DragState::Dragging);
  host.w().mouse_move(second.at(5, -2), true);
  host.settle();
  EXPECT_EQ(host.read().messages.selection->focus, (TextPosition{2000, 2, 0, 5}));
  release(host, second.at(5, -2));
  EXPECT_EQ(host.h().platform().primary(), "world\nsecon");
  EXPECT_EQ(host.h().app().read_from_clipboard()->text, "before");
  EXPECT_EQ(host.read().messages.selection->drag, DragState::Made);

  // A double click takes the word, a triple click the line.
  press(host, first.at(8), 2);
  release(host, first.at(8), 2);
  EXPECT_EQ(host.h().platform().primary(), "world");
  press(host, second.at(2), 3);
  release(host, second.at(2), 3);
  EXPECT_EQ(host.h().platform().primary(), "second line");

  // A press beside every text clears the selection before anything else sees the press, and
  // a release there ends no drag.
  press(host, {700, 590});
  EXPECT_FALSE(host.read().messages.selection);
  release(host, {700, 590});
  EXPECT_FALSE(host.read().messages.selection);
}

// A collapsed message's text runs on, hidden, behind the rows below it: a drag over them must
// select there, not in the hidden text.
TEST(SelectableText, ADragBelowACollapsedMessageSelectsWhatItCrosses) {
  std::string big = "BIG";
  for (int i = 0; i < 80; ++i) big += "\nline " + std::to_string(i);
  MessageHost host = rows_with_texts({"T1", big, "T3 after big"});
  ASSERT_TRUE(host.w().find("show-more", 1));
  const DrawnRun third = run_of(host.w(), "T3 after big");
  press(host, third.at(0));
  host.w().mouse_move(third.at(5, -2), true);
  host.settle();
  ASSERT_TRUE(host.read().messages.selection);
  EXPECT_EQ(host.read().messages.selection->focus, (TextPosition{3000, 3, 0, 5}));
  release(host, third.at(5, -2));
  EXPECT_EQ(host.h().platform().primary(), "T3 af");
}

// Scrolled up out of view, a collapsed message shows nothing, and its hidden text runs on behind
// the rows that do show: it offers no place to a drag over them.
TEST(SelectableText, ADragBelowACollapsedMessageOutOfViewSelectsWhatItCrosses) {
  std::string big = "BIG";
  for (int i = 0; i < 200; ++i) big += "\nline " + std::to_string(i);
  MessageHost host(
      [](const state::Desktop& d, ui::Window& window, ui::App& app,
         const ui::WeakEntity<state::Desktop>& handle) {
        // The list scrolled so that the first two messages are above the window.
        ui::Div list = conversation_rows(d, window, app, handle);
        return ui::AnyElement(ui::div().size_full().overflow_hidden().child(
            ui::div()
                .margin_top(ui::px(-500))
                .child(std::move(list))
                .child(selection_list_listeners(handle))));
      },
      {800, 600},
      [&](state::Desktop& d) {
        d.client.servers.push_back(testing::server("alpha"));
        d.client.servers[0].connection = client::client::ServerEntry::Connection::Connected;
        d.client.selected_server = "alpha";
        d.client.selected_conversation = 0;
        auto& conversation = d.client.servers[0].conversations[0];
        const std::vector<std::string> texts = {"T1", big, "T3 after big", "T4 below"};
        for (std::size_t i = 0; i < texts.size(); ++i) {
          auto row = message(i + 1, static_cast<std::int64_t>(i + 1) * 1000);
          row.parts[0].text = texts[i];
          conversation.rows.push_back(row);
        }
        refresh_message_cache(d, conversation, clock::unix_ms(clock::wall_now()));
      });
  ASSERT_TRUE(host.w().find("show-more", 1));
  const DrawnRun fourth = run_of(host.w(), "T4 below");
  ASSERT_GT(fourth.origin.y, 0);
  ASSERT_LT(run_of(host.w(), "BIG").origin.y, 0);
  press(host, fourth.at(0));
  host.w().mouse_move(fourth.at(5, -2), true);
  host.settle();
  ASSERT_TRUE(host.read().messages.selection);
  EXPECT_EQ(host.read().messages.selection->anchor_start, (TextPosition{4000, 4, 0, 0}));
  EXPECT_EQ(host.read().messages.selection->focus, (TextPosition{4000, 4, 0, 5}));
  release(host, fourth.at(5, -2));
  EXPECT_EQ(host.h().platform().primary(), "T4 be");
}

TEST(SelectableText, ALinkOpensOnlyForAClickWithinFourPixelsOnTheSameCurrentLink) {
  MessageHost host = rows_with_texts({"see https://x.org now"});
  const auto& opened = host.h().platform().opened_urls();
  const DrawnRun link = run_of(host.w(), "https://x.org");
  const DrawnRun plain = run_of(host.w(), "see ");
  // 4.0 px to the side opens it; 4.1 px does not.
  press(host, link.at(4));
  release(host, link.at(4, 4.0F));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://x.org");
  press(host, link.at(4));
  release(host, link.at(4, 4.1F));
  EXPECT_EQ(opened.size(), 1u);
  // A drag from the plain text that ends on the link opens nothing.
  press(host, plain.at(1));
  host.w().mouse_move(link.at(4), true);
  host.settle();
  release(host, link.at(4));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(host.h().platform().primary(), "ee http");
  // The message's server reconnected between the press and the release: nothing opens.
  press(host, link.at(4));
  host.update([](state::Desktop& d, auto&) { ++d.client.servers[0].generation; });
  release(host, link.at(4));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(host.read().messages.pressed_link);
}

TEST(SelectableText, ALinkOpensOnlyWhenTheClickSelectsNothing) {
  MessageHost host = rows_with_texts({"see https://x.org now"});
  const auto& opened = host.h().platform().opened_urls();
  const DrawnRun link = run_of(host.w(), "https://x.org");
  const struct {
    const char* what;
    std::uint32_t clicks;
    float drag;  // a move this far right before the release, within the click slop
    bool opens;
  } cases[] = {
      {"a double click takes a word", 2, 0, false},
      {"a triple click takes the line", 3, 0, false},
      {"a short drag takes a character", 1, 3.5F, false},
      {"a plain click", 1, 0, true},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    press(host, link.at(4), c.clicks);
    if (c.drag != 0) {
      host.w().mouse_move(link.at(4, c.drag), true);
      host.settle();
    }
    release(host, link.at(4, c.drag), c.clicks);
    ASSERT_TRUE(host.read().messages.selection);
    EXPECT_EQ(host.read().messages.selection->start() == host.read().messages.selection->end(),
              c.opens);
    if (c.opens) ++expected;
    ASSERT_EQ(opened.size(), expected);
  }
  EXPECT_EQ(opened.back(), "https://x.org");
}

TEST(SelectableText, ARowsLinkActsOnlyWithTheTokenItsDrawingRegistered) {
  MessageHost host = rows_with_texts({"see https://x.org now"}, [](state::Desktop& d) {
    d.client.servers[0].conversations[1].target = client::client::ConversationTarget::channel(7);
  });
  const auto& opened = host.h().platform().opened_urls();
  const DrawnRun link = run_of(host.w(), "https://x.org");
  const auto click = [&] {
    press(host, link.at(4));
    release(host, link.at(4));
  };
  // Drawing the row registered its channel's token, and the drawn link opens.
  const auto& tokens = host.read().server_extras.at("alpha").link_tokens;
  ASSERT_TRUE(tokens.channels.contains(0));
  click();
  ASSERT_EQ(opened.size(), 1u);
  const std::uint64_t generation = host.read().client.servers[0].generation;
  const state::DocumentLinkTarget drawn{"alpha", generation, document_links::kChannelLink, 0,
                                        tokens.channels.at(0)};
  EXPECT_TRUE(document_links::link_target_current(drawn, host.read()));
  // A token no drawing registered acts nowhere.
  const auto forged = std::make_shared<int>(0);
  state::DocumentLinkTarget stranger = drawn;
  stranger.token = forged;
  EXPECT_FALSE(document_links::link_target_current(stranger, host.read()));

  // Channel 7 shown: nothing drew a row of it, so no link of it acts, and the root's row that
  // this window still draws opens nothing either.
  host.update([](state::Desktop& d, auto&) { d.client.selected_conversation = 1; });
  EXPECT_FALSE(tokens.channels.contains(7));
  const state::DocumentLinkTarget undrawn{"alpha", generation, document_links::kChannelLink, 7,
                                          forged};
  EXPECT_FALSE(document_links::link_target_current(undrawn, host.read()));
  click();
  EXPECT_EQ(opened.size(), 1u);
  // Back on the root, but under an open modal surface or on a dropped connection: nothing.
  host.update([](state::Desktop& d, auto&) {
    d.client.selected_conversation = 0;
    d.settings_open = true;
  });
  click();
  EXPECT_EQ(opened.size(), 1u);
  host.update([](state::Desktop& d, auto&) {
    d.settings_open = false;
    d.client.servers[0].connection = client::client::ServerEntry::Connection::Disconnected;
  });
  click();
  EXPECT_EQ(opened.size(), 1u);
  // Reconnected on the same entry: the same element, the same token, and it opens again.
  host.update([](state::Desktop& d, auto&) {
    d.client.servers[0].connection = client::client::ServerEntry::Connection::Connected;
  });
  click();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(document_links::link_target_current(drawn, host.read()));
}

TEST(SelectableText, EnterOpensTheCurrentMessagesLinkOnlyWhileItsTargetIsCurrent) {
  MessageHost host = rows_with_texts({"see https://x.org now", "https://x.org or https://y.org"});
  const auto& opened = host.h().platform().opened_urls();
  // Enter on item `current` (1 is the first message, after the header), after `change` in the
  // same update.
  const auto enter = [&](std::function<void(state::Desktop&)> change, std::size_t current = 1) {
    bool handled = false;
    host.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      change(d);
      const auto& conversation = d.client.servers[0].conversations[0];
      ListModel model;
      model.keys = timeline_keys(conversation, timeline_entries(conversation, nullptr));
      model.heights.assign(model.keys.size(), 0);
      model.current = current;
      ui::KeyDownEvent e;
      e.keystroke = *ui::Keystroke::parse("enter");
      handled = timeline_key_down(d, model, e, host.window(), cx);
    });
    return handled;
  };
  using LinkConnection = client::client::ServerEntry::Connection;
  const struct {
    const char* what;
    std::function<void(state::Desktop&)> change;
    bool opens;
  } cases[] = {
      {"drawn and current", [](state::Desktop&) {}, true},
      {"a modal surface open", [](state::Desktop& d) { d.settings_open = true; }, false},
      {"closed again", [](state::Desktop& d) { d.settings_open = false; }, true},
      {"the connection dropped",
       [](state::Desktop& d) { d.client.servers[0].connection = LinkConnection::Disconnected; },
       false},
      {"connected again",
       [](state::Desktop& d) { d.client.servers[0].connection = LinkConnection::Connected; }, true},
      // The server's entry went, so nothing holds the token the row was drawn with.
      {"its tokens gone", [](state::Desktop& d) { d.server_extras.clear(); }, false},
      {"drawn again", [](state::Desktop&) {}, true},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(enter(c.change), c.opens);
    if (c.opens) ++expected;
    ASSERT_EQ(opened.size(), expected);
  }
  EXPECT_EQ(opened.back(), "https://x.org");

  // Of a message with two links, Enter opens the one under the link cursor, under the same check.
  const auto cursor_on_second = [](state::Desktop& d) {
    d.messages.link_cursor = LinkCursor{2, 1};
  };
  EXPECT_FALSE(enter(
      [&](state::Desktop& d) {
        cursor_on_second(d);
        d.settings_open = true;
      },
      2));
  EXPECT_EQ(opened.size(), expected);
  EXPECT_TRUE(enter(
      [&](state::Desktop& d) {
        cursor_on_second(d);
        d.settings_open = false;
      },
      2));
  ASSERT_EQ(opened.size(), expected + 1);
  EXPECT_EQ(opened.back(), "https://y.org");
  // Without the cursor neither of its two links is the one meant.
  EXPECT_FALSE(enter([](state::Desktop& d) { d.messages.link_cursor.reset(); }, 2));
  EXPECT_EQ(opened.size(), expected + 1);
}

TEST(SelectableText, ADirectMessagesLinkNeedsOnlyItsOrigin) {
  // A direct conversation stands for no element: its links open while its server is saved on
  // that connection, connected or not.
  MessageHost host = rows_with_texts({"see https://x.org now"}, [](state::Desktop& d) {
    d.client.servers[0].conversations[0].target = client::client::ConversationTarget::user(9);
    d.client.servers[0].connection = client::client::ServerEntry::Connection::Disconnected;
  });
  const DrawnRun link = run_of(host.w(), "https://x.org");
  press(host, link.at(4));
  release(host, link.at(4));
  EXPECT_EQ(host.h().platform().opened_urls().size(), 1u);
  EXPECT_TRUE(host.read().server_extras.empty());
}

TEST(SelectableText, HoveringALinkRecordsItAndLeavingClearsIt) {
  MessageHost host = rows_with_texts({"see https://x.org now"});
  const DrawnRun link = run_of(host.w(), "https://x.org");
  host.w().mouse_move(link.at(2));
  host.settle();
  ASSERT_TRUE(host.read().messages.link_hover);
  EXPECT_EQ(host.read().messages.link_hover->target, "https://x.org");
  host.w().mouse_move(run_of(host.w(), "see ").at(1));
  host.settle();
  EXPECT_FALSE(host.read().messages.link_hover);
}

// A right press on a link, as the pointer comes to it, opens the menu with its address to copy.
TEST(SelectableText, ARightPressOnALinkOffersItsAddress) {
  MessageHost host = rows_with_texts({"see https://x.org now"});
  const DrawnRun link = run_of(host.w(), "https://x.org");
  host.w().mouse_move(link.at(2));
  host.settle();
  host.w().mouse_down(link.at(2), ui::MouseButton::Right);
  host.w().mouse_up(link.at(2), ui::MouseButton::Right);
  host.settle();
  ASSERT_TRUE(host.read().messages.menu_context);
  EXPECT_EQ(host.read().messages.menu_context->hovered_link, "https://x.org");
}

// An edit that leaves a link where it stood but points it elsewhere: the card, the menu and the
// hover name the new target (the one a click opens), for the pointer and the keyboard alike; an
// edit that takes the link away takes its card along.
TEST(SelectableText, TheLinkCardFollowsAnEditOfTheLinksTarget) {
  MessageHost host = rows_with_texts({"see https://x.org now"});
  const auto edit = [&](std::string text) {
    host.update([&](state::Desktop& d, auto&) {
      auto& conversation = d.client.servers[0].conversations[0];
      conversation.rows[0].parts[0].text = text;
      ++conversation.rows[0].revision;
      refresh_message_cache(d, conversation, clock::unix_ms(clock::wall_now()));
    });
  };
  const DrawnRun link = run_of(host.w(), "https://x.org");
  host.w().mouse_move(link.at(2));
  host.settle();
  EXPECT_EQ(host.w().text("link-hover-card"), "https://x.org");
  edit("see https://y.org now");
  EXPECT_EQ(host.w().text("link-hover-card"), "https://y.org");
  host.w().mouse_move(link.at(3));
  host.settle();
  ASSERT_TRUE(host.read().messages.link_hover);
  EXPECT_EQ(host.read().messages.link_hover->target, "https://y.org");
  EXPECT_EQ(host.w().text("link-hover-card"), "https://y.org");
  host.update([](state::Desktop& d, auto&) { message_context_menu(d, 1, {5, 5}); });
  ASSERT_TRUE(host.read().messages.menu_context);
  EXPECT_EQ(host.read().messages.menu_context->hovered_link, "https://y.org");

  // The keyboard's link: focused before the edit, shown as it is drawn after it.
  host.w().mouse_move({700, 590});
  host.update([](state::Desktop& d, auto&) {
    d.root_view.layers.menu_request = false;
    d.messages.menu_context.reset();
    d.messages.selected_message = 1;
    focus_link(d, LinkCursor{1, 0});
  });
  EXPECT_EQ(host.w().text("link-hover-card"), "https://y.org");
  edit("see https://z.org now");
  EXPECT_EQ(host.w().text("link-hover-card"), "https://z.org");
  edit("see nothing now");
  EXPECT_FALSE(host.w().find("link-hover-card"));
}

TEST(SelectableText, AnEmojiShowsItsHoverCardAndAClickOpensItsCard) {
  const std::string text = "hi \U0001F604 there";
  MessageHost host = rows_with_texts({text});
  const DrawnRun run = run_of(host.w(), text);
  host.w().mouse_move(run.at(3));
  host.settle();
  ASSERT_TRUE(host.read().messages.emoji_hover);
  EXPECT_EQ(host.read().messages.emoji_hover->emoji->emoji, "\U0001F604");
  EXPECT_EQ(host.read().messages.emoji_hover->character, 3u);
  host.w().mouse_move(run.at(6));
  host.settle();
  EXPECT_FALSE(host.read().messages.emoji_hover);
  // A drag that ends on it opens nothing; a click does.
  press(host, run.at(0));
  host.w().mouse_move(run.at(3), true);
  host.settle();
  release(host, run.at(3));
  EXPECT_FALSE(host.read().messages.viewer.emoji_card);
  press(host, run.at(3));
  release(host, run.at(3));
  ASSERT_TRUE(host.read().messages.viewer.emoji_card);
  EXPECT_EQ(host.read().messages.viewer.emoji_card->emoji->emoji, "\U0001F604");

  // Inside the emoji's bytes it is still found, with its whole range; plain text has none.
  const auto found = emoji_at("a\U0001F604", 2);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->range, (ByteRange{1, 5}));
  EXPECT_FALSE(emoji_at("abc", 1));
  EXPECT_FALSE(emoji_at("a\U0001F604", 9));

  // A sequence joined by U+200D that the data does not know names none of its parts; a known
  // one is found whole.
  for (const std::uint64_t at : {0u, 4u, 8u}) {
    SCOPED_TRACE(at);
    EXPECT_FALSE(emoji_at("\U0001F642\u200D\U0001F9A9", at));  // not in the data
  }
  const auto family = emoji_at("\U0001F468\u200D\U0001F469\u200D\U0001F467", 8);
  ASSERT_TRUE(family);
  EXPECT_EQ(family->range, (ByteRange{0, 18}));
}

TEST(SelectableText, DraggingBelowTheListScrollsItEverySixteenMilliseconds) {
  MessageHost host = rows_with_texts({"hello world", "second line"});
  host.update([](state::Desktop& d, auto&) {
    ui::ScrollHandle::State& s = d.timeline_scroll.state();
    s.bounds = {{0, 0}, {800, 100}};
    s.max_offset = {0, 100};
    s.offset = {0, 0};
  });
  press(host, run_of(host.w(), "hello world").at(0));
  host.w().mouse_move({100, 200}, true);  // 100 px below the list
  host.settle();
  EXPECT_TRUE(host.read().messages.autoscroll.valid());
  host.h().advance_clock(kAutoscrollTick);
  EXPECT_EQ(host.read().timeline_scroll.offset().y, -40);
  host.h().advance_clock(kAutoscrollTick);
  EXPECT_EQ(host.read().timeline_scroll.offset().y, -80);
  host.h().advance_clock(kAutoscrollTick);
  EXPECT_EQ(host.read().timeline_scroll.offset().y, -100);  // clamped at the end
  // The drag ends: no more ticks; the text up to the end of the last message was selected.
  release(host, {100, 200});
  host.h().advance_clock(4 * kAutoscrollTick);
  EXPECT_EQ(host.read().timeline_scroll.offset().y, -100);
  EXPECT_EQ(host.h().platform().primary(), "hello world\nsecond line");
}

TEST(SelectionPoints, OrderAndTheHeadCache) {
  // Order key (signed) first, then the message id, the block and the offset.
  EXPECT_LT((TextPosition{-5, 9, 9, 9}), (TextPosition{3, 1, 0, 0}));
  EXPECT_LT((TextPosition{3, 1, 9, 9}), (TextPosition{3, 2, 0, 0}));
  EXPECT_LT((TextPosition{3, 2, 0, 9}), (TextPosition{3, 2, 1, 0}));
  EXPECT_LT((TextPosition{3, 2, 1, 0}), (TextPosition{3, 2, 1, 1}));

  DragHeadCache cache;
  const TextPosition far{1, 1, 0, 4};
  const TextPosition near{2, 2, 0, 1};
  // The text nearest to the pointer wins, whichever offers first.
  offer_drag_head(cache, far, {5, 5}, 30);
  offer_drag_head(cache, near, {5, 5}, 0);
  offer_drag_head(cache, far, {5, 5}, 30);
  EXPECT_EQ(take_drag_head(cache, {5, 5}), near);
  EXPECT_EQ(take_drag_head(cache, {5, 5}), std::nullopt);  // taken once
  // A head computed for another position is dropped.
  offer_drag_head(cache, near, {5, 5}, 0);
  EXPECT_EQ(take_drag_head(cache, {5, 6}), std::nullopt);
  EXPECT_FALSE(cache.valid);

  // Autoscroll below a list from 100 to 600: 100 px out scrolls 40 a tick, 10 px out 5.
  EXPECT_EQ(autoscroll_step(700, 100, 500), -40);
  EXPECT_EQ(autoscroll_step(610, 100, 500), -5);
  EXPECT_EQ(autoscroll_step(90, 100, 500), 5);
}

}  // namespace
}  // namespace marvek::desktop::view

#include "view/message/focused_links.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/row.hpp"
#include "view/message/selectable_text.hpp"
#include "view/message/test_documents.hpp"
#include "view/message/test_host.hpp"
#include "view/message/test_rows.hpp"
#include "view/root/test_desktop.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {
namespace {

using Connection = client::client::ServerEntry::Connection;

// Connected server "s" with the root channel's conversation selected, holding one message per
// text (ids from 100).
void with_messages(state::Desktop& d, const std::vector<std::string>& texts) {
  d.client.servers.push_back(testing::server("s"));
  d.client.servers[0].connection = Connection::Connected;
  d.client.selected_server = "s";
  d.client.selected_conversation = 0;
  auto& conversation = d.client.servers[0].conversations[0];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto row = testing::message(100 + i, static_cast<std::int64_t>(i + 1) * 1000);
    row.text = texts[i];
    row.parts[0].text = texts[i];
    conversation.rows.push_back(row);
  }
  refresh_message_cache(d, conversation, clock::unix_ms(clock::wall_now()));
}

// Where the first drawn run of exactly `text` stands.
std::optional<float> run_top(const ui::DisplayList& list, std::string_view text) {
  for (const ui::Primitive& p : list.primitives) {
    if (const auto* run = std::get_if<ui::TextRunPrim>(&p); run && run->text == text)
      return run->origin.y;
  }
  return std::nullopt;
}

// The whole window over those messages, watching the focus as the main window does, with the
// timeline holding the focus.
struct Window {
  explicit Window(std::vector<std::string> texts, ui::Size size = {1280, 820}) : t(size) {
    t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      with_messages(d, texts);
      watch_link_focus(t.window(), cx.weak_entity());
    });
    t.settle();
    t.window().focus(t.read().timeline_focus);
    t.settle();
  }
  bool key(std::string_view keystroke) {
    const bool handled = t.w().key_down(keystroke);
    t.settle();
    return handled;
  }
  std::optional<document_links::LinkIdentity> focused() {
    const auto focus = t.window().focused();
    return focus ? link_of_focus(t.h().app(), *focus) : std::nullopt;
  }
  testing::TestDesktop t;
};

// Each drawn link has a handle; those of messages the model reloaded under new ids go as the
// handles grow, while the drawn ones and the focused link's stay.
TEST(FocusedLinks, TheHandlesOfReloadedMessagesDoNotPileUp) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "https://e.example/" + std::to_string(i) + " ";
  Window w({text});
  ASSERT_TRUE(w.key("tab"));
  const auto focused = w.focused();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->message, 100u);
  std::uint64_t id = 100;
  for (int reload = 0; reload < 12; ++reload) {
    w.t.update([&](state::Desktop& d, ui::Context<state::Desktop>&) {
      auto& rows = d.client.servers[0].conversations[0].rows;
      // The focused message stays; the other is replaced by a copy under a new id.
      if (rows.size() == 2) rows.pop_back();
      auto row = rows[0];
      row.local_id = ++id + 1'000;
      rows.push_back(row);
    });
    w.t.settle();
    ASSERT_LE(focused_links(w.t.h().app()).handles.size(), 2'048u) << reload;
  }
  EXPECT_EQ(w.focused(), focused);
  const auto& handles = focused_links(w.t.h().app()).handles;
  EXPECT_TRUE(handles.contains({100, focused->block, 0}));
}

TEST(FocusedLinks, TabWalksTheFocusedMessagesLinksAndTheAnnouncementFollows) {
  Window w({"see https://x.org", "https://a.org and https://b.org"});
  const FocusedLinks& links = focused_links(w.t.h().app());
  // The newest message is the timeline's current one.
  EXPECT_EQ(w.t.w().text("composer-target"), "Message #Lobby");

  ASSERT_TRUE(w.key("tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{101, 0, 0}));
  EXPECT_EQ(links.focused.focused, w.focused());
  EXPECT_EQ(w.t.read().messages.link_cursor, (LinkCursor{101, 0}));
  EXPECT_EQ(w.t.w().text("typing-label"), "Link 1 of 2: https://a.org · Enter opens it");

  ASSERT_TRUE(w.key("tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{101, 0, 1}));
  EXPECT_EQ(w.t.w().text("typing-label"), "Link 2 of 2: https://b.org · Enter opens it");

  ASSERT_TRUE(w.key("shift-tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{101, 0, 0}));

  // Past either end the Tab goes on beyond the timeline, and nothing is announced.
  ASSERT_TRUE(w.key("shift-tab"));
  EXPECT_FALSE(w.t.read().timeline_focus.is_focused(w.t.window()));
  EXPECT_FALSE(w.focused());
  EXPECT_FALSE(w.t.read().messages.link_cursor);
  EXPECT_FALSE(links.focused.focused);
  EXPECT_FALSE(w.t.w().find("typing-label"));
  EXPECT_EQ(w.t.w().text("composer-target"), "Message #Lobby");
  // Ctrl+Tab on the timeline is not a link key.
  w.t.window().focus(w.t.read().timeline_focus);
  w.t.settle();
  w.key("ctrl-tab");
  EXPECT_FALSE(w.focused());

  // "up" moves to the message before, leaving no link focused; Tab then walks its link.
  ASSERT_TRUE(w.key("tab"));
  ASSERT_TRUE(w.focused());
  ASSERT_TRUE(w.key("up"));
  EXPECT_FALSE(w.focused());
  EXPECT_FALSE(links.focused.focused);
  EXPECT_TRUE(w.t.read().timeline_focus.is_focused(w.t.window()));
  ASSERT_TRUE(w.key("tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 0}));
  EXPECT_EQ(w.t.w().text("typing-label"), "Link 1 of 1: https://x.org · Enter opens it");

  // Enter on the focused link opens it, once.
  EXPECT_TRUE(w.key("enter"));
  EXPECT_EQ(w.t.h().platform().opened_urls(), std::vector<std::string>{"https://x.org"});
}

// A screen reader heard every link by its address; it hears the text the link shows.
TEST(FocusedLinks, ALinkIsNamedByItsTextAndByItsTargetWhenItShowsNone) {
  const SharedText text = testing::shared("see the docs \xE2\x80\x94 here");
  struct Case {
    ByteRange range;
    std::string_view name;
  };
  const Case cases[] = {
      {{8, 12}, "docs"},           {{3, 4}, "https://a.org"},  // only a blank
      {{12, 14}, "https://a.org"},                             // cuts a character
      {{8, 99}, "https://a.org"},                              // past the text
      {{8, 8}, "https://a.org"},
  };
  for (const Case& c : cases) {
    const TextLink one[] = {{c.range, "https://a.org"}};
    EXPECT_EQ(link_label(text, one, 0), c.name) << c.range.start;
  }
  const TextLink alone[] = {{{0, 1}, "https://a.org"}};
  EXPECT_EQ(link_label(nullptr, alone, 0), "https://a.org");
  // A link cut into spans by the styles inside it is named whole in each; a next link to the
  // same place after a gap is a link of its own.
  const SharedText middle = testing::shared("see middle and here");
  const TextLink spans[] = {{{4, 6}, "https://m/"},
                            {{6, 8}, "https://m/"},
                            {{8, 10}, "https://m/"},
                            {{15, 19}, "https://m/"}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(link_label(middle, spans, i), "middle") << i;
  EXPECT_EQ(link_label(middle, spans, 3), "here");
  // Drawn: the link's element carries its text.
  Window w({"see the docs now"});
  w.t.update([](state::Desktop& d, ui::Context<state::Desktop>&) {
    d.messages.render_cache[100].document = testing::document({testing::paragraph(
        "see the docs now", TextRole::Paragraph, 1, {{{4, 12}, "https://a.org/"}})});
  });
  w.t.settle();
  ASSERT_TRUE(w.key("tab"));
  const auto drawn = w.t.w().find("document-link", 0);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->label, "the docs");
}

// A link cut into spans by the styles inside it was one Tab stop, one screen-reader button and
// one count per span; it is one link.
TEST(FocusedLinks, ALinkCutIntoSpansIsOneLink) {
  Window w({"see middle and here"});
  w.t.update([](state::Desktop& d, ui::Context<state::Desktop>&) {
    d.messages.render_cache[100].document =
        testing::document({testing::paragraph("see middle and here", TextRole::Paragraph, 1,
                                              {{{4, 6}, "https://m/"},
                                               {{6, 8}, "https://m/"},
                                               {{8, 10}, "https://m/"},
                                               {{15, 19}, "https://h/"}})});
  });
  w.t.settle();
  ASSERT_TRUE(w.key("tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 0}));
  EXPECT_EQ(w.t.w().text("typing-label"), "Link 1 of 2: middle → https://m/ · Enter opens it");
  EXPECT_TRUE(w.t.w().find("document-link", 0));
  EXPECT_FALSE(w.t.w().find("document-link", 1));
  EXPECT_FALSE(w.t.w().find("document-link", 2));
  ASSERT_TRUE(w.key("tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 3}));
  EXPECT_EQ(w.t.w().text("typing-label"), "Link 2 of 2: here → https://h/ · Enter opens it");
  ASSERT_TRUE(w.key("shift-tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 0}));
  EXPECT_EQ(document_facts(*w.t.read().messages.render_cache.at(100).document).links, 2u);
  // The whole link, not the span, is what the hover marks and the cursor brings into view.
  const TextLink spans[] = {{{4, 6}, "https://m/"},
                            {{6, 8}, "https://m/"},
                            {{8, 10}, "https://m/"},
                            {{10, 12}, "https://o/"}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(whole_link_range(spans, i), (ByteRange{4, 10}));
  EXPECT_EQ(whole_link_range(spans, 3), (ByteRange{10, 12}));
}

// The message list is a stop of Tab's walk, so the keyboard alone reaches it and its links.
TEST(FocusedLinks, TabReachesTheMessageListAndThenItsLinks) {
  Window w({"see https://x.org"});
  w.t.window().focus(w.t.read().root_focus);
  w.t.settle();
  bool reached = false;
  for (int tabs = 0; tabs < 40 && !reached; ++tabs) {
    w.key("tab");
    reached = w.t.read().timeline_focus.is_focused(w.t.window());
  }
  ASSERT_TRUE(reached);
  ASSERT_TRUE(w.key("tab"));
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 0}));
}

// The timeline is no trap: a Tab with no link to move to goes on to the next tab stop, or the
// one before, as it would from any other control.
TEST(FocusedLinks, ATabWithNoLinkToMoveToLeavesTheTimeline) {
  for (const bool links : {false, true}) {
    for (const char* key : {"tab", "shift-tab"}) {
      SCOPED_TRACE(std::string(links ? "links, " : "no links, ") + key);
      Window w({links ? "https://a.org" : "no link here"});
      // With a link, Tab reaches it first, then goes on from it.
      if (links && std::string_view(key) == "tab") {
        ASSERT_TRUE(w.key("tab"));
        ASSERT_TRUE(w.focused());
      }
      ASSERT_TRUE(w.key(key));
      ASSERT_TRUE(w.t.window().focused());
      EXPECT_FALSE(w.t.read().timeline_focus.is_focused(w.t.window()));
      EXPECT_FALSE(w.focused());
      EXPECT_FALSE(w.t.read().messages.link_cursor);
    }
  }
}

// An edit of the focused message that moves its links ends the link focus: the element and the
// cursor would otherwise name the link now at the focused place, while the user focused, and
// was shown, another. An edit that keeps the links keeps the focus.
TEST(FocusedLinks, AnEditThatMovesTheLinksEndsTheLinkFocus) {
  Window w({"https://a.org and https://b.org"});
  const auto edit = [&](std::string text) {
    w.t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      auto& row = d.client.servers[0].conversations[0].rows[0];
      row.text = text;
      row.parts[0].text = text;
      ++row.revision;
      cx.notify();
    });
    w.t.settle();
  };
  ASSERT_TRUE(w.key("tab"));
  ASSERT_TRUE(w.key("tab"));
  ASSERT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 1}));

  edit("https://a.org and https://b.org, fixed");
  EXPECT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 1}));
  EXPECT_EQ(w.t.read().messages.link_cursor, (LinkCursor{100, 1}));

  edit("https://evil.example then https://a.org and https://b.org");
  EXPECT_FALSE(w.focused());
  EXPECT_FALSE(w.t.read().messages.link_cursor);
  EXPECT_TRUE(w.t.read().timeline_focus.is_focused(w.t.window()));
  EXPECT_FALSE(w.t.w().find("typing-label"));
  // Enter on the timeline over a message of three links opens none of them.
  w.key("enter");
  EXPECT_TRUE(w.t.h().platform().opened_urls().empty());
}

TEST(FocusedLinks, ALinkAboveTheViewComesIntoViewWhenItReceivesTheFocus) {
  // A tall message at the bottom of a short list: its first line, with the link, lies above.
  std::string text = "https://a.org";
  for (int i = 0; i < 40; ++i) text += "\nline " + std::to_string(i);
  Window w({text}, {1280, 420});
  const auto link_top = [&] { return run_top(w.t.w().display_list(), "https://a.org"); };
  const ui::Bounds view = w.t.read().timeline_scroll.bounds();
  const float before = w.t.read().timeline_scroll.offset().y;
  const std::optional<float> top = link_top();
  ASSERT_TRUE(top);
  ASSERT_LT(*top, view.top());

  ASSERT_TRUE(w.key("tab"));
  ASSERT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 0}));
  EXPECT_GT(w.t.read().timeline_scroll.offset().y, before);
  EXPECT_FALSE(w.t.read().conversation_pane.follow_latest);
  const std::optional<float> shown = link_top();
  ASSERT_TRUE(shown);
  EXPECT_GE(*shown, view.top() - 1);
  EXPECT_LT(*shown, view.top() + view.size.height);
  // Once: the request is spent, so a later scroll is left alone.
  EXPECT_FALSE(focused_links(w.t.h().app()).reveal);
}

// A code block's copy button out of sight comes into view as the focus reaches it, and shows
// the focus: Tab went to a button above the view, and nothing on screen showed where it was.
TEST(FocusedLinks, ACopyButtonAboveTheViewComesIntoViewWhenItReceivesTheFocus) {
  Window w({"code and lines"}, {1280, 420});
  w.t.update([](state::Desktop& d, ui::Context<state::Desktop>&) {
    std::vector<PreparedBlock> blocks{testing::code("kept_code")};
    for (int i = 0; i < 40; ++i) blocks.push_back(testing::paragraph("line " + std::to_string(i)));
    d.messages.render_cache[100].document = testing::document(std::move(blocks));
  });
  w.t.settle();
  const auto code_top = [&] { return run_top(w.t.w().display_list(), "kept_code"); };
  const ui::Bounds view = w.t.read().timeline_scroll.bounds();
  const float before = w.t.read().timeline_scroll.offset().y;
  const std::optional<float> top = code_top();
  ASSERT_TRUE(top);
  ASSERT_LT(*top, view.top());

  w.t.window().focus_next();
  w.t.settle();
  ASSERT_TRUE(w.key("enter"));
  ASSERT_EQ(w.t.read().copied_marker, "kept_code");  // the copy button holds the focus
  EXPECT_GT(w.t.read().timeline_scroll.offset().y, before);
  EXPECT_FALSE(w.t.read().conversation_pane.follow_latest);
  const std::optional<float> shown = code_top();
  ASSERT_TRUE(shown);
  EXPECT_GE(*shown, view.top() - 1);
  EXPECT_LT(*shown, view.top() + view.size.height);
  const auto button = w.t.w().find("copy-code", 0);
  ASSERT_TRUE(button);
  EXPECT_TRUE(ui::kit::draws_focus_ring(w.t.w().display_list(), button->bounds));
}

// A list key pressed on a control inside a message moves the list's current item, and the
// keys with it: End left the focus on a copy button scrolled out of the top of the view.
TEST(FocusedLinks, AListKeyOnACopyButtonTakesTheFocusToTheList) {
  Window w({"code", "last"}, {1280, 420});
  w.t.update([](state::Desktop& d, ui::Context<state::Desktop>&) {
    std::vector<PreparedBlock> blocks{testing::code("kept_code")};
    for (int i = 0; i < 40; ++i) blocks.push_back(testing::paragraph("line " + std::to_string(i)));
    d.messages.render_cache[100].document = testing::document(std::move(blocks));
  });
  w.t.settle();
  w.t.window().focus_next();
  w.t.settle();
  ASSERT_TRUE(w.key("enter"));
  ASSERT_EQ(w.t.read().copied_marker, "kept_code");  // the copy button holds the focus
  ASSERT_TRUE(w.key("end"));
  EXPECT_TRUE(w.t.read().timeline_focus.is_focused(w.t.window()));
  EXPECT_TRUE(w.t.read().conversation_pane.follow_latest);
}

// The card of a link reached by Tab sits under that link, wherever the pointer is (here it
// never entered the window), and follows the link when the list scrolls to bring it into view.
TEST(FocusedLinks, TheCardOfAFocusedLinkSitsUnderTheLink) {
  std::string tall = "https://a.org";
  for (int i = 0; i < 40; ++i) tall += "\nline " + std::to_string(i);
  for (const auto& [text, size] :
       {std::pair{std::string("https://a.org is here"), ui::Size{1280, 820}},
        std::pair{tall, ui::Size{1280, 420}}}) {
    Window w({text}, size);
    ASSERT_TRUE(w.key("tab"));
    ASSERT_EQ(w.focused(), (document_links::LinkIdentity{100, 0, 0}));
    std::optional<ui::TextRunPrim> run;
    for (const ui::Primitive& p : w.t.w().display_list().primitives) {
      // The first: the card's own text comes later.
      const auto* r = std::get_if<ui::TextRunPrim>(&p);
      if (r != nullptr && r->text == "https://a.org" && !run) run = *r;
    }
    ASSERT_TRUE(run);
    const auto card = w.t.w().find("link-hover-card");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->text, "https://a.org");
    EXPECT_GE(card->bounds.top(), run->origin.y + run->line_height - 1);
    EXPECT_LE(card->bounds.top(), run->origin.y + run->line_height + 24);
    EXPECT_NEAR(card->bounds.left(), run->origin.x, 1);
  }
}

// The rows of the selected conversation, without the list around them.
testing::MessageHost rows(std::vector<std::string> texts) {
  return testing::MessageHost(
      [](const state::Desktop& d, ui::Window& window, ui::App& app,
         const ui::WeakEntity<state::Desktop>& handle) {
        ui::Div list = testing::conversation_rows(d, window, app, handle);
        return ui::AnyElement(std::move(list));
      },
      {800, 600}, [texts = std::move(texts)](state::Desktop& d) { with_messages(d, texts); });
}

TEST(FocusedLinks, EnterOnAFocusedLinkOpensItOnlyWhileItsTargetActs) {
  testing::MessageHost host = rows({"see https://x.org now"});
  const auto& opened = host.h().platform().opened_urls();
  const auto focus_link = [&] {
    host.update([&](state::Desktop&, ui::Context<state::Desktop>& cx) {
      host.window().focus(link_focus_handle(cx.app(), {100, 0, 0}));
    });
    ASSERT_TRUE(link_of_focus(host.h().app(), *host.window().focused()));
  };
  const struct {
    const char* what;
    std::function<void(state::Desktop&)> change;
    bool opens;
  } cases[] = {
      {"its token current", [](state::Desktop&) {}, true},
      // The server's entry went, so nothing holds the token the row was drawn with.
      {"its token gone", [](state::Desktop& d) { d.server_extras.clear(); }, false},
      {"a modal surface open", [](state::Desktop& d) { d.settings_open = true; }, false},
      {"disconnected",
       [](state::Desktop& d) { d.client.servers[0].connection = Connection::Disconnected; }, false},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.update([&](state::Desktop& d, ui::Context<state::Desktop>&) {
      d.server_extras.erase("s");
      d.settings_open = false;
      d.client.servers[0].connection = Connection::Connected;
    });
    // Drawn again after the reset, so each case starts from a current token, then changed under
    // the drawn link: the Enter reaches the element of the frame before.
    focus_link();
    host.change(c.change);
    ASSERT_TRUE(link_of_focus(host.h().app(), *host.window().focused()));
    EXPECT_TRUE(host.window().dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("enter")}));
    host.settle();
    if (c.opens) ++expected;
    EXPECT_EQ(opened.size(), expected);
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), "https://x.org");

  // A held Enter opens it once; Space and a modified Enter pass on.
  focus_link();
  host.window().dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("enter"), true});
  host.window().dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("space")});
  host.window().dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse("shift-enter")});
  host.settle();
  EXPECT_EQ(opened.size(), 1u);
}

TEST(FocusedLinks, ALinkWhoseTargetWentTakesNoFocus) {
  Window w({"https://a.org"});
  // Tab onto it, while its target acts, then after the connection dropped.
  ASSERT_TRUE(w.key("tab"));
  ASSERT_TRUE(w.focused());
  ASSERT_TRUE(w.key("tab"));
  w.t.update(
      [](state::Desktop& d, auto&) { d.client.servers[0].connection = Connection::Disconnected; });
  w.t.settle();
  w.key("tab");
  EXPECT_FALSE(w.focused());
  EXPECT_FALSE(w.t.read().messages.link_cursor);

  // Focused from outside (assistive technology), it hands the focus back unrecorded.
  w.t.update([&](state::Desktop&, ui::Context<state::Desktop>& cx) {
    w.t.window().focus(link_focus_handle(cx.app(), {100, 0, 0}));
  });
  w.t.settle();
  EXPECT_TRUE(w.t.read().timeline_focus.is_focused(w.t.window()));
  EXPECT_FALSE(focused_links(w.t.h().app()).focused.focused);
  EXPECT_TRUE(w.t.h().platform().opened_urls().empty());
}

TEST(FocusedLinks, TheFocusArrivingRecordsTheLinkOnce) {
  testing::MessageHost host = rows({"https://a.org https://b.org"});
  host.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    const ui::FocusId first = link_focus_handle(cx.app(), {100, 0, 0}).id();
    const ui::FocusId second = link_focus_handle(cx.app(), {100, 0, 1}).id();
    // The handles the rows drew, the same on every ask.
    EXPECT_EQ(link_focus_handle(cx.app(), {100, 0, 0}).id(), first);
    EXPECT_EQ(link_of_focus(cx.app(), second), (document_links::LinkIdentity{100, 0, 1}));
    EXPECT_FALSE(link_of_focus(cx.app(), d.timeline_focus.id()));

    const FocusedLinks& links = focused_links(cx.app());
    EXPECT_TRUE(link_focus_arrived(d, d.timeline_focus.id(), first, host.window()));
    EXPECT_EQ(d.messages.link_cursor, (LinkCursor{100, 0}));
    EXPECT_TRUE(links.reveal);
    // Staying on it records nothing more; moving on records the second.
    EXPECT_FALSE(link_focus_arrived(d, first, first, host.window()));
    EXPECT_TRUE(link_focus_arrived(d, first, second, host.window()));
    EXPECT_EQ(links.focused.focused, (document_links::LinkIdentity{100, 0, 1}));
    EXPECT_EQ(d.messages.link_cursor, (LinkCursor{100, 1}));
  });
}

}  // namespace
}  // namespace marvek::desktop::view

#include "view/timeline/timeline_scroll_area.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "layout/reveal.hpp"
#include "log/logging.hpp"
#include "state/server_renders.hpp"
#include "timeline/timeline_helpers.hpp"
#include "ui/headless.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "ui/ui.hpp"
#include "view/pane/conversation_pane.hpp"
#include "view/timeline/list_handlers.hpp"

namespace marvek::desktop::view {
namespace {

using client::timeline::MessageRow;

// The pane of the Desktop's first conversation as the window's only content.
struct ScrollAreaHost {
  ui::Entity<state::Desktop> desktop;
  LayoutRecord layout;
  ui::AnyElement render(ui::Window& window, ui::Context<ScrollAreaHost>& cx) {
    return ui::div("host").size_full().flex().flex_col().child(
        desktop.update(cx.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& dcx) {
          return conversation_pane(d, 0, 0, layout, window, dcx);
        }));
  }
};

MessageRow message_row_at(std::uint64_t id, std::int64_t time) {
  MessageRow row;
  row.author = id % 2 ? "ann" : "bob";
  row.local_id = id;
  row.message_id = static_cast<std::int64_t>(id);
  row.timestamp = time;
  row.text = "message " + std::to_string(id);
  return row;
}

struct Pane {
  explicit Pane(std::function<void(client::client::ConversationRecord&)> fill,
                ui::Size size = {400, 300}) {
    desktop = h.app().new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>&) {
      client::client::ServerEntry server;
      server.id = "s1";
      client::client::ConversationRecord c;
      c.id = 3;
      c.title = "general";
      fill(c);
      server.conversations.push_back(std::move(c));
      d.client.servers.push_back(std::move(server));
      d.client.selected_server = "s1";
      d.client.selected_conversation = 3;
      d.server_extras["s1"];
    });
    w.emplace(h.open_window<ScrollAreaHost>(size, [&](ui::Window&, ui::App& app) {
      return app.new_entity<ScrollAreaHost>([&](ui::Context<ScrollAreaHost>&) {
        return ScrollAreaHost{desktop, {}};
      });
    }));
  }
  template <class F>
  auto with(F f) {
    return desktop.update(h.app(), f);
  }
  state::Desktop& d() { return const_cast<state::Desktop&>(desktop.read(h.app())); }
  client::client::ConversationRecord& conversation() {
    return d().client.servers[0].conversations[0];
  }
  void frame() {
    w->window().refresh();
    w->draw();
  }
  ui::HeadlessApp h;
  ui::Entity<state::Desktop> desktop;
  std::optional<ui::HeadlessWindow> w;
};

std::string captured_log(const std::function<void()>& run) {
  std::FILE* stream = std::tmpfile();
  log::install(*log::Filter::parse("marvek=debug"), false, stream);
  run();
  log::install(log::Filter::from_env(nullptr), false, stderr);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  std::fclose(stream);
  return text;
}

// A page taller than the built range: the range must be built around the anchored message,
// not around the old offset, which now lies inside the new page.
class OlderHistory : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(OlderHistory, PrependedWhileReadingKeepsTheAnchoredMessageInPlace) {
  const std::uint64_t page = GetParam();
  Pane p([](auto& c) {
    for (std::uint64_t i = 0; i < 30; ++i) c.rows.push_back(message_row_at(100 + i, i * 600'000));
  });
  p.d().conversation_pane.follow_latest = false;
  p.d().timeline_scroll.set_offset({0, -600});
  p.frame();
  p.frame();
  const auto& anchor = p.d().conversation_pane.timeline->anchoring.anchor;
  ASSERT_EQ(anchor.kind, scrolling::kMessageRow);
  const std::uint64_t anchored = anchor.row_id;
  // A row's element is numbered by its place in the conversation.
  const auto row_element = [&] {
    const auto& rows = p.conversation().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].local_id == anchored) return p.w->find("message", i);
    }
    return std::optional<ui::FoundElement>{};
  };
  const auto before = row_element();
  ASSERT_TRUE(before);

  const std::string log = captured_log([&] {
    auto& rows = p.conversation().rows;
    for (std::uint64_t i = 0; i < page; ++i) {
      rows.insert(rows.begin(),
                  message_row_at(99 - i, -static_cast<std::int64_t>(i + 1) * 600'000));
    }
    p.frame();
    p.frame();
  });
  const auto after = row_element();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->bounds.origin.y, before->bounds.origin.y);
  EXPECT_LT(p.d().timeline_scroll.offset().y, -600 - 400 * static_cast<float>(page) / 10);
  EXPECT_NE(log.find("timeline anchored"), std::string::npos) << log;
  EXPECT_EQ(p.d().conversation_pane.timeline->anchoring.anchor.row_id, anchored);
}

INSTANTIATE_TEST_SUITE_P(TimelineArea, OlderHistory, ::testing::Values(10, 90));

TEST(TimelineArea, ScrollingByFractionsOfAPixelMovesTheViewByWhatWasScrolled) {
  // A selection's autoscroll and a thumb drag move the view by fractions of a pixel per frame.
  std::vector<scrolling::TimelineItem> items;
  for (std::uint64_t i = 0; i < 10; ++i) {
    items.push_back({scrolling::kMessageRow, 100 + i, 40.0f * static_cast<float>(i), 40});
  }
  struct Case {
    float scale;
    float step;
  };
  for (const Case c : {Case{1, -0.5f}, Case{2, -0.25f}, Case{1.5f, -0.5f}}) {
    TimelineState t;
    float offset = anchor_frame(t, items, 100, -100, false, c.scale);
    for (int frame = 0; frame < 20; ++frame) {
      t.metrics = {true, offset, 300};  // as the paint step records it
      offset = anchor_frame(t, items, 100, offset + c.step, false, c.scale);
    }
    EXPECT_FLOAT_EQ(offset, -100 + 20 * c.step) << c.scale;
  }
}

TEST(TimelineArea, AJumpTargetPastTheEndSettlesOnceTheScrollAreaClampsIt) {
  // A found message near the end asks for more scroll than the list has: the scroll area stops
  // at its end, and the anchor taken at the asked offset must not correct it frame after frame.
  std::vector<scrolling::TimelineItem> items;
  for (std::uint64_t i = 0; i < 10; ++i) {
    items.push_back({scrolling::kMessageRow, 100 + i, 40.0f * static_cast<float>(i), 40});
  }
  const float extent = 400 - 100;
  TimelineState t;
  t.target = {TimelineTarget::Kind::ServerMessage, 109, {}};
  float shown = 0;
  std::vector<float> asked;
  for (int frame = 0; frame < 5; ++frame) {
    asked.push_back(anchor_frame(t, items, 100, shown, false, 1));
    shown = std::max(asked.back(), -extent);  // the scroll area's range
    t.metrics = {true, shown, extent};        // as the paint step records it
    if (t.pending_offset &&
        std::max(*std::exchange(t.pending_offset, std::nullopt), -extent) == shown) {
      t.target = {};
    }
  }
  EXPECT_FLOAT_EQ(asked[0], 100.0f / 3 - 360);
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_FLOAT_EQ(asked[i], -extent) << i;
}

TEST(TimelineArea, TheJumpPillShowsTheCountAndJumps) {
  Pane p([](auto& c) {
    for (std::uint64_t i = 0; i < 5; ++i) c.rows.push_back(message_row_at(100 + i, i * 600'000));
    c.new_below = 12;
  });
  EXPECT_FALSE(p.w->find("jump-to-latest"));  // following
  p.d().conversation_pane.follow_latest = false;
  p.frame();
  EXPECT_EQ(p.w->text("jump-to-latest-label"), "12 new messages · Jump to latest");
  ASSERT_TRUE(p.w->click("jump-to-latest"));
  EXPECT_TRUE(p.d().conversation_pane.follow_latest);
  EXPECT_EQ(p.conversation().new_below, 0u);
  p.frame();
  EXPECT_FALSE(p.w->find("jump-to-latest"));

  // The keyboard reaches it too: a tab stop (walked here as the root view's Tab walks them)
  // with its ring, and Enter jumps.
  p.with([](state::Desktop& d, auto& cx) { d.timeline_focus = cx.focus_handle(); });
  p.d().conversation_pane.follow_latest = false;
  p.conversation().new_below = 3;
  p.frame();
  bool reached = false;
  for (int i = 0; i < 20 && !reached; ++i) {
    p.w->window().focus_next();
    p.frame();
    for (const ui::InspectedElement& e : p.w->window().inspected()) {
      reached |=
          e.id.name() == "jump-to-latest" && e.focus != 0 && p.w->window().focused() == e.focus;
    }
  }
  ASSERT_TRUE(reached);
  EXPECT_TRUE(ui::kit::draws_focus_ring(p.w->display_list(), p.w->find("jump-to-latest")->bounds));
  EXPECT_TRUE(p.w->key_down("enter"));
  EXPECT_TRUE(p.d().conversation_pane.follow_latest);
  EXPECT_EQ(p.conversation().new_below, 0u);
  // The pill goes, and the keys go on to the timeline.
  p.frame();
  EXPECT_FALSE(p.w->find("jump-to-latest"));
  EXPECT_TRUE(p.d().timeline_focus.is_focused(p.w->window()));
}

TEST(JumpPill, VisibleFarFromTheBottom) {
  EXPECT_FALSE(jump_pill_visible(true, 5, -100, 5000, 300));
  EXPECT_FALSE(jump_pill_visible(false, 0, -(5000 - 450), 5000, 300));  // 1.5 viewports
  EXPECT_TRUE(jump_pill_visible(false, 0, -(5000 - 750), 5000, 300));   // 2.5 viewports
  EXPECT_TRUE(jump_pill_visible(false, 1, 0, 0, 300));
}

TEST(TimelineArea, ARunHeaderExpandsAndCollapses) {
  Pane p([](auto& c) {
    c.rows.push_back(message_row_at(100, 0));
    c.notices.push_back({"joined", 1, 1000, false});
    c.notices.push_back({"left", 2, 2000, false});
  });
  ASSERT_TRUE(p.w->find("activity-run", 0));
  EXPECT_FALSE(p.w->find("activity", 0));
  ASSERT_TRUE(p.w->click("activity-run", 0));
  p.frame();
  EXPECT_TRUE(timeline::run_expanded(p.d(), 0, 3, 1000));
  EXPECT_TRUE(p.w->find("activity", 0));
  EXPECT_TRUE(p.w->find("activity", 1));
  EXPECT_EQ(p.w->find("activity-run", 0)->label, "2 updates, expanded; collapse");
  ASSERT_TRUE(p.w->click("activity-run", 0));
  p.frame();
  EXPECT_FALSE(timeline::run_expanded(p.d(), 0, 3, 1000));
  EXPECT_FALSE(p.w->find("activity", 0));
  EXPECT_EQ(p.w->find("activity-run", 0)->label.substr(0, 12), "joined, left");
}

TEST(TimelineArea, EnterTogglesTheAnchoredMessageOrTheFocusedShowMoreOnce) {
  Pane p(
      [](auto& c) {
        for (const std::uint64_t id : {std::uint64_t{100}, std::uint64_t{101}}) {
          MessageRow row = message_row_at(id, static_cast<std::int64_t>(id) * 1000);
          row.text.clear();
          for (int i = 0; i < 30; ++i) row.text += "a line of a tall message\n";
          c.rows.push_back(std::move(row));
        }
      },
      {400, 1400});
  p.frame();
  p.frame();
  ASSERT_TRUE(p.w->find("show-more", 0));
  ASSERT_TRUE(p.w->find("show-more", 1));
  const auto expanded = [&](std::uint64_t id) {
    return p.d().messages.render_cache.at(id).expanded;
  };
  // The list focused on the first message: the key is the list's, not the last "Show more"'s.
  p.with([&](state::Desktop& d, auto& cx) {
    d.timeline_focus = cx.focus_handle();
    list_item_update(d, {kMessageKey, 100}, true, p.w->window());
  });
  p.frame();
  ASSERT_TRUE(p.d().timeline_focus.is_focused(p.w->window()));
  EXPECT_TRUE(p.w->key_down("enter"));
  p.frame();
  EXPECT_TRUE(expanded(100));
  EXPECT_FALSE(expanded(101));
  // A clicked "Show more" keeps the focus, and Enter there toggles its own message only.
  ASSERT_TRUE(p.w->click("show-more", 1));
  p.frame();
  ASSERT_TRUE(expanded(101));
  ASSERT_FALSE(p.d().timeline_focus.is_focused(p.w->window()));
  EXPECT_TRUE(p.w->key_down("enter"));
  p.frame();
  EXPECT_FALSE(expanded(101));
  EXPECT_TRUE(expanded(100));
  EXPECT_TRUE(p.w->key_down("space"));
  p.frame();
  EXPECT_TRUE(expanded(101));
  EXPECT_TRUE(expanded(100));
  // Tab from the list never lands on a "Show more": it reached every drawn one, out of sight.
  p.with([&](state::Desktop& d, auto&) { p.w->window().focus(d.timeline_focus); });
  p.frame();
  for (int tabs = 0; tabs < 30; ++tabs) {
    p.w->key_down("tab");
    p.frame();
    const auto focused = p.w->window().focused();
    for (const std::uint64_t id : {std::uint64_t{100}, std::uint64_t{101}}) {
      const auto& state =
          layout::register_focus_region(p.w->window(), ui::ElementId::key("show-more:{}", id));
      EXPECT_NE(focused, std::optional(state.focus.id())) << tabs;
    }
  }
}

TEST(TimelineArea, OlderHistoryIsAskedForOnceNearTheTopAndARefusalLatches) {
  Pane p([](auto& c) {
    c.rows.push_back(message_row_at(100, 0));
    c.before_seq = 40;
  });
  p.with([](state::Desktop& d, ui::Context<state::Desktop>&) {
    d.client.servers[0].bookmark.host = "127.0.0.1";
    d.client.servers[0].bookmark.port = 64738;
  });
  p.frame();
  p.h.run_until_parked();
  ASSERT_TRUE(p.d().status_message);  // no client runtime here: refused
  EXPECT_TRUE(p.d().conversation_pane.history_failed);
  p.d().status_message.reset();
  p.conversation().history_requesting = false;
  p.frame();
  p.h.run_until_parked();
  EXPECT_FALSE(p.d().status_message);
}

TEST(TimelineArea, TheHistoryHeaderRowFollowsTheHistoryFlags) {
  Pane p([](auto& c) { c.rows.push_back(message_row_at(100, 0)); });
  const auto shows = [&](const char* id) {
    p.frame();
    return p.w->find(id).has_value();
  };
  EXPECT_TRUE(shows("timeline-heading"));
  EXPECT_FALSE(shows("history-start"));
  p.conversation().history_start_reached = true;
  EXPECT_EQ((p.frame(), p.w->text("history-start-label")), "Beginning of local history");
  p.conversation().history_requesting = true;  // at the latest end: the welcome block loads
  EXPECT_TRUE(shows("history-loading"));
  EXPECT_TRUE(shows("timeline-heading"));
  EXPECT_FALSE(shows("history-start"));
  p.conversation().history_start_reached = false;
  p.conversation().before_seq = 5;  // older history: the 40 px column with the loading line
  EXPECT_TRUE(shows("history-loading"));
  EXPECT_FALSE(shows("timeline-heading"));
  p.conversation().after_seq = 9;  // away from the latest end: empty, without a label
  EXPECT_FALSE(shows("history-loading"));
  EXPECT_FALSE(shows("timeline-heading"));
  EXPECT_EQ(p.w->find("entry-intro")->label, "");
}

// A finished render of a server text (target 0 the welcome text, 1 a channel description) as
// the runtime posts it; without a document, a failed one.
client::native::ClientEvent server_render(std::uint32_t target, std::string source,
                                          std::optional<ipc::records::Document> document) {
  client::native::ClientEvent e;
  e.kind = 24;
  e.server_id = "s1";
  e.update = client::client::ClientUpdate{
      client::client::update::TargetedItems{"s1", source, 0, target, 0, {}}};
  if (document) {
    e.rendered = ipc::host::Rendered{source, std::move(*document)};
  } else {
    e.rendered = tl::unexpected(ipc::host::WorkerError::invalid_response());
  }
  return e;
}

ipc::records::Document linked_paragraph(std::string text, std::size_t link_from = 0) {
  ipc::records::block::Text t;
  t.text = std::move(text);
  if (link_from != 0) {
    ipc::records::Span link;
    link.start = link_from;
    link.end = t.text.size();
    link.link = "https://example.org/rules";
    t.spans.push_back(link);
  }
  return ipc::records::Document{{ipc::records::Block{std::move(t)}}};
}

TEST(TimelineArea, TheRootShowsItsDescriptionAndTheWelcomeTextOnceRenderedAndWhileCurrent) {
  Pane p([](auto& c) { c.description = "<b>Rules</b>"; });
  p.d().client.servers[0].own_target_name = "<i>Hi</i>, read the rules";
  const auto take = [&](client::native::ClientEvent e) {
    EXPECT_TRUE(state::take_server_render(p.d(), e));
  };
  // The description box's text, and the welcome text when the header row shows it.
  const auto shown = [&] {
    p.frame();
    const bool welcome = p.w->text("entry-intro").find("Hi, read the rules") != std::string::npos;
    return std::pair{p.w->text("channel-description"), std::string(welcome ? "rules" : "")};
  };
  using Shown = std::pair<std::string, std::string>;
  EXPECT_EQ(shown(), (Shown{"", ""}));
  // A failed render, and one of a text the server no longer has, show nothing.
  take(server_render(1, "<b>Rules</b>", std::nullopt));
  take(server_render(1, "<b>Older</b>", linked_paragraph("Older")));
  take(server_render(0, "<i>Bye</i>", linked_paragraph("Bye")));
  EXPECT_EQ(shown(), (Shown{"", ""}));

  take(server_render(1, "<b>Rules</b>", linked_paragraph("Rules")));
  take(server_render(0, "<i>Hi</i>, read the rules", linked_paragraph("Hi, read the rules", 13)));
  EXPECT_EQ(shown(), (Shown{"Rules", "rules"}));
  EXPECT_EQ(p.w->text("timeline-heading"), "Welcome to general");

  // A changed description hides its old render; so does a disconnection the welcome text's.
  p.conversation().description = "<b>New rules</b>";
  p.d().client.servers[0].own_target_name.reset();
  EXPECT_EQ(shown(), (Shown{"", ""}));
  take(server_render(1, "<b>New rules</b>", linked_paragraph("New rules")));
  EXPECT_EQ(shown(), (Shown{"New rules", ""}));
  // Another channel's conversation shows its own description and never the welcome text.
  p.d().client.servers[0].own_target_name = "<i>Hi</i>, read the rules";
  p.conversation().target = client::client::ConversationTarget::channel(4);
  EXPECT_EQ(shown(), (Shown{"", ""}));
}

TEST(ConversationPane, TheControlsColumnIsLeftOutWhenCompact) {
  Pane p([](auto&) {});
  EXPECT_FALSE(p.w->find("conversation-context"));
  EXPECT_TRUE(p.w->find("entry-intro"));  // the header row alone
  EXPECT_EQ(p.w->text("timeline-heading"), "Welcome to general");
  EXPECT_EQ(p.d().conversation_pane.top_entry, (TimelineKey{kHeaderKey, 0}));
}

// A title of one long word (a nickname, say) breaks inside the word instead of running past
// the pane's edge.
TEST(TimelineArea, AHeadingOfOneLongWordStaysInsideThePane) {
  const std::string word(80, 'N');
  Pane p([&](client::client::ConversationRecord& c) { c.title = "@" + word; });
  p.frame();
  ASSERT_EQ(p.w->text("timeline-heading"), "Welcome to @" + word);
  const ui::Bounds heading = p.w->find("timeline-heading")->bounds;
  std::size_t shown = 0;
  for (const ui::Primitive& prim : p.w->display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&prim);
    if (run == nullptr || run->text.find("NNNN") == std::string_view::npos ||
        run->origin.y < heading.top() || run->origin.y >= heading.bottom())
      continue;
    shown += run->text.size();
    EXPECT_LE(run->origin.x + run->width, 400.5F) << run->text;
  }
  EXPECT_GE(shown, word.size());
}

}  // namespace
}  // namespace marvek::desktop::view

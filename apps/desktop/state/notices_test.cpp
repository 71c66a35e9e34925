/*
 * Runs the notice drain on headless Desktops and checks what each notice leaves in their state.
 * One fixture goes the whole way: a ClientEvent passes through apply_client_events into the model,
 * and the drain is reached through the Desktop's `calls` hook. The other puts a ConnectionNotice
 * straight into the model's queue and drains it in the same update, so the view state around it
 * can be set by hand. The table tests keep one Desktop for all their cases, so a case either
 * rewrites the state it depends on or looks at the newest result.
 */
#include "state/notices.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/clock.hpp"
#include "state/apply_events.hpp"
#include "ui/headless.hpp"
#include "view/steps/composer_steps.hpp"

namespace marvek::desktop::state {
namespace {

namespace model = client::client;
using client::native::ClientEvent;
using session::connection::event::ServerHello;
using Kind = view::ClientUpdateState::Kind;

// Shared by the server entry, the stamped events and EndedWithMessage, so that all of them name
// the same connection.
constexpr std::uint64_t kGeneration = 3;

// A Mumble version number: major, minor and patch in bits 48, 32 and 16.
constexpr std::uint64_t version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  // version(0, 5, 0) is 5 << 32, so packed versions order as plain integers with major deciding
  // first. Each part must fit in 16 bits, or it would run into the next higher one.
  return (major << 48) | (minor << 32) | (patch << 16);
}

// A Desktop with one connected server, fed the runtime's events through the real model and the
// default notice drain.
class ServerNoticeEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = h_.app().new_entity<Desktop>([](ui::Context<Desktop>&) {
      Desktop d;
      d.calls.drain_connection_notices = drain_connection_notices;
      model::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = kGeneration;
      entry.connection = model::ServerEntry::Connection::Connected;
      d.client.servers.push_back(std::move(entry));
      return d;
    });
  }

  // Overwrites the event's id and generation, so a test fills in only what matters to it. The
  // batch holds this one event.
  void apply(ClientEvent event) {
    event.generation = kGeneration;
    event.server_id = "alpha";
    std::vector<ClientEvent> batch;
    batch.push_back(std::move(event));
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      apply_client_events(d, std::move(batch), cx);
    });
  }

  void hello(std::optional<session::proto::Policy> policy) {
    ClientEvent event;
    event.kind = 2;
    ServerHello hello;
    hello.outcome.hello = true;
    hello.outcome.policy = std::move(policy);
    event.event = session::connection::SessionEvent(std::move(hello));
    apply(std::move(event));
  }

  // Looks the server up without creating it: null means nothing was recorded for it yet. The
  // pointer leads into the Desktop's map, so the tests fetch it again after a further hello.
  const view::ServerNotices* notices() {
    const auto& servers = desktop_.read(h_.app()).notices.servers;
    const auto it = servers.find("alpha");
    return it == servers.end() ? nullptr : &it->second;
  }

  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
};

TEST_F(ServerNoticeEvents, TheHellosPolicyIsEvaluatedAndADismissalOutlivesTheSameRecommendation) {
  struct Case {
    const char* name;
    std::optional<session::proto::Policy> policy;
    // Empty means that `client_update` itself must be absent, which is not the same as UpToDate.
    std::optional<Kind> kind;
    std::string version;
    std::int64_t from = 0;
  };
  session::proto::Policy recommended;
  // The table holds only while the program's own version is below 0.5.0 and not below 0.2.0. Once
  // the program reaches 0.5.0, this number has to rise with it.
  recommended.recommended_client = version(0, 5, 0);
  session::proto::Policy older;
  older.recommended_client = version(0, 2, 0);
  session::proto::Policy later;
  later.minimum_client = version(1, 0, 0);
  // In Unix seconds, while evaluate_client_update takes `now_ms` in milliseconds.
  later.minimum_client_from = 4'102'444'800;  // 2100-01-01
  session::proto::Policy now = later;
  now.minimum_client_from = 0;
  const Case cases[] = {
      {"no policy", std::nullopt, std::nullopt, ""},
      {"older recommendation", older, Kind::UpToDate, "0.0.0"},
      {"recommended", recommended, Kind::Recommended, "0.5.0"},
      {"required from a date", later, Kind::RequiredFrom, "1.0.0", 4'102'444'800},
      {"required now", now, Kind::Required, "1.0.0"},
  };
  // The cases run in turn on one Desktop, so each hello must also replace the result of the one
  // before. Even the first, without a policy, has to leave an entry for the server.
  for (const Case& c : cases) {
    hello(c.policy);
    const view::ServerNotices* n = notices();
    ASSERT_NE(n, nullptr) << c.name;
    ASSERT_EQ(n->client_update.has_value(), c.kind.has_value()) << c.name;
    if (!c.kind) continue;
    EXPECT_EQ(n->client_update->kind, *c.kind) << c.name;
    EXPECT_EQ(n->client_update->version.text(), c.version) << c.name;
    EXPECT_EQ(n->client_update->from, c.from) << c.name;
  }

  // The table ended on Required 1.0.0; this brings back Recommended 0.5.0, so that there is a
  // recommendation to dismiss.
  hello(recommended);
  desktop_.update(h_.app(), [](Desktop& d, ui::Context<Desktop>&) {
    // A dismissal is stored as the version dismissed, not as a flag, which ties it to that one
    // recommendation.
    d.notices.servers["alpha"].client_update->dismissed =
        d.notices.servers["alpha"].client_update->version;
  });
  // The server says hello again (a reconnect): the same recommendation stays dismissed.
  hello(recommended);
  ASSERT_TRUE(notices()->client_update->dismissed);
  EXPECT_EQ(notices()->client_update->dismissed->text(), "0.5.0");
}

TEST_F(ServerNoticeEvents, AConnectionEndedOnTheDowngradeAlarmBecomesTheServersDowngradeNotice) {
  ClientEvent ended;
  ended.kind = 18;
  ended.text = "This server no longer offers e2ee/1 although it did before.";
  // The update names the server and generation itself, beside those that `apply` stamps on the
  // event. It copies `ended.text`, which therefore has to be set first.
  ended.update =
      model::ClientUpdate{model::update::EndedWithMessage{"alpha", ended.text, kGeneration}};
  apply(std::move(ended));
  const view::ServerNotices* n = notices();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->downgrade_notice, "This server no longer offers e2ee/1 although it did before.");
  // Taken once: the model keeps no copy that a later drain would bring back.
  EXPECT_FALSE(desktop_.read(h_.app()).client.servers[0].closing_message);
}

// A Desktop whose open conversation is 4 of "alpha" (which also has conversation 5), beside a
// second server "beta", drained with the default notice drain.
class ViewNotices : public ::testing::Test {
 protected:
  // Both servers get conversations 4 and 5, so an id alone does not say whose conversation is
  // meant, and a notice applied without regard to its server would show in "beta".
  void SetUp() override {
    desktop_ = h_.app().new_entity<Desktop>([](ui::Context<Desktop>&) {
      Desktop d;
      for (const char* id : {"alpha", "beta"}) {
        model::ServerEntry entry;
        entry.id = id;
        for (const std::int32_t conversation : {4, 5}) {
          model::ConversationRecord c;
          c.id = conversation;
          entry.conversations.push_back(std::move(c));
        }
        d.client.servers.push_back(std::move(entry));
      }
      d.client.selected_server = "alpha";
      d.client.selected_conversation = 4;
      return d;
    });
  }

  // Queues and drains within one update, so the state can be checked as soon as this returns.
  void drain(model::ConnectionNotice notice) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      d.client.notices.push_back(std::move(notice));
      drain_connection_notices(d, cx);
    });
  }

  // `read` gives const access; the cast lets a test arrange fields directly, outside an update.
  Desktop& d() { return const_cast<Desktop&>(desktop_.read(h_.app())); }

  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
};

TEST_F(ViewNotices, ATimelinePageResetsTheOpenConversationsScrollingAndRevealsTheHitItHolds) {
  struct Case {
    const char* name;
    std::int32_t conversation;
    std::int64_t mode;
    bool applied;
    bool hit_loaded;
    bool reset;
    bool follows;
    bool highlighted;
  };
  // In the columns' order: conversation, mode, applied, hit loaded, then the expected reset,
  // following and highlight. Modes 0 and 3 reset the open conversation, even when the page was not
  // taken; only mode 0 follows the newest. The highlight needs the open conversation, a mode 3
  // page that was taken, and row 77 among the rows.
  const Case cases[] = {
      {"newest page", 4, 0, true, false, true, true, false},
      {"older page", 4, 1, true, true, false, false, false},
      {"recovery step", 4, 2, true, true, false, false, false},
      {"page around the hit", 4, 3, true, true, true, false, true},
      {"page not taken", 4, 3, false, true, true, false, false},
      {"replacing page without the hit", 4, 3, true, false, true, false, false},
      {"another conversation's newest page", 5, 0, true, false, false, false, false},
      {"another conversation's page", 5, 3, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop& desktop = d();
    // Each field starts at the opposite of what a reset leaves, so an untouched field can be told
    // from a reset one. Setting them per case also removes what the previous case left.
    desktop.local_history_unavailable = true;
    desktop.conversation_pane.follow_latest = false;
    desktop.client.follow_newest = false;
    desktop.conversation_pane.timeline = std::make_shared<view::TimelineState>();
    desktop.conversation_pane.timeline->explicit_anchor = view::TimelineKey{view::kMessageKey, 9};
    desktop.search_highlight.reset();
    desktop.search.emplace();
    desktop.search->highlight_target = search::HighlightTarget{"alpha", 4, 77};
    // This is conversation 4 of "alpha", also in the cases whose page is for conversation 5: there
    // the hit is loaded and still must not be revealed.
    auto& rows = desktop.client.servers[0].conversations[0].rows;
    rows.clear();
    if (c.hit_loaded) {
      model::MessageRow row;
      row.message_id = 77;
      rows.push_back(row);
    }

    model::ConnectionNotice n;
    n.kind = model::ConnectionNotice::Kind::TimelineChanged;
    n.server_id = "alpha";
    n.conversation = c.conversation;
    n.first = c.mode;
    n.applied = c.applied;
    drain(std::move(n));

    // Expected in every case, even for another conversation or a page that was not taken.
    EXPECT_FALSE(d().local_history_unavailable);
    // Read anew after the drain, so the checks hold whether the state was reset in place or
    // replaced.
    const view::TimelineState& timeline = *d().conversation_pane.timeline;
    EXPECT_EQ(!timeline.explicit_anchor, c.reset);
    EXPECT_EQ(d().conversation_pane.follow_latest, c.follows);
    EXPECT_EQ(d().client.follow_newest, c.follows);
    EXPECT_EQ(d().search_highlight.has_value(), c.highlighted);
    EXPECT_EQ(timeline.target.kind, c.highlighted ? view::TimelineTarget::Kind::ServerMessage
                                                  : view::TimelineTarget::Kind::None);
    if (c.highlighted) {
      EXPECT_EQ(d().search_highlight->message, 77u);
      // Here `server_id` is the id of the message, 77, not that of a server.
      EXPECT_EQ(timeline.target.server_id, 77u);
    }
  }
}

TEST_F(ViewNotices, AReconnectGapIsNoticedInEveryConversationOfItsServerAtItsEnd) {
  const std::int64_t start = 1'577'880'000'000;  // 2020-01-01, long before any "today"
  // The length is cut to whole seconds and shown in minutes from 120 s on: 119'999 ms gives "119
  // s", 120'000 ms gives "2 min". An end before the start, as after a clock set back, counts as
  // zero.
  const struct {
    std::int64_t length;
    const char* duration;
  } cases[] = {{119'999, "119 s"}, {120'000, "2 min"}, {-5'000, "0 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    const std::int64_t end = start + c.length;
    model::ConnectionNotice n;
    n.kind = model::ConnectionNotice::Kind::ReconnectGap;
    n.server_id = "alpha";
    n.first = start;
    n.second = end;
    drain(std::move(n));
    // The expected labels come from relative_time_label itself, so the test fixes the sentence and
    // the duration but not the format of the times.
    const std::int64_t now = clock::unix_ms(clock::wall_now());
    const std::string expected =
        fmt::format("Disconnected from {} to {} ({}). Messages sent meanwhile were not received.",
                    dialogs::relative_time_label(start, now),
                    dialogs::relative_time_label(end, now), c.duration);
    for (const model::ConversationRecord& conversation : d().client.servers[0].conversations) {
      // Nothing is cleared between the cases, so the newest notice is the one to compare.
      ASSERT_FALSE(conversation.notices.empty());
      EXPECT_EQ(conversation.notices.back().text, expected);
      EXPECT_EQ(conversation.notices.back().time_ms, end);
      EXPECT_TRUE(conversation.notices.back().system);
    }
  }
  // Checked after all three gaps: "beta" has the same conversation ids and must have received none
  // of them.
  for (const model::ConversationRecord& conversation : d().client.servers[1].conversations) {
    EXPECT_TRUE(conversation.notices.empty());
  }
}

}  // namespace
}  // namespace marvek::desktop::state

/*
 * Runs desktop events and connection notices through a Desktop in a headless application and
 * checks the state they leave behind. The fixture changes the Desktop only inside entity updates,
 * and its module hook merely records the index of each event handed on. Deferred saves run only
 * when a test moves the clock forward, so a test can tell an immediate write from a later one by
 * the saved generation.
 */
#include "state/client_event.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.hpp"
#include "calls/call_state.hpp"
#include "calls/fake_controller.hpp"
#include "core/share.hpp"
#include "ipc/base64.hpp"
#include "state/notices.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "view/call/handlers.hpp"
#include "view/call/window.hpp"

namespace marvek::desktop::state {
namespace {

namespace fs = std::filesystem;
namespace ev = desktop_event;
using client::client::ConnectionNotice;
using core::servers::ServerBookmark;

constexpr std::string_view kId = "0b8a3c1e-4f2d-4e6a-9c1b-2d3e4f5a6b7c";
constexpr const char* kHost = "voice.example.org";

// The icon and its check time keep their defaults; the dropped-icon test relies on that check time
// being 0.
ServerBookmark bookmark() {
  ServerBookmark b;
  b.id = std::string(kId);
  b.name = "home";
  b.host = kHost;
  b.port = 64738;
  b.username = "ann";
  return b;
}

// Four bytes per pixel, all of value 9, then base64: 2x3 gives 24 bytes before encoding. The cast
// comes first so that the product is computed in size_t, not in 32 bits.
Block image_block(std::uint32_t w, std::uint32_t h) {
  return ipc::records::block::Image{
      w, h, ipc::base64::encode(Bytes(static_cast<std::size_t>(w) * h * 4, 9)), std::nullopt};
}

// A Desktop with one saved server on a temporary profile, in a headless application.
class DesktopEvents : public ::testing::Test {
 protected:
  // Creates the profile directories before the Desktop exists, because the save tests write into
  // them. The receiving end of the notification channel stays with the fixture, so a test can read
  // what the Desktop sent.
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    for (const auto& dir : {profile_.dirs.config, profile_.dirs.state, profile_.dirs.cache}) {
      fs::create_directories(dir);
    }
    auto [tx, rx] = sync::channel<NotificationRequest>(kNotificationCapacity);
    notifications_.emplace(std::move(rx));
    desktop_ = h_.app().new_entity<Desktop>([this, sender = std::move(tx)](ui::Context<Desktop>&) {
      Desktop d;
      d.profile = profile_;
      d.client.servers.push_back(client::client::conversations_from_saved(bookmark()));
      // The decoded icon is stored only when the server already has an extras entry, so the icon
      // tests need this one.
      d.server_extras[std::string(kId)] = ServerExtras{};
      d.notification_sender = sender;
      // Stands in for the real module and keeps only the variant index: 6 for CallLinkDone, 7 for
      // CallMedia, 8 for CallEnded.
      d.calls.apply_module_event = [this](Desktop&, DesktopEvent&& e, ui::Context<Desktop>&) {
        handed_on_.push_back(e.index());
      };
      return d;
    });
  }

  void apply(DesktopEvent e) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      apply_client_event(d, std::move(e), cx);
    });
  }
  // Replaces whatever notices were queued and drains them within the same update, so each call
  // sees exactly the given list in its order.
  void drain(std::vector<ConnectionNotice> notices) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      d.client.notices = std::move(notices);
      drain_connection_notices(d, cx);
    });
  }
  template <class F>
  void edit(F f) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>&) { f(d); });
  }
  const Desktop& desktop() { return desktop_.read(h_.app()); }
  std::uint64_t saved_generation() { return desktop().servers_saved_generation->value; }
  // Lets a due deferred save run to its end.
  void pass_a_second() {
    // The time must move first, or the deferred save is not yet due. Foreground tasks then run,
    // next the background work they may have queued, and last the foreground again for anything
    // that work woke.
    h_.advance_clock(std::chrono::milliseconds(1100));
    h_.run_until_parked();
    h_.platform().background_executor().run_pending();
    h_.run_until_parked();
  }

  // Members are destroyed in reverse order, so the directory outlives the application and the
  // Desktop that use it, and the entity handle goes before its application.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  ui::HeadlessApp h_;
  ui::Entity<Desktop> desktop_;
  std::optional<sync::Receiver<NotificationRequest>> notifications_;
  std::vector<std::size_t> handed_on_;
};

TEST_F(DesktopEvents, IconResultsStampTheCheckAndScheduleOneSave) {
  const std::int64_t before = clock::unix_ms(clock::wall_now());
  apply(ev::ServerIcon{std::string(kId), kHost, image_block(2, 3)});
  const auto& saved = desktop().client.servers[0].bookmark;
  EXPECT_GE(saved.icon_checked_ms, before);
  ASSERT_TRUE(saved.icon);
  EXPECT_EQ(saved.icon->width, 2u);
  ASSERT_TRUE(desktop().server_extras.at(std::string(kId)).icon);
  EXPECT_TRUE(desktop().servers_dirty);

  // A result without an image, and one larger than the worker ever makes, still count as checks.
  edit([](Desktop& d) { d.client.servers[0].bookmark.icon_checked_ms = 0; });
  // A Break is not an image, so only the check time moves; it was set to 0 above to make the new
  // stamp visible.
  apply(ev::ServerIcon{std::string(kId), kHost, ipc::records::block::Break{1}});
  EXPECT_GE(desktop().client.servers[0].bookmark.icon_checked_ms, before);
  // One pixel over the edge limit of 64 in width alone is enough to be refused, so the icon of
  // width 2 from the first result must remain.
  apply(ev::ServerIcon{std::string(kId), kHost, image_block(65, 1)});
  EXPECT_EQ(desktop().client.servers[0].bookmark.icon->width, 2u);

  // The clock has stood still since the first result, so all three requests fall to the same
  // deferred save.
  pass_a_second();
  EXPECT_EQ(saved_generation(), 1u);  // one save for all three
  EXPECT_FALSE(desktop().servers_dirty);

  // A server that is not saved changes nothing.
  apply(ev::ServerIcon{"another", kHost, image_block(2, 2)});
  // The lookup by id fails and returns before a save is scheduled.
  EXPECT_FALSE(desktop().servers_dirty);
}

TEST_F(DesktopEvents, AnIconFetchedForTheHostBeforeAnEditIsDropped) {
  // Only the host changes. The id still matches, so nothing but the host comparison can drop the
  // event.
  edit([](Desktop& d) { d.client.servers[0].bookmark.host = "new.example.org"; });
  apply(ev::ServerIcon{std::string(kId), kHost, image_block(2, 2)});
  const auto& saved = desktop().client.servers[0].bookmark;
  EXPECT_FALSE(saved.icon);
  EXPECT_EQ(saved.icon_checked_ms, 0);  // the new host's check is still due
  EXPECT_FALSE(desktop().server_extras.at(std::string(kId)).icon);
  EXPECT_FALSE(desktop().servers_dirty);

  apply(ev::ServerIcon{std::string(kId), "new.example.org", image_block(2, 2)});
  EXPECT_TRUE(desktop().client.servers[0].bookmark.icon);
  EXPECT_TRUE(desktop().servers_dirty);
}

TEST_F(DesktopEvents, UpdateStepsAndChecks) {
  apply(ev::Update{update_report::CheckResult{AvailableUpdate{}}});
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(desktop().update_status));
  // Installation steps are applied whatever the status is, so Progress replaces the available
  // update.
  apply(ev::Update{update_report::Progress{5, 10}});
  ASSERT_TRUE(std::holds_alternative<update_status::Downloading>(desktop().update_status));
  // A check never hides a download.
  apply(ev::Update{update_report::CheckResult{update_report::UpToDate{}}});
  EXPECT_EQ(std::get<update_status::Downloading>(desktop().update_status).done, 5u);
  // Unlike a failed check, which would be ignored during a download, a failed installation takes
  // over from Downloading.
  apply(ev::Update{update_report::InstallFailed{"this installation does not update itself"}});
  EXPECT_EQ(std::get<update_status::Failed>(desktop().update_status).text,
            "this installation does not update itself");
}

TEST_F(DesktopEvents, StaleContentRepliesAreDropped) {
  edit([](Desktop& d) {
    d.content_request_id = 7;
    d.content_request_state = kContentWaiting;
  });
  // Id 6 against the expected 7: the viewer must go on waiting.
  apply(ev::ContentReply{6, std::vector<Block>{image_block(1, 1)}});
  EXPECT_EQ(desktop().content_request_state, kContentWaiting);
  // The Break is skipped and the second block supplies the image, hence the width of 2 below.
  apply(ev::ContentReply{7, std::vector<Block>{ipc::records::block::Break{1}, image_block(2, 2)}});
  EXPECT_EQ(desktop().content_request_state, kContentShown);
  ASSERT_TRUE(desktop().content_reply_image);
  EXPECT_EQ(desktop().content_reply_image->width, 2u);

  edit([](Desktop& d) {
    d.content_request_id = 8;
    d.content_request_state = kContentViewerClosed;
    d.content_reply_image.reset();
  });
  // The id matches this time, so the closed state alone must reject the reply.
  apply(ev::ContentReply{8, std::vector<Block>{image_block(1, 1)}});
  EXPECT_EQ(desktop().content_request_state, kContentViewerClosed);
  EXPECT_FALSE(desktop().content_reply_image);
}

TEST_F(DesktopEvents, OnlyTheCurrentCallAndCallLinkAreHandedOn) {
  edit([](Desktop& d) {
    d.call_generation = 4;
    d.pending_call_link = 11;
  });
  // Each of these three is off by one from the current generation 4 or the pending link 11.
  apply(ev::CallMedia{3, 0, 0, 0, 0, std::nullopt});
  apply(ev::CallEnded{3, true});
  apply(ev::CallLinkDone{10});
  EXPECT_TRUE(handed_on_.empty());
  apply(ev::CallMedia{4, 0, 1, 0, 0, std::nullopt});
  apply(ev::CallLinkDone{11});
  // The matching answer also uses up the pending request.
  EXPECT_FALSE(desktop().pending_call_link);
  apply(ev::CallEnded{4, std::string("gone")});
  // Events are handed on in the order they were applied. The recording hook leaves the generation
  // at 4, so CallEnded still counts as current.
  EXPECT_EQ(handed_on_, (std::vector<std::size_t>{7, 6, 8}));
}

// The call number goes with each join to the controller, whose events carry it back: only those
// of the call joined last reach the call module.
TEST_F(DesktopEvents, CallEventsOfAnEarlierJoinAreDropped) {
  calls::testing::FakeController fake;
  const calls::CallIdentity first{std::string(kId), 0, client::client::ConversationTarget::user(2),
                                  "https://call.marvek.app/call#v=1&k=a"};
  // Same server and conversation, with only the link differing, which makes this another call.
  calls::CallIdentity second = first;
  second.link += "b";
  const auto join = [&](const calls::CallIdentity& identity) {
    desktop_.update(h_.app(), [&](Desktop& d, ui::Context<Desktop>& cx) {
      calls::call_desk(d).controller = fake.controller;
      calls::JoinRequest request;
      request.identity = identity;
      // A failed ASSERT returns from this inner lambda only, so the code after the update still
      // runs and must check for itself that a join arrived.
      ASSERT_TRUE(view::join_video_call(d, request, cx));
    });
    // The generation is read from the request the controller received, since the local one is gone
    // by now.
    std::optional<calls::JoinRequest> taken = fake.next_join();
    EXPECT_TRUE(taken);
    // The fallback of 0 avoids reading an empty optional after the expectation has failed.
    return taken ? taken->generation : 0;
  };
  const std::uint64_t one = join(first);
  // The first call is ended before the second is joined, yet its events can still arrive
  // afterwards, as the next steps play out.
  desktop_.update(h_.app(),
                  [&](Desktop& d, ui::Context<Desktop>& cx) { view::end_card_call(d, first, cx); });
  const std::uint64_t two = join(second);
  EXPECT_NE(one, two);

  apply(ev::CallMedia{one, 0, 1, 0, 0, std::nullopt});
  apply(ev::CallEnded{one, true});
  // Joining the second call made its number the current one, so both events carrying the first
  // number are stopped before the hook.
  EXPECT_TRUE(handed_on_.empty());
  apply(ev::CallMedia{two, 0, 1, 0, 0, std::nullopt});
  apply(ev::CallEnded{two, true});
  EXPECT_EQ(handed_on_, (std::vector<std::size_t>{7, 8}));
}

ConnectionNotice notice(ConnectionNotice::Kind kind) {
  ConnectionNotice n;
  n.kind = kind;
  return n;
}

// The immediate write does not cancel the deferred one that the first notice scheduled. The
// generation therefore goes from 1 to 2, and the second wait shows that nothing further is due.
TEST_F(DesktopEvents, ServersChangedThenSaveNowWriteOnceNowAndOnceLater) {
  using K = ConnectionNotice::Kind;
  drain({notice(K::SavedServersChanged), notice(K::SaveServersNow)});
  EXPECT_EQ(saved_generation(), 1u);  // written at once
  EXPECT_TRUE(fs::exists(profile_.config / "servers.json"));
  pass_a_second();
  EXPECT_EQ(saved_generation(), 2u);  // and once more, deferred
  pass_a_second();
  EXPECT_EQ(saved_generation(), 2u);
}

// The host in the notice comes first, then the one from the settings, then the default. The three
// drains go through these from the weakest to the strongest.
TEST_F(DesktopEvents, ShareLinksGoToTheClipboardWithTheirWebHost) {
  core::share::ShareInvite invite;
  invite.host = "voice.example.org";
  invite.token = "abcdefghijklmnopqrstuvwx";
  // The notice as the client model queues it: the invite in its own field, no payload.
  auto share = [&](std::string host) {
    ConnectionNotice n = notice(ConnectionNotice::Kind::ShareLinkReady);
    n.server_id = std::string(kId);
    n.invite = invite;
    n.text = std::move(host);
    return n;
  };
  const auto clipboard = [&] {
    auto item = h_.app().read_from_clipboard();
    // Two things can be absent, the clipboard item and its text; both give an empty result.
    return item ? item->text : std::nullopt;
  };
  drain({share("")});
  EXPECT_EQ(clipboard(), core::share::web_link(invite, kDefaultShareWebHost));
  edit([](Desktop& d) { d.settings.share_web_host = "links.example.net"; });
  drain({share("")});
  EXPECT_EQ(clipboard(), core::share::web_link(invite, "links.example.net"));
  drain({share("own.example.com")});
  EXPECT_EQ(clipboard(), core::share::web_link(invite, "own.example.com"));

  ConnectionNotice unknown = share("");
  unknown.server_id = "another";
  // A known text is put there first, so that a link written for the unknown server would show.
  h_.app().write_to_clipboard(ui::ClipboardItem::plain("kept"));
  drain({std::move(unknown)});
  EXPECT_EQ(clipboard(), "kept");
}

TEST_F(DesktopEvents, StatusLinesConversationsAndNotifications) {
  using K = ConnectionNotice::Kind;
  ConnectionNotice history = notice(K::StatusLine);
  history.text = "Local history is unavailable.";
  ConnectionNotice first = notice(K::OpenConversation);
  first.server_id = "a";
  first.conversation = 1;
  ConnectionNotice second = first;
  second.conversation = 2;
  // Both conversations arrive in one drain, and the later one replaces the earlier as the pending
  // one.
  drain({history, first, second});
  EXPECT_TRUE(desktop().local_history_unavailable);
  EXPECT_EQ(desktop().pending_open_conversation->conversation, 2);
  drain({notice(K::LocalHistoryRecovered)});
  EXPECT_FALSE(desktop().status_message);
  EXPECT_FALSE(desktop().local_history_unavailable);

  // With the unavailable flag already cleared, a recovery must leave a status message from
  // elsewhere alone.
  edit([](Desktop& d) { d.status_message = StatusMessage{"Local"}; });
  drain({notice(K::LocalHistoryRecovered)});
  EXPECT_TRUE(desktop().status_message);

  // Messages lost in a burst stay lost when the next one is stored.
  ConnectionNotice lost = notice(K::StatusLine);
  lost.text =
      "Local history: Chat processing is overloaded; some received messages could not be "
      "saved.";
  // A lasting line survives the recovery in the same drain, and it does not raise the unavailable
  // flag although its text also begins with "Local history".
  lost.lasting = true;
  drain({lost, notice(K::LocalHistoryRecovered)});
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, lost.text);
  EXPECT_FALSE(desktop().local_history_unavailable);

  ConnectionNotice rejected = notice(K::LoginRejected);
  rejected.server_id = std::string(kId);
  rejected.reason = 3;
  rejected.text = "wrong password";
  drain({rejected});
  ASSERT_TRUE(desktop().login_rejection);
  EXPECT_EQ(desktop().login_rejection->message, "wrong password");

  ConnectionNotice ok = notice(K::DesktopNotification);
  ok.title = "home";
  ok.text = "hello";
  // These two are the icon's width and height, and the payload is its pixels: 2 x 2 x 4 = 16
  // bytes.
  ok.first = 2;
  ok.second = 2;
  ok.payload = Bytes(16, 1);
  ConnectionNotice too_wide = ok;
  too_wide.first = 97;
  too_wide.second = 1;
  // The payload fits 97x1 exactly, so the icon can only be refused for its width.
  too_wide.payload = Bytes(97 * 4, 1);
  ConnectionNotice wrong_size = ok;
  // 15 bytes where 2x2 needs 16.
  wrong_size.payload.pop_back();
  drain({ok, too_wide, wrong_size});
  std::vector<NotificationRequest> sent;
  while (auto r = notifications_->try_recv()) sent.push_back(std::move(*r));
  // A refused icon costs only the icon: all three notifications are still sent, in the order of
  // their notices.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, "hello");
  EXPECT_TRUE(sent[0].icon_rgba);
  EXPECT_FALSE(sent[1].icon_rgba);
  EXPECT_EQ(sent[1].summary, "home");
  EXPECT_FALSE(sent[2].icon_rgba);
}

}  // namespace
}  // namespace marvek::desktop::state

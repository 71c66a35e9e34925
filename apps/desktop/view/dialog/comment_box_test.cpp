#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "handlers/dialog_openers.hpp"
#include "profile_comment/comment_record.hpp"
#include "selection/link_registration.hpp"
#include "selection/link_target.hpp"
#include "session/connection/commands.hpp"
#include "state/access.hpp"
#include "state/action_scopes.hpp"
#include "view/dialog/layer_fixture.hpp"

namespace marvek::desktop::dialogs {
namespace {

namespace cmd = session::connection::command;
using Cx = ui::Context<state::Desktop>;
using client::native::ClientEvent;
namespace records = ipc::records;

const std::string kHash(40, 'a');
const std::string kComment = "<b>Hi</b>, see <a href=\"https://example.org/x\">this</a>";

records::Document linked_document() {
  records::block::Text t;
  t.text = "Hi, see this";
  records::Span bold;
  bold.end = 2;
  bold.style.bold = true;
  records::Span link;
  link.start = 8;
  link.end = 12;
  link.link = "https://example.org/x";
  t.spans = {bold, link};
  return records::Document{{records::Block{t}}};
}

// What the runtime posts once a comment render finishes.
ClientEvent rendered(const std::string& server, std::uint64_t generation, std::uint32_t session,
                     const std::string& text, records::Document document = linked_document()) {
  ClientEvent e;
  e.kind = 24;
  e.generation = generation;
  e.server_id = server;
  e.text = text;
  e.update = client::client::ClientUpdate{
      client::client::update::TargetedItems{server, text, generation, 2, session, {}}};
  e.rendered = ipc::host::Rendered{text, std::move(document)};
  return e;
}

class CommentBox : public desktop::testing::LayerFixture {
 protected:
  void SetUp() override {
    LayerFixture::SetUp();
    auto& entry = add(uid('a'));
    channel(entry, 0, std::nullopt, "Root");
    for (std::uint32_t s : {7u, 8u}) {
      auto& u = entry.users[s];
      u.session = s;
      u.name = s == 7 ? "ann" : "bob";
      u.stamp = 100 + s;
      u.comment_hash = kHash;
    }
    run([this](state::Desktop& d, Cx&) {
      profile_comment::install_comment_intake(d.calls);
      d.calls.open_link = [this](state::Desktop&, std::string_view url, ui::Window&, Cx&) {
        opened_.emplace_back(url);
      };
      // The check the program installs.
      d.calls.resolve_link_target = [](const state::DocumentLinkTarget& t,
                                       const state::Desktop& s) {
        return document_links::resolve_link_target(t, s);
      };
    });
  }
  void deliver(ClientEvent e) {
    run([&](state::Desktop& d, Cx& cx) {
      std::vector<ClientEvent> batch;
      batch.push_back(std::move(e));
      d.calls.apply_client_events(d, std::move(batch), cx);
    });
    window().refresh();
    settle();
  }
  client::client::ServerEntry& entry() { return client().servers[0]; }
  // Presses and releases the drawn run with exactly this text, as a click on it.
  bool click_run(std::string_view text) {
    for (const ui::Primitive& p : w().display_list().primitives) {
      const auto* run = std::get_if<ui::TextRunPrim>(&p);
      if (run == nullptr || run->text != text) continue;
      const ui::Point at{run->origin.x + 1, run->origin.y + 5};
      w().mouse_move(at);
      w().mouse_down(at, ui::MouseButton::Left, 1);
      settle();
      w().mouse_up(at, ui::MouseButton::Left, 1);
      settle();
      return true;
    }
    return false;
  }
  std::vector<std::string> opened_;
};

TEST_F(CommentBox, TheRequestedCommentShowsOnceItsRenderArrives) {
  run([](state::Desktop& d, Cx& cx) { menus::open_user_info(d, 0, 7, cx.app()); });
  // The comment was only announced by its hash: the profile asks the server for it.
  ASSERT_TRUE(client().user_details_target);
  EXPECT_TRUE(client().user_details_target->requested);
  ASSERT_TRUE(taken_reach<cmd::RequestBlobs>(1));
  EXPECT_EQ(taken<cmd::RequestBlobs>()[0].second.comment_sessions, std::vector<std::uint32_t>{7});
  ASSERT_TRUE(taken_reach<cmd::RequestUserStats>(1));
  window().refresh();
  settle();
  EXPECT_EQ(w().text("info-name"), "ann");
  EXPECT_FALSE(w().find("info-comment"));

  // The server's answer, then its render.
  entry().users[7].comment = kComment;
  deliver(rendered(entry().id, entry().generation, 7, kComment));
  ASSERT_TRUE(w().find("info-comment"));
  EXPECT_EQ(w().text("info-comment"), "Hi, see this");

  // Opened again, the profile already holds the current comment and asks for nothing more.
  run([](state::Desktop& d, Cx& cx) { menus::open_user_info(d, 0, 7, cx.app()); });
  window().refresh();
  settle();
  EXPECT_TRUE(w().find("info-comment"));
  EXPECT_EQ(taken<cmd::RequestBlobs>().size(), 1u);
}

// The menu row opens the profile inside its action's scope, which names the user; the comment
// request goes out under that scope instead of being refused for the callback it lacks.
TEST_F(CommentBox, TheProfileOpenedByItsMenuRowAsksForTheComment) {
  run([](state::Desktop& d, Cx& cx) {
    const state::OriginScope scope(
        d, state::capture_origin(d.client.servers[0], state::OriginTarget::user(7)));
    menus::open_user_info(d, 0, 7, cx.app());
  });
  ASSERT_TRUE(client().user_details_target);
  EXPECT_TRUE(client().user_details_target->requested);
  ASSERT_TRUE(taken_reach<cmd::RequestBlobs>(1));
  EXPECT_EQ(taken<cmd::RequestBlobs>()[0].second.comment_sessions, std::vector<std::uint32_t>{7});
}

TEST_F(CommentBox, ACommentTheServerSentWholeIsRenderedWhenTheProfileOpens) {
  entry().users[7].comment_hash.reset();
  entry().users[7].comment = kComment;
  run([](state::Desktop& d, Cx& cx) { menus::open_user_info(d, 0, 7, cx.app()); });
  // The runtime's render job reports on the event channel (this runtime has no worker, so
  // its outcome is a failure, which shows nothing).
  std::optional<ClientEvent> job;
  ASSERT_TRUE(client::native::testing::eventually([&] {
    while (auto e = events_->try_receive()) {
      if (e->kind == 24) job = std::move(*e);
    }
    return job.has_value();
  }));
  const auto& items = std::get<client::client::update::TargetedItems>(job->update->value);
  EXPECT_EQ(items.target_kind, 2u);
  EXPECT_EQ(items.target_id, 7u);
  EXPECT_EQ(items.text, kComment);
  ClientEvent failed = *job;
  deliver(std::move(failed));
  EXPECT_FALSE(w().find("info-comment"));
  // The same job with the worker's document.
  job->rendered = ipc::host::Rendered{kComment, linked_document()};
  deliver(std::move(*job));
  EXPECT_TRUE(w().find("info-comment"));
  EXPECT_EQ(taken<cmd::RequestBlobs>().size(), 0u);  // nothing to ask the server for
}

TEST_F(CommentBox, AStaleRenderOrAChangedCommentIsNotShown) {
  entry().users[7].comment = kComment;
  entry().users[8].comment = "bob's";
  desktop().dialog = state::Dialog{state::capture_origin(entry(), state::OriginTarget::user(7)),
                                   state::dialog::UserInfo{0, 7}};
  struct Case {
    const char* what;
    std::uint64_t generation_offset;
    std::uint32_t session;
    std::string text;
  };
  const std::vector<Case> stale{
      {"another user's comment", 0, 8, "bob's"},
      {"an older text", 0, 7, "<i>old</i>"},
      {"an earlier connection", 1, 7, kComment},
  };
  for (const Case& c : stale) {
    deliver(rendered(entry().id, entry().generation - c.generation_offset, c.session, c.text));
    EXPECT_FALSE(w().find("info-comment")) << c.what;
  }

  deliver(rendered(entry().id, entry().generation, 7, kComment));
  ASSERT_TRUE(w().find("info-comment"));
  // A new hash drops the cached comment: the old render is not its rendering.
  entry().users[7].comment_hash = std::string(40, 'b');
  window().refresh();
  settle();
  EXPECT_FALSE(w().find("info-comment"));
  entry().users[7].comment_hash = kHash;
  entry().users[7].comment = "<p>new</p>";
  window().refresh();
  settle();
  EXPECT_FALSE(w().find("info-comment"));
  // Another user with the same comment text and hash is not shown this user's rendering.
  entry().users[7].comment = kComment;
  entry().users[8].comment = kComment;
  desktop().dialog = state::Dialog{state::capture_origin(entry(), state::OriginTarget::user(8)),
                                   state::dialog::UserInfo{0, 8}};
  window().refresh();
  settle();
  EXPECT_FALSE(w().find("info-comment"));
}

TEST_F(CommentBox, ALinkOpensOnlyWhileTheTokenItsDrawingRegisteredIsCurrent) {
  entry().users[7].comment = kComment;
  desktop().dialog = state::Dialog{state::capture_origin(entry(), state::OriginTarget::user(7)),
                                   state::dialog::UserInfo{0, 7}};
  deliver(rendered(entry().id, entry().generation, 7, kComment));
  ASSERT_TRUE(click_run("this"));
  settle();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/x"});

  // The drawing registered the user's token as a user link.
  const auto drawn = document_links::drawn_link_target(desktop(), entry().id, entry().generation,
                                                       {document_links::kUserLink, 7});
  EXPECT_TRUE(drawn.token.lock());
  // A token that no drawing registered opens nothing.
  auto forged = std::make_shared<const char>('\0');
  state::DocumentLinkTarget target{entry().id, entry().generation, 2, 7, forged};
  state::update_desktop_entity(desktop_.downgrade(), {"https://example.org/x", target}, window(),
                               h_.app());
  EXPECT_EQ(opened_.size(), 1u);

  // The user's token replaced (as when the user's entry is dropped and made again): the target
  // the earlier drawing carried opens nothing, also after the link is drawn with the new one,
  // which opens.
  desktop().server_extras[entry().id].link_tokens.users.erase(7);
  state::update_desktop_entity(desktop_.downgrade(), {"https://example.org/x", drawn}, window(),
                               h_.app());
  EXPECT_EQ(opened_.size(), 1u);
  window().refresh();
  settle();
  state::update_desktop_entity(desktop_.downgrade(), {"https://example.org/x", drawn}, window(),
                               h_.app());
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_TRUE(click_run("this"));
  settle();
  EXPECT_EQ(opened_.size(), 2u);

  // After a reconnect the drawn link is dead even before the dialog is revalidated.
  ++entry().generation;
  ASSERT_TRUE(click_run("this"));
  h_.run_until_parked();
  EXPECT_EQ(opened_.size(), 2u);
}

}  // namespace
}  // namespace marvek::desktop::dialogs

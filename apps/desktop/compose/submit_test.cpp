#include "compose/submit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attachments/attach.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/conversation/conversation.hpp"
#include "link_preview/composer_preview.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/selection.hpp"
#include "services/services.hpp"
#include "session/connection/commands.hpp"

namespace marvek::desktop::state {
namespace {

namespace model = client::client;

using testing::Connection;
namespace cmd = session::connection::command;
namespace prep = attachments::preparation;

class Compose : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    run([](Desktop& d, auto&) {
      d.calls.offer_files = [](Desktop& desktop, const attachments::Target& target,
                               std::vector<transfer::OfferedFile>&& files, auto&) {
        (void)desktop;
        Offer offer{target, files};
        offered().push_back(offer);
      };
    });
    offered().clear();
  }

  struct Offer {
    attachments::Target target;
    std::vector<transfer::OfferedFile> files;
  };
  static std::vector<Offer>& offered() {
    static std::vector<Offer> list;
    return list;
  }

  // A connected server whose own user (registered id 7) may edit message 42 of conversation 0.
  model::ServerEntry& editable_server(Connection state = Connection::Connected) {
    auto& e = add(uid('1'), state);
    e.history = true;
    e.capabilities = {"history/1"};
    e.own_session = 1;
    e.users[1] = model::testing::user(1, "me");
    e.users[1].registered_id = 7;
    auto& c = *e.find_conversation(0);
    c.server_conversation_id = model::ConversationId{1, 2, 3};
    model::MessageRow row;
    row.message_id = 42;
    row.text = "original";
    row.own = true;
    row.local_id = 900;
    c.rows.push_back(row);
    client().selected_server = e.id;
    client().selected_conversation = 0;
    return e;
  }

  void start_edit() {
    type_in_composer("my draft");
    run([this](Desktop& d, auto& cx) { begin_editing(d, 900, window(), cx); });
  }
  void submit() {
    run([this](Desktop& d, auto& cx) { submit_composer(d, window(), cx); });
  }
  std::optional<std::string> status() {
    const auto* e = &client().servers.front();
    return e->status;
  }

  static attachments::Attachment inline_image(std::uint64_t id, std::string html) {
    return {id,
            attachments::ImageAttachment{
                "p.png", std::filesystem::path("/p.png"), {}, prep::Inline{std::move(html), {}}}};
  }
  static attachments::Attachment file(std::uint64_t id, std::string name) {
    return {id, attachments::FileAttachment{name, "/files/" + name, 3, false}};
  }
  void attach(std::vector<attachments::Attachment> list) {
    desktop().composer_attachments[{uid('1'), 0}] = std::move(list);
  }
  std::optional<std::string> notice() {
    const auto& n = desktop().composer_notice;
    return n ? std::optional(n->text) : std::nullopt;
  }
};

TEST_F(Compose, EditSubmissionTable) {
  struct Case {
    const char* name;
    std::string text;
    Connection state;
    bool edit_ends;
    std::optional<std::string_view> status;
  };
  const std::vector<Case> cases = {
      {"unchanged", "original", Connection::Connected, true, std::nullopt},
      {"at 64 KiB", std::string(65'536, 'x'), Connection::Connected, true, std::nullopt},
      {"one byte over", std::string(65'537, 'x'), Connection::Connected, false, kEditTooLong},
      {"connecting", "changed", Connection::Connecting, false, kEditReconnect},
      {"disconnected", "changed", Connection::Disconnected, false, kEditReconnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client().servers.clear();
    auto& e = editable_server();
    start_edit();
    ASSERT_TRUE(desktop().editing);
    EXPECT_EQ(composer_text(), "original");
    e.connection = c.state;
    type_in_composer(c.text);
    submit();
    EXPECT_EQ(desktop().editing.has_value(), !c.edit_ends);
    if (c.edit_ends) {
      EXPECT_EQ(composer_text(), "my draft");  // the draft comes back
    }
    EXPECT_EQ(status(), c.status ? std::optional(std::string(*c.status)) : std::nullopt);
    EXPECT_FALSE(desktop().delete_prompt);
    desktop().editing.reset();
  }
}

TEST_F(Compose, ABlankEditEndsTheEditAndAsksToDeleteAsOwnerOrModerator) {
  auto& e = editable_server();
  start_edit();
  type_in_composer(" \n ");
  submit();
  EXPECT_FALSE(desktop().editing);
  ASSERT_TRUE(desktop().delete_prompt);
  EXPECT_EQ(desktop().delete_prompt->title, kDeleteOwnTitle);
  EXPECT_EQ(desktop().delete_prompt->row, 900u);

  // Another author's row in a channel the own user moderates.
  desktop().delete_prompt.reset();
  auto& row = e.find_conversation(0)->rows.front();
  row.own = false;
  row.author_id = 8;
  e.policy.emplace();
  e.policy->moderators_delete = true;
  e.channel_permissions[0] = core::admin::permission::kWriteAcl;
  run([this](Desktop& d, auto& cx) { confirm_delete_message(d, 900, window(), cx); });
  ASSERT_TRUE(desktop().delete_prompt);
  EXPECT_EQ(desktop().delete_prompt->title, kDeleteModeratorTitle);
  EXPECT_EQ(desktop().delete_prompt->detail, kDeleteModeratorDetail);
}

TEST_F(Compose, AMessageWithAttachmentsIsCheckedInOrder) {
  const std::string over(262'145, 'a');
  struct Case {
    const char* name;
    std::function<void(model::ServerEntry&)> setup;
    std::string text;
    bool image;
    std::optional<std::string> notice;  // none: queued and sent
  };
  auto config = [](std::uint32_t text_limit, std::uint32_t html_limit, bool html) {
    return [=](model::ServerEntry& e) {
      e.server_config.emplace();
      e.server_config->message_length = text_limit;
      e.server_config->image_message_length = html_limit;
      e.server_config->allow_html = html;
    };
  };
  const std::vector<Case> cases = {
      {"encrypted first, even while disconnected",
       [](auto& e) {
         e.e2ee = true;
         e.connection = Connection::Disconnected;
       },
       "hi", true, std::string(kAttachmentsEncrypted)},
      {"not connected before images",
       [&](auto& e) {
         config(5'000, 131'072, false)(e);
         e.connection = Connection::Disconnected;
       },
       "hi", true, std::string(kConnectBeforeSending)},
      {"no images without HTML", config(5'000, 131'072, false), "hi", true, std::string(kNoImages)},
      {"files go without HTML", config(5'000, 131'072, false), "hi", false, std::nullopt},
      {"client limit", config(0, 0, true), over, false,
       "Message exceeds the 256 KiB client limit."},
      {"no server limits at 256 KiB", config(0, 0, true), std::string(262'144, 'a'), false,
       std::nullopt},
      {"total HTML limit", config(0, 20, true), std::string(21, 'a'), false,
       "Message exceeds this server's 20-character total HTML limit."},
      {"text limit", config(10, 0, true), std::string(11, 'a'), false,
       "Message exceeds this server's 10-character text limit."},
      {"defaults without a ServerConfig", [](auto&) {}, std::string(5'001, 'a'), false,
       "Message exceeds this server's 5000-character text limit."},
      {"recipient gone",
       [](auto& e) {
         model::ConversationRecord c;
         c.id = 0;
         c.key = "direct:abc";
         c.target = model::ConversationTarget::user(9);
         e.conversations.front() = c;
       },
       "hi", false, std::string(kRecipientGone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client().servers.clear();
    desktop().outgoing_queue.clear();
    desktop().composer_notice.reset();
    auto& e = add(uid('1'));
    client().selected_server = e.id;
    client().selected_conversation = 0;
    c.setup(e);
    if (c.image) {
      attach({inline_image(1, "<img src=\"data:,\"/>")});
    } else {
      attach({file(1, "a.txt")});
    }
    type_in_composer(c.text);
    submit();
    EXPECT_EQ(notice(), c.notice);
    EXPECT_TRUE(desktop().outgoing_queue.empty());
    if (c.notice) {
      // Nothing is lost: the text and the attachments stay in the composer.
      EXPECT_EQ(composer_text(), c.text);
      EXPECT_EQ(desktop().composer_attachments.size(), 1u);
    } else {
      EXPECT_TRUE(desktop().composer_attachments.empty());
    }
  }
}

// Images given back by a refused message go in front of those attached since, so a composer
// can hold more than a message carries: such a message is refused, not sent.
TEST_F(Compose, AMessageCarriesAtMost100Images) {
  for (const std::size_t count : {std::size_t{100}, std::size_t{101}}) {
    SCOPED_TRACE(count);
    client().servers.clear();
    desktop().composer_notice.reset();
    auto& e = add(uid('1'));
    client().selected_server = e.id;
    client().selected_conversation = 0;
    std::vector<attachments::Attachment> list{file(1000, "a.txt")};
    for (std::size_t i = 1; i <= count; ++i) {
      list.push_back(inline_image(i, "<img/>"));
      list.back().image()->name = fmt::format("p{}.png", i);
    }
    attach(std::move(list));
    type_in_composer("many");
    submit();
    EXPECT_TRUE(desktop().outgoing_queue.empty());
    if (count == 100) {
      EXPECT_EQ(notice(), std::nullopt);
      EXPECT_TRUE(desktop().composer_attachments.empty());
      ASSERT_TRUE(taken_reach<cmd::SendRichMessage>(1));
      EXPECT_EQ(taken<cmd::SendRichMessage>().back().second.parts.size(), 100u);
    } else {
      EXPECT_EQ(notice(),
                "Could not attach p101.png: a message can carry up to 100 images; send "
                "these first.");
      EXPECT_EQ(composer_text(), "many");
      EXPECT_EQ((desktop().composer_attachments[{e.id, 0}].size()), 102u);
    }
  }
}

TEST_F(Compose, ImagesAndTextGoTogetherWhenTheJointFitsElseAsParts) {
  const std::string image(100, 'i');
  struct Case {
    const char* name;
    std::uint32_t html_limit;
    std::uint32_t text_limit;
    std::string text;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"joined", 0, 0, "hello", {"hello<br/>" + image, "second"}},
      // 100 + 5 + 5 = 110: at the limit joins, one below splits.
      {"image limit exactly", 110, 0, "hello", {"hello<br/>" + image, "second"}},
      {"image limit one short", 109, 0, "hello", {"hello", image, "second"}},
      // 5 + 64 = 69.
      {"text limit exactly", 0, 69, "hello", {"hello<br/>" + image, "second"}},
      {"text limit one short", 0, 68, "hello", {"hello", image, "second"}},
      {"no text", 0, 0, "  ", {image, "second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client().servers.clear();
    taken_->commands.clear();
    auto& e = add(uid('1'));
    e.server_config.emplace();
    e.server_config->image_message_length = c.html_limit;
    e.server_config->message_length = c.text_limit;
    client().selected_server = e.id;
    client().selected_conversation = 0;
    attach({inline_image(1, image), inline_image(2, "second")});
    type_in_composer(c.text);
    submit();
    ASSERT_EQ(notice(), std::nullopt);
    ASSERT_TRUE(taken_reach<cmd::SendRichMessage>(1));
    const auto sent = taken<cmd::SendRichMessage>();
    EXPECT_EQ(sent.back().second.parts, c.parts);
    EXPECT_EQ(sent.back().second.target,
              session::connection::MessageTarget(session::connection::ChannelTarget{0}));
  }
}

TEST_F(Compose, ABlankMessageWithFilesOnlyOffersThem) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  attach({file(1, "a.txt"), file(2, "b.txt")});
  type_in_composer("");
  submit();
  ASSERT_EQ(offered().size(), 1u);
  EXPECT_EQ(offered()[0].target, (attachments::Target{e.id, 0}));
  ASSERT_EQ(offered()[0].files.size(), 2u);
  EXPECT_EQ(offered()[0].files[1].name, "b.txt");
  EXPECT_TRUE(taken<cmd::SendTextMessage>().empty());
  // The root render empties the composer once it sees the confirmation.
  ASSERT_EQ(desktop().root_view.sent_confirmations.size(), 1u);
}

// The too-long line speaks of the text it refused: the next message that goes takes it down,
// while a status line about something else stays.
TEST_F(Compose, ATooLongMessagesLineGoesWithTheNextMessageSent) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  type_in_composer(std::string(262'145, 'a'));
  submit();
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, kPlainTooLong);
  EXPECT_TRUE(taken<cmd::SendTextMessage>().empty());
  type_in_composer("short");
  submit();
  EXPECT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  EXPECT_FALSE(desktop().status_message);
  desktop().status_message = StatusMessage{"Could not save settings: disk full"};
  client().pending_send.reset();  // the server took the first one
  type_in_composer("again");
  submit();
  EXPECT_TRUE(taken_reach<cmd::SendTextMessage>(2));
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, "Could not save settings: disk full");
}

// The composer's note is about what was there before: a plain message sent from the same
// conversation takes it down (one of another conversation stays).
TEST_F(Compose, APlainMessageSentTakesDownTheComposersNote) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  const auto conversation = client().selected_conversation;
  desktop().composer_notice =
      compose::ComposerNotice{e.id, conversation + 1, std::string(kMovedDraft), false};
  type_in_composer("first");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  EXPECT_TRUE(desktop().composer_notice) << "another conversation's note";
  client().pending_send.reset();
  desktop().composer_notice =
      compose::ComposerNotice{e.id, conversation, std::string(kMovedDraft), false};
  type_in_composer("  ");
  submit();
  EXPECT_TRUE(desktop().composer_notice) << "nothing was sent";
  type_in_composer("second");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(2));
  EXPECT_FALSE(desktop().composer_notice);
}

// A message submitted while the last one still waits for the server's answer goes out behind it
// and leaves the composer, instead of staying there for the next line to join it.
TEST_F(Compose, AMessageSubmittedWhileTheLastOneIsStillOnItsWayGoesBehindIt) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  type_in_composer("first");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  ASSERT_TRUE(client().pending_send);  // no answer yet
  type_in_composer("second");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(2));
  EXPECT_EQ(taken<cmd::SendTextMessage>()[1].second.text, "second");
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_EQ(desktop().root_view.sent_confirmations.back().text, "second");
  // A blank one is still nothing to send.
  type_in_composer("  ");
  submit();
  EXPECT_EQ(taken<cmd::SendTextMessage>().size(), 2u);
}

// After a suspend the model's clock is as old as its last tick. A message sent with Enter first
// thing is stamped with the time of the send, so the next tick does not take it for unanswered,
// and a connection found dead just after hands its text back.
TEST_F(Compose, AMessageSentRightAfterASuspendWaitsForItsAnswerFromTheTimeItWasSent) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  std::uint64_t now = 1'000;
  link_preview::replace_monotonic_clock([&now] { return now; });
  ::marvek::client::client::expire_timed_state(client(), now);
  now += 45'000;  // asleep: no tick
  type_in_composer("hello");
  submit();
  ASSERT_TRUE(client().pending_send);
  EXPECT_EQ(client().pending_send->sent_ms, now);
  ::marvek::client::client::expire_timed_state(client(), now + 500);
  EXPECT_TRUE(client().pending_send);
  ::marvek::client::client::apply_message_update(
      client(),
      {::marvek::client::client::update::ConnectionLost{e.id, "Broken pipe", e.generation, 1, 1}});
  ASSERT_EQ(client().unsent_texts.size(), 1u);
  EXPECT_EQ(client().unsent_texts.front().text, "hello");
  link_preview::replace_monotonic_clock({});
}

TEST_F(Compose, ARefusedQueuedMessageGivesItsAttachmentsBack) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  attach({inline_image(1, "<img/>"), file(2, "a.txt")});
  desktop().client_handle.reset();  // the runtime takes nothing
  type_in_composer("hello");
  submit();
  ASSERT_TRUE(notice());
  EXPECT_TRUE(notice()->starts_with("Not sent: ")) << *notice();
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  const auto& back = desktop().composer_attachments[{e.id, 0}];
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, 1u);
  EXPECT_EQ(back[1].id, 2u);
  EXPECT_EQ(composer_text(), "hello");
  EXPECT_TRUE(offered().empty());
  EXPECT_TRUE(desktop().root_view.sent_confirmations.empty());
}

// The connection took the message and the server refused some of its parts: what each refused
// part carried comes back to the composer, ahead of what was written since; the rest was sent.
TEST_F(Compose, APartTheServerRefusedComesBackToTheComposer) {
  auto& e = add(uid('1'));
  e.server_config.emplace();
  e.server_config->message_length = 10;  // too short for the text to join an image
  client().selected_server = e.id;
  client().selected_conversation = 0;
  attach({inline_image(1, "<img a/>"), inline_image(2, "<img b/>")});
  type_in_composer("hello");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendRichMessage>(1));
  const auto parts = taken<cmd::SendRichMessage>().back().second.parts;
  ASSERT_EQ(parts, (std::vector<std::string>{"hello", "<img a/>", "<img b/>"}));
  desktop().composer_attachments.clear();
  type_in_composer("typed since");

  const auto take_back = [&](std::vector<std::pair<std::string, std::string>> refused) {
    for (auto& [server, body] : refused) client().unsent_texts.push_back({server, 0, {}, body});
    run([](Desktop& d, auto& cx) { take_back_unsent_texts(d, cx); });
    EXPECT_TRUE(client().unsent_texts.empty());
  };
  // A body no message of this server was made of (another server's, a file offer's) is passed.
  take_back({{e.id, parts[2]}, {e.id, "<img c/>"}, {uid('2'), parts[1]}});
  const auto& back = desktop().composer_attachments[{e.id, 0}];
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].id, 2u);
  EXPECT_EQ(composer_text(), "typed since");
  take_back({{e.id, parts[0]}});
  EXPECT_EQ(composer_text(), "hello\ntyped since");
  EXPECT_EQ((desktop().composer_attachments[{e.id, 0}].size()), 1u);
  ASSERT_EQ(desktop().handed_messages.size(), 1u) << "the part the server took is kept a while";
  take_back({{e.id, parts[1]}});
  EXPECT_EQ((desktop().composer_attachments[{e.id, 0}].size()), 2u);
  EXPECT_TRUE(desktop().handed_messages.empty());

  // Text that went with files only: the connection converted it, and it comes back as typed.
  desktop().composer_attachments.clear();
  attach({file(3, "a.txt")});
  type_in_composer("a & b");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  ASSERT_EQ(offered().size(), 1u);
  type_in_composer("");
  take_back({{e.id, "a &amp; b"}});
  EXPECT_EQ(composer_text(), "a & b");
  EXPECT_TRUE(desktop().handed_messages.empty());

  // The model's own text and a part of the desktop's refused together come back in sent order.
  attach({inline_image(4, "<img d/>")});
  type_in_composer("with image");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendRichMessage>(2));
  type_in_composer("");
  client().unsent_texts = {{e.id, 0, "first"}};
  take_back({{e.id, taken<cmd::SendRichMessage>().back().second.parts.front()}});
  EXPECT_EQ(composer_text(), "first\nwith image");
}

TEST_F(Compose, APreparingImageHoldsBackTheQueueAndBlocksItsServer) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  attach({{1, attachments::ImageAttachment{"p.png", Bytes{1}, {}, prep::Preparing{}}}});
  type_in_composer("first");
  submit();
  ASSERT_EQ(desktop().outgoing_queue.size(), 1u);
  // A second message to the same server is ignored, without a notice.
  attach({file(2, "a.txt")});
  type_in_composer("second");
  submit();
  EXPECT_EQ(desktop().outgoing_queue.size(), 1u);
  EXPECT_FALSE(notice());

  desktop().outgoing_queue.front().attachments[0].image()->state = prep::Inline{"<img/>", {}};
  run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  ASSERT_TRUE(taken_reach<cmd::SendRichMessage>(1));
  EXPECT_EQ(taken<cmd::SendRichMessage>()[0].second.parts,
            (std::vector<std::string>{"first<br/><img/>"}));
}

TEST_F(Compose, AQueuedMessageWaitsForItsServerToReconnect) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  attach({file(1, "a.txt")});
  type_in_composer("hi");
  desktop().outgoing_queue.push_back({e.id, 0, 262'144, 5'000, "hi", {}, "", {}, {}, false});
  e.connection = Connection::Disconnected;
  run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });
  EXPECT_EQ(notice(), std::string(kWaitingReconnect));
  EXPECT_EQ(desktop().outgoing_queue.size(), 1u);
  e.connection = Connection::Connected;
  run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_FALSE(notice());
  EXPECT_TRUE(taken_reach<cmd::SendTextMessage>(1));
}

// Attachments never go to an encrypted server: a message queued before its server turned
// end-to-end comes back to its composer rather than wait for good, blocking every later message
// to that server.
TEST_F(Compose, AQueuedMessageForAServerTurnedEncryptedComesBackAndBlocksNothing) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  type_in_composer("");
  desktop().outgoing_queue.push_back(
      {e.id, 0, 262'144, 5'000, "hi", {file(1, "a.txt")}, "", {}, {}, false});
  e.e2ee = true;
  run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_EQ(notice(), std::string(kQueuedEncrypted));
  EXPECT_EQ(composer_text(), "hi");
  const auto& back = desktop().composer_attachments[{e.id, 0}];
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].id, 1u);
  EXPECT_TRUE(offered().empty());
  EXPECT_TRUE(desktop().root_view.sent_confirmations.empty());

  // The next submission to that server is looked at again, not ignored.
  submit();
  EXPECT_EQ(notice(), std::string(kAttachmentsEncrypted));
  EXPECT_TRUE(desktop().outgoing_queue.empty());
}

// A message its ended connection never sent comes back before what was written since: into the
// composer of the shown conversation, and into the saved draft of one not shown.
TEST_F(Compose, AMessageItsConnectionNeverSentComesBackBeforeTheNewerText) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  client().selected_conversation = 0;
  type_in_composer("typed since");
  desktop().drafts[{e.id, 3}] = "";
  client().unsent_texts = {{e.id, 0, "first"}, {e.id, 3, "second"}, {e.id, 0, "third"}};
  run([](Desktop& d, auto& cx) { take_back_unsent_texts(d, cx); });
  EXPECT_EQ(composer_text(), "first\nthird\ntyped since");
  EXPECT_EQ((desktop().drafts[{e.id, 3}]), "second");
  EXPECT_TRUE(client().unsent_texts.empty());
}

// A queued message whose conversation the connected server no longer holds (its channel was
// removed) can never go where it was written: it is dropped with a word, and the server's next
// message goes out.
TEST_F(Compose, AQueuedMessageForARemovedConversationIsDropped) {
  auto& e = add(uid('1'));
  client().selected_server = e.id;
  client().selected_conversation = 0;
  desktop().outgoing_queue.push_back(
      {e.id, 77, 262'144, 5'000, "hi", {inline_image(1, "<img>")}, "", {}, {}, false});
  run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_EQ(status(), std::string(kConversationRemoved));
  type_in_composer("next");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  EXPECT_EQ(taken<cmd::SendTextMessage>().front().second.text, "next");
  EXPECT_TRUE(taken<cmd::SendRichMessage>().empty());
}

// A queued message for someone who has left is not sent, as its notice says: it comes back to
// its composer rather than hold back the server's next messages, unseen, until they return.
TEST_F(Compose, AQueuedMessageWhoseRecipientLeftComesBackAndBlocksNothing) {
  auto& e = add(uid('1'));
  e.conversations.push_back(client::conversation::new_direct(
      "ann", model::ConversationTarget::user(9), "direct:ann-hash", -1));
  e.conversations.back().peer = testing::user(9, "ann");
  e.conversations.back().peer->hash = "ann-hash";
  e.users[9] = *e.conversations.back().peer;
  client().selected_server = e.id;
  client().selected_conversation = -1;
  desktop().calls.start_attachment_job = [](Desktop&, services::AttachmentJob&&) {};
  ASSERT_FALSE(attachments::attach_files(desktop(), {e.id, -1}, "a.png", Bytes{1}));
  type_in_composer("for ann");
  submit();
  ASSERT_EQ(desktop().outgoing_queue.size(), 1u);
  const std::uint64_t image = desktop().outgoing_queue.front().attachments[0].id;

  // ann leaves while the image is prepared, and the composer was emptied meanwhile.
  e.users.erase(9);
  type_in_composer("");
  run([image](Desktop& d, auto& cx) {
    attachments::apply_attachment_processed(d, {image, attachment_outcome::Fitted{"<a/>", {}}}, cx);
  });
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_EQ(notice(), std::string(kRecipientGone));
  EXPECT_EQ(composer_text(), "for ann");
  const auto& back = desktop().composer_attachments[{e.id, -1}];
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].image()->state, attachments::Preparation(prep::Inline{"<a/>", {}}));
  EXPECT_TRUE(desktop().root_view.sent_confirmations.empty());

  // The next message to a channel of that server goes out.
  client().selected_conversation = 0;
  type_in_composer("next");
  submit();
  ASSERT_TRUE(taken_reach<cmd::SendTextMessage>(1));
  EXPECT_EQ(taken<cmd::SendTextMessage>().front().second.text, "next");
  EXPECT_TRUE(taken<cmd::SendRichMessage>().empty());
}

// A message checked against other limits than the server has when it goes (its images prepared
// while the server was disconnected, or a reconnect with smaller limits or without HTML) would be
// dropped by the connection after the composer let it go: it comes back whole instead, its
// oversized images prepared again for the limit of now.
TEST_F(Compose, AMessageThatNoLongerFitsTheServerComesBackWhole) {
  struct Case {
    const char* name;
    std::uint32_t html_limit;
    std::uint32_t text_limit;
    bool html;
    std::string text;
    std::optional<std::string> image;  // none: a file
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"an image prepared for a larger limit", 10'000, 5'000, true, "hello",
       std::string(20'000, 'i'), std::string(kImagesRefitted)},
      {"no HTML any more", 0, 5'000, false, "hello", "<img/>",
       "Not sent: This server does not accept images."},
      {"a smaller text limit", 0, 10, true, std::string(11, 'a'), std::nullopt,
       "Not sent: Message exceeds this server's 10-character text limit."},
  };
  std::vector<services::AttachmentJob> jobs;
  desktop().calls.start_attachment_job = [&jobs](Desktop&, services::AttachmentJob&& job) {
    jobs.push_back(std::move(job));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client().servers.clear();
    desktop().composer_attachments.clear();
    desktop().attachment_counter = 1;  // the attachment's id
    jobs.clear();
    auto& e = add(uid('1'));
    client().selected_server = e.id;
    client().selected_conversation = 0;
    e.server_config.emplace();
    e.server_config->image_message_length = c.html_limit;
    e.server_config->message_length = c.text_limit;
    e.server_config->allow_html = c.html;
    type_in_composer(c.text);
    // Checked and queued under the defaults.
    compose::PendingSend queued{e.id, 0, 131'072, 5'000, c.text, {}, "", {}, {}, false};
    queued.attachments.push_back(c.image ? inline_image(1, *c.image) : file(1, "a.txt"));
    desktop().outgoing_queue.push_back(std::move(queued));
    run([](Desktop& d, auto& cx) { send_composed_message(d, cx); });

    EXPECT_TRUE(desktop().outgoing_queue.empty());
    EXPECT_TRUE(desktop().root_view.sent_confirmations.empty());
    EXPECT_TRUE(offered().empty());
    EXPECT_EQ(notice(), c.notice);
    EXPECT_EQ(composer_text(), c.text);
    const auto& back = desktop().composer_attachments[{e.id, 0}];
    ASSERT_EQ(back.size(), 1u);
    if (c.image && c.html) {
      // Prepared again under a new id, for this server's limit.
      EXPECT_NE(back[0].id, 1u);
      EXPECT_TRUE(back[0].image()->preparing());
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(jobs[0].attachment_id, back[0].id);
      EXPECT_EQ(jobs[0].limit, attachments::byte_budget(10'000));
    } else {
      EXPECT_EQ(back[0].id, 1u);
      EXPECT_FALSE(back[0].image() && back[0].image()->preparing());
      EXPECT_TRUE(jobs.empty());
    }
  }
  EXPECT_TRUE(taken<cmd::SendRichMessage>().empty());
  EXPECT_TRUE(taken<cmd::SendTextMessage>().empty());
}

TEST_F(Compose, LimitsOfTheQueuedMessage) {
  for (auto [length, limit] :
       std::vector<std::pair<std::uint32_t, std::uint64_t>>{{131'072, 131'072},
                                                            {1, 1},
                                                            {262'143, 262'143},
                                                            {0, 262'144},
                                                            {262'144, 262'144},
                                                            {300'000, 262'144}}) {
    EXPECT_EQ(image_limit_of(length), limit) << length;
  }
}

}  // namespace
}  // namespace marvek::desktop::state

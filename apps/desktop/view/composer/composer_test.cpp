#include "view/composer/composer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attachments/inspect.hpp"
#include "compose/submit.hpp"
#include "composer_input/composer_fixture.hpp"
#include "selection/selection.hpp"
#include "services/services.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "view/composer/handlers.hpp"

namespace marvek::desktop::view {
namespace {

namespace model = client::client;
using attachments::Attachment;
using attachments::FileAttachment;
using attachments::ImageAttachment;
namespace prep = attachments::preparation;

model::ServerEntry server_with_users() {
  model::ServerEntry e;
  e.id = "s";
  e.own_session = 1;
  e.users[1] = model::testing::user(1, "me");
  e.users[2] = model::testing::user(2, "bob");
  e.users[3] = model::testing::user(3, "Alice");
  e.users[4] = model::testing::user(4, "carol");
  e.users[4].hash = "c4";
  return e;
}

TEST(ComposerTexts, TypingLineNamesTheRecentTypistsInByteOrder) {
  const model::ServerEntry server = server_with_users();
  const std::map<std::string, std::string> nicknames = {{"c4", "Zed"}};
  struct Case {
    std::map<std::uint32_t, std::uint64_t> typing;
    std::uint64_t now;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{{2, 1000}, {3, 1000}}, 1000, "Alice and bob are typing…"},
      {{{1, 1000}}, 1000, std::nullopt},      // the own session
      {{{2, 1000}}, 6999, "bob is typing…"},  // 5,999 ms old
      {{{2, 1000}}, 7000, std::nullopt},      // 6,000 ms old
      {{{2, 9000}}, 1000, "bob is typing…"},  // stamped after now
      {{{4, 1000}}, 1000, "Zed is typing…"},  // the nickname
      {{{9, 1000}}, 1000, std::nullopt},      // not in the user map
      {{{2, 1000}, {3, 1000}, {4, 1000}}, 1000, "Several people are typing…"},
  };
  for (const Case& c : cases) {
    model::ConversationRecord conversation;
    conversation.typing = c.typing;
    EXPECT_EQ(typing_text(server, conversation, nicknames, c.now), c.text)
        << c.text.value_or("none") << " at " << c.now;
  }
}

TEST(ComposerTexts, TargetHintAndLinkAnnouncement) {
  EXPECT_EQ(target_text("general"), "Message #general");
  EXPECT_EQ(target_text("@ ann"), "Message ann");
  EXPECT_EQ(target_text("@ @ ann"), "Message ann");
  EXPECT_EQ(target_text("@ @ "), "Message ");
  EXPECT_EQ(key_hint(true).shown, "New line: Shift+Enter");
  EXPECT_EQ(key_hint(true).description, "Enter to send · Shift+Enter for a new line");
  EXPECT_EQ(key_hint(false).shown, "Send: Ctrl+Enter");
  EXPECT_EQ(key_hint(false).description, "Enter for a new line · Ctrl/Cmd+Enter to send");

  const std::vector<MessageLink> links = {{"https://a.example", "https://a.example"},
                                          {"  the docs ", "https://b.example/docs"},
                                          {" \t", "https://c.example"}};
  EXPECT_EQ(link_announcement(links, 0), "Link 1 of 3: https://a.example · Enter opens it");
  EXPECT_EQ(link_announcement(links, 1),
            "Link 2 of 3: the docs → https://b.example/docs · Enter opens it");
  EXPECT_EQ(link_announcement(links, 2), "Link 3 of 3: https://c.example · Enter opens it");
  EXPECT_EQ(link_announcement(links, 3), std::nullopt);
}

// The composer column as the Desktop's own window draws it, over the fixture's connected,
// selected server whose conversation 0 is "general".
class ComposerColumn : public desktop::testing::ComposerFixture {
 protected:
  void SetUp() override {
    ComposerFixture::SetUp();
    auto& e = client().servers.front();
    e.capabilities.push_back("history/1");
    e.users[1].registered_id = 7;
    e.conversations[0].title = "general";
    e.conversations[0].server_conversation_id = model::ConversationId{1, 2, 3};
    run([this](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      d.calls.start_attachment_job = [this](state::Desktop&, services::AttachmentJob&&) {
        ++jobs_;
      };
      cx.notify();
    });
    settle();
    ASSERT_TRUE(w_->click("composer"));
    settle();
  }
  void settle() {
    h_.run_until_parked();
    w_->draw();
  }
  ui::HeadlessWindow& w() { return *w_; }
  attachments::Target target() { return {client().servers.front().id, 0}; }
  model::ConversationRecord& conversation() { return client().servers.front().conversations[0]; }
  void add_row(std::uint64_t local, std::uint64_t id, bool own, std::string text) {
    model::MessageRow row;
    row.message_id = id;
    row.local_id = local;
    row.own = own;
    row.text = std::move(text);
    conversation().rows.push_back(row);
  }
  void key(std::string_view k) {
    w_->key_down(k);
    settle();
  }
  void write(std::string_view text) {
    w_->type(text);
    settle();
  }
  void clear() {
    type_in_composer("");
    h_.run_until_parked();
  }
  std::vector<std::string> attachment_names() {
    std::vector<std::string> out;
    const auto it = desktop().composer_attachments.find(target());
    if (it == desktop().composer_attachments.end()) return out;
    for (const auto& a : it->second) out.push_back(a.image() ? a.image()->name : "file");
    return out;
  }
  bool paste(ComposerViewState& kept) {
    bool took = false;
    run([&](state::Desktop& d, auto& cx) { took = composer_paste(d, kept, cx); });
    return took;
  }
  static std::vector<std::uint8_t> png(std::uint8_t tag) {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, tag};
  }

  int jobs_ = 0;
};

TEST_F(ComposerColumn, StatusRowsFollowTheSelection) {
  auto& d = desktop();
  compose::PendingSend queued;
  queued.server_key = target().first;
  queued.conversation = 0;
  for (std::uint64_t id : {1, 2}) {
    queued.attachments.push_back({id, ImageAttachment{"a.png", Bytes{}, {}, prep::Preparing{}}});
  }
  d.outgoing_queue.push_back(queued);
  EXPECT_EQ(sending_status_text(d), "Preparing 2 images…");
  d.outgoing_queue.front().attachments.pop_back();
  EXPECT_EQ(sending_status_text(d), "Preparing the image…");
  client().servers.front().pending_sends = std::pair<std::uint64_t, std::uint64_t>{1, 4};
  EXPECT_EQ(sending_status_text(d), "Sending 2 of 4…");
  run([](state::Desktop&, auto& cx) { cx.notify(); });
  settle();
  EXPECT_EQ(w().text("sending-status-label"), "Sending 2 of 4…");

  // A note of the same server's other conversation shows only there.
  channel(client().servers.front(), 5, 0, "random");
  d.composer_notice = compose::ComposerNotice{target().first, 5, "Could not read x: gone."};
  EXPECT_EQ(visible_attach_note(d, client().servers.front()), nullptr);
  client().selected_conversation = 5;
  ASSERT_NE(visible_attach_note(d, client().servers.front()), nullptr);
  run([](state::Desktop&, auto& cx) { cx.notify(); });
  settle();
  EXPECT_EQ(w().text("attach-note-label"), "Could not read x: gone.");

  // With no server selected neither row is there.
  client().selected_server.reset();
  EXPECT_EQ(sending_status_text(d), std::nullopt);
  EXPECT_EQ(visible_attach_note(d, client().servers.front()), nullptr);
}

TEST_F(ComposerColumn, DetailsLineShowsTargetHistoryAndHint) {
  EXPECT_EQ(w().text("composer-target"), "Message #general");
  EXPECT_EQ(w().text("history-default"), "Local history on");
  // A channel name far wider than the composer ends inside it.
  conversation().title = std::string(500, 'L');
  run([](state::Desktop&, auto& cx) { cx.notify(); });
  settle();
  const auto target = w().find("composer-target");
  const auto column = w().find("composer");
  ASSERT_TRUE(target && column);
  EXPECT_LE(target->bounds.right(), column->bounds.right() + 0.5f);
  conversation().title = "general";
  for (bool enter_sends : {true, false}) {
    run([&](state::Desktop& d, auto& cx) {
      d.settings.enter_sends = enter_sends;
      cx.notify();
    });
    settle();
    EXPECT_EQ(w().text("composer-hint"), key_hint(enter_sends).shown);
  }
  conversation().typing[5] = link_preview::monotonic_now_ms();
  client().servers.front().users[5] = model::testing::user(5, "dana");
  run([](state::Desktop&, auto& cx) { cx.notify(); });
  settle();
  EXPECT_EQ(w().text("typing-label"), "dana is typing…");
  EXPECT_FALSE(w().find("composer-target"));

  // While editing, the status row says how to save and cancel.
  add_row(900, 42, true, "original");
  key("up");
  EXPECT_EQ(w().text("editing-status-label"), "Editing message · Enter to save · Escape to cancel");
}

TEST_F(ComposerColumn, TheFocusedLinkReplacesTheTypistsWhileTheTimelineHasTheFocus) {
  add_row(900, 42, false, "see https://a.example and the docs");
  conversation().typing[5] = link_preview::monotonic_now_ms();
  client().servers.front().users[5] = model::testing::user(5, "dana");
  run([](state::Desktop& d, auto& cx) {
    prepared::Text text;
    text.text = std::make_shared<const std::string>("see https://a.example and the docs");
    text.links = std::make_shared<const std::vector<TextLink>>(std::vector<TextLink>{
        {{4, 21}, "https://a.example"}, {{26, 34}, "https://b.example/docs"}});
    auto document = std::make_shared<PreparedDocument>();
    document->blocks.push_back(std::move(text));
    // Laid out for the row's revision, as the content worker's document would be: the pane's
    // cache refresh keeps it.
    auto& entry = d.messages.render_cache[900];
    entry.document = std::move(document);
    entry.revision = d.client.servers.front().conversations.front().rows.back().revision;
    entry.laid_out = true;
    d.messages.selected_message = 900;
    d.messages.link_cursor = LinkCursor{900, 0};
    cx.notify();
  });
  settle();
  // The composer holds the focus: the typists are shown.
  EXPECT_EQ(w().text("typing-label"), "dana is typing…");
  run([this](state::Desktop& d, auto& cx) {
    d.timeline_focus = cx.focus_handle();
    window().focus(d.timeline_focus);
    cx.notify();
  });
  settle();
  ASSERT_TRUE(desktop().timeline_focus.is_focused(window()));
  EXPECT_EQ(w().text("typing-label"), "Link 1 of 2: https://a.example · Enter opens it");
  run([](state::Desktop& d, auto& cx) {
    d.messages.link_cursor = LinkCursor{900, 1};
    cx.notify();
  });
  settle();
  EXPECT_EQ(w().text("typing-label"),
            "Link 2 of 2: the docs → https://b.example/docs · Enter opens it");
  // A cursor on another message than the focused one announces nothing.
  desktop().messages.selected_message = 7;
  EXPECT_FALSE(state::focused_link(desktop()));
}

TEST_F(ComposerColumn, TheStackedLayoutPutsTheHeaderIntoTheColumnAndTheHeightAboveIsKept) {
  const auto column = w().find("composer-column");
  const auto row = w().find("composer-input-row");
  ASSERT_TRUE(column && row);
  EXPECT_TRUE(w().find("conversation-context"));
  // The column's height less two insets and the input row with its 8 px.
  const auto left = [](float height, float inset, float input_row) {
    return std::max(height - 2 * inset - std::max(32.0f, input_row + 8), 0.0f);
  };
  EXPECT_FLOAT_EQ(*desktop().root_view.composer_area_height,
                  left(column->bounds.size.height, 8, row->bounds.size.height));
  EXPECT_GT(*desktop().root_view.composer_area_height, 0);

  w().resize({800, 160});
  settle();
  settle();
  ASSERT_TRUE(desktop().root_view.layout.compact);
  EXPECT_FALSE(w().find("conversation-context"));
  const auto header = w().find("channel-header");
  const auto stacked = w().find("composer-column");
  ASSERT_TRUE(header && stacked);
  EXPECT_GE(header->bounds.origin.y, stacked->bounds.origin.y);
  // The stacked layout's tighter inset.
  const auto stacked_row = w().find("composer-input-row");
  ASSERT_TRUE(stacked_row);
  EXPECT_FLOAT_EQ(*desktop().root_view.composer_area_height,
                  left(stacked->bounds.size.height, 4, stacked_row->bounds.size.height));
  EXPECT_GT(*desktop().root_view.composer_area_height, 0);
}

TEST_F(ComposerColumn, PopupRowsShowTheToneThatCompletionInserts) {
  input().skin_tone = 2;
  write("hi :thumbs");
  ASSERT_TRUE(input().shortcode_completion);
  const auto& first = input().shortcode_completion->suggestions.at(0);
  ASSERT_TRUE(first.emoji->tones);
  const std::string toned((*first.emoji->tones)[1]);
  EXPECT_NE(w().text("emoji-shortcode", 0).find(toned), std::string::npos);
  key("enter");
  EXPECT_EQ(composer_text(), "hi " + toned);
}

TEST_F(ComposerColumn, PopupKeysCompleteAndWrapWithoutSending) {
  write("hi :smile");
  ASSERT_TRUE(input().shortcode_completion);
  const std::size_t n = input().shortcode_completion->suggestions.size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(w().find_all("emoji-shortcode").size(), n);
  key("up");  // first → last
  EXPECT_EQ(input().shortcode_completion->selected, n - 1);
  key("down");  // last → first
  EXPECT_EQ(input().shortcode_completion->selected, 0u);
  key("down");
  const std::string second(input().shortcode_completion->suggestions[1].emoji->emoji);
  key("enter");
  EXPECT_EQ(sends_, 0);
  EXPECT_EQ(composer_text(), "hi " + second);
  EXPECT_FALSE(input().shortcode_completion);

  // Tab completes too; Ctrl+Enter with the popup open goes to the Enter rule and sends.
  write(" :smile");
  key("tab");
  EXPECT_FALSE(input().shortcode_completion);
  EXPECT_EQ(sends_, 0);
  write(" :smile");
  key("ctrl-enter");
  EXPECT_EQ(sends_, 1);
  // Without a popup, Enter reaches the Enter rule.
  clear();
  write("plain");
  key("enter");
  EXPECT_EQ(sends_, 2);
}

// Ctrl+Z in the composer takes back the last word typed, and the popup follows the text it
// brings back; Ctrl+Y types it again.
TEST_F(ComposerColumn, UndoAndRedoInTheComposer) {
  write("hello");
  write(" :smile");
  ASSERT_TRUE(input().shortcode_completion);
  key("ctrl-z");
  EXPECT_EQ(composer_text(), "hello");
  EXPECT_FALSE(input().shortcode_completion);
  key("ctrl-y");
  EXPECT_EQ(composer_text(), "hello :smile");
  EXPECT_TRUE(input().shortcode_completion);
  EXPECT_EQ(sends_, 0);
}

// Text the program puts into the composer (another conversation's draft, the empty composer after
// a send) closes the popup of the text it replaced: Enter then sends instead of completing.
TEST_F(ComposerColumn, ReplacedTextClosesThePopupOfTheTextItReplaced) {
  channel(client().servers.front(), 5, 0, "random");
  desktop().drafts[{target().first, 5}] = "hello";
  write("hi :smi");
  ASSERT_TRUE(input().shortcode_completion);
  run([](state::Desktop& d, auto& cx) { state::open_conversation(d, 0, 5, cx); });
  settle();
  EXPECT_EQ(composer_text(), "hello");
  EXPECT_FALSE(input().shortcode_completion);
  EXPECT_FALSE(w().find("emoji-shortcodes"));
  key("enter");
  EXPECT_EQ(sends_, 1);
  EXPECT_EQ(composer_text(), "hello");

  write(" :smi");
  ASSERT_TRUE(input().shortcode_completion);
  const std::string server = target().first;
  run([&](state::Desktop& d, auto& cx) {
    d.root_view.sent_confirmations.push_back({server, 5, "hello :smi"});
    cx.notify();
  });
  settle();
  EXPECT_EQ(composer_text(), "");
  EXPECT_FALSE(input().shortcode_completion);
  key("enter");
  EXPECT_EQ(sends_, 2);
  EXPECT_EQ(composer_text(), "");
}

TEST_F(ComposerColumn, UpEditsTheNewestEditableMessageOnlyInAnEmptyComposer) {
  add_row(900, 42, true, "older");
  add_row(901, 43, true, "newest own");
  add_row(902, 44, false, "someone else's");
  write("draft");
  key("up");
  EXPECT_FALSE(desktop().editing);
  clear();
  key("up");
  ASSERT_TRUE(desktop().editing);
  EXPECT_EQ(desktop().editing->row, 901u);
  EXPECT_EQ(composer_text(), "newest own");
  // Up while editing is the text area's own.
  key("up");
  EXPECT_EQ(desktop().editing->row, 901u);
}

TEST_F(ComposerColumn, EscapeChain) {
  // 1. The popup closes, and the same shortcode does not open it again.
  write("hi :smi");
  ASSERT_TRUE(input().shortcode_completion);
  key("escape");
  EXPECT_FALSE(input().shortcode_completion);
  write("l");
  EXPECT_FALSE(input().shortcode_completion);

  // 2. Escape while editing puts the draft back.
  add_row(900, 42, true, "original");
  type_in_composer("my draft");
  run([this](state::Desktop& d, auto& cx) { state::begin_editing(d, 900, window(), cx); });
  EXPECT_EQ(composer_text(), "original");
  key("escape");
  EXPECT_FALSE(desktop().editing);
  EXPECT_EQ(composer_text(), "my draft");

  // 3. In an empty composer: the attachments, their options and the note go; then nothing is
  // left to take and Escape reaches the text area.
  clear();
  auto& d = desktop();
  d.composer_attachments[target()] = {{1, FileAttachment{"a.txt", "/a.txt", 1, false}}};
  d.composer_send_options[target()] = attachments::ImageOptions{false, 0};
  d.composer_notice = compose::ComposerNotice{target().first, 0, "note"};
  key("escape");
  EXPECT_FALSE(d.composer_attachments.contains(target()));
  EXPECT_FALSE(d.composer_send_options.contains(target()));
  EXPECT_FALSE(d.composer_notice);
  bool took = true;
  run([&](state::Desktop& s, auto& cx) { took = composer_escape(s, window(), cx); });
  EXPECT_FALSE(took);
}

TEST_F(ComposerColumn, PastedImagesAreDebouncedAndNumbered) {
  ComposerViewState kept;
  h_.platform().write_clipboard(ui::ClipboardItem::image(png(1)));
  EXPECT_TRUE(paste(kept));
  advance(1'500);
  EXPECT_TRUE(paste(kept));  // the same image within 2 s: once
  EXPECT_EQ(attachment_names(), (std::vector<std::string>{"Pasted image 1"}));
  advance(2'000);
  EXPECT_TRUE(paste(kept));
  h_.platform().write_clipboard(ui::ClipboardItem::image(png(2)));
  EXPECT_TRUE(paste(kept));  // another image at once
  EXPECT_EQ(attachment_names(),
            (std::vector<std::string>{"Pasted image 1", "Pasted image 2", "Pasted image 3"}));
  EXPECT_EQ(jobs_, 3);

  // A freed number is taken again.
  auto& list = desktop().composer_attachments[target()];
  list.erase(list.begin());
  h_.platform().write_clipboard(ui::ClipboardItem::image(png(3)));
  EXPECT_TRUE(paste(kept));
  EXPECT_EQ(attachment_names().back(), "Pasted image 1");

  // Text is left to the text area and marked for the link preview.
  h_.platform().write_clipboard(ui::ClipboardItem::plain("https://example.org"));
  EXPECT_FALSE(paste(kept));
  EXPECT_TRUE(desktop().composer_preview.text_pasted);

  // With no conversation selected an image is taken and nothing is attached.
  client().selected_server.reset();
  h_.platform().write_clipboard(ui::ClipboardItem::image(png(4)));
  EXPECT_TRUE(paste(kept));
  EXPECT_EQ(attachment_names().size(), 3u);
}

TEST_F(ComposerColumn, CtrlVOfAnImageAttachesItAndTypesNothing) {
  h_.platform().write_clipboard(ui::ClipboardItem::image(png(7)));
  key("ctrl-v");
  EXPECT_EQ(attachment_names(), (std::vector<std::string>{"Pasted image 1"}));
  EXPECT_EQ(composer_text(), "");
  h_.platform().write_clipboard(ui::ClipboardItem::plain("text"));
  key("ctrl-v");
  EXPECT_EQ(composer_text(), "text");
}

TEST_F(ComposerColumn, Buttons) {
  // The emoji button opens and closes the picker; typing then goes to the composer.
  ASSERT_TRUE(w().click("emoji-picker-button"));
  settle();
  EXPECT_TRUE(input().emoji_picker);
  ASSERT_TRUE(w().click("emoji-picker-button"));
  settle();
  EXPECT_FALSE(input().emoji_picker);
  write("x");
  EXPECT_EQ(composer_text(), "x");

  // Space on the focused attach button opens the chooser once and types nothing.
  ASSERT_TRUE(w().click("attach-files"));
  settle();
  key("space");
  EXPECT_EQ(h_.platform().open_prompts().size(), 2u);
  EXPECT_EQ(composer_text(), "x");

  // Sending with the button gives the keyboard back to the composer, as Enter leaves it there.
  ASSERT_TRUE(w().click("send-message"));
  settle();
  EXPECT_EQ(sends_, 1);
  write("y");
  EXPECT_EQ(composer_text(), "xy");
}

// The details group is a Tab stop, so it shows where the keyboard is.
TEST_F(ComposerColumn, TheFocusedDetailsGroupDrawsTheFocusRing) {
  bool focused = false;
  for (const ui::InspectedElement& e : w().window().inspected()) {
    if (e.id.name() == "composer-details" && e.focus != 0) focused = w().window().focus_id(e.focus);
  }
  ASSERT_TRUE(focused);
  w().window().refresh();
  settle();
  EXPECT_TRUE(ui::kit::draws_focus_ring(w().display_list(), w().find("composer-details")->bounds));
}

TEST_F(ComposerColumn, StripToggleStoresFalseAndPinsTheQuality) {
  auto& d = desktop();
  d.settings.image_quality = static_cast<decltype(d.settings.image_quality)>(0);
  d.composer_attachments[target()] = {
      {5, ImageAttachment{"p.png", Bytes(png(1)), {}, prep::Preparing{}}}};
  d.composer_notice = compose::ComposerNotice{target().first, 9, "elsewhere"};
  run([](state::Desktop& s, auto& cx) { toggle_strip_metadata(s, cx); });
  EXPECT_EQ(d.composer_send_options.at(target()), (attachments::ImageOptions{false, 0}));
  EXPECT_EQ(jobs_, 1);  // prepared again
  d.settings.image_quality = static_cast<decltype(d.settings.image_quality)>(1);
  run([](state::Desktop& s, auto& cx) { toggle_strip_metadata(s, cx); });
  EXPECT_EQ(d.composer_send_options.at(target()), (attachments::ImageOptions{true, 0}));
  EXPECT_EQ(d.composer_notice->text, "elsewhere");  // no notes: the note stays

  client().selected_server.reset();
  const auto before = d.composer_send_options;
  run([](state::Desktop& s, auto& cx) { toggle_strip_metadata(s, cx); });
  EXPECT_EQ(d.composer_send_options, before);
}

}  // namespace
}  // namespace marvek::desktop::view

/*
 * Checks the token splitting on its own and the menu actions on a Desktop fixture with one
 * connected server. Some tests run a channel menu row by its item name, others call the action
 * directly; both then compare the commands taken from the client side, the clipboard, the prompt
 * or the saved file. Where a test indexes into the taken commands, it first asserts that enough of
 * them have arrived.
 */
#include "actions/channel_actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/dialog_frames.hpp"
#include "selection/desktop_fixture.hpp"
#include "view/menus/channel_menu.hpp"
#include "view/menus/menu_layer.hpp"

namespace marvek::desktop::menus {
namespace {

namespace command = session::connection::command;

std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  AccessTokenIterator it{text};
  while (std::optional<std::string> token = next_access_token(it)) out.push_back(*token);
  return out;
}

TEST(AccessTokens, TheTextSplitsIntoTrimmedNonEmptyPiecesAtMostSixtyFour) {
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(tokens_of("a, b,,c "), (Tokens{"a", "b", "c"}));
  // U+3000 is the ideographic space, so this shows that the trim covers Unicode white space and
  // not just ASCII. The empty pieces around the second newline are skipped.
  EXPECT_EQ(tokens_of(" one \n two,\n,\t three\u3000"), (Tokens{"one", "two", "three"}));
  EXPECT_EQ(tokens_of(" , \n "), Tokens{});
  std::string many;
  // Gives "t0" to "t69"; the cut at 64 keeps the first ones, so the last token left is "t63".
  for (int i = 0; i < 70; ++i) many += "t" + std::to_string(i) + ",";
  const Tokens kept = tokens_of(many);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.back(), "t63");
}

class ChannelActions : public testing::DesktopFixture {
 protected:
  // A connected saved server with channel 5 "Games" under the root; the own user is in the root.
  void SetUp() override {
    testing::DesktopFixture::SetUp();
    channel(add(bookmark(uid('1'))), 5, 0, "Games");
  }
  client::client::ConversationRecord& games() { return *client().servers[0].find_conversation(5); }
  void run_item(std::string_view item) {
    // The menu texts are built anew for each run, so a row acts on the state of that moment, such
    // as links changed between two runs.
    run([&](state::Desktop& d, auto& cx) {
      run_channel_item(d, 0, 5, channel_menu_texts(d, d.client.servers[0].id, 5), item, window(),
                       cx);
    });
  }
};

TEST_F(ChannelActions, UnlinkAllRemovesEveryLinkAscendingInOneCommand) {
  games().linked_channels = {9, 3, 7};
  run_item("unlink-all");
  ASSERT_TRUE(taken_reach<command::LinkChannels>(1));
  const auto sent = taken<command::LinkChannels>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, uid('1'));
  EXPECT_EQ(sent[0].second.channel, 5u);
  EXPECT_EQ(sent[0].second.remove, (std::vector<std::uint32_t>{3, 7, 9}));
  EXPECT_TRUE(sent[0].second.add.empty());
}

TEST_F(ChannelActions, LinkingWithMyChannelChangesTheTargetsLinks) {
  run_item("link-channel");
  // `toggle_channel_link` only sends a command and leaves the local links alone, so the link is
  // written by hand before the unlink row runs. The 0 is the root, the own user's channel.
  run([](state::Desktop& d, auto&) {
    d.client.servers[0].find_conversation(5)->linked_channels = {0};
  });
  run_item("unlink-channel");
  ASSERT_TRUE(taken_reach<command::LinkChannels>(2));
  const auto sent = taken<command::LinkChannels>();
  EXPECT_EQ(sent[0].second.channel, 5u);
  EXPECT_EQ(sent[0].second.add, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(sent[0].second.remove.empty());
  EXPECT_EQ(sent[1].second.channel, 5u);
  EXPECT_TRUE(sent[1].second.add.empty());
  EXPECT_EQ(sent[1].second.remove, std::vector<std::uint32_t>{0});
}

TEST_F(ChannelActions, ListeningRemovingAndRegisteringSendTheirCommands) {
  run_item("listen-channel");
  run_item("stop-listening");
  run_item("remove-channel");
  run([](state::Desktop& d, auto& cx) { register_self(d, 0, cx); });
  ASSERT_TRUE(taken_reach<command::ListenToChannel>(2));
  const auto listen = taken<command::ListenToChannel>();
  EXPECT_EQ(listen[0].second.channel, 5u);
  EXPECT_TRUE(listen[0].second.listen);
  EXPECT_FALSE(listen[1].second.listen);
  ASSERT_TRUE(taken_reach<command::RemoveChannel>(1));
  EXPECT_EQ(taken<command::RemoveChannel>()[0].second.channel, 5u);
  EXPECT_TRUE(taken_reach<command::RegisterSelf>(1));
  // A row of a server no longer listed sends nothing and changes nothing.
  run([](state::Desktop& d, auto& cx) { remove_channel(d, 3, 5, cx); });
  // Index 3 is outside the one-entry list, so the sender returns before it can write a status;
  // server 0 must still have none.
  EXPECT_FALSE(client().servers[0].status);
}

TEST_F(ChannelActions, TheShareLinkUsesTheTrimmedHostOrTheBuiltInOne) {
  struct Case {
    const char* host;
    const char* link_start;
  };
  // Three spaces trim to nothing and give the built-in host; the second setting loses its leading
  // space and its trailing tab.
  for (const Case& c : {Case{"   ", "https://join.marvek.app/join/"},
                        Case{" share.example\t", "https://share.example/join/"}}) {
    run([&](state::Desktop& d, auto& cx) {
      d.settings.share_web_host = c.host;
      copy_channel_share_link(d, 0, 5, cx);
    });
    const auto copied = h_.platform().read_clipboard();
    ASSERT_TRUE(copied && copied->text) << c.host;
    EXPECT_TRUE(copied->text->starts_with(c.link_start)) << *copied->text;
  }
  // The server has no channel 99, so no link can be built, and the error's text fills the {} of
  // `kNoShareLink`.
  run([](state::Desktop& d, auto& cx) { copy_channel_share_link(d, 0, 99, cx); });
  EXPECT_EQ(client().servers[0].status, "No share link: the channel is not known");
}

TEST_F(ChannelActions, AccessTokensAreStoredSavedAndSentAfterAReconnect) {
  run([](state::Desktop& d, auto& cx) {
    d.client.servers[0].bookmark.tokens = {"old", "older"};
    edit_access_tokens(d, 0, "old, older", cx);
  });
  ASSERT_TRUE(desktop().pending_prompt);
  const actions::Prompt& prompt = *desktop().pending_prompt;
  EXPECT_TRUE(std::holds_alternative<actions::prompt_kind::AccessTokens>(prompt.kind));
  EXPECT_EQ(prompt.title, "Access tokens");
  EXPECT_EQ(prompt.detail,
            "Comma-separated. Tokens grant membership in password-protected groups and are saved "
            "with this server.");
  EXPECT_EQ(prompt.confirm_label, "Save");
  EXPECT_EQ(prompt.input.read(h_.app()).text(), "old, older");
  prompt.input.update(h_.app(), [](ui::kit::TextField& f, auto& fcx) {
    // The 257-byte piece is over `kMaxTokenBytes` and must be left out without taking "a", "b" and
    // "c" with it.
    f.set_text("a, b,,c ," + std::string(257, 'x'), fcx);
  });
  // The tokens belong to the saved server: a new connection does not stop them.
  run([](state::Desktop& d, auto&) { ++d.client.servers[0].generation; });
  run([](state::Desktop& d, auto& cx) {
    handlers::confirm_prompt(d, open_surfaces(cx.app()), cx);
  });
  const std::vector<std::string> expected{"a", "b", "c"};
  EXPECT_FALSE(desktop().pending_prompt);
  EXPECT_EQ(client().servers[0].bookmark.tokens, expected);
  ASSERT_EQ(saved_file().size(), 1u);
  EXPECT_EQ(saved_file()[0].tokens, expected);
  ASSERT_TRUE(taken_reach<command::SetAccessTokens>(1));
  EXPECT_EQ(taken<command::SetAccessTokens>()[0].second.tokens, expected);
  // A message here would mean that writing the saved-server list had failed.
  EXPECT_FALSE(desktop().status_message);
}

TEST_F(ChannelActions, AnAccessTokenPromptOfARemovedServerDoesNothing) {
  run([](state::Desktop& d, auto& cx) { edit_access_tokens(d, 0, "a", cx); });
  run([](state::Desktop& d, auto& cx) {
    // The server goes away while its prompt is open. Confirming must still close the prompt, but
    // without writing the list, so no file may exist afterwards.
    d.client.servers.clear();
    handlers::confirm_prompt(d, open_surfaces(cx.app()), cx);
  });
  EXPECT_FALSE(desktop().pending_prompt);
  EXPECT_FALSE(std::filesystem::exists(servers_file()));
}

}  // namespace
}  // namespace marvek::desktop::menus
